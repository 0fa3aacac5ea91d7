/*
 * Converts between UTF-8 and UTF-16 and measures or cuts UTF-8 text in UTF-16 units. Whatever
 * reads UTF-8 here steps through it with one decoder, so conversion, length and cut agree on how
 * malformed bytes count. That decoder moves its index by at least one byte whatever it meets,
 * which is what ends the loops on any input.
 */
#include "foundation/text/utf16.h"

namespace vorel {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, advancing `i`. Overlong forms, surrogates
// and values above U+10FFFF are malformed and consume a single byte.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0;
  // The smallest code point that needs this length. A decoded value below it is an overlong form:
  // C0 80 decodes to 0, under 0x80, and is refused.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte with no lead before it, or a lead of 0xF8 and up.
    ++i;
    return kReplacement;
  }
  // Keeps the loop below inside the text. A sequence cut off at the end gives one U+FFFD for each
  // byte left: E2 82 gives two.
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Passes the lead byte only, so the byte that broke the sequence is read afresh: C3 41 gives
      // U+FFFD and then "A".
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

}  // namespace

// Does not check cp: a surrogate or a value above U+10FFFF would be written as malformed UTF-8, so
// the caller rules those out first, as Utf16ToUtf8 does.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = DecodeUtf8(utf8, i);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, whose upper bits give D83D and whose lower ten give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  // Enough for any input: a lone unit takes at most three bytes, and a surrogate pair takes four
  // for its two units.
  out.reserve(utf16.size() * 3);
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

size_t Utf16Length(std::string_view utf8) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size();) n += DecodeUtf8(utf8, i) >= 0x10000 ? 2 : 1;
  return n;
}

std::string Utf16Left(std::string_view utf8, size_t units) {
  size_t n = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    // Decodes on a copy of the index, so that a code point that does not fit leaves i before it.
    // With 2 units, "a" followed by U+1F600 is cut to "a", as 1 + 2 exceeds 2.
    size_t next = i;
    const size_t w = DecodeUtf8(utf8, next) >= 0x10000 ? 2 : 1;
    if (n + w > units) break;
    n += w;
    i = next;
  }
  return std::string(utf8.substr(0, i));
}

}  // namespace vorel
