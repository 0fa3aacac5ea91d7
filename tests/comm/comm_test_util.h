// Helpers shared by the comm tests.
#pragma once

#include <chrono>
#include <ctime>

namespace talk::test {

// The wall-clock instant of a local date-time (whatever the machine's zone).
inline std::chrono::system_clock::time_point LocalInstant(int y, int mo, int d, int h, int mi,
                                                          int s, int ms) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

}  // namespace talk::test
