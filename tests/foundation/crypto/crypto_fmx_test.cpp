#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "foundation/crypto/base64.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/text/code_page.h"
#include "tests/foundation/crypto/crypto_test_util.h"

namespace vorel {
namespace {

using F = TVorelCryptoFmx;
using test::Bytes;
using test::Str;

const std::string kKey = "0123456789abcdef";
const std::string kIV = "fedcba9876543210";
const std::string kKorean =
    "\xED\x95\x9C\xEA\xB8\x80 \xEB\xA9\x94\xEC\x8B\x9C\xEC\xA7\x80";  // 한글 메시지

TBytes OpenSslCbc(const TBytes& plain, const std::string& key, const TBytes& iv) {
  return test::EvpCipher("AES-128-CBC", true, Bytes(key), iv, plain, true);
}

TBytes OpenSslCbcDecrypt(const TBytes& cipher, const std::string& key, const TBytes& iv) {
  return test::EvpCipher("AES-128-CBC", false, Bytes(key), iv, cipher, true);
}

std::string What(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

// Every fixed-IV form gives OpenSSL's AES-128-CBC with PKCS #7, in its text
// form, for the test lengths; and every decrypting form turns it back.
TEST(CryptoFmx, FixedIvFormsAgreeWithOpenSsl) {
  for (const std::size_t n : test::TestLengths(60)) {
    std::string plain;
    for (std::size_t i = 0; i < n; ++i)
      plain.push_back(static_cast<char>('a' + test::Rng()() % 26));
    const TBytes expect = OpenSslCbc(Bytes(plain), kKey, Bytes(kIV));
    const TBytes raw = F::AES128CBC_EncryptNonBase64(Bytes(plain), kKey, kIV);
    ASSERT_EQ(raw, expect) << n;
    ASSERT_EQ(raw.size(), 16 * (n / 16 + 1));
    if (n == 0) {
      EXPECT_EQ(F::AES128CBC_EncryptUrl(plain, kKey, kIV), "");
      continue;
    }
    const std::string url = Str(syn_Base64URLEncode(expect, true));
    ASSERT_EQ(F::AES128CBC_EncryptUrl(plain, kKey, kIV), url);
    ASSERT_EQ(url.size(), 4 * ((expect.size() + 2) / 3));

    ASSERT_EQ(F::AES128CBC_DecryptUrl(url, kKey, kIV), plain);
    ASSERT_EQ(F::AES128CBC_DecryptUrl(Bytes(url), kKey, kIV), Bytes(plain));
    ASSERT_EQ(F::AES128CBC_DecryptUrl(Bytes(url), static_cast<std::int64_t>(url.size()), kKey, kIV),
              plain);
  }
}

// Random IV in front: OpenSSL decrypts what we make, and we decrypt what
// OpenSSL makes with any IV in front.
TEST(CryptoFmx, IvInFrontFormsAgreeWithOpenSsl) {
  for (const std::size_t n : test::TestLengths(40)) {
    const TBytes plain = test::RandomBytes(n);
    const TBytes c = F::AES128CBC_EncryptNonBase64(plain, kKey);
    ASSERT_EQ(c.size(), 16 + 16 * (n / 16 + 1));
    const TBytes iv(c.begin(), c.begin() + 16), body(c.begin() + 16, c.end());
    ASSERT_EQ(OpenSslCbcDecrypt(body, kKey, iv), plain) << n;

    const TBytes iv2 = test::RandomBytes(16);
    TBytes theirs = iv2;
    const TBytes enc = OpenSslCbc(plain, kKey, iv2);
    theirs.insert(theirs.end(), enc.begin(), enc.end());
    ASSERT_EQ(F::AES128CBC_DecryptNonBase64(theirs, kKey), plain);
    TBytes padded = theirs;
    padded.resize(padded.size() + 5, 0xAA);  // the length form ignores what follows
    ASSERT_EQ(F::AES128CBC_DecryptNonBase64(padded, static_cast<std::int64_t>(theirs.size()), kKey),
              plain);
    ASSERT_EQ(F::AES128CBC_DecryptUrl(Str(syn_Base64URLEncode(theirs, true)), kKey),
              AnsiToUtf8(Str(plain)));
  }
}

TEST(CryptoFmx, TextEncodings) {
  // ANSI forms carry Korean as CP949 bytes, UTF8 forms as UTF-8 bytes.
  const std::string ansi = F::AES128CBC_EncryptUrl(kKorean, kKey, kIV);
  EXPECT_EQ(Str(syn_Base64URLDecode(Bytes(ansi))),
            Str(OpenSslCbc(Bytes(Utf8ToAnsi(kKorean)), kKey, Bytes(kIV))));
  EXPECT_EQ(F::AES128CBC_DecryptUrl(ansi, kKey, kIV), kKorean);

  const std::string r = F::AES128CBC_EncryptUrlUTF8(kKorean, kKey);
  EXPECT_EQ(F::AES128CBC_DecryptUrlUTF8(r, kKey), kKorean);
  const TBytes c = syn_Base64URLDecode(Bytes(r));
  EXPECT_EQ(Str(OpenSslCbcDecrypt(TBytes(c.begin() + 16, c.end()), kKey,
                                  TBytes(c.begin(), c.begin() + 16))),
            kKorean);
  EXPECT_EQ(F::AES128CBC_DecryptUrl(F::AES128CBC_EncryptUrl(kKorean, kKey), kKey), kKorean);

  // The byte-array Url form decodes in the encoding it is given.
  const TBytes u = Bytes(F::AES128CBC_EncryptUrl(kKorean, kKey, kIV));
  EXPECT_EQ(F::AES128CBC_DecryptUrl(u, static_cast<std::int64_t>(u.size()), kKey, kIV, "CP949"),
            kKorean);
  EXPECT_EQ(F::AES128CBC_DecryptUrl(u, static_cast<std::int64_t>(u.size()), kKey, kIV), kKorean);
  // Malformed UTF-8 after decryption becomes U+FFFD rather than bad text.
  const std::string bad = F::AES128CBC_EncryptUrlUTF8(
      "a\xFF"
      "b",
      kKey);
  EXPECT_EQ(F::AES128CBC_DecryptUrlUTF8(bad, kKey),
            "a\xEF\xBF\xBD"
            "b");
  // A key is 16 ANSI bytes: 8 Korean syllables make one.
  const std::string koreanKey =
      "\xED\x95\x9C\xED\x95\x9C\xED\x95\x9C\xED\x95\x9C\xED\x95\x9C\xED\x95\x9C\xED\x95\x9C\xED\x95"
      "\x9C";
  EXPECT_EQ(F::AES128CBC_DecryptUrl(F::AES128CBC_EncryptUrl("x", koreanKey), koreanKey), "x");
}

TEST(CryptoFmx, SizesOfTheForms) {
  // 16 plain bytes: a whole padding block; with the IV in front 48 bytes,
  // 64 Base64url characters.
  const std::string sixteen(16, 'q');
  EXPECT_EQ(Str(syn_Base64URLDecode(Bytes(F::AES128CBC_EncryptUrl(sixteen, kKey, kIV)))).size(),
            32u);
  const std::string front = F::AES128CBC_EncryptUrl(sixteen, kKey);
  EXPECT_EQ(front.size(), 64u);
  EXPECT_EQ(F::AES128CBC_EncryptNonBase64(TBytes{}, kKey).size(), 32u);
  EXPECT_EQ(F::AES128CBC_EncryptNonBase64(TBytes{}, kKey, kIV), OpenSslCbc({}, kKey, Bytes(kIV)));
  // Random IVs: two encryptions differ, both decrypt.
  const std::string a = F::AES128CBC_EncryptUrl("same text", kKey);
  const std::string b = F::AES128CBC_EncryptUrl("same text", kKey);
  EXPECT_NE(a, b);
  EXPECT_EQ(F::AES128CBC_DecryptUrl(a, kKey), "same text");
  EXPECT_EQ(F::AES128CBC_DecryptUrl(b, kKey), "same text");
}

TEST(CryptoFmx, FailuresAndTheirOrder) {
  const std::string shortKey(15, 'k');
  const std::string shortIV(15, 'i');
  EXPECT_EQ(F::AES128CBC_EncryptUrl("", kKey), "");
  EXPECT_EQ(What([&] { F::AES128CBC_EncryptUrl("", shortKey); }), "Invalid AES-Key size");
  EXPECT_EQ(What([&] { F::AES128CBC_EncryptUrl("", shortKey, shortIV); }), "Invalid AES-Key size");
  EXPECT_EQ(What([&] { F::AES128CBC_EncryptUrl("", kKey, shortIV); }), "Invalid AES-IV size");
  EXPECT_EQ(What([&] { F::AES128CBC_EncryptNonBase64(TBytes{}, kKey + "x"); }),
            "Invalid AES-Key size");
  // Fixed IV: key, then IV, then input.
  EXPECT_EQ(What([&] { F::AES128CBC_DecryptUrl("!!", shortKey, shortIV); }),
            "Invalid AES-Key size");
  EXPECT_EQ(What([&] { F::AES128CBC_DecryptUrl("!!", kKey, shortIV); }), "Invalid AES-IV size");
  EXPECT_EQ(What([&] { F::AES128CBC_DecryptUrl("!!", kKey, kIV); }), "Invalid AES block size");
  EXPECT_EQ(F::AES128CBC_DecryptUrl("", kKey, kIV), "");
  EXPECT_EQ(F::AES128CBC_DecryptUrl("", kKey), "");
  // IV in front: the input length first, the key after it.
  EXPECT_EQ(What([&] { F::AES128CBC_DecryptNonBase64(TBytes(16), shortKey); }),
            "Invalid AES block size");
  EXPECT_EQ(What([&] { F::AES128CBC_DecryptNonBase64(TBytes(32), shortKey); }),
            "Invalid AES-Key size");
  EXPECT_EQ(What([&] { F::AES128CBC_DecryptNonBase64(TBytes(40), kKey); }),
            "Invalid AES block size");
  EXPECT_EQ(What([&] { F::AES128CBC_DecryptNonBase64(TBytes{}, kKey); }), "Invalid AES block size");
  EXPECT_EQ(What([&] { F::AES128CBC_DecryptUrl(TBytes{}, kKey, kIV); }), "Invalid AES block size");
  // A fixed-IV form accepts a single block.
  const TBytes one = syn_Base64URLEncode(
      test::EvpCipher("AES-128-CBC", true, Bytes(kKey), Bytes(kIV), TBytes(16, 1), false), true);
  EXPECT_EQ(What([&] { F::AES128CBC_DecryptUrl(one, kKey, kIV); }), "no error");
  // Length arguments outside the array.
  EXPECT_EQ(What([&] { F::AES128CBC_DecryptNonBase64(TBytes(48), 64, kKey); }),
            "Invalid AES block size");
  EXPECT_EQ(What([&] { F::AES128CBC_DecryptNonBase64(TBytes(48), -1, kKey); }),
            "Invalid AES block size");
  EXPECT_EQ(What([&] { F::AES128CBC_DecryptUrl(TBytes(32), 48, kKey, kIV); }),
            "Invalid AES block size");
}

TEST(CryptoFmx, PaddingIsReadFromTheLastByteOnly) {
  auto decryptBlock = [](const TBytes& plainBlock) {
    const TBytes c =
        test::EvpCipher("AES-128-CBC", true, Bytes(kKey), Bytes(kIV), plainBlock, false);
    return F::AES128CBC_DecryptUrl(syn_Base64URLEncode(c, true), kKey, kIV);
  };
  TBytes zeroEnd(16, 'z');
  zeroEnd[15] = 0;
  EXPECT_EQ(decryptBlock(zeroEnd), zeroEnd);  // 0 cuts nothing
  TBytes seventeen(16, 'z');
  seventeen[15] = 17;
  EXPECT_EQ(What([&] { decryptBlock(seventeen); }), "invalid padding");
  TBytes ones(16, 1);
  ones[0] = 'x';
  EXPECT_EQ(decryptBlock(ones), TBytes(ones.begin(), ones.end() - 1));
  // A wrong key fails only when the last byte comes out above 16.
  const std::string c = F::AES128CBC_EncryptUrl("secret", kKey, kIV);
  int failures = 0;
  for (int i = 0; i < 40; ++i) {
    std::string key = kKey;
    key[0] = static_cast<char>('A' + i);
    const std::string w = What([&] { F::AES128CBC_DecryptUrl(c, key, kIV); });
    EXPECT_TRUE(w == "invalid padding" || w == "no error") << w;
    failures += w == "invalid padding";
  }
  EXPECT_GT(failures, 20);  // about 15 in 16 wrong keys fail
}

TEST(CryptoFmx, RandomIvIsAnEncryptedHexSeed) {
  for (int i = 0; i < 20; ++i) {
    const TAESBlock seed = F::GetRandomIVBytesForAES128Fmx();
    const std::string s(seed.begin(), seed.end());
    ASSERT_EQ(s.find_first_not_of("0123456789ABCDEF"), std::string::npos) << s;
    for (int k = 0; k < 2; ++k) {
      // Each half is a little-endian number from 0 to 2147483646.
      std::uint32_t v = 0;
      for (int b = 3; b >= 0; --b)
        v = (v << 8) |
            static_cast<std::uint32_t>(std::stoul(s.substr(8 * k + 2 * b, 2), nullptr, 16));
      EXPECT_LT(v, 2147483647u);
    }
  }
  // The IV is that seed encrypted under the key: decrypting the IV in front
  // of a real ciphertext gives 16 hexadecimal characters.
  const TBytes c = F::AES128CBC_EncryptNonBase64(Bytes("x"), kKey);
  const TBytes seed = test::EvpCipher("AES-128-ECB", false, Bytes(kKey), {},
                                      TBytes(c.begin(), c.begin() + 16), false);
  EXPECT_EQ(Str(seed).find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST(CryptoFmx, RandomBase64Strings) {
  EXPECT_EQ(F::GetRandomBase64String(0), "");
  EXPECT_EQ(F::GetRandomBase64String(-3), "");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string k = F::GetRandomBase64String(16);
    ASSERT_EQ(k.size(), 16u);
    ASSERT_EQ(
        k.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    seen.insert(k);
  }
  EXPECT_EQ(seen.size(), 50u);
  const std::string two = F::GetRandomBase64String(45);
  EXPECT_EQ(two.size(), 45u);
  EXPECT_EQ(two[43], '=');
  EXPECT_EQ(F::GetRandomBase64String(30).find('='), std::string::npos);
}

// A failure keeps the place that found it, not the helper that throws: the
// crash trace names the function whose check failed.
TEST(CryptoFmxErrors, AFailureKeepsThePlaceThatFoundIt) {
  try {
    F::AES128CBC_DecryptNonBase64(TBytes(20, 1), kKey);
    ADD_FAILURE() << "a 20-byte text decrypted";
  } catch (const EVorelError& e) {
    EXPECT_STREQ(e.what(), "Invalid AES block size");
    const std::string file = e.Where().file_name();
    const std::string function = e.Where().function_name();
    EXPECT_NE(file.find("crypto_fmx.cpp"), std::string::npos) << file;
    EXPECT_NE(function.find("DecryptInFront"), std::string::npos) << function;
  }
}

}  // namespace
}  // namespace vorel
