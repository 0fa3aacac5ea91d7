/*
 * Generates RSA keys and uses them to encrypt, decrypt, sign and verify on big integers. Text is
 * handled as strings of '0' and '1' characters, which EncryptString cuts into blocks below the
 * modulus and DecryptString joins again. The private operation uses d when it is set and otherwise
 * the CRT parts dp, dq, p and q. Signing and verifying work on the SHA-1 hash of the text, with
 * the signature carried as Base64url. Keys are exchanged as decimal strings of single numbers, so
 * modulus and exponent are set separately.
 */
#include "foundation/crypto/rsa.h"

#include <stdexcept>

#include "foundation/crypto/base_x.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/crypto/secure_random.h"
#include "foundation/text/code_page.h"

namespace vorel {
namespace {

// A number without digits counts as not set; the key checks below rest on this.
bool Empty(const TFGInt& a) {
  return a.Number.empty();
}

// Gives "0" when there is no '1' at all, also for an empty string, so callers can compare with "0"
// to spot a zero block.
std::string StripLeadingZeros(const std::string& bits) {
  const auto first = bits.find('1');
  return first == std::string::npos ? "0" : bits.substr(first);
}

// Fills up to the next multiple: "101" with 4 becomes "0101". A length that already fits,
// including 0, is left alone.
std::string PadLeft(const std::string& bits, size_t multiple) {
  const size_t rem = bits.size() % multiple;
  return rem ? std::string(multiple - rem, '0') + bits : bits;
}

std::string BitsOf(const TFGInt& a) {
  std::string s;
  FGIntToBase2String(a, s);
  return s;
}

TFGInt FromBits(const std::string& bits) {
  TFGInt r;
  Base2StringToFGInt(bits, r);
  return r;
}

// The inverse of a modulo m, computed by the caller's contract (gcd 1).
TFGInt Inverse(const TFGInt& a, const TFGInt& m) {
  TFGInt r;
  FGIntModInv(a, m, r);
  return r;
}

// c^d mod n by the Chinese remainder theorem.
TFGInt Crt(const TFGInt& c, const TFGInt& dp, const TFGInt& dq, const TFGInt& p, const TFGInt& q,
           const TFGInt& n) {
  TFGInt mp, mq, t1, t2, sum, r;
  FGIntMontgomeryModExp(c, dp, p, mp);
  FGIntMontgomeryModExp(c, dq, q, mq);
  // Each term equals its own residue modulo one prime and 0 modulo the other, so the sum satisfies
  // both. With p = 3, q = 5, mp = 2 and mq = 3, both inverses are 2, the terms are 20 and 18, and
  // 38 mod 15 is 8, which leaves 2 modulo 3 and 3 modulo 5.
  FGIntMul(mp, q, t1);
  FGIntMul(t1, Inverse(q, p), t1);
  FGIntMul(mq, p, t2);
  FGIntMul(t2, Inverse(p, q), t2);
  FGIntAdd(t1, t2, sum);
  FGIntMod(sum, n, r);
  return r;
}

}  // namespace

void TVorelRSA::GenerateKey() {
  for (TFGInt* x : {&_n, &_d, &_e, &_dp, &_dq, &_p, &_q}) FGIntDestroy(*x);
  const int bits = _CSTRSA_KeyBits[FKeyBits];
  const int r = GetRandomCount(bits);

  FGIntRandomRound(_p, r);
  PrimeSearch(_p);

  // q starts from 4r - 2 random bytes whose top byte stays in the range of
  // the Base64url characters the key format has always drawn it from ("-" to
  // "z"), so q keeps its 8(4r-2)-1 or -2 bits and the modulus its size, with
  // every bit drawn from the kernel.
  TBytes qBytes(static_cast<size_t>(4 * r - 2));
  SecureRandomBytes(qBytes.data(), qBytes.size());
  // Must come after the random fill, which covers the whole buffer and would overwrite this byte.
  qBytes[0] = static_cast<uint8_t>('-' + SecureRandomBelow('z' - '-' + 1));
  BytesToFGInt(qBytes, _q);
  PrimeSearch(_q);

  FGIntMul(_p, _q, _n);
  TFGInt p1, q1, phi;
  FGIntSub(_p, FGIntFromInt(1), p1);
  FGIntSub(_q, FGIntFromInt(1), q1);
  FGIntMul(p1, q1, phi);

  _e = FGIntFromInt(65537);
  TFGInt g;
  // e has to share no factor with phi, or it has no inverse. phi is even for odd primes, so only
  // odd values are tried: 65537, then 65539 and so on.
  for (FGIntGCD(phi, _e, g); FGIntCompareAbs(g, FGIntFromInt(1)) != Eq; FGIntGCD(phi, _e, g))
    FGIntAdd(_e, FGIntFromInt(2), _e);

  FGIntModInv(_e, phi, _d);
  // Because p - 1 divides phi, this equals d mod (p - 1), so the CRT route gives the same result
  // as d.
  FGIntModInv(_e, p1, _dp);
  FGIntModInv(_e, q1, _dq);
}

// d takes precedence when present; the CRT parts are needed only without it.
TFGInt TVorelRSA::PrivateOp(const TFGInt& c) const {
  if (!Empty(_d) && !Empty(_n)) {
    TFGInt r;
    FGIntMontgomeryModExp(c, _d, _n, r);
    return r;
  }
  if (Empty(_dp) || Empty(_dq) || Empty(_p) || Empty(_q) || Empty(_n))
    throw std::logic_error("RSA private key not set");
  return Crt(c, _dp, _dq, _p, _q, _n);
}

// Splits the text into blocks of k - 1 bits, where k is the bit length of n. Such a block is below
// 2^(k-1) and so below n, which lets it be recovered. Each result takes k bits: with k = 8, 16
// text bits plus the marker are padded from 19 to 21 and become three blocks, 24 bits of output.
std::string TVorelRSA::EncryptString(const std::string& aPlainText, bool aBase64) const {
  if (Empty(_n) || Empty(_e)) throw std::logic_error("RSA public key not set");
  const auto k = static_cast<size_t>(FGIntBitLength(_n));
  std::string bits;
  ConvertBase256to2(aPlainText, bits);
  // The marker shows where the text starts. Without it, leading zero bits of the text could not be
  // told from the padding.
  bits = PadLeft("111" + bits, k - 1);
  std::string out;
  out.reserve(bits.size() / (k - 1) * k);
  for (size_t off = 0; off < bits.size(); off += k - 1) {
    const std::string block = StripLeadingZeros(bits.substr(off, k - 1));
    std::string value = "0";
    if (block != "0") {
      TFGInt c;
      FGIntMontgomeryModExp(FromBits(block), _e, _n, c);
      value = BitsOf(c);
    }
    // A fixed width of k lets DecryptString find the block borders again.
    out += std::string(k - value.size(), '0') + value;
  }
  // The first block holds at least one marker bit, so its result is not zero and fewer than k
  // zeros are dropped. DecryptString restores them by padding to a multiple of k.
  out = StripLeadingZeros(out);
  std::string text;
  if (aBase64)
    ConvertBase2to64(out, text);
  else
    ConvertBase2to256(out, text);
  return text;
}

std::string TVorelRSA::DecryptString(const std::string& aEncText, bool aBase64) const {
  if (Empty(_n)) throw std::logic_error("RSA private key not set");
  const auto k = static_cast<size_t>(FGIntBitLength(_n));
  std::string bits;
  if (aBase64)
    ConvertBase64to2(aEncText, bits);
  else
    ConvertBase256to2(aEncText, bits);
  bits = PadLeft(StripLeadingZeros(bits), k);
  std::string plain;
  for (size_t off = 0; off < bits.size(); off += k) {
    const std::string block = StripLeadingZeros(bits.substr(off, k));
    std::string value = "0";
    if (block != "0") value = BitsOf(PrivateOp(FromBits(block)));
    // Puts back the leading zeros that the number form lost, so the blocks join at their original
    // width of k - 1.
    plain += PadLeft(value, k - 1);
  }
  // Find the "111" marker; what precedes it is padding.
  const auto marker = plain.find("111");
  // Without a marker at most three characters remain, and the erase below removes them, so the
  // caller gets an empty string and no exception.
  if (marker == std::string::npos)
    plain = plain.size() > 3 ? plain.substr(plain.size() - 3) : plain;
  else
    plain.erase(0, marker);
  plain.erase(0, std::min<size_t>(3, plain.size()));
  std::string text;
  if (!plain.empty()) ConvertBase2to256(plain, text);
  return text;
}

// Raises the message bytes, read as one integer, to the private exponent. n is not checked here,
// so the caller must have set it, as TVorelRSA::Sign does.
void RSASign(const TBytes& aMessage, const TFGInt& d, const TFGInt& n, const TFGInt& dp,
             const TFGInt& dq, const TFGInt& p, const TFGInt& q, TBytes& aSignature) {
  TFGInt m, s;
  BytesToFGInt(aMessage, m);
  if (!Empty(d)) {
    FGIntMontgomeryModExp(m, d, n, s);
  } else {
    if (Empty(dp) || Empty(dq) || Empty(p) || Empty(q))
      throw std::logic_error("RSA private key not set");
    s = Crt(m, dp, dq, p, q, n);
  }
  FGIntToBytes(s, aSignature);
}

void RSAVerify(const TBytes& aMessage, const TBytes& aSignature, const TFGInt& e, const TFGInt& n,
               bool& aValid) {
  aValid = false;
  // Montgomery exponentiation needs an odd modulus, so a zero or even n ends here with aValid
  // still false.
  if (Empty(e) || Empty(n) || FGIntIsZero(n) || (n.Number[1] & 1) == 0) return;
  TFGInt m, s, sig;
  BytesToFGInt(aMessage, m);
  // The recovered value s is below n, so the message must be reduced as well or one larger than n
  // could never match.
  FGIntMod(m, n, m);
  BytesToFGInt(aSignature, sig);
  FGIntMontgomeryModExp(sig, e, n, s);
  aValid = FGIntCompareAbs(s, m) == Eq;
}

void TVorelRSA::Sign(const std::string& aPlainText, std::string& aSignatureBase64URL) const {
  if (Empty(_n)) throw std::logic_error("RSA private key not set");
  TBytes sig;
  RSASign(TVorelCryptoFmx::SHA1_hash(aPlainText), _d, _n, _dp, _dq, _p, _q, sig);
  const TBytes text = FullEncodeBase64URL(sig, 0);
  aSignatureBase64URL.assign(text.begin(), text.end());
}

bool TVorelRSA::Verify(const std::string& aPlainText,
                       const std::string& aSignatureBase64URL) const {
  const std::string ansi = Utf8ToAnsi(aSignatureBase64URL);
  const TBytes sig = DecodeBase64URL(TBytes(ansi.begin(), ansi.end()));
  bool valid = false;
  RSAVerify(TVorelCryptoFmx::SHA1_hash(aPlainText), sig, _e, _n, valid);
  return valid;
}

std::string TVorelRSA::PublicKey() const {
  std::string s;
  FGIntToBase10String(_n, s);
  return s;
}

// Replaces only n; the exponents and primes keep their old values, so SetPublicExponent is needed
// too unless e is already right.
void TVorelRSA::SetPublicKey(const std::string& aDecimal) {
  Base10StringToFGInt(aDecimal, _n);
}

// Only d, in decimal: the modulus has to be carried along through PublicKey.
std::string TVorelRSA::PrivateKey() const {
  std::string s;
  FGIntToBase10String(_d, s);
  return s;
}

void TVorelRSA::SetPublicExponent(const std::string& aDecimal) {
  Base10StringToFGInt(aDecimal, _e);
}

}  // namespace vorel
