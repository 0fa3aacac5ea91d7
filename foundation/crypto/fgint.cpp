#include "foundation/crypto/fgint.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "foundation/crypto/secure_random.h"
#include "foundation/system/constants.h"

namespace vorel {
namespace {

using Mag = std::vector<int64_t>;  // limbs only, least significant first
constexpr int64_t kBase = int64_t{1} << 31;
constexpr int64_t kMask = kBase - 1;

// Uniform in [0, bound), from the kernel's random source.
uint64_t RandomBelow(uint32_t bound) {
  return SecureRandomBelow(bound);
}

void Trim(Mag& m) {
  while (m.size() > 1 && m.back() == 0) m.pop_back();
  if (m.empty()) m.push_back(0);
}

Mag MagOf(const TFGInt& a) {
  if (a.Number.empty() || a.Number[0] <= 0) return Mag{0};
  const auto k = static_cast<size_t>(a.Number[0]);
  Mag m(a.Number.begin() + 1,
        a.Number.begin() + 1 + static_cast<ptrdiff_t>(std::min(k, a.Number.size() - 1)));
  Trim(m);
  return m;
}

bool MagIsZero(const Mag& m) {
  return m.size() == 1 && m[0] == 0;
}

void Pack(Mag m, TSign sign, TFGInt& out) {
  Trim(m);
  out.Number.assign(1, static_cast<int64_t>(m.size()));
  out.Number.insert(out.Number.end(), m.begin(), m.end());
  out.Sign = MagIsZero(m) ? positive : sign;
}

int MagCmp(const Mag& a, const Mag& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

Mag MagAdd(const Mag& a, const Mag& b) {
  const Mag& l = a.size() >= b.size() ? a : b;
  const Mag& s = a.size() >= b.size() ? b : a;
  Mag r(l.size() + 1, 0);
  int64_t carry = 0;
  for (size_t i = 0; i < l.size(); ++i) {
    const int64_t t = l[i] + (i < s.size() ? s[i] : 0) + carry;
    r[i] = t & kMask;
    carry = t >> 31;
  }
  r[l.size()] = carry;
  Trim(r);
  return r;
}

// a - b for |a| >= |b|.
Mag MagSub(const Mag& a, const Mag& b) {
  Mag r(a.size(), 0);
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int64_t t = a[i] - (i < b.size() ? b[i] : 0) - borrow;
    borrow = t < 0 ? 1 : 0;
    r[i] = t + borrow * kBase;
  }
  Trim(r);
  return r;
}

Mag MagMul(const Mag& a, const Mag& b) {
  if (MagIsZero(a) || MagIsZero(b)) return Mag{0};
  std::vector<uint64_t> r(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i) {
    uint64_t carry = 0;
    const auto ai = static_cast<uint64_t>(a[i]);
    for (size_t j = 0; j < b.size(); ++j) {
      // < 2^62 + 2^31 + 2^32: fits.
      const uint64_t t = ai * static_cast<uint64_t>(b[j]) + r[i + j] + carry;
      r[i + j] = t & kMask;
      carry = t >> 31;
    }
    r[i + b.size()] += carry;
  }
  Mag m(r.begin(), r.end());
  Trim(m);
  return m;
}

// Short division by a value below 2^31.
Mag MagDivSmall(const Mag& a, int64_t d, int64_t& rem) {
  Mag q(a.size(), 0);
  uint64_t r = 0;
  for (size_t i = a.size(); i-- > 0;) {
    const uint64_t cur = (r << 31) | static_cast<uint64_t>(a[i]);
    q[i] = static_cast<int64_t>(cur / static_cast<uint64_t>(d));
    r = cur % static_cast<uint64_t>(d);
  }
  rem = static_cast<int64_t>(r);
  Trim(q);
  return q;
}

// a mod d for 0 < d < 2^32, without a quotient.
uint64_t MagModSmall(const Mag& a, uint64_t d) {
  uint64_t r = 0;
  for (size_t i = a.size(); i-- > 0;) r = ((r << 31) | static_cast<uint64_t>(a[i])) % d;
  return r;
}

Mag MagShiftLeftBits(const Mag& a, int s) {
  if (s == 0) return a;
  Mag r(a.size() + 1, 0);
  for (size_t i = 0; i < a.size(); ++i) {
    r[i] |= (a[i] << s) & kMask;
    r[i + 1] = a[i] >> (31 - s);
  }
  return r;
}

// Truncated division of magnitudes (Knuth's algorithm D in base 2^31).
void MagDivMod(const Mag& a, const Mag& b, Mag& q, Mag& r) {
  if (MagIsZero(b)) throw std::domain_error("division by zero");
  if (MagCmp(a, b) < 0) {
    q = Mag{0};
    r = a;
    return;
  }
  if (b.size() == 1) {
    int64_t rem;
    q = MagDivSmall(a, b[0], rem);
    r = Mag{rem};
    return;
  }
  int s = 0;
  while (((b.back() << s) & (int64_t{1} << 30)) == 0) ++s;
  Mag v = MagShiftLeftBits(b, s);
  Trim(v);
  Mag u = MagShiftLeftBits(a, s);
  if (u.size() == a.size()) u.push_back(0);
  u.push_back(0);
  const size_t n = v.size();
  const size_t m = a.size() - n;
  q.assign(m + 1, 0);
  const auto vTop = static_cast<uint64_t>(v[n - 1]);
  const auto vNext = static_cast<uint64_t>(v[n - 2]);
  for (size_t j = m + 1; j-- > 0;) {
    const uint64_t num =
        (static_cast<uint64_t>(u[j + n]) << 31) | static_cast<uint64_t>(u[j + n - 1]);
    uint64_t qhat = num / vTop;
    uint64_t rhat = num % vTop;
    while (qhat >= static_cast<uint64_t>(kBase) ||
           qhat * vNext > ((rhat << 31) | static_cast<uint64_t>(u[j + n - 2]))) {
      --qhat;
      rhat += vTop;
      if (rhat >= static_cast<uint64_t>(kBase)) break;
    }
    int64_t borrow = 0;
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t p = qhat * static_cast<uint64_t>(v[i]) + carry;
      carry = p >> 31;
      int64_t t = u[i + j] - static_cast<int64_t>(p & kMask) - borrow;
      borrow = t < 0 ? 1 : 0;
      u[i + j] = t + borrow * kBase;
    }
    int64_t t = u[j + n] - static_cast<int64_t>(carry) - borrow;
    if (t < 0) {
      // qhat was one too large: add the divisor back.
      --qhat;
      int64_t c = 0;
      for (size_t i = 0; i < n; ++i) {
        const int64_t sum = u[i + j] + v[i] + c;
        u[i + j] = sum & kMask;
        c = sum >> 31;
      }
      t += c;
    }
    u[j + n] = t;
    q[j] = static_cast<int64_t>(qhat);
  }
  Trim(q);
  u.resize(n);
  // Undo the normalisation.
  r.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    r[i] = u[i] >> s;
    if (s && i + 1 < n) r[i] |= (u[i + 1] << (31 - s)) & kMask;
  }
  Trim(r);
}

