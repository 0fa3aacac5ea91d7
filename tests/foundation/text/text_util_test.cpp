#include "foundation/text/text_util.h"

#include <gtest/gtest.h>

namespace vorel {
namespace {

TEST(TextUtil, HtmlEscaping) {
  EXPECT_EQ(HtmlEncode("a<b>&\"c\"\nd"), "a&lt;b&gt;&amp;&quot;c&quot;\r\nd");
  EXPECT_EQ(HtmlDecode(HtmlEncode("x & y <z>\r\n\"q\"")), "x & y <z>\r\n\"q\"");
  // Each entity is decoded once: an escaped entity stays an entity.
  EXPECT_EQ(HtmlDecode("&amp;lt;b&amp;gt;"), "&lt;b&gt;");
  EXPECT_EQ(HtmlDecode(HtmlEncode("&lt;")), "&lt;");
  EXPECT_EQ(HtmlDecode("&amp;quot;&amp;amp;"), "&quot;&amp;");
  EXPECT_EQ(HtmlDecode("&nbsp;&"), "&nbsp;&");
}

TEST(TextUtil, ListsSplitStrictlyAndJoin) {
  std::vector<std::string> l{"stale"};
  strToList("a b;c", l, ';');
  EXPECT_EQ(l, (std::vector<std::string>{"a b", "c"}));
  strToList("", l, ';');
  EXPECT_TRUE(l.empty());
  l = {"a", "", "b"};
  EXPECT_EQ(ListText(l, ';'), "a;;b");
}

// Trim drops every control byte and the space at both ends; TrimBlanks only
// spaces, tabs, CRs and LFs.
TEST(TextUtil, TheTwoTrims) {
  const struct {
    const char* In;
    const char* Trim;
    const char* Blanks;
  } kCases[] = {{"", "", ""},
                {" \t\r\n", "", ""},
                {"  a b \n", "a b", "a b"},
                {"\x01x\x1f", "x", "\x01x\x1f"},
                {"\vy\f", "y", "\vy\f"},
                {"\xEA\xB0\x80 ", "\xEA\xB0\x80", "\xEA\xB0\x80"}};
  for (const auto& c : kCases) {
    EXPECT_EQ(Trim(c.In), c.Trim) << c.In;
    EXPECT_EQ(TrimBlanks(c.In), c.Blanks) << c.In;
  }
}

}  // namespace
}  // namespace vorel
