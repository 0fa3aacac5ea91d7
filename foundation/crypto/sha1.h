// SHA-1 (FIPS 180-4) over the shared hash context (foundation/crypto/hash.h).
//
// Init, then any number of updates, then one final; the Full forms do all
// three. Lengths are 32-bit signed; 0 or less adds nothing.
#pragma once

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

}  // namespace vorel
