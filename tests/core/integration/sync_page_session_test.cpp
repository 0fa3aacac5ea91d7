// A whole session against the loopback talk server on the sync's rare
// paths: a page far larger than any reply the client holds, a message
// larger than the bound of one message, and a page whose first reply cannot
// be read (its resend must get past a server that takes each authenticator
// once).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "comm/account/client_login_obj.h"
#include "comm/agents/agent.h"
#include "comm/agents/msg_sync_agent.h"
#include "core/db/db_mgr.h"
#include "core/session/talk_mgr.h"
#include "core/sync/msg_summarys.h"
#include "core/sync/sync_msg_parser.h"
#include "foundation/runtime/main_thread.h"
#include "tests/core/db/db_test_util.h"
#include "tests/core/integration/talk_mgr_session.h"
#include "tests/foundation/test_support.h"

namespace talk {
namespace {

using namespace std::chrono_literals;
using namespace talk::testing;

class SyncPageSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // A login starts from the boxes' current positions, so that what the
    // server stores later is what the next sync returns.
    ASSERT_TRUE(StartSessionServer(server, {"--login-box-now"})) << "talk server did not start";
    mgr = std::make_unique<TTalkMgr>(HeadlessEnv(dir.path().string(), server.Address(), &window));
  }
  void TearDown() override {
    if (HasFailure())
      for (const std::string& l : Peer().Lines())
        std::cerr << "server: " << l.substr(0, 300) << "\n";
    mgr.reset();
    mainThread.PumpAll();
  }
  vorel::test::PeerProcess& Peer() { return server.Process(); }
  bool Pump(const std::function<bool()>& aUntil, std::chrono::milliseconds aTimeout = 10s) {
    return mainThread.PumpUntil(aUntil, aTimeout);
  }
  void LoginAndSync() {
    ASSERT_EQ(DeviceLogin(*mgr, Peer(), kKimEmail), 0);
    ASSERT_TRUE(Pump([&] { return mgr->Active(); })) << "channel never connected";
    ASSERT_TRUE(Pump([&] { return mgr->MyProfilePatched(); }));
  }
  // A request to the server's scripting side.
  void Control(const char* aPath, const TJson& aBody) {
    TAgentRestClient control(server.Address(), cTalkHttpPort, aPath);
    // The server may be writing a page of 100 MB meanwhile.
    control.SetResponseTimeOut(30000);
    ASSERT_TRUE(control.Request(aBody)) << aPath;
  }
  // aCount messages from lee to kim, "<prefix><n>"; aBodyBytes: a body of
  // that many letters instead of a short text.
  void Fill(const std::string& aPrefix, int aCount, size_t aBodyBytes = 0, int aFirst = 1) {
    TJson fill{{"from", kLeeTalkUserId},
               {"to", kKimTalkUserId},
               {"count", aCount},
               {"prefix", aPrefix},
               {"first", aFirst}};
    if (aBodyBytes > 0) fill["bodybytes"] = aBodyBytes;
    Control("/test/fill", fill);
  }
  // The session's database, read under its lock (the sync worker writes).
  int64_t Rows(const std::string& aWhere) {
    TDbMgr& db = *mgr->DBMgr();
    db.SqlLockAcquire();
    const int64_t n = CountRows(db, "select count(*) as n from talkmsg where " + aWhere);
    db.SqlLockRelease();
    return n;
  }
  TJson StoredMsg(const std::string& aId) {
    std::optional<TJson> m = mgr->DBMgr()->getMsgByMsgId(aId);
    return m ? *m : TJson();
  }
  size_t ReplayRefusals() { return CountLines(Peer(), "REJECT envelope authenticator replayed"); }

  vorel::test::TestDir dir{"sync_page_session"};
  talk::test::TalkServerPeer server;
  vorel::THandPumpedInvoker mainThread;
  FakeMainWindow window;
  std::unique_ptr<TTalkMgr> mgr;
};

// A hundred messages of 1 MB in one page, three times the largest reply the
// client once took whole: every one is stored whole, and the next ordinary
// message arrives after them. How soon is a figure, not a check: a release
// build takes it in a few seconds, a sanitizer build on two busy cores took
// more than a minute; the bound below only ends a box that stays blocked.
TEST_F(SyncPageSession, APageOfAHundredMegabytesGoesByAndTheNextMessageFollows) {
  LoginAndSync();
  constexpr size_t kBody = 1000 * 1000;
  Fill("BIG", 100, kBody);
  ASSERT_TRUE(Peer().WaitFor(
      [](const std::vector<std::string>& l) { return InOrder(l, {"MSG STORED BIG100 1001"}); }));
  const auto sent = std::chrono::steady_clock::now();
  Fill("AFTER", 1);
  ASSERT_TRUE(Pump([&] { return Rows("tm_msgid = 'AFTER1'") == 1; }, 300s))
      << "the message after the large page never arrived";
  RecordProperty("after_large_page_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - sent)
                                      .count()));
  EXPECT_EQ(Rows("tm_msgid like 'BIG%'"), 100);
  for (const char* id : {"BIG1", "BIG50", "BIG100"}) {
    const TJson m = StoredMsg(id);
    ASSERT_TRUE(m.is_object()) << id;
    EXPECT_EQ(JsonFieldText(m, "body").size(), kBody) << id;
  }
  // Nothing too large here: no note, no notice.
  EXPECT_TRUE(window.Notices.empty());
}

