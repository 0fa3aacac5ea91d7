/*
 * Turns one stored message into the set of values the chat page draws, and interprets what the
 * user types or attaches before it is sent. The JSON overload of TalkMessageArgsOf wraps its
 * object and hands it to the TStoredMsg overload, which does the work with the number readers
 * below. Typed text goes through ParseChatCommand, whose Param has the form ChangeLogLevel takes.
 * The functions keep no state between calls; the one lasting effect is the process-wide logger
 * level.
 */
#include "ui/chatview/talk_view_logic.h"

#include <charconv>
#include <string_view>

#include "core/rooms/msg_body_crypto.h"
#include "foundation/runtime/logger.h"
#include "foundation/text/text_util.h"
#include "foundation/time/date_util.h"

namespace talk {
namespace {

// A number member, or a text member holding a whole number.
std::optional<int64_t> IntOf(const TStoredMsg& aMsg, std::string_view aKey) {
  switch (aMsg.Kind(aKey)) {
    case EJsonKind::jkInteger:
    case EJsonKind::jkFloat:
      return aMsg.Integer(aKey);
    case EJsonKind::jkString: {
      const std::string s = vorel::Trim(aMsg.Text(aKey));
      int64_t v = 0;
      const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      // The number must use up the whole trimmed text: " 12 " gives 12, while "12a", an empty text
      // and a value beyond 64 bits give nothing.
      if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return v;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

int ReadCountOf(const TStoredMsg& aMsg) {
  const auto rcnt = [&]() -> int {
    if (!aMsg.Has("rcnt")) return 0;
    return static_cast<int>(IntOf(aMsg, "rcnt").value_or(0));
  };
  // "readcnt" wins over "rcnt". One that is present but unreadable, such as "abc", still falls
  // back to "rcnt", and when neither gives a number the count is 0.
  if (!aMsg.Has("readcnt")) return rcnt();
  if (auto v = IntOf(aMsg, "readcnt")) return static_cast<int>(*v);
  return rcnt();
}

}  // namespace

std::string FileKBSizeText(int64_t aBytes) {
  if (aBytes < 0) aBytes = 0;
  int64_t kb = aBytes / 1024;
  // Any remainder counts as a full kilobyte: 1025 bytes become 2KB, while 0 stays 0KB.
  if (aBytes % 1024 > 0) ++kb;
  std::string digits = std::to_string(kb);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 bytes round up to
    // 1206, and at i = 1 three digits remain, so the result is "1,206KB".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out + "KB";
}

bool SubCommandShown(const std::string& aSubCmd, bool aOneNOne) {
  if (aOneNOne) return aSubCmd == "wr";
  return aSubCmd == "wr" || aSubCmd == "iv" || aSubCmd == "ex";
}

std::optional<TTalkMessageArgs> TalkMessageArgsOf(const TJson& aJsonMsg, EMsgStatus aMsgStatus,
                                                  EShowWay aShowWay, const TTalkMsgRoom& aRoom,
                                                  vorel::TDateTime aNow) {
  if (!aJsonMsg.is_object()) return std::nullopt;
  return TalkMessageArgsOf(TStoredMsg::View(aJsonMsg), aMsgStatus, aShowWay, aRoom, aNow);
}

std::optional<TTalkMessageArgs> TalkMessageArgsOf(const TStoredMsg& aMsg, EMsgStatus aMsgStatus,
                                                  EShowWay aShowWay, const TTalkMsgRoom& aRoom,
                                                  vorel::TDateTime aNow) {
  if (!aMsg.Has("body")) return std::nullopt;
  TTalkMessageArgs a;
  // Decryption has to come first: encoding afterwards escapes the markup characters of the
  // readable text, not those of its encrypted form.
  a.BodyText = vorel::HtmlEncode(
      DecryptMsgBody(aMsg.Text("body"), IsBcrp(aMsg), aMsg.Text("id"), aRoom.SecretKey));
  const std::string from = aMsg.Text("from");
  a.MsgType = aMsg.Has("type") ? aMsg.Text("type") : std::string("TEXT");
  if (a.MsgType == "GWLINK") {
    a.TalkUserName = aMsg.Has("writer")  ? aMsg.Text("writer")
                     : aMsg.Has("fromn") ? aMsg.Text("fromn")
                                         : from;
  } else {
    a.TalkUserName = aMsg.Has("fromn") ? aMsg.Text("fromn") : from;
  }
  a.MsgID = aMsg.Text("id");
  a.SubCMD = aMsg.Text("scmd");
  a.Date =
      aMsg.Has("date") ? aMsg.Text("date") : vorel::FormatDateTime("yyyy-mm-dd hh:nn:ss", aNow);
  a.ReadCnt = aRoom.IsBotRoom ? 0 : ReadCountOf(aMsg);
  a.DLFlag = "Y";
  a.Wid = a.Hei = 120;
  if (a.MsgType == "IMG" || a.MsgType == "BIN") {
    if (aMsgStatus == msTrySend) a.DLFlag = "N";
    a.FileName = aMsg.Text("attach");
    a.FileKBSize = FileKBSizeText(aMsg.Has("attachsz") ? IntOf(aMsg, "attachsz").value_or(0) : 0);
  } else if (a.MsgType == "GWLINK") {
    // A link message has no file, so the two file fields carry its title and its "url" instead.
    a.FileName = aMsg.Has("title") ? aMsg.Text("title") : std::string("로반티 알림");
    a.FileKBSize = aMsg.Text("url");
  } else if (a.MsgType == "EMOTICON") {
    const EJsonKind emoticon = aMsg.Kind("emoticon");
    // Without an "emoticon" member the 120 pixel default stays. A member of any kind switches to
    // the page's emoticon size, even one that is not an object and ends as "none".
    if (emoticon == EJsonKind::jkNone) {
      a.BodyText = "none";
    } else {
      a.Wid = a.Hei = kPageEmoticonSide;
      if (emoticon == EJsonKind::jkObject) {
        const std::string key = aMsg.SubText("emoticon", "dir") + aMsg.SubText("emoticon", "name");
        a.BodyText = aRoom.EmoticonBase64 ? aRoom.EmoticonBase64(key) : std::string();
      } else {
        a.BodyText = "none";
      }
    }
  }
  // Only the part before the first '#' is kept: "kim#2" becomes "kim". Without a '#', find returns
  // npos and substr keeps the whole text.
  a.TalkID = from.substr(0, from.find('#'));
  a.ShowWay = aShowWay;
  a.MsgStatus = aMsgStatus;
  return a;
}

TChatCommand ParseChatCommand(const std::string& aMsg) {
  TChatCommand c;
  if (aMsg.empty() || aMsg[0] != '>') return c;
  const size_t space = aMsg.find(' ');
  // ">file a b" splits into ">file" and "a b". Word and Param are filled even when the word turns
  // out to be unknown, so callers must decide by Cmd.
  c.Word = space == std::string::npos ? vorel::Trim(aMsg) : aMsg.substr(0, space);
  if (space != std::string::npos) c.Param = aMsg.substr(space + 1);
  // The word starts with ">", so two characters or more means more bytes.
  if (c.Word.size() < 2) return c;
  struct Entry {
    std::string_view Word;
    EChatCommand Cmd;
  };
  static constexpr Entry kWords[] = {
      {">i", EChatCommand::ccInvite},      {">ㅑ", EChatCommand::ccInvite},
      {">초대", EChatCommand::ccInvite},   {">c", EChatCommand::ccClose},
      {">ㅊ", EChatCommand::ccClose},      {">close", EChatCommand::ccClose},
      {">닫기", EChatCommand::ccClose},    {">e", EChatCommand::ccExit},
      {">ㄷ", EChatCommand::ccExit},       {">exit", EChatCommand::ccExit},
      {">나가기", EChatCommand::ccExit},   {">f", EChatCommand::ccFile},
      {">ㄹ", EChatCommand::ccFile},       {">file", EChatCommand::ccFile},
      {">파일전송", EChatCommand::ccFile}, {">파일", EChatCommand::ccFile},
      {">info", EChatCommand::ccInfo},     {">정보", EChatCommand::ccInfo},
      {">캡쳐", EChatCommand::ccCapture},  {">디버그", EChatCommand::ccDebug},
  };
  for (const Entry& e : kWords)
    if (c.Word == e.Word) {
      c.Cmd = e.Cmd;
      return c;
    }
  if (c.Word == ">loglevel" && !vorel::Trim(c.Param).empty()) c.Cmd = EChatCommand::ccLogLevel;
  return c;
}

bool ChangeLogLevel(const std::string& aParam) {
  static constexpr const char* kNames[] = {"lolDebug", "lolInfo", "lolWarn", "lolError"};
  const std::string p = vorel::Trim(aParam);
  int level = -1;
  const auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), level);
  // The whole parameter must be a number, so "2x" is refused, and the range check also keeps the
  // index into kNames valid.
  if (ec != std::errc() || ptr != p.data() + p.size() || level < 0 || level > 3) return false;
  vorel::gLoggerLevel.store(static_cast<uint8_t>(level));
  vorel::AddLog(vorel::lolSysInfo, std::string("ChangeLogLevel : ") + kNames[level]);
  return true;
}

std::string FileSendRefusal(int64_t aSize, const std::string& aErrMsg, int64_t aLimitBytes) {
  if (aSize <= 0) return "해당 파일이 다른프로그램에서 사용중이면, 첨부할 수 없습니다. " + aErrMsg;
  // A file of exactly aLimitBytes passes. The note gives the limit in whole megabytes, so
  // 104857600 reads as 100MB.
  if (aSize > aLimitBytes)
    return "파일은 최대 " + std::to_string(aLimitBytes / 1048576) + "MB까지 전송 할 수 있습니다.";
  return {};
}

}  // namespace talk
