// One conversation of the signed-in user: a one-to-one, group, secret or
// meeting room. It holds the members with their read marks, the recipient
// lists every outgoing message carries, the recent message of the room list,
// the unread count, the dates the chat page shows, the room key of a secret
// room, and eleven event slots through which its chat view learns what
// changed. The registry (TChatRoomMgr) creates and registers rooms; a chat
// window may keep its room alive after the registry replaced or dropped it
// (shared ownership). Main thread only.
//
// Sending lives in chat_room_send.cpp, files, titles and pictures in
// chat_room_files.cpp.
#pragma once

#include <QImage>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/protocol/cmd.h"
#include "comm/protocol/talk_json.h"
#include "core/db/db_mgr.h"
#include "core/rooms/room_env.h"
#include "core/rooms/stored_msg.h"
#include "core/sync/msg_summarys.h"

namespace talk {

class TChatRoomMgr;

// A member's read mark picked up from a written message.
struct TMsgReadInfo {
  std::string TalkId;  // pure talk id
  TDateTime MsgDate = 0;
};

// Limits of the page loads.
struct TChatRoomPaging {
  int FirstPage = 20;    // init: the newest messages
  int OldPage = 20;      // showOldMsg
  int AllPage = 250;     // showAllMsg, per page
  int AllMaxPages = 50;  // showAllMsg stops here and reports the limit
};

// The at-rest key salt of stored room keys (deployment setting [talk]
// roomkeysalt, compiled default in foundation/system/constants.h).
std::string RoomKeySalt();

// A message from aMe, sent in session aStID to aToStr (names aToNStr).
TTalkMsgHeader RoomMsgHeader(const TRoomBuddy& aMe, const std::string& aStID,
                             const std::string& aToStr, const std::string& aToNStr);

class TChatRoom : public std::enable_shared_from_this<TChatRoom> {
 public:
  explicit TChatRoom(TChatRoomMgr* aOwner);
  ~TChatRoom();
  TChatRoom(const TChatRoom&) = delete;
  TChatRoom& operator=(const TChatRoom&) = delete;

  // ---- Identity
  void setTalkMgr(TChatRoomEnv* aEnv);
  void setRoomId(const std::string& aRoomId);
  const std::string& RoomId() const { return FRoomId; }
  TChatRoomMgr* ChatRoomMgr() const { return FChatRoomMgr; }
  TChatRoomEnv* TalkMgr() const { return FTalkMgr; }
  // The session's shortcut macros, or null.
  TMacroMgr* getMacroMgr() const;
  ERoomType GetChatRoomType() const { return getRoomType(FRoomId); }
  std::string GetPureTalkID() const;
  bool TalkIDExists(const std::string& aTalkID) const;
  std::string GetOne2OneCalleeTalkUserID() const;
  const TRoomBuddy& MyBuddy() const { return FBuddy; }
  bool IsSecret() const { return FIsSecret; }
  bool IsBotChatRoom() const { return FIsBotChatRoom; }
  bool IsMemoChatRoom() const { return FIsMemoChatRoom; }
  bool IsEmptyRoom() const;

  // ---- Members
  static std::unique_ptr<TTalkUser> makeTalkUser(const std::string& aTalkId,
                                                 const std::string& aUserId,
                                                 const std::string& aUserName);
  bool addTalkUser(std::unique_ptr<TTalkUser> aTalkUser, TDateTime aInviteDate);
  void delTalkUser(const std::string& aTalkId);
  // A pure talk id or a full talk user id; compared by the talk id exactly.
  TTalkUser* getTalkUser(const std::string& aTalkId) const;
  std::string getTalkUserNameListExceptUser(const std::string& aExceptTalkId) const;
  void doCacheTalkUserIdList();
  void updateBuddyProfiel(const TRoomBuddy& aBuddy);
  void UpdateProfThumbmailImg();
  const std::map<std::string, std::unique_ptr<TTalkUser>>& TalkUserList() const {
    return FTalkUserList;
  }
  const std::string& TalkUserIdList() const { return FCachedTalkUserIdList; }
  const std::string& TalkUserIdNameList() const { return FCachedTalkUserIdNameList; }

  // ---- Page state, unread count, read marks
  void setShow(bool Value);
  bool Show() const { return FShow; }
  void setFormActivate(bool Value);
  bool FormActivate() const { return FFormActivate; }
  void setIsMoreUnreadMsg(bool Value);
  void setMsgShowLastDate(TDateTime Value);
  void setMsgUnreadCnt(int Value);
  int MsgUnreadCnt() const { return FMsgUnreadCnt; }
  void setRecentMsgAndDate(const std::string& aMsg, TDateTime aDate);
  const std::string& RecentSenderTalkUserId() const { return FRecentSenderTalkUserId; }
  const std::string& RecentSenderName() const { return FRecentSenderName; }
  const std::string& RecentMsg() const { return FRecentMsg; }
  TDateTime RecentDate() const { return FRecentDate; }
  bool NewMessageExists() const { return FRecentDate > FMsgShowLastDate; }
  void fixMsgReadLastDate(TDateTime aDateTime);
  void sendMsgReadDate(TDateTime aMsgDate);
  void recvNewMsgRead(const std::string& aTalkId, TDateTime aReadDate, bool aDoExecEvent);

