#include "foundation/crypto/fgint.h"

#include <algorithm>
#include <cstring>

#include "foundation/system/constants.h"
#include "foundation/crypto/secure_random.h"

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

// Montgomery multiplication (CIOS): a * b * R^-1 mod m, R = 2^(31 * n).
Mag MontMul(const Mag& a, const Mag& b, const Mag& m, uint64_t mInv) {
  const size_t n = m.size();
  std::vector<uint64_t> t(n + 2, 0);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t ai = i < a.size() ? static_cast<uint64_t>(a[i]) : 0;
    uint64_t c = 0;
    for (size_t j = 0; j < n; ++j) {
      const uint64_t bj = j < b.size() ? static_cast<uint64_t>(b[j]) : 0;
      const uint64_t s = t[j] + ai * bj + c;
      t[j] = s & kMask;
      c = s >> 31;
    }
    uint64_t s = t[n] + c;
    t[n] = s & kMask;
    t[n + 1] = s >> 31;
    const uint64_t u = (t[0] * mInv) & kMask;
    c = (t[0] + u * static_cast<uint64_t>(m[0])) >> 31;
    for (size_t j = 1; j < n; ++j) {
      s = t[j] + u * static_cast<uint64_t>(m[j]) + c;
      t[j - 1] = s & kMask;
      c = s >> 31;
    }
    s = t[n] + c;
    t[n - 1] = s & kMask;
    t[n] = t[n + 1] + (s >> 31);
  }
  Mag r(t.begin(), t.begin() + static_cast<ptrdiff_t>(n + 1));
  Trim(r);
  if (MagCmp(r, m) >= 0) r = MagSub(r, m);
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
  // -m^-1 mod 2^31 by Newton's iteration.
  uint64_t inv = 1;
  for (int i = 0; i < 5; ++i) inv = (inv * (2 - static_cast<uint64_t>(mm[0]) * inv)) & kMask;
  const uint64_t mInv = (static_cast<uint64_t>(kBase) - inv) & kMask;
  const size_t n = mm.size();
  // R mod m and R^2 mod m.
  Mag R(n + 1, 0);
  R[n] = 1;
  const Mag rModM = MagMod(R, mm);
  const Mag r2 = MagMod(MagMul(rModM, rModM), mm);
  TFGInt xr;
  FGIntMod(x, m, xr);
  Mag power = MontMul(MagOf(xr), r2, mm, mInv);  // x in Montgomery form
  Mag acc = rModM;                               // 1 in Montgomery form
  const int bits = MagBitLength(me);
  for (int i = 0; i < bits; ++i) {
    if (MagBit(me, i)) acc = MontMul(acc, power, mm, mInv);
    if (i + 1 < bits) power = MontMul(power, power, mm, mInv);
  }
  Pack(MontMul(acc, Mag{1}, mm, mInv), positive, res);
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
    int64_t rem;
    MagDivSmall(m, p, rem);
    if (rem == 0) {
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
  bool ok = false;
  while (!ok) {
    FGIntAdd(x, two, x);
    FGIntPrimetest(x, 4, ok);
  }
}

}  // namespace vorel
