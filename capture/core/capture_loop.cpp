/*
 * Runs an event loop in which posted functions and interval timers take turns on the thread that
 * calls Run. Post and Quit change state under FLock, then write to an eventfd, which ends the poll
 * in Run. Timers enter themselves in the loop's list, and the nearest due time bounds each poll.
 * The lock does not cover that list, so timers belong to the loop's thread and must be destroyed
 * before the loop.
 */
#include "capture/core/capture_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/runtime/logger.h"
#include "foundation/time/clock.h"

namespace tesmond {

using namespace std::chrono;

uint32_t TickMs() {
  // The cast wraps to 0 about every 49.7 days; unsigned subtraction of two ticks still gives the
  // gap across one wrap.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(vorel::Clock().Steady().time_since_epoch()).count());
}

TCaptureLoop::TCaptureLoop() : FWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TCaptureLoop::~TCaptureLoop() {
  if (FWakeFd >= 0) ::close(FWakeFd);
}

void TCaptureLoop::Post(std::function<void()> aFn) {
  {
    std::lock_guard lock(FLock);
    FPosted.push_back(std::move(aFn));
  }
  const uint64_t one = 1;
  if (FWakeFd >= 0) (void)!::write(FWakeFd, &one, sizeof one);
}

void TCaptureLoop::Quit() {
  {
    std::lock_guard lock(FLock);
    FQuit = true;
  }
  const uint64_t one = 1;
  if (FWakeFd >= 0) (void)!::write(FWakeFd, &one, sizeof one);
}

bool TCaptureLoop::Quitting() const {
  std::lock_guard lock(FLock);
  return FQuit;
}

milliseconds TCaptureLoop::NextWait(milliseconds aMax) const {
  const auto now = vorel::Clock().Steady();
  milliseconds wait = aMax;
  for (const TLoopTimer* t : FTimers) {
    if (!t->FEnabled || t->FInterval == 0) continue;
    // Rounded up: with 0.4 ms left the poll sleeps 1 ms, where rounding down would give 0 and spin
    // until the timer is due.
    const auto left = ceil<milliseconds>(t->FDue - now);
    wait = std::min(wait, std::max(left, milliseconds(0)));
  }
  return wait;
}

void TCaptureLoop::ProcessPending() {
  uint64_t wakes;
  // Drained before the swap below, so a later Post leaves the descriptor readable and the next
  // poll returns at once.
  if (FWakeFd >= 0) (void)!::read(FWakeFd, &wakes, sizeof wakes);
  std::deque<std::function<void()>> posted;
  {
    std::lock_guard lock(FLock);
    // The functions run outside the lock, so one may itself call Post; its addition waits for the
    // next pass.
    posted.swap(FPosted);
  }
  for (auto& fn : posted) {
    try {
      fn();
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError, std::string("TCaptureLoop: ") + e.what());
    }
  }
  // Each timer due now fires once; a handler may disable, re-arm or free
  // other timers, so every candidate is looked up again before it fires.
  const auto now = vorel::Clock().Steady();
  std::vector<TLoopTimer*> due;
  for (TLoopTimer* t : FTimers)
    if (t->FEnabled && t->FInterval != 0 && t->FDue <= now) due.push_back(t);
  for (TLoopTimer* t : due) {
    if (std::find(FTimers.begin(), FTimers.end(), t) == FTimers.end()) continue;
    if (!t->FEnabled || t->FInterval == 0 || t->FDue > now) continue;
    // Set before the handler, so a Restart or SetInterval made there stands. Counted from now, so
    // missed periods are dropped: interval 100, due at 1000, reached at 1350, it fires once and is
    // next due at 1450.
    t->FDue = now + milliseconds(t->FInterval);
    try {
      if (t->FOnTimer) t->FOnTimer();
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError, std::string("TCaptureLoop timer: ") + e.what());
    }
  }
}

void TCaptureLoop::Run() {
  while (!Quitting()) {
    ProcessPending();
    if (Quitting()) break;
    {
      std::lock_guard lock(FLock);
      if (!FPosted.empty()) continue;
    }
    // A manual clock only moves when a test moves it: look again every
    // millisecond of real time.
    const milliseconds cap = vorel::Clock().IsManual() ? milliseconds(1) : milliseconds(60000);
    pollfd pfd{FWakeFd, POLLIN, 0};
    ::poll(&pfd, 1, static_cast<int>(NextWait(cap).count()));
  }
}

TLoopTimer::TLoopTimer(TCaptureLoop& aLoop, std::function<void()> aOnTimer, uint32_t aInterval)
    : FLoop(aLoop), FOnTimer(std::move(aOnTimer)), FInterval(aInterval) {
  FLoop.FTimers.push_back(this);
}

TLoopTimer::~TLoopTimer() {
  auto& v = FLoop.FTimers;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void TLoopTimer::Restart() {
  FDue = vorel::Clock().Steady() + milliseconds(FInterval);
}

void TLoopTimer::SetEnabled(bool aValue) {
  // Enabling a timer that is already enabled keeps its due time.
  if (aValue && !FEnabled) Restart();
  FEnabled = aValue;
}

void TLoopTimer::SetInterval(uint32_t aMs) {
  FInterval = aMs;
  if (FEnabled) Restart();
}

}  // namespace tesmond
