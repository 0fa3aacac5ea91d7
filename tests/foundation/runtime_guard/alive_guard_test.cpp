#include "foundation/runtime/alive_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/hand_pumped_invoker.h"

namespace vorel {
namespace {

using namespace std::chrono_literals;

// How the receiver goes away before the wrapped function is called.
enum class TEnd { Alive, Revoked, Destroyed };

class AliveGuardEnds : public ::testing::TestWithParam<TEnd> {
 protected:
  // Ends `aGuard` the way the case says; the guard may be reset.
  static void End(std::optional<TAliveGuard>& aGuard, TEnd aEnd) {
    if (aEnd == TEnd::Revoked) aGuard->Revoke();
    if (aEnd == TEnd::Destroyed) aGuard.reset();
  }
};

TEST_P(AliveGuardEnds, WrappedCallsRunOnlyWhileTheGuardLives) {
  std::optional<TAliveGuard> guard(std::in_place);
  int calls = 0;
  int sum = 0;
  auto add = guard->Guard([&](int a, int b) {
    ++calls;
    sum += a + b;
  });
  auto text = guard->Guard([](const std::string& s) { return s + "!"; });
  auto flag = guard->Guard([] { return true; });
  auto ptr = guard->Guard([&]() -> const int* { return &sum; });
  auto take = guard->Guard([&](std::unique_ptr<int> p) { sum += *p; });
  // A mutable function keeps its state between calls.
  auto count = guard->Guard([n = 0]() mutable { return ++n; });
  const TAliveRef ref = guard->Ref();
  EXPECT_EQ(count(), 1);

  End(guard, GetParam());
  const bool alive = GetParam() == TEnd::Alive;
  add(2, 3);
  take(std::make_unique<int>(10));
  EXPECT_EQ(calls, alive ? 1 : 0);
  EXPECT_EQ(sum, alive ? 15 : 0);
  // A function that answers gives the empty answer once the receiver is gone.
  EXPECT_EQ(text("hi"), alive ? "hi!" : "");
  EXPECT_EQ(flag(), alive);
  EXPECT_EQ(ptr(), alive ? &sum : nullptr);
  EXPECT_EQ(count(), alive ? 2 : 0);
  // A function wrapped after the end, through a reference or the guard, runs
  // only while the guard lives.
  EXPECT_EQ(ref.Guard([] { return true; })(), alive);
  if (guard) {
    EXPECT_EQ(guard->Guard([] { return true; })(), alive);
  }
}

TEST_P(AliveGuardEnds, PostedFunctionChecksWhenItRunsNotWhenItIsPosted) {
  THandPumpedInvoker main;
  std::optional<TAliveGuard> guard(std::in_place);
  int ran = 0;
  guard->Post([&] { ++ran; });
  guard->Ref().Post([&] { ++ran; });
  // Another loop than the main thread takes the wrapped function itself.
  std::function<void()> queued = guard->Guard([&] { ++ran; });
  End(guard, GetParam());
  EXPECT_EQ(main.PumpAll(), 2u);
  queued();
  EXPECT_EQ(ran, GetParam() == TEnd::Alive ? 3 : 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, AliveGuardEnds,
                         ::testing::Values(TEnd::Alive, TEnd::Revoked, TEnd::Destroyed),
                         [](const auto& aInfo) {
                           switch (aInfo.param) {
                             case TEnd::Alive:
                               return "Alive";
                             case TEnd::Revoked:
                               return "Revoked";
                             default:
                               return "Destroyed";
                           }
                         });

TEST(AliveGuard, DefaultRefIsNeverAliveAndPostNeedsAMainThread) {
  int ran = 0;
  auto fn = TAliveRef().Guard([&] { ++ran; });
  fn();
  EXPECT_EQ(ran, 0);
  ASSERT_FALSE(HasMainThread());
  TAliveGuard guard;
  EXPECT_THROW(guard.Post([&] { ++ran; }), std::logic_error);
  EXPECT_EQ(ran, 0);
}

// A receiver of posted work: its state is touched on the main thread only.
struct TGuardedReceiver {
  explicit TGuardedReceiver(std::atomic<int>& aRuns) : Runs(aRuns) {}
  ~TGuardedReceiver() { Dead = true; }
  void Apply(int aValue) {
    EXPECT_FALSE(Dead);
    Sum += aValue;
    Runs.fetch_add(1);
  }
  std::atomic<int>& Runs;
  bool Dead = false;
  long Sum = 0;
  TAliveGuard FAlive;
};

// The receiver is destroyed on the main thread while a worker keeps posting
// to it: what ran before counts, nothing runs after (ASan would also see a
// use of the freed receiver).
TEST(AliveGuardRace, ReceiverDiesOnTheMainThreadWhileAWorkerPosts) {
  THandPumpedInvoker main;
  std::atomic<int> runs{0};
  auto receiver = std::make_unique<TGuardedReceiver>(runs);
  TGuardedReceiver* self = receiver.get();
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::thread worker([ref = receiver->FAlive.Ref(), self, &stop, &posted] {
    for (int i = 1; !stop.load() || i < 200; ++i) {
      ref.Post([self, i] { self->Apply(i); });
      posted.fetch_add(1);
      if (i % 16 == 0) std::this_thread::yield();
    }
  });
  ASSERT_TRUE(main.PumpUntil([&] { return runs.load() >= 50; }, 10s));
  receiver.reset();
  const int before = runs.load();
  stop = true;
  worker.join();
  main.PumpAll();
  EXPECT_EQ(runs.load(), before);
  EXPECT_GT(posted.load(), before);
}

// A worker posts through the receiver's own guard while the main thread
// revokes it (first thing in the receiver's destructor), then joins the
// worker before the guard goes.
TEST(AliveGuardRace, RevokeWhileAWorkerPostsThroughTheGuard) {
  THandPumpedInvoker main;
  std::atomic<int> runs{0};
  auto receiver = std::make_unique<TGuardedReceiver>(runs);
  std::atomic<bool> stop{false};
  std::thread worker([r = receiver.get(), &stop] {
    for (int i = 1; !stop.load() || i < 200; ++i) {
      r->FAlive.Post([r, i] { r->Apply(i); });
      auto later = r->FAlive.Guard([r] { r->Apply(0); });
      (void)later;
    }
  });
  ASSERT_TRUE(main.PumpUntil([&] { return runs.load() >= 50; }, 10s));
  receiver->FAlive.Revoke();
  const int before = runs.load();
  stop = true;
  worker.join();
  main.PumpAll();
  EXPECT_EQ(runs.load(), before);
  receiver.reset();
}

}  // namespace
}  // namespace vorel
