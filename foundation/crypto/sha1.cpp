/*
 * Computes SHA-1 by plugging one compression function into the shared hash context code. Message
 * bytes enter through the update call, and the shared helpers are given Compress, which picks the
 * SHA-instruction or the portable routine. Both routines take and leave the five state words in
 * the same order, so either can continue where the other stopped. The descriptor bundles the entry
 * points with the name, digest length and object identifier.
 */
#include "foundation/crypto/sha1.h"

#include <immintrin.h>

#include <cstring>

namespace vorel {
namespace {

// n must lie between 1 and 31: with 0 the right shift would be by 32, which is undefined for a
// 32-bit value.
inline std::uint32_t Rol(std::uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

inline std::uint32_t LoadBE(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

void CompressPortable(std::uint32_t* s, const std::uint8_t* p, std::size_t count) {
  for (; count > 0; --count, p += 64) {
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = LoadBE(p + std::ptrdiff_t{4} * t);
    for (int t = 16; t < 80; ++t) w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    std::uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4];
    for (int t = 0; t < 80; ++t) {
      std::uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const std::uint32_t tmp = Rol(a, 5) + f + e + k + w[t];
      // The letters move from e back to a, so each takes its neighbour's old value; tmp is
      // computed first because it needs all five.
      e = d;
      d = c;
      c = Rol(b, 30);
      b = a;
      a = tmp;
    }
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
    s[4] += e;
  }
}

// The SHA extensions do four rounds per sha1rnds4; the round function number
// (its immediate) is the group of 20 rounds, so the 20 steps are spelt out.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressShaNi(std::uint32_t* s,
                                                               const std::uint8_t* p,
                                                               std::size_t count) {
  // Reverses all 16 bytes, which reads the words as big-endian and puts the earliest in the top
  // lane, as sha1rnds4 expects.
  const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(s[4]), 0, 0, 0);
  for (; count > 0; --count, p += 64) {
    const __m128i abcdSave = abcd;
    const __m128i e0Save = e0;
    __m128i w[4];
    __m128i e, prev;
#define VOREL_SHA1_LOAD(g) \
  w[g] = _mm_shuffle_epi8( \
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + std::ptrdiff_t{16} * (g))), mask)
// w is a ring of four groups: slot g % 4 still holds group g-4 and is overwritten with group g, so
// the steps must run in order. Group 4 replaces w[0] using w[1], w[2] and w[3].
#define VOREL_SHA1_SCHEDULE(g)                                                           \
  w[(g) % 4] = _mm_sha1msg2_epu32(                                                       \
      _mm_xor_si128(_mm_sha1msg1_epu32(w[(g) % 4], w[((g) + 1) % 4]), w[((g) + 2) % 4]), \
      w[((g) + 3) % 4])
// After four rounds, e is the a from before them rotated left by 30. prev keeps that older state
// so sha1nexte can derive e and add it to the message words. g / 5 gives 1 for group 7, which is
// rounds 28 to 31.
#define VOREL_SHA1_ROUNDS(g)                 \
  e = _mm_sha1nexte_epu32(prev, w[(g) % 4]); \
  prev = abcd;                               \
  abcd = _mm_sha1rnds4_epu32(abcd, e, (g) / 5)
    VOREL_SHA1_LOAD(0);
    // The first group adds e directly: the incoming e is already rotated, and sha1nexte would
    // rotate it again.
    e = _mm_add_epi32(e0, w[0]);
    prev = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
    VOREL_SHA1_LOAD(1);
    VOREL_SHA1_ROUNDS(1);
    VOREL_SHA1_LOAD(2);
    VOREL_SHA1_ROUNDS(2);
    VOREL_SHA1_LOAD(3);
    VOREL_SHA1_ROUNDS(3);
#define VOREL_SHA1_STEP(g) \
  VOREL_SHA1_SCHEDULE(g);  \
  VOREL_SHA1_ROUNDS(g)
    VOREL_SHA1_STEP(4);
    VOREL_SHA1_STEP(5);
    VOREL_SHA1_STEP(6);
    VOREL_SHA1_STEP(7);
    VOREL_SHA1_STEP(8);
    VOREL_SHA1_STEP(9);
    VOREL_SHA1_STEP(10);
    VOREL_SHA1_STEP(11);
    VOREL_SHA1_STEP(12);
    VOREL_SHA1_STEP(13);
    VOREL_SHA1_STEP(14);
    VOREL_SHA1_STEP(15);
    VOREL_SHA1_STEP(16);
    VOREL_SHA1_STEP(17);
    VOREL_SHA1_STEP(18);
    VOREL_SHA1_STEP(19);
#undef VOREL_SHA1_STEP
#undef VOREL_SHA1_ROUNDS
#undef VOREL_SHA1_SCHEDULE
#undef VOREL_SHA1_LOAD
    // prev is the state before the last four rounds, so this derives the final e and adds the e
    // saved at the block's start in one step.
    e0 = _mm_sha1nexte_epu32(prev, e0Save);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s), _mm_shuffle_epi32(abcd, 0x1B));
  s[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

void Compress(std::uint32_t* s, const std::uint8_t* p, std::size_t count) {
  const hash_detail::TShaPath* hardware = hash_detail::HardwareShaPath();
  (hardware != nullptr ? *hardware : hash_detail::PortableShaPath()).Sha1(s, p, count);
}

const std::uint32_t kOID[] = {1, 3, 14, 3, 2, 26};

}  // namespace

