#include "foundation/crypto/aria.h"

#include <cstring>

#include "foundation/crypto/cx_base64.h"
#include "foundation/system/constants.h"
#include "foundation/text/utf16.h"

namespace vorel {
namespace {

uint8_t GMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    b >>= 1;
  }
  return r;
}

uint8_t GPow(uint8_t a, int e) {
  uint8_t r = 1;
  while (e) {
    if (e & 1) r = GMul(r, a);
    a = GMul(a, a);
    e >>= 1;
  }
  return r;
}

// The four substitution boxes, built from their algebraic definitions:
// SB1 is x^-1 followed by the affine map with constant 0x63; SB2 is x^247
// followed by the affine map whose columns are below, with constant 0xE2;
// SB3 and SB4 are the inverses of SB1 and SB2.
struct Boxes {
  uint8_t sb[4][256];
  Boxes() {
    static constexpr uint8_t kSb2Columns[8] = {0xac, 0xc5, 0x12, 0xcf, 0x5b, 0x5f, 0x85, 0xee};
    for (int x = 0; x < 256; ++x) {
      const uint8_t inv = x ? GPow(static_cast<uint8_t>(x), 254) : 0;
      uint8_t s = inv;
      for (int k = 1; k <= 4; ++k) s ^= static_cast<uint8_t>((inv << k) | (inv >> (8 - k)));
      sb[0][x] = s ^ 0x63;
      const uint8_t p = x ? GPow(static_cast<uint8_t>(x), 247) : 0;
      uint8_t t = 0;
      for (int bit = 0; bit < 8; ++bit)
        if ((p >> bit) & 1) t ^= kSb2Columns[bit];
      sb[1][x] = t ^ 0xE2;
    }
    for (int x = 0; x < 256; ++x) {
      sb[2][sb[0][x]] = static_cast<uint8_t>(x);
      sb[3][sb[1][x]] = static_cast<uint8_t>(x);
    }
  }
};

const Boxes& S() {
  static const Boxes b;
  return b;
}

// The round function on four big-endian 32-bit words (bytes 0-3, 4-7, 8-11,
// 12-15). The diffusion layer A factors into a map inside each word, then
// word xors, byte moves within words and word xors again. The inner map
// sends byte j of a word to every other byte of its word (odd rounds), so it
// folds into the substitution: one 256-entry word table per byte position,
// each entry the S-box output in three of the four bytes. Even rounds use
// SB3, SB4, SB1, SB2 with the inner map permuted the same way, so the same
// four tables serve both: 4 KiB, one lookup per byte and about twenty word
// operations per round instead of sixteen byte lookups and 112 byte xors.
struct AriaWordTables {
  // t[0]: SB1, bytes 1-3; t[1]: SB2, bytes 0, 2, 3; t[2]: SB3, bytes 0, 1, 3;
  // t[3]: SB4, bytes 0-2 (byte 0 the most significant).
  uint32_t t[4][256];
  AriaWordTables();
};

const AriaWordTables& AriaWords() {
  static const AriaWordTables w;
  return w;
}

inline uint32_t AriaLoad32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void AriaStore32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// One word through the tables, its bytes in table order a, b, c, d.
inline uint32_t AriaSubstWord(const AriaWordTables& w, uint32_t x, int a, int b, int c, int d) {
  return w.t[a][x >> 24] ^ w.t[b][(x >> 16) & 0xff] ^ w.t[c][(x >> 8) & 0xff] ^ w.t[d][x & 0xff];
}

inline void AriaMixWords(uint32_t& t0, uint32_t& t1, uint32_t& t2, uint32_t& t3) {
  t1 ^= t2;
  t2 ^= t3;
  t0 ^= t1;
  t3 ^= t1;
  t2 ^= t0;
  t1 ^= t2;
}

