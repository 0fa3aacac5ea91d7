/*
 * Converts bytes to Base64 text and back through tables built at compile time. The encoder packs
 * three bytes into a 24-bit value and cuts it into four 6-bit digits; the decoder reverses this
 * with a 256-entry table that also settles which characters to skip. The tables are constant, so
 * calls need no order or locking.
 */
#include "telephony/base64.h"

#include <array>
#include <cstdint>

namespace halvex {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Digit value of each byte; -1 for characters the decoder skips, 0 for "=".
constexpr std::array<std::int8_t, 256> MakeDigits() {
  std::array<std::int8_t, 256> d{};
  // Zero is the digit of "A", so bytes outside the alphabet need -1 to be told apart from it.
  for (auto& v : d) v = -1;
  for (int i = 0; i < 64; ++i)
    d[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  d['='] = 0;
  return d;
}
constexpr auto kDigits = MakeDigits();

}  // namespace

bool IsBase64Char(char c) {
  return c != '=' && kDigits[static_cast<unsigned char>(c)] >= 0;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16 |
                      static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                      static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // "M" (0x4D) becomes 0x4D0000, whose first two digits are 19 and 16, written "TQ==".
    std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  char group[4];
  std::size_t n = 0;
  auto emit = [&](std::size_t bytes) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k)
      v = v << 6 |
          static_cast<std::uint32_t>(k < n ? kDigits[static_cast<unsigned char>(group[k])] : 0);
    for (std::size_t k = 0; k < bytes; ++k) out += static_cast<char>((v >> (16 - 8 * k)) & 0xFF);
  };
  for (char c : text) {
    if (kDigits[static_cast<unsigned char>(c)] < 0) continue;
    group[n++] = c;
    if (n < 4) continue;
    emit(group[3] != '=' ? 3 : group[2] != '=' ? 2 : 1);
    n = 0;
  }
  // Unpadded "TQ" leaves n at 2 and gives one byte, "M"; a lone character holds 6 bits, too few
  // for a byte.
  if (n >= 2) emit(n - 1);
  return out;
}

}  // namespace halvex
