// Personal settings against the loopback talk server's "/talkex/indvsetting",
// with two devices of the same user: a change on one is committed there and
// reaches the other, which hears the "ind" notice on its notification
// channel and reloads; a change the server does not take, or that the local
// tables cannot store, is undone in memory; clear-all reaches both.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "comm/account/client_setting.h"
#include "comm/agents/client_noti_rcv_agent.h"
#include "core/db/db_layer.h"
#include "core/db/db_mgr.h"
#include "core/settings/indv_settings.h"
#include "tests/core/db/db_test_util.h"
#include "tests/core/integration/talk_session.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

using namespace std::chrono_literals;
using namespace talk::testing;

constexpr int kIndvNotiPort = 7018;
constexpr auto kIndvPatience = 60s;  // an upper bound for a stuck peer, not a speed

// The second device's channel: an "ind" notice asks its store to reload the
// category, as the session manager's dispatcher does.
struct IndvChannel : INotiChannelHandler {
  void NotiConnected(TClientNotiRcvAgent*) override { ++Connected; }
  void NotiDisconnected(TClientNotiRcvAgent*, int32_t) override {}
  void NotiReceived(TClientNotiRcvAgent*, const TJson& aJson) override {
    if (aJson.value("notitype", "") == "cm" && aJson.value("msgtype", "") == "ind") {
      ++IndNotices;
      if (Store && aJson.contains("title") && aJson["title"].is_string())
        Store->RefreshIfNewer(aJson["title"].get<std::string>());
    }
  }
  void NotiRequireSessKey(TClientNotiRcvAgent*, std::string& aAuth, std::string& aKey) override {
    aAuth = Me->Setting->Authenticator();
    aKey = Me->Setting->getSessKey();
  }
  const SignedIn* Me = nullptr;
  TIndvSettings* Store = nullptr;
  std::atomic<int> Connected{0};
  int IndNotices = 0;  // main thread
};

class IndvSettingsLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    server = StartTalkServer(addr);
    ASSERT_TRUE(server);
    ASSERT_TRUE(dbOne.Open());
    ASSERT_TRUE(dbTwo.Open());
    one = std::make_unique<SignedIn>(dbOne.Path() + "acc/", addr, kAccountA);
    two = std::make_unique<SignedIn>(dbTwo.Path() + "acc/", addr, kAccountA);
    consts.AgentWaits.RetryBase = 10ms;
    consts.AgentWaits.RetrySpread = 10ms;
  }
  void TearDown() override {
    if (HasFailure())
      for (const auto& l : server->Lines()) std::printf("server: %s\n", l.c_str());
  }

  std::unique_ptr<TIndvSettings> Make(ScratchDb& aDb, SignedIn& aAcc) {
    auto s = std::make_unique<TIndvSettings>(aDb.db.get(), aAcc.Setting.get(), consts);
    s->Start();
    return s;
  }
  // Waits until the server printed a line starting with aPrefix aCount times.
  bool ServerSaid(const std::string& aPrefix, size_t aCount) {
    return main.PumpUntil(
        [&] {
          size_t n = 0;
          for (const auto& l : server->Lines()) n += l.rfind(aPrefix, 0) == 0;
          return n >= aCount;
        },
        kIndvPatience);
  }
  std::string Scalar(ScratchDb& aDb, const std::string& aSql) {
    TDbQuery q(aDb.db->SqlConn());
    q.SetSQL(aSql);
    q.Open();
    return q.Eof() ? "<none>" : q.FieldByName(q.FieldNames().at(0)).AsString();
  }

  vorel::THandPumpedInvoker main;
  std::string addr;
  std::unique_ptr<vorel::test::PeerProcess> server;
  ScratchDb dbOne{{.TalkId = kAccountA.TalkId, .UUID = "uuid-1", .UserId = kAccountA.UserId}};
  ScratchDb dbTwo{{.TalkId = kAccountA.TalkId, .UUID = "uuid-2", .UserId = kAccountA.UserId}};
  std::unique_ptr<SignedIn> one, two;
  TIndvSettingsConsts consts;
};

