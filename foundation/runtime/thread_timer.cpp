#include "foundation/runtime/thread_timer.h"

#include <chrono>
#include <stdexcept>

#include "foundation/runtime/sync_thread.h"
#include "foundation/time/clock.h"

namespace vorel {

TThreadTimer::TThreadTimer() : FThread([this] { Execute(); }) {}

TThreadTimer::~TThreadTimer() {
  Stop();
}

void TThreadTimer::Stop() {
  if (FThreadId.load() == std::this_thread::get_id())
    throw std::logic_error("a timer handler cannot stop its own timer");
  std::lock_guard<std::mutex> g(FStopLock);
  FFreeFlag.store(true);
  FCancel.Cancel();
  FEvent.Set();
  JoinOwnedThread(FThread);
}

void TThreadTimer::SetEnabled(bool aValue) {
  {
    std::lock_guard<std::mutex> g(FControl);
    if (FEnabled.load() == aValue) return;
    if (aValue) {
      // The generation moves before the flag: a thread that sees the flag
      // also sees that this is a new enabling.
      FEnableGen.fetch_add(1);
    } else {
      FFirstInterval.store(0);
      FPulse.store(false);
    }
    FEnabled.store(aValue);
  }
  FEvent.Set();
}

void TThreadTimer::SetInterval(uint32_t aValue) {
  if (aValue == FInterval.load()) return;
  FInterval.store(aValue < kMinInterval ? kMinInterval : aValue);
}

void TThreadTimer::SetOnTimer(TNotifyEvent aHandler) {
  std::lock_guard<std::mutex> g(FHandlerLock);
  FOnTimer = std::move(aHandler);
}

void TThreadTimer::Pulsh() {
  if (!Enabled()) return;
  FPulse.store(true);
  FEvent.Set();
}

void TThreadTimer::DoTimer() {
  TNotifyEvent handler;
  {
    std::lock_guard<std::mutex> g(FHandlerLock);
    handler = FOnTimer;
  }
  if (!handler) return;
  try {
    handler(this);
  } catch (...) {
    // A failed poll must not stop the timer; the handler logs its own errors.
  }
}

void TThreadTimer::Execute() {
  FThreadId.store(std::this_thread::get_id());
  while (!FFreeFlag.load()) {
    FEvent.WaitFor(kInfinite);
    bool fresh = true;
    uint64_t gen = 0;
    uint32_t period = 0;
    while (!FFreeFlag.load() && FEnabled.load()) {
      if (fresh) {
        fresh = false;
        gen = FEnableGen.load();
        period = FFirstInterval.exchange(0);
        if (period == 0) period = FInterval.load();
      }
      const auto deadline = Clock().Steady() + std::chrono::milliseconds(period);
      bool fire = false;
      // Only the deadline or a pulse fires; any other wake-up (a state
      // change, or a signal left over from one) is looked at and, when
      // nothing changed, the same period goes on.
      while (!FFreeFlag.load() && FEnabled.load() && FEnableGen.load() == gen) {
        if (FPulse.exchange(false)) {
          fire = true;
          break;
        }
        if (FEvent.WaitUntil(deadline) == TWaitResult::wrTimeout) {
          fire = !FFreeFlag.load() && FEnabled.load() && FEnableGen.load() == gen;
          break;
        }
      }
      if (!fire) {
        fresh = true;  // disabled (the loop ends) or enabled anew (a first period)
        continue;
      }
      try {
        DoTimer();
        period = GetNextInterval();
      } catch (...) {
        period = FInterval.load();
      }
    }
  }
}

}  // namespace vorel
