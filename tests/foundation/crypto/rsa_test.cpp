#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include "foundation/crypto/crypto_fmx.h"
#include "foundation/crypto/rsa.h"

namespace vorel {
namespace {

std::string Dec(const TFGInt& a) {
  std::string s;
  FGIntToBase10String(a, s);
  return s;
}

BIGNUM* Bn(const TFGInt& a) {
  BIGNUM* b = nullptr;
  BN_dec2bn(&b, Dec(a).c_str());
  return b;
}

// One key for the whole suite: generation is the slow part.
const TVorelRSA& Key() {
  static const TVorelRSA key = [] {
    TVorelRSA k;
    k.GenerateKey();
    return k;
  }();
  return key;
}

TEST(VorelRSA, GeneratedKeysAreConsistent) {
  const TVorelRSA& k = Key();
  TFGInt pq, p1, q1, phi, ed, r;
  FGIntMul(k.P(), k.Q(), pq);
  EXPECT_EQ(Dec(pq), Dec(k.N()));
  EXPECT_EQ(FGIntBitLength(k.P()), 248);
  EXPECT_TRUE(FGIntBitLength(k.Q()) == 238 || FGIntBitLength(k.Q()) == 239)
      << FGIntBitLength(k.Q());
  const int nBits = FGIntBitLength(k.N());
  EXPECT_TRUE(nBits == 486 || nBits == 487) << nBits;
  FGIntSub(k.P(), FGIntFromInt(1), p1);
  FGIntSub(k.Q(), FGIntFromInt(1), q1);
  FGIntMul(p1, q1, phi);
  FGIntMul(k.E(), k.D(), ed);
  FGIntMod(ed, phi, r);
  EXPECT_EQ(Dec(r), "1");
  // 65537, or the next odd value coprime with phi in the rare case it is not.
  EXPECT_GE(std::stol(k.PublicExponent()), 65537);
  EXPECT_EQ(std::stol(k.PublicExponent()) % 2, 1);
  EXPECT_EQ(TVorelRSA::GetRandomCount(512), 8);

  BN_CTX* ctx = BN_CTX_new();
  for (const TFGInt* prime : {&k.P(), &k.Q()}) {
    BIGNUM* b = Bn(*prime);
    EXPECT_EQ(BN_check_prime(b, ctx, nullptr), 1);
    BN_free(b);
  }
  BN_CTX_free(ctx);
}

TEST(VorelRSA, TextRoundTrips) {
  const TVorelRSA& k = Key();
  // An answerer only has the public key and exponent, as sent over the wire.
  TVorelRSA pub;
  pub.SetPublicExponent(k.PublicExponent());
  pub.SetPublicKey(k.PublicKey());
  const std::string texts[] = {
      "",
      std::string("\x01\x02 control first", 16),
      "0003#bob@example.com,r8Kq2-Zt_3mWnXy0aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789abcdefghijklmno",
      std::string(200, 'x'),
  };
  for (const auto& t : texts) {
    for (bool base64 : {true, false}) {
      const std::string enc = pub.EncryptString(t, base64);
      EXPECT_EQ(k.DecryptString(enc, base64), t) << t.size() << " " << base64;
    }
  }
  // Blocks of k bits each: a text longer than one block gives several.
  const size_t kBits = static_cast<size_t>(FGIntBitLength(k.N()));
  const std::string longEnc = pub.EncryptString(std::string(200, 'x'), true);
  EXPECT_GT(longEnc.size() * 6, 3 * kBits);
  // Characters outside the alphabet are ignored when decrypting.
  const std::string enc = pub.EncryptString("hello", true);
  EXPECT_EQ(k.DecryptString(enc.substr(0, 10) + "\r\n" + enc.substr(10), true), "hello");
  // Without d, decryption goes through the Chinese remainder theorem.
  TVorelRSA crt = k;
  crt.ClearPrivateExponent();
  EXPECT_EQ(crt.DecryptString(enc, true), "hello");
  // Empty text is the encryption of the marker alone.
  EXPECT_FALSE(pub.EncryptString("", true).empty());
}

TEST(VorelRSA, SignaturesVerifyHereAndWithOpenSslRawRsa) {
  const TVorelRSA& k = Key();
  const std::string text = "0003SM$00032026121409130512";
  std::string sig;
  k.Sign(text, sig);
  TVorelRSA pub;
  pub.SetPublicExponent(k.PublicExponent());
  pub.SetPublicKey(k.PublicKey());
  EXPECT_TRUE(pub.Verify(text, sig));
  // Padding "=" is optional and CR LF inside is skipped.
  std::string bare = sig;
  while (!bare.empty() && bare.back() == '=') bare.pop_back();
  EXPECT_TRUE(pub.Verify(text, bare));
  EXPECT_TRUE(pub.Verify(text, sig.substr(0, 8) + "\r\n" + sig.substr(8)));
  EXPECT_FALSE(pub.Verify(text + "x", sig));
  EXPECT_FALSE(pub.Verify(text, "garbage!!"));
  EXPECT_FALSE(pub.Verify(text, ""));
  TVorelRSA other;
  other.GenerateKey();
  TVorelRSA otherPub;
  otherPub.SetPublicExponent(other.PublicExponent());
  otherPub.SetPublicKey(other.PublicKey());
  EXPECT_FALSE(otherPub.Verify(text, sig));
  // A signature whose byte count is not a multiple of 3 ends in "=".
  TBytes raw;
  RSASign(TVorelCryptoFmx::SHA1_hash(text), k.D(), k.N(), k.DP(), k.DQ(), k.P(), k.Q(), raw);
  if (raw.size() % 3) {
    EXPECT_EQ(sig.back(), '=');
  }
  // Signing through the CRT gives the same bytes.
  TBytes viaCrt;
  RSASign(TVorelCryptoFmx::SHA1_hash(text), TFGInt(), k.N(), k.DP(), k.DQ(), k.P(), k.Q(), viaCrt);
  EXPECT_EQ(viaCrt, raw);

  // OpenSSL, raw RSA without padding, recovers the digest.
  RSA* rsa = RSA_new();
  RSA_set0_key(rsa, Bn(k.N()), Bn(k.E()), nullptr);
  const int nBytes = RSA_size(rsa);
  std::vector<unsigned char> in(static_cast<size_t>(nBytes), 0), out(static_cast<size_t>(nBytes));
  std::copy(raw.begin(), raw.end(), in.end() - static_cast<ptrdiff_t>(raw.size()));
  const int len = RSA_public_decrypt(nBytes, in.data(), out.data(), rsa, RSA_NO_PADDING);
  ASSERT_EQ(len, nBytes);
  const TBytes digest = TVorelCryptoFmx::SHA1_hash(text);
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), out.end() - 20));
  RSA_free(rsa);
}

