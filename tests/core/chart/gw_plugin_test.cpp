// The chart's templates and the plug-in badge bookkeeping.
#include <gtest/gtest.h>

#include "core/chart/gw_plugin.h"

namespace talk {
namespace {

TEST(GWPlugin, TemplatesAreFilledByLiteralPercentSOnly) {
  struct Case {
    const char* Template;
    std::vector<std::string> Values;
    const char* Expected;
  } cases[] = {
      {"a=%s&b=%s", {"1", "2"}, "a=1&b=2"},
      {"a=%s&b=%s", {"1"}, "a=1&b="},        // values run out
      {"a=%s", {"1", "2"}, "a=1"},           // extra values unused
      {"%n%d%x%%s=%s", {"v"}, "%n%d%x%v="},  // nothing but "%s" is a conversion
      {"http://h/c?user=%s", {"a@x.com"}, "http://h/c?user=a@x.com"},
      {"%s%s", {"%s", "x"}, "%sx"},  // a value is never read as a template
      {"trailing %", {"x"}, "trailing %"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FillPercentS(c.Template, c.Values), c.Expected) << c.Template;
}

TEST(GWPlugin, ParameterTemplatesAreRewrittenTokenByToken) {
  struct Case {
    const char* ParamStr;
    const char* Expected;
  } cases[] = {
      {"user_id=%s|other=1", "user_id=ID&other=1"},
      {"wms_email=%s|wms_passwd=%s|isrdp=%d", "wms_email=ID&wms_passwd=PW&isrdp=0"},
      {"user_pw=%s", "user_pw=PW"},
      {"user_id=%d|x=%s", "user_id=%d&x=%s"},  // only the exact tokens change
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RewritePluginParamStr(c.ParamStr, "ID", "PW"), c.Expected) << c.ParamStr;
}

TEST(GWPlugin, ChartNumbersMayBeTextsAndFallBackToTheirDefault) {
  const TJson o = {{"n", 7}, {"t", "9"}, {"bad", "x9"}, {"blank", ""}, {"f", 2.0}, {"neg", "-3"}};
  EXPECT_EQ(ChartInt(o, "n", 1), 7);
  EXPECT_EQ(ChartInt(o, "t", 1), 9);
  EXPECT_EQ(ChartInt(o, "bad", 1), 1);
  EXPECT_EQ(ChartInt(o, "blank", 1), 1);
  EXPECT_EQ(ChartInt(o, "f", 1), 2);
  EXPECT_EQ(ChartInt(o, "neg", 1), -3);
  EXPECT_EQ(ChartInt(o, "missing", 5), 5);
}

TEST(GWPlugin, CountRepliesMoveBadgesAndMarkOnlyRaisedCounts) {
  TGWPlugInItemList list;
  for (int i : {1, 2}) {
    auto item = std::make_unique<TGWPlugInItem>();
    item->PluginIndex = i;
    item->PluginCaption = i == 1 ? "메일" : "결재";
    item->PluginUrl = "http://gw/" + std::to_string(i);
    list.Add(std::move(item));
  }
  EXPECT_EQ(list.Key(1), "2");
  EXPECT_TRUE(
      list.UpdateItemInfo({{"menuName", "메일"}, {"count", "3"}, {"linkUrl", "http://gw/1"}}));
  TGWPlugInItem& mail = *list.FindObjByMenuName("메일");
  EXPECT_EQ(mail.BadgeCount, 3);
  EXPECT_TRUE(mail.CountUpdated);
  // Lower: changed, not marked.
  EXPECT_TRUE(
      list.UpdateItemInfo({{"menuName", "메일"}, {"count", 1}, {"linkUrl", "http://gw/1"}}));
  EXPECT_FALSE(mail.CountUpdated);
  // The same count and address: no change.
  EXPECT_FALSE(
      list.UpdateItemInfo({{"menuName", "메일"}, {"count", 1}, {"linkUrl", "http://gw/1"}}));
  // A new address alone is a change; a reply without one keeps the address.
  EXPECT_TRUE(
      list.UpdateItemInfo({{"menuName", "메일"}, {"count", 1}, {"linkUrl", "http://gw/m"}}));
  EXPECT_FALSE(list.UpdateItemInfo({{"menuName", "메일"}, {"count", 1}}));
  EXPECT_EQ(mail.PluginUrl, "http://gw/m");
  // Unknown menus and non-numbers.
  EXPECT_FALSE(list.UpdateItemInfo({{"menuName", "없음"}, {"count", 5}}));
  EXPECT_TRUE(list.UpdateItemInfo(
                  {{"menuName", "결재"}, {"count", "many"}, {"linkUrl", "http://gw/2"}}) == false);
  list.FindObjByMenuIndex(2)->BadgeCount = -1;  // hidden: counts for nothing
  EXPECT_EQ(list.GetTotalBadgeCount(), 1);
  EXPECT_EQ(list.GetItemObjects(5), nullptr);
}

}  // namespace
}  // namespace talk
