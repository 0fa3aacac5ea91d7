// The HTML export: page texts (golden), escaping of hostile input, page file
// names, the reading of a room from the database with its progress, the
// export procedures and their endings, and the export thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "core/db/db_mgr.h"
#include "core/export/export_data.h"
#include "core/export/export_work.h"
#include "core/rooms/msg_body_crypto.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/string_concat_warnings.h"
#include "foundation/time/date_util.h"
#include "tests/core/db/db_test_util.h"
#include "tests/core/export/export_test_util.h"
#include "tests/foundation/test_support.h"
#include "tests/foundation/wait_until.h"

namespace talk {
namespace {

using testing::ReadWholeFile;
using testing::RecordingExportMsg;
using testing::ScratchDb;

// The exporting user's own id. A message whose "from" equals it goes into a right-hand block
// without a name line, as the second message of the golden page shows.
constexpr const char* kExportMe = "AB12#kim@example.com";

// The whole page that Room(room, "Lee;Kim", ...) and FillFixture must give, byte for byte, so a
// change to that fixture or to the page markup has to be made here too. The markup breaks lines
// with CRLF, while the newline inside a message body stays a bare LF. Stored times lose their
// milliseconds: "10:00:00.000" becomes "10:00:00".
const char* const kExportGoldenRoom =
    "<!DOCTYPE html>\r\n<html><head><meta http-equiv=\"Content-Type\" "
    "content=\"text/html;charset=utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
    "content=\"default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src http: https: data:; frame-src 'self'; form-action 'none'; base-uri 'none'\">"
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"./export.css\"></head>\r\n"
    "<body><div class=\"m_title\">Lee, Kim<div class=\"m_find\"><script "
    "type=\"text/javascript\" src=\"./find5.js\"></script></div></div>\r\n"
    "<div class=\"m_lcont\" style=\"background-color:white\"><div class=\"m_name\">[ Lee ]</div>"
    "<pre>hello &lt;b&gt;there&lt;/b&gt; &amp; &quot;you&quot;</pre>\r\n"
    "<font class=\"m_date\">2024-05-01 10:00:00</font></div>\r\n"
    "<div class=\"m_rcont\" style=\"background-color:#f6f6fa\"><pre>line 1\n"
    "line 2</pre>\r\n<font class=\"m_date\">2024-05-01 10:01:00</font></div>\r\n"
    "<div class=\"m_lcont\" style=\"background-color:white\"><div class=\"m_name\">[ Lee ]</div>"
    "<img src=\"https://files.example.com/a.png?x=1&amp;y=2\" alt=\"a.png\"><br>a.png<br>"
    "<font class=\"m_date\">2024-05-01 10:02:00</font></div>\r\n"
    "</body></html>";

// Runs the export against a real account database. The output folder lies inside the scratch
// folder, so it is removed together with the database at the end of each test.
class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    // Open() creates the manager, so the pointer can only be taken after it. The assertion ends
    // the set-up on failure, and GoogleTest then skips the test body.
    ASSERT_TRUE(dir.Open());
    db = dir.db.get();
    out = dir.Path() + "out";
    std::filesystem::create_directories(out);
    env.Db = db;
    env.MyUserID = "kim@example.com";
    env.MyTalkUserID = kExportMe;
    // The titles are looked up when the export asks, not here, so a test may fill the map after
    // SetUp. An unknown room answers an empty string, and its page is then headed by the room's
    // names, as "Lee, Kim" in the golden page.
    env.RoomTitle = [this](const std::string& aRoomId) {
      auto it = titles.find(aRoomId);
      return it == titles.end() ? std::string() : it->second;
    };
  }

