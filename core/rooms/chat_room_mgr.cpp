#include "core/rooms/chat_room_mgr.h"

#include <algorithm>
#include <stdexcept>

#include "comm/agents/msg_pub_agent.h"
#include "comm/protocol/talk_ids.h"
#include "core/rooms/emoticon.h"
#include "core/rooms/msg_body_crypto.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/main_thread.h"
#include "foundation/text/text_util.h"
#include "foundation/time/date_util.h"

namespace talk {

namespace {

constexpr const char* kChatRoomMgrClass = "TChatRoomMgr";

// Korean texts of the room list and of forwarded messages.
constexpr const char* kMgrFileSummary = "\xED\x8C\x8C\xEC\x9D\xBC : ";   // "파일 : "
constexpr const char* kMgrPhotoSummary = "\xEC\x82\xAC\xEC\xA7\x84 : ";  // "사진 : "
constexpr const char* kMgrEmoticonSummary = "\xEC\x9D\xB4\xEB\xAA\xA8\xED\x8B\xB0\xEC\xBD\x98";
// "지원하지 않는 메세지입니다."
constexpr const char* kMgrUnsupported =
    "\xEC\xA7\x80\xEC\x9B\x90\xED\x95\x98\xEC\xA7\x80 \xEC\x95\x8A\xEB\x8A\x94 "
    "\xEB\xA9\x94\xEC\x84\xB8\xEC\xA7\x80\xEC\x9E\x85\xEB\x8B\x88\xEB\x8B\xA4.";
constexpr const char* kMgrForwarded = "\xEC\xA0\x84\xEB\x8B\xAC : ";  // "전달 : "
// "님의 메시지 전달 : "
constexpr const char* kMgrForwardOf =
    "\xEB\x8B\x98\xEC\x9D\x98 \xEB\xA9\x94\xEC\x8B\x9C\xEC\xA7\x80 \xEC\xA0\x84\xEB\x8B\xAC : ";
// "구버전 이모티콘입니다."
constexpr const char* kMgrOldEmoticon =
    "\xEA\xB5\xAC\xEB\xB2\x84\xEC\xA0\x84 \xEC\x9D\xB4\xEB\xAA\xA8\xED\x8B\xB0\xEC\xBD\x98"
    "\xEC\x9E\x85\xEB\x8B\x88\xEB\x8B\xA4.";
// "본 매크로 대화방에 [" ... "] 님이 존재하지 않습니다. 초대하시겠습니까?"
constexpr const char* kMgrMacroAsk1 =
    "\xEB\xB3\xB8 \xEB\xA7\xA4\xED\x81\xAC\xEB\xA1\x9C \xEB\x8C\x80\xED\x99\x94\xEB\xB0\xA9"
    "\xEC\x97\x90 [";
constexpr const char* kMgrMacroAsk2 =
    "] \xEB\x8B\x98\xEC\x9D\xB4 \xEC\xA1\xB4\xEC\x9E\xAC\xED\x95\x98\xEC\xA7\x80 "
    "\xEC\x95\x8A\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4. \xEC\xB4\x88\xEB\x8C\x80\xED\x95\x98"
    "\xEC\x8B\x9C\xEA\xB2\xA0\xEC\x8A\xB5\xEB\x8B\x88\xEA\xB9\x8C?";
// "초대를 보내지 못했습니다. 다시 시도해 주세요."
constexpr const char* kMgrInviteFailed =
    "\xEC\xB4\x88\xEB\x8C\x80\xEB\xA5\xBC \xEB\xB3\xB4\xEB\x82\xB4\xEC\xA7\x80 "
    "\xEB\xAA\xBB\xED\x96\x88\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4. \xEB\x8B\xA4\xEC\x8B\x9C "
    "\xEC\x8B\x9C\xEB\x8F\x84\xED\x95\xB4 \xEC\xA3\xBC\xEC\x84\xB8\xEC\x9A\x94.";
// "대화방을 나가지 못했습니다. 다시 시도해 주세요."
constexpr const char* kMgrExitFailed =
    "\xEB\x8C\x80\xED\x99\x94\xEB\xB0\xA9\xEC\x9D\x84 \xEB\x82\x98\xEA\xB0\x80\xEC\xA7\x80 "
    "\xEB\xAA\xBB\xED\x96\x88\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4. \xEB\x8B\xA4\xEC\x8B\x9C "
    "\xEC\x8B\x9C\xEB\x8F\x84\xED\x95\xB4 \xEC\xA3\xBC\xEC\x84\xB8\xEC\x9A\x94.";

TDateTime MgrReadDate(const std::string& aText) {
  try {
    return vorel::TVorelDateUtil::FullStrToDateTime(aText);
  } catch (const std::exception&) {
    return 0;
  }
}

std::vector<std::string> MgrSplit(const std::string& aText, char aDelim) {
  std::vector<std::string> items;
  vorel::strToList(aText, items, aDelim);
  return items;
}

// A ";" list sorted and joined again: member lists compare whatever their
// order.
std::string MgrSortedList(const std::string& aList) {
  std::vector<std::string> items = MgrSplit(aList, ';');
  std::sort(items.begin(), items.end());
  return vorel::ListText(items, ';');
}

}  // namespace

TChatRoomMgr::TChatRoomMgr(TChatRoomEnv& aEnv) : FTalkMgr(aEnv) {
  // Every send reads the limit, every open, copy and question goes to the
  // desktop and every room picture starts from the built-in ones: a
  // registry without them would fail the user silently.
  if (!FTalkMgr.Desktop) throw std::invalid_argument("TChatRoomMgr: no desktop");
  if (!FTalkMgr.FileUploadLimitBytes) throw std::invalid_argument("TChatRoomMgr: no upload limit");
  if (!FTalkMgr.Art) throw std::invalid_argument("TChatRoomMgr: no pictures");
  if (FTalkMgr.Buddies) FBuddy = FTalkMgr.Buddies->MyBuddy();
  FMyTalkUserIdForWorker = FBuddy.getTalkUserId();
  FDoSecretRoomHandShake = [this](const std::string& aRoomId) { doSecretRoomHandShake(aRoomId); };
  FVAMeetingExit = [](TChatRoom& aChatRoom) { aChatRoom.VAMeetingExitEventBroadCast(); };
  loadChatRoomListFromDB();
  if (FTalkMgr.EmoticonSync) {
    try {
      FTalkMgr.EmoticonSync();
    } catch (const std::exception& e) {
      // Rooms stay usable without emoticons.
      vorel::AddLog(vorel::lolError,
                    std::string(kChatRoomMgrClass) + ".doEmoticonSync / Exception : " + e.what());
    }
  }
}

std::string TChatRoomMgr::getEmoticonBase64(const std::string& aKey) const {
  return FTalkMgr.Emoticons ? FTalkMgr.Emoticons->getEmoticonBase64(aKey) : std::string();
}

TChatRoomMgr::~TChatRoomMgr() {
  FAlive.Revoke();
  if (FTalkMgr.CloseAllPrevImgViewer) FTalkMgr.CloseAllPrevImgViewer();
  closeAllChatRoomForm();
  FChatRoomList.clear();
}

std::string TChatRoomMgr::NewRoomId(const char* aPrefix) {
  std::string id;
  for (;;) {
    id = aPrefix + FBuddy.TalkId + vorel::TVorelDateUtil::FullDatetimeToStrEx(vorel::Now());
    if (id != FLastRoomId) break;
  }
  FLastRoomId = id;
  return id;
}

// ---- Rooms ------------------------------------------------------------------------

TChatRoomMgr::TRoomPtr TChatRoomMgr::Register(TRoomPtr aRoom) {
  const std::string id = aRoom->RoomId();
  FChatRoomList[id] = aRoom;
  // A window of the same id follows the new room; the old room lives on
  // only as long as something still holds it.
  if (auto form = getChatRoomForm(id); form && form->getChatRoom() != aRoom)
    form->setChatRoom(aRoom);
  return aRoom;
}

TChatRoomMgr::TRoomPtr TChatRoomMgr::addChatRoom(const std::string& aRoomId,
                                                 const TSimpleUserList& aUserList,
                                                 bool aIsSecretRoom, bool aIsNewRoom) {
  auto room = std::make_shared<TChatRoom>(this);
  room->setTalkMgr(&FTalkMgr);
  std::string roomId = aRoomId;
  bool newSecret = false;
  if (roomId.empty()) {
    if (aIsSecretRoom) {
      roomId = NewRoomId("SM$");
      newSecret = true;
    } else if (!aUserList.empty()) {
      roomId = aUserList.front()->TalkId + "#" + aUserList.front()->UserId;
    } else {
      vorel::AddLog(vorel::lolWarn, std::string(kChatRoomMgrClass) + ".addChatRoom / no room id");
      return nullptr;
    }
  }
  TDbMgr& db = *FTalkMgr.Db;
  room->setRoomId(roomId);
  room->addTalkUser(TChatRoom::makeTalkUser(FBuddy.TalkId, FBuddy.UserId, FBuddy.UserName),
                    db.getUnreadMsgDate(roomId));
  for (const auto& user : aUserList)
    room->addTalkUser(TChatRoom::makeTalkUser(user->TalkId, user->UserId, user->UserName),
                      db.getOtherMsgReadDate(roomId, user->TalkId + "#" + user->UserId));
  if (aIsNewRoom)
    db.updateRoomInfo(roomId, room->TalkUserIdList(), room->TalkUserIdNameList(), MyTalkUserId(),
                      "", db.getUnreadMsgDate(roomId), true);
  Register(room);
  if (std::optional<TJson> last = db.getChatRoomLastMsg(roomId))
    room->setRecentMsgAndDate(getMsgBodyByMsgType(*last, true),
                              MgrReadDate(JsonFieldText(*last, "date")));
  if (newSecret && FDoSecretRoomHandShake) FDoSecretRoomHandShake(roomId);
  if (FOnChatRoomAddEvent) FOnChatRoomAddEvent(*room);
  return room;
}

TChatRoomMgr::TRoomPtr TChatRoomMgr::addChatRoom(const TChatRoomInfo& aChatRoomInfo,
                                                 bool aIsNewRoom) {
  TSimpleUserList users;
  const std::vector<std::string> ids = MgrSplit(aChatRoomInfo.RoomUsers, ';');
  const std::vector<std::string> names = MgrSplit(aChatRoomInfo.RoomUserNames, ';');
  if (ids.size() == names.size()) {
    for (size_t i = 0; i < ids.size(); ++i)
      users.push_back(std::make_unique<TSimpleUser>(ids[i], names[i]));
  } else {
    std::vector<std::string> fixedNames;
    for (const std::string& id : ids) {
      std::string name;
      if (FTalkMgr.Buddies)
        if (auto b = FTalkMgr.Buddies->getBuddy(getTalkIdByTalkNUserID(id))) name = b->UserName;
      if (name.empty()) name = getUserIdByTalkNUserID(id);
      fixedNames.push_back(name);
      users.push_back(std::make_unique<TSimpleUser>(id, name));
    }
    FTalkMgr.Db->updateRoomInfo(
        aChatRoomInfo.RoomId, vorel::ListText(ids, ';'), vorel::ListText(fixedNames, ';'),
        aChatRoomInfo.RecentSenderTalkUserId, "", aChatRoomInfo.RecentMsgDate, false);
  }
  TRoomPtr room = addChatRoom(aChatRoomInfo.RoomId, users,
                              getRoomType(aChatRoomInfo.RoomId) == rtSecret, aIsNewRoom);
  if (room) room->setChatRoomInfo(aChatRoomInfo);
  return room;
}

void TChatRoomMgr::loadChatRoomListFromDB() {
  if (!FTalkMgr.Db) return;
  std::vector<std::pair<std::string, TChatRoomInfo>> rooms;
  FTalkMgr.Db->getChatRooms(rooms);
  for (const auto& [id, info] : rooms) {
    try {
      addChatRoom(info, false);
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError, std::string(kChatRoomMgrClass) +
                                         ".loadChatRoomListFromDB / Exception : " + id + ", " +
                                         e.what());
    }
  }
}