int MagBitLength(const Mag& a) {
  if (MagIsZero(a)) return 0;
  int bits = static_cast<int>(a.size() - 1) * 31;
  for (int64_t top = a.back(); top; top >>= 1) ++bits;
  return bits;
}

bool MagBit(const Mag& a, int i) {
  const auto limb = static_cast<size_t>(i / 31);
  return limb < a.size() && ((a[limb] >> (i % 31)) & 1);
}

Mag MagFromBits(std::string_view bits) {
  Mag m(bits.size() / 31 + 1, 0);
  const size_t n = bits.size();
  for (size_t i = 0; i < n; ++i)
    if (bits[n - 1 - i] == '1') m[i / 31] |= int64_t{1} << (i % 31);
  Trim(m);
  return m;
}

std::string MagToBits(const Mag& a) {
  const int len = MagBitLength(a);
  if (len == 0) return "0";
  std::string s(static_cast<size_t>(len), '0');
  for (int i = 0; i < len; ++i)
    if (MagBit(a, i)) s[static_cast<size_t>(len - 1 - i)] = '1';
  return s;
}

// x mod m, for m > 0, in 0..m-1.
Mag MagMod(const Mag& a, const Mag& m) {
  Mag q, r;
  MagDivMod(a, m, q, r);
  return r;
}

int MagTrailingZeros(const Mag& a) {
  int n = 0;
  size_t i = 0;
  while (i < a.size() && a[i] == 0) ++i, n += 31;
  if (i == a.size()) return 0;
  for (int64_t limb = a[i]; (limb & 1) == 0; limb >>= 1) ++n;
  return n;
}

void MagShiftRightBitsInPlace(Mag& a, int bits) {
  const auto limbs = static_cast<size_t>(bits / 31);
  const int s = bits % 31;
  if (limbs) a.erase(a.begin(), a.begin() + static_cast<ptrdiff_t>(std::min(limbs, a.size())));
  if (s)
    for (size_t i = 0; i < a.size(); ++i) {
      a[i] >>= s;
      if (i + 1 < a.size()) a[i] |= (a[i + 1] << (31 - s)) & kMask;
    }
  Trim(a);
}

Mag MagShiftLeft(const Mag& a, int bits) {
  Mag r(static_cast<size_t>(bits / 31), 0);
  const Mag shifted = MagShiftLeftBits(a, bits % 31);
  r.insert(r.end(), shifted.begin(), shifted.end());
  Trim(r);
  return r;
}

// a -= b in place, for a >= b.
void MagSubInPlace(Mag& a, const Mag& b) {
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int64_t t = a[i] - (i < b.size() ? b[i] : 0) - borrow;
    borrow = t < 0 ? 1 : 0;
    a[i] = t + borrow * kBase;
    if (i >= b.size() && !borrow) break;
  }
  Trim(a);
}

