// The private-message sync parser against a real encrypted database.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <thread>

#include "core/db/db_mgr.h"
#include "core/sync/sync_msg_parser.h"
#include "tests/core/db/db_test_util.h"

namespace talk {
namespace {

using testing::ScratchDb;

constexpr const char* kMe = "AB12#kim@x.com";
constexpr const char* kPeer = "CD34#lee@x.com";
constexpr const char* kSTID = "ST-1";

class FakeRooms : public ISyncChatRoomMgr {
 public:
  std::string MyTalkUserId() const override { return kMe; }
  std::string MyUserName() const override { return "Kim"; }
};

// A page stored the way a sync stores it: prepared (the fetcher thread's
// part), then handed to the parser.
bool StorePage(TSyncMsgParser& aParser, const ISyncChatRoomMgr& aRooms, TJson& aPage,
               bool aRestore = false) {
  std::vector<std::unique_ptr<TSyncParserObject>> pages;
  pages.push_back(TSyncMsgPreparer(kSTID, aRooms).preparePage(aPage, aRestore));
  return aParser.addPreparedSyncMsgs(pages, aRestore);
}

class SyncMsgParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Open());
    db = dir.db.get();
    parser = std::make_unique<TSyncMsgParser>(kSTID, *db, rooms);
  }

  static TJson Msg(const std::string& aId, const std::string& aScmd, const std::string& aFrom,
                   const std::string& aTo, const std::string& aStid = "ST-9") {
    TJson m = {{"mcmd", "imsg"},
               {"id", aId},
               {"from", aFrom},
               {"fromn", "Lee"},
               {"stid", aStid},
               {"to", aTo},
               {"ton", "Kim"},
               {"ver", 2},
               {"scmd", aScmd},
               {"type", "TEXT"},
               {"body", "hello"},
               {"rcnt", 1},
               {"date", "2024-03-01 10:00:00.000"},
               {"rmid", aFrom}};
    return m;
  }

  bool Apply(std::vector<TJson> aMsgs, bool aRestore = false) {
    TJson page = TJson::array();
    for (auto& m : aMsgs) page.push_back(std::move(m));
    return StorePage(*parser, rooms, page, aRestore);
  }

  std::optional<TJson> Stored(const std::string& aId) { return db->getMsgByMsgId(aId); }

  ScratchDb dir{{.TalkId = "AB12", .UUID = "uuid-1", .UserId = "kim@x.com"}};
  FakeRooms rooms;
  TDbMgr* db = nullptr;  // dir's
  std::unique_ptr<TSyncMsgParser> parser;
};

TEST_F(SyncMsgParserTest, OwnSessionMessagesAreSkippedExceptInRestore) {
  ASSERT_TRUE(Apply({Msg("own1", "wr", kMe, kPeer, kSTID), Msg("dev2", "wr", kMe, kPeer, "ST-2")}));
  EXPECT_FALSE(Stored("own1"));
  EXPECT_TRUE(Stored("dev2"));  // another device of the user
  ASSERT_TRUE(Apply({Msg("own2", "wr", kMe, kPeer, kSTID)}, true));
  EXPECT_TRUE(Stored("own2"));
  EXPECT_TRUE(parser->FIsRestoreSync);
}

TEST_F(SyncMsgParserTest, OrganisationWideMessageLandsWithItsSender) {
  ASSERT_TRUE(Apply({Msg("br1", "wr", kPeer, "*all")}));
  auto m = Stored("br1");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["to"], kMe);
  EXPECT_EQ((*m)["ton"], "Kim");
  EXPECT_EQ((*m)["rmid"], kPeer);
  ASSERT_EQ(parser->FChatSummaryList.count(kPeer), 1u);
  EXPECT_TRUE(db->getMsgInTheRoom(kPeer, "br1"));
}

