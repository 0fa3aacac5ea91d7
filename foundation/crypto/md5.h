// MD5 (RFC 1321) over the shared hash context (foundation/crypto/hash.h).
//
// Init, then any number of updates, then one final; the Full forms do all
// three. Lengths are 32-bit signed; 0 or less adds nothing.
#pragma once

#include <cstdint>

#include "foundation/crypto/hash.h"

namespace vorel {

void MD5Init(THashContext& aContext);
void MD5UpdateXL(THashContext& aContext, const void* Msg, std::int32_t Len);
// Appends the first bitlen (1 to 7) bits of BData, most significant first (any
// other bitlen appends nothing), pads, writes the digest to the start of
// Digest and zeroes the context.
void MD5FinalBitsEx(THashContext& aContext, THashDigest& Digest, std::uint8_t BData, int bitlen);
void MD5FinalEx(THashContext& aContext, THashDigest& Digest);
void MD5Final(THashContext& aContext, TMD5Digest& Digest);
void MD5FullXL(TMD5Digest& Digest, const void* Msg, std::int32_t Len);
void MD5Full(TMD5Digest& Digest, const void* Msg, std::int32_t Len);

}  // namespace vorel