// --- modular exponentiation on 64-bit words ----------------------------------
//
// The exponentiation converts its operands from 31-bit limbs to 64-bit words
// once, works there, and converts the result back: a 64 x 64 -> 128-bit product
// does four times the work of a 31 x 31 one, and the limb layout everyone else
// relies on stays as it is. Moduli of up to kMontFixedWords words (2048 bits)
// get kernels whose loop bounds are compile-time constants and buffers on the
// stack; longer ones use the same kernels with a run-time size and one heap
// buffer per call. Nothing is allocated inside the square-and-multiply loop.
namespace mont64 {

__extension__ typedef unsigned __int128 Wide;
using Word = uint64_t;

constexpr int kMontFixedWords = 32;
// Odd powers x, x^3, .. x^63 for a window of up to 6 bits.
constexpr int kMontMaxTable = 32;

void LimbsToWords(const Mag& a, Word* w, int n) {
  std::fill(w, w + n, Word{0});
  for (size_t i = 0; i < a.size(); ++i) {
    const size_t bit = i * 31, wi = bit / 64, sh = bit % 64;
    const auto v = static_cast<Word>(a[i]);
    if (wi < static_cast<size_t>(n)) w[wi] |= v << sh;
    if (sh > 33 && wi + 1 < static_cast<size_t>(n)) w[wi + 1] |= v >> (64 - sh);
  }
}

Mag WordsToLimbs(const Word* w, int n) {
  Mag m((static_cast<size_t>(n) * 64 + 30) / 31, 0);
  for (size_t i = 0; i < m.size(); ++i) {
    const size_t bit = i * 31, wi = bit / 64, sh = bit % 64;
    Word v = w[wi] >> sh;
    if (sh > 33 && wi + 1 < static_cast<size_t>(n)) v |= w[wi + 1] << (64 - sh);
    m[i] = static_cast<int64_t>(v & static_cast<Word>(kMask));
  }
  Trim(m);
  return m;
}

// r = t - m when t (with its top word) is at least m, else t. t < 2m.
inline void MontFinalSub(Word* r, const Word* t, Word top, const Word* m, int n) {
  Word borrow = 0;
  for (int j = 0; j < n; ++j) {
    const Wide d = static_cast<Wide>(t[j]) - m[j] - borrow;
    r[j] = static_cast<Word>(d);
    borrow = static_cast<Word>(d >> 64) & 1;
  }
  if (borrow > top)  // t < m: keep t
    for (int j = 0; j < n; ++j) r[j] = t[j];
}

// r = a * b / R mod m (R = 2^(64n)), for a, b < m; r may alias a or b.
// Multiplication and reduction share one pass over the accumulator.
// `scratch` holds n + 2 words when N is 0 (run-time size).
template <int N>
inline void MontMulWords(Word* r, const Word* a, const Word* b, const Word* m, Word k0, int nRun,
                         Word* scratch) {
  const int n = N ? N : nRun;
  Word local[N ? N + 2 : 1];
  Word* t = N ? local : scratch;
  for (int j = 0; j < n + 2; ++j) t[j] = 0;
  for (int i = 0; i < n; ++i) {
    const Word ai = a[i];
    Wide p = static_cast<Wide>(ai) * b[0] + t[0];
    Word c1 = static_cast<Word>(p >> 64);
    const auto lo = static_cast<Word>(p);
    const Word u = lo * k0;
    Wide q = static_cast<Wide>(u) * m[0] + lo;
    Word c2 = static_cast<Word>(q >> 64);
    for (int j = 1; j < n; ++j) {
      p = static_cast<Wide>(ai) * b[j] + t[j] + c1;
      c1 = static_cast<Word>(p >> 64);
      q = static_cast<Wide>(u) * m[j] + static_cast<Word>(p) + c2;
      c2 = static_cast<Word>(q >> 64);
      t[j - 1] = static_cast<Word>(q);
    }
    const Wide s = static_cast<Wide>(t[n]) + c1 + c2;
    t[n - 1] = static_cast<Word>(s);
    t[n] = static_cast<Word>(s >> 64);
  }
  MontFinalSub(r, t, t[n], m, n);
}

// r = a^2 / R mod m: the full square (each cross product once, then doubled),
// then a word-by-word reduction; about three quarters of a multiplication.
// `scratch` holds 2n words when N is 0.
template <int N>
inline void MontSqrWords(Word* r, const Word* a, const Word* m, Word k0, int nRun, Word* scratch) {
  const int n = N ? N : nRun;
  Word local[N ? 2 * N : 1];
  Word* p = N ? local : scratch;
  for (int j = 0; j < 2 * n; ++j) p[j] = 0;
  // Cross products a[i] * a[j], i < j.
  for (int i = 0; i + 1 < n; ++i) {
    const Word ai = a[i];
    Word c = 0;
    for (int j = i + 1; j < n; ++j) {
      const Wide s = static_cast<Wide>(ai) * a[j] + p[i + j] + c;
      p[i + j] = static_cast<Word>(s);
      c = static_cast<Word>(s >> 64);
    }
    p[i + n] = c;
  }
  // Double them and add the squares a[i]^2.
  Word shiftIn = 0, carry = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const Wide sq = static_cast<Wide>(a[i]) * a[i];
    const Word lo = p[2 * i], hi = p[2 * i + 1];
    const Word dlo = (lo << 1) | shiftIn;
    const Word dhi = (hi << 1) | (lo >> 63);
    shiftIn = hi >> 63;
    Wide s = static_cast<Wide>(dlo) + static_cast<Word>(sq) + carry;
    p[2 * i] = static_cast<Word>(s);
    s = static_cast<Wide>(dhi) + static_cast<Word>(sq >> 64) + static_cast<Word>(s >> 64);
    p[2 * i + 1] = static_cast<Word>(s);
    carry = static_cast<Word>(s >> 64);
  }
  // Montgomery reduction of the 2n-word square.
  Word top = 0;
  for (int i = 0; i < n; ++i) {
    const Word u = p[i] * k0;
    Word c = 0;
    for (int j = 0; j < n; ++j) {
      const Wide s = static_cast<Wide>(u) * m[j] + p[i + j] + c;
      p[i + j] = static_cast<Word>(s);
      c = static_cast<Word>(s >> 64);
    }
    const Wide s = static_cast<Wide>(p[i + n]) + c + top;
    p[i + n] = static_cast<Word>(s);
    top = static_cast<Word>(s >> 64);
  }
  MontFinalSub(r, p + n, top, m, n);
}