TEST_F(SyncMsgParserTest, InvitationAndExitTexts) {
  TJson iv = Msg("iv1", "iv", kPeer, std::string(kMe) + ";EF56#park@x.com");
  TVorelJson::Replace(iv, "rmid", "RM100");
  iv["ton"] = "Kim;Park";
  iv["body"] = "EF56#park@x.com;GH78#choi@x.com";
  TJson ex = Msg("ex1", "ex", kPeer, kMe);
  ASSERT_TRUE(Apply({iv, ex}));
  EXPECT_EQ((*Stored("iv1"))["body"], "Lee님이 Park, GH78#choi@x.com님을 초대하였습니다.");
  EXPECT_EQ((*Stored("ex1"))["body"], "Lee님이 대화방을 나갔습니다.");
  // The summary saw the body as received; the peer's exit of a one-to-one
  // room adds nothing.
  const auto& ivs =
      static_cast<const TIVSummary&>(*parser->FChatSummaryList.at("RM100")->WRSummaryList()[0]);
  EXPECT_EQ(ivs.FInviteUsers, "EF56#park@x.com;GH78#choi@x.com");
  EXPECT_EQ(parser->FChatSummaryList.count(kPeer), 0u);
  EXPECT_EQ(parser->FChatSummaryList.size(), 1u);
  EXPECT_TRUE(db->getMsgInTheRoom(kPeer, "ex1"));
}

TEST_F(SyncMsgParserTest, InviteNames) {
  struct Case {
    const char *To, *ToN, *Body, *Expected;
  };
  for (const Case& c : std::vector<Case>{
           {"a;b", "A;B", "a;b", "A, B"},
           {"a;b", "A", "b;a", "b, A"},  // names list too short
           {"a", "A", "a;z", "A, z"},    // not in "to"
           {"", "", "", ""},
       })
    EXPECT_EQ(TSyncMsgParser::parseInviteUserNameList(c.To, c.ToN, c.Body), c.Expected);
}

TEST_F(SyncMsgParserTest, ReadMarksAndOtherKinds) {
  TJson rd = Msg("rd1", "rd", kPeer, kMe);
  rd["body"] = "2024-03-01 10:00:00.000";
  TJson oc1 = Msg("oc1", "oc", kPeer, kMe), oc2 = Msg("oc2", "oc", kPeer, kMe);
  ASSERT_TRUE(Apply({rd, Msg("fx1", "fx", kPeer, kMe), Msg("nt1", "nt", kPeer, kMe),
                     Msg("bwr1", "bwr", kPeer, kMe), Msg("hs1", "skq", kPeer, kMe),
                     Msg("ln1", "ln", kPeer, kMe), oc1, oc2, Msg("va1", "va", kPeer, kMe)}));
  for (const char* id : {"rd1", "fx1", "nt1", "bwr1", "hs1", "ln1", "oc1", "oc2", "va1"})
    EXPECT_FALSE(Stored(id)) << id;
  ASSERT_EQ(parser->FChatSummaryList.count(kPeer), 1u);
  EXPECT_TRUE(parser->FChatSummaryList.at(kPeer)->isOnlyRDMsg());
  ASSERT_EQ(parser->FHandShakeMsgList.size(), 2u);
  EXPECT_EQ(parser->FHandShakeMsgList[1]["id"], "va1");
  ASSERT_EQ(parser->FExternalLinkMsgList.size(), 1u);
  ASSERT_TRUE(parser->FOrgChartNotiJson);
  EXPECT_EQ((*parser->FOrgChartNotiJson)["id"], "oc2");
  EXPECT_TRUE(parser->FIsOrgChartUpdate);
}