  // ---- Loading messages for the page
  void init();
  void showOldMsg();
  void showAllMsg(bool& aLimitError);
  void recvNewMsg();
  void onGetMsgs(TStoredMsgPage& aMsgList, EShowWay aShowWay);
  // The same for parsed messages (the list is left as it was).
  void onGetMsgs(const TDbMsgList& aMsgList, EShowWay aShowWay);
  TChatRoomPaging FPaging;

  // ---- Secret key (never logged)
  void setSecretKey(const std::string& Value);
  const std::string& SecretKey() const { return FSecretKey; }
  // The at-rest key of this room on this device.
  std::string AtRestKey() const;
  void setChatRoomInfo(const TChatRoomInfo& Value);

  // ---- Meeting state (kept and stored; the meeting commands fill it)
  void setVAInfo(const TJson& Value);
  void setVAjoinList(const TJson& Value);
  const TJson& VAInfo() const { return FVAInfo; }
  const TJson& VAJoinList() const { return FVAJoinList; }
  int VAState() const { return FVAState; }
  void setVAState(int Value) { FVAState = Value; }
  TDateTime VAStartDate() const { return FVAStartDate; }
  TDateTime VAEndDate() const { return FVAEndDate; }
  const std::string& VAMeetId() const { return FVAMeetId; }
  const std::string& VASvrIp() const { return FVASvrIp; }
  const std::string& VAHostSTID() const { return FVAHostSTID; }
  // The meeting session made or joined the meeting: the state is set,
  // stored and announced ("mk" or "jn"). va_commands.cpp.
  void VAMeetingJoinComplete(const TPluginVAMeeting& aPluginVaMeeting);
  // The user left the meeting (its window closed): a joiner drops its entry
  // and announces "ex"; the maker ends the meeting and announces "cl".
  void VAMeetingExitEventBroadCast();

  // ---- Sending (chat_room_send.cpp)
  // A text, or with aFileAttach a file (aMsg the path, or only its name when
  // aMacFilePath carries the path). aJsonMsg: the message as sent, for the
  // window; none when nothing was sent.
  void trySendMsg(const std::string& aMsg, std::optional<TJson>& aJsonMsg, bool aFileAttach,
                  const std::string& aMacFilePath = "");
  void trySendEmoticon(const std::string& aEmoticonId, std::optional<TJson>& aJsonMsg);
  std::optional<TJson> tryMsgRetry(const std::string& aMsgId);
  // False when nothing was published.
  bool tryInvite(std::optional<TJson>& aJsonMsg, const std::string& aRoomId,
                 const std::string& aUserList, const std::string& aInviteMent);
  void AddUserFromUI(const std::string& aTalkIdList, std::optional<TJson>& aJsonMsg);
  void tryExit();
  void tryForceExit(const std::string& aDestTalkID, const std::string& aDestUserID,
                    const std::string& aDestUserName);
  // Publish results, on the main thread.
  void msgWRPubComplete(const TAgtReqStatus& aStatus);
  void msgIVPubComplete(const TAgtReqStatus& aStatus);
  // The placeholder read mark of members added from the user interface.
  static TDateTime PlaceholderInviteDate();

  // ---- Files, titles, pictures, lists (chat_room_files.cpp)
  bool doFileDownload(const std::string& aWriterTalkId, const std::string& aMsgId,
                      const std::string& aDLUrl, const std::string& aFileName,
                      ERoomPostFileWork aPostFileWorkType);
  bool doFileOpen(const std::string& aTalkId, const std::string& aMsgId,
                  std::string& aPreviewFilePath);
  bool OpenStorePath(const std::string& aMsgId);
  void OpenStorePath();
  void getMsgFileInfo(const std::string& aMsgId, bool& aIsFileAttach, bool& aIsFileExist);
  void fileUploadStatusChange(const TRoomFileStatus& aMsgObj);
  void fileDownloadStatusChange(const TRoomFileStatus& aMsgObj);
  int64_t GetFileUploadLimitBytes() const;

  std::string GetRoomTitle() const;
  void SetRoomTitle(const std::string& Value);
  std::string getChatRoomTitle(std::string& aCaption) const;
  void GetRoomTitleInfo(QImage& aBitmap, std::string& aTitle, std::string& aCaption,
                        std::string& aComment, QImage* aEEBitmapForOne2One) const;
  void getChatRoomImage(QImage& aBitmap) const;
  void getChatRoomTitleImage(QImage& aBitmap, QImage* aEEBitmapForOne2One) const;
  void GetGroupPicBitmap(QImage& aBitmap) const;
  void getUserBMPPic(const std::string& aTalkId, QImage& aBitmap) const;
  std::string getUserCSSPic(const std::string& aTalkId) const;

