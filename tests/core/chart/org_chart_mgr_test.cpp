// The organisation chart manager: applying a chart, loading it with the
// administrator request, the chart notice and download flow, the plug-in
// notices and the groupware pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "comm/protocol/talk_ids.h"
#include "core/chart/org_chart_mgr.h"
#include "core/db/db_mgr.h"
#include "foundation/app/app_option.h"
#include "foundation/crypto/crypto_fmx.h"
#include "tests/core/chart/chart_test_util.h"
#include "tests/core/db/db_test_util.h"
#include "tests/foundation/test_support.h"
#include "tests/foundation/wait_until.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/manual_clock.h"

namespace talk {
namespace {

using testing::FakeChartDownloader;
using testing::FakeContacts;
using testing::RecordingNotiMgr;
using testing::ScratchDb;
using testing::ScriptedGWHttp;

// Gives the expected value for the "%s" of a plug-in parameter. It hashes with the library's own
// MD5 call, so the tests check which text is hashed and where it lands, not the algorithm.
std::string ChartMd5(const std::string& s) {
  return vorel::TVorelCryptoFmx::MD5_toString(s);
}

// Builds a chart document that mixes usable entries with ones that are skipped or end a list.
// "custom" is the text "true" rather than a boolean, and is absent from a groupware chart.
TJson ChartDoc(int aVer, bool aCustom = false) {
  TJson d = {{"ocdomain", " x.com "}, {"ocver", aVer}};
  if (aCustom) d["custom"] = "true";
  d["oclist"] = TJson::array({
      {{"nt", 0}, {"nc", "000001"}, {"nn", "Dept"}},
      {{"nt", 1},
       {"nc", "000002"},
       {"pnc", "000001"},
       {"userid", "a@x.com"},
       {"pos", "Lead"},
       {"tel", "02-1"}},
      {{"nt", 1}, {"nc", "000003"}, {"userid", "unknown@x.com"}, {"pos", "X"}},
      {{"nt", 2}},  // ends the list
      {{"nt", 1}, {"userid", "b@x.com"}, {"pos", "after the end"}},
  });
  // The order tells skipping from stopping: index 3 follows the entry without a caption and must
  // survive, while index 5 is complete but follows the entry without "reqdir" and must not. That
  // leaves indexes 1 and 3, the count of 2 the tests expect.
  d["plugin"] = TJson::array({
      {{"index", 1},
       {"icon", "i"},
       {"caption", "메일"},
       {"reqdir", 1},
       {"url", "http://gw/mail"},
       {"method", "get"},
       {"isemail", 1},
       {"paramstr", "user_id=%s|x=1"}},
      {{"index", 2}, {"icon", "i"}, {"reqdir", 1}, {"url", "http://gw/nocaption"}},  // skipped
      {{"index", 3},
       {"icon", "i"},
       {"caption", "결재"},
       {"reqdir", 1},
       {"url", "http://gw/ok"},
       {"method", "GET"},
       {"paramstr", "user_pw=%s"}},
      {{"index", 4}, {"icon", "i"}, {"caption", "끝"}, {"url", "http://gw/noreqdir"}},  // ends
      {{"index", 5}, {"icon", "i"}, {"caption", "뒤"}, {"reqdir", 1}, {"url", "http://gw/late"}},
  });
  d["groupware"] = {{"url", "http://gw/main"}, {"telurl", "http://gw/tel"}};
  return d;
}

// Holds the fakes and records that the manager's environment points into. The callbacks capture
// the fixture, so a manager has to be gone before the fixture is.
class OrgChart : public ::testing::Test {
 protected:
  // A whole number is a day in this date format, so adding 0.5 puts the clock at noon on 2 May
  // 2024. Time then moves when a test advances the clock.
  OrgChart() : clock(vorel::DateTimeToSystemTime(vorel::EncodeDate(2024, 5, 2) + 0.5)), sc(clock) {}

