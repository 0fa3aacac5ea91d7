/*
 * Turns loosely typed chart and count-reply JSON into the state of the plug-in menu, and fills the
 * chart's parameter templates. ChartInt and ChartText absorb missing or oddly typed values, so the
 * update methods work with plain integers and texts. A count reply is matched to an item by its
 * caption, and that item's badge, raised flag and address are then updated. The list owns its
 * items; the pointers it returns last until Clear or the end of the list.
 */
#include "core/chart/gw_plugin.h"

#include <charconv>

#include "foundation/text/text_util.h"

namespace talk {

std::string FillPercentS(std::string_view aTemplate, const std::vector<std::string>& aValues) {
  std::string out;
  out.reserve(aTemplate.size() + 64);
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < aTemplate.size()) {
    if (aTemplate[i] == '%' && i + 1 < aTemplate.size() && aTemplate[i + 1] == 's') {
      if (next < aValues.size()) out += aValues[next];
      // Moves on even when the values have run out: "a=%s&b=%s" with the single value 1 gives
      // "a=1&b=". Inserted values are not scanned again.
      ++next;
      i += 2;
    } else {
      out += aTemplate[i++];
    }
  }
  return out;
}

std::string RewritePluginParamStr(std::string_view aParamStr, const std::string& aUserIdMD5,
                                  const std::string& aUserPwMD5) {
  std::vector<std::string> tokens;
  vorel::strToList(std::string(aParamStr), tokens, '|');
  std::string out;
  for (const std::string& t : tokens) {
    std::string v;
    if (t == "user_id=%s")
      v = "user_id=" + aUserIdMD5;
    else if (t == "wms_email=%s")
      v = "wms_email=" + aUserIdMD5;
    else if (t == "user_pw=%s")
      v = "user_pw=" + aUserPwMD5;
    else if (t == "wms_passwd=%s")
      v = "wms_passwd=" + aUserPwMD5;
    else if (t == "isrdp=%d")
      v = "isrdp=0";
    else
      v = t;
    if (!out.empty()) out += '&';
    out += v;
  }
  return out;
}

int ChartInt(const TJson& aObj, const char* aKey, int aDefault) {
  if (!aObj.is_object()) return aDefault;
  auto it = aObj.find(aKey);
  if (it == aObj.end()) return aDefault;
  if (it->is_number_integer()) return it->get<int>();
  if (it->is_number()) return static_cast<int>(it->get<double>());
  if (it->is_string()) {
    const std::string s = vorel::Trim(it->get<std::string>());
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character it cannot use, so the end is compared as well: "12"
    // gives 12, while "12px", "1.5" and a number too big for int give the default.
    if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return v;
  }
  return aDefault;
}

std::string ChartText(const TJson& aObj, const char* aKey) {
  if (!aObj.is_object()) return {};
  auto it = aObj.find(aKey);
  if (it == aObj.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  // Text is returned above because dump would put quotes around it; here 5 gives "5" and true
  // gives "true".
  return it->dump();
}

void TGWPlugInItemList::Add(std::unique_ptr<TGWPlugInItem> aItem) {
  // The key is made before the move that empties aItem, which must not be null.
  std::string key = std::to_string(aItem->PluginIndex);
  FItems.emplace_back(std::move(key), std::move(aItem));
}

TGWPlugInItem* TGWPlugInItemList::GetItemObjects(std::size_t aPos) const {
  return aPos < FItems.size() ? FItems[aPos].second.get() : nullptr;
}

TGWPlugInItem* TGWPlugInItemList::FindObjByMenuIndex(int aIndex) const {
  for (const auto& [key, item] : FItems)
    if (item->PluginIndex == aIndex) return item.get();
  return nullptr;
}

TGWPlugInItem* TGWPlugInItemList::FindObjByMenuName(const std::string& aName) const {
  for (const auto& [key, item] : FItems)
    if (item->PluginCaption == aName) return item.get();
  return nullptr;
}

int TGWPlugInItemList::GetTotalBadgeCount() const {
  int sum = 0;
  // Hidden menus are left out of the sum: counts of 3, -1 and 2 give 5.
  for (const auto& [key, item] : FItems)
    if (item->BadgeCount >= 0) sum += item->BadgeCount;
  return sum;
}

void TGWPlugInItemList::ClearCountUpdated() {
  for (auto& [key, item] : FItems) item->CountUpdated = false;
}

bool TGWPlugInItemList::UpdateItemInfo(const TJson& aMenu) {
  if (!aMenu.is_object()) return false;
  TGWPlugInItem* item = FindObjByMenuName(ChartText(aMenu, "menuName"));
  if (!item) return false;
  const int count = ChartInt(aMenu, "count", 0);
  const std::string link = ChartText(aMenu, "linkUrl");
  bool changed = false;
  // Must run before BadgeCount is overwritten, because it compares with the old count: going from
  // 2 to 5 sets the flag, from 5 to 2 clears it.
  item->UpdateCountUpdated(count);
  if (count != item->BadgeCount) {
    item->BadgeCount = count;
    changed = true;
  }
  // A reply without "linkUrl" leaves the address as it was (it would
  // otherwise empty the menu's address).
  if (aMenu.contains("linkUrl") && link != item->PluginUrl) {
    item->PluginUrl = link;
    changed = true;
  }
  return changed;
}

bool TGWPlugInItemList::UpdateCountInfoList(const TJson& aMenus, bool& aChanged) {
  aChanged = false;
  if (!aMenus.is_array()) return false;
  for (const TJson& m : aMenus)
    if (UpdateItemInfo(m)) aChanged = true;
  return aChanged;
}

}  // namespace talk
