/*
 * These tests fix the meaning of TDateTime, a floating-point count of days whose fraction is the
 * time of day, and of the functions that convert it to and from calendar fields, system time and
 * text. Most checks encode or parse a value and then decode or format it, so both directions have
 * to agree. Results that depend on the zone or on today's date are made repeatable by setting TZ
 * or installing a ManualClock for the scope. Two text readers are covered: a strict one that goes
 * by character position and a lenient one for regional forms.
 */
#include "foundation/time/date_util.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/foundation/test_support.h"
#include "tests/support/manual_clock.h"

namespace vorel {
namespace {

using namespace std::chrono;

struct Fields {
  int y, mo, d, h, mi, s, ms;
};

// Date and time are decoded by separate calls on the same value, so a rounding that one applies
// and the other does not shows up as mismatched fields.
Fields Decode(TDateTime t) {
  Fields f{};
  DecodeDate(t, f.y, f.mo, f.d);
  DecodeTime(t, f.h, f.mi, f.s, f.ms);
  return f;
}

// Uses EXPECT rather than ASSERT, so one failure reports every field that differs.
void ExpectFields(TDateTime t, Fields e) {
  const Fields f = Decode(t);
  EXPECT_EQ(f.y, e.y);
  EXPECT_EQ(f.mo, e.mo);
  EXPECT_EQ(f.d, e.d);
  EXPECT_EQ(f.h, e.h);
  EXPECT_EQ(f.mi, e.mi);
  EXPECT_EQ(f.s, e.s);
  EXPECT_EQ(f.ms, e.ms);
}

// The text of the EConvertError that `fn` throws ("" when it throws none).
template <typename Fn>
std::string ConvertErrorText(Fn fn) {
  // Only EConvertError is caught; an exception of another type goes on to the test framework and
  // fails the test.
  try {
    fn();
  } catch (const EConvertError& e) {
    return e.what();
  }
  return "";
}

TEST(DateTime, EncodesDaysSince18991230AndRoundsToTheMillisecond) {
  // Day 0 is 1899-12-30, so 1899-12-31 is day 1 and 1900-01-01 is day 2.
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(2019, 7, 5), 43651.0);
  // 2000 is a leap year because 400 divides it; 1900 is not, so its February 29 is refused below.
  EXPECT_EQ(EncodeDate(2000, 2, 29), EncodeDate(2000, 3, 1) - 1);
  EXPECT_DOUBLE_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  EXPECT_THROW(EncodeDate(1900, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeDate(10000, 1, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);

  // The last millisecond of a year: a carry out of it has to run through second, minute, hour,
  // day, month and year.
  const TDateTime last = EncodeDate(2019, 12, 31) + EncodeTime(23, 59, 59, 999);
  const double ms = 1.0 / MSecsPerDay;
  ExpectFields(last + 0.4 * ms, {2019, 12, 31, 23, 59, 59, 999});
  // 0.6 ms later rounds into the next day, in the date and the time alike.
  ExpectFields(last + 0.6 * ms, {2020, 1, 1, 0, 0, 0, 0});
  EXPECT_EQ(TVorelDateUtil::FullDatetimeToStr(last + 0.6 * ms), "2020-01-01 00:00:00.000");

  // Before 1899-12-30 the time of day is subtracted from the day number.
  const TDateTime before = ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0));
  // The date is day -1 and 6:00 is 0.25, so the value is -1 - 0.25 = -1.25. Plain addition would
  // give -0.75, so dates before day 0 need ComposeDateTime instead of "+".
  EXPECT_DOUBLE_EQ(before, -1.25);
  ExpectFields(before, {1899, 12, 29, 6, 0, 0, 0});
}

TEST(DateTime, LocalTimeConversionsFollowTz) {
  const auto instant = sys_days(year{2019} / 7 / 5) + 3min + 4s + 5ms;  // 00:03:04.005 UTC
  {
    test::ScopedTz tz("UTC");
    ExpectFields(SystemTimeToDateTime(instant), {2019, 7, 5, 0, 3, 4, 5});
    // Compared exactly: the instant has whole milliseconds, and the way through floating-point
    // days must give them back.
    EXPECT_EQ(DateTimeToSystemTime(SystemTimeToDateTime(instant)), instant);
  }
  {
    // POSIX zone strings count the offset westward, so "KST-9" lies nine hours ahead of UTC and
    // 00:03 becomes 09:03.
    test::ScopedTz tz("KST-9");
    ExpectFields(SystemTimeToDateTime(instant), {2019, 7, 5, 9, 3, 4, 5});
    EXPECT_EQ(DateTimeToSystemTime(SystemTimeToDateTime(instant)), instant);
    ManualClock clock(instant);
    // Now() reads the manual clock while this object lives. It is declared after the clock, so it
    // is destroyed first.
    ScopedClock use(clock);
    EXPECT_EQ(TVorelDateUtil::FullDatetimeToStr(Now()), "2019-07-05 09:03:04.005");
  }
}

TEST(DateUtil, FixedFormsRoundTrip) {
  const TDateTime t = TVorelDateUtil::FullStrToDateTime("2019-07-05 09:03:04.005");
  ExpectFields(t, {2019, 7, 5, 9, 3, 4, 5});
  EXPECT_EQ(TVorelDateUtil::FullDatetimeToStr(t), "2019-07-05 09:03:04.005");
  EXPECT_EQ(TVorelDateUtil::FullDatetimeToStrEx(t), "20190705090304005");
  EXPECT_EQ(TVorelDateUtil::DatetimeToStr(t), "2019-07-05 09:03:04");
  // The year is padded to four digits, which keeps every field at the position the reader expects.
  EXPECT_EQ(TVorelDateUtil::FullDatetimeToStr(EncodeDate(1, 1, 1)), "0001-01-01 00:00:00.000");
  // Only the positions count: separators are not checked, and text past the
  // 23rd character is ignored (the server's sync dates carry more).
  EXPECT_EQ(TVorelDateUtil::FullStrToDateTime("2019/07/05T09-03-04,005"), t);
  EXPECT_EQ(TVorelDateUtil::FullStrToDateTime("2019-07-05 09:03:04.005 00000"), t);
}

TEST(DateUtil, FullStrToDateTimeRejectsShortTextAndFieldsOutOfRange) {
  // The second entry is one character short of the 23 needed. The others are long enough but hold
  // a field out of range, a February 29 in a common year, or a character that is not a digit, the
  // last one with bytes beyond ASCII.
  for (const char* bad :
       {"", "2019-07-05 09:03:04.00", "2019-13-05 09:03:04.005", "2019-07-32 09:03:04.005",
        "2019-02-29 09:03:04.005", "2019-07-05 24:03:04.005", "2019-07-05 09:60:04.005",
        "2019-07-05 09:03:60.005", "0000-07-05 09:03:04.005", "2019-0x-05 09:03:04.005",
        "\xEC\x98\xA4\xEC\xA0\x84-07-05 09:03:04.005"}) {
    EXPECT_THROW(TVorelDateUtil::FullStrToDateTime(bad), EConvertError) << bad;
  }
  EXPECT_EQ(ConvertErrorText([] { TVorelDateUtil::FullStrToDateTime("2019-07-05"); }),
            "'2019-07-05' is not a valid date and time");
}

TEST(DateUtil, RegionalReaderTakesTheKoreanDefaults) {
  test::ScopedTz tz("UTC");
  // Two-digit years and dates without a year are completed from the current date, so the clock is
  // held at 2026-01-02.
  ManualClock clock(sys_days(year{2026} / 1 / 2));
  ScopedClock use(clock);
  const TDateTime day = EncodeDate(2019, 7, 5);
  struct Case {
    const char* text;
    TDateTime want;
  };
  // On the 12-hour clock 12:30 in the morning is 0:30, and 3:04 in the afternoon is 15:04. Text
  // with only a time gives a bare fraction, on day 0.
  const Case cases[] = {
      {"2019-07-05 9:03:04", day + EncodeTime(9, 3, 4, 0)},
      {"2019-07-05 09:03:04.005", day + EncodeTime(9, 3, 4, 5)},
      {"2019-07-05 09:03", day + EncodeTime(9, 3, 0, 0)},
      {"2019-07-05", day},
      {"  2019-7-5  ", day},
      {"19-07-05", day},                     // within 50 years of 2026
      {"77-07-05", EncodeDate(1977, 7, 5)},  // 1977 is within them, 2077 is not
      {"07-05", EncodeDate(2026, 7, 5)},     // month and day of this year
      {"2019-07-05 \xEC\x98\xA4\xED\x9B\x84 3:04:05", day + EncodeTime(15, 4, 5, 0)},  // 오후
      {"2019-07-05 \xEC\x98\xA4\xEC\xA0\x84 12:30", day + EncodeTime(0, 30, 0, 0)},    // 오전
      {"2019-07-05 3:04 pm", day + EncodeTime(15, 4, 0, 0)},
      {"9:03:04", EncodeTime(9, 3, 4, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(TVorelDateUtil::StrToDateTime(c.text), c.want) << c.text;
  // Besides malformed text this covers hours that do not exist on a 12-hour clock, 13 and 0, and
  // dots in place of the dashes.
  for (const char* bad : {"", "abc", "2019-07-32", "2019-07-05 25:00", "2019-07-05 09:03:04xyz",
                          "2019.07.05", "2019-07-05 PM 13:00", "2019-07-05 0:00 AM"}) {
    EXPECT_THROW(TVorelDateUtil::StrToDateTime(bad), EConvertError) << bad;
  }
  EXPECT_EQ(ConvertErrorText([] { TVorelDateUtil::StrToDateTime("abc"); }),
            "'abc' is not a valid date and time");
  EXPECT_EQ(ConvertErrorText([] { TVorelDateUtil::StrToDate("abc"); }),
            "'abc' is not a valid date");
  EXPECT_EQ(TVorelDateUtil::StrToDate("2019-07-05"), day);
  // StrToDate takes a date alone: an added time is an error, not something to cut off.
  EXPECT_THROW(TVorelDateUtil::StrToDate("2019-07-05 09:00"), EConvertError);
  EXPECT_THROW(TVorelDateUtil::StrToDate("9:00"), EConvertError);
}

TEST(DateUtil, TimeToStrTable) {
  // The clock is set from local fields, and today is worked out in the same zone, so the table
  // needs no fixed TZ.
  ManualClock clock(
      DateTimeToSystemTime(ComposeDateTime(EncodeDate(2024, 3, 1), EncodeTime(9, 30, 0, 0))));
  ScopedClock scoped(clock);
  auto at = [](int y, int mo, int d, int h, int mi) {
    return ComposeDateTime(EncodeDate(y, mo, d), EncodeTime(h, mi, 0, 0));
  };
  struct Case {
    TDateTime when;
    std::string want;
  };
  // Calendar days decide, not elapsed hours. With the clock at 2024-03-01 09:30, 00:00 on February
  // 29 is 33.5 hours back and still gets the word for yesterday, while one minute earlier gives a
  // date. Today's times are shown as hours and minutes even when later than the clock, tomorrow is
  // shown as a date, and 0 has a fixed word of its own.
  const Case cases[] = {
      {0, "\xEC\x83\x9D\xEC\x84\xB1\xEB\x90\xA8"},
      {at(2024, 3, 1, 0, 0), "00:00"},
      {at(2024, 3, 1, 23, 59), "23:59"},
      {at(2024, 2, 29, 23, 59), "\xED\x95\x98\xEB\xA3\xA8\xEC\xA0\x84"},  // leap day, yesterday
      {at(2024, 2, 29, 0, 0), "\xED\x95\x98\xEB\xA3\xA8\xEC\xA0\x84"},
      {at(2024, 2, 28, 23, 59), "2024-02-28"},
      {at(2024, 3, 2, 8, 0), "2024-03-02"},
      {at(1999, 12, 31, 12, 0), "1999-12-31"},
  };
  for (const Case& c : cases) EXPECT_EQ(getTimeToStr(c.when), c.want) << c.when;
}

}  // namespace
}  // namespace vorel
