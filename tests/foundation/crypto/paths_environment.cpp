// VOREL_CRYPTO_PATHS=portable makes the whole test run use the portable AES
// and SHA code, so that every test checks both paths on a CPU that has the
// AES and SHA instructions (CTest runs the suite both ways).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "foundation/crypto/aes.h"
#include "foundation/crypto/hash.h"

namespace vorel {
namespace {

class CryptoPathsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* paths = std::getenv("VOREL_CRYPTO_PATHS");
    if (paths != nullptr && std::strcmp(paths, "portable") == 0) {
      AES_UseHardware(false);
      SHA_UseHardware(false);
    }
  }
};

[[maybe_unused]] ::testing::Environment* const gPaths =
    ::testing::AddGlobalTestEnvironment(new CryptoPathsEnvironment);

TEST(CryptoPaths, ChosenAtRunTime) {
  const char* paths = std::getenv("VOREL_CRYPTO_PATHS");
  if (paths != nullptr && std::strcmp(paths, "portable") == 0) {
    EXPECT_FALSE(AES_UsingHardware());
    EXPECT_FALSE(SHA_UsingHardware());
  } else {
    EXPECT_EQ(AES_UsingHardware(), AES_HasHardware());
    EXPECT_EQ(SHA_UsingHardware(), SHA_HasHardware());
  }
  // Asking for hardware that is absent leaves the portable path on.
  const bool was = AES_UsingHardware();
  EXPECT_EQ(AES_UseHardware(true), AES_HasHardware());
  AES_UseHardware(was);
}

}  // namespace
}  // namespace vorel
