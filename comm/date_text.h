// Local date-times for the comm layer: the broken-down local time of a clock
// reading, the TDateTime day number (days since 1899-12-30, time of day as
// the fraction) and the few fixed texts the protocols carry.
#pragma once

#include <chrono>
#include <string>

#include "comm/cmd.h"

namespace talk {

struct TLocalTime {
  int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

TLocalTime ToLocalTime(std::chrono::system_clock::time_point aTime);
// The process clock's current local time.
TLocalTime LocalNow();

TDateTime EncodeDateTime(const TLocalTime& aTime);
TLocalTime DecodeDateTime(TDateTime aValue);

// "yyyymmddhhnnsszzz": 17 digits, as ids carry the time.
std::string FormatIdTime(const TLocalTime& aTime);

}  // namespace talk