TChatRoomMgr::TRoomPtr TChatRoomMgr::getChatRoom(const std::string& aRoomId) const {
  auto it = FChatRoomList.find(aRoomId);
  return it == FChatRoomList.end() ? nullptr : it->second;
}

TChatRoomMgr::TRoomPtr TChatRoomMgr::getChatRoomByMembers(const std::string& aTo,
                                                          bool aOnlyGroupRoom) const {
  const std::string wanted = MgrSortedList(aTo);
  for (const auto& [id, room] : FChatRoomList) {
    if (aOnlyGroupRoom && room->GetChatRoomType() != rtGroup) continue;
    if (MgrSortedList(room->TalkUserIdList()) == wanted) return room;
  }
  return nullptr;
}

TChatRoomMgr::TRoomPtr TChatRoomMgr::getChatRoom(const std::string& aRoomId,
                                                 const std::string& aTo) const {
  return aRoomId.empty() ? getChatRoomByMembers(aTo, false) : getChatRoom(aRoomId);
}

void TChatRoomMgr::getChatRoomList(std::vector<TRoomPtr>& aList,
                                   const TChatRoom* aExcludeChatRoom) const {
  aList.clear();
  for (const auto& [id, room] : FChatRoomList)
    if (room.get() != aExcludeChatRoom) aList.push_back(room);
  // Sorted by the date to the millisecond, as its compact text sorts.
  std::stable_sort(aList.begin(), aList.end(), [](const TRoomPtr& a, const TRoomPtr& b) {
    return vorel::TVorelDateUtil::FullDatetimeToStrEx(a->RecentDate()) <
           vorel::TVorelDateUtil::FullDatetimeToStrEx(b->RecentDate());
  });
}