  // Returns a fresh environment by value, so a test can set Db, ReadOption or GWMailHost on its
  // copy before making a manager. The lambdas read the fixture's members when called, so later
  // changes to account, options or browserPostPage still reach a manager already made.
  TOrgChartEnv Env() {
    TOrgChartEnv env;
    env.Account = [this] { return account; };
    env.NotiMgr = &noti;
    env.Contacts = &contacts;
    env.PublishMsg = [this](const TJson& m) { published.push_back(m); };
    env.Downloader = downloader;
    env.Http = http;
    env.TempRoot = tmp.path().string();
    // The openers start no program: they append a line to "opened", with the kind of opener as its
    // first word. Tests compare these lines, including their order.
    env.Openers.OpenUrl = [this](const std::string& u) {
      opened.push_back("url " + u);
      return 0;
    };
    env.Openers.OpenFile = [this](const std::string& p) {
      opened.push_back("file " + p);
      return 0;
    };
    // The attempt is recorded before the result is known, so a failing post leaves its "post" line
    // too. The page path goes out through the reference whatever the result.
    env.Openers.BrowserPost = [this](const std::string& u, const std::string& p,
                                     std::string& aPagePath) {
      opened.push_back("post " + u + " " + p);
      aPagePath = browserPostPage;
      return browserPostWorks;
    };
    env.Openers.ShowMessage = [this](const std::string& t) { opened.push_back("message " + t); };
    // An option missing from the map gives back the caller's default, so a test that sets nothing
    // exercises the manager's own defaults.
    env.ReadOption = [this](const std::string& n, bool d) {
      auto it = options.find(n);
      return it == options.end() ? d : it->second;
    };
    return env;
  }

