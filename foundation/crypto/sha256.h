// SHA-256 (FIPS 180-4) over the shared hash context (foundation/crypto/hash.h).
//
// Init, then any number of updates, then one final; the Full forms do all
// three. Lengths are 32-bit signed; 0 or less adds nothing.
#pragma once

#include <cstdint>

#include "foundation/crypto/hash.h"

namespace vorel {

void SHA256Init(THashContext& aContext);
void SHA256UpdateXL(THashContext& aContext, const void* Msg, std::int32_t Len);
// Appends the first bitlen (1 to 7) bits of BData, most significant first (any
// other bitlen appends nothing), pads, writes the digest to the start of
// Digest and zeroes the context.
void SHA256FinalBitsEx(THashContext& aContext, THashDigest& Digest, std::uint8_t BData, int bitlen);
void SHA256FinalEx(THashContext& aContext, THashDigest& Digest);
void SHA256Final(THashContext& aContext, TSHA256Digest& Digest);
void SHA256FullXL(TSHA256Digest& Digest, const void* Msg, std::int32_t Len);
void SHA256Full(TSHA256Digest& Digest, const void* Msg, std::int32_t Len);

}  // namespace vorel
