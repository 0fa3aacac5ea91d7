/*
 * Converts between clock readings, broken-down local times and TDateTime day numbers. A clock
 * reading passes through the system's time zone once, in ToLocalTime; EncodeDateTime and
 * DecodeDateTime then work on calendar fields alone and know no zone. The two day helpers count
 * from 1970-01-01, so kEpochShift moves their result to and from the TDateTime origin.
 */
#include "comm/date_text.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "foundation/clock.h"

namespace talk {

namespace {

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so the leap day comes last and one formula gives all month
  // starts. 1970-01-01 becomes month 10 of 1969: era 4, yoe 369, doy 306, doe 135080, and 4 *
  // 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// 1899-12-30, the day TDateTime counts from.
constexpr int64_t kEpochShift = -25569;

}  // namespace

TLocalTime ToLocalTime(std::chrono::system_clock::time_point aTime) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(aTime.time_since_epoch()).count();
  int64_t secs = ms / 1000;
  int64_t rem = ms % 1000;
  // Division truncates toward zero, so -1 ms gives second 0 and remainder -1; the borrow turns
  // that into second -1 with 999 ms.
  if (rem < 0) {
    rem += 1000;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  TLocalTime r;
  r.Year = tm.tm_year + 1900;
  r.Month = tm.tm_mon + 1;
  r.Day = tm.tm_mday;
  r.Hour = tm.tm_hour;
  r.Minute = tm.tm_min;
  r.Second = tm.tm_sec;
  r.MilliSecond = static_cast<int>(rem);
  return r;
}

TLocalTime LocalNow() {
  return ToLocalTime(vorel::Clock().Now());
}

TDateTime EncodeDateTime(const TLocalTime& t) {
  const int64_t days =
      DaysFromCivil(t.Year, static_cast<unsigned>(t.Month), static_cast<unsigned>(t.Day)) -
      kEpochShift;
  const double frac =
      ((t.Hour * 60.0 + t.Minute) * 60.0 + t.Second + t.MilliSecond / 1000.0) / 86400.0;
  // Before 1899-12-30 the day is negative and the fraction still counts
  // forward from that day's midnight, as the date type defines it.
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

TLocalTime DecodeDateTime(TDateTime aValue) {
  // Truncating, not flooring, mirrors the encoding: -1.25 is day -1, 1899-12-29, at 06:00.
  double days = std::trunc(aValue);
  double frac = std::fabs(aValue - days);
  // Rounded because a binary fraction rarely holds a millisecond exactly; truncation could lose
  // one.
  int64_t msOfDay = std::llround(frac * 86400000.0);
  if (msOfDay >= 86400000) {
    msOfDay -= 86400000;
    days += aValue >= 0 ? 1 : -1;
  }
  TLocalTime r;
  CivilFromDays(static_cast<int64_t>(days) + kEpochShift, r.Year, r.Month, r.Day);
  r.Hour = static_cast<int>(msOfDay / 3600000);
  r.Minute = static_cast<int>(msOfDay / 60000 % 60);
  r.Second = static_cast<int>(msOfDay / 1000 % 60);
  r.MilliSecond = static_cast<int>(msOfDay % 1000);
  return r;
}

std::string FormatIdTime(const TLocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%03d", t.Year, t.Month, t.Day, t.Hour,
                t.Minute, t.Second, t.MilliSecond);
  return buf;
}

}  // namespace talk
