/*
 * Computes SHA-256 by supplying a compression function, a starting state and a word count to the
 * shared hash context code. Compress asks for the hardware path on each call and falls back to the
 * portable one when there is none. The SHA-instruction routine rearranges the eight state words on
 * entry and restores their order on exit, so both routines share one state layout. The one-shot
 * functions pass the same init, update and final functions that streaming callers use.
 */
#include "foundation/crypto/sha256.h"

#include <immintrin.h>

#include <cstring>

namespace vorel {
namespace {

// One constant per round. The SHA-instruction routine loads them four at a time from K + 4 * g, so
// they must stay contiguous and in round order.
constexpr std::uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline std::uint32_t Ror(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// Assembles the word byte by byte, so p needs no alignment and the host's byte order does not
// matter: 61 62 63 80 gives 0x61626380.
inline std::uint32_t LoadBE(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

void CompressPortable(std::uint32_t* s, const std::uint8_t* p, std::size_t count) {
  for (; count > 0; --count, p += 64) {
    std::uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = LoadBE(p + std::ptrdiff_t{4} * t);
    // Word 16, for example, sums w[0], s0 of w[1], w[9] and s1 of w[14], wrapping modulo 2^32.
    for (int t = 16; t < 64; ++t) {
      const std::uint32_t s0 = Ror(w[t - 15], 7) ^ Ror(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = Ror(w[t - 2], 17) ^ Ror(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t t1 =
          h + (Ror(e, 6) ^ Ror(e, 11) ^ Ror(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t];
      const std::uint32_t t2 =
          (Ror(a, 2) ^ Ror(a, 13) ^ Ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order matters: each letter takes its neighbour's old value, so e must read d before d
      // is overwritten, and a comes last.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // Adding the state the block began with chains this block to the ones before it.
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
    s[4] += e;
    s[5] += f;
    s[6] += g;
    s[7] += h;
  }
}

// The SHA extensions keep the state as ABEF and CDGH and do two rounds per
// sha256rnds2; each group of four message words gets its schedule from the
// four groups before it.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressShaNi(std::uint32_t* s,
                                                               const std::uint8_t* p,
                                                               std::size_t count) {
  // Reverses the bytes inside each 32-bit word but leaves the words in place, so the earliest word
  // stays in the lowest lane, where sha256rnds2 takes its first round's input.
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // Naming lanes from high to low, tmp becomes CDAB and state1 becomes EFGH. The alignr below
  // joins AB with EF, and the blend joins CD with GH; tmp must be made first because both use it.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), 0xB1);
  __m128i state1 =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4)), 0x1B);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH
  for (; count > 0; --count, p += 64) {
    const __m128i abefSave = state0;
    const __m128i cdghSave = state1;
    // sha256rnds2 returns the new ABEF, while the old ABEF serves as the new CDGH. The first call
    // therefore leaves the two roles swapped between state0 and state1, and the second call swaps
    // them back. It reads only the low two words of msg, so the 0x0E shuffle brings the upper two
    // down for the second pair of rounds.
    __m128i w0, w1, w2, w3, msg;
    // Four rounds with message group `cur`; for groups 4 and up, `cur`
    // (holding group g-4) first becomes group g from the three after it.
#define VOREL_SHA256_ROUNDS(cur, g)                                                         \
  msg = _mm_add_epi32(                                                                      \
      cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + std::ptrdiff_t{4} * (g)))); \
  state1 = _mm_sha256rnds2_epu32(state1, state0, msg);                                      \
  state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(msg, 0x0E))
// n1, n2 and n3 are groups g-3, g-2 and g-1. The alignr picks the words seven places back: for
// group 4, words 9 to 12 out of groups 2 and 3. msg2 comes last because it needs that finished sum
// and the newest group.
#define VOREL_SHA256_STEP(cur, n1, n2, n3, g)                                        \
  cur = _mm_sha256msg2_epu32(                                                        \
      _mm_add_epi32(_mm_sha256msg1_epu32(cur, n1), _mm_alignr_epi8(n3, n2, 4)), n3); \
  VOREL_SHA256_ROUNDS(cur, g)
    w0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask);
    VOREL_SHA256_ROUNDS(w0, 0);
    w1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), mask);
    VOREL_SHA256_ROUNDS(w1, 1);
    w2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), mask);
    VOREL_SHA256_ROUNDS(w2, 2);
    w3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), mask);
    VOREL_SHA256_ROUNDS(w3, 3);
    // The arguments rotate by one register per step, so the oldest group is the one overwritten.
    // Twelve steps cover rounds 16 to 63 and replace each register three times.
    VOREL_SHA256_STEP(w0, w1, w2, w3, 4);
    VOREL_SHA256_STEP(w1, w2, w3, w0, 5);
    VOREL_SHA256_STEP(w2, w3, w0, w1, 6);
    VOREL_SHA256_STEP(w3, w0, w1, w2, 7);
    VOREL_SHA256_STEP(w0, w1, w2, w3, 8);
    VOREL_SHA256_STEP(w1, w2, w3, w0, 9);
    VOREL_SHA256_STEP(w2, w3, w0, w1, 10);
    VOREL_SHA256_STEP(w3, w0, w1, w2, 11);
    VOREL_SHA256_STEP(w0, w1, w2, w3, 12);
    VOREL_SHA256_STEP(w1, w2, w3, w0, 13);
    VOREL_SHA256_STEP(w2, w3, w0, w1, 14);
    VOREL_SHA256_STEP(w3, w0, w1, w2, 15);
