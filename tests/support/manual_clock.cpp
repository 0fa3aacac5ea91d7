/*
 * Both times are kept as atomic nanosecond counts and converted to the clocks' own units when
 * read. The monotonic one starts at zero and never goes back.
 */
#include "tests/support/manual_clock.h"

namespace vorel {

ManualClock::ManualClock(std::chrono::system_clock::time_point start)
    : wall_(std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count()),
      steady_(0) {}

std::chrono::system_clock::time_point ManualClock::Now() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(wall_.load())));
}

std::chrono::steady_clock::time_point ManualClock::Steady() const {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::nanoseconds(steady_.load())));
}

void ManualClock::Set(std::chrono::system_clock::time_point t) {
  const auto n = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // From 10 s to 15 s the monotonic clock gains 5 s; from 15 s back to 12 s it gains nothing.
  const auto old = wall_.exchange(n);
  if (n > old) steady_.fetch_add(n - old);
}

void ManualClock::Advance(std::chrono::nanoseconds d) {
  // A zero or negative step moves neither clock.
  if (d.count() <= 0) return;
  wall_.fetch_add(d.count());
  steady_.fetch_add(d.count());
}

}  // namespace vorel