// The user's own chart request to the administrator comes back in the
// user's box, from this session (in a restore) or another run: it is no
// chart notice, and the notice before it in the page stays the one taken.
TEST_F(SyncMsgParserTest, TheUsersOwnChartRequestIsNoChartNotice) {
  struct Case {
    const char* name;
    const char* stid;
    bool restore;
  };
  for (const Case& c :
       {Case{"restore, this session", kSTID, true}, Case{"another run", "ST-old", false}}) {
    SCOPED_TRACE(c.name);
    parser = std::make_unique<TSyncMsgParser>(kSTID, *db, rooms);
    TJson notice = Msg("OC7", "oc", "SYSTEM", kMe);
    notice["ocver"] = 7;
    notice["fileurl"] = "http://files.example/OC7";
    TJson request = Msg("req", "oc", kMe, "0000", c.stid);
    request["mcmd"] = "bmsg";
    ASSERT_TRUE(Apply({notice, request}, c.restore));
    ASSERT_TRUE(parser->FOrgChartNotiJson);
    EXPECT_EQ((*parser->FOrgChartNotiJson)["id"], "OC7");
    parser = std::make_unique<TSyncMsgParser>(kSTID, *db, rooms);
    ASSERT_TRUE(Apply({request}, c.restore));
    EXPECT_FALSE(parser->FOrgChartNotiJson);
    EXPECT_FALSE(parser->FIsOrgChartUpdate);
  }
  // A notice naming a chart file is a notice, whoever it comes from.
  parser = std::make_unique<TSyncMsgParser>(kSTID, *db, rooms);
  TJson own = Msg("OC8", "oc", kMe, kMe, "ST-old");
  own["ocver"] = 8;
  own["fileurl"] = "http://files.example/OC8";
  ASSERT_TRUE(Apply({own}));
  ASSERT_TRUE(parser->FOrgChartNotiJson);
  EXPECT_EQ((*parser->FOrgChartNotiJson)["id"], "OC8");
}

TEST_F(SyncMsgParserTest, BadMessagesAreSkippedAndTheRestStored) {
  TJson noStid = Msg("x1", "wr", kPeer, kMe);
  noStid.erase("stid");
  TJson badDate = Msg("x2", "wr", kPeer, kMe);
  badDate["date"] = "yesterday";
  TJson page = TJson::array(
      {noStid, badDate, 42, "text", Msg("ok1", "wr", kPeer, kMe), TJson{{"id", "nomcmd"}}});
  ASSERT_TRUE(StorePage(*parser, rooms, page));
  EXPECT_FALSE(Stored("x1"));
  EXPECT_FALSE(Stored("x2"));
  EXPECT_TRUE(Stored("ok1"));
  // A page applied twice (fetched again after a crash) stores nothing twice.
  TJson again = TJson::array({Msg("ok1", "wr", kPeer, kMe)});
  ASSERT_TRUE(StorePage(*parser, rooms, again));
  TDbQuery q(db->SqlConn());
  q.SetSQL("select count(*) as n from talkmsg where tm_msgid = 'ok1'");
  q.Open();
  EXPECT_EQ(q.FieldByName("n").AsInteger(), 1);
}

// A box synced again from its start (renumbered by its server) brings back
// what the database holds: only the messages it newly stores are summarised,
// so a room whose messages were all stored gets no summary (no notice, no
// last message going back), and a run's last new message stands for it
// even when an old one follows.
TEST_F(SyncMsgParserTest, OnlyNewlyStoredMessagesAreSummarised) {
  constexpr const char* kOther = "GH78#choi@x.com";
  const auto wr = [](const std::string& aId, const std::string& aFrom) {
    TJson m = Msg(aId, "wr", aFrom, kMe);
    m["body"] = "text " + aId;
    return m;
  };
  ASSERT_TRUE(Apply({wr("o1", kPeer), wr("o2", kOther)}));
  TSyncMsgParser again(kSTID, *db, rooms);
  TJson page = TJson::array({wr("n1", kPeer), wr("o1", kPeer), wr("o2", kOther)});
  ASSERT_TRUE(StorePage(again, rooms, page, true));
  EXPECT_TRUE(Stored("n1"));
  ASSERT_EQ(again.FChatSummaryList.size(), 1u);
  ASSERT_EQ(again.FChatSummaryList.count(kPeer), 1u);
  const auto& writes = again.FChatSummaryList.at(kPeer)->WRSummaryList();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(static_cast<const TWRSummary&>(*writes[0]).MsgId, "n1");
}