// Byte moves: a unchanged, b's byte pairs swapped, c rotated by 16 bits, d
// reversed.
inline void AriaMoveBytes(uint32_t& b, uint32_t& c, uint32_t& d) {
  b = ((b << 8) & 0xff00ff00u) | ((b >> 8) & 0x00ff00ffu);
  c = (c >> 16) | (c << 16);
  d = __builtin_bswap32(d);
}

AriaWordTables::AriaWordTables() {
  const auto& sb = S().sb;
  for (uint32_t x = 0; x < 256; ++x) {
    const uint32_t s1 = sb[0][x], s2 = sb[1][x], s3 = sb[2][x], s4 = sb[3][x];
    t[0][x] = s1 * 0x00010101u;
    t[1][x] = s2 * 0x01000101u;
    t[2][x] = s3 * 0x01010001u;
    t[3][x] = s4 * 0x01010100u;
  }
}

// Substitution layers: type 1 uses SB1, SB2, SB3, SB4 in turn; type 2 uses
// SB3, SB4, SB1, SB2.
TAriaBlock SL(const TAriaBlock& x, bool type2) {
  const auto& s = S().sb;
  TAriaBlock y;
  for (int i = 0; i < 16; ++i) y[i] = s[(i + (type2 ? 2 : 0)) % 4][x[i]];
  return y;
}

// The diffusion layer A, an involution.
TAriaBlock DiffusionLayer(const TAriaBlock& x) {
  TAriaBlock y;
  y[0] = x[3] ^ x[4] ^ x[6] ^ x[8] ^ x[9] ^ x[13] ^ x[14];
  y[1] = x[2] ^ x[5] ^ x[7] ^ x[8] ^ x[9] ^ x[12] ^ x[15];
  y[2] = x[1] ^ x[4] ^ x[6] ^ x[10] ^ x[11] ^ x[12] ^ x[15];
  y[3] = x[0] ^ x[5] ^ x[7] ^ x[10] ^ x[11] ^ x[13] ^ x[14];
  y[4] = x[0] ^ x[2] ^ x[5] ^ x[8] ^ x[11] ^ x[14] ^ x[15];
  y[5] = x[1] ^ x[3] ^ x[4] ^ x[9] ^ x[10] ^ x[14] ^ x[15];
  y[6] = x[0] ^ x[2] ^ x[7] ^ x[9] ^ x[10] ^ x[12] ^ x[13];
  y[7] = x[1] ^ x[3] ^ x[6] ^ x[8] ^ x[11] ^ x[12] ^ x[13];
  y[8] = x[0] ^ x[1] ^ x[4] ^ x[7] ^ x[10] ^ x[13] ^ x[15];
  y[9] = x[0] ^ x[1] ^ x[5] ^ x[6] ^ x[11] ^ x[12] ^ x[14];
  y[10] = x[2] ^ x[3] ^ x[5] ^ x[6] ^ x[8] ^ x[13] ^ x[15];
  y[11] = x[2] ^ x[3] ^ x[4] ^ x[7] ^ x[9] ^ x[12] ^ x[14];
  y[12] = x[1] ^ x[2] ^ x[6] ^ x[7] ^ x[9] ^ x[11] ^ x[12];
  y[13] = x[0] ^ x[3] ^ x[6] ^ x[7] ^ x[8] ^ x[10] ^ x[13];
  y[14] = x[0] ^ x[3] ^ x[4] ^ x[5] ^ x[9] ^ x[11] ^ x[14];
  y[15] = x[1] ^ x[2] ^ x[4] ^ x[5] ^ x[8] ^ x[10] ^ x[15];
  return y;
}

TAriaBlock Xor(const TAriaBlock& a, const TAriaBlock& b) {
  TAriaBlock r;
  for (int i = 0; i < 16; ++i) r[i] = a[i] ^ b[i];
  return r;
}

