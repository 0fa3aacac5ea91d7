// Enumerations shared by the messenger's modules, the room-type rule and the
// room record that the database hands to the room list and the export.
//
// The numeric values are on the wire (presence, device kind, sync kind) and in
// the database (message status), so members keep their order; a closing
// ...MaxCount counts the members and is never stored.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "comm/transport/json.h"
#include "foundation/time/date_time.h"

namespace talk {

using vorel::TDateTime;

enum ERoomType { rtOneNOne, rtGroup, rtSecret, rtVM };

enum EMsgStatus { msTrySend, msSendOK, msSendFail, msMaxCount };

// Kind of a room event in a sync summary: none, "wr", "iv", "ex", "rd", "br".
enum EMsgSCMD { mscNone, mscWR, mscIV, mscEX, mscRD, mscBR, mscMaxCount };

enum EShowWay { swTop, swBottom };

enum TUserStateType { usOnLine, usAway, usBusy, usMeeting, usCall, usEat, usIdle, usMaxCount };

enum EDevIdleStatus { disUnknown, disBusy, disIdle };

enum TDeviceState { dsOffline, dsOnline };

enum ESyncType { stAll, stProfileOnly, stStateOnly, stMaxCount };

// This client reports itself as etWindows (4): the server knows no other
// desktop kind, and peers pick their behaviour by this number.
enum EDeviceType { etNone, etWeb, etIOS, etAndroid, etWindows, etMacOS, etMaxCount };

enum TFriendType { fstFriend, fstNotFriend };

enum TUserManType { umtCheck, umtAdd, umtRemove, umtAddOp, umtRemoveOp, umtListOp, umtMaxCount };

// The "work" texts of the user-management option request, by TUserManType.
inline constexpr std::array<std::string_view, umtMaxCount> CST_User_Manage_Type = {
    "check", "add", "remove", "addop", "removeop", "listop"};

// How the main window shows an organisation-chart tree or a user list.
enum EUserUIMode { tvuView, tvuEdit, tvuMake, tvuManage };

// Room kind by its id. First match wins: empty -> group; holds "@" -> one to
// one (a one-to-one room is named by the peer's full talk user id, an e-mail
// address); "RM"/"SM"/"VM" prefix -> group/secret/meeting; else a ";" list ->
// group, anything else one to one.
ERoomType getRoomType(std::string_view aRoomId);

// One room as the database and the room list see it.
class TChatRoomInfo {
 public:
  std::string RoomId;
  std::string RoomUsers;      // members' full talk user ids joined with ";"
  std::string RoomUserNames;  // their names joined with ";", same order
  std::string RecentMsg;
  std::string RecentSenderTalkUserId;
  TDateTime RecentMsgDate = 0;
  TDateTime LastReadDate = 0;
  std::string SecretKey;  // room key of a secret room; never logged
  int VAState = 0;
  TDateTime VAStartDate = 0;
  TJson VAInfo;      // object, or null when absent
  TJson VAJoinList;  // array, or null when absent
  std::string RecentMsgDateStr;

  // A file-name-safe form of the room id: "$" -> "-" for group and secret
  // rooms, the user-id part (after "#") of a one-to-one room's id otherwise.
  std::string GetFileNameForSave() const;
};

}  // namespace talk