  // Must stay declared before sc: members are built in declaration order and destroyed in reverse,
  // so the clock exists for as long as sc refers to it.
  vorel::ManualClock clock;
  vorel::ScopedClock sc;
  vorel::THandPumpedInvoker main;
  vorel::test::TestDir tmp{"org_chart"};
  TOrgChartAccount account{"TA", "a@x.com", "pw", "S1", "127.0.0.1", 0};
  RecordingNotiMgr noti;
  FakeContacts contacts;
  std::shared_ptr<FakeChartDownloader> downloader = std::make_shared<FakeChartDownloader>();
  std::shared_ptr<ScriptedGWHttp> http = std::make_shared<ScriptedGWHttp>();
  std::vector<TJson> published;
  std::vector<std::string> opened;
  std::map<std::string, bool> options;
  bool browserPostWorks = true;
  // The page the browser post wrote ("" none).
  std::string browserPostPage;
};

TEST_F(OrgChart, ApplyingAChartSetsFlagsPluginsLinksAndContacts) {
  // Both contacts start with known values, so an overwritten field can be told from one left
  // alone.
  contacts.Known["a@x.com"] = {"old", "old-tel"};
  contacts.Known["b@x.com"] = {"b-pos", "b-tel"};
  TOrgChartMgr mgr(Env());
  std::vector<std::string> events;
  mgr.FOnOrgChartUpdateEvent = [&](const TJson*, bool c) {
    events.push_back(c ? "chart custom" : "chart");
  };
  mgr.FOnPluginUpdateEvent = [&](TGWPlugInItemList& l) {
    events.push_back("plugins " + std::to_string(l.Count()));
  };
  mgr.FOnPluginApiUpdateEvent = [&](const TGWPluginApis& a) {
    events.push_back("apis " + a.GWUrl);
  };

  mgr.setOrgChartJson(ChartDoc(4));
  // One chart raises the three events in this order: chart, then plug-ins, then links.
  EXPECT_EQ(events, (std::vector<std::string>{"chart", "plugins 2", "apis http://gw/main"}));
  EXPECT_TRUE(mgr.IsExistGWPlugin());
  EXPECT_FALSE(mgr.IsCustomOrgChart());
  EXPECT_EQ(testing::ShownChartVer(mgr), 4);
  // The entry without a caption is skipped; the one without "reqdir" ends the list.
  ASSERT_EQ(mgr.GWPluginList().Count(), 2u);
  const TGWPlugInItem& mail = *mgr.GWPluginList().GetItemObjects(0);
  // The "%s" after user_id becomes the MD5 of the account's user id, and the "|" between
  // parameters becomes "&".
  EXPECT_EQ(mail.PluginParamStr, "user_id=" + ChartMd5("a@x.com") + "&x=1");
  EXPECT_TRUE(mail.PluginIsEmail);
  EXPECT_EQ(mail.PluginNotiMsg, "새메일이 도착했습니다");
  // This entry has no "isemail", so its notice speaks of a document where the first one speaks of
  // mail.
  EXPECT_EQ(mgr.GWPluginList().GetItemObjects(1)->PluginNotiMsg, "새문서가 도착했습니다");
  EXPECT_EQ(mgr.GWPluginApis().GWTelUrl, "http://gw/tel");
  // A groupware chart sets position and office telephone of known contacts,
  // up to the first node of type 2.
  EXPECT_EQ(contacts.Known["a@x.com"].Pos, "Lead");
  EXPECT_EQ(contacts.Known["a@x.com"].Tel, "02-1");
  EXPECT_EQ(contacts.Known["b@x.com"].Pos, "b-pos");

  // A custom chart keeps the telephones; links it lacks are emptied.
  contacts.Known["a@x.com"] = {"old", "old-tel"};
  // Replacing the whole "groupware" object drops "telurl", which is how the check for an emptied
  // link gets its input.
  TJson custom = ChartDoc(5, true);
  custom["groupware"] = {{"url", "http://gw/2"}};
  mgr.setOrgChartJson(custom);
  EXPECT_TRUE(mgr.IsCustomOrgChart());
  EXPECT_EQ(contacts.Known["a@x.com"].Pos, "Lead");
  EXPECT_EQ(contacts.Known["a@x.com"].Tel, "old-tel");
  EXPECT_EQ(mgr.GWPluginApis().GWTelUrl, "");
  // No document: nothing changes.
  mgr.setOrgChartJson(std::nullopt);
  EXPECT_EQ(testing::ShownChartVer(mgr), 5);
}

TEST_F(OrgChart, ACachedChartAsksTheAdministratorOnlyAfterSeventyTwoHours) {
  ScratchDb dir({.TalkId = "TA", .UUID = "u", .UserId = "a@x.com"});
  ASSERT_TRUE(dir.Open());
  // The limit is exclusive: at exactly 72 hours nothing is asked, at 73 one request goes out.
  for (const auto& [hours, asks] : {std::pair{72, false}, std::pair{73, true}}) {
    SCOPED_TRACE(hours);
    published.clear();
    dir.db->updateOrgChart("OC1", "http://f/1", 4, ChartDoc(4));
    // Dates count in days, so 72 hours is 3.0 and 73 is about 3.04. The manual clock stands still
    // between here and init(), which keeps the 72 hour case exactly on the limit.
    account.LastLoginDate = vorel::Now() - hours / 24.0;
    TOrgChartEnv env = Env();
    env.Db = dir.db.get();
    TOrgChartMgr mgr(env);
    mgr.init();
    EXPECT_EQ(testing::ShownChartVer(mgr), 4);
    EXPECT_EQ(mgr.GWPluginList().Count(), 2u);
    // Fatal on purpose: the lines below index published[0], which must exist.
    ASSERT_EQ(published.size(), asks ? 1u : 0u);
    if (asks) {
      EXPECT_EQ(published[0]["scmd"], "oc");
      EXPECT_EQ(published[0]["to"], "0000");
      EXPECT_EQ(published[0]["from"], "TA#a@x.com");
    }
  }
}

TEST_F(OrgChart, ANewerChartNoticeDownloadsAppliesAndStoresTheChart) {
  ScratchDb dir({.TalkId = "TA", .UUID = "u", .UserId = "a@x.com"});
  ASSERT_TRUE(dir.Open());
  TOrgChartEnv env = Env();
  env.Db = dir.db.get();
  TOrgChartMgr mgr(env);
  // Version 3 is the starting point that makes the notice for 6 a newer one. It is applied before
  // the event is bound, so it does not count in "updates".
  mgr.setOrgChartJson(ChartDoc(3));
  int updates = 0;
  mgr.FOnOrgChartUpdateEvent = [&](const TJson*, bool) { ++updates; };

  mgr.recvNewOrgChart({{"ocver", 6}, {"id", "OC6"}, {"fileurl", "http://f/6"}});
  ASSERT_EQ(downloader->Requests.size(), 1u);
  const auto req = downloader->Requests[0].Req;
  EXPECT_EQ(req.MsgId, "OC6");
  EXPECT_EQ(req.FileUrl, "http://f/6");
  EXPECT_EQ(req.AuthUrl, "http://127.0.0.1:7088/talkex/reqdnauth");
  // The download goes into a folder of its own directly under TempRoot, open to the owner alone.
  // The mask 0777 strips the file type bits from the mode before the comparison.
  const std::filesystem::path folder = std::filesystem::path(req.DestPath).parent_path();
  EXPECT_EQ(req.DestPath, (folder / "org.json").string());
  EXPECT_EQ(folder.parent_path(), tmp.path());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The test plays the downloader. The temporary stream closes at the end of this statement, so
  // the file is complete before Done reports it.
  std::ofstream(req.DestPath) << ChartDoc(6).dump();
  downloader->Requests[0].Done(true, req.DestPath);
  EXPECT_EQ(testing::ShownChartVer(mgr), 6);
  EXPECT_EQ(updates, 1);
  EXPECT_FALSE(std::filesystem::exists(req.DestPath)) << "the download is deleted";
  std::string id, url;
  int ver = 0;
  // The chart must reach the database as well as memory, with the id from the notice, so that a
  // later init() can load it.
  ASSERT_TRUE(dir.db->loadOrgChart(id, url, ver).has_value());
  EXPECT_EQ(id, "OC6");
  EXPECT_EQ(ver, 6);

  // The same version again downloads nothing; failures keep the chart.
  mgr.recvNewOrgChart({{"ocver", 6}, {"id", "OC6"}, {"fileurl", "http://f/6"}});
  EXPECT_EQ(downloader->Requests.size(), 1u);
  // Two bodies that arrive but cannot be applied: one that does not parse, and valid JSON without
  // "ocver".
  for (const std::string& body : {std::string("not json"), TJson{{"noversion", 1}}.dump()}) {
    mgr.recvNewOrgChart({{"ocver", 9}, {"id", "OC9"}, {"fileurl", "http://f/9"}});
    std::ofstream(downloader->Requests.back().Req.DestPath) << body;
    downloader->Requests.back().Done(true, downloader->Requests.back().Req.DestPath);
  }
  mgr.recvNewOrgChart({{"ocver", 9}, {"id", "OC9"}, {"fileurl", "http://f/9"}});
  // Here the download itself fails and there is no file. After the three failures the version is
  // still 6 and the update count still 1.
  downloader->Requests.back().Done(false, "");
  EXPECT_EQ(testing::ShownChartVer(mgr), 6);
  EXPECT_EQ(updates, 1);
}

TEST_F(OrgChart, PluginNoticesFollowCountsAfterTheFirstReply) {
  TOrgChartMgr mgr(Env());
  mgr.setOrgChartJson(ChartDoc(1));
  int itemUpdates = 0;
  mgr.FOnGWPlugInItemUpdate = [&](TGWPlugInItemList&) { ++itemUpdates; };
  // Room ids are made from caption and index, so these match the two plug-ins that survive in
  // ChartDoc, indexes 1 and 3.
  const std::string mailRid = MakeGWPluginRoomID("메일", 1);
  const std::string docRid = MakeGWPluginRoomID("결재", 3);
  const TJson first =
      TJson::array({{{"menuName", "메일"}, {"count", 2}, {"linkUrl", "http://gw/mail"}},
                    {{"menuName", "결재"}, {"count", 1}, {"linkUrl", "http://gw/ok"}}});
  // The last two arguments are alternatives: a single menu object or an array of them, with null
  // for the other. This first reply sets the baseline of 2 and 1.
  mgr.NanumGWCountRecevied(0, "", nullptr, &first);
  EXPECT_EQ(itemUpdates, 1);
  EXPECT_TRUE(noti.Take().empty()) << "the first reply after activation raises no notice";

  // Raised counts notify: mail by default, other menus only with their option.
  const TJson second =
      TJson::array({{{"menuName", "메일"}, {"count", 5}, {"linkUrl", "http://gw/mail"}},
                    {{"menuName", "결재"}, {"count", 4}, {"linkUrl", "http://gw/ok"}}});
  // Both counts rise, 2 to 5 and 1 to 4, but no option is set, so the mail menu alone gives a
  // notice.
  mgr.NanumGWCountRecevied(0, "", nullptr, &second);
  EXPECT_EQ(noti.Take(),
            (std::vector<std::string>{"add 1 " + mailRid + " 메일 새메일이 도착했습니다"}));
  options["GWPluginEtcNoti"] = true;
  // A reply for one menu, passed as an object. The count goes from 4 to 6, and with the option now
  // on the rise is announced.
  const TJson third = {{"menuName", "결재"}, {"count", 6}, {"linkUrl", "http://gw/ok"}};
  mgr.NanumGWCountRecevied(0, "", &third, nullptr);
  EXPECT_EQ(noti.Take(),
            (std::vector<std::string>{"add 1 " + docRid + " 결재 새문서가 도착했습니다"}));
  // Lower counts change badges silently; a count of 0 closes the notice.
  const TJson lower =
      TJson::array({{{"menuName", "메일"}, {"count", 0}, {"linkUrl", "http://gw/mail"}},
                    {{"menuName", "결재"}, {"count", 3}, {"linkUrl", "http://gw/ok"}}});
  mgr.NanumGWCountRecevied(0, "", nullptr, &lower);
  EXPECT_EQ(noti.Take(), (std::vector<std::string>{"close " + mailRid}));
  // Mail is at 0 and documents at 3, so the badge total is 3 even though the drop from 6 raised no
  // notice.
  EXPECT_EQ(mgr.GWPluginList().GetTotalBadgeCount(), 3);
  EXPECT_FALSE(mgr.GWPluginList().GetItemObjects(0)->CountUpdated);

  // A click on a notice opens the menu's page ("get": parameters appended).
  EXPECT_TRUE(mgr.ProcessNotiClick(mailRid));
  EXPECT_EQ(opened, (std::vector<std::string>{"url http://gw/mail?user_id=" + ChartMd5("a@x.com") +
                                              "&x=1"}));
  // An id of the plug-in form counts as handled even when no plug-in has that caption and index.
  // An id of another form returns false, so the caller can tell it was not a plug-in's.
  EXPECT_TRUE(mgr.ProcessNotiClick(MakeGWPluginRoomID("없음", 99)));
  EXPECT_FALSE(mgr.ProcessNotiClick("RM$not-a-plugin"));
}

// The session reads the two notice options ("받은편지 알림", "전자결재
// 새메시지 알림") from the program's option store, at each count.
TEST_F(OrgChart, PluginNoticesFollowTheStoredSettings) {
  // The global store must exist before the manager reads an option through ReadBoolOptionByName,
  // which takes the place of the fixture's map here.
  vorel::gAppOption = std::make_unique<vorel::TAppOption>(tmp.path().string() + "/option.ini");
  TOrgChartEnv env = Env();
  env.ReadOption = &vorel::ReadBoolOptionByName;
  TOrgChartMgr mgr(env);
  mgr.setOrgChartJson(ChartDoc(1));
  const std::string mailRid = MakeGWPluginRoomID("메일", 1);
  const std::string docRid = MakeGWPluginRoomID("결재", 3);
  auto counts = [](int aMail, int aDoc) {
    return TJson::array({{{"menuName", "메일"}, {"count", aMail}, {"linkUrl", "http://gw/mail"}},
                         {{"menuName", "결재"}, {"count", aDoc}, {"linkUrl", "http://gw/ok"}}});
  };
  int n = 1;
  const TJson first = counts(n, n);
  mgr.NanumGWCountRecevied(0, "", nullptr, &first);
  // Empties the record after the baseline reply, so the first row sees just its own notices.
  noti.Take();
  struct Row {
    const char* mail;  // stored values; null: not stored (the defaults)
    const char* doc;
    std::vector<std::string> notices;
  };
  const std::string mailAdd = "add 1 " + mailRid + " 메일 새메일이 도착했습니다";
  const std::string docAdd = "add 1 " + docRid + " 결재 새문서가 도착했습니다";
  // The rows show that mail is on and other menus are off by default, that "0" turns a notice off
  // and that "-1" turns it on. The two settings act independently.
  for (const Row& r :
       {Row{nullptr, nullptr, {mailAdd}}, Row{"0", nullptr, {}}, Row{"0", "-1", {docAdd}},
        Row{"-1", "-1", {mailAdd, docAdd}}, Row{"-1", "0", {mailAdd}}}) {
    SCOPED_TRACE(std::string(r.mail ? r.mail : "-") + " " + (r.doc ? r.doc : "-"));
    // Both options are written for each row, since the store outlives the row and would otherwise
    // carry the previous values over. The manager stays the same, so a new value has to take
    // effect at the next count.
    vorel::gAppOption->setOption(vorel::aotGWPluginEmailNoti, std::string(r.mail ? r.mail : ""));
    vorel::gAppOption->setOption(vorel::aotGWPluginEtcNoti, std::string(r.doc ? r.doc : ""));
    // Counts must rise in each row, from 2 up to 6, because an unchanged count gives no notice and
    // a row expecting none would then prove nothing.
    ++n;
    const TJson raised = counts(n, n);
    mgr.NanumGWCountRecevied(0, "", nullptr, &raised);
    EXPECT_EQ(noti.Take(), r.notices);
  }
  // Drops the global so that later tests do not find a store whose file lay in this test's folder.
  vorel::gAppOption.reset();
}

TEST_F(OrgChart, GroupwarePagesOpenOnlyHttpAndPostThroughAPrivateEscapedPage) {
  TOrgChartEnv env = Env();
  // For an address on this host the written page renames the sign-in fields: user_id becomes
  // wms_email and user_pw becomes wms_passwd, as the expected page below shows.
  env.GWMailHost = "mail.gw";
  TOrgChartMgr mgr(env);
  // An address that already has a query gets its parameters after "&". The next call has none, so
  // "?" is used, and the space in "1 2" becomes "%20".
  mgr.openGWWebPage("http://gw/a?x=1", "p=1", "get", false, "t.html");
  mgr.openGWWebPage("http://gw/a", "p=1 2", "get", false, "t.html");
  mgr.openGWWebPage("javascript:alert(1)", "", "get", false, "t.html");
  mgr.openGWWebPage("file:///etc/passwd", "a=1", "post", false, "t.html");
  browserPostWorks = true;
  mgr.openGWWebPage("https://gw/p", "a=1", "GET", false, "t.html");  // not "get": posted
  // Five calls leave three entries: the "javascript:" and "file:" addresses reach no opener,
  // whichever method is asked for.
  EXPECT_EQ(opened, (std::vector<std::string>{"url http://gw/a?x=1&p=1", "url http://gw/a?p=1%202",
                                              "post https://gw/p a=1"}));
  // No page address from the talk server: the failure message.
  opened.clear();
  // With true as fourth argument the page address has to come from the talk server. The scripted
  // HTTP has no answer prepared, so the user gets the message.
  mgr.openGWWebPage("http://gw/item", "a=1", "get", true, "t.html");
  EXPECT_EQ(opened.back(), std::string("message ") + TOrgChartMgr::kPageFailText);

  // The browser post fails: our own page, in the private folder.
  opened.clear();
  browserPostWorks = false;
  // Quotes and angle brackets sit in both the address and the values, and the file name tries to
  // climb out of its folder. Each has to be neutralised separately: the first two by escaping, the
  // name by keeping just its last part.
  mgr.openGWWebPage("https://mail.gw/login?a=\"><script>", "user_id=\"><b>&user_pw=v<1>&z", "post",
                    false, "../../evil.html");
  // Two entries: the failed browser post, then the file opened in its place.
  ASSERT_EQ(opened.size(), 2u);
  ASSERT_EQ(opened[1].rfind("file ", 0), 0u);
  const std::string path = opened[1].substr(5);
  EXPECT_EQ(std::filesystem::path(path).parent_path().string(), mgr.PrivateDir());
  EXPECT_EQ(std::filesystem::path(path).filename(), "evil.html");
  struct stat st {};
  ASSERT_EQ(::stat(mgr.PrivateDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  const std::string page((std::istreambuf_iterator<char>(in)), {});
  // The parameters split at "&" into three fields. The last, "z", has no "=" and becomes a field
  // with an empty value.
  EXPECT_EQ(page,
            "<html><body onload=\"VorelTalk.submit();\"><form name=\"VorelTalk\" method=\"post\" "
            "action=\"https://mail.gw/login?a=&quot;&gt;&lt;script&gt;\">"
            "<input type=\"hidden\" name=\"wms_email\" value=\"&quot;&gt;&lt;b&gt;\"/>"
            "<input type=\"hidden\" name=\"wms_passwd\" value=\"v&lt;1&gt;\"/>"
            "<input type=\"hidden\" name=\"z\" value=\"\"/></form></body></html>");

  // Deleted on the first tick at least 10 s after it was written.
  const auto written = clock.Now();
  // Each poll moves the manual clock on by 500 ms, so the test need not wait ten real seconds.
  ASSERT_TRUE(vorel::WaitUntilTrue([&] {
    clock.Advance(std::chrono::milliseconds(500));
    return !std::filesystem::exists(path);
  }));
  // Just a lower bound is checked, as the clock may move on a few more steps before the deletion
  // is seen.
  EXPECT_GE(clock.Now() - written, std::chrono::seconds(10));
  const std::string folder = mgr.PrivateDir();
  {
    TOrgChartMgr gone(Env());
    browserPostWorks = false;
    gone.openGWWebPage("https://gw/x", "a=1", "post", false, "p.html");
    ASSERT_EQ(opened.back().rfind("file ", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(opened.back().substr(5)));
    // Keeps the folder's path in the fixture, because the manager that knows it is destroyed at
    // the end of this block.
    opened.push_back(gone.PrivateDir());
  }
  EXPECT_FALSE(std::filesystem::exists(opened.back())) << "the folder goes with the manager";
}

// The page written for the browser's post carries the sign-in: it is
// deleted 60 s after the browser was started for it, and with the manager
// (at logout and at exit) when that comes first.
TEST_F(OrgChart, TheBrowsersPostPageGoesAfterItsDelayOrWithTheManager) {
  // Stands in for the page the browser opener would have written. It lies outside the manager's
  // private folder, so removing that folder would not remove this file.
  auto writePage = [&](const std::string& aName) {
    const std::string path = (tmp.path() / aName).string();
    std::ofstream(path) << "<form>user_pw</form>";
    return path;
  };
  TOrgChartEnv env = Env();
  env.PageDeleteMs = 100;
  const std::string first = browserPostPage = writePage("post-1.html");
  {
    TOrgChartMgr mgr(env);
    mgr.openGWWebPage("https://gw/login", "user_id=a", "post", false, "t.html");
    // When the post works the manager opens no page of its own, so there is no "file" entry. It
    // still takes over deleting the page the opener reported.
    EXPECT_EQ(opened, std::vector<std::string>{"post https://gw/login user_id=a"});
    EXPECT_TRUE(std::filesystem::exists(first));
    const auto started = clock.Now();
    ASSERT_TRUE(vorel::WaitUntilTrue([&] {
      clock.Advance(std::chrono::milliseconds(500));
      return !std::filesystem::exists(first);
    }));
    EXPECT_GE(clock.Now() - started, std::chrono::seconds(60));

    // Another page, then the manager goes (logout, exit) before its delay.
    const std::string second = browserPostPage = writePage("post-2.html");
    mgr.openGWWebPage("https://gw/login", "user_id=a", "post", false, "t.html");
    // 30 s is short of the 60 s delay, so the page must still be there. Its removal after the
    // block can then come from the manager's end and not from the delay.
    clock.Advance(std::chrono::seconds(30));
    EXPECT_TRUE(std::filesystem::exists(second));
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "post-2.html")) << "gone with the manager";
}

}  // namespace
}  // namespace talk
