#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include "foundation/crypto/base_x.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/crypto/rsa.h"

namespace vorel {
namespace {

BIGNUM* Bn(const std::string& aDecimal) {
  BIGNUM* b = nullptr;
  BN_dec2bn(&b, aDecimal.c_str());
  return b;
}

TFGInt Fg(const BIGNUM* a) {
  char* dec = BN_bn2dec(a);
  TFGInt r;
  Base10StringToFGInt(dec, r);
  OPENSSL_free(dec);
  return r;
}

// The bit length of the key's modulus, as a peer reads it from the public
// key text.
int ModulusBits(const TVorelRSA& k) {
  BIGNUM* n = Bn(k.PublicKey());
  const int bits = BN_num_bits(n);
  BN_free(n);
  return bits;
}

// The exponent an answering member checks signatures with.
const char* const kExponent = "65537";

// Checks the key's numbers as a peer holding the public key can: the
// key's signature s of a digest m gives s^e = m (so e d is 1 modulo the
// order of the group), for many digests, and the modulus is not prime.
void ExpectKeyWorks(const TVorelRSA& k) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *n = Bn(k.PublicKey()), *e = Bn(kExponent);
  BIGNUM *s = BN_new(), *back = BN_new(), *m = BN_new();
  EXPECT_EQ(BN_check_prime(n, ctx, nullptr), 0);
  for (int i = 0; i < 16; ++i) {
    const std::string text = "text " + std::to_string(i);
    std::string sig;
    k.Sign(text, sig);
    const TBytes raw = DecodeBase64URL(TBytes(sig.begin(), sig.end()));
    const TBytes digest = TVorelCryptoFmx::SHA1_hash(text);
    BN_bin2bn(raw.data(), static_cast<int>(raw.size()), s);
    BN_bin2bn(digest.data(), static_cast<int>(digest.size()), m);
    BN_mod_exp(back, s, e, n, ctx);
    EXPECT_EQ(BN_cmp(back, m), 0) << i;
  }
  for (BIGNUM* b : {n, e, s, back, m}) BN_free(b);
  BN_CTX_free(ctx);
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
  // p of 248 bits times q of 238 or 239.
  const int nBits = ModulusBits(k);
  EXPECT_TRUE(nBits >= 485 && nBits <= 487) << nBits;
  ExpectKeyWorks(k);  // with 65537, as the answering member checks it
  EXPECT_EQ(TVorelRSA::GetRandomCount(512), 8);
}

TEST(VorelRSA, TextRoundTrips) {
  const TVorelRSA& k = Key();
  // An answerer only has the public key and exponent, as sent over the wire.
  TVorelRSA pub;
  pub.SetPublicExponent(kExponent);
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
  const size_t kBits = static_cast<size_t>(ModulusBits(k));
  const std::string longEnc = pub.EncryptString(std::string(200, 'x'), true);
  EXPECT_GT(longEnc.size() * 6, 3 * kBits);
  // Characters outside the alphabet are ignored when decrypting.
  const std::string enc = pub.EncryptString("hello", true);
  EXPECT_EQ(k.DecryptString(enc.substr(0, 10) + "\r\n" + enc.substr(10), true), "hello");
  // Empty text is the encryption of the marker alone.
  EXPECT_FALSE(pub.EncryptString("", true).empty());
}

TEST(VorelRSA, SignaturesVerifyHereAndWithOpenSslRawRsa) {
  const TVorelRSA& k = Key();
  const std::string text = "0003SM$00032026121409130512";
  std::string sig;
  k.Sign(text, sig);
  TVorelRSA pub;
  pub.SetPublicExponent(kExponent);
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
  otherPub.SetPublicExponent(kExponent);
  otherPub.SetPublicKey(other.PublicKey());
  EXPECT_FALSE(otherPub.Verify(text, sig));
  // A signature whose byte count is not a multiple of 3 ends in "=".
  const TBytes raw = DecodeBase64URL(TBytes(sig.begin(), sig.end()));
  ASSERT_FALSE(raw.empty());
  if (raw.size() % 3) {
    EXPECT_EQ(sig.back(), '=');
  }

  // OpenSSL, raw RSA without padding, recovers the digest.
  RSA* rsa = RSA_new();
  RSA_set0_key(rsa, Bn(k.PublicKey()), Bn(kExponent), nullptr);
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
    // p of about half the bits less r, times q of half the bits less 17
    // or 18 (r: the random count): 486 or 487 bits for 512.
    const int size = _CSTRSA_KeyBits[bits];
    const int r = TVorelRSA::GetRandomCount(size);
    const int nBits = ModulusBits(k);
    EXPECT_TRUE(nBits >= size - r - 19 && nBits <= size - r - 16) << nBits;
    ExpectKeyWorks(k);
    EXPECT_EQ(k.DecryptString(k.EncryptString("room-key", true), true), "room-key");
  }
}

// The signing core through the Chinese remainder theorem (no d) gives the
// bytes of the direct exponent, on a key made here by OpenSSL.
TEST(VorelRSA, SigningThroughTheRemaindersGivesTheSameBytes) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *p = BN_new(), *q = BN_new(), *n = BN_new(), *e = BN_new(), *d = BN_new();
  BIGNUM *p1 = BN_new(), *q1 = BN_new(), *phi = BN_new(), *dp = BN_new(), *dq = BN_new();
  ASSERT_EQ(BN_set_word(e, 65537), 1);
  do {
    ASSERT_EQ(BN_generate_prime_ex(p, 248, 0, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(BN_generate_prime_ex(q, 240, 0, nullptr, nullptr, nullptr), 1);
    BN_sub(p1, p, BN_value_one());
    BN_sub(q1, q, BN_value_one());
    BN_mul(phi, p1, q1, ctx);
  } while (!BN_mod_inverse(d, e, phi, ctx));
  BN_mul(n, p, q, ctx);
  BN_mod(dp, d, p1, ctx);
  BN_mod(dq, d, q1, ctx);
  for (const std::string text : {"0003SM$00032026121409130512", "", "another text"}) {
    const TBytes digest = TVorelCryptoFmx::SHA1_hash(text);
    TBytes direct, viaCrt;
    RSASign(digest, Fg(d), Fg(n), TFGInt(), TFGInt(), TFGInt(), TFGInt(), direct);
    RSASign(digest, TFGInt(), Fg(n), Fg(dp), Fg(dq), Fg(p), Fg(q), viaCrt);
    EXPECT_EQ(viaCrt, direct) << text;
    bool valid = false;
    RSAVerify(digest, viaCrt, Fg(e), Fg(n), valid);
    EXPECT_TRUE(valid) << text;
  }
  for (BIGNUM* b : {p, q, n, e, d, p1, q1, phi, dp, dq}) BN_free(b);
  BN_CTX_free(ctx);
}

}  // namespace
}  // namespace vorel
