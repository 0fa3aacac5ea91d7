/*
 * Derives room ids and member lists from chat messages, cuts talk user ids apart, and packs a menu
 * item into a pseudo room id and back. The message routines read their keys through one lenient
 * reader, so a missing key becomes empty text instead of an error. Lists are split, filtered by
 * whole entries and joined again, which keeps the order of the remaining ids.
 */
#include "comm/protocol/talk_ids.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "comm/protocol/cmd.h"
#include "foundation/text/text_util.h"

namespace talk {

namespace {

std::vector<std::string> SplitStrict(const std::string& s, char d) {
  std::vector<std::string> out;
  vorel::strToList(s, out, d);
  return out;
}

// Missing and null both give empty text; a number comes back as its JSON text, so 12 reads as
// "12".
std::string Field(const TJson& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string Before(const std::string& s, char c) {
  const size_t p = s.find(c);
  return p == std::string::npos ? s : s.substr(0, p);
}

std::string After(const std::string& s, char c) {
  const size_t p = s.find(c);
  return p == std::string::npos ? s : s.substr(p + 1);
}

constexpr std::string_view kGWPluginPrefix = "-GWPlugInItem-";

}  // namespace

std::string getRoomIdByJsonMsg(const TJson& aJsonMsg, const std::string& aMyTalkUserId) {
  const std::string from = Field(aJsonMsg, "from");
  const std::string to = Field(aJsonMsg, "to");
  std::string rmid = Field(aJsonMsg, "rmid");
  // An empty id counts as a group, so a message without "rmid" gives an empty room id and never
  // reaches "from" or "to".
  if (getRoomType(rmid) != rtOneNOne) return rmid;
  return to == aMyTalkUserId ? from : to;
}

std::string getUserListByJsonMsg(const TJson& aJsonMsg, const std::string& aMyTalkUserId) {
  std::string list = Field(aJsonMsg, "to");
  if (Field(aJsonMsg, "scmd") == "ex") list = Field(aJsonMsg, "from") + ";" + list;
  std::vector<std::string> kept;
  for (std::string& id : SplitStrict(list, ';'))
    if (id != aMyTalkUserId) kept.push_back(std::move(id));
  return vorel::ListText(kept, ';');
}

std::string getUserListRemoveUser(const std::string& aUserList, const std::string& aRemoveUser) {
  // A hit may be only part of a longer id, as "1#a" is in "11#a", so the loop below still compares
  // whole entries.
  if (aUserList.find(aRemoveUser) == std::string::npos) return aUserList;
  std::vector<std::string> items = SplitStrict(aUserList, ';');
  for (auto it = items.begin(); it != items.end(); ++it)
    if (*it == aRemoveUser) {
      // erase invalidates the iterator, so the loop must end here; a later duplicate stays in the
      // list.
      items.erase(it);
      return vorel::ListText(items, ';');
    }
  return aUserList;
}

std::string getUserIdByTalkNUserID(const std::string& aValue) {
  return After(aValue, '#');
}
std::string getTalkIdByTalkNUserID(const std::string& aValue) {
  return Before(aValue, '#');
}
std::string getDomainByUserID(const std::string& aValue) {
  return After(aValue, '@');
}
std::string getUserIdExcludeDomain(const std::string& aValue) {
  return Before(aValue, '@');
}

std::string MakeGWPluginRoomID(const std::string& aMenuName, int aMenuIndex) {
  // The name must hold no comma, because ParseGWPluginRoomID accepts three parts only.
  return std::string(kGWPluginPrefix) + "," + std::to_string(aMenuIndex) + "," + aMenuName;
}

bool ParseGWPluginRoomID(const std::string& aRID, std::string& aMenuName, int& aMenuIndex) {
  if (aRID.rfind(kGWPluginPrefix, 0) != 0) return false;
  const std::vector<std::string> parts = SplitStrict(aRID, ',');
  if (parts.size() != 3) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older error would
  // otherwise turn a good index into 0.
  errno = 0;
  const long v = std::strtol(parts[1].c_str(), &end, 10);
  aMenuIndex = (!parts[1].empty() && *end == '\0' && errno == 0 && v >= INT32_MIN && v <= INT32_MAX)
                   ? static_cast<int>(v)
                   : 0;
  aMenuName = parts[2];
  return true;
}

}  // namespace talk
