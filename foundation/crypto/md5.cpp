/*
 * Computes MD5 by supplying its block function, start values and descriptor to the shared hash
 * code. MD5Init sets the four state words, updates feed bytes through hash_detail::Update to
 * Compress, and each final form ends in MD5FinalBitsEx, which pads and writes the digest. The
 * one-call forms run the same three steps on a local context. The descriptor exposes these
 * functions to the registry, so a lookup by number reaches the same code.
 */
#include "foundation/crypto/md5.h"

#include <cstring>

namespace vorel {
namespace {

// n must be 1 to 31, because a shift by 32 is undefined; the shifts in S run from 4 to 23.
inline std::uint32_t Rol(std::uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// Per-round shift amounts and the sine-derived constants of RFC 1321.
constexpr int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr std::uint32_t T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Mixes count blocks into s[0] to s[3] and leaves the other state words alone. A count of 0
// changes nothing.
void Compress(std::uint32_t* s, const std::uint8_t* p, std::size_t count) {
  for (; count > 0; --count, p += 64) {
    std::uint32_t x[16];
    // Builds each word low byte first, so bytes 01 02 03 04 give 0x04030201. Reading single bytes
    // works on any CPU byte order and at any alignment, which matters because Update passes
    // pointers into the caller's message.
    for (std::size_t i = 0; i < 16; ++i)
      x[i] = std::uint32_t{p[4 * i]} | (std::uint32_t{p[4 * i + 1]} << 8) |
             (std::uint32_t{p[4 * i + 2]} << 16) | (std::uint32_t{p[4 * i + 3]} << 24);
    std::uint32_t a = s[0], b = s[1], c = s[2], d = s[3];
    // The 64 steps spelt out, so that every shift and constant is immediate.
#define VOREL_MD5_STEP(f, a, b, c, d, i, k) ((a) = (b) + Rol((a) + (f) + T[i] + x[k], S[i]))
// A bitwise choice without a separate NOT: where a bit of b is 1 the result is c's bit, otherwise
// d's.
#define VOREL_MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
// The same choice steered by d: b's bit where d is 1, otherwise c's.
#define VOREL_MD5_G(b, c, d) ((c) ^ ((d) & ((b) ^ (c))))
#define VOREL_MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define VOREL_MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))
// Each step overwrites one variable and the roles move round by one. After four steps they are
// back in place, so the next call can use the same names.
#define VOREL_MD5_ROUND4(F, i, k0, k1, k2, k3)         \
  VOREL_MD5_STEP(F(b, c, d), a, b, c, d, i, k0);       \
  VOREL_MD5_STEP(F(a, b, c), d, a, b, c, (i) + 1, k1); \
  VOREL_MD5_STEP(F(d, a, b), c, d, a, b, (i) + 2, k2); \
  VOREL_MD5_STEP(F(c, d, a), b, c, d, a, (i) + 3, k3)
    VOREL_MD5_ROUND4(VOREL_MD5_F, 0, 0, 1, 2, 3);
    VOREL_MD5_ROUND4(VOREL_MD5_F, 4, 4, 5, 6, 7);
    VOREL_MD5_ROUND4(VOREL_MD5_F, 8, 8, 9, 10, 11);
    VOREL_MD5_ROUND4(VOREL_MD5_F, 12, 12, 13, 14, 15);
    // From here the message words are taken out of order. Steps 16 to 31 use word (5i + 1) mod 16,
    // so step 17 takes 86 mod 16 = 6.
    VOREL_MD5_ROUND4(VOREL_MD5_G, 16, 1, 6, 11, 0);
    VOREL_MD5_ROUND4(VOREL_MD5_G, 20, 5, 10, 15, 4);
    VOREL_MD5_ROUND4(VOREL_MD5_G, 24, 9, 14, 3, 8);
    VOREL_MD5_ROUND4(VOREL_MD5_G, 28, 13, 2, 7, 12);
    // Steps 32 to 47 use word (3i + 5) mod 16: step 33 takes 104 mod 16 = 8.
    VOREL_MD5_ROUND4(VOREL_MD5_H, 32, 5, 8, 11, 14);
    VOREL_MD5_ROUND4(VOREL_MD5_H, 36, 1, 4, 7, 10);
    VOREL_MD5_ROUND4(VOREL_MD5_H, 40, 13, 0, 3, 6);
    VOREL_MD5_ROUND4(VOREL_MD5_H, 44, 9, 12, 15, 2);
    // Steps 48 to 63 use word 7i mod 16: step 49 takes 343 mod 16 = 7.
    VOREL_MD5_ROUND4(VOREL_MD5_I, 48, 0, 7, 14, 5);
    VOREL_MD5_ROUND4(VOREL_MD5_I, 52, 12, 3, 10, 1);
    VOREL_MD5_ROUND4(VOREL_MD5_I, 56, 8, 15, 6, 13);
    VOREL_MD5_ROUND4(VOREL_MD5_I, 60, 4, 11, 2, 9);
#undef VOREL_MD5_ROUND4
#undef VOREL_MD5_I
#undef VOREL_MD5_H
#undef VOREL_MD5_G
#undef VOREL_MD5_F
#undef VOREL_MD5_STEP
    // Adds the result to the state from before the block, which chains the blocks together.
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
  }
}

// MD5Descriptor passes the length 6 as a literal, so change both together.
const std::uint32_t kOID[] = {1, 2, 840, 113549, 2, 5};

}  // namespace

const THashDesc* MD5Descriptor();
// Static because the registry keeps the pointer and hands it out to callers.
const THashDesc* MD5Descriptor() {
  static const THashDesc desc =
      hash_detail::MakeDesc(THashAlgorithm::MD5, "MD5", 16, &MD5Init, &MD5UpdateXL, &MD5FinalEx,
                            &MD5FinalBitsEx, kOID, 6);
  return &desc;
}

// Also drops bytes and length left from an unfinished message. It is needed again after a final,
// which leaves the state words zero rather than at these values.
void MD5Init(THashContext& aContext) {
  aContext = THashContext{};
  aContext.Hash[0] = 0x67452301;
  aContext.Hash[1] = 0xEFCDAB89;
  aContext.Hash[2] = 0x98BADCFE;
  aContext.Hash[3] = 0x10325476;
}

void MD5UpdateXL(THashContext& aContext, const void* Msg, std::int32_t Len) {
  hash_detail::Update(aContext, Msg, Len, &Compress);
}

// Four state words give the 16 digest bytes; false selects little-endian order for both the length
// field and the digest.
void MD5FinalBitsEx(THashContext& aContext, THashDigest& Digest, std::uint8_t BData, int bitlen) {
  hash_detail::Final(aContext, Digest, BData, bitlen, 4, false, &Compress);
}

// A bitlen of 0 adds no extra bits, so the padding starts with a plain 0x80 byte.
void MD5FinalEx(THashContext& aContext, THashDigest& Digest) {
  MD5FinalBitsEx(aContext, Digest, 0, 0);
}

void MD5Final(THashContext& aContext, TMD5Digest& Digest) {
  hash_detail::FinalTo(aContext, Digest, &MD5FinalEx);
}

void MD5FullXL(TMD5Digest& Digest, const void* Msg, std::int32_t Len) {
  hash_detail::Full(Digest, Msg, Len, &MD5Init, &MD5UpdateXL, &MD5FinalEx);
}

void MD5Full(TMD5Digest& Digest, const void* Msg, std::int32_t Len) {
  MD5FullXL(Digest, Msg, Len);
}

}  // namespace vorel