void TChatRoomMgr::removeChatRoom(const std::string& aRoomId) {
  FChatRoomList.erase(aRoomId);
}

void TChatRoomMgr::updateBuddyProfile(const TRoomBuddy& aBuddy) {
  const bool mine = aBuddy.TalkId == FBuddy.TalkId;
  if (mine) FBuddy = aBuddy;
  for (const auto& [id, room] : FChatRoomList)
    if (mine || room->getTalkUser(aBuddy.TalkId)) room->updateBuddyProfiel(aBuddy);
}

void TChatRoomMgr::updateChatRoomTitle(TChatRoom& aChatRoom) {
  if (FOnChatRoomTitleUpdateEvent) FOnChatRoomTitleUpdateEvent(aChatRoom);
}

void TChatRoomMgr::doChatRoomUIUpdate(TChatRoom* aChatRoom) {
  if (aChatRoom && FOnChatRoomModEvent) FOnChatRoomModEvent(*aChatRoom);
}

std::string TChatRoomMgr::getMsgBodyByMsgType(const TJson& aJsonMsg, bool aDoDecrypyBody) const {
  const std::string type = JsonFieldText(aJsonMsg, "type");
  if (type == "BIN") return kMgrFileSummary + JsonFieldText(aJsonMsg, "attach");
  if (type == "IMG") return kMgrPhotoSummary + JsonFieldText(aJsonMsg, "attach");
  if (type == "EMOTICON") return kMgrEmoticonSummary;
  if (type != "TEXT" && type != "HTML" && type != "GWLINK" && type != "VCARD" && type != "RVCARD")
    return kMgrUnsupported;
  if (!aDoDecrypyBody) return JsonFieldText(aJsonMsg, "body");
  TRoomPtr room = getChatRoom(getRoomIdByJsonMsg(aJsonMsg, MyTalkUserId()));
  if (!room) return {};
  return DecryptJsonBodyField(aJsonMsg, room->SecretKey());
}