namespace hash_detail {

// hash.cpp lists them as the two paths.
void Sha1CompressPortable(std::uint32_t* s, const std::uint8_t* p, std::size_t count);
void Sha1CompressHardware(std::uint32_t* s, const std::uint8_t* p, std::size_t count);

void Sha1CompressPortable(std::uint32_t* s, const std::uint8_t* p, std::size_t count) {
  CompressPortable(s, p, count);
}

// Must run only on a CPU with the SHA extensions; nothing here checks for them.
void Sha1CompressHardware(std::uint32_t* s, const std::uint8_t* p, std::size_t count) {
  CompressShaNi(s, p, count);
}

}  // namespace hash_detail

const THashDesc* SHA1Descriptor();
// Built on the first call, which C++ makes thread-safe, and kept until the program ends, so the
// pointer can be held.
const THashDesc* SHA1Descriptor() {
  static const THashDesc desc =
      hash_detail::MakeDesc(THashAlgorithm::SHA1, "SHA1", 20, &SHA1Init, &SHA1UpdateXL,
                            &SHA1FinalEx, &SHA1FinalBitsEx, kOID, 6);
  return &desc;
}

void SHA1Init(THashContext& aContext) {
  aContext = THashContext{};
  for (int i = 0; i < 5; ++i) aContext.Hash[i] = kSHA1InitialState[i];
}

void SHA1Compress(std::uint32_t* aState, const std::uint8_t* aBlocks, std::size_t aCount) {
  Compress(aState, aBlocks, aCount);
}

void SHA1UpdateXL(THashContext& aContext, const void* Msg, std::int32_t Len) {
  hash_detail::Update(aContext, Msg, Len, &Compress);
}

void SHA1FinalBitsEx(THashContext& aContext, THashDigest& Digest, std::uint8_t BData, int bitlen) {
  hash_detail::Final(aContext, Digest, BData, bitlen, 5, true, &Compress);
}

void SHA1FinalEx(THashContext& aContext, THashDigest& Digest) {
  SHA1FinalBitsEx(aContext, Digest, 0, 0);
}

void SHA1Final(THashContext& aContext, TSHA1Digest& Digest) {
  hash_detail::FinalTo(aContext, Digest, &SHA1FinalEx);
}

// Len is a signed 32-bit count, so a message above 2147483647 bytes has to go through repeated
// SHA1UpdateXL calls.
void SHA1FullXL(TSHA1Digest& Digest, const void* Msg, std::int32_t Len) {
  hash_detail::Full(Digest, Msg, Len, &SHA1Init, &SHA1UpdateXL, &SHA1FinalEx);
}

void SHA1Full(TSHA1Digest& Digest, const void* Msg, std::int32_t Len) {
  SHA1FullXL(Digest, Msg, Len);
}

}  // namespace vorel
