// The registry of the signed-in user's rooms and of their open chat windows.
// It loads the stored rooms, creates rooms (one-to-one, group, secret),
// opens and forgets windows, deletes rooms that the user leaves or that
// stayed empty, applies the per-room summaries of every message sync,
// raises desktop notices for new messages and forwards stored messages.
// The session manager makes it at activation and frees it at deactivation.
//
// Rooms are held by shared pointers: a window keeps its room alive, so that
// a room replaced or removed here is never freed under an open window. A
// room exit runs after the current event (through the main thread's queue).
// Main thread only.
#pragma once

#include <QImage>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/rooms/chat_room.h"
#include "core/rooms/room_env.h"
#include "core/rooms/secret_room_key.h"
#include "core/services/macro_room_opener.h"
#include "core/sync/msg_summarys.h"
#include "core/sync/sync_msg_parser.h"
#include "foundation/runtime/alive_guard.h"

namespace talk {

class TChatRoomMgr : public ISyncChatRoomMgr, public IMacroRoomOpener {
 public:
  using TRoomPtr = std::shared_ptr<TChatRoom>;
  using TFormPtr = std::shared_ptr<IChatForm>;

  // Loads the stored rooms, then runs the emoticon sync hook. Throws
  // std::invalid_argument when aEnv lacks the desktop or the upload limit.
  explicit TChatRoomMgr(TChatRoomEnv& aEnv);
  ~TChatRoomMgr() override;
  TChatRoomMgr(const TChatRoomMgr&) = delete;
  TChatRoomMgr& operator=(const TChatRoomMgr&) = delete;

  // ISyncChatRoomMgr
  std::string MyTalkUserId() const override { return FBuddy.getTalkUserId(); }
  std::string MyUserName() const override { return FBuddy.UserName; }

  TChatRoomEnv& Env() const { return FTalkMgr; }
  const TRoomBuddy& Buddy() const { return FBuddy; }
  const QImage& GrpPicBitmap() const { return FTalkMgr.Art->DefaultGroupPicture(); }
  const QImage& SecretRoomImg() const { return FTalkMgr.Art->SecretRoomMark(); }
  // Keeps the own contact current (name changes).
  void setBuddy(const TRoomBuddy& aBuddy) { FBuddy = aBuddy; }

  // ---- Rooms
  TRoomPtr addChatRoom(const std::string& aRoomId, const TSimpleUserList& aUserList,
                       bool aIsSecretRoom, bool aIsNewRoom);
  TRoomPtr addChatRoom(const TChatRoomInfo& aChatRoomInfo, bool aIsNewRoom);
  void loadChatRoomListFromDB();
  TRoomPtr getChatRoom(const std::string& aRoomId) const;
  // The emoticon list (none when the session has none) and an emoticon's
  // inline picture by its directory followed by its name (empty when
  // unknown).
  const TEmoticonList* Emoticons() const { return FTalkMgr.Emoticons; }
  std::string getEmoticonBase64(const std::string& aKey) const;
  // The first room whose members (other than the user) are exactly aTo (";"
  // list in any order).
  TRoomPtr getChatRoomByMembers(const std::string& aTo, bool aOnlyGroupRoom) const;
  TRoomPtr getChatRoom(const std::string& aRoomId, const std::string& aTo) const;
  // Every room but the excluded one, oldest recent message first.
  void getChatRoomList(std::vector<TRoomPtr>& aList, const TChatRoom* aExcludeChatRoom) const;
  void removeChatRoom(const std::string& aRoomId);
  void updateBuddyProfile(const TRoomBuddy& aBuddy);
  void updateChatRoomTitle(TChatRoom& aChatRoom);
  void doChatRoomUIUpdate(TChatRoom* aChatRoom);
  // The account's current limit.
  int64_t GetFileUploadLimitBytes() const { return FTalkMgr.FileUploadLimitBytes(); }
  // The room-list summary of a message.
  std::string getMsgBodyByMsgType(const TJson& aJsonMsg, bool aDoDecrypyBody) const;
  const std::map<std::string, TRoomPtr>& Rooms() const { return FChatRoomList; }