// ---- Windows ----------------------------------------------------------------------

TChatRoomMgr::TFormPtr TChatRoomMgr::getChatRoomForm(const std::string& aRoomId) const {
  auto it = FChatRoomFormList.find(aRoomId);
  return it == FChatRoomFormList.end() ? nullptr : it->second;
}

void TChatRoomMgr::removeChatRoomForm(const std::string& aRoomId) {
  FChatRoomFormList.erase(aRoomId);
}

TChatRoomMgr::TFormPtr TChatRoomMgr::makeChatRoomForm(const std::string& aRoomId,
                                                      const TSimpleUserList& aUserList,
                                                      bool aIsSecretRoom) {
  TRoomPtr room = aRoomId.empty() ? nullptr : getChatRoom(aRoomId);
  if (!room) room = addChatRoom(aRoomId, aUserList, aIsSecretRoom, true);
  if (!room || !FTalkMgr.MakeChatForm) return nullptr;
  TFormPtr form = FTalkMgr.MakeChatForm(room->RoomId(), room->GetChatRoomType());
  if (!form) return nullptr;
  form->FAppSettingPath = FTalkMgr.AppSettingPath;
  form->setChatRoom(room);
  form->FOnChatRoomDestroy =
      FAlive.Guard([this](const std::string& aRoomId) { ChatRoomFormDestroy(aRoomId); });
  FChatRoomFormList[room->RoomId()] = form;
  return form;
}

TChatRoomMgr::TFormPtr TChatRoomMgr::showChatRoomForm(const std::string& aRoomId,
                                                      const TSimpleUserList& aUserList,
                                                      bool aIsSecretRoom, bool& aIsCreated) {
  aIsCreated = false;
  TFormPtr form = aRoomId.empty() ? nullptr : getChatRoomForm(aRoomId);
  if (!form) {
    form = makeChatRoomForm(aRoomId, aUserList, aIsSecretRoom);
    aIsCreated = form != nullptr;
  } else {
    form->ShowByNotiClicked();
  }
  if (form) form->ShowForm();
  return form;
}

TChatRoomMgr::TFormPtr TChatRoomMgr::showChatRoomForm(const std::string& aRoomId,
                                                      bool& aIsCreated) {
  aIsCreated = false;
  TRoomPtr room = getChatRoom(aRoomId);
  if (!room) return nullptr;
  TSimpleUserList users;
  ListToSimpleUserList(room->TalkUserIdList(), room->TalkUserIdNameList(), users);
  return showChatRoomForm(aRoomId, users, room->IsSecret(), aIsCreated);
}

TChatRoomMgr::TFormPtr TChatRoomMgr::showChatRoomFormByUsers(
    const std::vector<std::string>& aUserList) {
  if (aUserList.empty() || !FTalkMgr.Buddies) return nullptr;
  bool created = false;
  if (aUserList.size() == 1) {
    auto buddy = FTalkMgr.Buddies->getBuddy(aUserList.front());
    if (!buddy) return nullptr;
    TSimpleUserList users;
    users.push_back(std::make_unique<TSimpleUser>(buddy->getTalkUserId(), buddy->UserName));
    return showChatRoomForm(buddy->getTalkUserId(), users, false, created);
  }
  std::vector<std::string> ids, names;
  for (const std::string& talkId : aUserList) {
    if (talkId == FBuddy.TalkId) continue;
    if (auto buddy = FTalkMgr.Buddies->getBuddy(talkId)) {
      ids.push_back(buddy->getTalkUserId());
      names.push_back(buddy->UserName);
    }
  }
  if (ids.empty()) return nullptr;
  const std::string idList = vorel::ListText(ids, ';');
  if (TRoomPtr room = getChatRoomByMembers(idList, true))
    return showChatRoomForm(room->RoomId(), created);
  TSimpleUserList users;
  ListToSimpleUserList(idList, vorel::ListText(names, ';'), users);
  return showChatRoomForm(NewRoomId("RM$"), users, false, created);
}

