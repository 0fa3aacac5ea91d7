// What the chat page sends back: command addresses ("webcall:word,p1,p2,p3"),
// callbacks ("callback:findtext,text,count") and plain links, and the message
// object that carries one command to the chat view's main-thread handler.
//
// An address is a command only when its scheme is exactly "webcall" (a
// callback only when it is exactly "callback"): a "webcall:" somewhere inside
// a link the user clicked is a link, not a command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ipc/wmsg.h"

namespace talk {

enum TWebCallCmdType : std::uint8_t {
  wccUnknown = 0,
  wccMsgMangePopup = 1,
  wccFileOpen = 2,
  wccFileDown = 3,
  wccLoadPrevMsg = 4,
  wccFileDNFailure = 5,
  wccInfoMsg = 6,
  wccOpenStore = 7,
  wccMsgRetry = 8,
  wccLoadProfile = 9,
  wccLoadTemplete = 10,
  wccFileUpload = 11,
  wccFileUploadEnd = 12,
  wccMsgInputPaste = 13,
  wccContextMenu = 14,
  wccInviteUsers = 15,
  wccFormResize = 16,
  wccGWLink = 17,
  wccProfileClick = 18,
  wccScroll = 19,
  wccDebug = 20,
  wccLoadAllMsg = 21,
  wccCancelEmoticonSending = 22,
  wccConfirmEmoticonSending = 23,
  wccIEESCKeypressed = 24,
  wccIECopyKeypressed = 25,
  wccStopScrollHold = 26,
  wccIncZoomLevel = 27,
  wccDecZoomLevel = 28,
};

// One page command on its way to the chat view (freed by its handler).
class TWMsgWebCallMsg : public vorel::TWMsgObj {
 public:
  TWebCallCmdType CmdType = wccUnknown;
  float MouseX = 0;
  float MouseY = 0;
  std::string ErrMsg;
  std::string InfoMsg;
  std::string TalkID;
  std::string MsgID;
  std::string WriterTalkId;
  std::string DLUrl;
  std::string FileName;
  std::string MacFilePath;
  std::string Option;
};

enum class TPageAddressKind { Command, Callback, Link };

// The kind of an address or console text the page sent: Command when its
// scheme is exactly "webcall", Callback when exactly "callback", else Link.
TPageAddressKind ClassifyPageAddress(std::string_view aUrl);

// The splitting rule of commands and callbacks: cut at every comma; nothing
// is trimmed; a field that begins with '"' runs to the next lone '"' (a
// doubled '"' inside stands for one) and is taken without its quotes.
std::vector<std::string> SplitPageFields(std::string_view aText);

// A command text as the page sent it ("webcall:word,p1,p2,p3") turned into
// its message, or null for a word without a type ("getselection", "debug",
// unknown words) and for text without ":" or fields. Case matters.
std::unique_ptr<TWMsgWebCallMsg> ParseWebCallCommand(std::string_view aUrl);

// "getselection": everything after the first "," behind the colon,
// URL-decoded and enclosed in "<p>" and "</p>"; false when aUrl is not that
// command.
bool WebCallSelectionHtml(std::string_view aUrl, std::string& aHtml);

// The chat view's receipt of one command text (its handler of the bridge's
// command event): "getselection" goes to the clipboard at once (call on the
// main thread), every other word with a type comes back as its message.
std::unique_ptr<TWMsgWebCallMsg> HandleWebCallCommand(std::string_view aUrl);

// Opens a plain link the page tried to open in the user's browser: only
// http, https and mailto addresses; others are refused and logged.
bool OpenPageLink(const std::string& aUrl);

// A findtext callback: true with the match count (0 when not a number) when
// aUrl is "callback:findtext,<text>,<count>[,...]".
bool ParseFindTextCallback(std::string_view aUrl, int& aCount);

// An address or command for the log: the scheme and the command word only;
// parameters (file names, selections, links) are left out.
std::string RedactPageAddress(std::string_view aUrl);

// Percent-decoding as the page's encodeURIComponent writes it; invalid
// escapes stay as they are.
std::string UrlDecodeText(std::string_view aText);

}  // namespace talk
