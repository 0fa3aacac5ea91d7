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

}  // namespace
}  // namespace vorel