// A message above the bound of one message (32 MiB) stands in its room as a
// note that says it was too large, between its neighbours, which arrive
// whole; the user is told once, also when another such message follows.
TEST_F(SyncPageSession, AMessageAboveTheBoundIsANoteInItsRoomAndTheUserIsToldOnce) {
  LoginAndSync();
  const size_t huge = TMsgSyncLimits{}.MsgBytes + 1;
  Fill("M", 1);
  Fill("M", 1, huge, 2);
  Fill("M", 1, 0, 3);
  ASSERT_TRUE(Pump([&] { return Rows("tm_msgid like 'M%'") == 3; }, 300s));
  const TJson note = StoredMsg("M2");
  EXPECT_EQ(JsonFieldText(note, "body"), kTooLargeMsgBody);
  EXPECT_EQ(JsonFieldText(note, "type"), "TEXT");
  EXPECT_EQ(JsonFieldText(note, "from"), kLeeTalkUserId);
  EXPECT_EQ(Rows("tm_msgid = 'M2' and tr_roomid = '" + std::string(kLeeTalkUserId) + "'"), 1);
  EXPECT_EQ(JsonFieldText(StoredMsg("M3"), "body"), "waiting message 3");
  ASSERT_TRUE(Pump([&] { return !window.Notices.empty(); }));
  EXPECT_EQ(window.Notices, std::vector<std::string>{TTalkMgr::kTooLargeMsgText});

  Fill("M", 1, huge, 4);
  Fill("M", 1, 0, 5);
  ASSERT_TRUE(Pump([&] { return Rows("tm_msgid = 'M5'") == 1; }, 60s));
  EXPECT_EQ(JsonFieldText(StoredMsg("M4"), "body"), kTooLargeMsgBody);
  mainThread.PumpAll();
  EXPECT_EQ(window.Notices.size(), 1u);
}

// The server answers a sync with bytes that open to no JSON; the client
// sends the query once more at once, in an envelope of its own: a server
// that takes each authenticator once accepts it, and the page arrives.
TEST_F(SyncPageSession, TheResendAfterAnUnreadableReplyIsNoReplay) {
  LoginAndSync();
  const size_t refusedBefore = ReplayRefusals();
  Control("/test/syncunreadable", TJson{{"count", 1}});
  Fill("R", 3);
  ASSERT_TRUE(Pump([&] { return Rows("tm_msgid like 'R%'") == 3; }, 30s));
  ASSERT_TRUE(Peer().WaitFor(
      [](const std::vector<std::string>& l) { return InOrder(l, {"SYNC UNREADABLE"}); }));
  EXPECT_EQ(ReplayRefusals(), refusedBefore);
}

// What the sync stores of ordinary messages, read as the reply arrives, is
// byte for byte what the whole reply, parsed at once, gives.
TEST_F(SyncPageSession, OrdinaryRowsAreThoseOfTheWholeReply) {
  LoginAndSync();
  const int64_t from = mgr->MsgSyncAgent()->LastPrivSeq();
  const char* bodies[] = {"plain", "\"quoted\" \\ slash / ] } , {", "한글 😀 \u00e9 \t tab",
                          "{\"msglist\":[1,2]}"};
  int n = 0;
  for (const char* body : bodies) {
    ++n;
    Control("/test/fill", TJson{{"from", kLeeTalkUserId},
                                {"to", kKimTalkUserId},
                                {"count", 1},
                                {"prefix", "O"},
                                {"first", n},
                                {"body", body}});
  }
  ASSERT_TRUE(Pump([&] { return Rows("tm_msgid like 'O%'") == n; }, 30s));

  // The same page, fetched whole and prepared as the sync prepares it.
  TAgentRestClient whole(server.Address(), cTalkHttpPort, "/talkex/requestmsgsync");
  mgr->ClientSetting()->BindAgentClient(whole);
  const std::optional<TJson> reply =
      whole.Request(TJson{{"talkid", kKimTalkId}, {"tbl", "im"}, {"seq", from}, {"ver", 2}});
  ASSERT_TRUE(reply && reply->contains("msglist"));
  TJson list = reply->at("msglist");
  struct TKim : ISyncChatRoomMgr {
    std::string MyTalkUserId() const override { return kKimTalkUserId; }
    std::string MyUserName() const override { return "kim"; }
  } kim;
  const TSyncMsgPreparer preparer(mgr->ClientSetting()->getLastSTID(), kim);
  const std::unique_ptr<TSyncPreparedPage> page = preparer.preparePage(list, false);
  int compared = 0;
  for (const TSyncPreparedMsg& m : page->Msgs) {
    if (!m.Row || m.Row->Id.rfind("O", 0) != 0) continue;
    SCOPED_TRACE(m.Row->Id);
    TDbMgr& db = *mgr->DBMgr();
    db.SqlLockAcquire();
    TDbQuery q(db.SqlConn());
    q.SetSQL("select tm_jsonmsg from talkmsg where tm_msgid = '" + m.Row->Id + "'");
    q.Open();
    const std::string stored = q.Eof() ? std::string() : q.FieldByName("tm_jsonmsg").AsString();
    q.Close();
    db.SqlLockRelease();
    EXPECT_EQ(stored, m.Row->Json);
    ++compared;
  }
  EXPECT_EQ(compared, n);
}

}  // namespace
}  // namespace talk