  // Builds a message as the database takes it. An empty aFromN leaves "fromn" out altogether,
  // which is how a test reaches the fallback to the sender's id. Pass aEncrypt as false to store a
  // plain body or to encrypt it with another key afterwards.
  TJson Msg(const std::string& aId, const std::string& aFrom, const std::string& aFromN,
            const std::string& aBody, const std::string& aDate, const std::string& aType = "TEXT",
            bool aEncrypt = true) {
    TJson m = {{"id", aId}, {"from", aFrom}};
    if (!aFromN.empty()) m["fromn"] = aFromN;
    m["stid"] = "S1";
    m["to"] = "x";
    m["scmd"] = "wr";
    m["type"] = aType;
    m["body"] = aBody;
    if (aType == "IMG") m["attach"] = "a.png";
    m["rcnt"] = 0;
    m["date"] = aDate;
    // This has to follow the setting of "body", since it rewrites that field in place.
    if (aEncrypt) EncryptJsonBodyField(m, "");
    return m;
  }

  VOREL_STRING_CONCAT_WARNINGS_OFF
  void Room(const std::string& aRoomId, const std::string& aNames, const char* aDate) {
    // The date decides the room's place in the index, so it must be in the full form with
    // milliseconds that the parser is given throughout these tests. The std::string around
    // kExportMe is needed because two character pointers cannot be joined with "+".
    db->updateRoomInfo(aRoomId, std::string(kExportMe) + ";CD34#lee@example.com", aNames,
                       "CD34#lee@example.com", "", vorel::TVorelDateUtil::FullStrToDateTime(aDate),
                       true);
  }
  VOREL_STRING_CONCAT_WARNINGS_ON

  void FillFixture(const std::string& aRoom) {
    db->insertTalkMsg(aRoom,
                      Msg("IDCD34a", "CD34#lee@example.com", "Lee", "hello <b>there</b> & \"you\"",
                          "2024-05-01 10:00:00.000"),
                      msSendOK);
    db->insertTalkMsg(aRoom,
                      Msg("IDAB12b", kExportMe, "Kim", "line 1\nline 2", "2024-05-01 10:01:00.000"),
                      msSendOK);
    db->insertTalkMsg(
        aRoom,
        Msg("IDCD34c", "CD34#lee@example.com", "Lee", "https://files.example.com/a.png?x=1&y=2",
            "2024-05-01 10:02:00.000", "IMG"),
        msSendOK);
    // Not a written message: left out.
    TJson rd = Msg("IDCD34d", "CD34#lee@example.com", "Lee", "x", "2024-05-01 10:03:00.000");
    // The row must be missing from the total as well as from the page. Were it counted, the steps
    // would be 25, 50, 75 and 100, and "sub 50" would turn up among the reported calls.
    rd["scmd"] = "rd";
    db->insertTalkMsg(aRoom, rd, msSendOK);
  }

  // Declared first and so destroyed last: the raw pointers to its manager in `db` and `env` are
  // gone before the manager closes and the folder is deleted.
  ScratchDb dir{{.TalkId = "AB12", .UUID = "uuid-1", .UserId = "kim@example.com"}};
  TDbMgr* db = nullptr;
  std::string out;
  TExportEnv env;
  std::map<std::string, std::string> titles;
};

TEST_F(Export, RoomPageMatchesGoldenTextAndShipsOurOwnAssets) {
  const std::string room = "RM$AB1220240501";
  Room(room, "Lee;Kim", "2024-05-01 10:02:00.000");
  FillFixture(room);
  RecordingExportMsg rec;
  TExportEvtObj job;
  job.ExportIntf = &rec;
  // Runs on the calling thread, so the files and the recorded calls are complete when it returns.
  ExportOneRoomProc(env, room, out, "talk.html", job);

  EXPECT_EQ(ReadWholeFile(out + "/talk.html"), kExportGoldenRoom);
  EXPECT_EQ(ReadWholeFile(out + "/export.css"), kExportCssText);
  EXPECT_EQ(ReadWholeFile(out + "/find5.js"), kExportFindJsText);
  EXPECT_FALSE(std::filesystem::exists(out + "/talk.html.part"));
  // 1/3 -> 33, 2/3 -> 67, 3/3 -> 100: only the multiple of 10 is reported.
  EXPECT_EQ(rec.Calls(), (std::vector<std::string>{"sub 100", "success"}));
  for (const char* asset : {kExportCssText, kExportFindJsText})
    EXPECT_EQ(std::string(asset).find("http"), std::string::npos) << "assets load nothing";
}

