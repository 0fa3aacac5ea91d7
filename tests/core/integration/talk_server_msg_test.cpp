// Publishing and synchronising through the loopback talk server's own API
// (the seven headers, the encrypted envelope, the session checks) with the
// notification channel open: A publishes to B, B hears of each message on
// its channel, syncs on the notice and stores every message once. A session
// can neither publish as somebody else nor page somebody else's box.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "comm/account/client_setting.h"
#include "comm/agents/client_noti_rcv_agent.h"
#include "comm/agents/msg_pub_agent.h"
#include "comm/agents/msg_sync_agent.h"
#include "core/db/db_mgr.h"
#include "core/sync/private_sync_store.h"
#include "foundation/text/ini_file.h"
#include "tests/core/db/db_test_util.h"
#include "tests/core/integration/talk_session.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

using namespace std::chrono_literals;
using namespace talk::testing;

constexpr int kNotiPort = 7018;
constexpr auto kPeerWait = 60s;  // an upper bound for a stuck peer, not a speed

// B's side of the session: every "im" notice asks for a sync, as the
// session manager's dispatcher does.
struct BChannel : INotiChannelHandler {
  void NotiConnected(TClientNotiRcvAgent*) override { ++Connected; }
  void NotiDisconnected(TClientNotiRcvAgent*, int32_t) override {}
  void NotiReceived(TClientNotiRcvAgent*, const TJson& aJson) override {
    Notis.push_back(aJson);
    if (aJson.value("notitype", "") == "im" && Sync) Sync->requestSync("im");
  }
  void NotiRequireSessKey(TClientNotiRcvAgent*, std::string& aAuth, std::string& aKey) override {
    aAuth = Me->Setting->Authenticator();
    aKey = Me->Setting->getSessKey();
  }
  const SignedIn* Me = nullptr;
  TClientMsgSyncAgent* Sync = nullptr;
  std::atomic<int> Connected{0};
  std::vector<TJson> Notis;  // main thread
};

TJson Msg(const std::string& aId, const std::string& aFrom, const std::string& aTo) {
  return {{"mcmd", "imsg"},
          {"id", aId},
          {"from", aFrom},
          {"fromn", "A"},
          {"stid", "SA"},
          {"to", aTo},
          {"ton", "B"},
          {"ver", 2},
          {"scmd", "wr"},
          {"type", "TEXT"},
          {"body", "hello " + aId},
          {"rcnt", 1},
          {"rmid", aFrom}};
}

class TalkServerMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    server = StartTalkServer(addr);
    ASSERT_TRUE(server);
    a = std::make_unique<SignedIn>(dir.Path() + "a/", addr, kAccountA);
    b = std::make_unique<SignedIn>(dir.Path() + "b/", addr, kAccountB);
    pub = std::make_unique<TClientMsgPubAgent>(addr, kApiPort, "/talkex/publishmsg");
    a->Bind(*pub);
    pub->FOnWorkComplete = [this](TAgtReqStatus& aStatus, bool) {
      (aStatus.FWorkResult ? sent : failed)++;
    };
    pub->SetActive(true);
  }
  void TearDown() override {
    pub.reset();
    if (HasFailure())
      for (const auto& l : server->Lines()) std::printf("server: %s\n", l.c_str());
  }

  bool Publish(const std::vector<TJson>& aMsgs) {
    const int before = sent + failed;
    for (const auto& m : aMsgs) pub->RequestMsg(std::make_unique<TAgtReqData>(m));
    return main.PumpUntil([&] { return sent + failed == before + static_cast<int>(aMsgs.size()); },
                          kPeerWait);
  }

  vorel::THandPumpedInvoker main;
  ScratchDb dir{kDbAccountB};  // the accounts' stores in a/ and b/, B's database
  std::string addr;
  std::unique_ptr<vorel::test::PeerProcess> server;
  std::unique_ptr<SignedIn> a, b;
  std::unique_ptr<TClientMsgPubAgent> pub;
  int sent = 0, failed = 0;
};

