// Main-thread timers of the meeting, measured on the injectable clock.
//
// The meeting window's event loop calls ProcessMainTimers() (every 10 ms is
// plenty for the 5 s ping and the 6 s connect delay). On a manual clock the
// 60-second connect give-up runs as fast as the clock is moved.
#pragma once

#include <chrono>
#include <functional>

namespace talk::meet {

class TMainTimer {
 public:
  explicit TMainTimer(std::function<void()> aOnTimer = {});
  ~TMainTimer();
  TMainTimer(const TMainTimer&) = delete;
  TMainTimer& operator=(const TMainTimer&) = delete;

  void SetOnTimer(std::function<void()> aOnTimer) { FOnTimer = std::move(aOnTimer); }
  // Starts (or restarts) with this interval; the first tick comes one
  // interval from now. StartKeepPhase leaves a running timer as it is.
  void Start(std::chrono::milliseconds aInterval);
  void StartKeepPhase(std::chrono::milliseconds aInterval);
  void Stop();
  bool Enabled() const { return FEnabled; }

 private:
  friend int ProcessMainTimers();
  std::function<void()> FOnTimer;
  std::chrono::milliseconds FInterval{0};
  std::chrono::steady_clock::time_point FDue{};
  bool FEnabled = false;
};

// Fires every due timer once (a timer that is late by several intervals
// ticks once, as a window timer would); main thread only. Returns how many
// fired.
int ProcessMainTimers();

}  // namespace talk::meet
