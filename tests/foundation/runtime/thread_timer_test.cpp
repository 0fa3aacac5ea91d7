#include "foundation/runtime/thread_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/foundation/wait_until.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/manual_clock.h"
#include "tests/support/waited_clock.h"

namespace vorel {
namespace {

using namespace std::chrono_literals;

// Real time given to a thread to show that something does NOT happen; too
// short only lets a fault slip by, it never fails a sound timer.
constexpr auto kQuiet = 30ms;

// A timer on a manual clock, counting its firings.
struct TTimerRig {
  WaitedClock clock;
  ScopedClock use{clock};
  TThreadTimer timer;
  std::atomic<int> fired{0};
  std::atomic<bool> onTimerThread{true};
  const std::thread::id testThread = std::this_thread::get_id();

  TTimerRig() {
    timer.SetOnTimer([this](TThreadTimer* Sender) {
      if (Sender != &timer || std::this_thread::get_id() == testThread) onTimerThread = false;
      ++fired;
    });
  }
  // Waits until the timer waits for the deadline of a period begun after
  // the last enabling or firing that the test saw, so that moving the clock
  // cannot move that deadline. (Before either, the timer's thread does not
  // look at the clock; after it, the next look begins the new period.)
  void AwaitPeriod() { AwaitPark(clock); }
  static void AwaitPark(const WaitedClock& aClock) {
    const uint64_t parks = aClock.Parks();
    ASSERT_TRUE(WaitUntilTrue([&] { return aClock.Parks() > parks; }));
  }
  void ExpectFired(int n) {
    EXPECT_TRUE(WaitUntilTrue([&] { return fired >= n; })) << "fired " << fired;
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(fired, n);
  }
};

TEST(ThreadTimer, StartsDisabledAndKeepsTheMinimumInterval) {
  TThreadTimer t;
  EXPECT_FALSE(t.Enabled());
  EXPECT_EQ(t.Interval(), 1000u);
  EXPECT_EQ(t.FirstInterval(), 0u);
  const struct {
    uint32_t set, stored;
  } cases[] = {{5, 15}, {0, 15}, {14, 15}, {15, 15}, {16, 16}, {60000, 60000}};
  for (const auto& c : cases) {
    t.SetInterval(c.set);
    EXPECT_EQ(t.Interval(), c.stored) << "set " << c.set;
  }
}

TEST(ThreadTimer, FirstIntervalThenRegularPeriods) {
  TTimerRig r;
  r.timer.SetInterval(60000);
  r.timer.SetFirstInterval(100);
  r.timer.SetEnabled(true);
  r.AwaitPeriod();
  EXPECT_EQ(r.timer.FirstInterval(), 0u);  // used once
  r.clock.Advance(99ms);
  r.ExpectFired(0);
  r.clock.Advance(1ms);
  r.ExpectFired(1);
  r.AwaitPeriod();
  r.clock.Advance(59999ms);
  r.ExpectFired(1);
  r.clock.Advance(1ms);
  r.ExpectFired(2);
  r.AwaitPeriod();
  r.clock.Advance(60000ms);
  r.ExpectFired(3);
  EXPECT_TRUE(r.onTimerThread);

  // Enabled again without a first interval: the first period is Interval.
  r.timer.SetEnabled(false);
  r.timer.SetEnabled(true);
  r.AwaitPeriod();
  r.clock.Advance(100ms);
  r.ExpectFired(3);
  r.clock.Advance(59900ms);
  r.ExpectFired(4);
}

TEST(ThreadTimer, PulshFiresAtOnceOnlyWhenEnabled) {
  TTimerRig r;
  r.timer.SetInterval(1000);
  r.timer.Pulsh();
  r.ExpectFired(0);

  r.timer.SetEnabled(true);
  r.AwaitPeriod();
  r.clock.Advance(400ms);
  r.timer.Pulsh();
  r.ExpectFired(1);
  // The next firing comes a full period after the pulse.
  r.AwaitPeriod();
  r.clock.Advance(999ms);
  r.ExpectFired(1);
  r.clock.Advance(1ms);
  r.ExpectFired(2);
}

TEST(ThreadTimer, DisablingEndsThePeriodWithoutFiringAndReenablingStartsAFirstPeriod) {
  TTimerRig r;
  r.timer.SetInterval(1000);
  r.timer.SetEnabled(true);
  r.AwaitPeriod();
  r.timer.SetEnabled(false);
  r.clock.Advance(5000ms);
  r.ExpectFired(0);

  // A first interval set while enabled is dropped by the next disabling.
  r.timer.SetEnabled(true);
  r.AwaitPeriod();
  r.timer.SetFirstInterval(50);
  r.timer.SetEnabled(false);
  EXPECT_EQ(r.timer.FirstInterval(), 0u);

  // Disabled and enabled again in one breath, with a new first interval:
  // no firing for the toggle, and the first period is the new one.
  r.timer.SetEnabled(true);
  r.AwaitPeriod();
  r.timer.SetEnabled(false);
  r.timer.SetFirstInterval(200);
  r.timer.SetEnabled(true);
  r.AwaitPeriod();
  r.ExpectFired(0);
  EXPECT_EQ(r.timer.FirstInterval(), 0u);
  r.clock.Advance(199ms);
  r.ExpectFired(0);
  r.clock.Advance(1ms);
  r.ExpectFired(1);
}

TEST(ThreadTimer, HandlerExceptionsAreSwallowedAndTheTimerGoesOn) {
  TTimerRig r;
  r.timer.SetOnTimer([&](TThreadTimer*) {
    ++r.fired;
    throw std::runtime_error("poll failed");
  });
  r.timer.SetInterval(20);
  r.timer.SetEnabled(true);
  for (uint64_t i = 1; i <= 3; ++i) {
    r.AwaitPeriod();
    r.clock.Advance(20ms);
    r.ExpectFired(static_cast<int>(i));
  }
}

TEST(ThreadTimer, StopReleasesAHandlerThatWaitsForTheMainThreadOrDisablesItsTimer) {
  THandPumpedInvoker main;
  TTimerRig r;
  std::atomic<int> answered{-1};
  r.timer.SetOnTimer([&](TThreadTimer* Sender) {
    answered = MainThread().Call([] {}, Sender->CancelToken()) ? 1 : 0;
    Sender->SetEnabled(false);  // the handler switches its own timer off
  });
  r.timer.SetInterval(100);
  r.timer.SetEnabled(true);
  r.AwaitPeriod();
  r.clock.Advance(100ms);
  ASSERT_TRUE(WaitUntilTrue([&] { return main.Pending() > 0; }));
  // The handler waits for the main thread, which stops the timer instead.
  r.timer.Stop();
  EXPECT_EQ(answered, 0);
  EXPECT_FALSE(r.timer.Enabled());
}

// A poller whose period grows after each firing, as the groupware pollers do.
class TBackoffTimer : public TThreadTimer {
 public:
  ~TBackoffTimer() override { Stop(); }
  std::atomic<int> polls{0};

 protected:
  void DoTimer() override { ++polls; }
  uint32_t GetNextInterval() override {
    return kSteps[std::min<size_t>(static_cast<size_t>(polls.load()), std::size(kSteps) - 1)];
  }

 private:
  static constexpr uint32_t kSteps[] = {100, 200, 400};
};

TEST(ThreadTimer, SubclassChoosesEachNextPeriod) {
  WaitedClock clock;
  ScopedClock use(clock);
  auto t = std::make_unique<TBackoffTimer>();
  t->SetInterval(100);
  t->SetEnabled(true);
  const uint32_t expected[] = {100, 200, 400, 400};
  for (size_t i = 0; i < std::size(expected); ++i) {
    TTimerRig::AwaitPark(clock);  // after the enabling, or the poll seen
    clock.Advance(std::chrono::milliseconds(expected[i] - 1));
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(t->polls, static_cast<int>(i)) << "period " << i;
    clock.Advance(1ms);
    ASSERT_TRUE(WaitUntilTrue([&] { return t->polls > static_cast<int>(i); }));
  }
  t.reset();  // stops while enabled, from the subclass destructor
}

}  // namespace
}  // namespace vorel
