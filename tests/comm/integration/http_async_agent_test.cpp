// The asynchronous request agent against the loopback talk server's personal
// settings, on a clock that only the test moves: requests with one id merge
// while they wait, a request queued behind a failing one is sent right after
// it once the server is back, a request is tried four times and dropped, and
// the answers carry the reply's "update" and "body".
#include <gtest/gtest.h>
#include <algorithm>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/agents/http_async_agent.h"
#include "comm/protocol/talk_json.h"
#include "tests/comm/integration/bg_talk_session.h"
#include "tests/foundation/wait_until.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/manual_clock.h"

namespace talk {
namespace {

using namespace std::chrono_literals;

struct TAsyncAnswer {
  std::string ReqID, Update;
  bool HasBody = false;
  TJson Body;
};

class HttpAsyncAgentTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(FServer.Start()); }
  void TearDown() override { FServer.Stop(); }

  std::unique_ptr<THttpAsyncAgent> MakeAgent() {
    auto agent = std::make_unique<THttpAsyncAgent>();
    agent->SetOnResponse(
        [this](const std::string& aId, const std::string& aUpdate, const TJson* aBody) {
          FAnswers.push_back({aId, aUpdate, aBody != nullptr, aBody ? *aBody : TJson()});
        });
    return agent;
  }
  std::unique_ptr<THttpAysncWorkObj> Obj(const std::string& aId, TJson aBody) {
    auto o = std::make_unique<THttpAysncWorkObj>(FAcc.Setting.get());
    o->ReqID = aId;
    o->ReqURL = FServer.Url("/talkex/indvsetting");
    o->ReqJson = std::make_unique<TJson>(std::move(aBody));
    return o;
  }
  std::unique_ptr<THttpAysncWorkObj> Select(const std::string& aId, const std::string& aMark) {
    return Obj(aId, TTalkJsonSpec::MakeSelectIndvSetting(test::kBgTalkId, test::kBgUserId, aMark));
  }
  bool PumpUntilAnswers(size_t aCount) {
    return FMain.PumpUntil([&] { return FAnswers.size() >= aCount; }, 20s);
  }

  test::TManualSteadyClock FClock;
  vorel::ScopedClock FScoped{FClock};
  vorel::THandPumpedInvoker FMain;
  test::BgTalkServer FServer;
  test::BgSignedIn FAcc{"127.0.0.1"};
  std::vector<TAsyncAnswer> FAnswers;
};

TEST_F(HttpAsyncAgentTest, SameIdMergesAndTheRequestBehindFollowsOnceTheServerIsBack) {
  FServer.Stop();
  auto down = std::make_unique<test::TResettingServer>(FServer.Address(), test::kBgApiPort);
  FAcc.Setting->setTalkHost(FServer.Address());
  auto agent = MakeAgent();
  agent->PushObj(Select("-firstselect-", "m1"));
  ASSERT_TRUE(
      vorel::WaitUntilTrue([&] { return down->Connections() == 1 && agent->WaitingCount() == 1; }));
  // Waiting for its second try: a push with the same id replaces its body.
  agent->PushObj(Select("-firstselect-", "m2"));
  EXPECT_EQ(agent->WaitingCount(), 1u);
  // Another id queues behind it, and its push wakes the worker for that try.
  agent->PushObj(Select("-select-", "m3"));
  ASSERT_TRUE(
      vorel::WaitUntilTrue([&] { return down->Connections() == 2 && agent->WaitingCount() == 2; }));
  down->Stop();
  EXPECT_EQ(down->Connections(), 2);

  ASSERT_TRUE(FServer.Restart());
  const auto from = FClock.Steady();
  ASSERT_TRUE(test::AdvanceUntil(
      FClock,
      [&] {
        FMain.PumpAll();
        return FAnswers.size() == 2;
      },
      1000ms));
  // The retry rest is 60 to 120 s; the request behind did not sleep on.
  EXPECT_LT(FClock.Steady() - from, 10min);
  EXPECT_EQ(FAnswers[0].ReqID, "-firstselect-");
  EXPECT_EQ(FAnswers[1].ReqID, "-select-");
  // The server prints a request's line as it answers: the answer can reach
  // the agent before the line reaches this test.
  FServer.Process().WaitFor([](const std::vector<std::string>& aLines) {
    return std::count_if(aLines.begin(), aLines.end(),
                         [](const std::string& l) { return l.rfind("INDV SEL", 0) == 0; }) >= 2;
  });
  EXPECT_EQ(FServer.LinesWith("INDV SEL"),
            (std::vector<std::string>{"INDV SEL T7 [m2] 2", "INDV SEL T7 [m3] 2"}));
}

