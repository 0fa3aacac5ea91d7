/*
 * Trims, escapes, splits and joins text, keeping no state between calls. The two HTML routines
 * first pass their input through the same line-break step, so both work on CR LF text. The two
 * list routines split and join on one delimiter without quoting, so an item that holds the
 * delimiter comes back as two.
 */
#include "foundation/text/text_util.h"

#include <cctype>
#include <cstddef>
#include <utility>

namespace vorel {

namespace {

std::string NormaliseLineBreaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += "\r\n";
      // Steps over the LF of a CR LF pair, which would otherwise give a second break. The reverse
      // order, LF then CR, counts as two breaks.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (s[i] == '\n') {
      out += "\r\n";
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string Trim(std::string_view aText) {
  // The range kept is [b, e), and a text of blanks alone ends with b == e and gives "". The casts
  // to unsigned keep UTF-8 bytes of 0x80 and up, which a signed char would make negative and so
  // trim.
  size_t b = 0, e = aText.size();
  while (b < e && static_cast<unsigned char>(aText[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(aText[e - 1]) <= ' ') --e;
  return std::string(aText.substr(b, e - b));
}

std::string TrimBlanks(std::string_view aText) {
  const auto b = aText.find_first_not_of(" \t\r\n");
  // For a text of blanks alone; substr would throw on a start of npos.
  if (b == std::string_view::npos) return {};
  const auto e = aText.find_last_not_of(" \t\r\n");
  return std::string(aText.substr(b, e - b + 1));
}

std::string HtmlEncode(std::string_view AStr) {
  const std::string s = NormaliseLineBreaks(AStr);
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string HtmlDecode(std::string_view AStr) {
  const std::string s = NormaliseLineBreaks(AStr);
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  out.reserve(s.size());
  // One pass: a decoded "&" never starts another entity.
  for (size_t i = 0; i < s.size();) {
    bool hit = false;
    if (s[i] == '&')
      for (const auto& [ent, ch] : kEntities)
        if (s.compare(i, ent.size(), ent) == 0) {
          out += ch;
          i += ent.size();
          hit = true;
          break;
        }
    // An "&" that starts none of the four entities is copied as it stands, so "&nbsp;" and "&AMP;"
    // come through unchanged.
    if (!hit) out += s[i++];
  }
  return out;
}

void strToList(const std::string& aTalkUsers, std::vector<std::string>& aList, char aDelimiter) {
  aList.clear();
  if (aTalkUsers.empty()) return;
  size_t start = 0;
  for (;;) {
    const size_t p = aTalkUsers.find(aDelimiter, start);
    // Empty items are kept: with ',' the text "a,,b" gives "a", "", "b", and "a," gives "a", "".
    aList.push_back(
        aTalkUsers.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
}

std::string ListText(const std::vector<std::string>& aList, char aDelimiter) {
  std::string out;
  for (size_t i = 0; i < aList.size(); ++i) {
    // A list of one empty item also joins to "", which strToList reads back as an empty list.
    if (i) out += aDelimiter;
    out += aList[i];
  }
  return out;
}

bool IsHttpAddress(std::string_view aUrl) {
  auto starts = [&](std::string_view aPrefix) {
    if (aUrl.size() < aPrefix.size()) return false;
    // Only the address is lowered, so a prefix passed here must be in lower case already.
    for (std::size_t i = 0; i < aPrefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(aUrl[i])) != aPrefix[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

}  // namespace vorel