// x rotated right by n bits, as a 128-bit big-endian number.
TAriaBlock RotR(const TAriaBlock& x, int n) {
  TAriaBlock r{};
  n %= 128;
  const int byteShift = n / 8, bitShift = n % 8;
  for (int i = 0; i < 16; ++i) {
    const uint8_t hi = x[(i - byteShift + 16) % 16];
    const uint8_t lo = x[(i - byteShift - 1 + 32) % 16];
    r[i] = bitShift ? static_cast<uint8_t>((hi >> bitShift) | (lo << (8 - bitShift))) : hi;
  }
  return r;
}

// The rotate-and-xor step of the key schedule: w ^ (v >>> n).
TAriaBlock RotXOR(const TAriaBlock& w, const TAriaBlock& v, int n) {
  return Xor(w, RotR(v, n));
}

TAriaBlock FO(const TAriaBlock& d, const TAriaBlock& rk) {
  return DiffusionLayer(SL(Xor(d, rk), false));
}
TAriaBlock FE(const TAriaBlock& d, const TAriaBlock& rk) {
  return DiffusionLayer(SL(Xor(d, rk), true));
}

constexpr TAriaBlock kC1 = {0x51, 0x7c, 0xc1, 0xb7, 0x27, 0x22, 0x0a, 0x94,
                            0xfe, 0x13, 0xab, 0xe8, 0xfa, 0x9a, 0x6e, 0xe0};
constexpr TAriaBlock kC2 = {0x6d, 0xb1, 0x4a, 0xcc, 0x9e, 0x21, 0xc8, 0x20,
                            0xff, 0x28, 0xb1, 0xd5, 0xef, 0x5d, 0xe2, 0xb0};
constexpr TAriaBlock kC3 = {0xdb, 0x92, 0x37, 0x1d, 0x21, 0x26, 0xe9, 0x70,
                            0x03, 0x24, 0x97, 0x75, 0x04, 0xe8, 0xc9, 0x0e};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

TAriaConstants TAriaConstants::Standard() {
  return {kC1, kC2, kC3};
}

TAriaConstants TAriaConstants::Project() {
  TAriaConstants c = Standard();
  c.C1[0] = constants::kAriaC1FirstByte;
  c.C2[0] = constants::kAriaC2FirstByte;
  c.C3[0] = constants::kAriaC3FirstByte;
  return c;
}

TAriaCrypt::TAriaCrypt(const TAriaConstants& aConstants) : FConstants(aConstants) {}

void TAriaCrypt::SetKey(const std::string& aKey) {
  if (aKey == FKey) return;
  FKey = aKey;
  FMasterKey.fill(0);
  std::memcpy(FMasterKey.data(), aKey.data(), std::min(aKey.size(), FMasterKey.size()));
}

int TAriaCrypt::EncKeySetup(const TAriaMasterKey& aMk, TAriaRoundKeys& aRk) const {
  TAriaBlock kl, kr{};
  std::memcpy(kl.data(), aMk.data(), 16);
  std::memcpy(kr.data(), aMk.data() + 16, static_cast<size_t>(kKeyBits / 8 - 16));
  // A 192-bit key takes the constants in the order C2, C3, C1.
  const TAriaBlock* ck[3] = {&FConstants.C2, &FConstants.C3, &FConstants.C1};
  const TAriaBlock w0 = kl;
  const TAriaBlock w1 = Xor(FO(w0, *ck[0]), kr);
  const TAriaBlock w2 = Xor(FE(w1, *ck[1]), w0);
  const TAriaBlock w3 = Xor(FO(w2, *ck[2]), w1);
  const TAriaBlock* w[4] = {&w0, &w1, &w2, &w3};
  // Rotations by 19, 31, 67, 97 and 109 bits to the right.
  static constexpr int kRot[5] = {19, 31, 67, 97, 109};
  for (int i = 0; i < 17; ++i) {
    const int group = i / 4, k = i % 4;
    aRk[static_cast<size_t>(i)] = RotXOR(*w[k], *w[(k + 1) % 4], kRot[group]);
  }
  return 14;  // the rounds of a 192-bit key
}

