// The injectable clock.
//
// Every clock read and every timed wait of the program goes through Clock(),
// so that tests can replace it with a ManualClock and run a two-hour schedule
// in milliseconds, or put the wall clock at 23:59:59.990 to see a midnight
// roll. Waits themselves live in AutoResetEvent (foundation/runtime/event.h), which
// measures its time-outs on this clock.
#pragma once

#include <atomic>
#include <chrono>

namespace vorel {

class IClock {
 public:
  virtual ~IClock() = default;
  // Wall-clock time: dates, file names, ids.
  virtual std::chrono::system_clock::time_point Now() const = 0;
  // Monotonic time: intervals and time-outs.
  virtual std::chrono::steady_clock::time_point Steady() const = 0;
  // A manual clock only moves when a test moves it; waits then poll it.
  virtual bool IsManual() const { return false; }
};

class SystemClock final : public IClock {
 public:
  std::chrono::system_clock::time_point Now() const override;
  std::chrono::steady_clock::time_point Steady() const override;
};

// A clock that moves only when told to. Wall and monotonic time move together.
// Safe to read from any thread while a test moves it.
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

// The process clock: the system clock unless a test installed another one.
IClock& Clock();
// Installs `clock` for the whole process (nullptr restores the system clock).
// The caller keeps ownership and must keep it alive while it is installed.
void SetClock(IClock* clock);

// Installs a clock for the life of a scope (tests).
class ScopedClock {
 public:
  explicit ScopedClock(IClock& c) { SetClock(&c); }
  ~ScopedClock() { SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace vorel