  // ---- Windows
  TFormPtr getChatRoomForm(const std::string& aRoomId) const;
  void removeChatRoomForm(const std::string& aRoomId);
  TFormPtr makeChatRoomForm(const std::string& aRoomId, const TSimpleUserList& aUserList,
                            bool aIsSecretRoom);
  TFormPtr showChatRoomForm(const std::string& aRoomId, const TSimpleUserList& aUserList,
                            bool aIsSecretRoom, bool& aIsCreated);
  TFormPtr showChatRoomForm(const std::string& aRoomId, bool& aIsCreated);
  // Talk ids: one opens the one-to-one room, several a group room of them.
  TFormPtr showChatRoomFormByUsers(const std::vector<std::string>& aUserList);
  // A shortcut macro's room (IMacroRoomOpener, for the macro manager).
  void showChatRoomFormByMacro(const std::string& aRoomId, const std::string& aToList) override {
    openChatRoomFormByMacro(aRoomId, aToList);
  }
  TFormPtr openChatRoomFormByMacro(const std::string& aRoomId, const std::string& aToList);
  void ChatRoomFormDestroy(const std::string& aRoomID);
  void closeAllChatRoomForm();
  TFormPtr getVAMeetingRoomForm() const;
  bool isNeedMsgNoti(const std::string& aRoomId) const;
  void updateDomainPolicy();

  // ---- Exit (deferred to after the current event)
  void tryExit(const std::string& aRoomId);
  void roomExit(const std::string& aRoomId);

  // ---- Summaries of a completed message sync
  void rcvChatRoomSummary(const std::map<std::string, std::unique_ptr<TMSGSummarys>>& aList);
  void processSummary(const TRoomPtr& aChatRoom, const TMSGSummarys& aMSGSummarys);

  // ---- Publish results (routed here by the session manager)
  // A publish result of a room message: fails a "wr" locally, hands "wr"
  // and "iv" to the room, fixes the read mark of an "rd". A failed "iv" or
  // "ex" is reported and undone locally.
  void MsgPubComplete(const TAgtReqStatus& aStatus);
  // The publish worker's update of a sent message (runs on that worker).
  void MsgPublishingUpdate(const TJson& aJson);
  std::function<void()> FOnUnauthorized;
  std::function<void()> FOnProtocolMismatch;

  // ---- Forwarding
  void ForwardMessageToRooms(const std::string& aMsgID,
                             const std::vector<std::string>& aToRoomIDList);
  void ForwardMessageToUsers(const std::string& aMsgID,
                             const std::vector<std::string>& aToTalkIDList);
  void ForwardMessage(IChatForm* aChatRoomformObject, const TJson& aJsonMsg,
                      const std::string& aMsgID, const std::string& aRoomID, bool aIsCreated);

  // ---- Room-list events (bound by the main window)
  std::function<void(TChatRoom& aChatRoom)> FOnChatRoomAddEvent;
  std::function<void(TChatRoom& aChatRoom)> FOnChatRoomModEvent;
  std::function<void(const std::string& aRoomId)> FOnChatRoomDelEvent;
  std::function<void(const std::string& aRoomId, int aMsgCnt)> FOnMsgUnreadCntEvent;
  std::function<void(TChatRoom& aChatRoom)> FOnChatRoomTitleUpdateEvent;

  // Hooks of the secret-room key exchange and of the meeting commands,
  // filled by the units that carry them: the invitation of a newly made
  // secret room, and the user's exit from a meeting whose window closed.
  std::function<void(const std::string& aRoomId)> FDoSecretRoomHandShake;
  std::function<void(TChatRoom& aChatRoom)> FVAMeetingExit;