  // A row of a dialog list: text, detail and its data fields.
  struct TListRow {
    std::string Text;
    std::string Detail;
    std::map<std::string, std::string> Data;  // "talkid", "userid", "roomid"
    QImage Picture;
  };
  void GetRoomList(std::vector<TListRow>& aItems, bool aIncludeBotRoom) const;
  void GetAddUserList(std::vector<TListRow>& aItems) const;
  void GetJoinedUserInfo(std::vector<TListRow>& aItems) const;

  void MemoMsg(const std::string& aMsgID);
  void ForwardMessageToRooms(const std::string& aMsgID,
                             const std::vector<std::string>& aToRoomIDList);
  void ForwardMessageToUsers(const std::string& aMsgID,
                             const std::vector<std::string>& aToTalkIDList);
  void MsgBodyToClipboard(const std::string& aMsgID);
  // Opens a groupware page (method "get") through the organisation chart.
  void openGWWebPage(const std::string& aUrl, const std::string& aParam,
                     const std::string& aTmpFileName, bool aReqDir);
  std::optional<TRoomBuddy> getBuddy(const std::string& aTalkId) const;
  void doDebug() const;

  // ---- Events (bound by the chat view; an unbound slot is skipped)
  std::function<void(TStoredMsgPage& aMsgList, EShowWay aShowWay)> FOnNewMsgEvent;
  std::function<void(const std::string& aReadTalkId, TDateTime aFromDate, TDateTime aToDate)>
      FOnMsgReadEvent;
  std::function<void(const std::string& aMsgId, TDateTime aDate, EMsgStatus aMsgStatus)>
      FOnMsgPubCompleteEvent;
  std::function<void(const TRoomFileStatus& aMsgObj)> FOnFileUploadStatusEvent;
  std::function<void(const TRoomFileStatus& aMsgObj)> FOnFileDownloadStatusEvent;
  std::function<void(bool aMoreUnreadMsg)> FOnMoreUnreadMsgEvent;
  std::function<void(bool aValue)> FOnChatRoomSecretKeyAssign;
  std::function<void(const TJson& aJsonMsg, EShowWay aShowWay)> FOnChatRoomAddManualMsgEvent;
  std::function<void(const std::string& aTalkId, bool aIsAdd)> FOnTalkUserInOutEvent;
  std::function<void(const TRoomBuddy& aBuddy)> FOnChatRoomUpdateBuddyProfile;
  std::function<void(TChatRoom& aChatRoom)> FOnChatRoomTitleUpdateEvent;

 private:
  friend class TChatRoomMgr;
  TDbMgr& Db() const;
  std::string MyTalkUserId() const { return FBuddy.getTalkUserId(); }
  // This user, this session, to aToStr (names aToNStr): what the room's
  // messages are sent with.
  TTalkMsgHeader SendHeader(const std::string& aToStr, const std::string& aToNStr) const;
  void refreshUnreadCnt();
  // Builds, encrypts, stores and publishes a written message (steps shared
  // by text, files and emoticons).
  void SendBuiltMsg(TJson aMsg, const std::string& aPushSummary, const std::string& aAttachPath,
                    std::optional<TJson>& aJsonMsg);
  void PublishPlain(TJson aMsg);
  std::string StoredFileOf(const std::string& aMsgId) const;
  // The session's desktop; none for a room outside a registry.
  IRoomDesktop* Desktop() const { return FTalkMgr ? FTalkMgr->Desktop : nullptr; }

  TChatRoomMgr* FChatRoomMgr;
  TChatRoomEnv* FTalkMgr = nullptr;
  TRoomBuddy FBuddy;
  std::string FRoomId;
  std::map<std::string, std::unique_ptr<TTalkUser>> FTalkUserList;
  std::string FCachedTalkUserIdList;
  std::string FCachedTalkUserIdNameList;
  bool FShow = false;
  bool FFormActivate = false;
  bool FIsMoreUnreadMsg = false;
  TDateTime FMsgShowLastDate = 0;
  // The newest storage rowid read for the page: messages of
  // FMsgShowLastDate stored after it are still to be shown (a burst shares
  // its millisecond and may be stored in two syncs).
  std::int64_t FMsgShowLastRowId = 0;
  TDateTime FMsgShowFirstDate = 0;
  // How many shown messages carry FMsgShowFirstDate (the page before skips them).
  int FMsgShownAtFirstDate = 0;
  int FMsgUnreadCnt = 0;
  std::string FRecentSenderTalkUserId;
  std::string FRecentSenderName;
  std::string FRecentMsg;
  TDateTime FRecentDate = 0;
  bool FIsSecret = false;
  TDateTime FSendedReadDate = 0;
  bool FIsBotChatRoom = false;
  bool FIsMemoChatRoom = false;
  std::string FSecretKey;
  TJson FVAInfo;
  TJson FVAJoinList;
  TDateTime FVAStartDate = 0;
  TDateTime FVAEndDate = 0;
  int FElapseMin = 0;
  int FVAState = 0;
  std::string FVAMeetId;
  std::string FVASvrIp;
  std::string FVAHostSTID;
};

}  // namespace talk
