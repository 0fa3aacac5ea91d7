// Date-times as the original desktop platform kept them: a double counting
// days since 1899-12-30 00:00 local time, the fraction being the time of day.
// Stored dates, protocol texts and file names all derive from this form, so
// its rounding rules (to the millisecond, half to even) are kept exactly.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vorel {

using TDateTime = double;

// A text or a field that does not make a date-time.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int64_t MSecsPerDay = 86400000;
// Days from 1899-12-30 to 1970-01-01.
inline constexpr int64_t UnixDateDelta = 25569;

bool IsLeapYear(int aYear);
int DaysInMonth(int aYear, int aMonth);

// Years 1..9999, months 1..12, days of the month.
[[nodiscard]] bool TryEncodeDate(int aYear, int aMonth, int aDay, TDateTime& aDate);
// Throws EConvertError("Invalid argument to date encode").
TDateTime EncodeDate(int aYear, int aMonth, int aDay);
// Hours 0..23, minutes and seconds 0..59, milliseconds 0..999.
[[nodiscard]] bool TryEncodeTime(int aHour, int aMin, int aSec, int aMSec, TDateTime& aTime);
// Throws EConvertError("Invalid argument to time encode").
TDateTime EncodeTime(int aHour, int aMin, int aSec, int aMSec);
// A date plus a time of day; before 1899-12-30 the time is subtracted, as the
// platform did, so that the fraction still means the time of day.
TDateTime ComposeDateTime(TDateTime aDate, TDateTime aTime);

// Both decode after rounding the whole value to the millisecond, so that
// 23:59:59.9996 decodes as the next day at 00:00:00.000.
void DecodeDate(TDateTime aDateTime, int& aYear, int& aMonth, int& aDay);
void DecodeTime(TDateTime aDateTime, int& aHour, int& aMin, int& aSec, int& aMSec);

// Now, in local time, to the millisecond, from the process clock.
TDateTime Now();

// Local-time conversions (localtime_r / mktime, so TZ applies).
TDateTime SystemTimeToDateTime(std::chrono::system_clock::time_point aTime);
std::chrono::system_clock::time_point DateTimeToSystemTime(TDateTime aDateTime);

}  // namespace vorel
