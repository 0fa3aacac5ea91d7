/*
 * Two alphabets share one encoder and one decoder here, both templates over the result container.
 * The public functions pick the alphabet and container, then pass on a pointer with a byte or
 * group count. Decoding looks each character up in a table built at compile time, where 0xFF marks
 * a character to stop at. Length checks sit in the public functions: Decode takes its group count
 * as given and reads up to four bytes for each group. No mutable state is shared between calls.
 */
#include "foundation/crypto/base64.h"

#include <array>

namespace vorel {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Value of each byte in an alphabet, 0xFF for bytes outside it.
using DecodeTable = std::array<std::uint8_t, 256>;
// 0xFF cannot clash with a real value, since those end at 63. The bound of 64 keeps the string's
// closing zero out of the table.
constexpr DecodeTable MakeTable(const char* aAlphabet) {
  DecodeTable t{};
  for (auto& v : t) v = 0xFF;
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(aAlphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr DecodeTable kStdTable = MakeTable(kStd);
constexpr DecodeTable kUrlTable = MakeTable(kUrl);

template <typename Out>
Out Encode(const std::uint8_t* p, std::size_t n, const char* aAlphabet, bool aPad) {
  Out out;
  // Exact with padding, an upper bound without it: 4 bytes reserve 8 characters, of which unpadded
  // output uses 6.
  out.reserve((n + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    out.push_back(static_cast<typename Out::value_type>(aAlphabet[v >> 18]));
    out.push_back(static_cast<typename Out::value_type>(aAlphabet[(v >> 12) & 63]));
    out.push_back(static_cast<typename Out::value_type>(aAlphabet[(v >> 6) & 63]));
    out.push_back(static_cast<typename Out::value_type>(aAlphabet[v & 63]));
  }
  if (const std::size_t rest = n - i; rest > 0) {
    // Missing bytes count as zero bits. The single byte 0x41 gives v = 0x410000, whose top two
    // 6-bit values are both 16, hence "QQ", then "==" when padded.
    const std::uint32_t v =
        (std::uint32_t{p[i]} << 16) | (rest == 2 ? std::uint32_t{p[i + 1]} << 8 : 0);
    out.push_back(static_cast<typename Out::value_type>(aAlphabet[v >> 18]));
    out.push_back(static_cast<typename Out::value_type>(aAlphabet[(v >> 12) & 63]));
    if (rest == 2) out.push_back(static_cast<typename Out::value_type>(aAlphabet[(v >> 6) & 63]));
    if (aPad) {
      out.push_back('=');
      if (rest == 1) out.push_back('=');
    }
  }
  return out;
}

// Decodes `aGroups` groups of four characters. Output length is 3 x groups,
// shortened by 1 when the first character outside the alphabet is the fourth
// of its group and by 2 when it is an earlier one; bytes after the stop stay
// zero. See the header for why this shape is kept.
template <typename Out>
Out Decode(const std::uint8_t* p, std::size_t aGroups, const DecodeTable& aTable) {
  Out out(aGroups * 3, 0);
  for (std::size_t g = 0; g < aGroups; ++g) {
    const std::uint8_t* q = p + 4 * g;
    std::uint32_t c[4];
    int stop = 4;
    for (int k = 0; k < 4; ++k) {
      c[k] = aTable[q[k]];
      if (c[k] == 0xFF) {
        stop = k;
        break;
      }
    }
    // The byte view lets the same code fill a std::string and a TBytes.
    auto* o = reinterpret_cast<std::uint8_t*>(out.data()) + 3 * g;
    if (stop == 4) {
      o[0] = static_cast<std::uint8_t>((c[0] << 2) | (c[1] >> 4));
      o[1] = static_cast<std::uint8_t>((c[1] << 4) | (c[2] >> 2));
      o[2] = static_cast<std::uint8_t>((c[2] << 6) | c[3]);
      continue;
    }
    // For "QQ==" the stop is 2: (16 << 2) | (16 >> 4) gives 0x41, and the length becomes 3 - 2 =
    // 1. For "QUI=" it is 3, giving 0x41 0x42 and length 2.
    switch (stop) {
      case 3:
        o[0] = static_cast<std::uint8_t>((c[0] << 2) | (c[1] >> 4));
        o[1] = static_cast<std::uint8_t>((c[1] << 4) | (c[2] >> 2));
        break;
      case 2:
        o[0] = static_cast<std::uint8_t>((c[0] << 2) | (c[1] >> 4));
        break;
      case 1:
        o[0] = static_cast<std::uint8_t>(c[0] >> 4);
        break;
      // No byte is written but the cut below is still 2, so "====" gives one zero byte.
      default:
        break;
    }
    // The cut is taken from the full length, not from the group reached: with three groups, a stop
    // at the fourth character of the first still returns 8 bytes.
    out.resize(aGroups * 3 - (stop == 3 ? 1 : 2));
    break;
  }
  return out;
}

const std::uint8_t* Bytes(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

}  // namespace

TBytes syn_Base64Encode(const TBytes& aData, bool aWithPadding) {
  return Encode<TBytes>(aData.data(), aData.size(), kStd, aWithPadding);
}

std::string syn_Base64URLEncode(std::string_view aData, bool aWithPadding) {
  return Encode<std::string>(Bytes(aData), aData.size(), kUrl, aWithPadding);
}

TBytes syn_Base64URLEncode(const TBytes& aData, bool aWithPadding) {
  return Encode<TBytes>(aData.data(), aData.size(), kUrl, aWithPadding);
}

TBytes syn_Base64Decode(const TBytes& aText) {
  if (aText.empty() || aText.size() % 4 != 0) return {};
  return Decode<TBytes>(aText.data(), aText.size() / 4, kStdTable);
}

std::string syn_Base64URLDecode(const char* aText, std::size_t aLen) {
  // Tested before the view is built, because a string_view over a null pointer with a non-zero
  // length is not valid.
  if (aText == nullptr) return {};
  return syn_Base64URLDecode(std::string_view(aText, aLen));
}

std::string syn_Base64URLDecode(std::string_view aText) {
  if (aText.empty() || aText.size() % 4 != 0) return {};
  return Decode<std::string>(Bytes(aText), aText.size() / 4, kUrlTable);
}

TBytes syn_Base64URLDecode(const TBytes& aText) {
  return Decode<TBytes>(aText.data(), aText.size() / 4, kUrlTable);
}

// The length is not tested: "QQ=" passes here, while syn_Base64Decode returns nothing for it.
bool IsBase64Text(std::string_view aText) {
  if (aText.empty()) return false;
  std::size_t pad = 0;
  for (const unsigned char c : aText) {
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad > 0) return false;  // data after padding
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    c == '+' || c == '/';
    if (!ok) return false;
  }
  return pad <= 2;
}

}  // namespace vorel