TEST(VorelRSA, BadKeysAndMissingNumbers) {
  TVorelRSA r;
  EXPECT_THROW(r.SetPublicKey(""), EConvertError);
  EXPECT_THROW(r.SetPublicKey("12x4"), EConvertError);
  EXPECT_THROW(r.SetPublicExponent(""), EConvertError);
  EXPECT_THROW((void)r.EncryptString("x", true), std::logic_error);
  EXPECT_THROW((void)r.DecryptString("x", true), std::logic_error);
  std::string sig;
  EXPECT_THROW(r.Sign("x", sig), std::logic_error);
  EXPECT_FALSE(r.Verify("x", "AAAA"));
  // The wrong key decrypts to something, without failing.
  TVorelRSA other;
  other.GenerateKey();
  EXPECT_NO_THROW((void)other.DecryptString(Key().EncryptString("secret", true), true));
}

TEST(VorelRSA, OtherKeySizes) {
  for (ERSAKeyBits bits : {rsakb_256, rsakb_1024}) {
    TVorelRSA k;
    k.SetKeyBits(bits);
    k.GenerateKey();
    const int qBits = FGIntBitLength(k.Q());
    const int expect = 8 * (4 * TVorelRSA::GetRandomCount(_CSTRSA_KeyBits[bits]) - 2);
    EXPECT_TRUE(qBits == expect - 1 || qBits == expect - 2) << qBits;
    EXPECT_EQ(k.DecryptString(k.EncryptString("room-key", true), true), "room-key");
  }
}

}  // namespace
}  // namespace vorel
