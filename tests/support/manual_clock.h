// A clock that moves only when a test moves it.
//
// Every clock read and timed wait of the program goes through Clock()
// (foundation/time/clock.h); a test installs a ManualClock there to run a
// two-hour schedule in milliseconds, or puts the wall clock at 23:59:59.990 to
// see a midnight roll.
#pragma once

#include <atomic>
#include <chrono>

#include "foundation/time/clock.h"

namespace vorel {

// Wall and monotonic time move together. Safe to read from any thread while a
// test moves it.
class ManualClock final : public IClock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point start = {});
  std::chrono::system_clock::time_point Now() const override;
  std::chrono::steady_clock::time_point Steady() const override;
  bool IsManual() const override { return true; }

  // Sets the wall clock; the monotonic clock moves by the same amount when
  // this goes forward, and stays when it goes back (as a real one would).
  void Set(std::chrono::system_clock::time_point t);
  void Advance(std::chrono::nanoseconds d);

 private:
  std::atomic<std::chrono::nanoseconds::rep> wall_;
  std::atomic<std::chrono::nanoseconds::rep> steady_;
};

// Installs a clock for the life of a scope.
class ScopedClock {
 public:
  explicit ScopedClock(IClock& c) { SetClock(&c); }
  ~ScopedClock() { SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace vorel