inline bool ExpBit(const Word* e, int i) {
  return (e[i / 64] >> (i % 64)) & 1;
}

// Window width by exponent length: wider windows save multiplications but
// cost 2^(w-1) table entries up front.
int MontWindowBits(int eBits) {
  return eBits > 671 ? 6 : eBits > 239 ? 5 : eBits > 79 ? 4 : eBits > 23 ? 3 : 1;
}

// Everything a call needs beside the operands: the table of odd powers, the
// accumulator, x^2 and the kernels' scratch. `words` is the word count n.
struct MontBuffers {
  Word* table;    // kMontMaxTable * n
  Word* acc;      // n
  Word* square;   // n
  Word* scratch;  // 2n + 2
};

// res = x^e mod m by a left-to-right sliding window over Montgomery forms.
// e > 0; xM = x * R mod m for some x < m.
template <int N>
void MontExpWords(Word* res, const Word* xM, const Word* e, int eBits, const Word* m, Word k0,
                  int nRun, const MontBuffers& buf) {
  const int n = N ? N : nRun;
  const int w = MontWindowBits(eBits);
  Word* table = buf.table;
  Word* acc = buf.acc;
  std::copy(xM, xM + n, table);
  if (w > 1) {
    MontSqrWords<N>(buf.square, xM, m, k0, n, buf.scratch);
    for (int i = 1; i < (1 << (w - 1)); ++i)
      MontMulWords<N>(table + std::ptrdiff_t{i} * n, table + std::ptrdiff_t{i - 1} * n, buf.square,
                      m, k0, n, buf.scratch);
  }
  bool started = false;
  for (int i = eBits - 1; i >= 0;) {
    if (!ExpBit(e, i)) {
      if (started) MontSqrWords<N>(acc, acc, m, k0, n, buf.scratch);
      --i;
      continue;
    }
    // The window: bits i down to j, j the lowest set bit within w bits.
    int j = std::max(i - w + 1, 0);
    while (!ExpBit(e, j)) ++j;
    int value = 0;
    for (int k = i; k >= j; --k) value = (value << 1) | (ExpBit(e, k) ? 1 : 0);
    const Word* power = table + std::ptrdiff_t{value >> 1} * n;
    if (started) {
      for (int k = i; k >= j; --k) MontSqrWords<N>(acc, acc, m, k0, n, buf.scratch);
      MontMulWords<N>(acc, acc, power, m, k0, n, buf.scratch);
    } else {
      std::copy(power, power + n, acc);
      started = true;
    }
    i = j - 1;
  }
  // Out of Montgomery form: multiply by 1.
  Word* one = buf.square;
  std::fill(one, one + n, Word{0});
  one[0] = 1;
  MontMulWords<N>(res, acc, one, m, k0, n, buf.scratch);
}

using MontExpFn = void (*)(Word*, const Word*, const Word*, int, const Word*, Word, int,
                           const MontBuffers&);
using MontMulFn = void (*)(Word*, const Word*, const Word*, const Word*, Word, int, Word*);

template <int... I>
constexpr std::array<MontExpFn, sizeof...(I) + 1> MontExpTable(std::integer_sequence<int, I...>) {
  return {&MontExpWords<0>, &MontExpWords<I + 1>...};
}
template <int... I>
constexpr std::array<MontMulFn, sizeof...(I) + 1> MontFormTable(std::integer_sequence<int, I...>) {
  return {&MontMulWords<0>, &MontMulWords<I + 1>...};
}

// Index n (1..kMontFixedWords) is the kernel for n words; index 0 the run-time one.
constexpr auto kMontExp = MontExpTable(std::make_integer_sequence<int, kMontFixedWords>{});
constexpr auto kMontForm = MontFormTable(std::make_integer_sequence<int, kMontFixedWords>{});

}  // namespace mont64

const std::string& Alphabet() {
  static const std::string a(constants::kRsaTextAlphabet);
  return a;
}

}  // namespace

// --- convenience -------------------------------------------------------------

TFGInt FGIntFromInt(int64_t v) {
  TFGInt r;
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  Mag m;
  do {
    m.push_back(static_cast<int64_t>(u & kMask));
    u >>= 31;
  } while (u);
  Pack(std::move(m), v < 0 ? negative : positive, r);
  return r;
}

int FGIntBitLength(const TFGInt& a) {
  return MagBitLength(MagOf(a));
}
bool FGIntIsZero(const TFGInt& a) {
  return MagIsZero(MagOf(a));
}

