/*
 * Settles the drawing modes at start-up and answers small questions about the system. InitDrawMode
 * combines the system checks, the stored options and the "-a" option of the command line, and
 * leaves its result in the static members of TProjDef; the form without arguments supplies the
 * process's own store and text. The version checks answer from the constants in kLinuxChecks,
 * while getOSVer asks the kernel. ValidEmail stands apart from these and checks a text in a single
 * pass.
 */
#include "foundation/app/proj_def.h"

#include <sys/utsname.h>

#include <atomic>
#include <cstdlib>

#include "foundation/app/app_option.h"
#include "foundation/app/cmd_param_parser.h"
#include "foundation/runtime/logger.h"
#include "foundation/text/utf16.h"

namespace vorel {

// Starts at 0; IsIEVerGTE9 stores the constant here. InitDrawMode does not read it but takes the
// version from aChecks.
int IEMajorVer = 0;

namespace {
constexpr TSystemChecks kLinuxChecks{};
std::atomic<bool> gDragFullWindows{false};
}  // namespace

void TProjDef::InitDrawMode(TAppOption& aOption, const std::string& aCmdLine,
                            const TSystemChecks& aChecks) {
  // With the default checks the second branch runs. The other two force the advanced mode without
  // looking at the command line.
  if (!aChecks.OsVerVista) {
    IsAdvanceMode = true;
    aOption.setOption(aotEnableVorelMenu, true);
  } else if (aChecks.IEMajorVer > 8) {
    TWebCmdParamParser parser(aCmdLine);
    const bool given = parser.OptionExists("-a");
    // A bare "-a" has no value, so like "-a:0" it asks for the mode to be off.
    const bool requested = parser.OptionValues("-a") == "1";
    IsAdvanceMode = aOption.getBoolOption(aotAdvanceMode, false);
    // The store is written only when the command line asks for a change: with "AdvanceMode" stored
    // as "0", "-a:1" turns the mode on and saves it, while "-a:0" writes nothing. Without "-a" the
    // stored value stands.
    if (given && requested != IsAdvanceMode) {
      IsAdvanceMode = requested;
      aOption.setOption(aotAdvanceMode, requested);
    }
  } else {
    IsAdvanceMode = true;
  }
  // setOption above can throw when the file cannot be written; these two modes then keep their
  // earlier values.
  IsGDIPMode = !aOption.getBoolOption(aotD2DUse, false);
  DX9Mode = aOption.getBoolOption(aotDX9Mode, true);
}

void TProjDef::InitDrawMode() {
  // The store must exist before it is dereferenced below; one that is already there is kept.
  if (!gAppOption) CreateAppOption();
  InitDrawMode(*gAppOption, ProcessCmdLine(), kLinuxChecks);
}

bool IsIEVerGTE9() {
  IEMajorVer = kLinuxChecks.IEMajorVer;
  return IEMajorVer > 8;
}

bool getOsVerVista() {
  return kLinuxChecks.OsVerVista;
}

std::string getOSVer() {
  utsname u{};
  if (::uname(&u) != 0) return "0.0.0.0";
  // "6.1.0-13-amd64" -> 6.1.0.0
  std::string out;
  const char* p = u.release;
  for (int part = 0; part < 3; ++part) {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    out += std::to_string(end == p ? 0 : v) + ".";
    p = (*end == '.') ? end + 1 : end;
  }
  return out + "0";
}

bool IsOSGreaterThanEualXP(int /*aServicepackNo*/) {
  return kLinuxChecks.OsVerVista;
}

bool IsWindowsXP() {
  return false;
}

void SetWindowDragMove() {
  gDragFullWindows = false;
}

void RestoreWindowDragMove() {
  gDragFullWindows = false;
}

// A scan over the characters with the states below; the text must be used
// up, end inside a domain label and hold at least two domain labels. The
// rules are kept as they are: no length limits, a domain label may not begin
// with a digit, and a quoted local part may hold any character but CR.
bool ValidEmail(const std::string& email) {
  enum State {
    stStart,
    stLocal,
    stQuoted,
    stEscaped,
    stQuoteClosed,
    stLocalDot,
    stExpectLabel,
    stLabel,
    stHyphen
  };
  auto isAtom = [](char32_t c) {
    // Characters 128 to 255 are allowed in an unquoted local part; blanks, control characters
    // below 32 and 127 are not.
    if (c < 33 || c > 255 || c == 127) return false;
    switch (c) {
      case '(':
      case ')':
      case ',':
      case '.':
      case '/':
      case ':':
      case ';':
      case '<':
      case '>':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '"':
        return false;
      default:
        return true;
    }
  };
  auto isLetter = [](char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  auto isLetterOrDigit = [&](char32_t c) { return isLetter(c) || (c >= '0' && c <= '9'); };

  State st = stStart;
  int labels = 1;
  // Characters are UTF-16 units, as the original scanned them; none above 255
  // is accepted anyway, so a surrogate rejects like any other.
  for (char16_t u : Utf8ToUtf16(email)) {
    const char32_t c = u;
    switch (st) {
      case stStart:
      // The same rule holds at the start and after a dot, so a quoted part may follow one, as in
      // a."b c"@x.y, and "a..b" is rejected.
      case stLocalDot:
        if (isAtom(c))
          st = stLocal;
        else if (c == '"')
          st = stQuoted;
        else
          return false;
        break;
      case stLocal:
        if (c == '@')
          st = stExpectLabel;
        else if (c == '.')
          st = stLocalDot;
        else if (!isAtom(c))
          return false;
        break;
      case stQuoted:
        if (c == '\\')
          st = stEscaped;
        else if (c == '"')
          st = stQuoteClosed;
        else if (c == 13 || c > 255)
          return false;
        break;
      case stEscaped:
        if (c > 255) return false;
        // Whatever followed the backslash is used up, so an escaped quote does not close the
        // quoted part.
        st = stQuoted;
        break;
      case stQuoteClosed:
        if (c == '@')
          st = stExpectLabel;
        else if (c == '.')
          st = stLocalDot;
        else
          return false;
        break;
      case stExpectLabel:
        if (isLetter(c))
          st = stLabel;
        else
          return false;
        break;
      case stLabel:
        if (c == '.') {
          // Waiting for a letter here rejects "a@b..c", and also "a@b.", since the text would end
          // outside a label.
          st = stExpectLabel;
          ++labels;
        } else if (c == '-') {
          st = stHyphen;
        } else if (!isLetterOrDigit(c)) {
          return false;
        }
        break;
      case stHyphen:
        // Hyphens may repeat, but a letter or digit must follow: "a--b" is a valid label, "a-" is
        // not.
        if (isLetterOrDigit(c))
          st = stLabel;
        else if (c != '-')
          return false;
        break;
    }
  }
  return st == stLabel && labels >= 2;
}

}  // namespace vorel
