// The fixed date-time texts of the protocols and of the local database.
//
// All three forms are local time, every field zero-padded:
//   full          "yyyy-mm-dd hh:nn:ss.zzz"   2019-07-05 09:03:04.005
//   full compact  "yyyymmddhhnnsszzz"         20190705090304005
//   plain         "yyyy-mm-dd hh:nn:ss"       2019-07-05 09:03:04
//
// The locale-dependent readers (StrToDateTime, StrToDate)
// read the regional format that every installation of the original ran under,
// the Korean defaults: dates "yyyy-mm-dd", times "hh:nn:ss" with an optional
// ".zzz", an hour of one or two digits, and an optional "오전"/"오후" (or
// AM/PM) marker, e.g. "2019-07-05 9:03:04". A date of two numbers is month and
// day of the current year; a two-digit year falls within 50 years of now.
#pragma once

#include <string>
#include <string_view>

#include "foundation/time/date_time.h"

namespace vorel {

class TVorelDateUtil {
 public:
  TVorelDateUtil() = delete;

  static std::string FullDatetimeToStr(TDateTime aDateTime);
  static std::string FullDatetimeToStrEx(TDateTime aDateTime);
  static std::string DatetimeToStr(TDateTime aDateTime);

  // Reads the full form by fixed positions; the separators are not checked.
  // Throws EConvertError when the text is shorter than 23 characters or a
  // field is out of range.
  static TDateTime FullStrToDateTime(std::string_view aStr);

  // Throw EConvertError ("'...' is not a valid date and time" / "... date")
  // on text they cannot read.
  static TDateTime StrToDateTime(std::string_view aStr);
  static TDateTime StrToDate(std::string_view aStr);
};

// Formats with the platform's specifiers that these forms use: yyyy, mm, dd,
// hh, nn, ss, zzz (others are copied as they are). Shared with the logger.
std::string FormatDateTime(std::string_view aFormat, TDateTime aDateTime);

// A list's date text: "생성됨" for 0, "hh:mm" today, "하루전" yesterday, else
// "yyyy-mm-dd" (today by the clock of foundation/time/clock.h).
std::string getTimeToStr(TDateTime aTime);

}  // namespace vorel
