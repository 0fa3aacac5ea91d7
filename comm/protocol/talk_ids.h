// Talk ids, member lists and groupware pseudo room ids.
//
// A talk user id is "<talk id>#<user id>", a user id "<name>@<domain>"; a
// member list joins talk user ids with ";". Any thread.
#pragma once

#include <string>

#include "comm/transport/json.h"

namespace talk {

// The local room id of a chat message: "rmid" for a group, secret or
// meeting room; for a one-to-one room "from" when the user received it
// ("to" is the user), else "to".
std::string getRoomIdByJsonMsg(const TJson& aJsonMsg, const std::string& aMyTalkUserId);
// The ids of "to" (for "ex": "from" and "to") without the user's own,
// joined with ";".
std::string getUserListByJsonMsg(const TJson& aJsonMsg, const std::string& aMyTalkUserId);
// The ";" list without the first entry equal to aRemoveUser.
std::string getUserListRemoveUser(const std::string& aUserList, const std::string& aRemoveUser);

// The part after, or before, the first "#" or "@"; the whole text when it
// has none.
std::string getUserIdByTalkNUserID(const std::string& aValue);
std::string getTalkIdByTalkNUserID(const std::string& aValue);
std::string getDomainByUserID(const std::string& aValue);
std::string getUserIdExcludeDomain(const std::string& aValue);

// The pseudo room id of a groupware menu item's desktop notice:
// "-GWPlugInItem-,<index>,<name>".
std::string MakeGWPluginRoomID(const std::string& aMenuName, int aMenuIndex);
// False unless aRID has the prefix and exactly three parts; an index that is
// no whole number reads as 0.
[[nodiscard]] bool ParseGWPluginRoomID(const std::string& aRID, std::string& aMenuName,
                                       int& aMenuIndex);

}  // namespace talk