TChatRoomMgr::TFormPtr TChatRoomMgr::openChatRoomFormByMacro(const std::string& aRoomId,
                                                             const std::string& aToList) {
  bool created = false;
  const bool secret = getRoomType(aRoomId) == rtSecret;
  if (TRoomPtr room = getChatRoom(aRoomId)) {
    if (MgrSortedList(room->TalkUserIdList()) != MgrSortedList(aToList) && !secret) {
      std::vector<std::string> missingIds, missingNames;
      for (const std::string& id : MgrSplit(aToList, ';')) {
        const std::string talkId = getTalkIdByTalkNUserID(id);
        if (talkId.empty() || talkId == FBuddy.TalkId || room->getTalkUser(talkId)) continue;
        missingIds.push_back(talkId);
        std::string name = getUserIdByTalkNUserID(id);
        if (FTalkMgr.Buddies)
          if (auto b = FTalkMgr.Buddies->getBuddy(talkId)) name = b->UserName;
        missingNames.push_back(name);
      }
      if (!missingIds.empty()) {
        std::string names;
        for (size_t i = 0; i < missingNames.size(); ++i) names += (i ? ", " : "") + missingNames[i];
        if (FTalkMgr.Desktop->AskYesNo(kMgrMacroAsk1 + names + kMgrMacroAsk2)) {
          std::optional<TJson> invite;
          room->AddUserFromUI(vorel::ListText(missingIds, ';'), invite);
          if (invite && room->FOnChatRoomAddManualMsgEvent)
            room->FOnChatRoomAddManualMsgEvent(*invite, swBottom);
        }
      }
    }
    TSimpleUserList users;
    ListToSimpleUserList(room->TalkUserIdList(), room->TalkUserIdNameList(), users);
    return showChatRoomForm(aRoomId, users, secret, created);
  }
  TSimpleUserList users;
  for (const std::string& id : MgrSplit(aToList, ';')) {
    if (!FTalkMgr.Buddies) break;
    if (auto b = FTalkMgr.Buddies->getBuddy(getTalkIdByTalkNUserID(id)))
      users.push_back(std::make_unique<TSimpleUser>(b->getTalkUserId(), b->UserName));
  }
  return showChatRoomForm(aRoomId, users, secret, created);
}

void TChatRoomMgr::ChatRoomFormDestroy(const std::string& aRoomID) {
  if (vorel::Trim(aRoomID).empty()) return;
  // The window is forgotten first: the room may go below.
  TFormPtr form = getChatRoomForm(aRoomID);
  if (TRoomPtr room = getChatRoom(aRoomID)) {
    if (room->IsEmptyRoom()) {
      FTalkMgr.Db->deleteRoomInfos(aRoomID, room->IsSecret());
      if (FOnChatRoomDelEvent) FOnChatRoomDelEvent(aRoomID);
      removeChatRoom(aRoomID);
    } else if (room->GetChatRoomType() == rtVM && FVAMeetingExit) {
      FVAMeetingExit(*room);
    }
  }
  removeChatRoomForm(aRoomID);
}

void TChatRoomMgr::closeAllChatRoomForm() {
  // Last to first; each window's destroy notification may reach back here.
  while (!FChatRoomFormList.empty()) {
    auto it = std::prev(FChatRoomFormList.end());
    TFormPtr form = it->second;
    FChatRoomFormList.erase(it);
    form->FOnChatRoomDestroy = nullptr;
    try {
      form->Release();
    } catch (const std::exception&) {
    }
  }
}

TChatRoomMgr::TFormPtr TChatRoomMgr::getVAMeetingRoomForm() const {
  TFormPtr found;
  for (const auto& [id, form] : FChatRoomFormList)
    if (getRoomType(id) == rtVM) found = form;
  return found;
}

bool TChatRoomMgr::isNeedMsgNoti(const std::string& aRoomId) const {
  TFormPtr form = getChatRoomForm(aRoomId);
  return !form || !form->Active();
}

void TChatRoomMgr::updateDomainPolicy() {
  for (const auto& [id, form] : FChatRoomFormList) form->updateDomainPolicy();
}

// ---- Exit -------------------------------------------------------------------------

void TChatRoomMgr::tryExit(const std::string& aRoomId) {
  // After the current event, on the main thread.
  if (vorel::HasMainThread())
    vorel::MainThread().Post(FAlive.Guard([this, aRoomId] { roomExit(aRoomId); }));
}

void TChatRoomMgr::roomExit(const std::string& aRoomId) {
  TRoomPtr room = getChatRoom(aRoomId);
  if (!room) return;
  room->setMsgUnreadCnt(0);
  const bool enableMsgDel = FTalkMgr.EnableMsgDel ? FTalkMgr.EnableMsgDel() : true;
  FTalkMgr.Db->deleteRoomInfos(aRoomId, room->IsSecret() || enableMsgDel);
  if (FOnChatRoomDelEvent) FOnChatRoomDelEvent(aRoomId);
  if (TFormPtr form = getChatRoomForm(aRoomId)) {
    form->FOnChatRoomDestroy = nullptr;
    try {
      form->Release();
    } catch (const std::exception&) {
    }
  }
  removeChatRoom(aRoomId);
  removeChatRoomForm(aRoomId);
  if (FTalkMgr.UpdateRoomTitle) FTalkMgr.UpdateRoomTitle(aRoomId, "");
}

// ---- Summaries --------------------------------------------------------------------

