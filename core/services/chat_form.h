// The chat window as the rooms see it: the room registry makes one window per
// open room, binds itself to the window's destroy notification, and asks it
// to show, to send, and to keep forwarded items until its page is ready. The
// chat view inside the window binds the room's eleven events to its own
// operations (IChatViewEvents). The real window belongs to the chat-window
// layer; tests use recording fakes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "comm/protocol/cmd.h"
#include "comm/transport/json.h"
#include "core/db/db_mgr.h"
#include "core/rooms/stored_msg.h"

namespace talk {

class TChatRoom;
struct TRoomBuddy;
struct TRoomFileStatus;

// What a chat view does with the room's events (talk view or meeting view).
// The room relies on no result.
class IChatViewEvents {
 public:
  virtual ~IChatViewEvents() = default;
  // Sorts the list and adds the messages at the bottom (ascending) or at the
  // top (descending), then updates the title.
  virtual void onChatRoomNewMsgEvent(TDbMsgList& aMsgList, EShowWay aShowWay) = 0;
  // The room's loads arrive here, as stored texts; a view that reads the
  // messages in place takes them so; by default they are parsed and go to
  // onChatRoomNewMsgEvent.
  virtual void onChatRoomNewMsgPage(TStoredMsgPage& aPage, EShowWay aShowWay) {
    TDbMsgList list = aPage.ToMsgList();
    onChatRoomNewMsgEvent(list, aShowWay);
  }
  // Lowers the read counts of the messages dated in (aFromDate, aToDate].
  virtual void onChatRoomMsgReadEvent(const std::string& aReadTalkId, TDateTime aFromDate,
                                      TDateTime aToDate) = 0;
  virtual void onChatRoomMsgPubComplete(const std::string& aMsgId, TDateTime aDate,
                                        EMsgStatus aMsgStatus) = 0;
  virtual void onChatRoomFileUploadStatusEvent(const TRoomFileStatus& aMsgObj) = 0;
  virtual void onChatRoomFileDownloadStatusEvent(const TRoomFileStatus& aMsgObj) = 0;
  virtual void onChatRoomMoreUnreadMsgEvent(bool aMoreUnreadMsg) = 0;
  virtual void onChatRoomAssignSecretKey(bool aValue) = 0;
  virtual void OnChatRoomAddManualMsgEvent(const TJson& aJsonMsg, EShowWay aShowWay) = 0;
  virtual void onChatRoomTalkUserInOutEvent(const std::string& aTalkId, bool aIsAdd) = 0;
  virtual void OnChatRoomUpdateBudyProfile(const TRoomBuddy& aBuddy) = 0;
  virtual void OnChatRoomTitleUpdateEvent(TChatRoom& aChatRoom) = 0;
};

// Binds every event slot of the room to the view; the view must outlive the
// binding (it unbinds before it goes).
void BindChatViewEvents(TChatRoom& aChatRoom, IChatViewEvents& aView);
// Clears the slots and tells the room that its page no longer shows it.
void UnbindChatViewEvents(TChatRoom& aChatRoom);

// One chat window.
class IChatForm {
 public:
  virtual ~IChatForm() = default;

  // Creates the view for the room's kind and gives the room to it (the view
  // binds the room's events). Called again when the registry replaces the
  // room of an open window.
  virtual void setChatRoom(std::shared_ptr<TChatRoom> aChatRoom) = 0;
  virtual std::shared_ptr<TChatRoom> getChatRoom() const = 0;
  // Shows the window and brings it to the foreground.
  virtual void ShowForm() = 0;
  // Activates the view as after a click on a desktop notice.
  virtual void ShowByNotiClicked() = 0;
  // The window is the active window.
  virtual bool Active() const = 0;
  // Hands a text (or, with aIsFile, a file path) to the view's send.
  virtual void doMsgSend(const std::string& aText, bool aIsFile) = 0;
  virtual void doEmoticonSend(const TJson& aEmoticon) = 0;
  // Items sent once the page is ready: a file (kind 1), a text (0), an
  // emoticon (2).
  virtual void ReserveForwardAttachMsg(const std::string& aFilePath) = 0;
  virtual void ReserveForwardTextMsg(const std::string& aText) = 0;
  virtual void ReserveForwardEmoticonMsg(TJson aEmoticon) = 0;
  virtual void updateDomainPolicy() = 0;
  // Deferred release: the window goes after its current event and then
  // raises FOnChatRoomDestroy.
  virtual void Release() = 0;

  // The folder of the window's setting files.
  std::string FAppSettingPath;
  // Raised with the room id when the window is destroyed.
  std::function<void(const std::string& aRoomId)> FOnChatRoomDestroy;
};

// Makes the hidden window of a room (the registry's makeChatRoomForm).
using TChatFormFactory =
    std::function<std::shared_ptr<IChatForm>(const std::string& aRoomId, ERoomType aRoomType)>;

}  // namespace talk