// --- text and byte forms -----------------------------------------------------

void Base10StringToFGInt(std::string_view aStr, TFGInt& aResult) {
  std::string_view s = aStr;
  while (s.size() > 1 && s[0] != '-' && !(s[0] >= '0' && s[0] <= '9')) s.remove_prefix(1);
  TSign sign = positive;
  if (!s.empty() && s[0] == '-') {
    sign = negative;
    s.remove_prefix(1);
  }
  if (s.empty()) throw EConvertError("'" + std::string(aStr) + "' is not a valid integer value");
  for (char c : s)
    if (c < '0' || c > '9')
      throw EConvertError("'" + std::string(aStr) + "' is not a valid integer value");
  while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
  // Groups of nine digits from the left, each folded in as a base-10^9 cell.
  Mag m{0};
  size_t first = s.size() % 9 == 0 ? 9 : s.size() % 9;
  for (size_t pos = 0; pos < s.size();) {
    const size_t len = pos == 0 ? first : 9;
    int64_t cell = 0;
    for (size_t i = 0; i < len; ++i) cell = cell * 10 + (s[pos + i] - '0');
    m = MagMul(m, Mag{1000000000});
    m = MagAdd(m, Mag{cell});  // a cell is below 10^9 < 2^31
    pos += len;
  }
  Pack(std::move(m), sign, aResult);
}

