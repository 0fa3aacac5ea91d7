// The telephony line scrambler's key table: ten shifts, each a digit from 1 to
// 9, applied cyclically to the first Base64 text of a line. The telephony
// event server keeps the same table; a control and a server with different
// tables read each other's lines as noise. Installations may set their own
// table (THalvexSettings::keyTable, halvex_settings.key_table); this is the
// value every build uses by default, and the loopback telephony event server
// in tests/peers includes this header so that the two never drift apart.
// Header only, so that the peer and the shared library link nothing to share it.
#pragma once

#include <array>
#include <cstdint>

namespace halvex {

inline constexpr std::size_t kKeyTableSize = 10;
using TKeyTable = std::array<std::uint8_t, kKeyTableSize>;

inline constexpr TKeyTable kDefaultKeyTable = {3, 7, 1, 9, 4, 6, 2, 8, 5, 1};

// Every entry must be 1 to 9: a 0 would let a Base64 character pass unchanged,
// and more than 9 could shift '+' (43) down to a zero byte, which ends a line.
constexpr bool IsValidKeyTable(const TKeyTable& keys) {
  for (auto k : keys)
    if (k < 1 || k > 9) return false;
  return true;
}

}  // namespace halvex
