#include "foundation/system/own_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace vorel {
namespace {

bool Has(const std::vector<std::string>& aEnv, const std::string& aEntry) {
  return std::find(aEnv.begin(), aEnv.end(), aEntry) != aEnv.end();
}

bool Names(const std::vector<std::string>& aEnv, const std::string& aName) {
  return std::any_of(aEnv.begin(), aEnv.end(),
                     [&](const std::string& e) { return e.rfind(aName + "=", 0) == 0; });
}

// What the program sets for its own libraries stays out of the programs it
// starts: they get each variable as it was before, the rest as it is.
TEST(OwnEnvironment, ChildrenGetTheVariablesAsTheyWereBeforeTheProgramSetThem) {
  ::unsetenv("VOREL_OWN_ENV_NEW");
  ::setenv("VOREL_OWN_ENV_GIVEN", "user", 1);
  ::setenv("VOREL_OWN_ENV_KEPT", "user", 1);
  ::setenv("VOREL_OWN_ENV_OTHER", "other", 1);

  SetOwnEnvironment("VOREL_OWN_ENV_NEW", "ours", false);
  SetOwnEnvironment("VOREL_OWN_ENV_GIVEN", "user ours", true);
  SetOwnEnvironment("VOREL_OWN_ENV_KEPT", "ours", false);
  // A second setting remembers the value from before the first.
  SetOwnEnvironment("VOREL_OWN_ENV_GIVEN", "user ours again", true);

  EXPECT_STREQ(std::getenv("VOREL_OWN_ENV_NEW"), "ours");
  EXPECT_STREQ(std::getenv("VOREL_OWN_ENV_GIVEN"), "user ours again");
  EXPECT_STREQ(std::getenv("VOREL_OWN_ENV_KEPT"), "user");

  std::vector<std::string> child = ChildEnvironment();
  EXPECT_FALSE(Names(child, "VOREL_OWN_ENV_NEW"));
  EXPECT_TRUE(Has(child, "VOREL_OWN_ENV_GIVEN=user"));
  EXPECT_FALSE(Has(child, "VOREL_OWN_ENV_GIVEN=user ours again"));
  EXPECT_TRUE(Has(child, "VOREL_OWN_ENV_KEPT=user"));
  EXPECT_TRUE(Has(child, "VOREL_OWN_ENV_OTHER=other"));
  EXPECT_EQ(
      std::count_if(child.begin(), child.end(),
                    [](const std::string& e) { return e.rfind("VOREL_OWN_ENV_GIVEN=", 0) == 0; }),
      1);

  const std::vector<char*> pointers = EnvironmentPointers(child);
  ASSERT_EQ(pointers.size(), child.size() + 1);
  EXPECT_EQ(pointers.back(), nullptr);
  EXPECT_EQ(std::string(pointers.front()), child.front());
}

}  // namespace
}  // namespace vorel
