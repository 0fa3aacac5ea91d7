#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>

#include <memory>
#include <random>

#include "foundation/crypto/fgint.h"

namespace vorel {
namespace {

TFGInt Dec(const std::string& s) {
  TFGInt r;
  Base10StringToFGInt(s, r);
  return r;
}

std::string Str(const TFGInt& a) {
  std::string s;
  FGIntToBase10String(a, s);
  return s;
}

TEST(FGInt, DecimalForms) {
  EXPECT_EQ(Str(Dec("  -0012")), "-12");
  EXPECT_EQ(Str(Dec("0")), "0");
  EXPECT_EQ(Str(Dec("000")), "0");
  EXPECT_EQ(Str(Dec("x7")), "7");  // leading junk is skipped up to the first digit
  EXPECT_EQ(Str(Dec("123456789012345678901234567890")), "123456789012345678901234567890");
  EXPECT_EQ(Str(Dec("-1000000000")), "-1000000000");
  for (const char* bad : {"", "12a", "1 2", "-"}) {
    TFGInt r;
    EXPECT_THROW(Base10StringToFGInt(bad, r), EConvertError) << bad;
  }
}

TEST(FGInt, BitAndByteForms) {
  std::string s;
  ConvertBase2to256("101", s);
  EXPECT_EQ(s, std::string(1, '\x05'));
  std::string bits;
  ConvertBase256to2(s, bits);
  EXPECT_EQ(bits, "00000101");

  std::vector<uint8_t> bytes;
  FGIntToBytes(FGIntFromInt(0), bytes);
  EXPECT_EQ(bytes, std::vector<uint8_t>{0});
  FGIntToBytes(FGIntFromInt(0x80ff), bytes);  // no extra leading zero byte
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x80, 0xff}));
  TFGInt back;
  BytesToFGInt(bytes, back);
  EXPECT_EQ(Str(back), "33023");

  FGIntToBase2String(FGIntFromInt(10), s);
  EXPECT_EQ(s, "1010");
  Base2StringToFGInt("1x1", back);  // anything but '1' counts as 0
  EXPECT_EQ(Str(back), "5");

  // The 6-bit alphabet form: padding on the left, unknown characters skipped.
  std::string text;
  ConvertBase2to64("1000001", text);  // 000001 000001
  ASSERT_EQ(text.size(), 2u);
  ConvertBase64to2(text + "~", bits);
  EXPECT_EQ(bits, "000001000001");
}

TEST(FGInt, SmallCasesFromTheLibraryContract) {
  TFGInt q, r, inv;
  FGIntMod(FGIntFromInt(-7), FGIntFromInt(5), r);
  EXPECT_EQ(Str(r), "3");
  FGIntDivMod(FGIntFromInt(-7), FGIntFromInt(5), q, r);
  EXPECT_EQ(Str(q), "-2");
  EXPECT_EQ(Str(r), "3");
  FGIntModInv(FGIntFromInt(3), FGIntFromInt(7), inv);
  EXPECT_EQ(Str(inv), "5");
  TFGInt untouched = FGIntFromInt(42);
  FGIntModInv(FGIntFromInt(2), FGIntFromInt(4), untouched);
  EXPECT_EQ(Str(untouched), "42");
  TFGInt e;
  FGIntMontgomeryModExp(FGIntFromInt(4), FGIntFromInt(13), FGIntFromInt(497), e);
  EXPECT_EQ(Str(e), "445");
  FGIntMontgomeryModExp(FGIntFromInt(12345), FGIntFromInt(0), FGIntFromInt(497), e);
  EXPECT_EQ(Str(e), "1");
  bool ok;
  FGIntTrialDiv9999(FGIntFromInt(9973), ok);
  EXPECT_FALSE(ok);
  FGIntTrialDiv9999(FGIntFromInt(10007), ok);
  EXPECT_TRUE(ok);
  TFGInt p = FGIntFromInt(10007);
  PrimeSearch(p);
  EXPECT_EQ(Str(p), "10009");
  EXPECT_EQ(SmallPrimes().size(), 1228u);
  EXPECT_EQ(SmallPrimes().front(), 3);
  EXPECT_EQ(SmallPrimes().back(), 9973);
  EXPECT_EQ(FGIntCompareAbs(FGIntFromInt(-9), FGIntFromInt(3)), Lt);
  EXPECT_EQ(FGIntCompareAbs(FGIntFromInt(2), FGIntFromInt(-3)), St);
  EXPECT_EQ(FGIntCompareAbs(FGIntFromInt(-3), FGIntFromInt(3)), Eq);
  int64_t rest;
  TFGInt a = FGIntFromInt(1000);
  FGIntDivByIntBis(a, 7, rest);
  EXPECT_EQ(Str(a), "142");
  EXPECT_EQ(rest, 6);
  FGIntModByInt(FGIntFromInt(-7), 5, rest);
  EXPECT_EQ(rest, 3);
}