// A sync prepares its pages on the fetcher thread and hands them to the
// parser together: the rows, texts and lists are those of the same messages
// prepared as one page on the parser's own thread, the summary's "attach"
// included.
TEST_F(SyncMsgParserTest, PagesPreparedOnAnotherThreadStoreWhatTheListWould) {
  auto msgs = [] {
    TJson bin = Msg("b1", "wr", kPeer, kMe);
    bin["type"] = "BIN";
    bin["body"] = "/files/report.pdf";
    TJson img = Msg("i1", "wr", kPeer, kMe);
    img["type"] = "IMG";
    TJson iv = Msg("v1", "iv", kPeer, std::string(kMe) + ";EF56#park@x.com");
    TVorelJson::Replace(iv, "rmid", "RM7");
    iv["body"] = "EF56#park@x.com";
    TJson rd = Msg("r1", "rd", kPeer, kMe);
    rd["body"] = "2024-03-01 10:00:01.000";
    TJson hs = Msg("h1", "va", kPeer, kMe);
    TJson bad = Msg("x1", "wr", kPeer, kMe);
    bad["rcnt"] = "one";  // refused by the database, still summarised
    return std::vector<TJson>{bin, img, iv, rd, hs, bad, Msg("w1", "wr", kPeer, kMe)};
  };
  TJson list = TJson::array();
  for (TJson& m : msgs()) list.push_back(std::move(m));
  {
    std::vector<std::unique_ptr<TSyncParserObject>> one;
    one.push_back(TSyncMsgPreparer(kSTID, rooms).preparePage(list, false));
    ASSERT_TRUE(parser->addPreparedSyncMsgs(one, false));
  }

  ScratchDb other{{.TalkId = "AB12", .UUID = "uuid-2", .UserId = "kim@x.com"}};
  ASSERT_TRUE(other.Open());
  TSyncMsgParser parser2(kSTID, *other.db, rooms);
  const TSyncMsgPreparer preparer(kSTID, rooms);
  std::vector<std::unique_ptr<TSyncParserObject>> pages;
  std::thread fetcher([&] {
    std::vector<TJson> all = msgs();
    TJson first = TJson::array(), second = TJson::array();
    for (size_t i = 0; i < all.size(); ++i) (i < 3 ? first : second).push_back(all[i]);
    pages.push_back(preparer.preparePage(first, false));
    pages.push_back(preparer.preparePage(second, false));
  });
  fetcher.join();
  ASSERT_TRUE(parser2.addPreparedSyncMsgs(pages, false));
  // The pages keep their rows whole, so that the thread that made them frees
  // them; the stored text is the row's.
  const auto& second = static_cast<const TSyncPreparedPage&>(*pages[1]);
  ASSERT_FALSE(second.Msgs.empty());
  const TSyncPreparedMsg& w1 = second.Msgs.back();
  ASSERT_TRUE(w1.Row);
  EXPECT_EQ(w1.Row->Id, "w1");
  EXPECT_EQ(TJson::parse(w1.Row->Json), *other.db->getMsgByMsgId("w1"));
  std::thread([&] { pages.clear(); }).join();

  for (const char* id : {"b1", "i1", "v1", "r1", "h1", "x1", "w1"}) {
    SCOPED_TRACE(id);
    const std::optional<TJson> a = Stored(id), b = other.db->getMsgByMsgId(id);
    ASSERT_EQ(a.has_value(), b.has_value());
    if (a) {
      EXPECT_EQ(*a, *b);
    }
  }
  EXPECT_EQ((*other.db->getMsgByMsgId("b1"))["attach"], "/files/report.pdf");
  EXPECT_EQ((*other.db->getMsgByMsgId("i1"))["attach"], "사진");
  EXPECT_FALSE(other.db->getMsgByMsgId("x1"));
  EXPECT_EQ(parser2.FHandShakeMsgList, parser->FHandShakeMsgList);
  ASSERT_EQ(parser2.FChatSummaryList.size(), parser->FChatSummaryList.size());
  const auto& wr =
      static_cast<const TWRSummary&>(*parser2.FChatSummaryList.at(kPeer)->WRSummaryList().back());
  EXPECT_EQ(wr.MsgId, "w1");
  EXPECT_EQ(parser2.FChatSummaryList.at(kPeer)->RDSummaryList().size(), 1u);
  EXPECT_EQ(parser->FChatSummaryList.at(kPeer)->RDSummaryList().size(), 1u);
}

