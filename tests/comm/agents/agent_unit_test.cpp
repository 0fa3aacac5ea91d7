#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "comm/agents/agent.h"
#include "tests/foundation/wait_until.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/manual_clock.h"

namespace talk {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<TAgtReqData> Req(const std::string& name, bool allowDup = true,
                                 const std::string& dupType = "") {
  auto r = std::make_unique<TAgtReqData>(TJson{{"name", name}});
  r->FAllowDuplication = allowDup;
  r->FDuplicationType = dupType;
  return r;
}

TEST(AgentReqQueue, DuplicateRule) {
  TAgentReqQueue q;
  q.Push(Req("a", false, "sync"));
  q.Push(Req("b", false, "sync"));  // same type still queued: dropped
  q.Push(Req("c", true, "sync"));   // duplicates allowed: kept
  q.Push(Req("d", false, "other"));
  EXPECT_EQ(q.Count(), 3u);
  EXPECT_EQ(q.Pop()->FRequestJson["name"], "a");
  // Once popped, the type may be queued again.
  q.Push(Req("e", false, "sync"));
  q.PushAtHead(Req("f"));
  std::vector<std::string> order;
  while (auto r = q.Pop()) order.push_back(r->FRequestJson["name"]);
  // "e" was dropped: "c" (which itself allows duplicates) is of its type.
  EXPECT_EQ(order, (std::vector<std::string>{"f", "c", "d"}));
}

// A worker that handles requests without a network: {"fail":true} fails.
class TFakeWorker : public TAgentWorkThread {
 public:
  TFakeWorker(TClientBaseAgent& owner, std::atomic<int>& calls, std::atomic<bool>& block)
      : TAgentWorkThread(owner), FCalls(calls), FBlock(block) {}

 protected:
  uint8_t ProcessQ() override {
    auto req = FpReqMsgQ.Pop();
    if (!req) return 0;
    ++FCalls;
    if (FBlock) {
      // Waits for the main thread, which is busy joining this worker: only
      // the cancel token lets it go.
      vorel::MainThread().Call([] {}, CancelToken());
      return 1;
    }
    if (req->FRequestJson.value("fail", false)) return 2;
    auto st = std::make_unique<TAgtReqStatus>(req.get());
    st->FWorkResult = true;
    st->FResponseJson = req->FRequestJson;
    SendEvtMsg(std::make_unique<TSyncAgentMessage>(std::move(st), req->FIsIMSyncReq));
    return 1;
  }

 private:
  std::atomic<int>& FCalls;
  std::atomic<bool>& FBlock;
};

class TFakeAgent : public TClientBaseAgent {
 public:
  TFakeAgent() : TClientBaseAgent("127.0.0.1", 9, "/none") {}
  ~TFakeAgent() override { SetActive(false); }
  std::atomic<int> calls{0};
  std::atomic<bool> block{false};
  // The requests waiting in the agent's queue.
  size_t Queued() const { return FReqQueue->Count(); }
  // Queues a request as the sync worker queues a failed sync again: the
  // worker is not woken, it finds the request when it next looks.
  void QueueUnsignalled(std::unique_ptr<TAgtReqData> aData) { FReqQueue->Push(std::move(aData)); }

 protected:
  std::unique_ptr<TAgentWorkThread> CreateWorkThread() override {
    return std::make_unique<TFakeWorker>(*this, calls, block);
  }
};

TEST(ClientBaseAgent, CompletionsArriveOnThePumpedMainThread) {
  vorel::THandPumpedInvoker main;
  TFakeAgent agent;
  std::vector<std::string> got;
  std::vector<bool> imSync;
  std::thread::id where;
  agent.FOnWorkComplete = [&](TAgtReqStatus& st, bool isIM) {
    where = std::this_thread::get_id();
    got.push_back((*st.FResponseJson)["name"]);
    imSync.push_back(isIM);
  };
  agent.FTalkID = "0001";
  agent.FUserID = "me@x";
  agent.SetActive(true);
  auto r = Req("one");
  r->FIsIMSyncReq = true;
  agent.Request(std::move(r));
  agent.Request(Req("two"));
  ASSERT_TRUE(main.PumpUntil([&] { return got.size() == 2; }, 10s));
  EXPECT_EQ(where, std::this_thread::get_id());
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(imSync, (std::vector<bool>{true, false}));
  EXPECT_EQ(agent.getTalkUserID(), "0001#me@x");
}

TEST(ClientBaseAgent, InactiveAgentDropsRequests) {
  vorel::THandPumpedInvoker main;
  TFakeAgent agent;
  agent.Request(Req("x"));
  EXPECT_EQ(agent.Queued(), 0u);
  EXPECT_EQ(agent.calls, 0);
}

// A manual clock that counts the reads of its monotonic time: a worker
// resting on it reads it each time it looks whether its rest is over.
class TCountingClock final : public vorel::IClock {
 public:
  std::chrono::system_clock::time_point Now() const override { return FClock.Now(); }
  std::chrono::steady_clock::time_point Steady() const override {
    ++FReads;
    return FClock.Steady();
  }
  bool IsManual() const override { return true; }
  void Advance(std::chrono::nanoseconds aBy) { FClock.Advance(aBy); }
  int Reads() const { return FReads; }

