/*
 * Decides what a key press, a typed ">" command or a send request means in the talk view, and acts
 * through the room and a set of callbacks. TalkKeyAction only maps a key to an action and changes
 * nothing, while the TTalkViewActions methods call the room. Sends pass an empty optional to the
 * room, and whatever it puts there goes to ShowSentMsg. Typed invitations join the same path
 * through doUserInviteProcess. Callbacks may be unset, so each is tested before it is called.
 */
#include "ui/chat/talk_view_actions.h"

#include <QString>

#include "comm/protocol/client_lib.h"
#include "core/rooms/chat_room.h"
#include "foundation/runtime/logger.h"

namespace talk {

namespace {

bool OneOf(const QString& aWord, std::initializer_list<const char*> aWords) {
  for (const char* w : aWords)
    if (aWord == QString::fromUtf8(w)) return true;
  return false;
}

}  // namespace

// The order of the tests matters: the page shortcuts and Escape come before the check that drops
// input-field and Ctrl keys, so Escape works from any focus. Plain "+" and "-" are matched by
// text, so they zoom from any focus but the input.
ETalkKeyAction TalkKeyAction(int aKey, const QString& aText, Qt::KeyboardModifiers aMods,
                             ETalkKeyFocus aFocus, bool aEmoticonOpen) {
  const bool inPage = aFocus == ETalkKeyFocus::Page;
  const bool ctrl = aMods & (Qt::ControlModifier | Qt::MetaModifier);
  const bool keypad = aMods & Qt::KeypadModifier;
  if (aKey == Qt::Key_Backspace && (aMods & Qt::ShiftModifier) && inPage)
    return ETalkKeyAction::LoadAllMsg;
  if (aKey == Qt::Key_Home && ctrl && inPage) return ETalkKeyAction::LoadAllMsg;
  if (aKey == Qt::Key_Escape)
    return aEmoticonOpen ? ETalkKeyAction::CloseEmoticon : ETalkKeyAction::CloseWindow;
  if (keypad && ctrl && inPage) {
    if (aKey == Qt::Key_Plus) return ETalkKeyAction::ZoomIn;
    if (aKey == Qt::Key_Minus) return ETalkKeyAction::ZoomOut;
  }
  // Typed into the message input these are text, not zoom keys.
  if (aFocus == ETalkKeyFocus::Input || ctrl) return ETalkKeyAction::None;
  if (aText == "+") return ETalkKeyAction::ZoomIn;
  if (aText == "-") return ETalkKeyAction::ZoomOut;
  return ETalkKeyAction::None;
}

TTalkViewActions::TTalkViewActions(std::shared_ptr<TChatRoom> aChatRoom)
    : FChatRoom(std::move(aChatRoom)) {}

// The range check also guards the index into kNames. " 2 " sets level 2 and logs "lolWarn"; "4" or
// "abc" returns false and leaves the level as it was.
bool TTalkViewActions::ChangeLogLevel(const std::string& aParam) {
  static const char* const kNames[] = {"lolDebug", "lolInfo", "lolWarn", "lolError"};
  const QString p = QString::fromStdString(aParam).trimmed();
  bool ok = false;
  const int level = p.toInt(&ok);
  if (!ok || level < 0 || level > 3) return false;
  vorel::gLoggerLevel = static_cast<uint8_t>(level);
  vorel::AddLog(vorel::lolSysInfo, std::string("ChangeLogLevel : ") + kNames[level]);
  return true;
}

// True means the text was taken as a command, even if nothing came of it; false means no command
// matched. ">i kim;lee" splits at the first space into ">i" and "kim;lee", while "> hello" leaves
// only ">" and is rejected as too short.
bool TTalkViewActions::doMarkDown(const std::string& aMsg) {
  const QString msg = QString::fromStdString(aMsg);
  if (!msg.startsWith('>')) return false;
  const QString trimmed = msg.trimmed();
  const qsizetype space = msg.indexOf(' ');
  const QString word = space < 0 ? trimmed : msg.left(space);
  if (word.size() < 2) return false;
  const std::string param = space < 0 ? std::string() : msg.mid(space + 1).toStdString();
  const bool secret = FChatRoom && FChatRoom->GetChatRoomType() == rtSecret;
  if (OneOf(word, {">i", ">ㅑ", ">초대"})) {
    // In a secret room the command is still consumed, but nobody is invited and no dialog opens.
    if (!secret) {
      if (!QString::fromStdString(param).trimmed().isEmpty())
        doUserInviteProcess(param);
      else if (OpenAddMembers)
        OpenAddMembers();
    }
    return true;
  }
  auto run = [](const std::function<void()>& f) {
    if (f) f();
    return true;
  };
  if (OneOf(word, {">c", ">ㅊ", ">close", ">닫기"})) return run(CloseWindow);
  if (OneOf(word, {">e", ">ㄷ", ">exit", ">나가기"})) return run(ExitRoom);
  if (OneOf(word, {">f", ">ㄹ", ">file", ">파일전송", ">파일"})) return run(SendFile);
  if (OneOf(word, {">info", ">정보"})) return run(ShowRoomInfo);
  if (OneOf(word, {">캡쳐"})) return run(CaptureChatRoom);
  if (OneOf(word, {">디버그"})) {
    if (FChatRoom) FChatRoom->doDebug();
    return true;
  }
  // Without a space this falls through to false; with one it returns true even when ChangeLogLevel
  // rejects the value.
  if (word == ">loglevel" && space >= 0) {
    ChangeLogLevel(param);
    return true;
  }
  return false;
}

void TTalkViewActions::doMsgSend(const std::string& aText, bool aFileAttach,
                                 const std::string& aMacFilePath) {
  if (!FChatRoom) return;
  FIsScrollEnd = true;
  if (aFileAttach) {
    const std::string path = aMacFilePath.empty() ? aText : aMacFilePath;
    std::string err;
    const int64_t size = getFileSize(path, err);
    // An empty file is refused along with one whose size can't be read.
    if (size <= 0) {
      if (ShowInputNote)
        ShowInputNote("해당 파일이 다른프로그램에서 사용중이면, 첨부할 수 없습니다. " + err);
      return;
    }
    const int64_t limit = FChatRoom->GetFileUploadLimitBytes();
    // A file of exactly the limit passes. The note divides by 1048576 and rounds down, so 10485760
    // bytes reads as 10MB.
    if (size > limit) {
      if (ShowInputNote)
        ShowInputNote("파일은 최대 " + std::to_string(limit / 1048576) +
                      "MB까지 전송 할 수 있습니다.");
      return;
    }
  }
  std::optional<TJson> sent;
  FChatRoom->trySendMsg(aText, sent, aFileAttach, aMacFilePath);
  if (sent && ShowSentMsg) ShowSentMsg(*sent);
  if (aFileAttach && FocusInput) FocusInput();
}

void TTalkViewActions::doEmoticonSend(const std::string& aEmoticonId) {
  if (!FChatRoom) return;
  FIsScrollEnd = true;
  std::optional<TJson> sent;
  FChatRoom->trySendEmoticon(aEmoticonId, sent);
  if (sent && ShowSentMsg) ShowSentMsg(*sent);
}

void TTalkViewActions::doUserInviteProcess(const std::string& aInviteUserList) {
  if (!FChatRoom || QString::fromStdString(aInviteUserList).trimmed().isEmpty()) return;
  if (FChatRoom->IsBotChatRoom()) return;
  std::optional<TJson> msg;
  FChatRoom->AddUserFromUI(aInviteUserList, msg);
  // In a rtOneNOne room the resulting message is not shown here, even when the room returns one.
  if (msg && FChatRoom->GetChatRoomType() != rtOneNOne && ShowSentMsg) ShowSentMsg(*msg);
}

}  // namespace talk
