/*
 * Checks that RandomHexaString(n) gives two upper-case hex digits for each of n characters, and an
 * empty string for zero.
 */
#include "foundation/crypto/secure_random.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace vorel {
namespace {

TEST(SecureRandom, RandomHexaString) {
  const std::string s = RandomHexaString(4);
  ASSERT_EQ(s.size(), 8u);
  for (size_t i = 0; i < s.size(); i += 2) {
    const int code = std::stoi(s.substr(i, 2), nullptr, 16);
    // Each pair is the code of a letter or digit: "4B" is 0x4B, 'K'.
    EXPECT_TRUE(std::isalnum(code)) << s;
    EXPECT_EQ(s.substr(i, 2), [&] {
      std::string u = s.substr(i, 2);
      for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return u;
    }());
  }
  EXPECT_EQ(RandomHexaString(0), "");
}

}  // namespace
}  // namespace vorel