 private:
  vorel::ManualClock FClock;
  mutable std::atomic<int> FReads{0};
};

TEST(ClientBaseAgent, FailedRequestRestsUntilTheClockOrARequestWakesIt) {
  TCountingClock clock;
  vorel::ScopedClock scoped(clock);
  vorel::THandPumpedInvoker main;
  TFakeAgent agent;
  int done = 0;
  agent.FOnWorkComplete = [&](TAgtReqStatus&, bool) { ++done; };
  agent.FWaits.NextRequestPause = 0ms;  // the clock stands still between requests
  agent.SetActive(true);
  agent.Request(Req("good"));
  auto bad = std::make_unique<TAgtReqData>(TJson{{"fail", true}});
  agent.Request(std::move(bad));
  ASSERT_TRUE(main.PumpUntil([&] { return agent.calls == 2 && done == 1; }, 10s));
  // Resting now (10 to 20 s on the agent's clock); the next request waits.
  agent.QueueUnsignalled(Req("later"));
  clock.Advance(9999ms);
  // Three looks at the clock since: the second was surely after the advance,
  // and a rest it had ended would have handled the request before the
  // third (the worker reads the clock again only after handling it).
  const int reads = clock.Reads();
  ASSERT_TRUE(vorel::WaitUntilTrue([&] { return clock.Reads() >= reads + 3; }));
  EXPECT_EQ(agent.calls, 2);
  // Past the longest rest (20 s), counted from whenever the worker began it:
  // on a loaded machine that may be after the advance above.
  for (int i = 0; i < 40 && done < 2; ++i) {
    clock.Advance(1000ms);
    main.PumpUntil([&] { return done == 2; }, 50ms);
  }
  ASSERT_EQ(done, 2);

  // A request during a rest wakes the worker at once.
  agent.Request(std::make_unique<TAgtReqData>(TJson{{"fail", true}}));
  ASSERT_TRUE(main.PumpUntil([&] { return agent.calls == 4; }, 10s));
  agent.Request(Req("woken"));
  ASSERT_TRUE(main.PumpUntil([&] { return done == 3; }, 10s));
}

TEST(ClientBaseAgent, DeactivationJoinsAWorkerThatWaitsForTheMainThread) {
  vorel::THandPumpedInvoker main;
  auto agent = std::make_unique<TFakeAgent>();
  agent->block = true;
  agent->SetActive(true);
  agent->Request(Req("stuck"));
  while (agent->calls == 0) std::this_thread::sleep_for(1ms);
  agent->SetActive(false);  // returns: the worker's call to the main thread is cancelled
  EXPECT_FALSE(agent->Active());
  agent.reset();
  main.PumpAll();  // nothing queued for the freed agent runs
}

TEST(ClientBaseAgent, ResultsQueuedForAFreedAgentAreDropped) {
  vorel::THandPumpedInvoker main;
  int done = 0;
  {
    TFakeAgent agent;
    agent.FOnWorkComplete = [&](TAgtReqStatus&, bool) { ++done; };
    agent.SetActive(true);
    agent.Request(Req("a"));
    while (main.Pending() == 0) std::this_thread::sleep_for(1ms);
  }
  main.PumpAll();
  EXPECT_EQ(done, 0);
}

// The main thread activates, queues and deactivates while the worker
// handles, rests after a failure and delivers: no request is lost or handled
// twice across the stops and starts, and every result reaches the handler.
TEST(AgentRace, StartAndStopAgainstRequests) {
  vorel::THandPumpedInvoker main;
  TFakeAgent agent;
  int done = 0;
  agent.FOnWorkComplete = [&](TAgtReqStatus&, bool) { ++done; };
  agent.FWaits.NextRequestPause = 0ms;
  constexpr int kRounds = 40, kGood = 4;
  for (int round = 0; round < kRounds; ++round) {
    agent.SetActive(true);
    // A failure first: the worker may be resting when it is stopped.
    agent.Request(std::make_unique<TAgtReqData>(TJson{{"fail", true}}));
    for (int i = 0; i < kGood; ++i) agent.Request(Req("r"));
    if (round % 2 == 0) main.PumpAll();
    agent.SetActive(false);
  }
  // What is still queued is handled by the next worker, with no rest.
  agent.FWaits.FailRestBase = agent.FWaits.FailRestSpread = 0ms;
  agent.SetActive(true);
  agent.SetConnectedSignal();
  ASSERT_TRUE(main.PumpUntil([&] { return done == kRounds * kGood; }, 20s));
  EXPECT_EQ(agent.calls, kRounds * (kGood + 1));
  EXPECT_EQ(agent.Queued(), 0u);
}

}  // namespace
}  // namespace talk