void TChatRoomMgr::rcvChatRoomSummary(
    const std::map<std::string, std::unique_ptr<TMSGSummarys>>& aList) {
  for (const auto& [roomId, summary] : aList) {
    if (!summary) continue;
    try {
      TRoomPtr room = getChatRoom(roomId);
      if (!room) {
        if (summary->isOnlyRDMsg()) continue;
        room = addChatRoom(roomId, summary->UserList(), getRoomType(roomId) == rtSecret, true);
      }
      if (room) processSummary(room, *summary);
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError, std::string(kChatRoomMgrClass) +
                                         ".rcvChatRoomSummary / Exception : " + roomId + ", " +
                                         e.what());
    }
  }
}

void TChatRoomMgr::RaiseNotice(TChatRoom& aRoom) {
  if (!FTalkMgr.Noti) return;
  if (aRoom.RecentSenderTalkUserId() == MyTalkUserId()) return;
  if (FTalkMgr.FirstSyncApplied && !FTalkMgr.FirstSyncApplied()) return;
  std::string link;
  if (aRoom.GetChatRoomType() == rtVM) {
    if (!getChatRoomForm(aRoom.RoomId())) return;
    link = aRoom.VAMeetId();
  }
  std::string title = aRoom.RecentSenderName();
  QImage image, badge;
  const std::string senderTalkId = aRoom.GetPureTalkID();
  std::optional<TRoomBuddy> sender =
      FTalkMgr.Buddies ? FTalkMgr.Buddies->getBuddy(senderTalkId) : std::nullopt;
  if (sender) {
    title = sender->UserName;
    image = FTalkMgr.Buddies->getBuddyPic(senderTalkId, 58);
    badge = FTalkMgr.Buddies->EEBadge(senderTalkId, 36);
  } else if (FTalkMgr.Buddies) {
    image = FTalkMgr.Buddies->DefaultPic(58);
  }
  FTalkMgr.Noti->addNotiMsg(ENotiType::ntMsg, aRoom.RoomId(), title, aRoom.RecentMsg(), link,
                            vorel::Now(), image.isNull() ? nullptr : &image,
                            badge.isNull() ? nullptr : &badge);
}

void TChatRoomMgr::processSummary(const TRoomPtr& aChatRoom, const TMSGSummarys& aMSGSummarys) {
  TChatRoom& room = *aChatRoom;
  TDbMgr& db = *FTalkMgr.Db;
  bool needUIUpdate = false;
  bool needMsgNoti = false;
  const std::string me = MyTalkUserId();
  const auto& writes = aMSGSummarys.WRSummaryList();
  for (size_t i = 0; i < writes.size(); ++i) {
    const TSummary* entry = writes[i].get();
    if (entry->FSummaryType == mscWR) {
      const auto& wr = static_cast<const TWRSummary&>(*entry);
      room.FRecentSenderTalkUserId = wr.SenderId;
      room.FRecentSenderName = wr.SenderName;
      if (wr.Encrypt || room.IsSecret()) {
        std::optional<TJson> msg = db.getMsgByMsgId(wr.MsgId);
        room.setRecentMsgAndDate(msg ? getMsgBodyByMsgType(*msg, true) : std::string(),
                                 wr.SendDate);
      } else {
        room.setRecentMsgAndDate(wr.MsgText, wr.SendDate);
      }
      db.updateRoomInfo(room.RoomId(), room.TalkUserIdList(), room.TalkUserIdNameList(),
                        room.RecentSenderTalkUserId(), "", room.RecentDate(), false);
      needUIUpdate = true;
      needMsgNoti = true;
      if (wr.SenderId == me) room.fixMsgReadLastDate(room.RecentDate());
    } else if (entry->FSummaryType == mscIV) {
      const auto& iv = static_cast<const TIVSummary&>(*entry);
      // The summary's names are those of "from" and "to" (less the user),
      // while its ids are those of "to" only: without the inviter's name in
      // front, ids and names pair up again.
      std::vector<std::string> names = MgrSplit(iv.FAllUserNames, ';');
      const std::vector<std::string> allIds = MgrSplit(iv.FAllUsers, ';');
      if (iv.FInviteFrom != me && names.size() == allIds.size() + 1) names.erase(names.begin());
      TSimpleUserList all;
      ListToSimpleUserList(iv.FAllUsers, vorel::ListText(names, ';'), all);
      for (const std::string& id : MgrSplit(iv.FInviteUsers, ';')) {
        const std::string talkId = getTalkIdByTalkNUserID(id);
        std::string name = getUserNameBySimpleUsers(talkId, all);
        if (name.empty()) name = getUserIdByTalkNUserID(id);
        room.addTalkUser(TChatRoom::makeTalkUser(talkId, getUserIdByTalkNUserID(id), name),
                         iv.FInviteDate);
      }
      // The record keeps every member: the inviter is not in the message's
      // "to", so the room's own lists are written.
      db.setChatRoomAddUsers(room.RoomId(), room.TalkUserIdList(), room.TalkUserIdNameList(),
                             iv.FInviteFrom, room.RecentMsg(), "", room.RecentDate());
      needUIUpdate = true;
    } else if (entry->FSummaryType == mscEX) {
      const auto& ex = static_cast<const TEXSummary&>(*entry);
      if (ex.FExitTalkUserId != me) {
        if (room.GetChatRoomType() != rtOneNOne) {
          const std::string names = room.getTalkUserNameListExceptUser(ex.FExitTalkUserId);
          // Exactly the leaving member: its entry, never a longer id that
          // merely contains it.
          std::vector<std::string> ids = MgrSplit(room.TalkUserIdList(), ';');
          ids.erase(std::remove(ids.begin(), ids.end(), ex.FExitTalkUserId), ids.end());
          db.setChatRoomDelUsers(room.RoomId(), vorel::ListText(ids, ';'), names,
                                 ex.FExitTalkUserId);
          room.delTalkUser(getTalkIdByTalkNUserID(ex.FExitTalkUserId));
          needUIUpdate = true;
        }
      } else if (i + 1 == writes.size()) {
        // Left on another device, and nothing was written after it.
        tryExit(room.RoomId());
        return;
      }
    }
  }
  if (needUIUpdate) doChatRoomUIUpdate(&room);
  if (needMsgNoti && isNeedMsgNoti(room.RoomId())) RaiseNotice(room);
  if (!writes.empty() && getChatRoom(room.RoomId())) room.recvNewMsg();
  bool recount = false;
  for (const auto& entry : aMSGSummarys.RDSummaryList()) {
    const auto& rd = static_cast<const TRDSummary&>(*entry);
    if (rd.FReadUser != me) {
      db.updateMsgReadDate(room.RoomId(), rd.FReadUser, rd.FReadDate);
    } else {
      room.fixMsgReadLastDate(rd.FReadDate);
      recount = true;
    }
    room.recvNewMsgRead(getTalkIdByTalkNUserID(rd.FReadUser), rd.FReadDate, true);
  }
  if (recount) {
    room.recvNewMsg();
    if (FTalkMgr.Noti) FTalkMgr.Noti->closeMsgNoti(room.RoomId());
  }
}

