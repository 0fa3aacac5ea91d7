/*
 * Keeps the process clock in one atomic pointer that is never null, as it starts at and falls back
 * to the system clock.
 */
#include "foundation/time/clock.h"

#include <atomic>

namespace vorel {
namespace {

SystemClock gSystemClock;
std::atomic<IClock*> gClock{&gSystemClock};

}  // namespace

std::chrono::system_clock::time_point SystemClock::Now() const {
  return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point SystemClock::Steady() const {
  return std::chrono::steady_clock::now();
}

IClock& Clock() {
  return *gClock.load(std::memory_order_acquire);
}

void SetClock(IClock* clock) {
  // Pairs with the acquire in Clock(), so a reader sees the clock fully built.
  gClock.store(clock ? clock : &gSystemClock, std::memory_order_release);
}

}  // namespace vorel
