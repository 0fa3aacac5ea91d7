/*
 * Writes the JavaScript calls that add messages, scroll-hold notes and emoticon previews to the
 * chat page. A message's fields pass through two layers in a fixed order: first the page's own
 * HTML transforms on name, body and preview, then JsStringLiteral, which makes each text a closed
 * literal. The message call is built as one array by hand, while the other calls go through
 * TPageCall. Nothing is run here; the caller gets the texts in the order they are to run.
 */
#include "ui/chatpage/page_script.h"

#include <cstdio>

#include "foundation/text/utf16.h"

namespace talk {

namespace {

// Goes on after the inserted text, so a replacement holding aFrom isn't replaced again. aFrom must
// not be empty, or the search would match forever.
void ReplaceAll(std::string& aText, std::string_view aFrom, std::string_view aTo) {
  std::size_t pos = 0;
  while ((pos = aText.find(aFrom, pos)) != std::string::npos) {
    aText.replace(pos, aFrom.size(), aTo);
    pos += aTo.size();
  }
}

// The scroll-hold note quotes at most this many UTF-16 units of a body.
constexpr std::size_t kPreviewUnits = 256;
// The emoticon preview is this many units high.
constexpr int kEmoticonPreviewHeight = 74;

}  // namespace

// Works byte by byte; UTF-8 bytes above 0x7F pass unchanged, apart from the two line separators
// below.
std::string JsStringLiteral(std::string_view aText) {
  std::string out;
  out.reserve(aText.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(aText[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '<':
        // "</script>" and "<!--" must never appear in a script text that a
        // page might embed; "<\/" and "\x3C!--" read the same.
        if (i + 1 < aText.size() && (aText[i + 1] == '/' || aText[i + 1] == '!')) {
          out += "\\x3C";
          continue;
        }
        break;
      default:
        break;
    }
    // Always two hex digits, so a digit that follows in the text can't join the escape: byte 01
    // before "2" gives "\x012", which reads as two characters.
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8/A9) end a line in older JavaScript.
    if (c == 0xE2 && i + 2 < aText.size() && static_cast<unsigned char>(aText[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(aText[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(aText[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(aText[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Skips the two continuation bytes; the loop's own step passes the first.
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

TPageCall::TPageCall(std::string_view aFunction, std::string_view aSeparator)
    : FText(std::string(aFunction) + "("), FSeparator(aSeparator) {}

TPageCall& TPageCall::Str(std::string_view aText) {
  // The separator goes before each argument but the first, so a call without arguments stays
  // "Name()".
  if (!FFirst) FText += FSeparator;
  FFirst = false;
  FText += JsStringLiteral(aText);
  return *this;
}

TPageCall& TPageCall::Num(long long aValue) {
  if (!FFirst) FText += FSeparator;
  FFirst = false;
  FText += std::to_string(aValue);
  return *this;
}

// A type not listed here leaves both texts empty. BIN has a preview but no body, since its file
// name travels in an array element of its own.
void TalkMessageBodyAndPreview(const TTalkMessageArgs& aArgs, std::string& aBody,
                               std::string& aPreview) {
  aBody.clear();
  aPreview.clear();
  const std::string& type = aArgs.MsgType;
  if (type == "TEXT" || type == "VCARD" || type == "RVCARD" || type == "GWLINK") {
    aBody = aArgs.BodyText;
    // CRLF must go before the lone LF, or "a\r\nb" would keep its CR before the "<br>". The later
    // replacements bring in neither a backslash nor a double quote, so no step spoils another.
    ReplaceAll(aBody, "\r\n", "<br>");
    ReplaceAll(aBody, "\n", "<br>");
    ReplaceAll(aBody, "\\", "&#92;");
    ReplaceAll(aBody, "\"", "&#34;");
    if (type == "VCARD" || type == "RVCARD") aBody += " 모바일에서 확인하세요";
    // Taken from the untransformed text, as the note is cut at its first CRLF later.
    aPreview = vorel::Utf16Left(aArgs.BodyText, kPreviewUnits);
  } else if (type == "IMG") {
    aBody = aArgs.BodyText;
    aPreview = aArgs.FileName;
  } else if (type == "EMOTICON") {
    aBody = aArgs.BodyText;
    aPreview = "이모티콘";
  } else if (type == "BIN") {
    aPreview = aArgs.FileName;
  }
}

std::vector<std::string> AddTalkMessageScripts(const TTalkMessageArgs& aArgs,
                                               bool aIsScrollHolding) {
  std::string name = aArgs.TalkUserName;
  ReplaceAll(name, "\"", "&#34;");
  std::string body, preview;
  TalkMessageBodyAndPreview(aArgs, body, preview);
  const bool served = aArgs.MsgType == "IMG" && !aArgs.PictureUrl.empty();
  if (served) body = aArgs.PictureUrl;

  std::string array = "[0,";  // the first element is always the number 0
  // Both helpers leave a trailing comma, so the last string, FileKBSize, is added without them.
  // The optional size then brings its own commas: ...,"12",120,90].
  auto str = [&](std::string_view aText) { array += JsStringLiteral(aText) + ","; };
  auto num = [&](long long aValue) { array += std::to_string(aValue) + ","; };
  str(aArgs.MsgType);
  str(aArgs.MsgID);
  str(aArgs.TalkID);
  str(name);
  str(body);
  num(aArgs.Wid);
  num(aArgs.Hei);
  str(aArgs.Date);
  str(aArgs.DLFlag);
  num(aArgs.ReadCnt);
  num(static_cast<int>(aArgs.MsgStatus));
  str(aArgs.SubCMD);
  str(aArgs.FileName);
  array += JsStringLiteral(aArgs.FileKBSize);
  if (served)
    array += "," + std::to_string(aArgs.PictureWidth) + "," + std::to_string(aArgs.PictureHeight);
  array += "]";

  std::vector<std::string> scripts;
  // Any way other than swTop adds at the bottom.
  const bool top = aArgs.ShowWay == swTop;
  scripts.push_back(std::string(top ? "AddTalkMessageAtTop(" : "AddTalkMessage(") + array + ")");
  if (!top && aIsScrollHolding) {
    // A note for a message that arrives while the reader looks further up:
    // one line of it, quotes as "&#34;" (flag 1 tells the page).
    const std::size_t crlf = preview.find("\r\n");
    // A preview that starts with CRLF is kept whole, as cutting there would leave nothing.
    if (crlf != std::string::npos && crlf > 0) preview.resize(crlf);
    int flag = 0;
    // Tested after the cut, so a quote in a dropped line doesn't set the flag.
    if (preview.find('"') != std::string::npos) {
      ReplaceAll(preview, "\"", "&#34;");
      flag = 1;
    }
    scripts.push_back(TPageCall("showScrollHoldMsg", ", ")
                          .Str(aArgs.TalkID)
                          .Str(name)
                          .Str(preview)
                          .Num(flag)
                          .Text());
  }
  return scripts;
}

std::string ShowEmoticonPreviewScript(std::string_view aPngBase64, int aWidth, int aHeight) {
  if (aWidth <= 0 || aHeight <= 0) return {};
  // Widened before multiplying so that a large width can't overflow int. The division rounds down:
  // 100 x 50 gives 148, 33 x 100 gives 24.
  const long long width = static_cast<long long>(aWidth) * kEmoticonPreviewHeight / aHeight;
  return TPageCall("showEmoticonPreview", ", ")
      .Str("url('data:image/png;base64," + std::string(aPngBase64) + "')")
      .Num(width)
      .Num(kEmoticonPreviewHeight)
      .Text();
}

}  // namespace talk
