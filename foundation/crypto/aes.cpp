/*
 * Builds the AES lookup tables at compile time, expands keys into a TAESContext, and runs whole
 * blocks through either table lookups or the CPU's AES instructions. Both ways read the same round
 * keys, so a context set up once works with either. One flag, found at start-up, picks the way for
 * each call in aes_detail, and the single-block functions go through those same calls. A context
 * must be initialised for its direction first, because decryption reads inner round keys that
 * AES_Init_Decr has transformed. The CBC routines also write the chaining value back, so that a
 * later call can continue the chain.
 */
#include "foundation/crypto/aes.h"

#include "foundation/crypto/cpu_features.h"

#include <immintrin.h>

#include <cstring>

namespace vorel {
namespace {

// ---- Tables, computed by the FIPS 197 rules at compile time ----

constexpr std::uint8_t XTime(std::uint8_t x) {
  // Doubling in GF(2^8): when the top bit is shifted out, xor with 0x1B reduces the result back to
  // a byte. So 0x57 gives 0xAE, and 0x80 gives 0x1B.
  return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

constexpr std::uint8_t GfMul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t r = 0;
  // Shift-and-add multiplication: a doubles at each step and is added (xor) where b has a set bit.
  // GfMul(0x57, 3) is 0x57 ^ 0xAE = 0xF9.
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

constexpr std::uint8_t Rotl8(std::uint8_t x, int n) {
  return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

struct Tables {
  std::uint8_t sbox[256]{};
  std::uint8_t inv[256]{};
  std::uint32_t te[4][256]{};
  std::uint32_t td[4][256]{};
};

constexpr std::uint32_t Rotl32(std::uint32_t x, int n) {
  // MakeTables passes n = 0 for the first table, and a 32-bit shift by 32 is undefined, which a
  // constant expression would reject.
  return n == 0 ? x : (x << n) | (x >> (32 - n));
}

constexpr Tables MakeTables() {
  Tables t{};
  // Powers and logarithms of the generator 3 give the multiplicative
  // inverse in one step (0 maps to 0); then the affine map.
  std::uint8_t exp[256]{}, log[256]{};
  std::uint8_t p = 1;
  // p ^ XTime(p) multiplies by 3, whose powers run through all 255 non-zero bytes, so every log
  // entry but log[0] is set. exp[255] stays 0 and the modulo below keeps it from being read.
  for (int k = 0; k < 255; ++k) {
    exp[k] = p;
    log[p] = static_cast<std::uint8_t>(k);
    p = static_cast<std::uint8_t>(p ^ XTime(p));
  }
  for (int x = 0; x < 256; ++x) {
    // The inverse of 3^k is 3^(255-k). For x = 1 the log is 0, and the modulo turns index 255 into
    // 0, giving 1 again.
    const std::uint8_t b = x == 0 ? 0 : exp[(255 - log[x]) % 255];
    // For x = 1 the inverse is 1, its five rotations combine to 0x1F, and 0x1F ^ 0x63 = 0x7C.
    const auto s =
        static_cast<std::uint8_t>(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63);
    t.sbox[x] = s;
    t.inv[s] = static_cast<std::uint8_t>(x);
  }
  // Needs its own loop: inv is filled in S-box output order, so inv[x] is certain to be set only
  // once the loop above has ended.
  for (int x = 0; x < 256; ++x) {
    // Columns are little-endian words (row 0 in the low byte): the
    // contribution of a row-0 input byte to the mixed column.
    const std::uint8_t s = t.sbox[x];
    // SubBytes and the MixColumns factors 2, 1, 1, 3 in one word. For x = 0, s is 0x63 and e is
    // 0xA56363C6.
    const std::uint32_t e = std::uint32_t{GfMul(s, 2)} | (std::uint32_t{s} << 8) |
                            (std::uint32_t{s} << 16) | (std::uint32_t{GfMul(s, 3)} << 24);
    const std::uint8_t i = t.inv[x];
    // The same for decryption, with the inverse S-box and the inverse factors 14, 9, 13, 11.
    const std::uint32_t d = std::uint32_t{GfMul(i, 14)} | (std::uint32_t{GfMul(i, 9)} << 8) |
                            (std::uint32_t{GfMul(i, 13)} << 16) |
                            (std::uint32_t{GfMul(i, 11)} << 24);
    for (int r = 0; r < 4; ++r) {
      // A byte in row r meets the same factors moved down r rows, which is a rotation by r bytes:
      // te[1][0] is 0x6363C6A5.
      t.te[r][x] = Rotl32(e, 8 * r);
      t.td[r][x] = Rotl32(d, 8 * r);
    }
  }
  return t;
}

constexpr Tables T = MakeTables();

inline std::uint32_t LoadLE(const std::uint8_t* p) {
  // Built byte by byte, so p needs no alignment and the result does not depend on the host's byte
  // order: 01 02 03 04 gives 0x04030201.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

inline void StoreLE(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline std::uint32_t SubWord(std::uint32_t w) {
  return std::uint32_t{T.sbox[w & 0xFF]} | (std::uint32_t{T.sbox[(w >> 8) & 0xFF]} << 8) |
         (std::uint32_t{T.sbox[(w >> 16) & 0xFF]} << 16) | (std::uint32_t{T.sbox[w >> 24]} << 24);
}

// Inverse MixColumns alone, for the round keys. Because inv[sbox[b]] is b, the S-box lookup
// cancels the inverse S-box inside td and no further table is needed.
inline std::uint32_t InvMixColumn(std::uint32_t w) {
  // Td includes the inverse S-box, so feed it S-box outputs.
  return T.td[0][T.sbox[w & 0xFF]] ^ T.td[1][T.sbox[(w >> 8) & 0xFF]] ^
         T.td[2][T.sbox[(w >> 16) & 0xFF]] ^ T.td[3][T.sbox[w >> 24]];
}

// ---- Portable block cipher ----

void EncryptPortable(const TAESContext& ctx, const std::uint8_t* in, std::uint8_t* out) {
  const std::uint32_t* rk = ctx.RK.data();
  // The whole input is read into s0 to s3 before any output is written, so in and out may be the
  // same block.
  std::uint32_t s0 = LoadLE(in) ^ rk[0], s1 = LoadLE(in + 4) ^ rk[1], s2 = LoadLE(in + 8) ^ rk[2],
                s3 = LoadLE(in + 12) ^ rk[3];
  const auto& te = T.te;
  // Covers all rounds but the last: 9 table rounds for a 128-bit key.
  for (int r = 1; r < ctx.Rounds; ++r) {
    rk += 4;
    // ShiftRows is in the choice of words: output column j takes its row r byte from column j + r,
    // modulo 4. The results go to t0 to t3 first because each of them needs all four old columns.
    const std::uint32_t t0 = te[0][s0 & 0xFF] ^ te[1][(s1 >> 8) & 0xFF] ^ te[2][(s2 >> 16) & 0xFF] ^
                             te[3][s3 >> 24] ^ rk[0];
    const std::uint32_t t1 = te[0][s1 & 0xFF] ^ te[1][(s2 >> 8) & 0xFF] ^ te[2][(s3 >> 16) & 0xFF] ^
                             te[3][s0 >> 24] ^ rk[1];
    const std::uint32_t t2 = te[0][s2 & 0xFF] ^ te[1][(s3 >> 8) & 0xFF] ^ te[2][(s0 >> 16) & 0xFF] ^
                             te[3][s1 >> 24] ^ rk[2];
    const std::uint32_t t3 = te[0][s3 & 0xFF] ^ te[1][(s0 >> 8) & 0xFF] ^ te[2][(s1 >> 16) & 0xFF] ^
                             te[3][s2 >> 24] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  // The final round has no MixColumns, so it takes plain S-box bytes instead of the te tables.
  auto last = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    const auto& sb = T.sbox;
    return std::uint32_t{sb[a & 0xFF]} | (std::uint32_t{sb[(b >> 8) & 0xFF]} << 8) |
           (std::uint32_t{sb[(c >> 16) & 0xFF]} << 16) | (std::uint32_t{sb[d >> 24]} << 24);
  };
  StoreLE(out, last(s0, s1, s2, s3) ^ rk[0]);
  StoreLE(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
  StoreLE(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
  StoreLE(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

void DecryptPortable(const TAESContext& ctx, const std::uint8_t* in, std::uint8_t* out) {
  // Decryption walks the round keys backwards, starting at the last one: word 40 for 10 rounds.
  const std::uint32_t* rk = ctx.RK.data() + std::ptrdiff_t{4} * ctx.Rounds;
  std::uint32_t s0 = LoadLE(in) ^ rk[0], s1 = LoadLE(in + 4) ^ rk[1], s2 = LoadLE(in + 8) ^ rk[2],
                s3 = LoadLE(in + 12) ^ rk[3];
  const auto& td = T.td;
  for (int r = 1; r < ctx.Rounds; ++r) {
    rk -= 4;
    // Inverse ShiftRows runs the other way: column j takes its row r byte from column j - r,
    // modulo 4. Table lookup before the key xor is only correct with inner keys already passed
    // through InvMixColumn.
    const std::uint32_t t0 = td[0][s0 & 0xFF] ^ td[1][(s3 >> 8) & 0xFF] ^ td[2][(s2 >> 16) & 0xFF] ^
                             td[3][s1 >> 24] ^ rk[0];
    const std::uint32_t t1 = td[0][s1 & 0xFF] ^ td[1][(s0 >> 8) & 0xFF] ^ td[2][(s3 >> 16) & 0xFF] ^
                             td[3][s2 >> 24] ^ rk[1];
    const std::uint32_t t2 = td[0][s2 & 0xFF] ^ td[1][(s1 >> 8) & 0xFF] ^ td[2][(s0 >> 16) & 0xFF] ^
                             td[3][s3 >> 24] ^ rk[2];
    const std::uint32_t t3 = td[0][s3 & 0xFF] ^ td[1][(s2 >> 8) & 0xFF] ^ td[2][(s1 >> 16) & 0xFF] ^
                             td[3][s0 >> 24] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  // Arrives at words 0 to 3, the first round key, which AES_Init_Decr leaves as it was.
  rk -= 4;
  auto last = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    const auto& ib = T.inv;
    return std::uint32_t{ib[a & 0xFF]} | (std::uint32_t{ib[(b >> 8) & 0xFF]} << 8) |
           (std::uint32_t{ib[(c >> 16) & 0xFF]} << 16) | (std::uint32_t{ib[d >> 24]} << 24);
  };
  StoreLE(out, last(s0, s3, s2, s1) ^ rk[0]);
  StoreLE(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
  StoreLE(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
  StoreLE(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

inline void Xor16(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b) {
  for (int i = 0; i < 16; ++i) dst[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
}

// ---- AES instructions ----
// Eight blocks in flight hide the four-cycle latency of aesenc/aesdec in the
// modes that allow it (ECB both ways, CBC decryption).

#define VOREL_AES_TARGET __attribute__((target("aes,sse4.1")))

VOREL_AES_TARGET inline void LoadKeys(const TAESContext& ctx, __m128i* k) {
  // Copies Rounds + 1 keys, at most 15, which is the size of the callers' arrays.
  for (int i = 0; i <= ctx.Rounds; ++i)
    k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx.RK.data() + std::ptrdiff_t{4} * i));
}

VOREL_AES_TARGET inline __m128i EncOne(const __m128i* k, int nr, __m128i b) {
  b = _mm_xor_si128(b, k[0]);
  // Each aesenc does a full round including the key xor; aesenclast leaves out MixColumns. With nr
  // = 10 the keys are used as k[0], k[1] to k[9], then k[10].
  for (int r = 1; r < nr; ++r) b = _mm_aesenc_si128(b, k[r]);
  return _mm_aesenclast_si128(b, k[nr]);
}

VOREL_AES_TARGET inline __m128i DecOne(const __m128i* k, int nr, __m128i b) {
  b = _mm_xor_si128(b, k[nr]);
  // aesdec performs the equivalent inverse cipher, so k[1] to k[nr - 1] must be the transformed
  // keys of a decryption context.
  for (int r = nr - 1; r > 0; --r) b = _mm_aesdec_si128(b, k[r]);
  return _mm_aesdeclast_si128(b, k[0]);
}

VOREL_AES_TARGET inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

VOREL_AES_TARGET inline void Store(std::uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Applies `op(b_j, key)` to eight named blocks; named variables (not an
// array) keep all eight in registers.
#define VOREL_AES_8(op, key) \
  b0 = op(b0, key);          \
  b1 = op(b1, key);          \
  b2 = op(b2, key);          \
  b3 = op(b3, key);          \
  b4 = op(b4, key);          \
  b5 = op(b5, key);          \
  b6 = op(b6, key);          \
  b7 = op(b7, key)

// Declares b0 to b7 in the enclosing scope, so it can stand only once per scope. All 128 bytes are
// loaded before VOREL_AES_STORE8 writes, which lets out equal in.
#define VOREL_AES_LOAD8(p)     \
  __m128i b0 = Load((p));      \
  __m128i b1 = Load((p) + 16); \
  __m128i b2 = Load((p) + 32); \
  __m128i b3 = Load((p) + 48); \
  __m128i b4 = Load((p) + 64); \
  __m128i b5 = Load((p) + 80); \
  __m128i b6 = Load((p) + 96); \
  __m128i b7 = Load((p) + 112)

#define VOREL_AES_STORE8(p) \
  Store((p), b0);           \
  Store((p) + 16, b1);      \
  Store((p) + 32, b2);      \
  Store((p) + 48, b3);      \
  Store((p) + 64, b4);      \
  Store((p) + 80, b5);      \
  Store((p) + 96, b6);      \
  Store((p) + 112, b7)

VOREL_AES_TARGET void EncryptBlocksNi(const TAESContext& ctx, const std::uint8_t* in,
                                      std::uint8_t* out, std::size_t n) {
  __m128i k[15];
  LoadKeys(ctx, k);
  const int nr = ctx.Rounds;
  // 19 blocks make two passes of eight and leave three for the single-block loop; n = 0 writes
  // nothing.
  for (; n >= 8; n -= 8, in += 128, out += 128) {
    VOREL_AES_LOAD8(in);
    VOREL_AES_8(_mm_xor_si128, k[0]);
    for (int r = 1; r < nr; ++r) {
      VOREL_AES_8(_mm_aesenc_si128, k[r]);
    }
    VOREL_AES_8(_mm_aesenclast_si128, k[nr]);
    VOREL_AES_STORE8(out);
  }
  for (; n > 0; --n, in += 16, out += 16) Store(out, EncOne(k, nr, Load(in)));
}

VOREL_AES_TARGET void DecryptBlocksNi(const TAESContext& ctx, const std::uint8_t* in,
                                      std::uint8_t* out, std::size_t n) {
  __m128i k[15];
  LoadKeys(ctx, k);
  const int nr = ctx.Rounds;
  for (; n >= 8; n -= 8, in += 128, out += 128) {
    VOREL_AES_LOAD8(in);
    VOREL_AES_8(_mm_xor_si128, k[nr]);
    for (int r = nr - 1; r > 0; --r) {
      VOREL_AES_8(_mm_aesdec_si128, k[r]);
    }
    VOREL_AES_8(_mm_aesdeclast_si128, k[0]);
    VOREL_AES_STORE8(out);
  }
  for (; n > 0; --n, in += 16, out += 16) Store(out, DecOne(k, nr, Load(in)));
}

VOREL_AES_TARGET void CbcEncryptNi(const TAESContext& ctx, std::uint8_t* iv, const std::uint8_t* in,
                                   std::uint8_t* out, std::size_t n) {
  __m128i k[15];
  LoadKeys(ctx, k);
  const int nr = ctx.Rounds;
  __m128i c = Load(iv);
  // One block at a time, since each input is xored with the ciphertext just produced.
  for (; n > 0; --n, in += 16, out += 16) {
    c = EncOne(k, nr, _mm_xor_si128(Load(in), c));
    Store(out, c);
  }
  // Hands the last ciphertext block back for the next call; with n = 0 the value is unchanged.
  Store(iv, c);
}

VOREL_AES_TARGET void CbcDecryptNi(const TAESContext& ctx, std::uint8_t* iv, const std::uint8_t* in,
                                   std::uint8_t* out, std::size_t n) {
  __m128i k[15];
  LoadKeys(ctx, k);
  const int nr = ctx.Rounds;
  __m128i prev = Load(iv);
  for (; n >= 8; n -= 8, in += 128, out += 128) {
    // Keep the ciphertext blocks: `out` may be `in`.
    const __m128i c0 = Load(in), c1 = Load(in + 16), c2 = Load(in + 32), c3 = Load(in + 48),
                  c4 = Load(in + 64), c5 = Load(in + 80), c6 = Load(in + 96), c7 = Load(in + 112);
    __m128i b0 = c0, b1 = c1, b2 = c2, b3 = c3, b4 = c4, b5 = c5, b6 = c6, b7 = c7;
    VOREL_AES_8(_mm_xor_si128, k[nr]);
    for (int r = nr - 1; r > 0; --r) {
      VOREL_AES_8(_mm_aesdec_si128, k[r]);
    }
    VOREL_AES_8(_mm_aesdeclast_si128, k[0]);
    // Each decrypted block is xored with the ciphertext block before it. The first one needs prev
    // from the previous pass, so prev may move on to c7 only afterwards.
    b0 = _mm_xor_si128(b0, prev);
    b1 = _mm_xor_si128(b1, c0);
    b2 = _mm_xor_si128(b2, c1);
    b3 = _mm_xor_si128(b3, c2);
    b4 = _mm_xor_si128(b4, c3);
    b5 = _mm_xor_si128(b5, c4);
    b6 = _mm_xor_si128(b6, c5);
    b7 = _mm_xor_si128(b7, c6);
    prev = c7;
    VOREL_AES_STORE8(out);
  }
  for (; n > 0; --n, in += 16, out += 16) {
    // c is held in a variable because Store may overwrite it in memory, and it is still needed as
    // the next prev.
    const __m128i c = Load(in);
    Store(out, _mm_xor_si128(DecOne(k, nr, c), prev));
    prev = c;
  }
  Store(iv, prev);
}

#undef VOREL_AES_STORE8
#undef VOREL_AES_LOAD8
#undef VOREL_AES_8
#undef VOREL_AES_TARGET

bool DetectAesHardware() {
  const cpu::Features f = cpu::Detect();
  // Both are required because the functions above are compiled for the aes and sse4.1 targets.
  return f.aes && f.sse41;
}

// Set during dynamic initialisation. Until then it reads as false, so a call from another static
// initialiser takes the portable path and gets the same bytes.
const bool gAesHardware = DetectAesHardware();

void EncryptBlocksPortable(const TAESContext& ctx, const std::uint8_t* in, std::uint8_t* out,
                           std::size_t aCount) {
  for (; aCount > 0; --aCount, in += 16, out += 16) EncryptPortable(ctx, in, out);
}

void DecryptBlocksPortable(const TAESContext& ctx, const std::uint8_t* in, std::uint8_t* out,
                           std::size_t aCount) {
  for (; aCount > 0; --aCount, in += 16, out += 16) DecryptPortable(ctx, in, out);
}

void CbcEncryptPortable(const TAESContext& ctx, std::uint8_t* aIV, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t aCount) {
  std::uint8_t x[16];
  for (; aCount > 0; --aCount, in += 16, out += 16) {
    Xor16(x, in, aIV);
    EncryptPortable(ctx, x, out);
    std::memcpy(aIV, out, 16);
  }
}

void CbcDecryptPortable(const TAESContext& ctx, std::uint8_t* aIV, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t aCount) {
  std::uint8_t c[16], p[16];
  for (; aCount > 0; --aCount, in += 16, out += 16) {
    std::memcpy(c, in, 16);  // `out` may be `in`
    DecryptPortable(ctx, c, p);
    Xor16(out, p, aIV);
    std::memcpy(aIV, c, 16);
  }
}

// Initialised by position, and the encrypt and decrypt members have the same types, so a swapped
// pair would still compile.
const aes_detail::TAesPath kPortablePath{"portable AES", &EncryptBlocksPortable,
                                         &DecryptBlocksPortable, &CbcEncryptPortable,
                                         &CbcDecryptPortable};
const aes_detail::TAesPath kHardwarePath{"AES instructions", &EncryptBlocksNi, &DecryptBlocksNi,
                                         &CbcEncryptNi, &CbcDecryptNi};

int Init(const void* Key, std::uint16_t KeyBits, TAESContext& ctx) {
  // Both checks come before any write, so a failed call leaves ctx as it was. A bad size is
  // reported even when Key is null.
  if (KeyBits != 128 && KeyBits != 192 && KeyBits != 256) return AES_Err_Invalid_Key_Size;
  if (Key == nullptr) return AES_Err_NIL_Pointer;
  ctx.bLen = 0;
  ctx.Flag = 0;
  ctx.IncProc = nullptr;
  ctx.KeyBits = KeyBits;
  // 128, 192 and 256 bits give 10, 12 and 14 rounds, and so 44, 52 and 60 round-key words; 60
  // fills RK exactly.
  ctx.Rounds = static_cast<std::uint16_t>(KeyBits / 32 + 6);
  ctx.Decrypt = 0;
  ctx.RK.fill(0);
  const int nk = KeyBits / 32;
  const int total = 4 * (ctx.Rounds + 1);
  const auto* key = static_cast<const std::uint8_t*>(Key);
  for (int i = 0; i < nk; ++i)
    ctx.RK[static_cast<std::size_t>(i)] = LoadLE(key + std::ptrdiff_t{4} * i);
  // Doubles at each use: 1, 2, 4 and so on to 0x80, then 0x1B and 0x36. A 128-bit key uses ten
  // values, at words 4, 8 up to 40.
  std::uint8_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    std::uint32_t t = ctx.RK[static_cast<std::size_t>(i - 1)];
    if (i % nk == 0) {
      // Row 0 is the low byte, so a right rotation by 8 moves the first byte to the end, and rcon
      // lands on the first byte.
      t = SubWord((t >> 8) | (t << 24)) ^ rcon;  // RotWord on a little-endian word
      rcon = XTime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      // Reached only with 256-bit keys (nk = 8), at words 12, 20, 28 and so on, midway between two
      // rcon steps.
      t = SubWord(t);
    }
    ctx.RK[static_cast<std::size_t>(i)] = ctx.RK[static_cast<std::size_t>(i - nk)] ^ t;
  }
  return AES_Err_Ok;
}

}  // namespace

int AES_Init_Encr(const void* Key, std::uint16_t KeyBits, TAESContext& ctx) {
  return Init(Key, KeyBits, ctx);
}

int AES_Init_Decr(const void* Key, std::uint16_t KeyBits, TAESContext& ctx) {
  const int rc = Init(Key, KeyBits, ctx);
  if (rc != AES_Err_Ok) return rc;
  // Transforms the inner round keys only, words 4 to 39 for 10 rounds. The first and last keys
  // stay plain because no inverse MixColumns stands between them and the data.
  for (std::size_t i = 4; i < std::size_t{4} * ctx.Rounds; ++i) ctx.RK[i] = InvMixColumn(ctx.RK[i]);
  // CheckModeCall compares this mark with the direction of a mode call.
  ctx.Decrypt = 1;
  return AES_Err_Ok;
}

void AES_Encrypt(const TAESContext& ctx, const TAESBlock& BI, TAESBlock& BO) {
  aes_detail::EncryptBlocks(ctx, BI.data(), BO.data(), 1);
}

void AES_Decrypt(const TAESContext& ctx, const TAESBlock& BI, TAESBlock& BO) {
  aes_detail::DecryptBlocks(ctx, BI.data(), BO.data(), 1);
}

void AES_XorBlock(const TAESBlock& B1, const TAESBlock& B2, TAESBlock& B3) {
  Xor16(B3.data(), B1.data(), B2.data());
}

namespace aes_detail {

const TAesPath& PortablePath() {
  return kPortablePath;
}

const TAesPath* HardwarePath() {
  return gAesHardware ? &kHardwarePath : nullptr;
}

void EncryptBlocks(const TAESContext& ctx, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t aCount) {
  if (gAesHardware) return EncryptBlocksNi(ctx, in, out, aCount);
  EncryptBlocksPortable(ctx, in, out, aCount);
}

void DecryptBlocks(const TAESContext& ctx, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t aCount) {
  if (gAesHardware) return DecryptBlocksNi(ctx, in, out, aCount);
  DecryptBlocksPortable(ctx, in, out, aCount);
}

void CbcEncryptBlocks(const TAESContext& ctx, std::uint8_t* aIV, const std::uint8_t* in,
                      std::uint8_t* out, std::size_t aCount) {
  if (gAesHardware) return CbcEncryptNi(ctx, aIV, in, out, aCount);
  CbcEncryptPortable(ctx, aIV, in, out, aCount);
}

void CbcDecryptBlocks(const TAESContext& ctx, std::uint8_t* aIV, const std::uint8_t* in,
                      std::uint8_t* out, std::size_t aCount) {
  if (gAesHardware) return CbcDecryptNi(ctx, aIV, in, out, aCount);
  CbcDecryptPortable(ctx, aIV, in, out, aCount);
}

int CheckModeCall(const TAESContext& ctx, bool aDecrypt, const void* aIn, const void* aOut,
                  std::int64_t ILen, std::size_t& aLen) {
  // Set first, so aLen is 0 on every return except AES_Err_Ok.
  aLen = 0;
  if ((ctx.Decrypt != 0) != aDecrypt) return AES_Err_Invalid_Mode;
  if (ctx.Flag & 1) return AES_Err_Data_After_Short_Block;
  // Comes before the pointer check, so an empty call may pass null buffers; a wrong direction or
  // an earlier short block is still reported.
  if (ILen <= 0) return 1;
  if (aIn == nullptr || aOut == nullptr) return AES_Err_NIL_Pointer;
  // Ciphertext stealing needs one full block before the tail: 5 bytes are refused, while 20 pass
  // as one block and a tail of 4.
  if (ILen < 16 && ILen % 16 != 0) return AES_Err_Invalid_Length;
  aLen = static_cast<std::size_t>(ILen);
  return AES_Err_Ok;
}

}  // namespace aes_detail

}  // namespace vorel