TEST_F(TalkServerMessages, NoticesDriveBsSyncAndEveryMessageIsStoredOnce) {
  ASSERT_TRUE(dir.Open());
  TDbMgr& db = *dir.db;
  const std::string bFolder = dir.Path();
  BRooms rooms;

  TClientMsgSyncAgent sync(addr, kApiPort, "/talkex/requestmsgsync");
  b->Bind(sync);
  sync.setSettingFilePath(bFolder);
  BindPrivateSyncStore(sync, "SB", db, rooms);  // as the session stores
  sync.SetActive(true);

  BChannel channel;
  channel.Me = b.get();
  channel.Sync = &sync;
  TNotiAgentConsts consts;
  consts.WebSock.QuantumHandShake = 20ms;
  consts.WebSock.QuantumIdle = 50ms;
  TClientNotiRcvAgent noti(nullptr, kNotiPort, addr, consts);
  noti.SetTalkID(kAccountB.TalkId);
  noti.SetStID(kAccountB.StId);
  noti.BindHandler(channel);
  noti.SetActive(true);
  ASSERT_TRUE(main.PumpUntil([&] { return channel.Connected >= 1; }, kPeerWait));

  // More than two of the server's 100-message pages.
  constexpr int kCount = 250;
  std::vector<TJson> msgs;
  for (int i = 1; i <= kCount; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "A-%04d", i);
    msgs.push_back(Msg(id, kA, kB));
  }
  ASSERT_TRUE(Publish(msgs));
  EXPECT_EQ(sent, kCount);
  ASSERT_TRUE(main.PumpUntil(
      [&] { return channel.Notis.size() >= kCount && sync.LastPrivSeq() == kCount; }, kPeerWait));
  sync.SetActive(false);  // joins the worker: nothing is stored after this
  EXPECT_EQ(channel.Notis.size(), static_cast<size_t>(kCount));
  for (const auto& n : channel.Notis) EXPECT_EQ(n, (TJson{{"notitype", "im"}}));
  EXPECT_EQ(CountRows(db, "select count(*) as n from talkmsg"), kCount);
  EXPECT_EQ(CountRows(db, "select count(distinct tm_msgid) as n from talkmsg"), kCount);
  EXPECT_EQ(vorel::TIniFile(bFolder + "msgsync.ini").ReadString("MsgSyncAgent", "LastPrivSeq", ""),
            std::to_string(kCount));

  // A message to everybody comes with itself and its place in the common
  // table, so that a client that is up to date needs no sync.
  channel.Sync = nullptr;
  ASSERT_TRUE(Publish({Msg("A-all", kA, "*corp")}));
  ASSERT_TRUE(main.PumpUntil([&] { return channel.Notis.size() == kCount + 1; }, kPeerWait));
  const auto& al = channel.Notis.back();
  EXPECT_EQ(al.value("notitype", ""), "al");
  ASSERT_TRUE(al.contains("msglist") && al["msglist"].is_array() && al["msglist"].size() == 1);
  EXPECT_EQ(al["msglist"][0].value("id", ""), "A-all");
  EXPECT_EQ(al["msglist"][0].value("seq", 0), 1);
  EXPECT_TRUE(al["msglist"][0].contains("date"));
}

TEST_F(TalkServerMessages, ASessionActsOnlyForItself) {
  // A's session publishing in B's name is refused and stores nothing.
  ASSERT_TRUE(Publish({Msg("forged", kB, kA), Msg("own", kA, kB)}));
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(sent, 1);

  // B's session asking for A's box is refused; its own box holds "own" only.
  ASSERT_TRUE(dir.Open());
  BRooms rooms;
  auto syncAs = [&](const char* aTalkId, std::vector<std::string>& aIds) {
    TClientMsgSyncAgent sync(addr, kApiPort, "/talkex/requestmsgsync");
    b->Bind(sync);
    sync.FTalkID = aTalkId;  // the query names this talk id; the envelope is B's
    sync.setSettingFilePath(dir.Path() + "b/");
    BindPrivateSyncStore(sync, "SB", *dir.db, rooms);  // as the session stores
    // The ids of each list the server handed over, on its way in.
    sync.FOnSyncIMMsgPrepare = [&aIds, prepare = std::move(sync.FOnSyncIMMsgPrepare)](
                                   TJson& aList, std::vector<std::string>& aTexts, bool aRestore) {
      for (const auto& m : aList) aIds.push_back(m.value("id", ""));
      return prepare(aList, aTexts, aRestore);
    };
    int done = 0;
    int code = 0;
    sync.FOnWorkComplete = [&](TAgtReqStatus& aStatus, bool) {
      code = aStatus.FWorkErrCode;  // the server's "result" when it was not 0
      ++done;
    };
    sync.SetActive(true);
    sync.requestSync("im");
    EXPECT_TRUE(main.PumpUntil([&] { return done == 1; }, kPeerWait));
    return code;
  };
  std::vector<std::string> pried, own;
  EXPECT_EQ(syncAs(kAccountA.TalkId, pried), 5);
  EXPECT_TRUE(pried.empty());
  EXPECT_EQ(CountRows(*dir.db, "select count(*) as n from talkmsg"), 0);
  EXPECT_EQ(syncAs(kAccountB.TalkId, own), -1);
  EXPECT_EQ(own, (std::vector<std::string>{"own"}));
  EXPECT_EQ(CountRows(*dir.db, "select count(*) as n from talkmsg where tm_msgid = 'own'"), 1);
}

}  // namespace
}  // namespace talk
