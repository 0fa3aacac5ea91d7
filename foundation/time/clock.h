// The injectable clock.
//
// Every clock read and every timed wait of the program goes through Clock(),
// so that another clock can be installed in place of the system's (one that
// moves only when told to runs a two-hour schedule in milliseconds). Waits
// themselves live in AutoResetEvent (foundation/runtime/event.h), which
// measures its time-outs on this clock.
#pragma once

#include <chrono>

namespace vorel {

class IClock {
 public:
  virtual ~IClock() = default;
  // Wall-clock time: dates, file names, ids.
  virtual std::chrono::system_clock::time_point Now() const = 0;
  // Monotonic time: intervals and time-outs.
  virtual std::chrono::steady_clock::time_point Steady() const = 0;
  // A manual clock moves only when told to; waits then poll it.
  virtual bool IsManual() const { return false; }
};

class SystemClock final : public IClock {
 public:
  std::chrono::system_clock::time_point Now() const override;
  std::chrono::steady_clock::time_point Steady() const override;
};

// The process clock: the system clock unless another one is installed.
IClock& Clock();
// Installs `clock` for the whole process (nullptr restores the system clock).
// The caller keeps ownership and must keep it alive while it is installed.
void SetClock(IClock* clock);

}  // namespace vorel
