// The acting half of the talk view that does not need the chat page: the
// ">" chat commands, the checks before a file is sent, the sending of texts
// and files through the room, the invitations (typed, from the add-members
// dialog, dropped chart nodes) and the decision of what a key of the chat
// window does. The talk view fills the host callbacks with its page, its
// dialogs and its window; tests fill them with recorders. Main thread only.
#pragma once

#include <QKeyEvent>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "comm/transport/json.h"

namespace talk {

class TChatRoom;

// What a key of the chat window does.
enum class ETalkKeyAction { None, LoadAllMsg, CloseEmoticon, CloseWindow, ZoomIn, ZoomOut };

// Where the focus is when the key arrives.
enum class ETalkKeyFocus { Page, Input, Other };

// The key table: Shift+Backspace and Ctrl+Home in the page load every
// message; Esc closes the emoticon picker, else the window; Ctrl with the
// keypad plus or minus in the page zooms; the characters "+" and "-" zoom,
// except while the message input has the focus (there they are text).
ETalkKeyAction TalkKeyAction(int aKey, const QString& aText, Qt::KeyboardModifiers aMods,
                             ETalkKeyFocus aFocus, bool aEmoticonOpen);

class TTalkViewActions {
 public:
  explicit TTalkViewActions(std::shared_ptr<TChatRoom> aChatRoom);

  // The ">" commands; true when aMsg was one (it is then not sent).
  bool doMarkDown(const std::string& aMsg);
  // A text, or with aFileAttach a file (aMacFilePath, else aText, is its
  // path), checked and handed to the room; what the room sent is shown.
  void doMsgSend(const std::string& aText, bool aFileAttach, const std::string& aMacFilePath);
  void doEmoticonSend(const std::string& aEmoticonId);
  // The talk ids (";"-joined) to invite; nothing for an empty list or in a
  // bot room.
  void doUserInviteProcess(const std::string& aInviteUserList);
  // The secret room's key has arrived (aValue) or not: whether the input
  // may be used now.
  static bool InputEnabledByKey(bool aValue) { return aValue; }
  // ">loglevel": 0 to 3 become the logging level; true when changed.
  static bool ChangeLogLevel(const std::string& aParam);

  const std::shared_ptr<TChatRoom>& ChatRoom() const { return FChatRoom; }
  bool IsScrollEnd() const { return FIsScrollEnd; }
  void SetScrollEnd(bool aValue) { FIsScrollEnd = aValue; }

  // ---- The host (unset members do nothing)
  // A note over the input area.
  std::function<void(const std::string& aText)> ShowInputNote;
  // A message the room has just sent, to be shown at the bottom.
  std::function<void(const TJson& aMsg)> ShowSentMsg;
  std::function<void()> CloseWindow;
  std::function<void()> ExitRoom;         // "대화방 나가기"
  std::function<void()> SendFile;         // choose a file and send it
  std::function<void()> ShowRoomInfo;     // the room information dialog
  std::function<void()> CaptureChatRoom;  // send a picture of the window
  std::function<void()> OpenAddMembers;   // the add-members dialog
  std::function<void()> FocusInput;       // after a file

 private:
  std::shared_ptr<TChatRoom> FChatRoom;
  bool FIsScrollEnd = true;
};

}  // namespace talk
