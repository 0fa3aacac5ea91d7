/*
 * Checks SHA-1, SHA-256 and MD5 against fixed digests and against OpenSSL. The public init, update
 * and final functions are driven directly, and DigestOnPath runs the same three stages with the
 * block function of one chosen path, so a fault in a path shows even when the public functions are
 * using another. The final zeroes the context, so a further digest has to begin with an init.
 * Random messages and random split points come from the shared test generator. The last tests
 * cover the registry of hash descriptors and the facade's hex and base64 forms.
 */
#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <algorithm>
#include <tuple>

#include "foundation/crypto/crypto_fmx.h"
#include "foundation/crypto/md5.h"
#include "foundation/crypto/sha1.h"
#include "foundation/crypto/sha256.h"
#include "foundation/text/code_page.h"
#include "tests/foundation/crypto/crypto_test_util.h"

namespace vorel {
namespace {

using test::Bytes;
using test::ToHex;

std::string Sha1Hex(const std::string& m) {
  TSHA1Digest d;
  SHA1Full(d, m.data(), static_cast<std::int32_t>(m.size()));
  return ToHex(d);
}
std::string Sha256Hex(const std::string& m) {
  TSHA256Digest d;
  SHA256Full(d, m.data(), static_cast<std::int32_t>(m.size()));
  return ToHex(d);
}
std::string Md5Hex(const std::string& m) {
  TMD5Digest d;
  MD5Full(d, m.data(), static_cast<std::int32_t>(m.size()));
  return ToHex(d);
}

// SHA-1 or SHA-256 on one path's block function: the algorithm's init, then
// the shared update and final that SHA1UpdateXL and SHA1FinalBitsEx run.
struct ShaAlg {
  const char* name;
  THashInitProc init;
  // A pointer to a member of TShaPath, not a function: it says which of a path's block functions
  // to use, so one ShaAlg serves any path.
  hash_detail::CompressFn hash_detail::TShaPath::*compress;
  // Number of 32-bit state words that make up the digest: 5 give 20 bytes, 8 give 32.
  int words;
};
const ShaAlg kSha1Alg{"SHA1", &SHA1Init, &hash_detail::TShaPath::Sha1, 5};
const ShaAlg kSha256Alg{"SHA256", &SHA256Init, &hash_detail::TShaPath::Sha256, 8};

// aPieces: the message in pieces of random sizes below 150, else whole;
// then aBitLen bits of aBits.
THashDigest DigestOnPath(const hash_detail::TShaPath& aPath, const ShaAlg& aSha, const TBytes& m,
                         bool aPieces = false, std::uint8_t aBits = 0, int aBitLen = 0) {
  // Joins the two choices: the path comes from aPath, the algorithm from the member pointer in
  // aSha.
  const hash_detail::CompressFn compress = aPath.*aSha.compress;
  THashContext c;
  aSha.init(c);
  // An empty message skips the loop, so the final then runs straight after the init.
  for (std::size_t at = 0; at < m.size();) {
    // A random step can be 0, which makes an update of no bytes and leaves the position as it was;
    // the next draw moves on. The cap at the bytes left keeps the last piece inside the message.
    const std::size_t step =
        aPieces ? std::min<std::size_t>(m.size() - at, test::Rng()() % 150) : m.size() - at;
    hash_detail::Update(c, m.data() + at, static_cast<std::int32_t>(step), compress);
    at += step;
  }
  THashDigest d;
  hash_detail::Final(c, d, aBits, aBitLen, aSha.words, true, compress);
  return d;
}

std::string DigestHexOnPath(const hash_detail::TShaPath& aPath, const ShaAlg& aSha, const TBytes& m,
                            bool aPieces = false) {
  const THashDigest d = DigestOnPath(aPath, aSha, m, aPieces);
  // THashDigest is larger than either digest, so only the first 4 * words bytes are turned into
  // hex, 20 for SHA-1 and 32 for SHA-256.
  return ToHex(TBytes(d.begin(), d.begin() + 4 * aSha.words));
}

TEST(Hash, PublishedVectors) {
  // 56 bytes: with the 0x80 byte and the 8-byte length that makes 65, one more than a block holds,
  // so the padding runs into a second block.
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // 1000000 is 15625 * 64, so the data ends exactly on a block boundary and the padding fills a
  // block of its own.
  const std::string million(1000000, 'a');
  // FIPS 180-4 examples, through the hashes and on each path.
  const std::tuple<std::string, std::string, std::string> sha[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {twoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}};
  for (const auto& [msg, sha1, sha256] : sha) {
    EXPECT_EQ(Sha1Hex(msg), sha1);
    EXPECT_EQ(Sha256Hex(msg), sha256);
    test::ForEachShaPath([&](const hash_detail::TShaPath& aPath) {
      EXPECT_EQ(DigestHexOnPath(aPath, kSha1Alg, Bytes(msg)), sha1);
      EXPECT_EQ(DigestHexOnPath(aPath, kSha256Alg, Bytes(msg)), sha256);
    });
  }
  // RFC 1321 test suite.
  const std::pair<std::string, std::string> md5[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"}};
  // The 62-byte and 80-byte messages are the ones that need a second block; the message is printed
  // on failure because the loop has no other label.
  for (const auto& [msg, hex] : md5) EXPECT_EQ(Md5Hex(msg), hex) << msg;
}

// Every length from the list, fed whole and in random pieces (so that the
// buffer, the direct whole-block path and the final's one- and two-block
// cases all meet), against OpenSSL: through the hashes, and SHA-1 and SHA-256
// on each path.
TEST(Hash, AgreesWithOpenSslOverLengthsAndSplits) {
  for (const std::size_t n : test::TestLengths()) {
    const TBytes m = test::RandomBytes(n);
    THashContext c1, c2, c3;
    SHA1Init(c1);
    SHA256Init(c2);
    MD5Init(c3);
    std::size_t at = 0;
    while (at < n) {
      // All three contexts get the same split, so one failing length points at the algorithm and
      // not at a different cut.
      const std::size_t step = std::min<std::size_t>(n - at, test::Rng()() % 150);
      SHA1UpdateXL(c1, m.data() + at, static_cast<std::int32_t>(step));
      SHA256UpdateXL(c2, m.data() + at, static_cast<std::int32_t>(step));
      MD5UpdateXL(c3, m.data() + at, static_cast<std::int32_t>(step));
      at += step;
    }
    TSHA1Digest d1;
    TSHA256Digest d2;
    TMD5Digest d3;
    SHA1Final(c1, d1);
    SHA256Final(c2, d2);
    MD5Final(c3, d3);
    ASSERT_EQ(ToHex(d1), ToHex(test::EvpDigest("SHA1", m))) << n;
    ASSERT_EQ(ToHex(d2), ToHex(test::EvpDigest("SHA256", m))) << n;
    ASSERT_EQ(ToHex(d3), ToHex(test::EvpDigest("MD5", m))) << n;
    // The final zeroes the context.
    EXPECT_EQ(c1.Index, 0u);
    // The initial SHA-256 state has a nonzero first word, so 0 here means the state was wiped and
    // not merely set up again.
    EXPECT_EQ(c2.Hash[0], 0u);
    test::ForEachShaPath([&](const hash_detail::TShaPath& aPath) {
      // The message is cut afresh for each digest here, so the pieces differ from those above; the
      // result must not depend on where the cuts fall.
      for (const ShaAlg& h : {kSha1Alg, kSha256Alg})
        ASSERT_EQ(DigestHexOnPath(aPath, h, m, true), ToHex(test::EvpDigest(h.name, m))) << n;
    });
  }
}

// The calls after "abc" have length 0, a negative length, and a null pointer with a positive
// length. Each must leave both the buffered bytes and the length count alone, since a change to
// either would alter the digest of "abc" expected at the end.
TEST(Hash, NonPositiveLengthAddsNothing) {
  THashContext c;
  SHA256Init(c);
  SHA256UpdateXL(c, "abc", 3);
  SHA256UpdateXL(c, "zzz", 0);
  SHA256UpdateXL(c, "zzz", -5);
  SHA256UpdateXL(c, nullptr, 10);
  TSHA256Digest d;
  SHA256Final(c, d);
  EXPECT_EQ(ToHex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The bit-level final: the message's bytes, then bitlen bits of BData. The
// oracle pads the same bit string by hand and runs OpenSSL's block
// functions over it. SHA-1 and SHA-256 also on each path.
TEST(Hash, FinalBitsMatchHandPaddedBlocks) {
  // Builds the complete padded message, whose size is a multiple of 64. With 55 bytes the partial
  // byte is the 56th, so no zeros are needed and one block results; with 56 bytes the zeros run up
  // to 120 and two blocks result.
  auto padded = [](const TBytes& m, std::uint8_t bits, int bitlen, bool bigEndian) {
    TBytes p = m;
    // Mask of the top bitlen bits: for 3, 0xFF00 >> 3 is 0x1FE0, and its low byte 0xE0 keeps the
    // three highest bits.
    const auto keep = static_cast<std::uint8_t>(0xFF00u >> bitlen);
    // The terminating 1 bit follows the kept bits in the same byte. For bits 0xB6 and bitlen 3
    // this is 0xA0 | 0x10 = 0xB0. The expression holds for bitlen 0 to 7 only.
    p.push_back(static_cast<std::uint8_t>((bits & keep) | (0x80u >> bitlen)));
    while (p.size() % 64 != 56) p.push_back(0);
    // The length counts bits, partial byte included: 100 bytes and 3 bits give 803.
    const std::uint64_t len = 8 * m.size() + static_cast<std::uint64_t>(bitlen);
    // SHA-1 and SHA-256 store the length with the highest byte first, MD5 with the lowest first.
    for (int k = 0; k < 8; ++k)
      p.push_back(static_cast<std::uint8_t>(len >> (bigEndian ? 56 - 8 * k : 8 * k)));
    return p;
  };
  // The digest as the state words it was written from.
  auto words = [](const THashDigest& d, int n, bool bigEndian) {
    // Undoes the byte order of the digest so that it can be compared with the state fields of
    // OpenSSL's contexts, which are plain integers.
    std::vector<std::uint32_t> w;
    for (int i = 0; i < n; ++i) {
      std::uint32_t v = 0;
      for (int k = 0; k < 4; ++k)
        v |= std::uint32_t{d[4 * i + k]} << (bigEndian ? 24 - 8 * k : 8 * k);
      w.push_back(v);
    }
    return w;
  };
  using Final = void (*)(THashContext&, THashDigest&, std::uint8_t, int);
  // Takes the three stages as function pointers, so the same steps serve all three algorithms.
  auto ours = [](THashInitProc init, THashUpdateXLProc update, Final final, const TBytes& m,
                 std::uint8_t bits, int bitlen) {
    THashContext c;
    THashDigest d;
    init(c);
    update(c, m.data(), static_cast<std::int32_t>(m.size()));
    final(c, d, bits, bitlen);
    return d;
  };
  // The lengths sit around the block limits: 55 is the last that pads within one block, 56 the
  // first that needs another, and at 63 the partial byte is the last byte of its block.
  for (const std::size_t n : {0u, 1u, 54u, 55u, 56u, 63u, 64u, 100u}) {
    for (const int bitlen : {1, 3, 7}) {
      SCOPED_TRACE(std::to_string(n) + " bytes and " + std::to_string(bitlen) + " bits");
      const TBytes m = test::RandomBytes(n);
      const auto bits = static_cast<std::uint8_t>(test::Rng()());
      const TBytes be = padded(m, bits, bitlen, true), le = padded(m, bits, bitlen, false);

      SHA_CTX s1;
      SHA1_Init(&s1);
      // The transform calls only mix whole blocks and add no padding, so the state afterwards
      // depends on the hand-made padding alone.
      for (std::size_t i = 0; i < be.size(); i += 64) SHA1_Transform(&s1, be.data() + i);
      EXPECT_EQ(words(ours(&SHA1Init, &SHA1UpdateXL, &SHA1FinalBitsEx, m, bits, bitlen), 5, true),
                (std::vector<std::uint32_t>{s1.h0, s1.h1, s1.h2, s1.h3, s1.h4}));

      SHA256_CTX s2;
      SHA256_Init(&s2);
      for (std::size_t i = 0; i < be.size(); i += 64) SHA256_Transform(&s2, be.data() + i);
      EXPECT_EQ(
          words(ours(&SHA256Init, &SHA256UpdateXL, &SHA256FinalBitsEx, m, bits, bitlen), 8, true),
          std::vector<std::uint32_t>(s2.h, s2.h + 8));
      test::ForEachShaPath([&](const hash_detail::TShaPath& aPath) {
        EXPECT_EQ(words(DigestOnPath(aPath, kSha1Alg, m, false, bits, bitlen), 5, true),
                  (std::vector<std::uint32_t>{s1.h0, s1.h1, s1.h2, s1.h3, s1.h4}));
        EXPECT_EQ(words(DigestOnPath(aPath, kSha256Alg, m, false, bits, bitlen), 8, true),
                  std::vector<std::uint32_t>(s2.h, s2.h + 8));
      });

      MD5_CTX s3;
      MD5_Init(&s3);
      for (std::size_t i = 0; i < le.size(); i += 64) MD5_Transform(&s3, le.data() + i);
      EXPECT_EQ(words(ours(&MD5Init, &MD5UpdateXL, &MD5FinalBitsEx, m, bits, bitlen), 4, false),
                (std::vector<std::uint32_t>{s3.A, s3.B, s3.C, s3.D}));
    }
  }
  // Any other bit count appends nothing: the byte-aligned final.
  for (const int bitlen : {0, 8, -1}) {
    THashContext c;
    THashDigest d;
    SHA1Init(c);
    SHA1UpdateXL(c, "abc", 3);
    // The 0xFF would change the digest if even one of its bits were taken in.
    SHA1FinalBitsEx(c, d, 0xFF, bitlen);
    EXPECT_EQ(ToHex(TBytes(d.begin(), d.begin() + 20)), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The bytes after the 20 of SHA-1 must be zero: 88 hex digits are 44 bytes, which fills the
    // 64-byte digest buffer.
    EXPECT_EQ(ToHex(TBytes(d.begin() + 20, d.end())), std::string(88, '0'));
  }
}

TEST(Hash, RegistryFindsTheThreeHashes) {
  struct Case {
    THashAlgorithm id;
    std::uint16_t len;
    const char* name;
    std::uint16_t oidLen;
    std::string abc;
  };
  const Case cases[] = {
      {THashAlgorithm::SHA1, 20, "SHA1", 6, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {THashAlgorithm::SHA256, 32, "SHA256", 9,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {THashAlgorithm::MD5, 16, "MD5", 6, "900150983cd24fb0d6963f7d28e17f72"}};
  for (const auto& k : cases) {
    const THashDesc* d = FindHashByID(k.id);
    ASSERT_NE(d, nullptr) << k.name;
    EXPECT_EQ(d->HDigestlen, k.len);
    EXPECT_STREQ(d->HName, k.name);
    EXPECT_EQ(d->HLenOID, k.oidLen);
    THashContext c;
    THashDigest out;
    // Hashing goes through the descriptor's own function pointers, so an entry wired to another
    // algorithm's functions shows as a wrong digest.
    d->HInit(c);
    d->HUpdateXL(c, "abc", 3);
    d->HFinal(c, out);
    EXPECT_EQ(ToHex(TBytes(out.begin(), out.begin() + k.len)), k.abc);
  }
  // An identifier without a registered hash gives null, and so does a value that names no
  // enumerator; callers have to check before using the result.
  EXPECT_EQ(FindHashByID(THashAlgorithm::SHA512), nullptr);
  EXPECT_EQ(FindHashByID(static_cast<THashAlgorithm>(99)), nullptr);
  // A descriptor with a wrong signature or number is not registered.
  THashDesc bad = *FindHashByID(THashAlgorithm::SHA1);
  bad.HSig = 1;
  RegisterHash(THashAlgorithm::SHA1, &bad);
  // Compares addresses, because the copy differs from the registered descriptor in one field only.
  // It is also a local variable, so a registry that kept its address would hold a dangling pointer
  // after this test.
  EXPECT_NE(FindHashByID(THashAlgorithm::SHA1), &bad);
  THashDesc other = *FindHashByID(THashAlgorithm::SHA1);
  RegisterHash(THashAlgorithm::SHA512, &other);  // its number says SHA1
  EXPECT_EQ(FindHashByID(THashAlgorithm::SHA512), nullptr);
  RegisterHash(THashAlgorithm::SHA1, nullptr);
  // Registering null must not clear the entry that is already there.
  EXPECT_NE(FindHashByID(THashAlgorithm::SHA1), nullptr);
}

TEST(HashFacade, TextForms) {
  using F = TVorelCryptoFmx;
  EXPECT_EQ(F::SHA1_toString(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(F::MD5_toString(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(F::MD5_toString("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(test::ToHex(F::SHA1_hash("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(F::SHA1_hashbase64("abc"), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  EXPECT_EQ(F::SHA256_hashbase64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  // The same digest as the line above with "+" turned into "-" and "/" into "_"; the "=" padding
  // stays in this form.
  EXPECT_EQ(F::SHA256_hashbase64url("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0=");

  for (const std::string text : {"", "a", "room-17", "\xED\x95\x9C\xEA\xB8\x80 text"}) {
    const std::string b64 = F::SHA1_hashbase64(text);
    // 20 bytes are six groups of three and two bytes over, so 7 * 4 = 28 characters with a single
    // "=".
    EXPECT_EQ(b64.size(), 28u);
    EXPECT_EQ(b64.back(), '=');
    const std::string url = F::SHA256_hashbase64url(text);
    // 32 bytes are ten groups of three and two bytes over, so 11 * 4 = 44 characters, again with
    // one "=".
    EXPECT_EQ(url.size(), 44u);
    EXPECT_EQ(url.back(), '=');
    EXPECT_EQ(url.substr(0, 16).find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // The text form hashes the text's ANSI bytes.
    EXPECT_EQ(url, F::SHA256_hashbase64url(Bytes(Utf8ToAnsi(text))));
    EXPECT_EQ(F::SHA1_toString(text), ToHex(test::EvpDigest("SHA1", Bytes(Utf8ToAnsi(text)))));
    EXPECT_EQ(F::MD5_toString(text), ToHex(test::EvpDigest("MD5", Bytes(Utf8ToAnsi(text)))));
  }
  // Korean text is hashed as CP949 bytes (2 per syllable), not UTF-8.
  EXPECT_EQ(F::SHA1_toString("\xED\x95\x9C"), ToHex(test::EvpDigest("SHA1", Bytes("\xC7\xD1"))));
}

}  // namespace
}  // namespace vorel