// A message stored as it came takes the text it came in as its stored text
// (the sync hands the preparer each message's text beside it); a message
// whose fields or body the sync rewrites is written anew from what it
// became. The texts here are marks, so that the row says which was taken.
TEST_F(SyncMsgParserTest, OnlyRewrittenMessagesAreWrittenAnew) {
  struct TCase {
    const char* Id;
    std::function<void(TJson&)> Shape;
    bool TextTaken;
  };
  const TCase cases[] = {
      {"plain", [](TJson&) {}, true},
      {"file",
       [](TJson& m) {
         m["type"] = "BIN";
         m["attach"] = "a.pdf";
       },
       true},
      {"fileNoAttach", [](TJson& m) { m["type"] = "BIN"; }, false},
      {"picNoAttach", [](TJson& m) { m["type"] = "IMG"; }, false},
      {"orgWide", [](TJson& m) { m["to"] = "*@x.com"; }, false},
      {"invite",
       [](TJson& m) {
         m["scmd"] = "iv";
         TVorelJson::Replace(m, "rmid", "RM7");
       },
       false},
      {"peerExit", [](TJson& m) { m["scmd"] = "ex"; }, false},
      {"myExit",
       [](TJson& m) {
         m["scmd"] = "ex";
         m["from"] = kMe;
         TVorelJson::Replace(m, "rmid", "RM7");
       },
       true},
  };
  TJson list = TJson::array();
  std::vector<std::string> texts;
  for (const TCase& c : cases) {
    TJson m = Msg(c.Id, "wr", kPeer, kMe);
    c.Shape(m);
    list.push_back(std::move(m));
    texts.push_back(std::string("mark ") + c.Id);
  }
  const TSyncMsgPreparer preparer(kSTID, rooms);
  const TJson copy = list;
  const std::unique_ptr<TSyncPreparedPage> page = preparer.preparePage(list, &texts, false);
  ASSERT_EQ(page->Msgs.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].Id);
    ASSERT_TRUE(page->Msgs[i].Row);
    const std::string& stored = page->Msgs[i].Row->Json;
    if (cases[i].TextTaken) {
      EXPECT_EQ(stored, std::string("mark ") + cases[i].Id);
    } else {
      EXPECT_NE(stored.rfind("mark", 0), 0u);
      EXPECT_NE(TJson::parse(stored), copy[i]);
    }
  }
  // A list of texts that does not match the page is not used.
  TJson again = copy;
  std::vector<std::string> short1{"mark"};
  const auto page2 = preparer.preparePage(again, &short1, false);
  ASSERT_TRUE(page2->Msgs[0].Row);
  EXPECT_EQ(TJson::parse(page2->Msgs[0].Row->Json), copy[0]);
}

// The summaries of a parser as text: per room its users, and
// each write, invitation, exit and read mark with its fields.
std::string SummaryText(const TSyncMsgParser& aParser) {
  std::string out;
  for (const auto& [room, s] : aParser.FChatSummaryList) {
    out += room + " users=";
    for (const auto& u : s->UserList())
      out += u->TalkId + "/" + u->UserId + "/" + u->UserName + ",";
    for (const auto& w : s->WRSummaryList()) {
      if (const auto* wr = dynamic_cast<const TWRSummary*>(w.get()))
        out += " wr(" + wr->SenderId + "," + wr->SenderName + "," + std::to_string(wr->SendDate) +
               "," + wr->MsgText + "," + wr->MsgId + "," + std::to_string(wr->Encrypt) + ")";
      else if (const auto* iv = dynamic_cast<const TIVSummary*>(w.get()))
        out += " iv(" + iv->FInviteUsers + "," + iv->FInviteFrom + "," + iv->FAllUsers + "," +
               iv->FAllUserNames + "," + std::to_string(iv->FInviteDate) + ")";
      else if (const auto* ex = dynamic_cast<const TEXSummary*>(w.get()))
        out += " ex(" + ex->FExitTalkUserId + ")";
    }
    for (const auto& r : s->RDSummaryList()) {
      const auto& rd = static_cast<const TRDSummary&>(*r);
      out += " rd(" + rd.FReadUser + "," + std::to_string(rd.FReadDate) + ")";
    }
    out += "\n";
  }
  return out;
}

