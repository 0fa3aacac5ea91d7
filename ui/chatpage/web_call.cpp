/*
 * Reads the text the chat page sends back and turns it into something the view can act on.
 * ClassifyPageAddress sorts a text by its scheme; commands and callbacks are then cut into fields
 * by SplitPageFields, and the first field is the word that decides the rest. Command words are
 * looked up in kCommandRows, which also says which parameter fills which member of the message. A
 * selection is the exception: it is taken from the raw text and put on the clipboard, so no
 * message comes of it. The functions keep no state between calls.
 */
#include "ui/chatpage/web_call.h"

#include <cstddef>
#include <utility>

#include "foundation/runtime/logger.h"
#include "platform/desktop/desktop_shell.h"
#include "platform/qt/clipboard.h"

namespace talk {

namespace {

// The colon belongs to the prefix, so a longer scheme that merely begins with the same letters
// does not match.
constexpr std::string_view kWebCallScheme = "webcall:";
constexpr std::string_view kCallbackScheme = "callback:";

bool StartsWith(std::string_view aText, std::string_view aPrefix) {
  return aText.size() >= aPrefix.size() && aText.compare(0, aPrefix.size(), aPrefix) == 0;
}

// The fields behind the first ':' of a command or callback text.
std::vector<std::string> FieldsAfterColon(std::string_view aUrl) {
  // Only the first colon ends the scheme. Later ones stay in the fields, so webcall:gwlink,a:b
  // gives gwlink and a:b.
  const std::size_t colon = aUrl.find(':');
  if (colon == std::string_view::npos) return {};
  return SplitPageFields(aUrl.substr(colon + 1));
}

// A row maps parameters to members by number. For filedn, webcall:filedn,u1,m7 puts m7 into MsgID
// (2) and u1 into WriterTalkId (1), and the members marked 0 stay empty.
struct TCommandRow {
  std::string_view Word;
  TWebCallCmdType Type;
  // Which parameter fills which field: 0 none, 1 to 3 the parameter.
  int TalkID, MsgID, WriterTalkId, InfoMsg, Option;
};

// The page's command words and what each fills (compared exactly).
constexpr TCommandRow kCommandRows[] = {
    {"filesel", wccFileOpen, 1, 2, 0, 0, 0},
    {"fileopen", wccFileOpen, 1, 2, 0, 0, 0},
    {"filedn", wccFileDown, 0, 2, 1, 0, 0},
    {"msgdel", wccMsgMangePopup, 1, 2, 0, 0, 0},
    {"msgcontextmenu", wccMsgMangePopup, 1, 2, 0, 0, 0},
    {"loadprev", wccLoadPrevMsg, 0, 0, 0, 0, 0},
    {"fileopenstore", wccOpenStore, 0, 2, 0, 0, 0},
    {"msgretry", wccMsgRetry, 0, 2, 0, 0, 0},
    {"contextmenu", wccContextMenu, 0, 0, 0, 0, 0},
    {"gwlink", wccGWLink, 0, 0, 0, 1, 0},
    {"profileclick", wccProfileClick, 1, 0, 0, 0, 0},
    {"scroll", wccScroll, 1, 2, 0, 0, 3},
    {"cancelEmoticonSending", wccCancelEmoticonSending, 0, 0, 0, 0, 0},
    {"confirmEmoticonSending", wccConfirmEmoticonSending, 0, 0, 0, 0, 0},
    {"IEESCKeypressed", wccIEESCKeypressed, 0, 0, 0, 0, 0},
    {"IECopyKeypressed", wccIECopyKeypressed, 0, 0, 0, 0, 0},
    {"stopScrollHold", wccStopScrollHold, 0, 0, 0, 0, 0},
    {"loadallmsg", wccLoadAllMsg, 0, 0, 0, 0, 0},
    {"inczoomlevel", wccIncZoomLevel, 0, 0, 0, 0, 0},
    {"deczoomlevel", wccDecZoomLevel, 0, 0, 0, 0, 0},
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

TPageAddressKind ClassifyPageAddress(std::string_view aUrl) {
  if (StartsWith(aUrl, kWebCallScheme)) return TPageAddressKind::Command;
  if (StartsWith(aUrl, kCallbackScheme)) return TPageAddressKind::Callback;
  return TPageAddressKind::Link;
}

std::vector<std::string> SplitPageFields(std::string_view aText) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  const std::size_t n = aText.size();
  // Each turn reads one field and stops at the comma behind it. The text "a,b"x,c gives two
  // fields, a,bx and c: the comma inside the quotes is kept, the quotes go, and the x after them
  // is appended.
  while (true) {
    std::string field;
    if (i < n && aText[i] == '"') {
      // A quoted field: to the next lone quote; "" stands for one quote.
      ++i;
      while (i < n) {
        if (aText[i] == '"') {
          if (i + 1 < n && aText[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += aText[i++];
      }
      // Whatever stands between the closing quote and the next comma
      // belongs to the field as well.
      while (i < n && aText[i] != ',') field += aText[i++];
    } else {
      while (i < n && aText[i] != ',') field += aText[i++];
    }
    fields.push_back(std::move(field));
    // Tested before the comma is skipped, so that a trailing comma still yields an empty last
    // field: x, gives x and an empty one.
    if (i >= n) break;
    ++i;  // the comma
  }
  // Empty text has produced one empty field by now; the callers expect an empty list for it. A
  // lone comma keeps its two empty fields.
  if (fields.size() == 1 && fields[0].empty()) fields.clear();
  return fields;
}

std::unique_ptr<TWMsgWebCallMsg> ParseWebCallCommand(std::string_view aUrl) {
  const std::vector<std::string> fields = FieldsAfterColon(aUrl);
  if (fields.empty()) return nullptr;
  const std::string& word = fields[0];
  auto param = [&](int aIndex) -> std::string {
    // Index 0 means the row does not use this member. A parameter the page left out reads as empty
    // too, so a short command still becomes a message.
    if (aIndex <= 0 || static_cast<std::size_t>(aIndex) >= fields.size()) return {};
    return fields[static_cast<std::size_t>(aIndex)];
  };
  for (const TCommandRow& row : kCommandRows) {
    if (row.Word != word) continue;
    auto msg = std::make_unique<TWMsgWebCallMsg>();
    msg->CmdType = row.Type;
    msg->TalkID = param(row.TalkID);
    msg->MsgID = param(row.MsgID);
    msg->WriterTalkId = param(row.WriterTalkId);
    msg->InfoMsg = param(row.InfoMsg);
    msg->Option = param(row.Option);
    return msg;
  }
  return nullptr;
}

std::string UrlDecodeText(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size(); ++i) {
    // Two characters must follow the percent sign. %41 becomes 4 * 16 + 1 = 65, the letter A,
    // while %4 at the end and %zz are copied as they stand. A plus sign is not turned into a
    // space.
    if (aText[i] == '%' && i + 2 < aText.size()) {
      const int hi = HexValue(aText[i + 1]);
      const int lo = HexValue(aText[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += aText[i];
  }
  return out;
}

bool WebCallSelectionHtml(std::string_view aUrl, std::string& aHtml) {
  const std::vector<std::string> fields = FieldsAfterColon(aUrl);
  if (fields.empty() || fields[0] != "getselection") return false;
  // The fields only served to recognise the word. The selection itself is cut from the raw text,
  // because its commas and quotes belong to it: getselection,a,b%21 gives a,b! and not just a. The
  // colon is there, or the fields would have been empty.
  const std::size_t colon = aUrl.find(':');
  const std::string_view rest = aUrl.substr(colon + 1);
  const std::size_t comma = rest.find(',');
  const std::string_view text =
      comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  aHtml = "<p>" + UrlDecodeText(text) + "</p>";
  return true;
}

std::unique_ptr<TWMsgWebCallMsg> HandleWebCallCommand(std::string_view aUrl) {
  std::string html;
  if (WebCallSelectionHtml(aUrl, html)) {
    vorel::TFmxClipboard::SetHtmlText(html);
    // Null tells the caller that nothing is left to queue, the same answer as for an unknown word.
    return nullptr;
  }
  return ParseWebCallCommand(aUrl);
}

bool OpenPageLink(const std::string& aUrl) {
  return vorel::ShellURLOpen(aUrl, std::string()) == 0;
}

bool ParseFindTextCallback(std::string_view aUrl, int& aCount) {
  const std::vector<std::string> fields = FieldsAfterColon(aUrl);
  if (fields.size() < 3 || fields[0] != "findtext") return false;
  const std::string& count = fields[2];
  long value = 0;
  // At most nine characters, sign included, so the value stays within 999999999 and fits an int
  // without an overflow check in the loop.
  bool ok = !count.empty() && count.size() <= 9;
  std::size_t i = 0;
  bool negative = false;
  if (ok && (count[0] == '-' || count[0] == '+')) {
    negative = count[0] == '-';
    i = 1;
    ok = count.size() > 1;
  }
  for (; ok && i < count.size(); ++i) {
    if (count[i] < '0' || count[i] > '9') {
      ok = false;
      break;
    }
    value = value * 10 + (count[i] - '0');
  }
  // A count that is not a number still makes a valid callback: 12x reports 0 and returns true, +12
  // reports 12.
  aCount = ok ? static_cast<int>(negative ? -value : value) : 0;
  return true;
}

std::string RedactPageAddress(std::string_view aUrl) {
  switch (ClassifyPageAddress(aUrl)) {
    case TPageAddressKind::Command:
    case TPageAddressKind::Callback: {
      const std::size_t colon = aUrl.find(':');
      std::string_view rest = aUrl.substr(colon + 1);
      const std::size_t comma = rest.find(',');
      std::string word(rest.substr(0, comma));
      // The word comes from the page, so its length is limited and control characters are
      // replaced; a line break in it would otherwise split the log entry.
      if (word.size() > 32) word.resize(32);
      for (char& c : word)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
      return std::string(aUrl.substr(0, colon + 1)) + word +
             (comma == std::string_view::npos ? "" : ",...");
    }
    case TPageAddressKind::Link: {
      const std::size_t colon = aUrl.find(':');
      // A text without a colon, or with one beyond position 16, has no scheme worth showing.
      // Otherwise mailto:someone is logged as mailto:... and nothing more.
      if (colon == std::string_view::npos || colon > 16) return "(link)";
      return std::string(aUrl.substr(0, colon + 1)) + "...";
    }
  }
  return {};
}

}  // namespace talk
