// What the rooms need of the rest of the session: the contacts (as a small
// directory keyed by pure talk id), the account's identity and folders, the
// database, the publish and download agents, the desktop notices, the
// personal room titles, the desktop (opening files, the clipboard, questions
// to the user) and the chat windows. The session manager fills it at
// activation; tests fill what they use. Main thread only.
#pragma once

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/agents/agent.h"
#include "core/services/chat_form.h"
#include "core/services/msg_noti_mgr.h"
#include "core/services/picture_art.h"
#include "core/services/va_meeting.h"

namespace talk {

class TBuddyMgr;
class TDbMgr;
class TEmoticonList;
class TMacroMgr;
class TTalkMgr;

// The contact fields the rooms read.
struct TRoomBuddy {
  std::string TalkId;
  std::string UserId;
  std::string UserName;
  bool IsBot = false;
  bool IsMemoBot = false;  // the memo account (talk id "0001")
  bool IsFriend = true;    // friend type 0
  bool EEBadgeVisible = false;
  std::string getTalkUserId() const { return TalkId + "#" + UserId; }
};

// The contact registry as the rooms see it.
class IRoomBuddies {
 public:
  virtual ~IRoomBuddies() = default;
  // The signed-in user's own contact.
  virtual TRoomBuddy MyBuddy() const = 0;
  // A contact by pure talk id, or none.
  virtual std::optional<TRoomBuddy> getBuddy(const std::string& aTalkId) const = 0;
  // Every contact (the signed-in user and the system accounts included).
  virtual std::vector<TRoomBuddy> getBuddyList() const = 0;
  // The contact's picture at aSize pixels; the default picture for an
  // unknown or picture-less contact.
  virtual QImage getBuddyPic(const std::string& aTalkId, int aSize) const = 0;
  virtual QImage DefaultPic(int aSize) const = 0;
  // The round 54-pixel mask of group pictures.
  virtual QImage RoundMask54() const = 0;
  // The EE badge at aSize pixels (36 for notices, 58 for titles, 54 drawn
  // on a room picture); null when the contact shows none.
  virtual QImage EEBadge(const std::string& aTalkId, int aSize) const = 0;
  // The chat page's style rule for the contact's picture; for an unknown
  // talk id the Base64 default picture.
  virtual std::string ProfileCSS(const std::string& aTalkId) const = 0;
  // Asks for the contact's thumbnail, without a notice.
  virtual void downloadThumbnailImg(const std::string& aTalkId) = 0;
  // How many pixels the room pictures get for each pixel they show at (the
  // screen's pixel ratio, rounded up; see IPictureArt::PictureScale).
  virtual int PictureScale() const { return 1; }
};

// How a finished download continues.
enum class ERoomPostFileWork { pfwNone = 0, pfwFileOpen = 1, pfwStoreOpen = 2 };

// One download asked of the download agent.
struct TRoomFileDownload {
  std::string MsgID;
  std::string WriterTalkId;
  std::string MyTalkId;
  std::string RoomId;
  std::string FileName;  // already reduced to a safe base name
  std::string DnUrl;
  std::string StorePath;
  std::string STID;
  std::string ReqAuthUrl;
  std::string SecretKey;  // never logged
  ERoomPostFileWork PostFileWork = ERoomPostFileWork::pfwNone;
};

// A transfer status as the session manager hands it to the room.
struct TRoomFileStatus {
  bool IsUpload = false;
  std::string MsgID;
  std::string TalkID;
  std::string RoomID;
  bool Ended = false;  // the last status of the transfer
  int Progress = 0;
  bool Success = false;
  ERoomPostFileWork PostFileWork = ERoomPostFileWork::pfwNone;
  std::string ErrMsg;
  std::string FileName;      // upload: the local path; download: the file name
  std::string SaveFileName;  // download: where it was saved
  std::string DnUrl;         // upload: the download address
};

// The desktop as the rooms use it: opening a file or the file store, the
// clipboard, a message box and a Yes/No question. Every room action that
// opens, copies or asks goes through it, so a room registry is made only
// with one (the session gives the main window's, or a window-less one that
// logs and answers No).
class IRoomDesktop {
 public:
  virtual ~IRoomDesktop() = default;
  // Opens a stored file with the desktop's program for it; false when none
  // took it.
  virtual bool OpenFile(const std::string& aPath) = 0;
  // Shows the folder, with aFileName selected when not empty.
  virtual void OpenStore(const std::string& aFolder, const std::string& aFileName) = 0;
  virtual void SetClipboardText(const std::string& aText) = 0;
  virtual void ShowMessage(const std::string& aText) = 0;
  virtual bool AskYesNo(const std::string& aText) = 0;
};

struct TChatRoomEnv {
  TDbMgr* Db = nullptr;
  IRoomBuddies* Buddies = nullptr;
  IMsgNotiMgr* Noti = nullptr;  // may be absent

