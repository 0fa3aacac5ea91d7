/*
 * Converts between calendar fields, the day-counting double and system time points. Encoding
 * checks the fields, then makes a day number of the date and a fraction of the time, which
 * ComposeDateTime joins. Decoding splits the double again, and DecodeDate and DecodeTime round it
 * in the same way, so that the two agree on which side of midnight a value falls. Conversions to
 * and from system time go through calendar fields and the C library's local-time calls.
 */
#include "foundation/time/date_time.h"

#include <cmath>
#include <ctime>

#include "foundation/time/clock.h"

namespace vorel {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil), and back.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so that a leap day is the last day of its year; January and
  // February belong to the year before.
  y -= m <= 2;
  // Rounds down for negative years too: -1 falls in era -1, where plain division would give 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The day of the year from 1 March. The 153 is the length of five months from March on: 1 March
  // gives 0 and 1 April (153 + 2) / 5 = 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days; 719468 moves day 0 from 1 March of year 0 to 1970-01-01.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The era's last day, 146096, becomes 146096 -
  // 100 + 4 - 1 = 145999 and so year 399, not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Months 10 and 11 counted from March are January and February, for which the next line adds the
  // year back.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// The value rounded to whole milliseconds, half to even (the FPU's default
// mode, which the platform's rounding used), split into a signed day number
// and the milliseconds of the day.
void SplitMs(TDateTime aDateTime, int64_t& aDays, int64_t& aMsOfDay) {
  const auto ms =
      static_cast<int64_t>(std::nearbyint(aDateTime * static_cast<double>(MSecsPerDay)));
  aDays = ms / MSecsPerDay;  // truncates towards zero, as the platform's div
  // The sign belongs to the day alone, so the time runs forwards on both sides of zero: -1.25 is
  // day -1 at 06:00.
  aMsOfDay = (ms < 0 ? -ms : ms) % MSecsPerDay;
}

}  // namespace

bool IsLeapYear(int aYear) {
  return aYear % 4 == 0 && (aYear % 100 != 0 || aYear % 400 == 0);
}

int DaysInMonth(int aYear, int aMonth) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Guards the table index; TryEncodeDate rules out such months itself before it calls.
  if (aMonth < 1 || aMonth > 12) return 0;
  return kDays[aMonth - 1] + (aMonth == 2 && IsLeapYear(aYear) ? 1 : 0);
}

bool TryEncodeDate(int aYear, int aMonth, int aDay, TDateTime& aDate) {
  if (aYear < 1 || aYear > 9999 || aMonth < 1 || aMonth > 12 || aDay < 1 ||
      aDay > DaysInMonth(aYear, aMonth))
    return false;
  // Written only on success; 1970-01-01 gives 25569.
  aDate = static_cast<double>(DaysFromCivil(aYear, aMonth, aDay) + UnixDateDelta);
  return true;
}

TDateTime EncodeDate(int aYear, int aMonth, int aDay) {
  TDateTime d = 0;
  if (!TryEncodeDate(aYear, aMonth, aDay, d))
    throw EConvertError("Invalid argument to date encode");
  return d;
}

bool TryEncodeTime(int aHour, int aMin, int aSec, int aMSec, TDateTime& aTime) {
  if (aHour < 0 || aHour >= 24 || aMin < 0 || aMin >= 60 || aSec < 0 || aSec >= 60 || aMSec < 0 ||
      aMSec >= 1000)
    return false;
  const int64_t ms = ((aHour * 60 + aMin) * 60 + aSec) * 1000LL + aMSec;
  aTime = static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
  return true;
}

TDateTime EncodeTime(int aHour, int aMin, int aSec, int aMSec) {
  TDateTime t = 0;
  if (!TryEncodeTime(aHour, aMin, aSec, aMSec, t))
    throw EConvertError("Invalid argument to time encode");
  return t;
}

TDateTime ComposeDateTime(TDateTime aDate, TDateTime aTime) {
  return aDate < 0 ? aDate - aTime : aDate + aTime;
}

void DecodeDate(TDateTime aDateTime, int& aYear, int& aMonth, int& aDay) {
  int64_t days = 0, ms = 0;
  SplitMs(aDateTime, days, ms);
  CivilFromDays(days - UnixDateDelta, aYear, aMonth, aDay);
}

void DecodeTime(TDateTime aDateTime, int& aHour, int& aMin, int& aSec, int& aMSec) {
  int64_t days = 0, ms = 0;
  SplitMs(aDateTime, days, ms);
  aMSec = static_cast<int>(ms % 1000);
  ms /= 1000;
  aSec = static_cast<int>(ms % 60);
  ms /= 60;
  aMin = static_cast<int>(ms % 60);
  aHour = static_cast<int>(ms / 60);
}

TDateTime SystemTimeToDateTime(std::chrono::system_clock::time_point aTime) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(aTime.time_since_epoch()).count();
  int64_t secs = ms / 1000;
  int64_t msPart = ms % 1000;
  // Before 1970 the division truncates towards zero, so -1 ms would be second 0 with -1 ms; this
  // makes it second -1 with 999 ms.
  if (msPart < 0) {
    msPart += 1000;
    --secs;
  }
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  // A failure gives 0, which is also the value of 1899-12-30 00:00, so the caller cannot tell the
  // two apart.
  if (!localtime_r(&t, &tm)) return 0;
  TDateTime d = 0, tod = 0;
  if (!TryEncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, d)) return 0;
  // A leap second (tm_sec 60) counts as the last second of the minute.
  if (!TryEncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec,
                     static_cast<int>(msPart), tod))
    return 0;
  return ComposeDateTime(d, tod);
}

std::chrono::system_clock::time_point DateTimeToSystemTime(TDateTime aDateTime) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  DecodeDate(aDateTime, y, mo, d);
  DecodeTime(aDateTime, h, mi, s, ms);
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Lets mktime work out whether daylight saving applies on that date; a fixed 0 would put summer
  // times off by the daylight shift.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // The milliseconds are added here because std::tm and time_t carry whole seconds.
  return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(ms);
}

TDateTime Now() {
  return SystemTimeToDateTime(Clock().Now());
}

}  // namespace vorel
