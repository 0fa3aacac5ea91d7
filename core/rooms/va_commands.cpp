// Meeting rooms: the room announces making, joining, leaving and ending its
// meeting with "va" messages, and the registry applies the ones that arrive.
#include <cmath>
#include <cstdlib>

#include "comm/agents/msg_pub_agent.h"
#include "comm/protocol/talk_ids.h"
#include "comm/protocol/talk_json.h"
#include "core/addons/plugin_app_intf.h"
#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "foundation/runtime/logger.h"
#include "foundation/time/date_time.h"
#include "foundation/time/date_util.h"

namespace talk {

namespace {

// Talk id whose buddy picture is shown on the meeting invitation notice.
constexpr const char* kVACmdAdminTalkId = "0000";
constexpr const char* kVACmdNoticeTitle = "\xED\x99\x94\xEC\x83\x81\xED\x9A\x8C\xEC\x9D\x98";
// "님이 화상회의에 초대하였습니다."
constexpr const char* kVACmdInviteBody =
    "\xEB\x8B\x98\xEC\x9D\xB4 \xED\x99\x94\xEC\x83\x81\xED\x9A\x8C\xEC\x9D\x98\xEC\x97\x90 "
    "\xEC\xB4\x88\xEB\x8C\x80\xED\x95\x98\xEC\x98\x80\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4.";

// Text that cannot be read gives 0 instead of an exception. For an invite, date 0 lies thousands
// of days before now, so the room is still stored but the age test there suppresses the notice.
TDateTime VACmdReadDate(const std::string& aText) {
  try {
    return vorel::TVorelDateUtil::FullStrToDateTime(aText);
  } catch (const std::exception&) {
    return 0;
  }
}

// Builds one join list entry, with aCreator 1 for the maker and 0 for a joiner. The helpers below
// read "talkid" and "creator" back, so the keys must stay in step with them.
TJson VACmdJoinEntry(const TRoomBuddy& aMe, int aCreator) {
  TJson e = TJson::object();
  e["talkid"] = aMe.TalkId;
  e["userid"] = aMe.UserId;
  e["name"] = aMe.UserName;
  e["creator"] = aCreator;
  return e;
}

// An entry that is no object gives an empty id, which never matches a sender because
// processSyncIMSG_VA refuses empty sender ids.
std::string VACmdEntryTalkId(const TJson& aEntry) {
  return aEntry.is_object() ? JsonFieldText(aEntry, "talkid") : std::string();
}

// Read as a double so that 1 and 1.0 both count; the text "1" and the boolean true do not.
bool VACmdIsCreator(const TJson& aEntry) {
  return aEntry.is_object() && aEntry.contains("creator") && aEntry["creator"].is_number() &&
         aEntry["creator"].get<double>() == 1;
}

// The host of a meeting: the talk id of its join list's maker entry.
std::string VACmdHostTalkId(const TJson& aJoinList) {
  // Empty means that no host is known. A "mk" then fails its host check, while a "cl" falls back
  // to room membership.
  if (!aJoinList.is_array()) return {};
  for (const TJson& e : aJoinList)
    if (VACmdIsCreator(e)) return VACmdEntryTalkId(e);
  return {};
}

void VACmdLog(vorel::TLoggingLevel aLevel, const std::string& aText) {
  vorel::AddLog(aLevel, "TChatRoomMgr.processSyncIMSG_VA / " + aText);
}

}  // namespace

// ---- The room's own announcements ---------------------------------------------------

void TChatRoom::VAMeetingJoinComplete(const TPluginVAMeeting& aPluginVaMeeting) {
  const std::string stid = FTalkMgr ? FTalkMgr->STID : std::string();
  std::optional<TJson> msg;
  // A joiner adds itself to the list it already holds and leaves FVAState as it is; the other
  // branch starts a new meeting and replaces state, info and list.
  if (aPluginVaMeeting.FRoomMode == ERoomMode::mtJoin) {
    if (!FVAJoinList.is_array()) FVAJoinList = TJson::array();
    FVAJoinList.push_back(VACmdJoinEntry(FBuddy, 0));
    msg = TTalkJsonSpec::MakeVAMeetJoinNotiMsg(FBuddy.TalkId, FBuddy.UserId, FBuddy.UserName,
                                               FCachedTalkUserIdList, stid,
                                               aPluginVaMeeting.FRoomId, FVAState, FVAJoinList);
  } else {
    // May be null, in which case the server address and key below are stored as empty texts.
    const TPluginAppInfoPtr addOn = TPlugInAppIntf::getPluginAppInfo(TPluginAppType::patVA);
    // State 1 marks a running meeting; VAMeetingExitEventBroadCast does nothing in any other
    // state.
    FVAState = 1;
    FVAStartDate = vorel::Now();
    TJson info = TJson::object();
    info["vatitle"] = aPluginVaMeeting.FMeetTitle;
    info["meetid"] = aPluginVaMeeting.FMeetId;
    info["svrip"] = addOn ? addOn->Params.Values("vaserverhost") : std::string();
    info["apikey"] = addOn ? addOn->ApiKey : std::string();
    info["stid"] = stid;
    info["startdate"] = vorel::TVorelDateUtil::FullDatetimeToStr(FVAStartDate);
    // Must come before the message is built and the room is saved, since both read FVAInfo.
    setVAInfo(info);
    FVAJoinList = TJson::array();
    FVAJoinList.push_back(VACmdJoinEntry(FBuddy, 1));
    msg = TTalkJsonSpec::MakeVAMeetMakeNotiMsg(FBuddy.TalkId, FBuddy.UserId, FBuddy.UserName, stid,
                                               aPluginVaMeeting.FRoomId, FVAState, FVAInfo,
                                               FVAJoinList);
  }
  // Saving and redrawing do not depend on the connection: they happen even when there is no
  // publisher to announce the change.
  Db().updateVARoomInfo(FRoomId, FVAState, FVAStartDate, FVAInfo, FVAJoinList);
  if (FChatRoomMgr) FChatRoomMgr->doChatRoomUIUpdate(this);
  if (msg && FTalkMgr && FTalkMgr->Publish)
    FTalkMgr->Publish(std::make_unique<TMsgPubAgtReqData>(std::move(*msg), "", "", ""));
}

void TChatRoom::VAMeetingExitEventBroadCast() {
  if (FVAState != 1 || !FVAJoinList.is_array()) return;
  // From the last entry to the first: entries seen while the maker is not
  // me lose my own entry, so a joiner drops itself and the maker (the first
  // entry) keeps the list.
  bool makerIsMe = false;
  for (size_t i = FVAJoinList.size(); i-- > 0;) {
    const TJson& e = FVAJoinList[i];
    // The maker test has to come before the erase, because e refers into the list and is no longer
    // valid after it.
    if (VACmdIsCreator(e)) makerIsMe = VACmdEntryTalkId(e) == FBuddy.TalkId;
    if (!makerIsMe && VACmdEntryTalkId(e) == FBuddy.TalkId) FVAJoinList.erase(i);
  }
  const std::string stid = FTalkMgr ? FTalkMgr->STID : std::string();
  std::optional<TJson> msg;
  if (makerIsMe) {
    FVAEndDate = vorel::Now();
    // State 2 is the ended meeting, the same value recvVACmdClose sets on the receiving side.
    FVAState = 2;
    if (!FVAInfo.is_object()) FVAInfo = TJson::object();
    FVAInfo.erase("enddate");
    FVAInfo["enddate"] = vorel::TVorelDateUtil::FullDatetimeToStr(FVAEndDate);
    msg = TTalkJsonSpec::MakeVAMeetCloseNotiMsg(FBuddy.TalkId, FBuddy.UserId, FBuddy.UserName, stid,
                                                FRoomId, FCachedTalkUserIdList, 2);
  } else {
    msg = TTalkJsonSpec::MakeVAMeetExitNotiMsg(FBuddy.TalkId, FBuddy.UserId, FBuddy.UserName, stid,
                                               FRoomId, FCachedTalkUserIdList);
  }
  Db().updateVARoomInfo(FRoomId, FVAState, FVAStartDate, FVAInfo, FVAJoinList);
  if (FChatRoomMgr) FChatRoomMgr->doChatRoomUIUpdate(this);
  if (msg && FTalkMgr && FTalkMgr->Publish)
    FTalkMgr->Publish(std::make_unique<TMsgPubAgtReqData>(std::move(*msg), "", "", ""));
}

// ---- Received commands --------------------------------------------------------------

void TChatRoomMgr::storeVARoom(TChatRoom& aRoom) {
  FTalkMgr.Db->updateVARoomInfo(aRoom.RoomId(), aRoom.VAState(), aRoom.VAStartDate(),
                                aRoom.VAInfo(), aRoom.VAJoinList());
  doChatRoomUIUpdate(&aRoom);
}

// Works out room and sender, checks whether the sender may give the command, then hands over to
// one recvVACmd method. Those methods do not repeat the permission checks, so they must be reached
// through here. An unknown command is ignored without a log line.
void TChatRoomMgr::processSyncIMSG_VA(const TJson& aJsonMsg) {
  try {
    if (!aJsonMsg.is_object() || !aJsonMsg.contains("vacmd")) return;
    const std::string cmd = JsonFieldText(aJsonMsg, "vacmd");
    const std::string roomId = getRoomIdByJsonMsg(aJsonMsg, MyTalkUserId());
    const std::string from = JsonFieldText(aJsonMsg, "from");
    const std::string fromTalkId = getTalkIdByTalkNUserID(from);
    if (roomId.empty() || fromTalkId.empty()) return;
    TRoomPtr room = getChatRoom(roomId);
    // Exactly a member of the room, by the whole talk user id.
    TTalkUser* member = room ? room->getTalkUser(fromTalkId) : nullptr;
    const bool isMember = member && member->getTalkUserId() == from;

    if (cmd == "mk") {
      // The maker names itself as the host, and an existing room takes a
      // meeting only from one of its members.
      const TJson* joinList = aJsonMsg.contains("vajoinlist") ? &aJsonMsg["vajoinlist"] : nullptr;
      if (!joinList || VACmdHostTalkId(*joinList) != fromTalkId || (room && !isMember)) {
        VACmdLog(vorel::lolWarn, "mk ignored : " + roomId + ", From:" + from);
        return;
      }
      recvVACmdMake(aJsonMsg, roomId);
    } else if (cmd == "iv") {
      // An unknown room is accepted here, since an invited user may not have the room yet;
      // recvVACmdInvite then makes it.
      if (room && !isMember) {
        VACmdLog(vorel::lolWarn, "iv ignored : " + roomId + ", From:" + from);
        return;
      }
      recvVACmdInvite(aJsonMsg, roomId);
    } else if (cmd == "jn" || cmd == "ex" || cmd == "cl" || cmd == "rm") {
      // Unlike "mk" and "iv", these four commands never create a room.
      if (!room) return;
      bool inMeeting = false;
      if (room->VAJoinList().is_array())
        for (const TJson& e : room->VAJoinList())
          if (VACmdEntryTalkId(e) == fromTalkId) inMeeting = true;
      bool allowed = isMember;
      // Someone who is no longer a room member may still stand in the join list and must be able
      // to leave the meeting.
      if (cmd == "ex") allowed = isMember || inMeeting;
      // Only the host ends a meeting (a member when no host is known).
      if (cmd == "cl") {
        const std::string host = VACmdHostTalkId(room->VAJoinList());
        allowed = host.empty() ? isMember : host == fromTalkId;
      }
      if (!allowed) {
        VACmdLog(vorel::lolWarn, cmd + " ignored : " + roomId + ", From:" + from);
        return;
      }
      if (cmd == "jn")
        recvVACmdJoin(aJsonMsg, room);
      else if (cmd == "ex")
        recvVACmdExit(aJsonMsg, room);
      else if (cmd == "cl")
        recvVACmdClose(aJsonMsg, room);
      else
        recvVACmdRemove(aJsonMsg, room);
    }
  } catch (const std::exception& e) {
    // A throw inside a handler ends up here too; room changes made before it are not rolled back.
    VACmdLog(vorel::lolError, std::string("Exception : ") + e.what());
  }
}

void TChatRoomMgr::recvVACmdMake(const TJson& aJsonMsg, const std::string& aRoomId) {
  // Checked before the room is looked up, so an incomplete message creates no room.
  if (!aJsonMsg.contains("vastate") || !aJsonMsg.contains("vainfo") ||
      !aJsonMsg.contains("vajoinlist"))
    return;
  // A registered room keeps its members; only a new one is made.
  TRoomPtr room = getChatRoom(aRoomId);
  if (!room) room = addChatRoom(aRoomId, TSimpleUserList{}, false, true);
  if (!room) return;
  // A state that is no number becomes 0, whereas an invite keeps the room's present state.
  room->setVAState(aJsonMsg["vastate"].is_number() ? aJsonMsg["vastate"].get<int>() : 0);
  room->setVAInfo(aJsonMsg["vainfo"]);
  room->setVAjoinList(aJsonMsg["vajoinlist"]);
  storeVARoom(*room);
}

void TChatRoomMgr::recvVACmdInvite(const TJson& aJsonMsg, const std::string& aRoomId) {
  TRoomPtr room = getChatRoom(aRoomId);
  if (!room) room = addChatRoom(aRoomId, TSimpleUserList{}, false, true);
  if (!room) return;
  const std::string from = JsonFieldText(aJsonMsg, "from");
  const std::string fromN = aJsonMsg.contains("fromn") ? JsonFieldText(aJsonMsg, "fromn") : from;
  // The sender goes first in both lists so that ids and names pair by position: from "a" and to
  // "b;c" give "a;b;c", with the names in the same order.
  const std::string ids = from + ";" + JsonFieldText(aJsonMsg, "to");
  const std::string names = fromN + ";" + JsonFieldText(aJsonMsg, "ton");
  const TDateTime date = VACmdReadDate(JsonFieldText(aJsonMsg, "date"));
  TSimpleUserList users;
  ListToSimpleUserList(ids, names, users);
  for (const auto& u : users)
    room->addTalkUser(TChatRoom::makeTalkUser(u->TalkId, u->UserId, u->UserName), date);
  FTalkMgr.Db->setChatRoomAddUsers(aRoomId, ids, names, from, room->RecentMsg(), "", date);
  // The meeting fields are optional in an invite; those that are absent leave the room's values
  // alone.
  room->setVAState(aJsonMsg.contains("vastate") && aJsonMsg["vastate"].is_number()
                       ? aJsonMsg["vastate"].get<int>()
                       : room->VAState());
  if (aJsonMsg.contains("vainfo")) room->setVAInfo(aJsonMsg["vainfo"]);
  if (aJsonMsg.contains("vajoinlist")) room->setVAjoinList(aJsonMsg["vajoinlist"]);
  storeVARoom(*room);
  // Dates count in days, and a day has 86400000 ms, so an invite one minute old gives 60000. The
  // window is in seconds, hence its factor 1000. The absolute value treats a sender's clock
  // running ahead like one running behind.
  const long long ageMs = std::llround((vorel::Now() - date) * 86400000.0);
  if (FTalkMgr.Noti && std::llabs(ageMs) <= FVAInviteNoticeWindow.count() * 1000LL) {
    QImage admin;
    if (FTalkMgr.Buddies) admin = FTalkMgr.Buddies->getBuddyPic(kVACmdAdminTalkId, 36);
    FTalkMgr.Noti->addNotiMsg(ENotiType::ntInvite, aRoomId, kVACmdNoticeTitle,
                              fromN + kVACmdInviteBody, room->VAMeetId(), vorel::Now(),
                              admin.isNull() ? nullptr : &admin, nullptr);
  }
}

void TChatRoomMgr::recvVACmdJoin(const TJson& aJsonMsg, const TRoomPtr& aRoom) {
  // The list is changed as a copy and handed back through setVAjoinList.
  TJson list = aRoom->VAJoinList();
  if (!list.is_array()) return;
  const std::string sender = getTalkIdByTalkNUserID(JsonFieldText(aJsonMsg, "from"));
  // A repeated join changes nothing, so each sender is added once.
  for (const TJson& e : list)
    if (VACmdEntryTalkId(e) == sender) return;
  if (!aJsonMsg.contains("vajoinlist") || !aJsonMsg["vajoinlist"].is_array()) return;
  // Only the sender's own entry is taken from its list.
  for (const TJson& e : aJsonMsg["vajoinlist"]) {
    if (VACmdEntryTalkId(e) != sender) continue;
    TJson entry = e;
    // Forced to 0 because VACmdHostTalkId takes the host from this field, and the host decides who
    // may send "cl".
    entry["creator"] = 0;
    list.push_back(std::move(entry));
    aRoom->setVAjoinList(list);
    storeVARoom(*aRoom);
    return;
  }
}

void TChatRoomMgr::recvVACmdExit(const TJson& aJsonMsg, const TRoomPtr& aRoom) {
  TJson list = aRoom->VAJoinList();
  if (!list.is_array()) return;
  const std::string sender = getTalkIdByTalkNUserID(JsonFieldText(aJsonMsg, "from"));
  // Removes at most one entry, the last that matches the sender; when none matches, nothing is
  // saved or redrawn.
  for (size_t i = list.size(); i-- > 0;) {
    if (VACmdEntryTalkId(list[i]) != sender) continue;
    list.erase(i);
    aRoom->setVAjoinList(list);
    storeVARoom(*aRoom);
    return;
  }
}

void TChatRoomMgr::recvVACmdClose(const TJson& aJsonMsg, const TRoomPtr& aRoom) {
  const std::string date = JsonFieldText(aJsonMsg, "date");
  aRoom->setVAState(2);
  // Info that is no object is replaced by an empty one, so the end date can still be recorded. The
  // join list is left untouched.
  TJson info = aRoom->VAInfo().is_object() ? aRoom->VAInfo() : TJson::object();
  info.erase("enddate");
  info["enddate"] = date;
  aRoom->setVAInfo(info);  // also takes the end date
  storeVARoom(*aRoom);
}

void TChatRoomMgr::recvVACmdRemove(const TJson& aJsonMsg, const TRoomPtr& aRoom) {
  const std::string from = JsonFieldText(aJsonMsg, "from");
  const std::string fromTalkId = getTalkIdByTalkNUserID(from);
  // The sender is the person who leaves. When that is me, the whole room is left instead of one
  // member being deleted.
  if (fromTalkId == FBuddy.TalkId) {
    // Removed on my other device.
    tryExit(aRoom->RoomId());
    return;
  }
  // Comes before the database call so that the id and name lists passed there already lack the
  // leaver. The meeting fields do not change, so storeVARoom is not needed.
  aRoom->delTalkUser(fromTalkId);
  FTalkMgr.Db->setChatRoomDelUsers(aRoom->RoomId(), aRoom->TalkUserIdList(),
                                   aRoom->TalkUserIdNameList(), from);
  doChatRoomUIUpdate(aRoom.get());
}

}  // namespace talk
