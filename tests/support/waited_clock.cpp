#include "tests/support/waited_clock.h"

namespace vorel {

namespace {

// What this thread last read from a waited clock.
thread_local const WaitedClock* tReadFrom = nullptr;
thread_local std::chrono::steady_clock::time_point tRead{};

}  // namespace

std::chrono::steady_clock::time_point WaitedClock::Steady() const {
  const auto t = FClock.Steady();
  tReadFrom = this;
  tRead = t;
  return t;
}

bool WaitedClock::IsManual() const {
  // A wait asks only when the time it read is short of its deadline; the
  // time it read must still be the clock's, or the wait may be one that a
  // move of the clock has already ended; the look and the count happen
  // together, never around a move.
  std::lock_guard lock(FLock);
  if (tReadFrom == this && tRead == FClock.Steady()) FParks.fetch_add(1);
  return true;
}

}  // namespace vorel