TEST_F(HttpAsyncAgentTest, FourTriesThenDroppedAndTheNextRequestGetsFourAgain) {
  FServer.Stop();
  test::TResettingServer down(FServer.Address(), test::kBgApiPort);
  FAcc.Setting->setTalkHost(FServer.Address());
  auto agent = MakeAgent();
  agent->PushObj(Select("-firstselect-", ""));
  ASSERT_TRUE(test::AdvanceUntil(
      FClock, [&] { return down.Connections() == 4 && agent->WaitingCount() == 0; }, 1000ms));
  agent->PushObj(Select("-select-", ""));
  // Had the count not started again, this one would go after its first try.
  ASSERT_TRUE(test::AdvanceUntil(
      FClock, [&] { return down.Connections() == 8 && agent->WaitingCount() == 0; }, 1000ms));
  EXPECT_EQ(FMain.PumpAll(), 0u);
  EXPECT_TRUE(FAnswers.empty());
}

TEST_F(HttpAsyncAgentTest, AnswersCarryTheUpdateMarkAndTheBody) {
  FAcc.Setting->setTalkHost(FServer.Address());
  auto agent = MakeAgent();
  // Nothing stored for the user yet: "result" 2, no mark, no body.
  agent->PushObj(Select("-firstselect-", ""));
  ASSERT_TRUE(PumpUntilAnswers(1));
  EXPECT_EQ(FAnswers[0].Update, "");
  EXPECT_FALSE(FAnswers[0].HasBody);

  const TJson category = {{"catid", "rmtitles"},
                          {"updtag", "20261214123456789"},
                          {"items", {{{"rmid", "R1"}, {"title", "주간 회의"}}}}};
  agent->PushObj(Obj("upd", TTalkJsonSpec::MakeUpdateIndvSetting(test::kBgTalkId, test::kBgUserId,
                                                                 "rmtitles", category)));
  ASSERT_TRUE(PumpUntilAnswers(2));
  const std::string mark = FAnswers[1].Update;
  EXPECT_FALSE(mark.empty());
  EXPECT_FALSE(FAnswers[1].HasBody);

  agent->PushObj(Select("-select-", "20000101"));
  ASSERT_TRUE(PumpUntilAnswers(3));
  EXPECT_EQ(FAnswers[2].Update, mark);
  ASSERT_TRUE(FAnswers[2].HasBody);
  EXPECT_EQ(FAnswers[2].Body, (TJson{{"categories", {category}}}));

  // Up to date: nothing newer.
  agent->PushObj(Select("-select-", mark));
  ASSERT_TRUE(PumpUntilAnswers(4));
  EXPECT_EQ(FAnswers[3].Update, "");
  EXPECT_FALSE(FAnswers[3].HasBody);
}

// Pushes from several threads while the worker sends, then the agent goes
// away with requests waiting and one in flight.
TEST(HttpAsyncAgentRace, PushesFromThreadsAndDestructionInFlight) {
  vorel::THandPumpedInvoker main;
  test::BgTalkServer server;
  ASSERT_TRUE(server.Start());
  test::BgSignedIn acc(server.Address());
  std::atomic<int> answers{0};
  {
    THttpAsyncAgent agent;
    agent.SetOnResponse([&](const std::string&, const std::string&, const TJson*) { ++answers; });
    std::vector<std::thread> pushers;
    for (int t = 0; t < 4; ++t)
      pushers.emplace_back([&, t] {
        for (int i = 0; i < 25; ++i) {
          auto o = std::make_unique<THttpAysncWorkObj>(acc.Setting.get());
          o->ReqID = "id" + std::to_string((t + i) % 5);
          o->ReqURL = server.Url("/talkex/indvsetting");
          o->ReqJson = std::make_unique<TJson>(
              TTalkJsonSpec::MakeSelectIndvSetting(test::kBgTalkId, test::kBgUserId, ""));
          agent.PushObj(std::move(o));
          EXPECT_LE(agent.WaitingCount(), 5u);
        }
      });
    for (auto& p : pushers) p.join();
    main.PumpUntil([&] { return answers.load() >= 5; }, 20s);
  }
  main.PumpAll();  // deliveries queued before the end find no agent
  EXPECT_GE(answers.load(), 5);
  server.Stop();
}

}  // namespace
}  // namespace talk
