// The screen-capture program's one thread: functions posted from other
// threads (the command endpoint's) and timers, run in order on the thread
// that calls Run.
//
// Timers behave like window timers: an enabled timer fires every Interval ms
// measured on the process clock (foundation/time/clock.h) from the moment it
// was enabled or last fired; setting the interval of an enabled timer starts
// its period again; interval 0 never fires. Tests move a manual clock and call
// ProcessPending instead of Run.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace tesmond {

// The process clock's milliseconds as a 32-bit counter that wraps, as the
// multimedia timer's did; differences are taken unsigned.
uint32_t TickMs();

class TLoopTimer;

class TCaptureLoop {
 public:
  TCaptureLoop();
  ~TCaptureLoop();
  TCaptureLoop(const TCaptureLoop&) = delete;
  TCaptureLoop& operator=(const TCaptureLoop&) = delete;

  // Any thread: queues aFn for the loop's thread.
  void Post(std::function<void()> aFn);
  // Any thread: Run returns after the function it is running.
  void Quit();
  bool Quitting() const;

  // Runs posted functions and due timers until Quit.
  void Run();
  // Runs what is posted now and every timer due now, once.
  void ProcessPending();

  // For running inside another event loop: the descriptor that becomes
  // readable when work is posted or Quit is called (ProcessPending empties
  // it), and the time until the next timer is due (capped at aMax).
  int WakeFd() const { return FWakeFd; }
  std::chrono::milliseconds NextWait(std::chrono::milliseconds aMax) const;

 private:
  friend class TLoopTimer;

  mutable std::mutex FLock;
  std::deque<std::function<void()>> FPosted;
  bool FQuit = false;
  int FWakeFd = -1;
  std::vector<TLoopTimer*> FTimers;  // loop thread only
};

class TLoopTimer {
 public:
  TLoopTimer(TCaptureLoop& aLoop, std::function<void()> aOnTimer, uint32_t aInterval = 0);
  ~TLoopTimer();
  TLoopTimer(const TLoopTimer&) = delete;
  TLoopTimer& operator=(const TLoopTimer&) = delete;

  void SetEnabled(bool aValue);
  bool Enabled() const { return FEnabled; }
  void SetInterval(uint32_t aMs);
  uint32_t Interval() const { return FInterval; }
  // When the timer fires next (meaningful while enabled).
  std::chrono::steady_clock::time_point Due() const { return FDue; }

 private:
  friend class TCaptureLoop;
  void Restart();

  TCaptureLoop& FLoop;
  std::function<void()> FOnTimer;
  uint32_t FInterval;
  bool FEnabled = false;
  std::chrono::steady_clock::time_point FDue{};
};

}  // namespace tesmond
