/*
 * Tests the life of a TSyncThread from start to release: Execute loops until told to end, Stop
 * asks for that and joins the thread, and BeforeDestroy runs afterwards. TCountingThread shows the
 * usual course; the other workers each bend one step, such as missing the exit wait, having no
 * events, throwing, or waiting for the main thread. TJournal collects the steps from both threads,
 * and their order is compared once the thread's pointer has left its scope.
 */
#include "foundation/runtime/sync_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/foundation/wait_until.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/manual_clock.h"

namespace vorel {
namespace {

using namespace std::chrono_literals;

// Records what happened, in order, from any thread.
class TJournal {
 public:
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(m_);
    lines_.push_back(s);
  }
  // Returns a copy made under the lock, so the caller can compare it while threads still add
  // lines.
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> g(m_);
    return lines_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

// The usual worker: wakes on SendSig, ends on FFreeFlag, owns a buffer that
// BeforeDestroy frees.
class TCountingThread : public TSyncThread {
 public:
  TCountingThread(TJournal& j, bool aSuspended = false)
      : TSyncThread(false, aSuspended, "CountingThread"), journal_(j) {}
  // Stop has to be called here, because Execute uses members that are gone by the time the base
  // destructor runs.
  ~TCountingThread() override { Stop(); }
  std::atomic<int> wakes{0};

 protected:
  void Execute() override {
    journal_.Add("started");
    while (!Terminated() && !FFreeFlag) {
      // FFreeFlag is read again after the wait, so a wake that comes with the request to end is
      // not counted and leaves buffer_ alone.
      if (WaitSig(kInfinite) == TWaitResult::wrSignaled && !FFreeFlag) {
        buffer_->push_back(1);
        ++wakes;
      }
    }
    journal_.Add("ended");
    SendExitSig();
  }
  // Frees what Execute writes to, and so may run only after the thread has been joined.
  void BeforeDestroy() override {
    buffer_.reset();
    journal_.Add("before destroy");
    TSyncThread::BeforeDestroy();
  }

 private:
  TJournal& journal_;
  std::unique_ptr<std::vector<int>> buffer_ = std::make_unique<std::vector<int>>();
};

TEST(SyncThread, SignalsWakeTheLoopAndTheOwnerJoinsBeforeBeforeDestroy) {
  TJournal j;
  {
    TThreadPtr<TCountingThread> t = MakeThread<TCountingThread>(j);
    EXPECT_TRUE(t->Started());
    // Waits for each wake before the next signal, so that wakes has to equal i exactly.
    for (int i = 1; i <= 3; ++i) {
      t->SendSig();
      ASSERT_TRUE(WaitUntilTrue([&] { return t->wakes >= i; }));
      ASSERT_EQ(t->wakes, i);
    }
    t->Stop();
    t->Stop();  // idempotent; the deleter calls it once more
    EXPECT_TRUE(t->FreeFlag());
    EXPECT_TRUE(t->Terminated());
  }
  EXPECT_EQ(j.Lines(), (std::vector<std::string>{"started", "ended", "before destroy"}));
}

TEST(SyncThread, SuspendedThreadRunsOnlyOnceStarted) {
  TJournal j;
  {
    auto never = MakeThread<TCountingThread>(j, true);
    EXPECT_FALSE(never->Started());
  }
  // Stopped without starting: Execute never ran, BeforeDestroy did.
  EXPECT_EQ(j.Lines(), (std::vector<std::string>{"before destroy"}));

  TJournal k;
  {
    auto t = MakeThread<TCountingThread>(k, true);
    t->Start();
    t->SendSig();
    EXPECT_TRUE(WaitUntilTrue([&] { return t->wakes == 1; }));
  }
  EXPECT_EQ(k.Lines(), (std::vector<std::string>{"started", "ended", "before destroy"}));
}

// A loop that ignores FFreeFlag and the signal, ending only on Terminated,
// and uses its events on the way out.
class TSlowThread : public TSyncThread {
 public:
  explicit TSlowThread(TJournal& j) : TSyncThread(false, false), journal_(j) {}
  ~TSlowThread() override { Stop(); }