TEST_F(SyncMsgParserTest, OneListSummarisesAsMessageByMessage) {
  // Runs of writes in two rooms, broken by invitations and exits, with read
  // marks inside them; each case's messages go once as one list and once
  // one message a list, and both parsers must hold the same summaries.
  constexpr const char* kOther = "GH78#choi@x.com";
  const auto wr = [](const std::string& aId, const std::string& aFrom, const std::string& aText) {
    TJson m = Msg(aId, "wr", aFrom, kMe);
    m["body"] = aText;
    m["date"] = "2024-03-01 10:00:0" + aId.substr(aId.size() - 1) + ".000";
    return m;
  };
  const auto rd = [](const std::string& aId, const std::string& aFrom) {
    TJson m = Msg(aId, "rd", aFrom, kMe);
    m["body"] = "2024-03-01 10:00:0" + aId.substr(aId.size() - 1) + ".000";
    return m;
  };
  const auto iv = [](const std::string& aId, const std::string& aFrom) {
    TJson m = Msg(aId, "iv", aFrom, std::string(kMe) + ";EF56#park@x.com");
    m["body"] = "EF56#park@x.com";
    return m;
  };
  const auto ex = [](const std::string& aId, const std::string& aFrom) {
    TJson m = Msg(aId, "ex", aFrom, kMe);
    TVorelJson::Replace(m, "rmid", "RM9");
    return m;
  };
  const auto in = [](const std::string& aRoom, TJson aMsg) {
    TVorelJson::Replace(aMsg, "rmid", aRoom);
    return aMsg;
  };
  const std::vector<std::vector<TJson>> cases = {
      {wr("a1", kPeer, "one"), wr("a2", kPeer, "two"), wr("a3", kPeer, "three")},
      {wr("b1", kPeer, "one"), rd("b2", kPeer), wr("b3", kPeer, "three"), rd("b4", kPeer)},
      {wr("c1", kPeer, "one"), wr("c2", kOther, "x"), wr("c3", kPeer, "two"),
       wr("c4", kOther, "y")},
      {wr("d1", kPeer, "one"), iv("d2", kPeer), wr("d3", kPeer, "three"), wr("d4", kPeer, "4")},
      {in("RM9", iv("e1", kPeer)), in("RM9", wr("e2", kPeer, "two")), ex("e3", kMe),
       in("RM9", wr("e4", kOther, "four")), in("RM9", wr("e5", kPeer, "five")),
       in("RM9", ex("e6", kOther)), in("RM9", iv("e7", kPeer))},
      {rd("f1", kPeer), rd("f2", kOther)},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(n);
    ScratchDb one{{.TalkId = "AB12", .UUID = "uuid-3", .UserId = "kim@x.com"}};
    ScratchDb each{{.TalkId = "AB12", .UUID = "uuid-4", .UserId = "kim@x.com"}};
    ASSERT_TRUE(one.Open());
    ASSERT_TRUE(each.Open());
    TSyncMsgParser all(kSTID, *one.db, rooms), single(kSTID, *each.db, rooms);
    TJson list = TJson::array();
    for (const TJson& m : cases[n]) list.push_back(m);
    ASSERT_TRUE(StorePage(all, rooms, list));
    for (const TJson& m : cases[n]) {
      TJson alone = TJson::array({m});
      ASSERT_TRUE(StorePage(single, rooms, alone));
    }
    EXPECT_FALSE(SummaryText(single).empty());
    EXPECT_EQ(SummaryText(all), SummaryText(single));
    // Every message is stored either way.
    for (const TJson& m : cases[n]) {
      const std::string id = m["id"];
      if (m["scmd"] == "rd") continue;
      EXPECT_TRUE(one.db->getMsgByMsgId(id)) << id;
    }
  }
}

}  // namespace
}  // namespace talk
