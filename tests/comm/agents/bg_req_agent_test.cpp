// The background reporter with scripted reports (no network): one waiting
// report per kind and person, the newest state winning, pushes that never
// wait for a request in flight, more than 100 waiting dropped; and the
// profile-request debouncers on a manual clock: a burst of "pa" requests
// gives one sync request 2 to 4 s after the first, each type to its own
// debouncer, and no request lost between a take and a push.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/agents/bg_req_agent.h"
#include "tests/foundation/wait_until.h"
#include "tests/support/manual_clock.h"

namespace talk {
namespace {

using namespace std::chrono_literals;

// What the scripted reports saw, and a gate that holds requests while closed.
struct TBgScript {
  std::mutex M;
  std::condition_variable Cv;
  bool GateOpen = true;
  int Blocked = 0;
  std::vector<std::string> Sent;      // "<kind><id>=<state>" per try
  std::vector<std::string> FailOnce;  // "<kind><id>" whose next try fails to connect

  void Close() {
    std::lock_guard<std::mutex> l(M);
    GateOpen = false;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> l(M);
      GateOpen = true;
    }
    Cv.notify_all();
  }
  int BlockedCount() {
    std::lock_guard<std::mutex> l(M);
    return Blocked;
  }
  std::vector<std::string> SentList() {
    std::lock_guard<std::mutex> l(M);
    return Sent;
  }
};

class TBgFakeReport : public TBGReqData {
 public:
  TBgFakeReport(TBgScript& aScript, char aKind, std::string aId, int aState)
      : TBGReqData(nullptr, "/x", 7088),
        FScript(aScript),
        FKind(aKind),
        FId(std::move(aId)),
        FState(aState) {}
  int Request(TIdHttpClient&, bool& aNeedRetry) override {
    std::unique_lock<std::mutex> l(FScript.M);
    ++FScript.Blocked;
    FScript.Cv.wait(l, [&] { return FScript.GateOpen; });
    --FScript.Blocked;
    const std::string key = std::string(1, FKind) + FId;
    FScript.Sent.push_back(key + "=" + std::to_string(FState));
    for (auto it = FScript.FailOnce.begin(); it != FScript.FailOnce.end(); ++it)
      if (*it == key) {
        FScript.FailOnce.erase(it);
        aNeedRetry = true;
        return 0;
      }
    aNeedRetry = false;
    return 1;
  }
  bool SameTarget(const TBGReqData& aOther) const override {
    auto* o = dynamic_cast<const TBgFakeReport*>(&aOther);
    return o && o->FKind == FKind && o->FId == FId;
  }
  void TakeState(const TBGReqData& aOther) override {
    FState = dynamic_cast<const TBgFakeReport&>(aOther).FState;
  }

 protected:
  TJson MakeJson() const override { return TJson::object(); }

 private:
  TBgScript& FScript;
  char FKind;
  std::string FId;
  int FState;
};

class BGReqAgentTest : public ::testing::Test {
 protected:
  std::unique_ptr<TBGReqData> Report(char aKind, const std::string& aId, int aState) {
    return std::make_unique<TBgFakeReport>(FScript, aKind, aId, aState);
  }
  // Moves the clock 1 s per millisecond of real time until aPred holds.
  bool AdvanceUntil(const std::function<bool()>& aPred) {
    return vorel::WaitUntilTrue(
        [&] {
          if (aPred()) return true;
          FClock.Advance(1s);
          return false;
        },
        20s);
  }

