/*
 * Tests how work gets from a worker to the main thread, and then the events and the manual clock.
 * A THandPumpedInvoker on the test's own thread plays the main thread: posted functions and calls
 * from workers queue up until the test pumps, whereas a call made on that thread runs at once. A
 * worker blocked in Call is let go by pumping, by cancelling its token or by destroying the
 * invoker, and this has to happen before it is joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/runtime/event.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/manual_clock.h"

namespace vorel {
namespace {

using namespace std::chrono_literals;

TEST(MainThread, PostedFunctionsRunInOrderWhenPumped) {
  THandPumpedInvoker main;
  std::string order;
  std::thread w([&] {
    // c is captured by value because the functions run after the loop, and even its thread, has
    // ended.
    for (char c : std::string("abc")) MainThread().Post([&order, c] { order += c; });
  });
  w.join();
  EXPECT_EQ(order, "");
  EXPECT_EQ(main.PumpAll(), 3u);
  EXPECT_EQ(order, "abc");
}

TEST(MainThread, CallWaitsForTheMainThreadAndRunsInlineOnIt) {
  THandPumpedInvoker main;
  TCancelToken token;
  int value = 0;
  EXPECT_TRUE(MainThread().Call([&] { value = 1; }, token));  // inline on the main thread
  std::atomic<bool> returned{false};
  std::thread w([&] {
    EXPECT_TRUE(MainThread().Call([&] { value = 2; }, token));
    returned = true;
  });
  // Pumps instead of joining: w returns from Call only once this thread has run its function.
  ASSERT_TRUE(main.PumpUntil([&] { return returned.load(); }, 10s));
  w.join();
  EXPECT_EQ(value, 2);
}

TEST(MainThread, CancelReleasesAWorkerThatTheMainThreadJoins) {
  THandPumpedInvoker main;
  TCancelToken token;
  bool ran = false;
  std::atomic<bool> started{false};
  std::thread w([&] {
    started = true;
    EXPECT_FALSE(MainThread().Call([&] { ran = true; }, token));
  });
  while (!started) std::this_thread::yield();
  // The owner cancels, then joins without pumping: no deadlock.
  token.Cancel();
  w.join();
  main.PumpAll();  // the queued call is skipped
  EXPECT_FALSE(ran);
  // A cancelled token stops even a call on the main thread, which would otherwise run inline.
  EXPECT_FALSE(MainThread().Call([&] { ran = true; }, token));
}

TEST(MainThread, DestroyedInvokerReleasesWaitingCalls) {
  auto main = std::make_unique<THandPumpedInvoker>(false);
  TCancelToken token;
  // Here -1 means that Call has not returned, 0 that it was refused and 1 that it ran.
  std::atomic<int> result{-1};
  std::thread w([&] { result = main->Call([] {}, token) ? 1 : 0; });
  while (main->Pending() == 0) std::this_thread::yield();
  main.reset();
  w.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(HasMainThread());
}

TEST(Event, AutoResetLetsOneWaitThroughAndTimesOutOnAManualClock) {
  ManualClock clock;
  ScopedClock use(clock);
  TAutoResetEvent ev;
  ev.Set();
  EXPECT_EQ(ev.WaitFor(0ms), TWaitResult::wrSignaled);
  // The first wait used up the signal, so this one finds none.
  EXPECT_EQ(ev.WaitFor(0ms), TWaitResult::wrTimeout);
  // A two-hour wait ends as soon as the test moves the clock past it, and
  // not before: the waiter checks the clock itself, so the test does not
  // depend on when the waiter fixed its deadline.
  std::atomic<bool> done{false};
  std::thread w([&] {
    const auto start = clock.Steady();
    EXPECT_EQ(ev.WaitFor(std::chrono::hours(2)), TWaitResult::wrTimeout);
    EXPECT_GE(clock.Steady() - start, std::chrono::hours(2));
    done = true;
  });
  // Each pass adds a minute, so the two hours take about 120 passes of a millisecond or more.
  while (!done) {
    clock.Advance(std::chrono::minutes(1));
    std::this_thread::sleep_for(1ms);
  }
  w.join();
}

TEST(Event, ManualResetStaysSet) {
  TEvent ev(true, false);
  ev.Set();
  EXPECT_EQ(ev.WaitFor(0ms), TWaitResult::wrSignaled);
  // Would hang if the wait before it had reset the event.
  EXPECT_EQ(ev.WaitFor(kInfinite), TWaitResult::wrSignaled);
  ev.Reset();
  EXPECT_EQ(ev.WaitFor(1ms), TWaitResult::wrTimeout);
}

TEST(Clock, ManualClockMovesWallAndSteadyTogether) {
  ManualClock c(std::chrono::system_clock::time_point(std::chrono::seconds(1000)));
  const auto s0 = c.Steady();
  c.Advance(1500ms);
  EXPECT_EQ(c.Now().time_since_epoch(), std::chrono::milliseconds(1001500));
  EXPECT_EQ(c.Steady() - s0, 1500ms);
  c.Set(std::chrono::system_clock::time_point(std::chrono::seconds(10)));  // back: steady stays
  EXPECT_EQ(c.Steady() - s0, 1500ms);
}

}  // namespace
}  // namespace vorel
