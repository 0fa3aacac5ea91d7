// A timer whose handler runs on the timer's own thread, so that periodic
// network polls never block the main thread.
//
// Periods are measured on the process clock (foundation/time/clock.h). A subclass
// replaces DoTimer, GetNextInterval or Pulsh; it must call Stop() first in
// its destructor (or be held in a TThreadPtr), because its DoTimer may be
// running on the timer thread until then (see foundation/runtime/sync_thread.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/runtime/event.h"
#include "foundation/runtime/main_thread.h"

namespace vorel {

class TThreadTimer {
 public:
  using TNotifyEvent = std::function<void(TThreadTimer* Sender)>;

  // A period never shorter than this (ms).
  static constexpr uint32_t kMinInterval = 15;
  static constexpr uint32_t kDefaultInterval = 1000;

  // The thread starts at once, disabled, with Interval 1,000 ms and no first
  // interval.
  TThreadTimer();
  virtual ~TThreadTimer();
  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  // Sets FFreeFlag, cancels CancelToken(), wakes the thread and joins it.
  // Idempotent; not from the timer thread (a handler cannot stop its own
  // timer).
  void Stop();

  bool Enabled() const { return FEnabled.load(); }
  // On a change: stores the value and wakes the thread. Enabling starts a
  // first period (FirstInterval when not 0, else Interval); disabling ends
  // the running period without a firing and discards a FirstInterval that
  // was not used.
  void SetEnabled(bool aValue);

  uint32_t Interval() const { return FInterval.load(); }
  // Values below kMinInterval are stored as kMinInterval; takes effect from
  // the next period.
  void SetInterval(uint32_t aValue);

  uint32_t FirstInterval() const { return FFirstInterval.load(); }
  // When not 0, the length of the first period after the next enabling (used
  // once).
  void SetFirstInterval(uint32_t aValue) { FFirstInterval.store(aValue); }

  void SetOnTimer(TNotifyEvent aHandler);

  // When enabled: the handler runs at once and a new full period starts.
  virtual void Pulsh();

  // For a handler's MainThread().Call: cancelled when the timer stops, so a
  // main thread that stops the timer never waits on a call it cannot run.
  const TCancelToken& CancelToken() const { return FCancel; }

 protected:
  // Calls OnTimer(this) when assigned; exceptions from it are swallowed.
  virtual void DoTimer();
  // The length of the period after a firing.
  virtual uint32_t GetNextInterval() { return Interval(); }

  bool FreeFlag() const { return FFreeFlag.load(); }

 private:
  void Execute();

  std::atomic<bool> FFreeFlag{false};
  TAutoResetEvent FEvent;
  std::atomic<uint32_t> FInterval{kDefaultInterval};
  std::atomic<uint32_t> FFirstInterval{0};
  std::atomic<bool> FEnabled{false};
  // Bumped by every enabling, so that a disable and re-enable that the
  // thread sees as one wake-up still starts a first period instead of
  // firing.
  std::atomic<uint64_t> FEnableGen{0};
  // A pulse waiting to fire; cleared by disabling.
  std::atomic<bool> FPulse{false};
  std::mutex FHandlerLock;
  TNotifyEvent FOnTimer;
  std::mutex FControl;   // SetEnabled
  std::mutex FStopLock;  // Stop; never held by the timer thread
  TCancelToken FCancel;
  std::atomic<std::thread::id> FThreadId{};
  std::thread FThread;
};

}  // namespace vorel