  vorel::ManualClock FClock;
  vorel::ScopedClock FScoped{FClock};
  TBgScript FScript;
};

TEST_F(BGReqAgentTest, OneWaitingReportPerKindAndPersonWithTheNewestState) {
  TBGReqAgent agent;
  FScript.Close();
  agent.PushData(Report('s', "X", 0));
  ASSERT_TRUE(vorel::WaitUntilTrue([&] { return FScript.BlockedCount() == 1; }));
  // The worker is inside a request: pushes neither wait for it nor join it.
  std::atomic<bool> pushed{false};
  std::thread pusher([&] {
    agent.PushData(Report('s', "A", 1));
    agent.PushData(Report('s', "A", 2));
    agent.PushData(Report('d', "A", 1));  // another kind of the same person
    agent.PushData(Report('s', "A", 3));
    agent.PushData(Report('s', "B", 6));
    pushed = true;
  });
  const bool pushedWhileBusy = vorel::WaitUntilTrue([&] { return pushed.load(); });
  FScript.Open();
  pusher.join();
  ASSERT_TRUE(pushedWhileBusy) << "a push waited for the request in flight";
  // One report per wake-up, 25 to 50 s apart.
  ASSERT_TRUE(AdvanceUntil([&] { return FScript.SentList().size() == 4; }));
  EXPECT_EQ(FScript.SentList(), (std::vector<std::string>{"sX=0", "sA=3", "dA=1", "sB=6"}));
  EXPECT_EQ(agent.WaitingCount(), 0u);
}

TEST_F(BGReqAgentTest, AFailedReportIsRetriedUnlessANewerStateArrivedMeanwhile) {
  TBGReqAgent agent;
  FScript.FailOnce = {"sA", "dA"};
  FScript.Close();
  agent.PushData(Report('s', "A", 1));
  ASSERT_TRUE(vorel::WaitUntilTrue([&] { return FScript.BlockedCount() == 1; }));
  agent.PushData(Report('s', "A", 4));  // arrives while state 1 is on its way
  FScript.Open();
  ASSERT_TRUE(AdvanceUntil([&] { return FScript.SentList().size() == 2; }));
  // State 1 failed and is not tried again: the newer state went instead.
  EXPECT_EQ(FScript.SentList(), (std::vector<std::string>{"sA=1", "sA=4"}));

  agent.PushData(Report('d', "A", 1));  // fails once, nothing newer: tried again
  ASSERT_TRUE(AdvanceUntil([&] { return FScript.SentList().size() == 4; }));
  EXPECT_EQ(FScript.SentList()[2], "dA=1");
  EXPECT_EQ(FScript.SentList()[3], "dA=1");
  EXPECT_EQ(agent.WaitingCount(), 0u);
}

TEST_F(BGReqAgentTest, MoreThanAHundredWaitingAreDroppedAtTheNextPush) {
  TBGReqAgent agent;
  FScript.Close();
  agent.PushData(Report('s', "busy", 0));
  ASSERT_TRUE(vorel::WaitUntilTrue([&] { return FScript.BlockedCount() == 1; }));
  for (int i = 0; i < 101; ++i) agent.PushData(Report('s', std::to_string(i), 1));
  EXPECT_EQ(agent.WaitingCount(), 101u);
  agent.PushData(Report('s', "last", 1));
  EXPECT_EQ(agent.WaitingCount(), 1u);
  FScript.Open();
}

TEST_F(BGReqAgentTest, TheProcessWideAgentIsMadeOnFirstPushAndEndedByDeinit) {
  EXPECT_EQ(TBGReqAgentIntf::Instance(), nullptr);
  TBGReqAgentIntf::PushData(Report('s', "A", 1));
  ASSERT_NE(TBGReqAgentIntf::Instance(), nullptr);
  ASSERT_TRUE(vorel::WaitUntilTrue([&] { return FScript.SentList().size() == 1; }));
  TBGReqAgentIntf::Deinit();
  EXPECT_EQ(TBGReqAgentIntf::Instance(), nullptr);
  TBGReqAgentIntf::Deinit();  // nothing to end
}

TEST(ProfReqTypeObjTest, StartedAndTypeChangeTogether) {
  TProfReqTypeObj o;
  EXPECT_TRUE(o.Push(stStateOnly));   // starts a request
  EXPECT_FALSE(o.Push(stStateOnly));  // part of it
  EXPECT_FALSE(o.Push(stProfileOnly));
  EXPECT_EQ(o.Take(), stProfileOnly);  // the smaller type wins
  EXPECT_FALSE(o.Started());
  EXPECT_EQ(o.Take(), stMaxCount);
  EXPECT_TRUE(o.Push(stStateOnly));  // after a take, a push starts anew
}

class ProfReqLatencyTest : public ::testing::Test {
 protected:
  void TearDown() override { TProfReqLatencyAgent::Deinit(); }
  struct TCall {
    ESyncType Type;
    std::chrono::steady_clock::time_point At;
  };
  std::vector<TCall> Calls() {
    std::lock_guard<std::mutex> l(FLock);
    return FCalls;
  }
  TProfReqLatencyAgent::TOnReqProfSync Recorder() {
    return [this](ESyncType t) {
      std::lock_guard<std::mutex> l(FLock);
      FCalls.push_back({t, vorel::Clock().Steady()});
    };
  }