  // ---- Secret-room key exchange (secret_room_key.cpp)
  // The invitation "priq" of a newly made secret room.
  void doSecretRoomHandShake(const std::string& aRoomId);
  // The invitee's answer "skq" to the inviter aTo (full talk user id).
  void doRequestSecretRoomKey(const std::string& aRoomId, bool aAccept, const std::string& aTo,
                              const std::string& aToName);
  // The creator's answer "skr" to a request of the talk id vFrom.
  void doResponseSecretRoomKey(const std::string& aRoomId, const std::string& aRequesterPubKey,
                               const std::string& aSign, const std::string& vFrom);
  // The invitee's handling of a response whose envelope came from the talk
  // id aFromTalkId; answers "prir". False when the response was ignored.
  bool doReceiveSecretRoomKey(const std::string& aRoomId, const std::string& aSecretKey,
                              const std::string& aFromTalkId);
  // Applies one received "priq", "skq", "skr" or "prir" (the dispatch of a
  // message sync run); anything else is ignored.
  void processSyncIMSG_Secret(const TJson& aJsonMsg);
  // The device's key pair, made on first use and never stored.
  const vorel::TVorelRSA& RSAObj();
  TSecretRoomLimits FSecretRoomLimits;
  // A secret-room invitation to ask the user about.
  std::function<void(const TSecretRoomInvitation& aInvitation)> FOnSecretRoomInvite;
  // The user answered an invitation on another device: withdraw the question.
  std::function<void(const std::string& aRoomId)> FOnSecretRoomInviteCancel;

  // ---- Meeting commands (va_commands.cpp)
  // Applies one received "va" message by its "vacmd". A command for an
  // unregistered room is ignored, except "mk" and "iv", which make it; one
  // that changes or ends a meeting counts only from its host or a member.
  void processSyncIMSG_VA(const TJson& aJsonMsg);
  // An invitation notice is raised only this close to now.
  std::chrono::seconds FVAInviteNoticeWindow{300};

  // An invitation or exit published by a room, whose local effect waits for
  // (exit) or is undone on (invitation) the publish result.
  void AddPendingExit(const std::string& aMsgId, const std::string& aRoomId) {
    FPendingExits[aMsgId] = aRoomId;
  }
  void AddPendingInvite(const std::string& aMsgId, const std::string& aRoomId,
                        std::vector<std::string> aAddedTalkIds) {
    FPendingInvites[aMsgId] = {aRoomId, std::move(aAddedTalkIds)};
  }

  // A new room id of the kind: prefix + my talk id + now as
  // "yyyymmddhhnnsszzz"; never the same as the last one made.
  std::string NewRoomId(const char* aPrefix);

 private:
  TRoomPtr Register(TRoomPtr aRoom);
  void recvVACmdMake(const TJson& aJsonMsg, const std::string& aRoomId);
  void recvVACmdInvite(const TJson& aJsonMsg, const std::string& aRoomId);
  void recvVACmdJoin(const TJson& aJsonMsg, const TRoomPtr& aRoom);
  void recvVACmdExit(const TJson& aJsonMsg, const TRoomPtr& aRoom);
  void recvVACmdClose(const TJson& aJsonMsg, const TRoomPtr& aRoom);
  void recvVACmdRemove(const TJson& aJsonMsg, const TRoomPtr& aRoom);
  void storeVARoom(TChatRoom& aRoom);
  void RaiseNotice(TChatRoom& aRoom);

  TChatRoomEnv& FTalkMgr;
  TRoomBuddy FBuddy;
  std::map<std::string, TRoomPtr> FChatRoomList;
  std::map<std::string, TFormPtr> FChatRoomFormList;
  std::string FLastRoomId;
  // Read by the publish worker: set once in the constructor.
  std::string FMyTalkUserIdForWorker;
  struct TPendingInvite {
    std::string RoomId;
    std::vector<std::string> AddedTalkIds;
  };
  std::map<std::string, std::string> FPendingExits;
  std::map<std::string, TPendingInvite> FPendingInvites;
  // Deferred exits hold a weak reference: an exit that runs after the
  // registry is gone does nothing.
  vorel::TAliveGuard FAlive;
  std::unique_ptr<vorel::TVorelRSA> FRSAObj;
};

}  // namespace talk
