/*
 * Writes date-times as text and reads them back in two ways. Writing decodes the value and walks a
 * format string, so the fixed forms differ only in that string. The full form is read by position,
 * while the regional readers pass one Scanner through ScanDate and ScanTime, each taking what it
 * recognises, and then require that nothing is left over. The current date comes from Now(), so
 * the installed clock decides the year that a short date gets and what counts as today.
 */
#include "foundation/time/date_util.h"

#include <cstdio>

namespace vorel {
namespace {

// As "%0*d": zero-padded to aDigits, wider when the number needs it.
void AppendNum(std::string& out, int aValue, int aDigits) {
  // The common case without snprintf: digits are produced last first and then copied out in
  // reverse. An int has at most ten digits and the padding here stops at nine, so 16 bytes are
  // enough.
  if (aValue >= 0 && aDigits <= 9) {
    char buf[16];
    int n = 0;
    unsigned v = static_cast<unsigned>(aValue);
    do {
      buf[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 || n < aDigits);
    while (n > 0) out += buf[--n];
    return;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", aDigits, aValue);
  out += buf;
}

// ---- the regional reader (Korean defaults) ----

constexpr char kDateSeparator = '-';
constexpr char kTimeSeparator = ':';
constexpr char kDecimalSeparator = '.';
constexpr std::string_view kTimeAMString = "\xEC\x98\xA4\xEC\xA0\x84";  // 오전
constexpr std::string_view kTimePMString = "\xEC\x98\xA4\xED\x9B\x84";  // 오후
constexpr int kTwoDigitYearCenturyWindow = 50;

// A cursor over the text. Each reader skips spaces first and, on a miss, takes nothing but those
// spaces, so that callers can try one alternative after another.
struct Scanner {
  std::string_view s;
  size_t pos = 0;

  void Blanks() {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
  bool AtEnd() const { return pos >= s.size(); }
  bool Char(char c) {
    Blanks();
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool String(std::string_view word) {
    Blanks();
    // Keeps the loop inside the text; pos never passes the end, so the subtraction cannot wrap.
    if (s.size() - pos < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      char a = s[pos + i], b = word[i];
      // Folds ASCII letters only; the bytes of the Korean markers lie outside a-z and must match
      // exactly.
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
      if (a != b) return false;
    }
    pos += word.size();
    return true;
  }
  // Up to the point where the value reaches four digits, as the platform read.
  bool Number(int& n, int& len) {
    Blanks();
    const size_t start = pos;
    n = 0;
    // The bound keeps n at 9999 or less, so it cannot overflow. "20190705" stops after 2019, and
    // ScanDate then fails for want of a separator.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && n < 1000) {
      n = n * 10 + (s[pos] - '0');
      ++pos;
    }
    // Counts the digits as typed, leading zeros included, which is how ScanDate tells "19" from
    // "0019".
    len = static_cast<int>(pos - start);
    return len > 0;
  }
};

int CurrentYear() {
  int y = 0, m = 0, d = 0;
  DecodeDate(Now(), y, m, d);
  return y;
}

bool ScanDate(Scanner& sc, TDateTime& aDate) {
  int n1 = 0, n2 = 0, n3 = 0, l1 = 0, l2 = 0, l3 = 0;
  if (!sc.Number(n1, l1) || !sc.Char(kDateSeparator) || !sc.Number(n2, l2)) return false;
  int y = 0, m = 0, d = 0;
  if (sc.Char(kDateSeparator)) {
    if (!sc.Number(n3, l3)) return false;
    y = n1, m = n2, d = n3;
    // Decided by digits typed, not by value: "0019" stays the year 19, while "19" is placed in the
    // window.
    if (l1 <= 2) {
      const int base = CurrentYear() - kTwoDigitYearCenturyWindow;
      // Picks the one year from base to base + 99 with these last digits. In 2019 the base is
      // 1969: 19 becomes 1919, is below the base and moves to 2019, while 70 becomes 1970 and
      // stays.
      y += base / 100 * 100;
      if (y < base) y += 100;
    }
  } else {
    y = CurrentYear(), m = n1, d = n2;
  }
  // One separator after the date is allowed, as in "2019-07-05-". The spaces are skipped so that
  // AtEnd holds for a date with trailing blanks.
  sc.Char(kDateSeparator);
  sc.Blanks();
  return TryEncodeDate(y, m, d, aDate);
}

bool ScanTime(Scanner& sc, TDateTime& aTime) {
  // -1 means that no marker was seen and the hour is on the 24-hour clock.
  int baseHour = -1;
  if (sc.String(kTimeAMString) || sc.String("AM"))
    baseHour = 0;
  else if (sc.String(kTimePMString) || sc.String("PM"))
    baseHour = 12;
  int hour = 0, min = 0, sec = 0, msec = 0, len = 0;
  if (!sc.Number(hour, len)) return false;
  if (sc.Char(kTimeSeparator)) {
    if (!sc.Number(min, len)) return false;
    if (sc.Char(kTimeSeparator)) {
      if (!sc.Number(sec, len)) return false;
      // The digits are a count of milliseconds, not a decimal fraction: ".5" is 5 ms, and ".1234"
      // is refused by TryEncodeTime as 1000 or more.
      if (sc.Char(kDecimalSeparator) && !sc.Number(msec, len)) return false;
    }
  }
  // The marker may also follow the digits, but only if none came before them; in "AM 9:03 PM" the
  // "PM" is left over and the text is refused.
  if (baseHour < 0) {
    if (sc.String(kTimeAMString) || sc.String("AM"))
      baseHour = 0;
    else if (sc.String(kTimePMString) || sc.String("PM"))
      baseHour = 12;
  }
  if (baseHour >= 0) {
    // With a marker the hour must be 1 to 12. Twelve counts as 0 before the base is added, so 12
    // AM is 0 and 12 PM is 12.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += baseHour;
  }
  sc.Blanks();
  return TryEncodeTime(hour, min, sec, msec, aTime);
}

bool TryStrToTime(std::string_view aStr, TDateTime& aValue) {
  Scanner sc{aStr};
  return ScanTime(sc, aValue) && sc.AtEnd();
}

bool TryStrToDateTime(std::string_view aStr, TDateTime& aValue) {
  Scanner sc{aStr};
  TDateTime date = 0, time = 0;
  // Starts again from the beginning, as the scanner has already moved: "9:03" fails as a date
  // after the 9 and is then read as a time alone, on day 0.
  if (!ScanDate(sc, date)) return TryStrToTime(aStr, aValue);
  // A date with nothing after it is accepted and means midnight.
  if (!sc.AtEnd() && !(ScanTime(sc, time) && sc.AtEnd())) return false;
  aValue = ComposeDateTime(date, time);
  return true;
}

}  // namespace

std::string FormatDateTime(std::string_view aFormat, TDateTime aDateTime) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  DecodeDate(aDateTime, y, mo, d);
  DecodeTime(aDateTime, h, mi, s, ms);
  std::string out;
  out.reserve(aFormat.size() + 4);
  // At each position the specifiers are tried in lower case and at full length, which is how
  // "yyyymmddhhnnsszzz" divides without separators. "mm" is the month and "nn" the minute.
  for (size_t i = 0; i < aFormat.size();) {
    const std::string_view rest = aFormat.substr(i);
    if (rest.starts_with("yyyy")) {
      AppendNum(out, y, 4), i += 4;
    } else if (rest.starts_with("zzz")) {
      AppendNum(out, ms, 3), i += 3;
    } else if (rest.starts_with("mm")) {
      AppendNum(out, mo, 2), i += 2;
    } else if (rest.starts_with("dd")) {
      AppendNum(out, d, 2), i += 2;
    } else if (rest.starts_with("hh")) {
      AppendNum(out, h, 2), i += 2;
    } else if (rest.starts_with("nn")) {
      AppendNum(out, mi, 2), i += 2;
    } else if (rest.starts_with("ss")) {
      AppendNum(out, s, 2), i += 2;
    } else {
      out += aFormat[i++];
    }
  }
  return out;
}

std::string TVorelDateUtil::FullDatetimeToStr(TDateTime aDateTime) {
  return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", aDateTime);
}

std::string TVorelDateUtil::FullDatetimeToStrEx(TDateTime aDateTime) {
  return FormatDateTime("yyyymmddhhnnsszzz", aDateTime);
}

std::string TVorelDateUtil::DatetimeToStr(TDateTime aDateTime) {
  return FormatDateTime("yyyy-mm-dd hh:nn:ss", aDateTime);
}

TDateTime TVorelDateUtil::FullStrToDateTime(std::string_view aStr) {
  // The last field ends at character 23, so this keeps the reads below in range. Text after that
  // is ignored.
  if (aStr.size() < 23)
    throw EConvertError("'" + std::string(aStr) + "' is not a valid date and time");
  // Positions counted from 1: year 1-4, month 6-7, day 9-10, hour 12-13,
  // minute 15-16, second 18-19, milliseconds 21-23.
  auto field = [&](size_t from, size_t count) {
    int v = 0;
    for (size_t i = from - 1; i < from - 1 + count; ++i)
      v = v * 10 + (static_cast<unsigned char>(aStr[i]) - '0');
    return v;
  };
  return ComposeDateTime(EncodeDate(field(1, 4), field(6, 2), field(9, 2)),
                         EncodeTime(field(12, 2), field(15, 2), field(18, 2), field(21, 3)));
}

TDateTime TVorelDateUtil::StrToDateTime(std::string_view aStr) {
  TDateTime v = 0;
  if (!TryStrToDateTime(aStr, v))
    throw EConvertError("'" + std::string(aStr) + "' is not a valid date and time");
  return v;
}

TDateTime TVorelDateUtil::StrToDate(std::string_view aStr) {
  Scanner sc{aStr};
  TDateTime v = 0;
  // Unlike StrToDateTime, refuses a time after the date: "2019-07-05 09:03" throws.
  if (!ScanDate(sc, v) || !sc.AtEnd())
    throw EConvertError("'" + std::string(aStr) + "' is not a valid date");
  return v;
}

std::string getTimeToStr(TDateTime aTime) {
  // 0 stands for no date here and is answered before it could be shown as 1899-12-30.
  if (aTime == 0) return "\xEC\x83\x9D\xEC\x84\xB1\xEB\x90\xA8";  // created
  int y, m, d, ty, tm, td, yy, ym, yd;
  DecodeDate(aTime, y, m, d);
  // Read once, so that today's year, month and day come from one instant even around midnight.
  const TDateTime now = Now();
  DecodeDate(now, ty, tm, td);
  // Yesterday: the date 24 hours later falls on today.
  DecodeDate(aTime + 1, yy, ym, yd);
  if (y == ty && m == tm && d == td) return FormatDateTime("hh:nn", aTime);
  // Compares calendar days, not elapsed hours: 23:50 seen at 00:10 is already a day ago. Dates in
  // the future fall through to the plain date.
  if (yy == ty && ym == tm && yd == td) return "\xED\x95\x98\xEB\xA3\xA8\xEC\xA0\x84";  // a day ago
  return FormatDateTime("yyyy-mm-dd", aTime);
}

}  // namespace vorel