  vorel::ManualClock FClock;
  vorel::ScopedClock FScoped{FClock};
  std::mutex FLock;
  std::vector<TCall> FCalls;
};

TEST_F(ProfReqLatencyTest, TenPushesInOneSecondGiveOneRequestTwoToFourSecondsLater) {
  const auto cb = Recorder();
  const auto first = FClock.Steady();
  // The burst comes faster than the clock moves.
  for (int i = 0; i < 10; ++i) TProfReqLatencyAgent::RequestProfSync(stProfileOnly, cb);
  ASSERT_TRUE(vorel::WaitUntilTrue(
      [&] {
        if (!Calls().empty()) return true;
        FClock.Advance(2ms);
        return false;
      },
      20s));
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Type, stProfileOnly);
  EXPECT_GE(calls[0].At - first, 2000ms);
  // Slack for the worker's own start of the wait, a few clock steps.
  EXPECT_LE(calls[0].At - first, 4000ms + 100ms);
}

TEST_F(ProfReqLatencyTest, EachTypeHasItsOwnDebouncerAndOthersAreIgnored) {
  const auto cb = Recorder();
  TProfReqLatencyAgent::RequestProfSync(stAll, cb);
  TProfReqLatencyAgent::RequestProfSync(stProfileOnly, cb);
  TProfReqLatencyAgent::RequestProfSync(stStateOnly, cb);
  TProfReqLatencyAgent::RequestProfSync(stProfileOnly, cb);
  ASSERT_TRUE(vorel::WaitUntilTrue(
      [&] {
        if (Calls().size() >= 2) return true;
        FClock.Advance(10ms);
        return false;
      },
      20s));
  std::vector<ESyncType> types;
  for (const TCall& c : Calls()) types.push_back(c.Type);
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<ESyncType>{stProfileOnly, stStateOnly}));
  TProfReqLatencyAgent::Deinit();  // joins both workers
}

// A push that lands between the worker's take and its next wait is never
// lost: the last push of a stream is always followed by a request.
TEST(ProfReqLatencyRace, NoPushIsLostBetweenTakeAndPush) {
  std::atomic<int> pushed{0};
  std::atomic<int> coveredUpTo{0};
  TProfReqLatencyWaits waits;
  waits.DelayBase = 0ms;
  waits.DelaySpread = 1ms;
  TProfReqLatencyAgent agent(
      [&](ESyncType) {
        const int seen = pushed.load();
        int prev = coveredUpTo.load();
        while (prev < seen && !coveredUpTo.compare_exchange_weak(prev, seen)) {
        }
      },
      waits);
  std::vector<std::thread> pushers;
  for (int t = 0; t < 3; ++t)
    pushers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        pushed.fetch_add(1);
        agent.Push(stProfileOnly);
      }
    });
  for (auto& p : pushers) p.join();
  EXPECT_TRUE(vorel::WaitUntilTrue([&] { return coveredUpTo.load() == pushed.load(); }));
}

// Pushes from several threads while reports are handled, and an end with
// reports waiting and one in flight.
TEST(BGReqAgentRace, PushesFromThreadsAndDestructionWhileBusy) {
  TBgScript script;
  TBGReqWaits waits;
  waits.NextBase = 0ms;
  waits.NextSpread = 1ms;
  {
    TBGReqAgent agent(waits);
    std::vector<std::thread> pushers;
    for (int t = 0; t < 4; ++t)
      pushers.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i)
          agent.PushData(
              std::make_unique<TBgFakeReport>(script, t % 2 ? 's' : 'd', std::to_string(i % 7), i));
      });
    for (auto& p : pushers) p.join();
    EXPECT_LE(agent.WaitingCount(), 14u);
    vorel::WaitUntilTrue([&] { return !script.SentList().empty(); });
  }
  EXPECT_FALSE(script.SentList().empty());
}

}  // namespace
}  // namespace talk