TEST_F(IndvSettingsLoopback, ChangesReachTheOtherDeviceAndFailuresRollBack) {
  auto first = Make(dbOne, *one);
  auto second = Make(dbTwo, *two);
  // Both first selects answered (the server has nothing yet).
  ASSERT_TRUE(ServerSaid("INDV SEL TA", 2));

  IndvChannel channel;
  channel.Me = two.get();
  channel.Store = second.get();
  TNotiAgentConsts nconsts;
  nconsts.WebSock.QuantumHandShake = 20ms;
  nconsts.WebSock.QuantumIdle = 50ms;
  TClientNotiRcvAgent noti(nullptr, kIndvNotiPort, addr, nconsts);
  noti.SetTalkID(kAccountA.TalkId);
  noti.SetStID(kAccountA.StId);
  noti.BindHandler(channel);
  noti.SetActive(true);
  ASSERT_TRUE(main.PumpUntil([&] { return channel.Connected >= 1; }, kIndvPatience));
  int reloads = 0;
  second->SubscribeCategory("rmtitles", [&](const TIndvCateMsg&) { ++reloads; });

  // Commit: the server takes the category, the tables hold it under the
  // server's mark, and the other device reloads it.
  ASSERT_TRUE(first->SetRoomTitle("RM$1", "Project"));
  ASSERT_TRUE(first->SetRoomTitle("RM$2", "Lunch"));
  ASSERT_TRUE(first->SetRoomTitle("RM$1", "Project X"));  // renamed: one row
  EXPECT_EQ(first->RoomTitle("RM$1"), "Project X");
  EXPECT_EQ(Scalar(dbOne, "select count(*) from rmtitles"), "2");
  EXPECT_EQ(Scalar(dbOne, "select rt_title from rmtitles where rt_id = 'RM$1'"), "Project X");
  EXPECT_EQ(Scalar(dbOne, "select is_update from indvSetting"), first->Update());
  ASSERT_TRUE(main.PumpUntil(
      [&] {
        return second->RoomTitle("RM$1") == "Project X" && second->RoomTitle("RM$2") == "Lunch";
      },
      kIndvPatience));
  EXPECT_GE(channel.IndNotices, 1);
  EXPECT_GE(reloads, 1);
  EXPECT_EQ(second->Update(), first->Update());

  // A title of spaces removes the room's title; removing it again sends nothing.
  ASSERT_TRUE(first->SetRoomTitle("RM$2", "  "));
  EXPECT_FALSE(first->SetRoomTitle("RM$2", ""));
  EXPECT_EQ(Scalar(dbOne, "select count(*) from rmtitles where rt_id = 'RM$2'"), "0");
  ASSERT_TRUE(main.PumpUntil([&] { return second->RoomTitle("RM$2").empty(); }, kIndvPatience));

  // The local write fails after the server took the change: memory and the
  // mark go back to what the tables hold.
  const std::string markBefore = first->Update();
  {
    TDbQuery q(dbOne.db->SqlConn());
    q.SetSQL("drop table rmtitles");
    q.ExecSQL();
  }
  EXPECT_FALSE(first->SetRoomTitle("RM$1", "Never stored"));
  EXPECT_EQ(first->RoomTitle("RM$1"), "Project X");
  EXPECT_EQ(first->Update(), markBefore);
  EXPECT_EQ(Scalar(dbOne, "select is_update from indvSetting"), markBefore);

  // Clear-all from the other device reaches the first through a select.
  ASSERT_TRUE(second->ClearAllTitles());
  EXPECT_EQ(second->RoomTitle("RM$1"), "");
  EXPECT_EQ(Scalar(dbTwo, "select count(*) from rmtitles"), "0");
  EXPECT_FALSE(second->ClearAllTitles());  // nothing left: nothing sent
  first->RefreshIfNewer(second->Update());
  ASSERT_TRUE(main.PumpUntil([&] { return first->RoomTitle("RM$1").empty(); }, kIndvPatience));

  // The server down: the change is undone in memory and not written.
  noti.SetActive(false);
  server->Stop();
  EXPECT_FALSE(second->SetRoomTitle("RM$5", "Offline"));
  EXPECT_EQ(second->RoomTitle("RM$5"), "");
  EXPECT_EQ(Scalar(dbTwo, "select count(*) from rmtitles"), "0");
}

}  // namespace
}  // namespace talk
