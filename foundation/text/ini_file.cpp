/*
 * Holds an INI file in memory as an ordered list of sections and keys, and writes it back whole.
 * Load fills the list once, the typed readers all go through ReadString, and the typed writers go
 * through WriteString. WriteString ends in Changed, where the subclass decides whether UpdateFile
 * runs at once. Since a save is built from memory alone, edits that others make to the file after
 * loading are overwritten.
 */
#include "foundation/text/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <type_traits>

#include "foundation/text/code_page.h"
#include "foundation/time/date_util.h"

namespace vorel {
namespace {

// Folds only a-z, byte by byte, so the bytes of non-ASCII UTF-8 characters must match exactly.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The result points into the argument's text, which must outlive it.
std::string_view Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Optional sign, then decimal digits or "$"/"0x" and hexadecimal digits, the
// whole text; hexadecimal covers the unsigned range and wraps, as the
// platform's conversion did.
template <typename T>
bool ParseInt(std::string_view s, T& out) {
  using U = std::make_unsigned_t<T>;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // A sign or prefix with no digits after it ("-", "$", "0x") is not a number. On every failure
  // out stays untouched.
  if (s.empty()) return false;
  // For int32_t the limit is 2147483647 in decimal, 2147483648 after a minus, and 4294967295 in
  // hexadecimal, so "$FFFFFFFF" reads as -1.
  const U limit = base == 16 ? static_cast<U>(~U{0})
                             : static_cast<U>(static_cast<U>(~U{0}) / 2 + (neg ? 1 : 0));
  U v = 0;
  for (char c : s) {
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    if (d < 0) return false;
    // Tests before multiplying, so v never overflows. With limit 2147483647 and v 214748364, digit
    // 7 passes (2147483640 / 10 = 214748364), while digit 8 fails (2147483639 / 10 = 214748363).
    if (v > (limit - static_cast<U>(d)) / static_cast<U>(base)) return false;
    v = static_cast<U>(v * static_cast<U>(base) + static_cast<U>(d));
  }
  // Negates in the unsigned type, where the lowest value is no overflow: 2147483648 stays the same
  // bits and becomes -2147483648.
  if (neg) v = static_cast<U>(U{0} - v);
  out = static_cast<T>(v);
  return true;
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

TCustomIniFile::TCustomIniFile(std::string aFileName, mode_t aFileMode, TIniEncoding aEncoding)
    : FFileName(std::move(aFileName)), FFileMode(aFileMode), FEncoding(aEncoding) {
  Load();
}

void TCustomIniFile::Load() {
  std::ifstream in(FFileName, std::ios::binary);
  // A file that cannot be opened is no error: the object starts empty and reads give their
  // defaults.
  if (!in) return;
  std::ostringstream raw;
  raw << in.rdbuf();
  const std::string text = FEncoding == TIniEncoding::ieAnsi ? AnsiToUtf8(raw.str()) : raw.str();
  TSection* cur = nullptr;
  std::string_view rest = text;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);  // a UTF-8 mark
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // Text after "]" is ignored, and a header without "]" takes the rest of the line: "[Main"
      // gives "Main".
      const std::string_view name =
          Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      // A section header that appears again continues the earlier section, so its keys are merged
      // there.
      cur = FindSection(name);
      if (!cur) {
        FSections.push_back(TSection{std::string(name), {}});
        cur = &FSections.back();
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (!cur || eq == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    // The length check keeps a value that is a single quote character from counting as its own
    // closing quote.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    bool seen = false;
    // The first of several equal keys wins; later ones are dropped and vanish at the next save.
    for (const TKey& k : cur->Keys) seen = seen || SameText(k.Name, key);
    if (!seen) cur->Keys.push_back(TKey{std::string(key), std::string(value)});
  }
}

const TCustomIniFile::TSection* TCustomIniFile::FindSection(std::string_view aSection) const {
  for (const TSection& s : FSections)
    if (SameText(s.Name, aSection)) return &s;
  return nullptr;
}

// The pointer holds only until a section is added, since FSections may then move its elements.
TCustomIniFile::TSection* TCustomIniFile::FindSection(std::string_view aSection) {
  for (TSection& s : FSections)
    if (SameText(s.Name, aSection)) return &s;
  return nullptr;
}

// The default stands in only for a missing section or key; a key with an empty value gives "".
std::string TCustomIniFile::ReadString(std::string_view aSection, std::string_view aIdent,
                                       std::string_view aDefault) const {
  if (const TSection* s = FindSection(aSection))
    for (const TKey& k : s->Keys)
      if (SameText(k.Name, aIdent)) return k.Value;
  return std::string(aDefault);
}

int32_t TCustomIniFile::ReadInteger(std::string_view aSection, std::string_view aIdent,
                                    int32_t aDefault) const {
  int32_t v = 0;
  // A missing key reads as "", which ParseInt rejects, so it too ends in the default. The
  // temporary string lives until the whole expression is done, which keeps the trimmed view valid.
  return ParseInt(Trim(ReadString(aSection, aIdent, "")), v) ? v : aDefault;
}

int64_t TCustomIniFile::ReadInt64(std::string_view aSection, std::string_view aIdent,
                                  int64_t aDefault) const {
  int64_t v = 0;
  return ParseInt(Trim(ReadString(aSection, aIdent, "")), v) ? v : aDefault;
}

bool TCustomIniFile::ReadBool(std::string_view aSection, std::string_view aIdent,
                              bool aDefault) const {
  // Any number but 0 is true; a word such as "true" is not a number and gives the default.
  return ReadInteger(aSection, aIdent, aDefault ? 1 : 0) != 0;
}

TDateTime TCustomIniFile::ReadDateTime(std::string_view aSection, std::string_view aIdent,
                                       TDateTime aDefault) const {
  const std::string text = ReadString(aSection, aIdent, "");
  if (text.empty()) return aDefault;
  try {
    return TVorelDateUtil::StrToDateTime(text);
  } catch (const EConvertError&) {
    return aDefault;
  }
}

void TCustomIniFile::WriteString(std::string_view aSection, std::string_view aIdent,
                                 std::string_view aValue) {
  // Load trims names, so an untrimmed one would not match itself after a reload.
  const std::string_view section = Trim(aSection), key = Trim(aIdent);
  if (section.empty() || HasLineBreak(section) || section.find(']') != std::string_view::npos)
    throw EIniFileException("Invalid INI section name: " + std::string(aSection));
  if (key.empty() || HasLineBreak(key) || key.find('=') != std::string_view::npos ||
      key[0] == '[' || key[0] == ';')
    throw EIniFileException("Invalid INI key name: " + std::string(aIdent));
  std::string value(aValue);
  // A line break inside a value would end its line, and Load would take the remainder for a
  // separate line.
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';
  TSection* s = FindSection(section);
  if (!s) {
    FSections.push_back(TSection{std::string(section), {}});
    s = &FSections.back();
  }
  bool found = false;
  for (TKey& k : s->Keys)
    if (SameText(k.Name, key)) {
      // Only the value changes; the key keeps its place and the spelling it was first stored with.
      k.Value = value;
      found = true;
      break;
    }
  if (!found) s->Keys.push_back(TKey{std::string(key), value});
  // Runs even when the value is unchanged. If the save throws, the new value is already in memory.
  Changed();
}

void TCustomIniFile::WriteInteger(std::string_view aSection, std::string_view aIdent,
                                  int32_t aValue) {
  WriteString(aSection, aIdent, std::to_string(aValue));
}

void TCustomIniFile::WriteInt64(std::string_view aSection, std::string_view aIdent,
                                int64_t aValue) {
  WriteString(aSection, aIdent, std::to_string(aValue));
}

void TCustomIniFile::WriteBool(std::string_view aSection, std::string_view aIdent, bool aValue) {
  WriteString(aSection, aIdent, aValue ? "1" : "0");
}

void TCustomIniFile::WriteDateTime(std::string_view aSection, std::string_view aIdent,
                                   TDateTime aValue) {
  WriteString(aSection, aIdent, TVorelDateUtil::FullDatetimeToStr(aValue));
}

bool TCustomIniFile::ValueExists(std::string_view aSection, std::string_view aIdent) const {
  if (const TSection* s = FindSection(aSection))
    for (const TKey& k : s->Keys)
      if (SameText(k.Name, aIdent)) return true;
  return false;
}

// Returns copies in file order; a missing section and one without keys both give an empty list.
std::vector<std::pair<std::string, std::string>> TCustomIniFile::ReadSectionValues(
    std::string_view aSection) const {
  std::vector<std::pair<std::string, std::string>> out;
  if (const TSection* s = FindSection(aSection))
    for (const TKey& k : s->Keys) out.emplace_back(k.Name, k.Value);
  return out;
}

void TCustomIniFile::UpdateFile() {
  std::string text;
  for (size_t i = 0; i < FSections.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += "[" + FSections[i].Name + "]\r\n";
    for (const TKey& k : FSections[i].Keys) text += k.Name + "=" + k.Value + "\r\n";
  }
  // Memory holds UTF-8. A character that the code page lacks is saved as "?", while memory keeps
  // it until the file is loaded anew.
  if (FEncoding == TIniEncoding::ieAnsi) text = Utf8ToAnsi(text);

  // The temporary file sits in the target's folder because rename cannot cross file systems.
  // mkstemp fills in the X's in place, so tmp then holds the real name.
  std::string tmp = FFileName + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  bool ok = fd >= 0;
  if (ok) {
    // Sets the exact mode, which the umask does not narrow, before any content is written.
    ok = ::fchmod(fd, FFileMode) == 0;
    for (size_t done = 0; ok && done < text.size();) {
      // A write may take only part of the text, so done advances by what was accepted. An
      // interrupted call is repeated; a result of 0 counts as failure and prevents an endless
      // loop.
      const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += static_cast<size_t>(w);
    }
    // The new contents reach the disk before the name points at them, so a
    // crash leaves the old file or the new one, never a torn one.
    ok = ok && (!FSyncOnSave || ::fsync(fd) == 0);
    // close stands first so that the descriptor is released even after an earlier step failed.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), FFileName.c_str()) == 0;
    // After a failure the target still has its old contents, and only the temporary file is
    // removed.
    if (!ok) ::unlink(tmp.c_str());
  }
  if (!ok) throw EIniFileException("Unable to write to " + FFileName);
}

}  // namespace vorel