// ---- Publish results --------------------------------------------------------------

void TChatRoomMgr::MsgPublishingUpdate(const TJson& aJson) {
  // On the publish worker: only the database and a copy of the own id.
  if (!FTalkMgr.Db || !aJson.is_object()) return;
  const std::string scmd = JsonFieldText(aJson, "scmd");
  const std::string roomId = getRoomIdByJsonMsg(aJson, FMyTalkUserIdForWorker);
  try {
    if (scmd == "wr")
      FTalkMgr.Db->updateTalkMsg(roomId, aJson, msSendOK, true);
    else if (scmd == "iv")
      FTalkMgr.Db->updateTalkIVMsg(roomId, JsonFieldText(aJson, "id"), JsonFieldText(aJson, "date"),
                                   msSendOK);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string(kChatRoomMgrClass) +
                                       ".MsgPublishingUpdate / Exception : " + e.what());
  }
}

void TChatRoomMgr::MsgPubComplete(const TAgtReqStatus& aStatus) {
  const auto* status = dynamic_cast<const TMsgPubAgtStatus*>(&aStatus);
  if (!status) return;
  const std::string& msgId = status->FMsgID;
  if (!aStatus.FWorkResult) {
    vorel::AddLog(vorel::lolInfo, "Msg Publishing Failed. Json : " + aStatus.FWorkErrMsg);
    if ((aStatus.FWorkErrCode & 0xFF) == 97 && FOnUnauthorized) FOnUnauthorized();
    if ((aStatus.FWorkErrCode & 0xFF) == 99 && FOnProtocolMismatch) FOnProtocolMismatch();
  }
  // Invitations and exits that wait for their result.
  if (auto it = FPendingExits.find(msgId); it != FPendingExits.end()) {
    const std::string roomId = it->second;
    FPendingExits.erase(it);
    if (aStatus.FWorkResult) {
      tryExit(roomId);
    } else {
      FTalkMgr.Desktop->ShowMessage(kMgrExitFailed);
    }
    return;
  }
  if (auto it = FPendingInvites.find(msgId); it != FPendingInvites.end()) {
    TPendingInvite pending = std::move(it->second);
    FPendingInvites.erase(it);
    TRoomPtr room = getChatRoom(pending.RoomId);
    if (aStatus.FWorkResult) {
      if (room) room->msgIVPubComplete(aStatus);
      return;
    }
    // Not invited after all: the members and the invitation go again.
    FTalkMgr.Desktop->ShowMessage(kMgrInviteFailed);
    FTalkMgr.Db->deleteTalkMsg(msgId);
    if (!room) return;
    if (room->FOnMsgPubCompleteEvent) room->FOnMsgPubCompleteEvent(msgId, 0, msSendFail);
    for (const std::string& talkId : pending.AddedTalkIds) room->delTalkUser(talkId);
    if (room->TalkUserIdList().empty()) {
      roomExit(room->RoomId());
      return;
    }
    FTalkMgr.Db->setChatRoomDelUsers(room->RoomId(), room->TalkUserIdList(),
                                     room->TalkUserIdNameList(), "");
    doChatRoomUIUpdate(room.get());
    return;
  }
  TRoomPtr room = getChatRoom(status->FRoomID);
  if (!aStatus.FWorkResult) {
    if (status->FSCMD == "wr") {
      FTalkMgr.Db->updateTalkMsg(status->FRoomID, msgId, msSendFail);
      if (room) room->msgWRPubComplete(aStatus);
    }
    return;
  }
  if (!room) return;
  if (status->FSCMD == "wr") {
    room->msgWRPubComplete(aStatus);
  } else if (status->FSCMD == "iv") {
    room->msgIVPubComplete(aStatus);
  } else if (status->FSCMD == "rd") {
    const TDateTime read = MgrReadDate(status->FBody);
    if (read > 0) room->fixMsgReadLastDate(read);
  }
}

