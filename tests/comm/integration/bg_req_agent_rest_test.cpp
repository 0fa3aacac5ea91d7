// The background reporter against the loopback talk server, on a clock that
// only the test moves: with the server down, presence and idle changes wait
// as one report each, and once it is back only the last state of each
// arrives; a refused report is dropped after one try.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/agents/bg_req_agent.h"
#include "comm/transport/http.h"
#include "tests/comm/integration/bg_talk_session.h"
#include "tests/foundation/wait_until.h"
#include "tests/support/manual_clock.h"

namespace talk {
namespace {

using namespace std::chrono_literals;

class BGReqAgentRestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FServer.Start());
    FAcc.Setting->setTalkHost(FServer.Address());
  }
  void TearDown() override { FServer.Stop(); }

  std::unique_ptr<TBGReqData> Presence(TUserStateType aState) {
    return std::make_unique<TBGReqUserStateData>(FAcc.Setting.get(), aState, test::kBgTalkId,
                                                 "/talkex/publishprofile", test::kBgApiPort);
  }
  std::unique_ptr<TBGReqData> Idle(int aState) {
    return std::make_unique<TBGReqDevIdleData>(FAcc.Setting.get(), aState,
                                               std::string(test::kBgTalkId) + "#" + test::kBgUserId,
                                               "/talkex/pcdevstatus", test::kBgApiPort);
  }

  test::TManualSteadyClock FClock;
  vorel::ScopedClock FScoped{FClock};
  test::BgTalkServer FServer;
  test::BgSignedIn FAcc{"127.0.0.1"};
};

TEST_F(BGReqAgentRestTest, ServerDownThenUpDeliversOnlyTheLastStates) {
  FServer.Stop();
  auto down = std::make_unique<test::TResettingServer>(FServer.Address(), test::kBgApiPort);
  TBGReqAgent agent;
  agent.PushData(Presence(usAway));
  // Its first try has failed: it waits again.
  ASSERT_TRUE(
      vorel::WaitUntilTrue([&] { return down->Connections() == 1 && agent.WaitingCount() == 1; }));
  // Both newer presences merge into the waiting one and wake nothing. The
  // idle report is new: its push wakes the worker for one more try, which
  // takes the presence; the idle report's newer state merges into the one
  // still queued. (A presence pushed while that try is out would queue as
  // new and wake the worker again: the number of tries would then hang on
  // how fast this thread pushes.)
  agent.PushData(Presence(usBusy));
  agent.PushData(Presence(usMeeting));
  agent.PushData(Idle(1));
  agent.PushData(Idle(0));
  ASSERT_TRUE(
      vorel::WaitUntilTrue([&] { return down->Connections() == 2 && agent.WaitingCount() == 2; }));
  down->Stop();
  EXPECT_EQ(down->Connections(), 2);

  ASSERT_TRUE(FServer.Restart());
  const auto up = FClock.Steady();
  ASSERT_TRUE(test::AdvanceUntil(
      FClock,
      [&] {
        return !FServer.LinesWith("PRESENCE").empty() && !FServer.LinesWith("DEVSTATUS").empty();
      },
      100ms));
  // Each waiting report goes at most 50 s after the one before.
  EXPECT_LE(FClock.Steady() - up, 100s + 15s);  // the requests themselves take real time
  EXPECT_EQ(FServer.LinesWith("PRESENCE"), (std::vector<std::string>{"PRESENCE T7 3"}));
  EXPECT_EQ(FServer.LinesWith("DEVSTATUS"),
            (std::vector<std::string>{"DEVSTATUS T7#bg@corp.kr 0"}));
  EXPECT_TRUE(vorel::WaitUntilTrue([&] { return agent.WaitingCount() == 0; }));
}

TEST_F(BGReqAgentRestTest, ARefusedReportIsDroppedAfterOneTry) {
  TIdHttpClient ctl;
  std::string reply;
  ctl.Post(FServer.Url("/test/bgresult"), R"({"code":97,"count":1})", reply);
  TBGReqAgent agent;
  agent.PushData(Presence(usBusy));
  ASSERT_TRUE(FServer.Process().WaitForLine("PRESENCE T7 2"));
  EXPECT_TRUE(vorel::WaitUntilTrue([&] { return agent.WaitingCount() == 0; }));
  // The next report is accepted as usual, and the refused one was not
  // tried again before it.
  agent.PushData(Presence(usOnLine));
  EXPECT_TRUE(FServer.Process().WaitForLine("PRESENCE T7 0"));
  EXPECT_EQ(FServer.LinesWith("PRESENCE"),
            (std::vector<std::string>{"PRESENCE T7 2", "PRESENCE T7 0"}));
}

}  // namespace
}  // namespace talk