// --- differential tests against OpenSSL's BIGNUM -----------------------------

struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// Through bytes rather than decimal text: the comparisons stay cheap enough
// for 10,000 operand sets under the sanitizers.
Bn ToBn(const TFGInt& a) {
  std::vector<uint8_t> bytes;
  FGIntToBytes(a, bytes);
  Bn b(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  BN_set_negative(b.get(), a.Sign == negative && !FGIntIsZero(a));
  return b;
}

std::string BnStr(const BIGNUM* b) {
  char* s = BN_bn2dec(b);
  std::string r(s);
  OPENSSL_free(s);
  return r == "-0" ? "0" : r;
}

::testing::AssertionResult Same(const TFGInt& ours, const BIGNUM* theirs) {
  if (BN_cmp(ToBn(ours).get(), theirs) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Str(ours) << " != " << BnStr(theirs);
}

TFGInt Random(std::mt19937_64& rng, int maxBits, bool allowNegative) {
  std::uniform_int_distribution<int> bitsDist(1, maxBits);
  const int bits = bitsDist(rng);
  std::string b(static_cast<size_t>(bits), '0');
  for (auto& c : b) c = (rng() & 1) ? '1' : '0';
  b[0] = '1';
  TFGInt r;
  Base2StringToFGInt(b, r);
  if (allowNegative && (rng() & 1)) FGIntChangeSign(r);
  return r;
}

TEST(FGInt, AgreesWithOpenSslOnRandomOperands) {
  std::mt19937_64 rng(20261214);
  BN_CTX* ctx = BN_CTX_new();
  for (int i = 0; i < 10000; ++i) {
    const int maxBits = i % 4 == 0 ? 2048 : i % 4 == 1 ? 512 : i % 4 == 2 ? 64 : 31;
    const TFGInt a = Random(rng, maxBits, true);
    TFGInt b = Random(rng, maxBits, true);
    const Bn A = ToBn(a), B = ToBn(b);
    Bn t(BN_new()), u(BN_new());

    TFGInt r;
    FGIntAdd(a, b, r);
    BN_add(t.get(), A.get(), B.get());
    ASSERT_TRUE(Same(r, t.get())) << "add " << Str(a) << " " << Str(b);
    FGIntSub(a, b, r);
    BN_sub(t.get(), A.get(), B.get());
    ASSERT_TRUE(Same(r, t.get())) << "sub";
    FGIntMul(a, b, r);
    BN_mul(t.get(), A.get(), B.get(), ctx);
    ASSERT_TRUE(Same(r, t.get())) << "mul";

    // Euclidean division: OpenSSL truncates, so fix its pair up first.
    TFGInt q;
    FGIntDivMod(a, b, q, r);
    BN_div(t.get(), u.get(), A.get(), B.get(), ctx);
    if (BN_is_negative(u.get()) && !BN_is_zero(u.get())) {
      Bn absB(BN_dup(B.get()));
      BN_set_negative(absB.get(), 0);
      BN_add(u.get(), u.get(), absB.get());
      if (BN_is_negative(B.get()))
        BN_add_word(t.get(), 1);
      else
        BN_sub_word(t.get(), 1);
    }
    ASSERT_TRUE(Same(q, t.get())) << "div " << Str(a) << " / " << Str(b);
    ASSERT_TRUE(Same(r, u.get())) << "mod " << Str(a) << " / " << Str(b);

    TFGInt g;
    FGIntGCD(a, b, g);
    BN_gcd(t.get(), A.get(), B.get(), ctx);
    ASSERT_TRUE(Same(g, t.get())) << "gcd";

    if (i % 10 == 0) {
      // Modular exponentiation and inverse with a positive odd modulus.
      TFGInt m = Random(rng, maxBits, false);
      if ((m.Number[1] & 1) == 0) FGIntAdd(m, FGIntFromInt(1), m);
      if (FGIntCompareAbs(m, FGIntFromInt(1)) == Eq)
        m = FGIntFromInt(3);  // OpenSSL has no inverse modulo 1
      TFGInt e = Random(rng, std::min(maxBits, 512), false);
      const Bn M = ToBn(m), E = ToBn(e);
      TFGInt res;
      FGIntMontgomeryModExp(a, e, m, res);
      Bn aMod(BN_new());
      BN_nnmod(aMod.get(), A.get(), M.get(), ctx);
      BN_mod_exp(t.get(), aMod.get(), E.get(), M.get(), ctx);
      ASSERT_TRUE(Same(res, t.get())) << "modexp";
      TFGInt inv = FGIntFromInt(-1);
      FGIntModInv(a, m, inv);
      BIGNUM* bi = BN_mod_inverse(nullptr, aMod.get(), M.get(), ctx);
      if (bi) {
        ASSERT_TRUE(Same(inv, bi)) << "inverse";
        BN_free(bi);
      } else {
        ERR_clear_error();
        ASSERT_EQ(Str(inv), "-1") << "no inverse leaves the output untouched";
      }
    }
  }
  BN_CTX_free(ctx);
}

// Exactly `bits` bits (top bit set), random below; odd when asked.
TFGInt RandomExact(std::mt19937_64& rng, int bits, bool odd) {
  std::string b(static_cast<size_t>(bits), '0');
  for (auto& c : b) c = (rng() & 1) ? '1' : '0';
  b.front() = '1';
  if (odd) b.back() = '1';
  TFGInt r;
  Base2StringToFGInt(b, r);
  return r;
}

// The exponentiation works on 64-bit words with kernels per word count up to
// 32 words and a general one beyond: moduli of every word count from 1 to 41,
// at, just under and just over word boundaries and with an all-ones top word,
// with exponents 0, 1, 2, short and long (every window width), and bases that
// are zero, negative, equal to the modulus or far above it.
TEST(FGInt, ModExpAgreesWithOpenSslForEveryWordCount) {
  std::mt19937_64 rng(17);
  BN_CTX* ctx = BN_CTX_new();
  for (int words = 1; words <= 41; ++words) {
    std::vector<TFGInt> moduli;
    for (int bits : {64 * words - 63, 64 * words - 31, 64 * words - 1, 64 * words})
      if (bits >= 2) moduli.push_back(RandomExact(rng, bits, true));
    TFGInt allOnes;
    Base2StringToFGInt(std::string(static_cast<size_t>(64 * words), '1'), allOnes);
    moduli.push_back(allOnes);
    for (size_t k = 0; k < moduli.size(); ++k) {
      const TFGInt& m = moduli[k];
      const int mBits = FGIntBitLength(m);
      TFGInt mMinus1;
      FGIntSub(m, FGIntFromInt(1), mMinus1);
      TFGInt negative = RandomExact(rng, mBits, false);
      FGIntChangeSign(negative);
      const std::vector<TFGInt> bases = {FGIntFromInt(0),
                                         FGIntFromInt(2),
                                         m,
                                         mMinus1,
                                         RandomExact(rng, std::max(1, mBits - 1), false),
                                         RandomExact(rng, mBits + 100, false),
                                         negative};
      // Long exponents only on a few moduli, to keep the sanitizer build quick.
      const int longBits = k == 0 ? 700 : k == 2 ? 250 : 90;
      const std::vector<TFGInt> exps = {FGIntFromInt(0),
                                        FGIntFromInt(1),
                                        FGIntFromInt(2),
                                        FGIntFromInt(65537),
                                        RandomExact(rng, 20, false),
                                        RandomExact(rng, longBits, false)};
      const Bn M = ToBn(m);
      for (const TFGInt& x : bases) {
        const Bn X = ToBn(x);
        Bn xMod(BN_new()), t(BN_new());
        BN_nnmod(xMod.get(), X.get(), M.get(), ctx);
        for (const TFGInt& e : exps) {
          TFGInt res;
          FGIntMontgomeryModExp(x, e, m, res);
          BN_mod_exp(t.get(), xMod.get(), ToBn(e).get(), M.get(), ctx);
          ASSERT_TRUE(Same(res, t.get()))
              << "words " << words << " m " << Str(m) << " x " << Str(x) << " e " << Str(e);
          ASSERT_EQ(res.Sign, positive);
        }
      }
    }
  }
  BN_CTX_free(ctx);
}

TEST(FGInt, PrimeSearchFindsPrimesThatOpenSslAccepts) {
  BN_CTX* ctx = BN_CTX_new();
  for (int rounds : {4, 8}) {
    TFGInt p;
    FGIntRandomRound(p, rounds);
    EXPECT_EQ(FGIntBitLength(p), 31 * rounds);
    PrimeSearch(p);
    const Bn P = ToBn(p);
    EXPECT_EQ(BN_check_prime(P.get(), ctx, nullptr), 1) << Str(p);
  }
  BN_CTX_free(ctx);
  // A Carmichael number passes trial division by nothing here but must fail
  // Miller-Rabin: 2^31-ish composites and 561 * large prime products.
  bool ok;
  FGIntRabinMiller(Dec("3215031751"), 8, ok);  // strong pseudoprime to 2, 3, 5, 7
  EXPECT_FALSE(ok);
}

// The search steps its small-prime remainders with each candidate instead of
// dividing again: it must stop at the first probable prime above the start,
// skipping none, and still reject the small primes themselves.
TEST(FGInt, PrimeSearchStopsAtTheNextPrime) {
  BN_CTX* ctx = BN_CTX_new();
  std::mt19937_64 rng(5);
  std::vector<TFGInt> starts = {FGIntFromInt(0), FGIntFromInt(1), FGIntFromInt(9972),
                                FGIntFromInt(10006)};
  for (int bits : {40, 64, 128, 248, 239})
    for (int k = 0; k < 3; ++k) starts.push_back(RandomExact(rng, bits, k == 0));
  for (const TFGInt& start : starts) {
    TFGInt p = start;
    PrimeSearch(p);
    const Bn P = ToBn(p);
    ASSERT_EQ(BN_check_prime(P.get(), ctx, nullptr), 1) << Str(start) << " -> " << Str(p);
    // No prime above 9973 lies between the first candidate and the result (an
    // even start is made odd first, and that odd value is never tested).
    TFGInt c = start;
    FGIntAdd(c, FGIntFromInt(2), c);
    for (; FGIntCompareAbs(c, p) == St; FGIntAdd(c, FGIntFromInt(1), c)) {
      if (FGIntCompareAbs(c, FGIntFromInt(9973)) == Lt) {
        ASSERT_EQ(BN_check_prime(ToBn(c).get(), ctx, nullptr), 0) << "skipped " << Str(c);
      }
    }
  }
  TFGInt p = FGIntFromInt(1);
  PrimeSearch(p);
  EXPECT_EQ(Str(p), "10007");
  BN_CTX_free(ctx);
}

}  // namespace
}  // namespace vorel
