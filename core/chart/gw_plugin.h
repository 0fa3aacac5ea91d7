// The groupware part of the organisation chart document: the groupware links,
// the plug-in menu items with their badge counts, and the filling of the
// parameter templates that the chart supplies.
//
// Templates from the chart are filled by literal "%s" substitution only: a
// chart is outside input, and a printf-style fill would let "%n" or a
// missing argument do harm. Any other "%" sequence stays as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comm/transport/json.h"

namespace talk {

enum EGWVendor { gwVorelG = 0, gwNanum = 1, gwVorelDesk = 2 };

// Each "%s" of aTemplate, in order, replaced by the next value (an empty text
// when the values run out); nothing else changes.
std::string FillPercentS(std::string_view aTemplate, const std::vector<std::string>& aValues);

// The plug-in parameter template: "|"-separated tokens rewritten and joined
// with "&": "user_id=%s" and "wms_email=%s" take the MD5 of the user id,
// "user_pw=%s" and "wms_passwd=%s" the MD5 of the password, "isrdp=%d"
// becomes "isrdp=0"; other tokens are kept.
std::string RewritePluginParamStr(std::string_view aParamStr, const std::string& aUserIdMD5,
                                  const std::string& aUserPwMD5);

// An integer from a chart value that may be a number or a text;
// aDefault when it is neither or the text is not a number.
int ChartInt(const TJson& aObj, const char* aKey, int aDefault);
// A text value ("" when absent; numbers as their text).
std::string ChartText(const TJson& aObj, const char* aKey);

struct TGWPluginApis {
  std::string GWUrl, GWCountUrl, GWGateUrl, GWTelUrl, GWMemoUrl, GWSMSUrl, GWAttend;
  void clear() { *this = TGWPluginApis{}; }
};

class TGWPlugInItem {
 public:
  std::int32_t PluginIndex = 0;
  std::string PluginIcon;
  std::string PluginCaption;
  std::int32_t PluginReqDir = 0;
  std::string PluginUrl;
  std::string PluginMethod;
  std::string PluginParamStr;  // rewritten
  bool PluginIsEmail = false;
  std::string PluginNotiMsg;
  std::int32_t BadgeCount = 0;  // negative: the menu is hidden
  bool CountUpdated = false;    // the last count reply raised the count

  bool IsBadgeVisible() const { return BadgeCount > 0; }
  void UpdateCountUpdated(int aNewCnt) { CountUpdated = aNewCnt > 0 && aNewCnt > BadgeCount; }
};

// Items keyed by the decimal text of their index, in chart order.
class TGWPlugInItemList {
 public:
  void Clear() { FItems.clear(); }
  void Add(std::unique_ptr<TGWPlugInItem> aItem);
  std::size_t Count() const { return FItems.size(); }
  const std::string& Key(std::size_t aPos) const { return FItems.at(aPos).first; }
  TGWPlugInItem* GetItemObjects(std::size_t aPos) const;
  TGWPlugInItem* FindObjByMenuIndex(int aIndex) const;
  TGWPlugInItem* FindObjByMenuName(const std::string& aName) const;
  int GetTotalBadgeCount() const;
  void ClearCountUpdated();

  // A count reply's menu object(s); true when any item changed.
  bool UpdateItemInfo(const TJson& aMenu);
  bool UpdateCountInfo(const TJson& aMenu) { return UpdateItemInfo(aMenu); }
  // Stops at the first entry that throws (the exception goes on to the
  // caller); what was applied stays.
  bool UpdateCountInfoList(const TJson& aMenus, bool& aChanged);

 private:
  std::vector<std::pair<std::string, std::unique_ptr<TGWPlugInItem>>> FItems;
};

}  // namespace talk