// ---- Forwarding -------------------------------------------------------------------

void TChatRoomMgr::ForwardMessageToRooms(const std::string& aMsgID,
                                         const std::vector<std::string>& aToRoomIDList) {
  std::optional<TJson> msg = FTalkMgr.Db->getMsgByMsgId(aMsgID);
  if (!msg) return;
  for (const std::string& roomId : aToRoomIDList) {
    bool created = false;
    TFormPtr form = showChatRoomForm(roomId, created);
    ForwardMessage(form.get(), *msg, aMsgID, roomId, created);
  }
}

void TChatRoomMgr::ForwardMessageToUsers(const std::string& aMsgID,
                                         const std::vector<std::string>& aToTalkIDList) {
  if (!FTalkMgr.Buddies || aToTalkIDList.empty()) return;
  std::optional<TJson> msg = FTalkMgr.Db->getMsgByMsgId(aMsgID);
  if (!msg) return;
  std::vector<std::string> ids, names;
  for (const std::string& talkId : aToTalkIDList) {
    if (aToTalkIDList.size() > 1 && talkId == FBuddy.TalkId) continue;
    if (auto b = FTalkMgr.Buddies->getBuddy(talkId)) {
      ids.push_back(b->getTalkUserId());
      names.push_back(b->UserName);
    }
  }
  if (ids.empty()) return;
  std::string roomId;
  const std::string idList = vorel::ListText(ids, ';');
  if (aToTalkIDList.size() == 1) {
    roomId = ids.front();
  } else if (TRoomPtr room = getChatRoomByMembers(idList, false)) {
    roomId = room->RoomId();
  } else {
    // Several users without a room of exactly them: a new group room, as
    // opening a room for several users does (never a one-to-one room that
    // would name only the first of them).
    roomId = NewRoomId("RM$");
  }
  TSimpleUserList users;
  ListToSimpleUserList(idList, vorel::ListText(names, ';'), users);
  bool created = false;
  TFormPtr form = showChatRoomForm(roomId, users, getRoomType(roomId) == rtSecret, created);
  ForwardMessage(form.get(), *msg, aMsgID, roomId, created);
}

void TChatRoomMgr::ForwardMessage(IChatForm* aChatRoomformObject, const TJson& aJsonMsg,
                                  const std::string& aMsgID, const std::string& aRoomID,
                                  bool aIsCreated) {
  if (!aChatRoomformObject || !aJsonMsg.is_object()) return;
  IChatForm& form = *aChatRoomformObject;
  if (aJsonMsg.contains("attach")) {
    const std::string path = FTalkMgr.Db->GetSavedFileName(aMsgID);
    if (path.empty()) return;
    if (aIsCreated)
      form.ReserveForwardAttachMsg(path);
    else
      form.doMsgSend(path, true);
    return;
  }
  TRoomPtr target = getChatRoom(aRoomID);
  if (!target) return;
  const std::string type = JsonFieldText(aJsonMsg, "type");
  std::string text;
  if (type != "EMOTICON") {
    // The body is read with the key of the room the message came from; a
    // secret room's text would otherwise come out unreadable.
    TRoomPtr source = getChatRoom(getRoomIdByJsonMsg(aJsonMsg, MyTalkUserId()));
    const std::string body = DecryptJsonBodyField(aJsonMsg, source ? source->SecretKey() : "");
    const std::string senderTalkId = getTalkIdByTalkNUserID(JsonFieldText(aJsonMsg, "from"));
    std::optional<TRoomBuddy> sender =
        FTalkMgr.Buddies ? FTalkMgr.Buddies->getBuddy(senderTalkId) : std::nullopt;
    if (!sender)
      text = kMgrForwarded + body;
    else if (target->IsMemoChatRoom())
      text = sender->UserName + " : " + body;
    else
      text = sender->UserName + kMgrForwardOf + body;
  } else if (aJsonMsg.contains("emoticon") && aJsonMsg["emoticon"].is_object()) {
    if (aIsCreated)
      form.ReserveForwardEmoticonMsg(aJsonMsg["emoticon"]);
    else
      form.doEmoticonSend(aJsonMsg["emoticon"]);
    return;
  } else {
    text = kMgrOldEmoticon;
  }
  if (aIsCreated)
    form.ReserveForwardTextMsg(text);
  else
    form.doMsgSend(text, false);
}

}  // namespace talk
