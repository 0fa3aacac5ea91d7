/*
 * Checks reading a reply's result code and error text, where a null reply or a missing result key
 * gives false.
 */
#include "comm/protocol/reply_result.h"

#include <gtest/gtest.h>

namespace talk {
namespace {

TEST(ReplyResult, JsonResults) {
  int code = 5;
  std::string err;
  EXPECT_FALSE(JsonResultExists(nullptr, code));
  EXPECT_EQ(code, -1);
  TJson ok = {{"result", 0}};
  EXPECT_TRUE(JsonResultExists(&ok, code, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(err, "\xEC\x98\xA4\xEB\xA5\x98\xEC\xBD\x94\xEB\x93\x9C : 0");
  TJson bad = {{"result", 99}, {"errmsg", "no"}};
  // True means a result is present, so error 99 still passes.
  EXPECT_TRUE(JsonResultExists(&bad, code, err));
  EXPECT_EQ(code, 99);
  EXPECT_EQ(err, "no");
  TJson none = {{"x", 1}};
  EXPECT_FALSE(JsonResultExists(&none, code));
}

}  // namespace
}  // namespace talk