int TAriaCrypt::DecKeySetup(const TAriaMasterKey& aMk, TAriaRoundKeys& aRk) const {
  TAriaRoundKeys ek;
  const int rounds = EncKeySetup(aMk, ek);
  aRk[0] = ek[static_cast<size_t>(rounds)];
  for (int i = 1; i < rounds; ++i)
    aRk[static_cast<size_t>(i)] = DiffusionLayer(ek[static_cast<size_t>(rounds - i)]);
  aRk[static_cast<size_t>(rounds)] = ek[0];
  return rounds;
}

void TAriaCrypt::DoCrypt(const TAriaBlock& aIn, int aRounds, const TAriaRoundKeys& aRk,
                         TAriaBlock& aOut) {
  const AriaWordTables& w = AriaWords();
  uint32_t t0 = AriaLoad32(aIn.data()), t1 = AriaLoad32(aIn.data() + 4),
           t2 = AriaLoad32(aIn.data() + 8), t3 = AriaLoad32(aIn.data() + 12);
  const auto addKey = [&](int i) {
    const uint8_t* k = aRk[static_cast<size_t>(i)].data();
    t0 ^= AriaLoad32(k);
    t1 ^= AriaLoad32(k + 4);
    t2 ^= AriaLoad32(k + 8);
    t3 ^= AriaLoad32(k + 12);
  };
  // Rounds 1 .. aRounds-1 alternate odd (SL1) and even (SL2); their count is
  // odd (11, 13 or 15), so the loop ends on an odd round.
  for (int i = 0; i < aRounds - 1; ++i) {
    addKey(i);
    if (i % 2 == 0) {
      t0 = AriaSubstWord(w, t0, 0, 1, 2, 3);
      t1 = AriaSubstWord(w, t1, 0, 1, 2, 3);
      t2 = AriaSubstWord(w, t2, 0, 1, 2, 3);
      t3 = AriaSubstWord(w, t3, 0, 1, 2, 3);
      AriaMixWords(t0, t1, t2, t3);
      AriaMoveBytes(t1, t2, t3);
    } else {
      t0 = AriaSubstWord(w, t0, 2, 3, 0, 1);
      t1 = AriaSubstWord(w, t1, 2, 3, 0, 1);
      t2 = AriaSubstWord(w, t2, 2, 3, 0, 1);
      t3 = AriaSubstWord(w, t3, 2, 3, 0, 1);
      AriaMixWords(t0, t1, t2, t3);
      AriaMoveBytes(t3, t0, t1);
    }
    AriaMixWords(t0, t1, t2, t3);
  }
  // The last round: SL2 and the final key, no diffusion.
  addKey(aRounds - 1);
  const auto& sb = S().sb;
  uint8_t* out = aOut.data();
  const uint32_t words[4] = {t0, t1, t2, t3};
  const uint8_t* last = aRk[static_cast<size_t>(aRounds)].data();
  for (int i = 0; i < 4; ++i) {
    const uint32_t v = words[i];
    AriaStore32(out + std::ptrdiff_t{4} * i,
                (static_cast<uint32_t>(sb[2][v >> 24]) << 24 |
                 static_cast<uint32_t>(sb[3][(v >> 16) & 0xff]) << 16 |
                 static_cast<uint32_t>(sb[0][(v >> 8) & 0xff]) << 8 | sb[1][v & 0xff]) ^
                    AriaLoad32(last + std::ptrdiff_t{4} * i));
  }
}

