/*
 * A flag under a mutex, with a condition variable to wake waiters, forms a signal that threads set
 * and wait for. With manual reset it stays set until Reset; otherwise the wait that sees it clears
 * it, so one Set releases at most one waiter.
 */
#include "foundation/event.h"

#include "foundation/clock.h"

namespace vorel {

TEvent::TEvent(bool aManualReset, bool aInitialState)
    : manualReset_(aManualReset), set_(aInitialState) {}

void TEvent::Set() {
  {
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

TWaitResult TEvent::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(m_);
  // Runs with m_ held, so testing and clearing are one step and two waiters cannot both take an
  // automatic signal.
  auto take = [this] {
    if (!set_) return false;
    if (!manualReset_) set_ = false;
    return true;
  };
  if (take()) return TWaitResult::wrSignaled;
  if (timeout.count() == 0) return TWaitResult::wrTimeout;
  if (timeout.count() < 0) {
    cv_.wait(lk, [&] { return set_; });
    take();
    return TWaitResult::wrSignaled;
  }
  IClock& clock = Clock();
  const auto deadline = clock.Steady() + timeout;
  if (!clock.IsManual()) {
    // The system clock is the real steady clock: sleep to the deadline.
    const auto realDeadline = std::chrono::steady_clock::now() + timeout;
    return cv_.wait_until(lk, realDeadline, [&] { return set_; }) && take()
               ? TWaitResult::wrSignaled
               : TWaitResult::wrTimeout;
  }
  // Time on a manual clock need not follow real time, so the loop wakes about every real
  // millisecond to read it again.
  while (true) {
    if (take()) return TWaitResult::wrSignaled;
    if (Clock().Steady() >= deadline) return TWaitResult::wrTimeout;
    cv_.wait_for(lk, std::chrono::milliseconds(1));
  }
}

}  // namespace vorel
