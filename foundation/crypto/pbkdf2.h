// PBKDF2 with HMAC-SHA1 (RFC 8018, section 5.2), the derivation that keys
// the local database's pages.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vorel {

// Fills aOut with the key derived from aPassword and aSalt after aIterations
// rounds. Each round is two SHA-1 compressions from the HMAC key's inner and
// outer states, computed once (the hardware SHA-1 where the CPU has it).
// Throws std::invalid_argument for no rounds, and for an output longer than
// the construction allows.
void Pbkdf2HmacSha1(std::string_view aPassword, std::span<const std::uint8_t> aSalt,
                    std::uint32_t aIterations, std::span<std::uint8_t> aOut);

}  // namespace vorel