#undef VOREL_SHA256_STEP
#undef VOREL_SHA256_ROUNDS
    state0 = _mm_add_epi32(state0, abefSave);
    state1 = _mm_add_epi32(state1, cdghSave);
  }
  // Undoes the entry shuffles, so the words return to memory as a to h, the order the portable
  // routine reads.
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s + 4), state1);
}

void Compress(std::uint32_t* s, const std::uint8_t* p, std::size_t count) {
  const hash_detail::TShaPath* hardware = hash_detail::HardwareShaPath();
  (hardware != nullptr ? *hardware : hash_detail::PortableShaPath()).Sha256(s, p, count);
}

// The count of 9 is passed to MakeDesc separately and has to change with this list.
const std::uint32_t kOID[] = {2, 16, 840, 1, 101, 3, 4, 2, 1};

}  // namespace

namespace hash_detail {

// hash.cpp lists them as the two paths.
void Sha256CompressPortable(std::uint32_t* s, const std::uint8_t* p, std::size_t count);
void Sha256CompressHardware(std::uint32_t* s, const std::uint8_t* p, std::size_t count);

void Sha256CompressPortable(std::uint32_t* s, const std::uint8_t* p, std::size_t count) {
  CompressPortable(s, p, count);
}

// Executes SHA instructions without testing for them, so the caller must know the CPU has them.
void Sha256CompressHardware(std::uint32_t* s, const std::uint8_t* p, std::size_t count) {
  CompressShaNi(s, p, count);
}

}  // namespace hash_detail

const THashDesc* SHA256Descriptor();
const THashDesc* SHA256Descriptor() {
  static const THashDesc desc =
      hash_detail::MakeDesc(THashAlgorithm::SHA256, "SHA256", 32, &SHA256Init, &SHA256UpdateXL,
                            &SHA256FinalEx, &SHA256FinalBitsEx, kOID, 9);
  return &desc;
}

void SHA256Init(THashContext& aContext) {
  aContext = THashContext{};
  static constexpr std::uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(aContext.Hash.data(), kInit, sizeof kInit);
}

void SHA256UpdateXL(THashContext& aContext, const void* Msg, std::int32_t Len) {
  hash_detail::Update(aContext, Msg, Len, &Compress);
}

// The 8 state words give the 32 digest bytes stated in the descriptor.
void SHA256FinalBitsEx(THashContext& aContext, THashDigest& Digest, std::uint8_t BData,
                       int bitlen) {
  hash_detail::Final(aContext, Digest, BData, bitlen, 8, true, &Compress);
}

void SHA256FinalEx(THashContext& aContext, THashDigest& Digest) {
  SHA256FinalBitsEx(aContext, Digest, 0, 0);
}

void SHA256Final(THashContext& aContext, TSHA256Digest& Digest) {
  hash_detail::FinalTo(aContext, Digest, &SHA256FinalEx);
}

void SHA256FullXL(TSHA256Digest& Digest, const void* Msg, std::int32_t Len) {
  hash_detail::Full(Digest, Msg, Len, &SHA256Init, &SHA256UpdateXL, &SHA256FinalEx);
}

void SHA256Full(TSHA256Digest& Digest, const void* Msg, std::int32_t Len) {
  SHA256FullXL(Digest, Msg, Len);
}

}  // namespace vorel