void TAriaCrypt::Crypt(const std::vector<uint8_t>& aIn, std::vector<uint8_t>& aOut) const {
  std::vector<uint8_t> plain(4 + aIn.size());
  const auto len = static_cast<uint32_t>(aIn.size());
  for (int i = 0; i < 4; ++i) plain[static_cast<size_t>(i)] = static_cast<uint8_t>(len >> (8 * i));
  std::copy(aIn.begin(), aIn.end(), plain.begin() + 4);
  plain.resize((plain.size() + 15) / 16 * 16, 0);
  TAriaRoundKeys rk;
  const int rounds = EncKeySetup(FMasterKey, rk);
  aOut.resize(plain.size());
  for (size_t off = 0; off < plain.size(); off += 16) {
    TAriaBlock in, out;
    std::memcpy(in.data(), plain.data() + off, 16);
    DoCrypt(in, rounds, rk, out);
    std::memcpy(aOut.data() + off, out.data(), 16);
  }
}

void TAriaCrypt::Decrypt(const std::vector<uint8_t>& aIn, std::vector<uint8_t>& aOut) const {
  TAriaRoundKeys rk;
  const int rounds = DecKeySetup(FMasterKey, rk);
  std::vector<uint8_t> plain;
  plain.reserve(aIn.size());
  for (size_t off = 0; off < aIn.size(); off += 16) {
    TAriaBlock in{}, out;
    const size_t n = std::min<size_t>(16, aIn.size() - off);
    std::memcpy(in.data(), aIn.data() + off, n);  // a partial tail is zero-filled
    DoCrypt(in, rounds, rk, out);
    plain.insert(plain.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(n));
  }
  aOut.clear();
  if (plain.size() < 4) return;
  const uint32_t len =
      plain[0] | (plain[1] << 8) | (plain[2] << 16) | (static_cast<uint32_t>(plain[3]) << 24);
  // A zero length gives no data (the original copied the whole buffer, length
  // field included); a length past the data is a read error, never an
  // out-of-bounds read.
  if (len == 0) return;
  if (len > plain.size() - 4) throw EReadError("Stream read error");
  aOut.assign(plain.begin() + 4, plain.begin() + 4 + len);
}

std::u16string TAriaCrypt::Crypt(std::u16string_view aText) const {
  std::vector<uint8_t> plain;
  plain.reserve(aText.size() * 2);
  for (const char16_t c : aText) {
    plain.push_back(static_cast<uint8_t>(c & 0xff));
    plain.push_back(static_cast<uint8_t>(c >> 8));
  }
  std::vector<uint8_t> cipher;
  Crypt(plain, cipher);
  std::u16string bytes(cipher.begin(), cipher.end());
  return FEncode ? cxBase64::Base64Encode(bytes) : bytes;
}

std::u16string TAriaCrypt::Decrypt(std::u16string_view aText) const {
  const std::u16string bytes = FEncode ? cxBase64::Base64Decode(aText) : std::u16string(aText);
  std::vector<uint8_t> cipher;
  cipher.reserve(bytes.size());
  for (const char16_t c : bytes) cipher.push_back(static_cast<uint8_t>(c & 0xff));
  std::vector<uint8_t> plain;
  Decrypt(cipher, plain);
  std::u16string text;
  text.reserve(plain.size() / 2);
  for (size_t i = 0; i + 1 < plain.size(); i += 2)
    text.push_back(static_cast<char16_t>(plain[i] | (plain[i + 1] << 8)));
  return text;
}

std::string DecryptAria(const std::string& AKey, std::string_view aSource,
                        const TAriaConstants& aConstants) {
  std::vector<uint8_t> cipher(aSource.size() / 2, 0);
  for (size_t i = 0; i < cipher.size(); ++i) {
    const int hi = HexDigit(aSource[2 * i]), lo = HexDigit(aSource[2 * i + 1]);
    if (hi < 0 || lo < 0) break;  // the rest stays zero
    cipher[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  TAriaCrypt aria(aConstants);
  aria.SetKey(AKey);
  std::vector<uint8_t> plain;
  aria.Decrypt(cipher, plain);
  std::u16string text;
  for (size_t i = 0; i + 1 < plain.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(plain[i] | (plain[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return Utf16ToUtf8(text);
}

}  // namespace vorel