void FGIntToBase10String(const TFGInt& aNum, std::string& aResult) {
  Mag m = MagOf(aNum);
  if (MagIsZero(m)) {
    aResult = "0";
    return;
  }
  std::string digits;
  while (!MagIsZero(m)) {
    int64_t rem;
    m = MagDivSmall(m, 1000000000, rem);
    for (int i = 0; i < 9; ++i) {
      digits.push_back(static_cast<char>('0' + rem % 10));
      rem /= 10;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (aNum.Sign == negative) digits.push_back('-');
  aResult.assign(digits.rbegin(), digits.rend());
}

void Base2StringToFGInt(std::string_view aBits, TFGInt& aResult) {
  Pack(MagFromBits(aBits), positive, aResult);
}

void FGIntToBase2String(const TFGInt& aNum, std::string& aResult) {
  aResult = MagToBits(MagOf(aNum));
}

void Base256StringToFGInt(std::string_view aStr, TFGInt& aResult) {
  std::string bits;
  ConvertBase256to2(aStr, bits);
  Base2StringToFGInt(bits, aResult);
}

void BytesToFGInt(const std::vector<uint8_t>& aBytes, TFGInt& aResult) {
  Base256StringToFGInt(
      std::string_view(reinterpret_cast<const char*>(aBytes.data()), aBytes.size()), aResult);
}

void FGIntToBytes(const TFGInt& aNum, std::vector<uint8_t>& aResult) {
  std::string bits = MagToBits(MagOf(aNum));
  std::string bytes;
  ConvertBase2to256(bits, bytes);
  aResult.assign(bytes.begin(), bytes.end());
}

void ConvertBase256to2(std::string_view aStr, std::string& aBits) {
  aBits.clear();
  aBits.reserve(aStr.size() * 8);
  for (unsigned char c : aStr)
    for (int i = 7; i >= 0; --i) aBits.push_back((c >> i) & 1 ? '1' : '0');
}

void ConvertBase2to256(std::string_view aBits, std::string& aStr) {
  std::string padded((8 - aBits.size() % 8) % 8, '0');
  padded += aBits;
  aStr.clear();
  for (size_t i = 0; i < padded.size(); i += 8) {
    unsigned v = 0;
    for (size_t k = 0; k < 8; ++k) v = (v << 1) | (padded[i + k] == '1' ? 1u : 0u);
    aStr.push_back(static_cast<char>(v));
  }
}

void ConvertBase64to2(std::string_view aStr, std::string& aBits) {
  aBits.clear();
  for (char c : aStr) {
    const auto v = Alphabet().find(c);
    if (v == std::string::npos) continue;  // outside the alphabet: contributes nothing
    for (int i = 5; i >= 0; --i) aBits.push_back((v >> i) & 1 ? '1' : '0');
  }
}

void ConvertBase2to64(std::string_view aBits, std::string& aStr) {
  std::string padded((6 - aBits.size() % 6) % 6, '0');
  padded += aBits;
  aStr.clear();
  for (size_t i = 0; i < padded.size(); i += 6) {
    unsigned v = 0;
    for (size_t k = 0; k < 6; ++k) v = (v << 1) | (padded[i + k] == '1' ? 1u : 0u);
    aStr.push_back(Alphabet()[v]);
  }
}

std::string TFGInt::ToHexaString() const {
  static const char* kHex = "0123456789ABCDEF";
  const Mag m = MagOf(*this);
  std::string out;
  for (size_t i = m.size(); i-- > 0;) {
    std::string limb;
    for (int64_t v = m[i]; v; v >>= 4) limb.insert(limb.begin(), kHex[v & 15]);
    out += limb;
  }
  return out.empty() ? "0" : out;
}

void TFGInt::FromHexaString(std::string_view aHex) {
  Mag m;
  for (size_t end = aHex.size(); end > 0;) {
    const size_t start = end >= 8 ? end - 8 : 0;
    int64_t v = 0;
    for (size_t i = start; i < end; ++i) {
      const char c = aHex[i];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                           : 0;
      v = (v << 4) | d;
    }
    m.push_back(v & kMask);  // a limb holds 31 bits; the top bit of a group is dropped
    end = start;
  }
  Pack(std::move(m), positive, *this);
}

// --- arithmetic --------------------------------------------------------------

TCompare FGIntCompareAbs(const TFGInt& a, const TFGInt& b) {
  const int c = MagCmp(MagOf(a), MagOf(b));
  return c > 0 ? Lt : c < 0 ? St : Eq;
}

void FGIntAdd(const TFGInt& a, const TFGInt& b, TFGInt& aSum) {
  const Mag ma = MagOf(a), mb = MagOf(b);
  if (a.Sign == b.Sign) {
    Pack(MagAdd(ma, mb), a.Sign, aSum);
  } else if (MagCmp(ma, mb) >= 0) {
    Pack(MagSub(ma, mb), a.Sign, aSum);
  } else {
    Pack(MagSub(mb, ma), b.Sign, aSum);
  }
}

void FGIntSub(const TFGInt& a, const TFGInt& b, TFGInt& aDif) {
  TFGInt nb = b;
  FGIntChangeSign(nb);
  FGIntAdd(a, nb, aDif);
}

void FGIntChangeSign(TFGInt& a) {
  a.Sign = a.Sign == positive ? negative : positive;
  if (FGIntIsZero(a)) a.Sign = positive;
}

void FGIntAbs(TFGInt& a) {
  a.Sign = positive;
}
void FGIntCopy(const TFGInt& a, TFGInt& b) {
  b = a;
}

void FGIntDestroy(TFGInt& a) {
  a.Number.clear();
  a.Number.shrink_to_fit();
}

void FGIntMul(const TFGInt& a, const TFGInt& b, TFGInt& aProd) {
  Pack(MagMul(MagOf(a), MagOf(b)), a.Sign == b.Sign ? positive : negative, aProd);
}

void FGIntSquare(const TFGInt& a, TFGInt& aSq) {
  FGIntMul(a, a, aSq);
}

void FGIntMulByIntbis(TFGInt& a, int64_t aBy) {
  FGIntMul(a, FGIntFromInt(aBy), a);
}

void FGIntDivByIntBis(TFGInt& a, int64_t aBy, int64_t& aRest) {
  // Truncated division of the magnitude, the quotient keeping a's sign.
  TFGInt q, r;
  const TSign sign = aBy < 0 ? (a.Sign == positive ? negative : positive) : a.Sign;
  Mag mq, mr;
  MagDivMod(MagOf(a), MagOf(FGIntFromInt(aBy < 0 ? -aBy : aBy)), mq, mr);
  const TSign aSign = a.Sign;
  Pack(std::move(mq), sign, a);
  int64_t rest = 0;
  for (size_t i = mr.size(); i-- > 0;) rest = (rest << 31) | mr[i];
  aRest = aSign == negative ? -rest : rest;
}

void FGIntModByInt(const TFGInt& a, int64_t aBy, int64_t& aRest) {
  TFGInt r;
  FGIntMod(a, FGIntFromInt(aBy), r);
  int64_t rest = 0;
  const Mag m = MagOf(r);
  for (size_t i = m.size(); i-- > 0;) rest = (rest << 31) | m[i];
  aRest = rest;
}

void FGIntShiftLeftBy31(TFGInt& a) {
  Mag m = MagOf(a);
  if (!MagIsZero(m)) m.insert(m.begin(), 0);
  Pack(std::move(m), a.Sign, a);
}

void FGIntShiftRightBy31(TFGInt& a) {
  Mag m = MagOf(a);
  m.erase(m.begin());
  Pack(std::move(m), a.Sign, a);
}

void FGIntShiftRight(TFGInt& a) {
  Mag m = MagOf(a);
  for (size_t i = 0; i < m.size(); ++i) {
    m[i] >>= 1;
    if (i + 1 < m.size()) m[i] |= (m[i + 1] & 1) << 30;
  }
  Pack(std::move(m), a.Sign, a);
}

void FGIntSubBis(TFGInt& a, const TFGInt& b) {
  Pack(MagSub(MagOf(a), MagOf(b)), positive, a);
}

void FGIntDivMod(const TFGInt& a, const TFGInt& b, TFGInt& q, TFGInt& r) {
  const Mag ma = MagOf(a), mb = MagOf(b);
  Mag mq, mr;
  MagDivMod(ma, mb, mq, mr);
  if (a.Sign == negative && !MagIsZero(mr)) {
    // Euclidean: the remainder is never negative.
    mr = MagSub(mb, mr);
    mq = MagAdd(mq, Mag{1});
  }
  const TSign qs = a.Sign == b.Sign ? positive : negative;
  Pack(std::move(mq), qs, q);
  Pack(std::move(mr), positive, r);
}

void FGIntMod(const TFGInt& a, const TFGInt& b, TFGInt& r) {
  TFGInt q;
  FGIntDivMod(a, b, q, r);
}

void FGIntAddMod(const TFGInt& a, const TFGInt& b, const TFGInt& m, TFGInt& r) {
  TFGInt s;
  FGIntAdd(a, b, s);
  FGIntMod(s, m, r);
}

void FGIntMulMod(const TFGInt& a, const TFGInt& b, const TFGInt& m, TFGInt& r) {
  TFGInt p;
  FGIntMul(a, b, p);
  FGIntMod(p, m, r);
}

void FGIntSquareMod(const TFGInt& a, const TFGInt& m, TFGInt& r) {
  FGIntMulMod(a, a, m, r);
}

void FGIntMontgomeryModExp(const TFGInt& x, const TFGInt& exp, const TFGInt& m, TFGInt& res) {
  using namespace mont64;
  const Mag mm = MagOf(m);
  const Mag me = MagOf(exp);
  if (MagIsZero(me)) {
    Pack(Mag{1}, positive, res);
    return;
  }
  if ((mm[0] & 1) == 0) throw std::domain_error("Montgomery exponentiation needs an odd modulus");
  if (mm.size() == 1 && mm[0] == 1) {
    Pack(Mag{0}, positive, res);
    return;
  }
  const int n = (MagBitLength(mm) + 63) / 64;
  const int eBits = MagBitLength(me);
  const int eWords = (eBits + 63) / 64;
  // R^2 mod m with R = 2^(64n): one division, then every conversion into
  // Montgomery form is a single multiplication.
  const Mag r2 = MagMod(MagShiftLeft(Mag{1}, 128 * n), mm);
  TFGInt xr;
  FGIntMod(x, m, xr);

  // One block for all words: m, R^2, x, x * R, the result, the odd powers,
  // the accumulator, x^2, the kernels' scratch and the exponent. On the stack
  // up to 2048-bit moduli and exponents.
  const auto un = static_cast<size_t>(n);
  const size_t need = un * (5 + kMontMaxTable + 2) + (2 * un + 2) + static_cast<size_t>(eWords);
  constexpr size_t kStackWords =
      kMontFixedWords * (5 + kMontMaxTable + 2) + (2 * kMontFixedWords + 2) + kMontFixedWords;
  std::array<Word, kStackWords> onStack;
  std::vector<Word> onHeap;
  Word* block = onStack.data();
  if (need > kStackWords) {
    onHeap.resize(need);
    block = onHeap.data();
  }
  Word* mw = block;
  Word* r2w = mw + un;
  Word* xw = r2w + un;
  Word* xM = xw + un;
  Word* rw = xM + un;
  MontBuffers buf;
  buf.table = rw + un;
  buf.acc = buf.table + un * kMontMaxTable;
  buf.square = buf.acc + un;
  buf.scratch = buf.square + un;
  Word* ew = buf.scratch + 2 * un + 2;
  LimbsToWords(mm, mw, n);
  LimbsToWords(r2, r2w, n);
  LimbsToWords(MagOf(xr), xw, n);
  LimbsToWords(me, ew, eWords);

  // k0 = -m^-1 mod 2^64 by Newton's iteration (each step doubles the correct
  // low bits; an odd m0 is its own inverse modulo 8).
  Word inv = mw[0];
  for (int i = 0; i < 5; ++i) inv *= 2 - mw[0] * inv;
  const Word k0 = 0 - inv;

  const size_t kernel = n <= kMontFixedWords ? un : 0;
  // Into Montgomery form: x * R mod m = REDC(x * R^2 mod m).
  kMontForm[kernel](xM, xw, r2w, mw, k0, n, buf.scratch);
  kMontExp[kernel](rw, xM, ew, eBits, mw, k0, n, buf);
  Pack(WordsToLimbs(rw, n), positive, res);
}

void FGIntGCD(const TFGInt& a, const TFGInt& b, TFGInt& g) {
  // Binary GCD in place: shifts and subtractions only, so a 2048-bit pair
  // costs a few thousand limb passes instead of a division per Euclid step.
  Mag u = MagOf(a), v = MagOf(b);
  if (MagIsZero(u) || MagCmp(u, v) == 0) {
    Pack(std::move(v), positive, g);
    return;
  }
  if (MagIsZero(v)) {
    Pack(std::move(u), positive, g);
    return;
  }
  const int shift = std::min(MagTrailingZeros(u), MagTrailingZeros(v));
  MagShiftRightBitsInPlace(u, MagTrailingZeros(u));
  while (!MagIsZero(v)) {
    MagShiftRightBitsInPlace(v, MagTrailingZeros(v));
    if (MagCmp(u, v) > 0) std::swap(u, v);
    MagSubInPlace(v, u);
  }
  Pack(MagShiftLeft(u, shift), positive, g);
}

void FGIntModInv(const TFGInt& a, const TFGInt& m, TFGInt& inv) {
  TFGInt mm = m;
  FGIntAbs(mm);
  if (FGIntIsZero(mm)) return;
  // Extended Euclid with the invariant t0 * a = r0 and t1 * a = r1 (mod m),
  // starting from r0 = m, r1 = a mod m.
  TFGInt r0 = mm, r1, t0 = FGIntFromInt(0), t1 = FGIntFromInt(1);
  FGIntMod(a, mm, r1);
  while (!FGIntIsZero(r1)) {
    TFGInt q, r, t, qt;
    FGIntDivMod(r0, r1, q, r);
    FGIntMul(q, t1, qt);
    FGIntSub(t0, qt, t);
    r0 = std::move(r1);
    r1 = std::move(r);
    t0 = std::move(t1);
    t1 = std::move(t);
  }
  if (!(MagOf(r0).size() == 1 && MagOf(r0)[0] == 1)) return;  // no inverse: inv untouched
  if (t0.Sign == negative) FGIntAdd(t0, mm, t0);
  FGIntMod(t0, mm, inv);
}

// --- primes ------------------------------------------------------------------

const std::vector<int64_t>& SmallPrimes() {
  static const std::vector<int64_t> primes = [] {
    std::vector<bool> composite(10000, false);
    std::vector<int64_t> out;
    for (int i = 2; i < 10000; ++i) {
      if (composite[static_cast<size_t>(i)]) continue;
      if (i > 2) out.push_back(i);
      for (int j = i * i; j < 10000; j += i) composite[static_cast<size_t>(j)] = true;
    }
    return out;
  }();
  return primes;
}

void FGIntTrialDiv9999(const TFGInt& x, bool& ok) {
  const Mag m = MagOf(x);
  if ((m[0] & 1) == 0) {
    ok = false;
    return;
  }
  for (int64_t p : SmallPrimes()) {
    if (MagModSmall(m, static_cast<uint64_t>(p)) == 0) {
      ok = false;
      return;
    }
  }
  ok = true;
}

void FGIntRabinMiller(const TFGInt& p, int nrtest, bool& ok) {
  ok = true;
  const Mag mp = MagOf(p);
  if (MagCmp(mp, Mag{3}) < 0 || (mp[0] & 1) == 0) {
    ok = MagCmp(mp, Mag{2}) == 0;
    return;
  }
  TFGInt pm1;
  FGIntSub(p, FGIntFromInt(1), pm1);
  TFGInt d = pm1;
  int s = 0;
  while ((MagOf(d)[0] & 1) == 0) {
    FGIntShiftRight(d);
    ++s;
  }
  const auto& primes = SmallPrimes();
  for (int round = 0; round < nrtest && ok; ++round) {
    // Bases from the table (3 to 9967), drawn from the system's random source.
    const TFGInt base = FGIntFromInt(primes[RandomBelow(static_cast<uint32_t>(primes.size() - 1))]);
    TFGInt z;
    FGIntMontgomeryModExp(base, d, p, z);
    if (FGIntCompareAbs(z, FGIntFromInt(1)) == Eq || FGIntCompareAbs(z, pm1) == Eq) continue;
    bool passed = false;
    for (int i = 0; i < s - 1; ++i) {
      TFGInt z2;
      FGIntSquareMod(z, p, z2);
      z = std::move(z2);
      if (FGIntCompareAbs(z, pm1) == Eq) {
        passed = true;
        break;
      }
      if (FGIntCompareAbs(z, FGIntFromInt(1)) == Eq) break;
    }
    ok = passed;
  }
}

void FGIntPrimetest(const TFGInt& p, int nrRMtests, bool& ok) {
  FGIntTrialDiv9999(p, ok);
  if (ok) FGIntRabinMiller(p, nrRMtests, ok);
}

void FGIntRandomRound(TFGInt& x, int aRoundNo) {
  Mag m(static_cast<size_t>(std::max(aRoundNo, 1)));
  for (auto& limb : m)
    limb = 0x70000000 + static_cast<int64_t>(RandomBelow(0x7FFFFFFE - 0x70000000 + 1));
  Pack(std::move(m), positive, x);
}

void PrimeSearch(TFGInt& x) {
  const TFGInt two = FGIntFromInt(2);
  if ((MagOf(x)[0] & 1) == 0) FGIntAdd(x, FGIntFromInt(1), x);
  // Trial division as FGIntPrimetest does it, but incremental: the remainders
  // by the 1228 small primes are computed once and then stepped by 2 with each
  // candidate, instead of 1228 long divisions per candidate. A candidate with a
  // zero remainder (also one that is itself a small prime) is rejected exactly
  // as FGIntTrialDiv9999 rejects it; the others go to Miller-Rabin.
  bool ok = false;
  if (x.Sign == negative && !FGIntIsZero(x)) {
    // Candidates walk towards zero in magnitude: no stepping of remainders.
    while (!ok) {
      FGIntAdd(x, two, x);
      FGIntPrimetest(x, 4, ok);
    }
    return;
  }
  const auto& primes = SmallPrimes();
  std::vector<uint32_t> rest(primes.size());
  {
    const Mag m = MagOf(x);
    for (size_t i = 0; i < primes.size(); ++i)
      rest[i] = static_cast<uint32_t>(MagModSmall(m, static_cast<uint64_t>(primes[i])));
  }
  while (!ok) {
    FGIntAdd(x, two, x);
    bool divisible = false;
    for (size_t i = 0; i < primes.size(); ++i) {
      const auto p = static_cast<uint32_t>(primes[i]);
      uint32_t r = rest[i] + 2;
      if (r >= p) r -= p;
      rest[i] = r;
      divisible |= r == 0;
    }
    if (!divisible) FGIntRabinMiller(x, 4, ok);
  }
}

}  // namespace vorel
