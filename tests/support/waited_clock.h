// A manual clock that also shows when a thread waits on it.
//
// A timed wait (foundation/runtime/event.h) polls a manual clock: it reads
// the time and, when its deadline is still ahead, asks whether the clock is
// manual before it sleeps a little and looks again. Such a look at the
// clock's current time is counted as a park: the waiting thread has fixed its
// deadline, and that deadline is later than now. A test moving the clock
// under a timer waits for a park first, so that the move cannot shift the
// deadline, and again after the move, so that what the move ended has run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "tests/support/manual_clock.h"

namespace vorel {

class WaitedClock final : public IClock {
 public:
  explicit WaitedClock(std::chrono::system_clock::time_point start = {}) : FClock(start) {}
  std::chrono::system_clock::time_point Now() const override { return FClock.Now(); }
  std::chrono::steady_clock::time_point Steady() const override;
  bool IsManual() const override;

  // A move and a park's look at the time exclude each other, so a park
  // counted after a move saw the moved time.
  void Set(std::chrono::system_clock::time_point t) {
    std::lock_guard lock(FLock);
    FClock.Set(t);
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(FLock);
    FClock.Advance(d);
  }

  // Parks since the clock was made: looks at the current time by a wait that
  // went on waiting.
  uint64_t Parks() const { return FParks.load(); }

 private:
  ManualClock FClock;
  mutable std::mutex FLock;
  mutable std::atomic<uint64_t> FParks{0};
};

}  // namespace vorel