TEST_F(Export, IndexListsRoomsNewestFirstWithEscapedNamesAndSafeLinks) {
  Room("RM$AB12old", "Lee;Kim", "2024-04-01 09:00:00.000");
  Room("CD34#lee@example.com", "Lee", "2024-05-01 09:00:00.000");
  Room("VM$AB12meet", "Lee;Kim", "2024-06-01 09:00:00.000");  // meeting rooms are left out
  titles["RM$AB12old"] = "<Team>";
  RecordingExportMsg rec;
  TExportEvtObj job;
  job.ExportIntf = &rec;
  ExportAllRoomsProc(env, out, job);

  const std::string index = ReadWholeFile(out + "/index.html");
  const auto one = index.find("href=\"./lee@example.com.html\"");
  const auto group = index.find("href=\"./RM-AB12old.html\"");
  ASSERT_NE(one, std::string::npos) << index;
  ASSERT_NE(group, std::string::npos) << index;
  EXPECT_LT(one, group) << "newest room first";
  EXPECT_NE(index.find("<div class=\"mpeople\">&lt;Team&gt;(Lee, Kim)</div>"), std::string::npos);
  EXPECT_NE(index.find("( kim@example.com )"), std::string::npos);
  EXPECT_EQ(index.find("VM"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(out + "/lee@example.com.html"));
  EXPECT_TRUE(std::filesystem::exists(out + "/RM-AB12old.html"));
  // Two of the three rooms count, so the main steps are 1/2 -> 50 and 2/2 -> 100; the meeting room
  // adds nothing to the total. Each room has no messages and reports a single "sub 100". The
  // progress text carries the member names, not the title "<Team>".
  EXPECT_EQ(rec.Calls(),
            (std::vector<std::string>{"room Lee", "sub 100", "main 50", "room Lee, Kim", "sub 100",
                                      "main 100", "success"}));
}

// Hostile text in every field that reaches a page comes out as text.
TEST(ExportEscape, EveryTextAndAttributeIsEscaped) {
  vorel::test::TestDir tmp("export_escape");
  const std::string dirPath = tmp.path().string();
  // Holds both kinds of quote, a tag end, a script, an event handler and a bare "&", so it would
  // break out of element text as well as out of an attribute in either quoting style.
  const std::string evil = "\"'><script>alert(1)</script><img src=x onerror=alert(2)>&";
  {
    TExportRoomList index(dirPath, evil);
    index.AddRoomInfo(evil, evil, evil, evil, evil);
    ASSERT_TRUE(index.Save());
    TExportMsgData page(dirPath, kExportMe, "page", evil, false);
    page.AddOtherMsgRecord(true, true, evil, evil, evil);
    // The address is refused for its scheme here, while the one in the next call starts as a valid
    // https address and has to be escaped instead.
    page.AddIMGMsgRecord(true, false, evil, "javascript:alert(3)", evil, evil);
    page.AddIMGMsgRecord(false, true, evil, "https://x/" + evil, evil, evil);
    ASSERT_TRUE(page.Save());
  }
  for (const char* name : {"index.html", "page.html"}) {
    const std::string text = ReadWholeFile(dirPath + "/" + name);
    SCOPED_TRACE(name);
    // The page's own find script is written as "<script type=...", so the bare tag can only come
    // from the injected text.
    EXPECT_EQ(text.find("<script>"), std::string::npos);
    EXPECT_EQ(text.find("<img src=x"), std::string::npos);
    EXPECT_EQ(text.find("javascript:"), std::string::npos);
    EXPECT_EQ(text.find("\"'>"), std::string::npos);
    // Every quote inside a tag belongs to our own attributes.
    const std::regex attr("(\\w|-)+=\"([^\"]*)\"");
    // Group 2 is the value up to the next double quote. A raw "<", ">" or single quote in it means
    // that text got into an attribute unescaped.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), attr);
         it != std::sregex_iterator(); ++it) {
      // rfind with position 0 tests for a prefix. The policy has to be skipped because its
      // keywords, such as 'none', are written in single quotes.
      if ((*it)[0].str().rfind("content=\"default-src", 0) == 0) continue;  // our policy
      EXPECT_EQ((*it)[2].str().find_first_of("<>'"), std::string::npos) << (*it)[0].str();
    }
  }
  // An "&" that belongs to a new entity must not be escaped again: "<" gives "&lt;" and not
  // "&amp;lt;".
  EXPECT_EQ(HtmlEscaped("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
}

TEST(ExportEscape, PageFileNamesStayInsideTheFolder) {
  struct Case {
    const char* RoomId;
    const char* Expected;  // nullptr: the hashed stand-in name
  } cases[] = {
      {"RM$AB1220240501", "RM-AB1220240501.html"},
      {"lee@example.com", "lee@example.com.html"},
      {"../../etc/passwd", nullptr},
      {"a/b", nullptr},
      {"..", nullptr},
      {"bad\nname", nullptr},
  };
  for (const Case& c : cases) {
    const std::string name = ExportPageFileName(c.RoomId, false);
    SCOPED_TRACE(c.RoomId);
    if (c.Expected) {
      EXPECT_EQ(name, c.Expected);
    } else {
      // The hash is taken after Replacedollar, so the expected name has to go through the same two
      // steps. Path separators, ".." and control characters of the id thus never reach the file
      // name.
      EXPECT_EQ(name,
                "room-" + vorel::TVorelCryptoFmx::MD5_toString(Replacedollar(c.RoomId)) + ".html");
    }
  }
  // A link to an odd but allowed name is percent-encoded.
  vorel::test::TestDir tmp("export_names");
  TExportRoomList index(tmp.path().string(), "me");
  // Left as they are, "#" would start a fragment and "?" a query, and the link would point to a
  // file named "a b". The page name is given without ".html", which the link adds.
  index.AddRoomInfo("", "x", "d", "m", "a b#c?.x");
  ASSERT_TRUE(index.Save());
  EXPECT_NE(
      ReadWholeFile(tmp.path().string() + "/index.html").find("href=\"./a%20b%23c%3F.x.html\""),
      std::string::npos);
}

// A picture message's body is its thumbnail as a data address (what the
// room sends); the page shows it, and nothing else that is not a picture.
TEST_F(Export, APictureShowsItsThumbnailAndNothingElseGetsIn) {
  // "image/jpg" is not the registered type name (that is image/jpeg), yet it has to be accepted.
  // The data also covers "+", "/" and "=", the characters of base64 beyond letters and digits.
  const std::string thumb = "data:image/jpg;base64,/9j/4AAQSkZJRgABAQ+/=";
  struct Case {
    std::string Body;
    bool Shown;
  } cases[] = {
      {thumb, true},
      {"https://files.example.com/a.png", true},
      {"data:image/png;base64,iVBORw0KGgo=", true},
      {"data:text/html;base64,PHNjcmlwdD4=", false},
      {"data:image/svg+xml;base64,PHN2Zz4=", false},
      {"data:image/png;base64,AA\" onerror=\"alert(1)", false},
      {"data:image/png;base64,", false},
      {"data:image/;base64,AAAA", false},
      {"a.png", false},
  };
  const std::string room = "RM$AB12pics";
  Room(room, "Lee;Kim", "2024-05-01 10:00:00.000");
  // The index becomes the last digit of the minute, so message order equals case order and
  // sources[i] belongs to cases[i]. This holds for at most ten cases; an eleventh would give the
  // invalid time "10:010".
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = std::to_string(i);
    db->insertTalkMsg(room,
                      Msg("IDCD34i" + n, "CD34#lee@example.com", "Lee", cases[i].Body,
                          "2024-05-01 10:0" + n + ":00.000", "IMG"),
                      msSendOK);
  }
  TExportEvtObj job;
  ExportOneRoomProc(env, room, out, "pics.html", job);
  const std::string page = ReadWholeFile(out + "/pics.html");
  std::vector<std::string> sources;
  const std::regex img("<img src=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), img); it != std::sregex_iterator();
       ++it)
    sources.push_back((*it)[1].str());
  // A refused body still yields a picture element, with an empty source, so the counts must agree.
  // The assertion also keeps the loop below from indexing past the cases.
  ASSERT_EQ(sources.size(), std::size(cases)) << page;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(cases[i].Body);
    EXPECT_EQ(sources[i], cases[i].Shown ? cases[i].Body : std::string());
  }
}