 protected:
  void Execute() override {
    while (!Terminated()) std::this_thread::sleep_for(1ms);
    // Would touch freed events if the owner released them before this loop had ended.
    WaitSig(0ms);
    FBusyEvent->WaitFor(0ms);
    journal_.Add("ended");
    SendExitSig();
  }
  void BeforeDestroy() override {
    journal_.Add("before destroy");
    TSyncThread::BeforeDestroy();
  }

 private:
  TJournal& journal_;
};

TEST(SyncThread, LoopThatMissesTheExitWaitStillEndsBeforeItsEventsGo) {
  ManualClock clock;
  ScopedClock use(clock);
  std::atomic<bool> done{false};
  // Moves the clock so that the 200 ms exit wait runs out without real time.
  std::thread mover([&] {
    while (!done) {
      clock.Advance(50ms);
      std::this_thread::sleep_for(1ms);
    }
  });
  TJournal j;
  {
    auto t = MakeThread<TSlowThread>(j);
    t->Stop();
  }
  // Set only after t is gone, because its deleter calls Stop too and may need the clock to move.
  done = true;
  mover.join();
  EXPECT_EQ(j.Lines(), (std::vector<std::string>{"ended", "before destroy"}));
}

class TNoEventThread : public TSyncThread {
 public:
  TNoEventThread() : TSyncThread(true, false) {}
  ~TNoEventThread() override { Stop(); }
  std::atomic<int> result{-1};

 protected:
  void Execute() override {
    // Without events even an endless wait returns wrError at once instead of blocking.
    result = static_cast<int>(WaitSig(kInfinite));
    SendExitSig();  // no exit event: nothing happens
  }
};

TEST(SyncThread, ThreadWithoutEventsFailsItsWaitsAtOnceAndIsStillJoined) {
  auto t = MakeThread<TNoEventThread>();
  t->SendSig();
  t->Stop();
  EXPECT_EQ(t->result, static_cast<int>(TWaitResult::wrError));
}

class TThrowingThread : public TSyncThread {
 public:
  TThrowingThread() : TSyncThread(false, false) {}
  ~TThrowingThread() override { Stop(); }
  std::atomic<bool> selfStopRefused{false};

 protected:
  void Execute() override {
    try {
      // A thread cannot join itself, so Stop throws std::logic_error here instead of hanging.
      Stop();
    } catch (const std::logic_error&) {
      selfStopRefused = true;
    }
    // Leaves Execute without SendExitSig. The base class has to catch it, as an exception that
    // escapes a thread's function ends the process.
    throw std::runtime_error("worker failed");
  }
};

TEST(SyncThread, ExceptionEndsOnlyTheLoopAndAThreadCannotStopItself) {
  auto t = MakeThread<TThrowingThread>();
  t->Stop();
  EXPECT_TRUE(t->selfStopRefused);
}

// Asks the main thread for something on every round, synchronously.
class TAskingThread : public TSyncThread {
 public:
  TAskingThread() : TSyncThread(false, false, "AskingThread") {}
  ~TAskingThread() override { Stop(); }
  std::atomic<int> answered{0}, refused{0};

 protected:
  void Execute() override {
    while (!Terminated() && !FFreeFlag) {
      // False means that the call was cancelled, and then the loop must end rather than ask again.
      if (MainThread().Call([this] { ++answered; }, CancelToken())) continue;
      ++refused;
      break;
    }
    SendExitSig();
  }
};

TEST(SyncThread, OwnerOnTheMainThreadStopsAWorkerWaitingForIt) {
  THandPumpedInvoker main;
  // Declared after main, so the worker is stopped and joined while the invoker still exists.
  auto t = MakeThread<TAskingThread>();
  ASSERT_TRUE(main.PumpUntil([&] { return t->answered >= 3; }, 10s));
  // Makes sure that a call is queued, so that Stop has to release the worker through its cancel
  // token.
  ASSERT_TRUE(WaitUntilTrue([&] { return main.Pending() > 0; }));
  // The worker waits in Call; the main thread stops it without pumping.
  t->Stop();
  EXPECT_EQ(t->refused, 1);
  main.PumpAll();  // the cancelled call is skipped
  const int answered = t->answered;
  main.PumpAll();
  EXPECT_EQ(t->answered, answered);
}

}  // namespace
}  // namespace vorel