  // The account.
  std::string STID;
  std::string SessKey;     // never logged
  std::string DeviceUUID;  // binds stored room keys to this device
  std::string TalkHost;
  std::string FileStorePath;   // the user's file store folder, ends with "/"
  std::string AppSettingPath;  // the windows' setting folder
  // The account's upload limit in bytes, read at each send: a domain
  // policy received during the session changes it. Required.
  std::function<int64_t()> FileUploadLimitBytes;
  // A fresh request authenticator for the download agent.
  std::function<std::string()> Authenticator;

  // The agents.
  std::function<void(std::unique_ptr<TAgtReqData>)> Publish;
  // Starts a download; false when it could not be started.
  std::function<bool(const TRoomFileDownload&)> DownloadFile;

  // The personal room titles.
  std::function<std::string(const std::string& aRoomId)> GetRoomTitle;
  std::function<void(const std::string& aRoomId, const std::string& aTitle)> UpdateRoomTitle;

  // Options and session state.
  std::function<bool()> EnableMsgDel;      // default: true
  std::function<bool()> FirstSyncApplied;  // default: true

  // The desktop. Required.
  IRoomDesktop* Desktop = nullptr;
  // The rooms' built-in pictures (the default group picture, the
  // secret-room mark). Required.
  const IPictureArt* Art = nullptr;
  // A groupware page through the organisation chart's groupware sign-in
  // (address, parameter, method, request-direction flag, temporary file).
  std::function<void(const std::string& aUrl, const std::string& aParam, const std::string& aMethod,
                     bool aReqDir, const std::string& aTmpFileName)>
      OpenGWWebPage;

  // The windows.
  TChatFormFactory MakeChatForm;
  std::function<void()> CloseAllPrevImgViewer;
  // The emoticon sync run when the registry is made; empty until the
  // emoticon list is built.
  std::function<void()> EmoticonSync;
  // The emoticon list the pickers show and emoticon messages are drawn
  // from, or none.
  const TEmoticonList* Emoticons = nullptr;

  // The session's contacts registry, for the windows that show a contact
  // (the profile window of a sender clicked in the page); none: no profile
  // is shown.
  TBuddyMgr* BuddyMgr = nullptr;
  // The session's shortcut macros (made after the room registry, so asked
  // for when a window needs them); unset or null: the macro dialog has
  // nothing to add to.
  std::function<TMacroMgr*()> MacroMgr;
  // The session itself, for the room windows that show a session-wide view
  // (the organisation chart of the contact pickers); none: that view stays
  // empty.
  TTalkMgr* Session = nullptr;

  // Every collaborator and hook above by name, for the program's
  // composition check: a member added there belongs here too.
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("Db", Db);
    aVisit("Buddies", Buddies);
    aVisit("Noti", Noti);
    aVisit("FileUploadLimitBytes", FileUploadLimitBytes);
    aVisit("Authenticator", Authenticator);
    aVisit("Publish", Publish);
    aVisit("DownloadFile", DownloadFile);
    aVisit("GetRoomTitle", GetRoomTitle);
    aVisit("UpdateRoomTitle", UpdateRoomTitle);
    aVisit("EnableMsgDel", EnableMsgDel);
    aVisit("FirstSyncApplied", FirstSyncApplied);
    aVisit("Desktop", Desktop);
    aVisit("Art", Art);
    aVisit("OpenGWWebPage", OpenGWWebPage);
    aVisit("MakeChatForm", MakeChatForm);
    aVisit("CloseAllPrevImgViewer", CloseAllPrevImgViewer);
    aVisit("EmoticonSync", EmoticonSync);
    aVisit("Emoticons", Emoticons);
    aVisit("BuddyMgr", BuddyMgr);
    aVisit("MacroMgr", MacroMgr);
    aVisit("Session", Session);
  }
};

}  // namespace talk
