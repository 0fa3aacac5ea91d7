// Sync summaries and room members.
#include <gtest/gtest.h>

#include "core/rooms/msg_body_crypto.h"
#include "core/sync/msg_summarys.h"
#include "foundation/time/date_util.h"

namespace talk {
namespace {

// The "AB12" before "#" is the talk id and the rest is the user id. Each summary below is built
// with this as the user's own id, and the expected user lists leave it out.
constexpr const char* kMe = "AB12#kim@x.com";

TDateTime D(const char* aText) {
  return vorel::TVorelDateUtil::FullStrToDateTime(aText);
}

// A text message that callers reshape by overwriting keys. The sender's name is "Lee" whatever
// aFrom is, so a test that checks names sets its own.
TJson Msg(const std::string& aScmd, const std::string& aId, const std::string& aFrom,
          const std::string& aDate = "2024-03-01 10:00:00.000") {
  TJson m = {{"id", aId},    {"from", aFrom}, {"fromn", "Lee"}, {"to", std::string(kMe)},
             {"ton", "Kim"}, {"scmd", aScmd}, {"type", "TEXT"}, {"body", "hi " + aId},
             {"date", aDate}};
  return m;
}

// Flattens the write list to short tags so that a whole sequence compares in one expectation. The
// cast to TWRSummary holds only for mscWR entries, so the type is checked first.
std::vector<std::string> Kinds(const TMSGSummarys& s) {
  std::vector<std::string> out;
  for (const auto& e : s.WRSummaryList()) {
    switch (e->FSummaryType) {
      case mscWR:
        out.push_back("wr:" + static_cast<TWRSummary&>(*e).MsgId);
        break;
      case mscIV:
        out.push_back("iv");
        break;
      case mscEX:
        out.push_back("ex");
        break;
      default:
        // An unexpected type still leaves a tag, so the comparison fails instead of passing over
        // the entry.
        out.push_back("?");
    }
  }
  return out;
}

// Sequences of commands and the write-list entries they leave.
TEST(MSGSummarys, RunsOfWritesKeepTheirLastMessage) {
  struct Case {
    std::vector<std::string> Cmds;
    std::vector<std::string> Expected;
  };
  // Message ids are the positions in Cmds. In the first case the writes 0, 1, 2 and 4 form one
  // run, because the "rd" at 3 does not end it, and only "wr:4" remains. "fx" leaves no entry of
  // its own, yet it splits the writes around it into two.
  const std::vector<Case> cases = {
      {{"wr", "wr", "wr", "rd", "wr"}, {"wr:4"}},
      {{"wr", "iv", "wr"}, {"wr:0", "iv", "wr:2"}},
      {{"wr", "fx", "wr"}, {"wr:0", "wr:2"}},  // another kind ends a run
      {{"wr", "ex", "wr", "wr"}, {"wr:0", "ex", "wr:3"}},
      {{"rd", "rd"}, {}},
  };
  for (const auto& c : cases) {
    TMSGSummarys s("RM1", kMe);
    for (size_t i = 0; i < c.Cmds.size(); ++i) {
      TJson m = Msg(c.Cmds[i], std::to_string(i), "CD34#lee@x.com");
      // A read mark carries its read date in the body, and the default body "hi 0" is no date.
      if (c.Cmds[i] == "rd") m["body"] = "2024-03-01 10:00:00.000";
      s.updateSummary(c.Cmds[i], m);
    }
    EXPECT_EQ(Kinds(s), c.Expected);
    // This shortcut works because the one case with an empty write list consists of read marks
    // alone. A new case with only "fx", say, would need its own expected value.
    EXPECT_EQ(s.isOnlyRDMsg(), c.Expected.empty());
  }
}

TEST(MSGSummarys, ReadMarksKeepTheLatestDatePerReader) {
  TMSGSummarys s("RM1", kMe);
  // The latest date stands in the middle, so keeping either the first (05) or the last (01) would
  // fail; 09 must win.
  for (const char* d :
       {"2024-03-01 10:00:05.000", "2024-03-01 10:00:09.000", "2024-03-01 10:00:01.000"}) {
    TJson m = Msg("rd", "r", "CD34#lee@x.com");
    m["body"] = d;
    s.updateSummary("rd", m);
  }
  // A second reader with a date earlier than all of the first's: it must still be kept, since
  // dates compete only within one reader.
  TJson other = Msg("rd", "r", "EF56#park@x.com");
  other["body"] = "2024-03-01 09:00:00.000";
  s.updateSummary("rd", other);
  ASSERT_EQ(s.RDSummaryList().size(), 2u);
  EXPECT_EQ(s.getRDSummary("CD34#lee@x.com")->FReadDate, D("2024-03-01 10:00:09.000"));
  EXPECT_EQ(s.getRDSummary("EF56#park@x.com")->FReadDate, D("2024-03-01 09:00:00.000"));
  EXPECT_EQ(s.getRDSummary("nobody"), nullptr);
}

TEST(MSGSummarys, WriteTextsByType) {
  struct Case {
    const char* Type;
    TJson Extra;
    const char* Text;
    const char* Attach;  // expected "attach" afterwards, or nullptr
  };
  // A file or picture shows only the last part of its path, cut at either slash:
  // "dir/sub\report.pdf" gives "report.pdf". Without "attach", a BIN takes its body and an IMG a
  // fixed word, never its body. An unknown type shows its body as plain text does.
  const std::vector<Case> cases = {
      {"TEXT", TJson::object(), "body", nullptr},
      {"GWLINK", TJson::object(), "body", nullptr},
      {"BIN", TJson::object(), "파일 : body", "body"},
      {"BIN", {{"attach", "dir/sub\\report.pdf"}}, "파일 : report.pdf", "dir/sub\\report.pdf"},
      {"IMG", TJson::object(), "사진 : 사진", "사진"},
      {"IMG", {{"attach", "a/b/p.png"}}, "사진 : p.png", "a/b/p.png"},
      {"EMOTICON", TJson::object(), "이모티콘", nullptr},
      {"NEWKIND", TJson::object(), "body", nullptr},
  };
  for (const auto& c : cases) {
    TMSGSummarys s("RM1", kMe);
    TJson m = Msg("wr", "m1", "CD34#lee@x.com");
    m["type"] = c.Type;
    m["body"] = "body";
    for (auto& [k, v] : c.Extra.items()) m[k] = v;
    // The call may write "attach" into the message itself, so the checks below look at m as well
    // as at the summary.
    s.updateSummary("wr", m);
    const auto& wr = static_cast<const TWRSummary&>(*s.WRSummaryList().at(0));
    EXPECT_EQ(wr.MsgText, c.Text) << c.Type;
    if (c.Attach)
      EXPECT_EQ(m.value("attach", ""), c.Attach) << c.Type;
    else
      EXPECT_FALSE(m.contains("attach")) << c.Type;
  }
}

TEST(MSGSummarys, WriteFieldsAndUsers) {
  TMSGSummarys s("RM1", kMe);
  // Built by hand because Msg() always sets "fromn". "to" names two people but "ton" only one,
  // which pairs by position with the user's own id and leaves the second without a name.
  TJson m = {{"id", "m9"},
             {"from", "CD34#lee@x.com"},
             {"to", std::string(kMe) + ";EF56#park@x.com"},
             {"ton", "Kim"},
             {"scmd", "wr"},
             {"type", "TEXT"},
             {"body", "xx"},
             {"date", "2024-03-01 10:00:00.123"},
             {"bcrp", 1}};
  s.updateSummary("wr", m);
  const auto& wr = static_cast<const TWRSummary&>(*s.WRSummaryList().at(0));
  EXPECT_EQ(wr.SenderId, "CD34#lee@x.com");
  EXPECT_EQ(wr.SenderName, "CD34#lee@x.com");  // no "fromn"
  EXPECT_EQ(wr.SendDate, D("2024-03-01 10:00:00.123"));
  EXPECT_TRUE(wr.Encrypt);
  // Names: "fromn" missing -> "from"; "ton" has fewer names than "to".
  ASSERT_EQ(s.UserList().size(), 2u);
  // The sender comes first, then the recipients in order without the user, hence two entries from
  // three ids.
  EXPECT_EQ(s.UserList()[0]->TalkId, "CD34");
  EXPECT_EQ(s.UserList()[0]->UserName, "CD34#lee@x.com");
  EXPECT_EQ(s.UserList()[1]->UserId, "park@x.com");
  EXPECT_EQ(s.UserList()[1]->UserName, "EF56#park@x.com");
  EXPECT_EQ(s.getUserNameList(), "CD34#lee@x.com;EF56#park@x.com");
}

// The summary marks a body encrypted exactly when the body reader would
// decrypt it, whatever form the mark came in.
TEST(MSGSummarys, EncryptedMarkReadsAsTheBodyReaderReadsIt) {
  const struct {
    TJson Mark;
    bool Encrypt;
  } kCases[] = {{1, true},  {1.0, true},  {"1", true},     {0, false},
                {2, false}, {"x", false}, {nullptr, false}};
  for (const auto& c : kCases) {
    TMSGSummarys s("RM1", kMe);
    TJson m = {{"id", "m9"},
               {"from", "CD34#lee@x.com"},
               {"to", kMe},
               {"scmd", "wr"},
               {"type", "TEXT"},
               {"body", "xx"},
               {"date", "2024-03-01 10:00:00.123"},
               {"bcrp", c.Mark}};
    // The null row stands for a message with no mark at all, so the key is removed rather than
    // left as null.
    if (c.Mark.is_null()) m.erase("bcrp");
    s.updateSummary("wr", m);
    const auto& wr = static_cast<const TWRSummary&>(*s.WRSummaryList().at(0));
    EXPECT_EQ(wr.Encrypt, c.Encrypt) << c.Mark.dump();
    // The line above pins the value; this one ties it to IsBcrp, so changing how either side reads
    // the mark breaks the test.
    EXPECT_EQ(wr.Encrypt, IsBcrp(m)) << c.Mark.dump();
  }
}

TEST(MSGSummarys, InvitationAndExit) {
  TMSGSummarys s("RM1", kMe);
  TJson iv = {{"id", "i1"},
              {"from", "CD34#lee@x.com"},
              {"fromn", "Lee"},
              {"to", std::string(kMe) + ";EF56#park@x.com"},
              {"ton", "Kim;Park"},
              {"scmd", "iv"},
              {"body", "EF56#park@x.com"},
              {"date", "2024-03-01 10:00:00.000"}};
  s.updateSummary("iv", iv);
  // An exit with no body, date, type or sender name must still be summarised; the one who left is
  // taken from "from".
  TJson ex = {{"id", "e1"}, {"from", "EF56#park@x.com"}, {"scmd", "ex"}, {"to", std::string(kMe)}};
  s.updateSummary("ex", ex);
  ASSERT_EQ(s.WRSummaryList().size(), 2u);
  const auto& ivs = static_cast<const TIVSummary&>(*s.WRSummaryList()[0]);
  EXPECT_EQ(ivs.FInviteUsers, "EF56#park@x.com");
  EXPECT_EQ(ivs.FInviteFrom, "CD34#lee@x.com");
  EXPECT_EQ(ivs.FAllUserNames, "Lee;Park");
  EXPECT_EQ(static_cast<const TEXSummary&>(*s.WRSummaryList()[1]).FExitTalkUserId,
            "EF56#park@x.com");
}

TEST(TalkUser, ReadMarkMovesOnlyForward) {
  TTalkUser u("kim@x.com", "AB12", "Kim");
  EXPECT_EQ(u.getTalkUserId(), "AB12#kim@x.com");
  // Sets both ends of the range. A later date then shifts it: the old end, 11:00, becomes the
  // start and 12:30 the new end. An equal or earlier date must leave both ends alone, or the range
  // would collapse or run backwards.
  u.setMsgReadDate(D("2024-03-01 10:00:00.000"), D("2024-03-01 11:00:00.000"));
  u.setMsgReadDateTo(D("2024-03-01 11:00:00.000"));  // not later
  u.setMsgReadDateTo(D("2024-03-01 09:00:00.000"));  // earlier
  EXPECT_EQ(u.MsgReadDateFrom(), D("2024-03-01 10:00:00.000"));
  EXPECT_EQ(u.MsgReadDateTo(), D("2024-03-01 11:00:00.000"));
  u.setMsgReadDateTo(D("2024-03-01 12:30:00.000"));
  EXPECT_EQ(u.MsgReadDateFrom(), D("2024-03-01 11:00:00.000"));
  EXPECT_EQ(u.MsgReadDateTo(), D("2024-03-01 12:30:00.000"));
  EXPECT_EQ(u.getString(),
            "UserId:kim@x.com, TalkId:AB12, UserName:Kim, ReadFrom:2024-03-01 11:00:00, "
            "ReadTo:2024-03-01 12:30:00");
}

TEST(SimpleUsers, ListsAndNames) {
  TSimpleUserList list;
  // One name for three ids: the missing ones fall back to the full id, so the second user is
  // called "B2#b@x".
  ListToSimpleUserList("A1#a@x;B2#b@x;C3#c@x", "Ann", list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->UserName, "Ann");
  EXPECT_EQ(list[1]->UserName, "B2#b@x");
  EXPECT_EQ(list[2]->TalkId, "C3");
  EXPECT_EQ(list[2]->UserId, "c@x");
  EXPECT_EQ(getUserNameBySimpleUsers("A1", list), "Ann");
  EXPECT_EQ(getUserNameBySimpleUsers("Z9", list), "");
  // The list still holds three users here, so this shows that a call replaces the contents rather
  // than adding to them.
  ListToSimpleUserList("", "", list);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace talk
