// Auto-reset and manual-reset events, in place of the desktop platform's
// kernel events.
//
// Time-outs are measured on the process clock (foundation/time/clock.h): with the
// system clock a wait sleeps until its deadline; with a manual clock it polls
// every millisecond of real time, so a test that advances the clock wakes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vorel {

// wrError: there was nothing to wait on (a thread created without events).
enum class TWaitResult { wrSignaled, wrTimeout, wrError };

inline constexpr std::chrono::milliseconds kInfinite{-1};

class TEvent {
 public:
  // An auto-reset event lets one waiter through per Set and resets itself;
  // a manual-reset event stays set until Reset.
  explicit TEvent(bool aManualReset = false, bool aInitialState = false);
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until the event is set or `timeout` has passed (kInfinite: no limit;
  // 0: just test it).
  TWaitResult WaitFor(std::chrono::milliseconds timeout);
  // Waits until the event is set or the process clock reaches `aDeadline`.
  // A period that must not drift while its waiter is being scheduled (timer
  // periods) fixes its deadline first and waits for it here.
  TWaitResult WaitUntil(std::chrono::steady_clock::time_point aDeadline);

 private:
  // Takes the signal (resetting an auto-reset event); m_ held.
  bool TakeLocked();

  const bool manualReset_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool set_;
};

// The common kind: one Set wakes one wait.
class TAutoResetEvent : public TEvent {
 public:
  explicit TAutoResetEvent(bool aInitialState = false) : TEvent(false, aInitialState) {}
};

}  // namespace vorel
