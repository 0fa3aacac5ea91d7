/*
 * Runs two Base64 passes with a key shift between them, and the inverse, which decodes what it can
 * while a separate flag records whether each stage was well formed.
 */
#include "telephony/scramble.h"

#include <cstdint>

#include "telephony/base64.h"

namespace halvex {
namespace {

std::string_view UpToZero(std::string_view s) {
  return s.substr(0, s.find('\0'));
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A well-formed Base64 text: alphabet characters in whole groups of four,
// "=" only as padding at the end; blanks are allowed anywhere.
bool IsWellFormedBase64(std::string_view text) {
  std::size_t count = 0, pad = 0;
  for (char c : text) {
    if (IsBlank(c)) continue;
    if (c == '=') {
      ++pad;
    } else if (!IsBase64Char(c) || pad > 0) {
      return false;
    }
    ++count;
  }
  // Padding counts toward the group: "QQ==" passes with count 4 and pad 2, "QQ" fails with count
  // 2, and an empty text passes.
  return count % 4 == 0 && pad <= 2;
}

}  // namespace

std::string ScrambleText(std::string_view text, const TKeyTable& keys) {
  std::string first = Base64Encode(UpToZero(text));
  for (std::size_t i = 0; i < first.size(); ++i)
    first[i] = static_cast<char>(static_cast<std::uint8_t>(first[i]) - keys[i % kKeyTableSize]);
  return Base64Encode(UpToZero(first));
}

bool UnscrambleText(std::string_view text, std::string& out, const TKeyTable& keys) {
  bool wellFormed = IsWellFormedBase64(text);
  std::string middle = Base64Decode(text);
  std::size_t cut = UpToZero(middle).size();
  // Compared before the resize, which would hide that a zero byte cut the text.
  wellFormed = wellFormed && cut == middle.size();
  middle.resize(cut);
  // Byte arithmetic wraps modulo 256, so adding the same key entry exactly undoes the subtraction
  // in ScrambleText.
  for (std::size_t i = 0; i < middle.size(); ++i)
    middle[i] = static_cast<char>(static_cast<std::uint8_t>(middle[i]) + keys[i % kKeyTableSize]);
  wellFormed = wellFormed && IsWellFormedBase64(middle) &&
               middle.find_first_of(" \t\r\n") == std::string::npos;
  out = Base64Decode(UpToZero(middle));
  std::size_t clear = UpToZero(out).size();
  wellFormed = wellFormed && clear == out.size();
  out.resize(clear);
  return wellFormed;
}

}  // namespace halvex
