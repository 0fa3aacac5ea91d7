/*
 * Checks the AES block functions and the ECB and CBC modes against published vectors, against
 * OpenSSL and against each other by round trips. Most tests fill a TAESContext for one direction,
 * run data through it and compare; the opposite direction needs a context set up again or a second
 * one. CBC also carries a chain value from call to call, so it has to be put back to the IV before
 * the same data is decrypted. The block functions of each path are called directly as well, with
 * contexts from the ordinary init calls, so the key schedule must suit them all. The last test
 * covers the result codes and the state a short final block leaves behind.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/crypto/aes.h"
#include "foundation/crypto/aes_cbc.h"
#include "foundation/crypto/aes_ecb.h"
#include "tests/foundation/crypto/crypto_test_util.h"

namespace vorel {
namespace {

using test::FromHex;
using test::ToHex;

// The hex text must give at least 16 bytes, because the copy takes 16 without looking at the
// decoded size.
TAESBlock Block(const std::string& hex) {
  TAESBlock b{};
  const TBytes v = FromHex(hex);
  std::memcpy(b.data(), v.data(), 16);
  return b;
}

// The pointer refers to a static string that the next call overwrites, so use the name before
// asking for another. Bits 192 and mode "ECB" give "AES-192-ECB".
const char* EvpName(int bits, const char* mode) {
  static std::string name;
  name = "AES-" + std::to_string(bits) + "-" + mode;
  return name.c_str();
}

// FIPS 197 appendix C, each key size, both directions: on each path's block
// functions, and through the single-block calls.
TEST(Aes, Fips197Vectors) {
  struct V {
    std::uint16_t bits;
    const char* key;
    const char* cipher;
  };
  const V vs[] = {
      {128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"}};
  const TAESBlock plain = Block("00112233445566778899aabbccddeeff");
  for (const auto& v : vs) {
    const TBytes key = FromHex(v.key);
    TAESContext e, d;
    ASSERT_EQ(AES_Init_Encr(key.data(), v.bits, e), 0);
    ASSERT_EQ(AES_Init_Decr(key.data(), v.bits, d), 0);
    // The round count follows from the key size: 128 / 32 + 6 = 10, and likewise 12 for 192 bits
    // and 14 for 256.
    EXPECT_EQ(e.Rounds, v.bits / 32 + 6);
    EXPECT_EQ(e.KeyBits, v.bits);
    EXPECT_EQ(e.Decrypt, 0);
    EXPECT_EQ(d.Decrypt, 1);
    TAESBlock out;
    AES_Encrypt(e, plain, out);
    // Compare the ciphertext now, since the decryption below writes over it.
    EXPECT_EQ(ToHex(out), v.cipher) << v.bits;
    AES_Decrypt(d, out, out);  // in place
    EXPECT_EQ(out, plain);
    // The contexts e and d are shared by all paths: a path that needed its own key layout would
    // fail here.
    test::ForEachAesPath([&](const aes_detail::TAesPath& aPath) {
      TAESBlock b;
      aPath.EncryptBlocks(e, plain.data(), b.data(), 1);
      EXPECT_EQ(ToHex(b), v.cipher) << v.bits;
      aPath.DecryptBlocks(d, b.data(), b.data(), 1);  // in place
      EXPECT_EQ(b, plain);
    });
  }
  // Appendix A.1: the last round key of the 128-bit example.
  const TBytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  TAESContext ctx;
  AES_Init_Encr(key.data(), 128, ctx);
  TBytes last(16);
  // A 128-bit key has 10 rounds of four words each after the initial round key, so the last round
  // key starts at word 40. The byte comparison also fixes how the words lie in memory.
  std::memcpy(last.data(), ctx.RK.data() + 40, 16);
  EXPECT_EQ(ToHex(last), "d014f9a8c9ee2589e13f0cc8b6630ca6");
  // An unsupported size must be reported by the return value, in both directions; neither 100 nor
  // 0 is an AES key size.
  EXPECT_EQ(AES_Init_Encr(key.data(), 100, ctx), AES_Err_Invalid_Key_Size);
  EXPECT_EQ(AES_Init_Decr(key.data(), 0, ctx), AES_Err_Invalid_Key_Size);
  TAESBlock x;
  // Only the last byte differs from the rest: 0f xor f1 is fe, while 0f xor f0 is ff. A result
  // that ignored an operand or the final byte would show.
  AES_XorBlock(Block("0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f"), Block("f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f1"),
               x);
  EXPECT_EQ(ToHex(x), "fffffffffffffffffffffffffffffffe");
}

// SP 800-38A F.1.1 and F.2.1 (AES-128 ECB and CBC): through the modes, and
// on each path's block functions.
TEST(Aes, Sp80038aVectors) {
  const TBytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const TBytes plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const std::string ecb =
      "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
      "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4";
  const std::string cbc =
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
  const TAESBlock iv = Block("000102030405060708090a0b0c0d0e0f");
  {
    TBytes out(64), back(64);
    TAESContext ctx;
    AES_ECB_Init_Encr(key.data(), 128, ctx);
    ASSERT_EQ(AES_ECB_Encrypt(plain.data(), out.data(), 64, ctx), 0);
    EXPECT_EQ(ToHex(out), ecb);
    AES_ECB_Init_Decr(key.data(), 128, ctx);
    ASSERT_EQ(AES_ECB_Decrypt(out.data(), back.data(), 64, ctx), 0);
    EXPECT_EQ(back, plain);

    // CBC in two calls: the context carries the chain.
    AES_CBC_Init_Encr(key.data(), 128, iv, ctx);
    ASSERT_EQ(AES_CBC_Encrypt(plain.data(), out.data(), 16, ctx), 0);
    ASSERT_EQ(AES_CBC_Encrypt(plain.data() + 16, out.data() + 16, 48, ctx), 0);
    EXPECT_EQ(ToHex(out), cbc);
    // After encryption the context's IV is the last cipher block. Skipping 96 hex digits skips 48
    // bytes, which leaves the fourth block.
    EXPECT_EQ(ToHex(ctx.IV), cbc.substr(96));
    // The chain has moved on, so decryption must start from the original iv again. It is split 48
    // + 16, where encryption was split 16 + 48, to show that the split does not affect the result.
    AES_CBC_Init_Decr(key.data(), 128, iv, ctx);
    ASSERT_EQ(AES_CBC_Decrypt(out.data(), back.data(), 48, ctx), 0);
    ASSERT_EQ(AES_CBC_Decrypt(out.data() + 48, back.data() + 48, 16, ctx), 0);
    EXPECT_EQ(back, plain);
  }
  test::ForEachAesPath([&](const aes_detail::TAesPath& aPath) {
    TBytes out(64), back(64);
    TAESContext e, d;
    AES_Init_Encr(key.data(), 128, e);
    AES_Init_Decr(key.data(), 128, d);
    aPath.EncryptBlocks(e, plain.data(), out.data(), 4);
    EXPECT_EQ(ToHex(out), ecb);
    aPath.DecryptBlocks(d, out.data(), back.data(), 4);
    EXPECT_EQ(back, plain);

    // The chain carried between two calls.
    TAESBlock chain = iv;
    aPath.CbcEncryptBlocks(e, chain.data(), plain.data(), out.data(), 1);
    aPath.CbcEncryptBlocks(e, chain.data(), plain.data() + 16, out.data() + 16, 3);
    EXPECT_EQ(ToHex(out), cbc);
    EXPECT_EQ(ToHex(chain), cbc.substr(96));
    chain = iv;
    aPath.CbcDecryptBlocks(d, chain.data(), out.data(), back.data(), 3);
    aPath.CbcDecryptBlocks(d, chain.data(), out.data() + 48, back.data() + 48, 1);
    EXPECT_EQ(back, plain);
    // Decryption leaves the last cipher block in the chain too, not the last plain block, so both
    // directions end with the same value.
    EXPECT_EQ(ToHex(chain), cbc.substr(96));
  });
}

// Whole-block ECB and CBC of every key size against OpenSSL, over the test
// lengths rounded down to blocks, and in place: each path's block functions
// (counts that cover the hardware path's eight-block runs and its tail), and
// the modes over them.
TEST(Aes, AgreesWithOpenSslOnWholeBlocks) {
  test::ForEachAesPath([](const aes_detail::TAesPath& aPath) {
    for (const std::uint16_t bits : {128, 192, 256}) {
      for (const std::size_t len : test::TestLengths(40)) {
        // Rounding down keeps stealing out of this test: 100 becomes 96, and a length below 16
        // becomes 0, which tests a call with no blocks.
        const std::size_t n = len / 16 * 16;
        const TBytes key = test::RandomBytes(bits / 8), ivb = test::RandomBytes(16);
        const TBytes m = test::RandomBytes(n);
        TAESBlock iv;
        std::memcpy(iv.data(), ivb.data(), 16);
        TAESContext ctx;
        // Every step below works in place on out, and each decryption must bring back m, because
        // the next step encrypts whatever out then holds. Keep the encrypt and decrypt pairs
        // together and in order.
        TBytes out = m;

        AES_ECB_Init_Encr(key.data(), bits, ctx);
        ASSERT_EQ(AES_ECB_Encrypt(out.data(), out.data(), static_cast<std::int64_t>(n), ctx), 0);
        ASSERT_EQ(out, test::EvpCipher(EvpName(bits, "ECB"), true, key, {}, m, false)) << n;
        AES_ECB_Init_Decr(key.data(), bits, ctx);
        ASSERT_EQ(AES_ECB_Decrypt(out.data(), out.data(), static_cast<std::int64_t>(n), ctx), 0);
        ASSERT_EQ(out, m);

        AES_CBC_Init_Encr(key.data(), bits, iv, ctx);
        ASSERT_EQ(AES_CBC_Encrypt(out.data(), out.data(), static_cast<std::int64_t>(n), ctx), 0);
        ASSERT_EQ(out, test::EvpCipher(EvpName(bits, "CBC"), true, key, ivb, m, false)) << n;
        // Encrypting advanced the chain in ctx, so this call restores the IV as well as changing
        // the direction.
        AES_CBC_Init_Decr(key.data(), bits, iv, ctx);
        ASSERT_EQ(AES_CBC_Decrypt(out.data(), out.data(), static_cast<std::int64_t>(n), ctx), 0);
        ASSERT_EQ(out, m);

        TAESContext e, d;
        AES_Init_Encr(key.data(), bits, e);
        AES_Init_Decr(key.data(), bits, d);
        aPath.EncryptBlocks(e, out.data(), out.data(), n / 16);
        ASSERT_EQ(out, test::EvpCipher(EvpName(bits, "ECB"), true, key, {}, m, false)) << n;
        aPath.DecryptBlocks(d, out.data(), out.data(), n / 16);
        ASSERT_EQ(out, m);
        TAESBlock chain = iv;
        aPath.CbcEncryptBlocks(e, chain.data(), out.data(), out.data(), n / 16);
        const TBytes expect = test::EvpCipher(EvpName(bits, "CBC"), true, key, ivb, m, false);
        ASSERT_EQ(out, expect) << n;
        chain = iv;
        aPath.CbcDecryptBlocks(d, chain.data(), out.data(), out.data(), n / 16);
        ASSERT_EQ(out, m);
        // With no blocks there is no last cipher block, and expect.end() - 16 would point before
        // the start of the buffer.
        if (n > 0) {
          ASSERT_EQ(TBytes(chain.begin(), chain.end()), TBytes(expect.end() - 16, expect.end()));
        }
      }
    }
  });
}

// CBC ciphertext stealing is CBC-CS2: OpenSSL's CBC-CTS in CS2 mode at the
// RFC 3962 lengths and beyond; the RFC's own vectors (CS3) agree where the
// last block is partial.
TEST(Aes, CbcStealingMatchesOpenSslCs2) {
  const TBytes key = test::Bytes("chicken teriyaki");
  const TBytes msg =
      test::Bytes("I would like the General Gau's Chicken, please, and wonton soup.");
  const TAESBlock zero{};
  // Lengths 32, 48 and 64 are whole blocks, where CS2 is the same as plain CBC while CS3 swaps the
  // last two blocks. That is why the RFC's literal results are compared only at 17 and 31.
  for (const std::size_t n : {17u, 31u, 32u, 47u, 48u, 64u}) {
    const TBytes m(msg.begin(), msg.begin() + static_cast<long>(n));
    TBytes out(n), back(n);
    TAESContext ctx;
    AES_CBC_Init_Encr(key.data(), 128, zero, ctx);
    ASSERT_EQ(AES_CBC_Encrypt(m.data(), out.data(), static_cast<std::int64_t>(n), ctx), 0);
    EXPECT_EQ(out, test::EvpCipher("AES-128-CBC-CTS", true, key, TBytes(16, 0), m, false, "CS2"))
        << n;
    if (n == 17) {
      EXPECT_EQ(ToHex(out), "c6353568f2bf8cb4d8a580362da7ff7f97");
    } else if (n == 31) {
      EXPECT_EQ(ToHex(out), "fc00783e0efdb2c1d445d4c8eff7ed2297687268d6ecccc0c07b25e25ecfe5");
    }
    AES_CBC_Init_Decr(key.data(), 128, zero, ctx);
    ASSERT_EQ(AES_CBC_Decrypt(out.data(), back.data(), static_cast<std::int64_t>(n), ctx), 0);
    EXPECT_EQ(back, m);
  }
  for (int i = 0; i < 60; ++i) {
    // Lengths run from 17 to 1016: stealing needs one full block before the partial one. Some
    // lengths are multiples of 16, so the plain ending is met too.
    const std::size_t n = 17 + test::Rng()() % 1000;
    const TBytes k = test::RandomBytes(16), ivb = test::RandomBytes(16), m = test::RandomBytes(n);
    TAESBlock iv;
    std::memcpy(iv.data(), ivb.data(), 16);
    // Encrypting in place is the harder case for stealing, since the last two blocks depend on
    // each other and share the buffer with their input.
    TBytes out = m;
    TAESContext ctx;
    AES_CBC_Init_Encr(k.data(), 128, iv, ctx);
    ASSERT_EQ(AES_CBC_Encrypt(out.data(), out.data(), static_cast<std::int64_t>(n), ctx), 0);
    ASSERT_EQ(out, test::EvpCipher("AES-128-CBC-CTS", true, k, ivb, m, false, "CS2")) << n;
    AES_CBC_Init_Decr(k.data(), 128, iv, ctx);
    ASSERT_EQ(AES_CBC_Decrypt(out.data(), out.data(), static_cast<std::int64_t>(n), ctx), 0);
    ASSERT_EQ(out, m);
  }
}

// ECB stealing, built by hand from OpenSSL's single-block ECB: the last full
// block gives E; block n is the encryption of the tail followed by the last
// 16-m bytes of E; the first m bytes of E end the output.
TEST(Aes, EcbStealingMatchesItsDefinition) {
  for (const std::size_t n : {17u, 20u, 31u, 33u, 100u, 4095u}) {
    const TBytes k = test::RandomBytes(16), m = test::RandomBytes(n);
    // The mm bytes after the last full block are the tail, and last is where that full block
    // starts. For n = 100, mm is 4 and last is 80. The formula needs n of at least 16, and
    // stealing needs mm above 0.
    const std::size_t mm = n % 16, last = 16 * (n / 16 - 1);
    TBytes expect = test::EvpCipher("AES-128-ECB", true, k, {},
                                    TBytes(m.begin(), m.begin() + static_cast<long>(last)), false);
    const TBytes e = test::EvpCipher(
        "AES-128-ECB", true, k, {},
        TBytes(m.begin() + static_cast<long>(last), m.begin() + static_cast<long>(last + 16)),
        false);
    // For n = 100 this joins bytes 96 to 99 with the last 12 bytes of e, making one full block.
    TBytes x(m.begin() + static_cast<long>(last + 16), m.end());
    x.insert(x.end(), e.begin() + static_cast<long>(mm), e.end());
    const TBytes y = test::EvpCipher("AES-128-ECB", true, k, {}, x, false);
    // The stolen block goes before the cut one, so the output keeps the input's length: 80 + 16 +
    // 4 = 100.
    expect.insert(expect.end(), y.begin(), y.end());
    expect.insert(expect.end(), e.begin(), e.begin() + static_cast<long>(mm));

    TBytes out(n), back(n);
    TAESContext ctx;
    AES_ECB_Init_Encr(k.data(), 128, ctx);
    ASSERT_EQ(AES_ECB_Encrypt(m.data(), out.data(), static_cast<std::int64_t>(n), ctx), 0);
    ASSERT_EQ(out, expect) << n;
    AES_ECB_Init_Decr(k.data(), 128, ctx);
    ASSERT_EQ(AES_ECB_Decrypt(out.data(), back.data(), static_cast<std::int64_t>(n), ctx), 0);
    ASSERT_EQ(back, m) << n;
  }
}

TEST(Aes, ModeResultCodes) {
  const TBytes key(16, 7);
  TBytes buf(32, 1), out(32);
  TAESContext enc, dec;
  const TAESBlock iv{};
  using EncFn = int (*)(const void*, void*, std::int64_t, TAESContext&);
  // ECB and CBC share one signature, so the same checks run on both through function pointers.
  struct Mode {
    const char* name;
    EncFn encrypt, decrypt;
  };
  const Mode modes[] = {{"ECB", &AES_ECB_Encrypt, &AES_ECB_Decrypt},
                        {"CBC", &AES_CBC_Encrypt, &AES_CBC_Decrypt}};
  for (const auto& md : modes) {
    SCOPED_TRACE(md.name);
    // Both contexts are set up again for each mode, because the previous pass ends with them
    // refusing further data. The CBC init serves the ECB functions here as well.
    AES_CBC_Init_Encr(key.data(), 128, iv, enc);
    AES_CBC_Init_Decr(key.data(), 128, iv, dec);
    // The refused calls must leave the chain alone: the 20-byte CBC round trip below works only if
    // enc and dec still start from the same IV.
    EXPECT_EQ(md.decrypt(buf.data(), out.data(), 16, enc), AES_Err_Invalid_Mode);
    EXPECT_EQ(md.encrypt(buf.data(), out.data(), 16, dec), AES_Err_Invalid_Mode);
    // Ten bytes is less than one block, so there is no full block to steal from.
    EXPECT_EQ(md.encrypt(buf.data(), out.data(), 10, enc), AES_Err_Invalid_Length);
    EXPECT_EQ(md.encrypt(nullptr, out.data(), 16, enc), AES_Err_NIL_Pointer);
    EXPECT_EQ(md.encrypt(buf.data(), nullptr, 16, enc), AES_Err_NIL_Pointer);
    // A length of zero or less succeeds before the pointers matter, so null is accepted here
    // though not with 16 bytes.
    EXPECT_EQ(md.encrypt(nullptr, nullptr, 0, enc), AES_Err_Ok);
    EXPECT_EQ(md.encrypt(nullptr, nullptr, -5, enc), AES_Err_Ok);
    // 20 bytes: stealing, then the context refuses more.
    EXPECT_EQ(md.encrypt(buf.data(), out.data(), 20, enc), AES_Err_Ok);
    EXPECT_EQ(enc.Flag & 1, 1);
    EXPECT_EQ(md.encrypt(buf.data(), out.data(), 16, enc), AES_Err_Data_After_Short_Block);
    // Even a zero length is refused now, unlike above, so the short-block flag takes precedence
    // over the length.
    EXPECT_EQ(md.encrypt(buf.data(), out.data(), 0, enc), AES_Err_Data_After_Short_Block);
    TBytes back(20);
    // dec has its own flag, still clear at this point; this short block sets it, and the next call
    // is refused.
    EXPECT_EQ(md.decrypt(out.data(), back.data(), 20, dec), AES_Err_Ok);
    EXPECT_EQ(back, TBytes(buf.begin(), buf.begin() + 20));
    EXPECT_EQ(md.decrypt(out.data(), back.data(), 16, dec), AES_Err_Data_After_Short_Block);
  }
}

}  // namespace
}  // namespace vorel