TEST(ExportEscape, AnUnwritableFolderFailsTheSaveAndLeavesNoPart) {
  vorel::test::TestDir tmp("export_fail");
  const std::string missing = tmp.path().string() + "/missing";
  TExportMsgData page(missing, kExportMe, "p", "t", false);
  page.AddOtherMsgRecord(true, true, "a", "b", "c");
  EXPECT_FALSE(page.Save());
  // Save must not create a folder that is not there.
  EXPECT_FALSE(std::filesystem::exists(missing));
  // A page whose temporary name is a planted link is not written through.
  const std::string target = tmp.path().string() + "/target";
  // The link dangles, since its target does not exist. An ordinary open for writing would follow
  // it and create the target, which the last check would then find.
  std::filesystem::create_symlink(target, tmp.path() / "q.html.part");
  TExportMsgData linked(tmp.path().string(), kExportMe, "q", "t", false);
  EXPECT_FALSE(linked.Save());
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(Export, ProgressWithinARoomIsReportedInTensAndAnEmptyRoomReportsHundred) {
  const std::string room = "RM$AB12prog";
  Room(room, "Lee;Kim", "2024-05-01 10:00:00.000");
  for (int i = 0; i < 25; ++i) {
    char date[32];
    std::snprintf(date, sizeof date, "2024-05-01 10:%02d:00.000", i);
    // Even rows are stored encrypted and odd ones plain, and the empty name leaves "fromn" out.
    // The minutes 00 to 24 give each row its own time.
    db->insertTalkMsg(room,
                      Msg("IDCD34p" + std::to_string(i), "CD34#lee@example.com", "",
                          "m" + std::to_string(i), date, "TEXT", i % 2 == 0),
                      msSendOK);
  }
  RecordingExportMsg rec;
  {
    TExportMsgData page(out, kExportMe, "p", "t", false);
    // Called directly, this reports progress only. The "success" or "failure" seen in other tests
    // comes from the procedures around it, and saving the page is left to the caller.
    ExportRoomMsg2(*db, page, room, "", nullptr, &rec);
    ASSERT_TRUE(page.Save());
  }
  // 25 rows: 4, 8, ... 100; the multiples of 10 among them.
  EXPECT_EQ(rec.Calls(),
            (std::vector<std::string>{"sub 20", "sub 40", "sub 60", "sub 80", "sub 100"}));
  const std::string page = ReadWholeFile(out + "/p.html");
  // No "fromn": the sender id is the name; plain and encrypted bodies both read.
  EXPECT_NE(page.find("[ CD34#lee@example.com ]"), std::string::npos);
  // The closing "<" keeps "m1" from matching "m10". In the next check, sorting by text would put
  // m24 before m9, so only order by time passes.
  EXPECT_LT(page.find("<pre>m0<"), page.find("<pre>m1<"));
  EXPECT_LT(page.find("<pre>m9<"), page.find("<pre>m24<"));

  RecordingExportMsg empty;
  TExportMsgData none(out, kExportMe, "none", "t", false);
  // A room without rows has no step to compute a percentage from, yet must still bring the bar to
  // its end with one report.
  ExportRoomMsg2(*db, none, "RM$nothing", "", nullptr, &empty);
  ASSERT_TRUE(none.Save());
  EXPECT_EQ(empty.Calls(), std::vector<std::string>{"sub 100"});
}

TEST_F(Export, ASecretRoomBodyIsDecryptedWithTheRoomKey) {
  const std::string room = "SM$AB12sec";
  const std::string key = "0123456789abcdef";
  Room(room, "Lee;Kim", "2024-05-01 10:00:00.000");
  db->updateSecretKey(room, key);
  // The body stays plain here so that it is encrypted just once, with the room's key. That key is
  // not handed to the export, which has to find it through the database.
  TJson m = Msg("IDCD34s", "CD34#lee@example.com", "Lee", "secret words", "2024-05-01 10:00:00.000",
                "TEXT", false);
  EncryptJsonBodyField(m, key);
  db->insertTalkMsg(room, m, msSendOK);
  RecordingExportMsg rec;
  TExportEvtObj job;
  job.ExportIntf = &rec;
  ExportOneRoomProc(env, room, out, "s.html", job);
  EXPECT_NE(ReadWholeFile(out + "/s.html").find("<pre>secret words</pre>"), std::string::npos);
}

TEST_F(Export, EveryEndingReachesTheDialog) {
  const std::string room = "RM$AB12end";
  Room(room, "Lee;Kim", "2024-05-01 10:00:00.000");
  FillFixture(room);
  {  // a page that cannot be written
    RecordingExportMsg rec;
    TExportEvtObj job;
    job.ExportIntf = &rec;
    ExportOneRoomProc(env, room, out + "/missing", "x.html", job);
    // Only the last call is compared, as progress may be reported before the page fails to save.
    EXPECT_EQ(rec.Calls().back(), "failure");
  }
  {  // cancelled before the first room: the index is still written
    RecordingExportMsg rec;
    TExportEvtObj job;
    job.ExportIntf = &rec;
    job.StopWork = true;
    ExportAllRoomsProc(env, out, job);
    // The exact list shows that no room was begun: a started room would have recorded its "room
    // ..." text first.
    EXPECT_EQ(rec.Calls(), std::vector<std::string>{"failure"});
    EXPECT_TRUE(std::filesystem::exists(out + "/index.html"));
  }
  {  // an error inside the procedure, on the thread
    RecordingExportMsg rec;
    TExportEvtObj job;
    job.ExportIntf = &rec;
    TExportEnv broken;  // no database
    {
      // The inner block ends the thread object before Started is read below. Everything the lambda
      // refers to is declared outside that block and so outlives the thread.
      TExportWorkThread thread(job,
                               [&](TExportEvtObj& aJob) { ExportAllRoomsProc(broken, out, aJob); });
      EXPECT_TRUE(vorel::WaitUntilTrue([&] { return rec.Ended(); }));
    }
    EXPECT_EQ(rec.Calls(), std::vector<std::string>{"failure"});
    EXPECT_FALSE(job.Started.load());
  }
}

// The dialog cancels on its main thread while the export thread writes.
class ExportRace : public Export {};

TEST_F(ExportRace, CancelWhileExporting) {
  // Three rooms of 200 messages give the export thread work to be in the middle of when the cancel
  // arrives.
  for (int r = 0; r < 3; ++r) {
    const std::string room = "RM$AB12race" + std::to_string(r);
    Room(room, "Lee;Kim", "2024-05-01 10:00:00.000");
    for (int i = 0; i < 200; ++i)
      db->insertTalkMsg(room,
                        Msg("IDCD34r" + std::to_string(r) + "_" + std::to_string(i),
                            "CD34#lee@example.com", "Lee", "x", "2024-05-01 10:00:00.000"),
                        msSendOK);
  }
  RecordingExportMsg rec;
  TExportEvtObj job;
  job.ExportIntf = &rec;
  {
    TExportWorkThread thread(job, [&](TExportEvtObj& aJob) { ExportAllRoomsProc(env, out, aJob); });
    // Read straight after construction, so the flag must already be set when the constructor
    // returns; setting it only from the new thread could come too late for this check.
    EXPECT_TRUE(job.Started.load());
    job.StopWork = true;
    EXPECT_TRUE(vorel::WaitUntilTrue([&] { return rec.Ended(); }));
  }
  EXPECT_FALSE(job.Started.load());
  // How many progress calls come before the cancel is seen depends on timing, so only the ending
  // is fixed.
  EXPECT_EQ(rec.Calls().back(), "failure");
  EXPECT_TRUE(std::filesystem::exists(out + "/index.html"));
}

}  // namespace
}  // namespace talk
