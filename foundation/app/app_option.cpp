/*
 * Keeps the program's options as text lines in memory and mirrors them to a file. The constructor
 * loads the file into FOptionParam; the getters look a key up there and convert its text, falling
 * back to the caller's default; the setters change one line and then call Save, which writes the
 * whole list again. Lines with unknown keys stay in the list and so survive a rewrite.
 * ReadBoolOptionByName reaches the shared gAppOption by key and copes with it not being made yet.
 */
#include "foundation/app/app_option.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/system/file_info.h"
#include "foundation/system/sys_paths.h"
#include "foundation/text/code_page.h"

namespace vorel {

std::unique_ptr<TAppOption> gAppOption;

void CreateAppOption() {
  gAppOption = std::make_unique<TAppOption>();
}

bool ReadBoolOptionByName(const std::string& aName, bool aDefault) {
  if (!gAppOption) return aDefault;
  // The name must match exactly, letter case included, although the later lookup of the line
  // ignores case: "d2duse" gives aDefault here.
  for (int i = 0; i < aotMaxCount; ++i)
    if (aName == CstAppOptionType[i])
      return gAppOption->getBoolOption(static_cast<EAppOptionType>(i), aDefault);
  return aDefault;
}

namespace {

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters alone, so the result does not depend on the locale and the bytes of
    // other UTF-8 characters must match exactly.
    auto lo = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal number: sign, digits, an optional fraction and exponent.
bool IsDecimalNumber(const std::string& s, bool& aNonZero) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool digits = false;
  aNonZero = false;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    digits = true;
    // The digits before the exponent decide: "0.0" and "0e5" count as zero, "-1" and "0.5" do not.
    aNonZero |= s[i] != '0';
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && IsDigit(s[i]); ++i) {
      digits = true;
      aNonZero |= s[i] != '0';
    }
  }
  // One digit on either side of the point is enough: ".5" and "5." pass, "." and "" do not.
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !IsDigit(s[i])) return false;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  return i == s.size();
}

}  // namespace

bool TryStrToBool(const std::string& aText, bool& aValue) {
  bool nonZero = false;
  if (IsDecimalNumber(aText, nonZero)) {
    aValue = nonZero;
    return true;
  }
  if (SameText(aText, "true")) {
    aValue = true;
    return true;
  }
  if (SameText(aText, "false")) {
    aValue = false;
    return true;
  }
  return false;
}

TAppOption::TAppOption() : TAppOption(ProductFolder(LocalAppDataDir()) + "option.ini") {}

TAppOption::TAppOption(std::string aFilePath) : FFilePath(std::move(aFilePath)) {
  Load();
}

TAppOption::~TAppOption() {
  // An exception leaving a destructor would end the program, so a failed write is caught here.
  try {
    Save();
  } catch (const std::exception& e) {
    AddLog(lolError, std::string("TAppOption: ") + e.what());
  }
}

void TAppOption::Load() {
  std::ifstream in(FFilePath, std::ios::binary);
  if (!in) return;  // a missing file: every option has its caller's default
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string text = AnsiToUtf8(raw);
  size_t i = 0;
  while (i < text.size()) {
    size_t e = text.find_first_of("\r\n", i);
    if (e == std::string::npos) e = text.size();
    FOptionParam.push_back(text.substr(i, e - i));
    i = e;
    // CR LF counts as one line end, and so does a lone CR or LF. "a\r\n\r\nb" gives "a", "" and
    // "b"; a line end that closes the text adds no empty line.
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
}

void TAppOption::Save() const {
  const auto slash = FFilePath.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    // Missing folders are made 0700; a failure here shows up in the write.
    const std::string dir = FFilePath.substr(0, slash);
    // mkdir makes one level at a time, so parents come first: for "/a/b/c" the loop makes "/a" and
    // "/a/b", and the call after it the last folder.
    for (size_t p = dir.find('/', 1); p != std::string::npos; p = dir.find('/', p + 1))
      ::mkdir(dir.substr(0, p).c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
  }
  std::string text;
  for (const auto& l : FOptionParam) text += l + "\r\n";
  const std::string bytes = Utf8ToAnsi(text);
  vorel::WriteFileAtomic(FFilePath, bytes);
}

// The first matching line wins when a key occurs twice. Lines without "=" are passed over, so
// callers can rely on finding one in the line returned.
int TAppOption::IndexOfName(const std::string& aKey) const {
  for (size_t i = 0; i < FOptionParam.size(); ++i) {
    const auto eq = FOptionParam[i].find('=');
    if (eq != std::string::npos && SameText(FOptionParam[i].substr(0, eq), aKey))
      return static_cast<int>(i);
  }
  return -1;
}

std::string TAppOption::getStrOption(EAppOptionType aType) const {
  const int i = IndexOfName(CstAppOptionType[aType]);
  // A missing key and an empty value both come back as "", which the typed getters turn into the
  // default.
  if (i < 0) return {};
  const auto& line = FOptionParam[static_cast<size_t>(i)];
  return line.substr(line.find('=') + 1);
}

bool TAppOption::getBoolOption(EAppOptionType aType, bool aDefault) const {
  bool v = aDefault;
  return TryStrToBool(getStrOption(aType), v) ? v : aDefault;
}

int TAppOption::getIntOption(EAppOptionType aType, int aDefault) const {
  const std::string s = getStrOption(aType);
  int v = 0;
  const char* b = s.data();
  // from_chars takes no "+"; the platform's reader did.
  if (!s.empty() && s[0] == '+' && s.size() > 1 && s[1] != '-') ++b;
  const auto r = std::from_chars(b, s.data() + s.size(), v);
  // The whole text must be used up and fit an int: "5x" and "99999999999" both give aDefault.
  return (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) ? aDefault : v;
}

void TAppOption::setOption(EAppOptionType aType, const std::string& aValue) {
  const std::string key = CstAppOptionType[aType];
  const int i = IndexOfName(key);
  // An empty value removes the line instead of leaving "key=" behind; an existing key is changed
  // in place, which keeps the order of the lines.
  if (aValue.empty()) {
    if (i >= 0) FOptionParam.erase(FOptionParam.begin() + i);
  } else if (i >= 0) {
    FOptionParam[static_cast<size_t>(i)] = key + "=" + aValue;
  } else {
    FOptionParam.push_back(key + "=" + aValue);
  }
  Save();
}

void TAppOption::setOption(EAppOptionType aType, bool aValue) {
  setOption(aType, std::string(aValue ? "-1" : "0"));
}

void TAppOption::setOption(EAppOptionType aType, int aValue) {
  setOption(aType, std::to_string(aValue));
}

}  // namespace vorel
