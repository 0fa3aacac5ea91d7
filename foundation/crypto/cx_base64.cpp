#include "foundation/crypto/cx_base64.h"

#include <array>
#include <cstdint>

namespace vorel::cxBase64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kPad = 64;
constexpr std::uint8_t kBad = 255;

// Every low byte maps to 0..63, the pad marker or kBad (values of 128 and
// above included, which a 128-entry table could not index).
constexpr std::array<std::uint8_t, 256> MakeTable() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  t['='] = kPad;
  return t;
}
constexpr auto kTable = MakeTable();

}  // namespace

std::u16string Base64Encode(std::u16string_view aText) {
  std::u16string out;
  out.reserve((aText.size() + 2) / 3 * 4);
  auto byteAt = [&aText](std::size_t i) { return static_cast<std::uint32_t>(aText[i] & 0xFF); };
  std::size_t i = 0;
  for (; i + 3 <= aText.size(); i += 3) {
    const std::uint32_t v = (byteAt(i) << 16) | (byteAt(i + 1) << 8) | byteAt(i + 2);
    for (int k = 3; k >= 0; --k)
      out.push_back(static_cast<char16_t>(kAlphabet[(v >> (6 * k)) & 63]));
  }
  if (const std::size_t rest = aText.size() - i; rest > 0) {
    const std::uint32_t v = (byteAt(i) << 16) | (rest == 2 ? byteAt(i + 1) << 8 : 0);
    out.push_back(static_cast<char16_t>(kAlphabet[v >> 18]));
    out.push_back(static_cast<char16_t>(kAlphabet[(v >> 12) & 63]));
    out.push_back(rest == 2 ? static_cast<char16_t>(kAlphabet[(v >> 6) & 63]) : u'=');
    out.push_back(u'=');
  }
  return out;
}

std::u16string Base64Decode(std::u16string_view aText) {
  std::u16string out;
  out.reserve(aText.size() / 4 * 3);
  std::array<std::uint8_t, 4> g{};
  int n = 0;
  for (const char16_t ch : aText) {
    const auto low = static_cast<std::uint8_t>(ch & 0xFF);
    if (low == '\r' || low == '\n') continue;
    g[static_cast<std::size_t>(n++)] = kTable[low];
    if (n < 4) continue;
    n = 0;
    // A bad character (kBad) or the pad marker takes part with its low six
    // bits, giving wrong bytes rather than an error.
    out.push_back(
        static_cast<char16_t>(static_cast<std::uint8_t>((g[0] << 2) | ((g[1] & 63) >> 4))));
    if (g[2] != kPad)
      out.push_back(
          static_cast<char16_t>(static_cast<std::uint8_t>((g[1] << 4) | ((g[2] & 63) >> 2))));
    if (g[3] != kPad)
      out.push_back(static_cast<char16_t>(static_cast<std::uint8_t>((g[2] << 6) | (g[3] & 63))));
  }
  return out;
}

}  // namespace vorel::cxBase64
