/*
 * Keeps a flag under a mutex, with a condition variable to wake waiters; both waits end by taking
 * the signal in TakeLocked, which clears it for an auto-reset event.
 */
#include "foundation/runtime/event.h"

#include "foundation/time/clock.h"

namespace vorel {

TEvent::TEvent(bool aManualReset, bool aInitialState)
    : manualReset_(aManualReset), set_(aInitialState) {}

void TEvent::Set() {
  {
    // Changed under the lock so that a waiter between its test and its sleep cannot miss the
    // notification.
    std::lock_guard<std::mutex> g(m_);
    set_ = true;
  }
  if (manualReset_)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void TEvent::Reset() {
  std::lock_guard<std::mutex> g(m_);
  set_ = false;
}

bool TEvent::IsSet() const {
  std::lock_guard<std::mutex> g(m_);
  return set_;
}

bool TEvent::TakeLocked() {
  if (!set_) return false;
  if (!manualReset_) set_ = false;
  return true;
}

TWaitResult TEvent::WaitFor(std::chrono::milliseconds timeout) {
  if (timeout.count() < 0) {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [&] { return set_; });
    TakeLocked();
    return TWaitResult::wrSignaled;
  }
  return WaitUntil(Clock().Steady() + timeout);
}

TWaitResult TEvent::WaitUntil(std::chrono::steady_clock::time_point aDeadline) {
  std::unique_lock<std::mutex> lk(m_);
  while (true) {
    // Tested before the deadline, so an event already set counts as signalled even with a time-out
    // of 0; the loop also absorbs spurious wake-ups.
    if (TakeLocked()) return TWaitResult::wrSignaled;
    IClock& clock = Clock();
    const auto now = clock.Steady();
    if (now >= aDeadline) return TWaitResult::wrTimeout;
    if (clock.IsManual()) {
      cv_.wait_for(lk, std::chrono::milliseconds(1));
    } else {
      // The system clock is the real steady clock: sleep to the deadline.
      cv_.wait_until(lk, std::chrono::steady_clock::now() + (aDeadline - now));
    }
  }
}

}  // namespace vorel
