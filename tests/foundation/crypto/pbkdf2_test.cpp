/*
 * Checks Pbkdf2HmacSha1 against published keys and then against OpenSSL over many password and
 * salt lengths. The function fills the buffer it is given, so the size of that buffer sets the
 * length of the derived key. A last check makes sure that a round count of zero is refused with an
 * exception.
 */
#include "foundation/crypto/pbkdf2.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/foundation/crypto/crypto_test_util.h"

namespace vorel {
namespace {

using test::ToHex;

std::string Derive(const std::string& aPassword, const std::string& aSalt, std::uint32_t aRounds,
                   std::size_t aLen) {
  std::vector<std::uint8_t> out(aLen);
  Pbkdf2HmacSha1(aPassword,
                 std::span(reinterpret_cast<const std::uint8_t*>(aSalt.data()), aSalt.size()),
                 aRounds, out);
  return ToHex(out);
}

TEST(Pbkdf2, PublishedVectors) {
  // RFC 6070.
  struct Case {
    // Strings with a length, not C strings: one case has a zero byte inside both values, and a
    // plain literal would end there.
    std::string Password, Salt;
    std::uint32_t Rounds;
    // A length of 25 takes one whole 20-byte SHA-1 output and 5 bytes of a second.
    std::size_t Len;
    const char* Key;
  };
  const Case cases[] = {
      {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16,
       "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Derive(c.Password, c.Salt, c.Rounds, c.Len), c.Key) << c.Password;
}

// Against OpenSSL on random inputs: passwords around and beyond the block
// size (hashed first), salts that spill the first round into a second block,
// outputs of several blocks and a part of one.
TEST(Pbkdf2, AgreesWithOpenSsl) {
  // 64 is the longest password used as the key unhashed.
  for (const std::size_t pwLen : {0u, 1u, 16u, 63u, 64u, 65u, 200u})
    for (const std::size_t saltLen : {0u, 16u, 51u, 52u, 55u, 56u, 64u, 130u}) {
      // The salt is followed by a 4-byte block index: 51 + 4 bytes, with 9 of padding and length,
      // just fill a block, and 52 spill over.
      const TBytes pw = test::RandomBytes(pwLen), salt = test::RandomBytes(saltLen);
      const std::string password(pw.begin(), pw.end());
      // Gives 16 to 65 bytes; lengths 200 and 130 give 16 + 30 = 46, two outputs and 6 bytes.
      const std::size_t len = 16 + (pwLen + saltLen) % 50;
      // Never zero: a salt of 56 bytes gives 1 round, one of 55 gives 601.
      const std::uint32_t rounds = 1 + static_cast<std::uint32_t>(saltLen % 7) * 100;
      std::vector<std::uint8_t> ours(len), theirs(len);
      Pbkdf2HmacSha1(password, salt, rounds, ours);
      ASSERT_EQ(
          PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt.data(),
                                 static_cast<int>(salt.size()), static_cast<int>(rounds),
                                 static_cast<int>(len), theirs.data()),
          1);
      EXPECT_EQ(ToHex(ours), ToHex(theirs)) << pwLen << " " << saltLen;
    }
  std::vector<std::uint8_t> out(16);
  EXPECT_THROW(Pbkdf2HmacSha1("pw", {}, 0, out), std::invalid_argument);
}

}  // namespace
}  // namespace vorel
