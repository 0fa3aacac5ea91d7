#include "telephony/wire_text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace halvex {
namespace {

bool IsUtf8Name(const std::string& name) {
  return name == "UTF-8" || name == "utf-8";
}

// Bytes of the malformed sequence at the start of `s`: a lead byte with the
// continuation bytes that follow it, up to the length the lead announces.
std::size_t BadUtf8Length(std::string_view s) {
  auto lead = static_cast<unsigned char>(s[0]);
  std::size_t skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
  for (std::size_t k = 1; k < skip && k < s.size(); ++k)
    if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) skip = k;
  return std::min(skip, s.size());
}

// Length of the well-formed UTF-8 character at the start of `s` (no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t Utf8CharLength(std::string_view s) {
  auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return 1;
  std::size_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  std::uint32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto t = static_cast<unsigned char>(s[k]);
    if ((t & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (t & 0x3F);
  }
  constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// UTF-8 to UTF-8: a server or host speaking UTF-8 still gets well-formed
// text, with one "?" per malformed sequence as in the other code pages.
std::string CleanUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    std::size_t n = Utf8CharLength(in.substr(i));
    if (n > 0) {
      out.append(in.substr(i, n));
      i += n;
    } else {
      out += '?';
      i += BadUtf8Length(in.substr(i));
    }
  }
  return out;
}

std::string Convert(std::string_view in, const char* to, const char* from, bool fromUtf8) {
  iconv_t cd = iconv_open(to, from);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's error value, (iconv_t)-1
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out(in.size() * 3 + 8, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  std::size_t used = 0;
  while (srcLeft > 0) {
    char* dst = out.data() + used;
    std::size_t dstLeft = out.size() - used;
    std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    used = static_cast<std::size_t>(dst - out.data());
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // One "?" per bad sequence: a whole UTF-8 character, or a lead and trail
    // byte pair of a double-byte code page.
    auto lead = static_cast<unsigned char>(*src);
    std::size_t skip = 1;
    if (fromUtf8) {
      skip = BadUtf8Length(std::string_view(src, srcLeft));
    } else if (lead >= 0x81 && srcLeft >= 2 && static_cast<unsigned char>(src[1]) >= 0x41) {
      skip = 2;
    }
    if (skip > srcLeft) skip = srcLeft;
    src += skip;
    srcLeft -= skip;
    if (used == out.size()) out.resize(out.size() * 2);
    out[used++] = '?';
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  out.resize(used);
  return out;
}

}  // namespace

bool IsUsableCodePage(const std::string& codePage) {
  if (codePage.empty()) return false;
  for (const auto& [to, from] :
       {std::pair{codePage.c_str(), "UTF-8"}, std::pair{"UTF-8", codePage.c_str()}}) {
    iconv_t cd = iconv_open(to, from);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's error value, (iconv_t)-1
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
  }
  // ASCII, zero byte included, must come through unchanged in both
  // directions: no byte-order mark, no shift sequence, no wider units.
  std::string ascii(128, '\0');
  for (std::size_t i = 0; i < ascii.size(); ++i) ascii[i] = static_cast<char>(i);
  return Convert(ascii, codePage.c_str(), "UTF-8", true) == ascii &&
         Convert(ascii, "UTF-8", codePage.c_str(), false) == ascii;
}

std::string ToWire(std::string_view utf8, const std::string& codePage) {
  if (IsUtf8Name(codePage)) return CleanUtf8(utf8);
  if (utf8.empty()) return {};
  return Convert(utf8, codePage.c_str(), "UTF-8", true);
}

std::string FromWire(std::string_view bytes, const std::string& codePage) {
  if (IsUtf8Name(codePage)) return CleanUtf8(bytes);
  if (bytes.empty()) return {};
  return Convert(bytes, "UTF-8", codePage.c_str(), false);
}

}  // namespace halvex
