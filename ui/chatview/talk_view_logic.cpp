#include "ui/chatview/talk_view_logic.h"

#include <charconv>
#include <string_view>

#include "comm/protocol/client_lib.h"
#include "foundation/runtime/logger.h"
#include "foundation/time/date_util.h"

namespace talk {
namespace {

// A JSON number, or a text holding a whole number.
std::optional<int64_t> IntOf(const TJson& aValue) {
  if (aValue.is_number_integer()) return aValue.get<int64_t>();
  if (aValue.is_number()) return static_cast<int64_t>(aValue.get<double>());
  if (aValue.is_string()) {
    const std::string s = Trim(aValue.get<std::string>());
    int64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return v;
  }
  return std::nullopt;
}

std::string TextOf(const TJson& aMsg, const char* aKey) {
  auto it = aMsg.find(aKey);
  if (it == aMsg.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

bool Has(const TJson& aMsg, const char* aKey) {
  return aMsg.contains(aKey);
}

int ReadCountOf(const TJson& aMsg) {
  const auto rcnt = [&]() -> int {
    auto it = aMsg.find("rcnt");
    if (it == aMsg.end()) return 0;
    return static_cast<int>(IntOf(*it).value_or(0));
  };
  auto it = aMsg.find("readcnt");
  if (it == aMsg.end()) return rcnt();
  if (auto v = IntOf(*it)) return static_cast<int>(*v);
  return rcnt();
}

}  // namespace

std::string FileKBSizeText(int64_t aBytes) {
  if (aBytes < 0) aBytes = 0;
  int64_t kb = aBytes / 1024;
  if (aBytes % 1024 > 0) ++kb;
  std::string digits = std::to_string(kb);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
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
  if (!aJsonMsg.is_object() || !Has(aJsonMsg, "body")) return std::nullopt;
  TTalkMessageArgs a;
  a.BodyText = HtmlEncode(DecryptJsonBodyField(aJsonMsg, aRoom.SecretKey));
  const std::string from = TextOf(aJsonMsg, "from");
  a.MsgType = Has(aJsonMsg, "type") ? TextOf(aJsonMsg, "type") : std::string("TEXT");
  if (a.MsgType == "GWLINK") {
    a.TalkUserName = Has(aJsonMsg, "writer")  ? TextOf(aJsonMsg, "writer")
                     : Has(aJsonMsg, "fromn") ? TextOf(aJsonMsg, "fromn")
                                              : from;
  } else {
    a.TalkUserName = Has(aJsonMsg, "fromn") ? TextOf(aJsonMsg, "fromn") : from;
  }
  a.MsgID = TextOf(aJsonMsg, "id");
  a.SubCMD = TextOf(aJsonMsg, "scmd");
  a.Date = Has(aJsonMsg, "date") ? TextOf(aJsonMsg, "date")
                                 : vorel::FormatDateTime("yyyy-mm-dd hh:nn:ss", aNow);
  a.ReadCnt = aRoom.IsBotRoom ? 0 : ReadCountOf(aJsonMsg);
  a.DLFlag = "Y";
  a.Wid = a.Hei = 120;
  if (a.MsgType == "IMG" || a.MsgType == "BIN") {
    if (aMsgStatus == msTrySend) a.DLFlag = "N";
    a.FileName = TextOf(aJsonMsg, "attach");
    auto it = aJsonMsg.find("attachsz");
    a.FileKBSize = FileKBSizeText(it == aJsonMsg.end() ? 0 : IntOf(*it).value_or(0));
  } else if (a.MsgType == "GWLINK") {
    a.FileName = Has(aJsonMsg, "title") ? TextOf(aJsonMsg, "title") : std::string("로반티 알림");
    a.FileKBSize = TextOf(aJsonMsg, "url");
  } else if (a.MsgType == "EMOTICON") {
    auto it = aJsonMsg.find("emoticon");
    if (it == aJsonMsg.end()) {
      a.BodyText = "none";
    } else {
      a.Wid = a.Hei = 60;
      if (it->is_object()) {
        const std::string key = TextOf(*it, "dir") + TextOf(*it, "name");
        a.BodyText = aRoom.EmoticonBase64 ? aRoom.EmoticonBase64(key) : std::string();
      } else {
        a.BodyText = "none";
      }
    }
  }
  a.TalkID = from.substr(0, from.find('#'));
  a.ShowWay = aShowWay;
  a.MsgStatus = aMsgStatus;
  return a;
}

TChatCommand ParseChatCommand(const std::string& aMsg) {
  TChatCommand c;
  if (aMsg.empty() || aMsg[0] != '>') return c;
  const size_t space = aMsg.find(' ');
  c.Word = space == std::string::npos ? Trim(aMsg) : aMsg.substr(0, space);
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
  if (c.Word == ">loglevel" && !Trim(c.Param).empty()) c.Cmd = EChatCommand::ccLogLevel;
  return c;
}

bool ChangeLogLevel(const std::string& aParam) {
  static constexpr const char* kNames[] = {"lolDebug", "lolInfo", "lolWarn", "lolError"};
  const std::string p = Trim(aParam);
  int level = -1;
  const auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), level);
  if (ec != std::errc() || ptr != p.data() + p.size() || level < 0 || level > 3) return false;
  vorel::gLoggerLevel.store(static_cast<uint8_t>(level));
  vorel::AddLog(vorel::lolSysInfo, std::string("ChangeLogLevel : ") + kNames[level]);
  return true;
}

std::string FileSendRefusal(int64_t aSize, const std::string& aErrMsg, int64_t aLimitBytes) {
  if (aSize <= 0) return "해당 파일이 다른프로그램에서 사용중이면, 첨부할 수 없습니다. " + aErrMsg;
  if (aSize > aLimitBytes)
    return "파일은 최대 " + std::to_string(aLimitBytes / 1048576) + "MB까지 전송 할 수 있습니다.";
  return {};
}

}  // namespace talk
