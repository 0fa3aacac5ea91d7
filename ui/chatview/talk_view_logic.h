// What the talk view decides without widgets: how a stored or received
// message becomes the page's fifteen values, which sub-commands a room shows,
// the ">" chat commands typed into the input, the logging level they change,
// and the checks on a file before it is sent. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "comm/protocol/cmd.h"
#include "comm/transport/json.h"
#include "core/rooms/stored_msg.h"
#include "foundation/time/date_time.h"
#include "ui/chatpage/page_script.h"

namespace talk {

// The page shows an emoticon this many pixels wide and high.
inline constexpr int kPageEmoticonSide = 60;

// What the message's room changes in its page values.
struct TTalkMsgRoom {
  bool IsBotRoom = false;  // read counts are always 0
  std::string SecretKey;   // the room key of a secret room, or empty
  // The inline Base64 picture of an emoticon by its directory followed by
  // its name; empty for an unknown emoticon. Unset: every emoticon unknown.
  std::function<std::string(const std::string& aKey)> EmoticonBase64;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("EmoticonBase64", EmoticonBase64);
  }
};

// The page values of one message, or none for a message without "body".
// aNow gives the date of a message that carries none. A stored message is
// read in place (its members are read as the parsed object gives them).
std::optional<TTalkMessageArgs> TalkMessageArgsOf(const TStoredMsg& aMsg, EMsgStatus aMsgStatus,
                                                  EShowWay aShowWay, const TTalkMsgRoom& aRoom,
                                                  vorel::TDateTime aNow);
std::optional<TTalkMessageArgs> TalkMessageArgsOf(const TJson& aJsonMsg, EMsgStatus aMsgStatus,
                                                  EShowWay aShowWay, const TTalkMsgRoom& aRoom,
                                                  vorel::TDateTime aNow);
// "attachsz" bytes as whole kilobytes, rounded up, "#,##0" and "KB".
std::string FileKBSizeText(int64_t aBytes);
// Only written messages, invitations and exits are shown, and in a
// one-to-one room only written messages.
bool SubCommandShown(const std::string& aSubCmd, bool aOneNOne);

// ---- The ">" chat commands

enum class EChatCommand : std::uint8_t {
  ccNone,      // not a command: the text is sent as a message
  ccInvite,    // ">i", ">ㅑ", ">초대"
  ccClose,     // ">c", ">ㅊ", ">close", ">닫기"
  ccExit,      // ">e", ">ㄷ", ">exit", ">나가기"
  ccFile,      // ">f", ">ㄹ", ">file", ">파일전송", ">파일"
  ccInfo,      // ">info", ">정보"
  ccCapture,   // ">캡쳐"
  ccDebug,     // ">디버그"
  ccLogLevel,  // ">loglevel" with a parameter
};

struct TChatCommand {
  EChatCommand Cmd = EChatCommand::ccNone;
  std::string Word;   // the command word, ">" included
  std::string Param;  // the text after the first space
};

// A text is a command when it starts with ">" and its command word (the
// whole trimmed text without a space, else the text before the first space)
// is longer than ">" alone and one of the words above; words are compared
// exactly (the Hangul forms are the same keys typed with the Korean layout).
TChatCommand ParseChatCommand(const std::string& aMsg);

// ">loglevel": a parameter of 0 to 3 becomes the process's logging level
// (logged at lolSysInfo as "ChangeLogLevel : " and the level's name); any
// other parameter changes nothing. True when the level changed.
bool ChangeLogLevel(const std::string& aParam);

// ---- Sending files

// The note shown over the input instead of sending a file of aSize bytes
// (-1 with aErrMsg when it could not be read), or empty when it may go:
// an empty, locked or missing file, or one above aLimitBytes.
std::string FileSendRefusal(int64_t aSize, const std::string& aErrMsg, int64_t aLimitBytes);

}  // namespace talk
