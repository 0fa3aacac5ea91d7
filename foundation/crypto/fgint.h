// Arbitrary-precision signed integers in base 2^31, the modular arithmetic
// and the probable-prime search under the RSA key pair (foundation/vorel_rsa.h).
//
// The routines keep the library's calling style: free functions that write
// their result into a record the caller provides. A number's `Number` holds
// the limb count in cell 0 and the limbs, least significant first, in cells
// 1..k, each from 0 to 2^31 - 1; results carry no leading zero limbs, and zero
// is the single limb 0.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/time/date_time.h"  // EConvertError, shared with the date readers

namespace vorel {

enum TSign : uint8_t { negative = 0, positive = 1 };

// FGIntCompareAbs's answer: `Lt` means the first magnitude is the larger.
enum TCompare { Lt, St, Eq, Er };

struct TFGInt {
  TSign Sign = positive;
  std::vector<int64_t> Number;  // [k, limb1 .. limbk]

  // Hexadecimal forms: each 31-bit limb in capital hexadecimal without leading
  // zeros, most significant limb first; the reader takes groups of eight digits
  // from the right as limbs. They are not the number's true hexadecimal text
  // and do not round-trip; nothing in the protocols uses them.
  std::string ToHexaString() const;
  void FromHexaString(std::string_view aHex);
};

// --- text and byte forms ---------------------------------------------------
void Base10StringToFGInt(std::string_view aStr, TFGInt& aResult);
void FGIntToBase10String(const TFGInt& aNum, std::string& aResult);
void Base2StringToFGInt(std::string_view aBits, TFGInt& aResult);
void FGIntToBase2String(const TFGInt& aNum, std::string& aResult);
void Base256StringToFGInt(std::string_view aStr, TFGInt& aResult);
void BytesToFGInt(const std::vector<uint8_t>& aBytes, TFGInt& aResult);
void FGIntToBytes(const TFGInt& aNum, std::vector<uint8_t>& aResult);
void ConvertBase256to2(std::string_view aStr, std::string& aBits);
void ConvertBase2to256(std::string_view aBits, std::string& aStr);
void ConvertBase64to2(std::string_view aStr, std::string& aBits);
void ConvertBase2to64(std::string_view aBits, std::string& aStr);

// --- arithmetic --------------------------------------------------------------
TCompare FGIntCompareAbs(const TFGInt& a, const TFGInt& b);
void FGIntAdd(const TFGInt& a, const TFGInt& b, TFGInt& aSum);
void FGIntSub(const TFGInt& a, const TFGInt& b, TFGInt& aDif);
void FGIntChangeSign(TFGInt& a);
void FGIntAbs(TFGInt& a);
void FGIntCopy(const TFGInt& a, TFGInt& b);
void FGIntDestroy(TFGInt& a);
void FGIntMul(const TFGInt& a, const TFGInt& b, TFGInt& aProd);
void FGIntSquare(const TFGInt& a, TFGInt& aSq);
void FGIntMulByIntbis(TFGInt& a, int64_t aBy);
void FGIntDivByIntBis(TFGInt& a, int64_t aBy, int64_t& aRest);
void FGIntModByInt(const TFGInt& a, int64_t aBy, int64_t& aRest);
void FGIntShiftLeftBy31(TFGInt& a);
void FGIntShiftRightBy31(TFGInt& a);
void FGIntShiftRight(TFGInt& a);
void FGIntSubBis(TFGInt& a, const TFGInt& b);
// Euclidean division: a = q * b + r with 0 <= r < |b|. Throws on b = 0.
void FGIntDivMod(const TFGInt& a, const TFGInt& b, TFGInt& q, TFGInt& r);
void FGIntMod(const TFGInt& a, const TFGInt& b, TFGInt& r);
void FGIntAddMod(const TFGInt& a, const TFGInt& b, const TFGInt& m, TFGInt& r);
void FGIntMulMod(const TFGInt& a, const TFGInt& b, const TFGInt& m, TFGInt& r);
void FGIntSquareMod(const TFGInt& a, const TFGInt& m, TFGInt& r);
// res = x^exp mod m for an odd modulus m and exp >= 0 (exp 0 gives 1).
void FGIntMontgomeryModExp(const TFGInt& x, const TFGInt& exp, const TFGInt& m, TFGInt& res);
void FGIntGCD(const TFGInt& a, const TFGInt& b, TFGInt& g);
// inv = a^-1 mod m in 0..m-1 when gcd(a, m) = 1; otherwise inv is untouched.
void FGIntModInv(const TFGInt& a, const TFGInt& m, TFGInt& inv);

// --- primes ------------------------------------------------------------------
// The 1228 odd primes from 3 to 9973.
const std::vector<int64_t>& SmallPrimes();
void FGIntTrialDiv9999(const TFGInt& x, bool& ok);
void FGIntRabinMiller(const TFGInt& p, int nrtest, bool& ok);
void FGIntPrimetest(const TFGInt& p, int nrRMtests, bool& ok);
// x := aRoundNo random limbs, each from 0x70000000 to 0x7FFFFFFE.
void FGIntRandomRound(TFGInt& x, int aRoundNo);
// x := the next probable prime above x (x itself is never tested).
void PrimeSearch(TFGInt& x);

// Convenience for callers and tests.
TFGInt FGIntFromInt(int64_t v);
int FGIntBitLength(const TFGInt& a);
bool FGIntIsZero(const TFGInt& a);

}  // namespace vorel
