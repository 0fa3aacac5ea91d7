// The script texts that the page bridge runs in the chat page: one call of a
// page function per text, "Name(arg,arg)".
//
// Every string argument is written as a JavaScript string literal: inside
// double quotes, with backslash, both quotes, control characters, U+2028,
// U+2029 and "</" escaped, so that no text (a file name ending in "\", a name
// holding "\"]);", a body holding "</script>") can end the literal or the
// call. Numbers are written bare, in decimal. On top of that, names and
// message bodies keep the page's own transforms ("&#34;" for a double quote,
// "<br>" for line ends, "&#92;" for a backslash in bodies), which the page
// undoes where it shows text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/protocol/cmd.h"

namespace talk {

// aText (UTF-8) as a double-quoted JavaScript string literal.
std::string JsStringLiteral(std::string_view aText);

// Builds one call: the function's name, "(", the arguments, ")".
class TPageCall {
 public:
  // aSeparator: "," for most calls, ", " for the two that the page takes
  // with spaces (showScrollHoldMsg, showEmoticonPreview).
  explicit TPageCall(std::string_view aFunction, std::string_view aSeparator = ",");
  TPageCall& Str(std::string_view aText);
  TPageCall& Num(long long aValue);
  // The whole call text.
  std::string Text() const { return FText + ")"; }

 private:
  std::string FText;
  std::string FSeparator;
  bool FFirst = true;
};

// The fifteen values of one message for AddTalkMessage, in the bridge's
// argument order.
struct TTalkMessageArgs {
  std::string TalkID;
  std::string TalkUserName;
  std::string MsgID;
  std::string MsgType;
  std::string DLFlag;
  std::string BodyText;
  int Wid = 0;
  int Hei = 0;
  std::string FileName;
  std::string FileKBSize;
  std::string Date;
  int ReadCnt = 0;
  EShowWay ShowWay = swBottom;
  EMsgStatus MsgStatus = msSendOK;
  std::string SubCMD;
  // A picture message whose picture the page loads from its address
  // (page_pictures.h): the body element is this address, and the array
  // takes two more elements, the pixel size the picture's header gives (0
  // when unknown), so that its box has its size before it loads.
  std::string PictureUrl{};
  int PictureWidth = 0;
  int PictureHeight = 0;
};

// The body as the page receives it for aMsgType, and the preview of a
// scroll-hold note (the page-call table's transforms).
void TalkMessageBodyAndPreview(const TTalkMessageArgs& aArgs, std::string& aBody,
                               std::string& aPreview);

// The call(s) for one message: AddTalkMessage (bottom) or
// AddTalkMessageAtTop (top) with its array of fifteen elements (seventeen
// for a picture served by address), followed,
// for a message at the bottom while the view holds its scroll position, by
// showScrollHoldMsg.
std::vector<std::string> AddTalkMessageScripts(const TTalkMessageArgs& aArgs,
                                               bool aIsScrollHolding);

// The showEmoticonPreview call for a PNG picture (Base64) aWidth x aHeight:
// 74 units high, the width scaled to match. Empty for a picture without
// height or width (nothing to show).
std::string ShowEmoticonPreviewScript(std::string_view aPngBase64, int aWidth, int aHeight);

}  // namespace talk
