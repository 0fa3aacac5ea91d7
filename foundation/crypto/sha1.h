// SHA-1 (FIPS 180-4) over the shared hash context (foundation/crypto/hash.h).
//
// Init, then any number of updates, then one final; the Full forms do all
// three. Lengths are 32-bit signed; 0 or less adds nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/crypto/hash.h"

namespace vorel {

void SHA1Init(THashContext& aContext);
void SHA1UpdateXL(THashContext& aContext, const void* Msg, std::int32_t Len);
// Appends the first bitlen (1 to 7) bits of BData, most significant first (any
// other bitlen appends nothing), pads, writes the digest to the start of
// Digest and zeroes the context.
void SHA1FinalBitsEx(THashContext& aContext, THashDigest& Digest, std::uint8_t BData, int bitlen);
void SHA1FinalEx(THashContext& aContext, THashDigest& Digest);
void SHA1Final(THashContext& aContext, TSHA1Digest& Digest);
void SHA1FullXL(TSHA1Digest& Digest, const void* Msg, std::int32_t Len);
void SHA1Full(TSHA1Digest& Digest, const void* Msg, std::int32_t Len);

// SHA-1's starting chaining state.
inline constexpr std::uint32_t kSHA1InitialState[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE,
                                                       0x10325476, 0xC3D2E1F0};
// The compression function alone: aCount 64-byte blocks at aBlocks into the
// five-word chaining state aState, the hardware instructions where the CPU
// has them. For constructions that pad their own blocks (PBKDF2's rounds).
void SHA1Compress(std::uint32_t* aState, const std::uint8_t* aBlocks, std::size_t aCount);

}  // namespace vorel
