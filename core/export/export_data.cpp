/*
 * Writes a chat export as static HTML: an index page that lists rooms, and one page per room with
 * its messages. Both page classes share a base that streams text into a ".part" file from the
 * constructor on and renames it to the final name in Finish, so an unfinished export never takes
 * the place of an earlier one. The order of calls is construct, add records, then Save once. The
 * first error is kept in the object, turns later writes into no-ops and comes out as Save's false
 * result. ExportPageFileName names the room pages for both the page writer and the index links.
 */
#include "core/export/export_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "comm/agents/file_transfer_rules.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/logger.h"
#include "foundation/text/text_util.h"

namespace talk {

namespace {

// The pages are built from many writes of a few bytes each; a buffer of this size gathers them
// into few system calls.
constexpr std::size_t kExportDataFileBuffer = std::size_t{64} * 1024;

// Content-Security-Policy of every page: scripts and style sheets only from
// the export folder (our own two files), pictures from the web as the chat
// shows them, frames only the folder's own pages; no plug-ins, no forms, no
// connections. Inline style is allowed: style cannot run code.
constexpr const char* kExportDataCsp =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "script-src 'self'; style-src 'self' 'unsafe-inline'; img-src http: https: data:; "
    "frame-src 'self'; form-action 'none'; base-uri 'none'\">";

// The class names must match those AddRoomInfo and the index constructor write. d_index and
// d_content each take half the width and float left, which puts the list beside the frame.
constexpr const char* kExportDataIndexStyle =
    "body { font-family: \"Malgun Gothic\"; }\r\n"
    "iframe { font-family: \"Malgun Gothic\"; }\r\n"
    "div.d_title { font-family: \"Malgun Gothic\"; font-weight: bold; font-size: 11pt; "
    "text-align: center; color: #5A5AFF; margin: 5px; }\r\n"
    "div.d_index { width: 50%; background-color: lavender; float: left; }\r\n"
    "div.d_content { width: 50%; float: left; }\r\n"
    "iframe.f_content { width: 100%; height: 100%; border: 1; margin-left: 5px; font-size: 10pt; "
    "background-color: lavender; }\r\n"
    "TD { padding: 4px; font-size: 10pt; }\r\n"
    "div.mpeople { font-weight: bold; }\r\n"
    "div.mdate { margin-left: 5px; color: darkblue; }\r\n"
    "div.mlastmsg { margin-left: 5px; color: purple; }\r\n"
    "tr.bgtype1 { background-color: ivory; }\r\n"
    "tr.bttype2 { background-color: white; }\r\n";

// Percent-encodes a file name for a relative link: everything but letters,
// digits and "-._~@" (non-ASCII bytes too; browsers decode them back).
std::string ExportDataUrlPathPart(std::string_view aName) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: with a signed char, a byte above 127 would shift to a negative
  // index into kHex.
  for (unsigned char c : aName) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '@') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then low: a space (0x20) becomes "%20", and the byte 0xEA becomes "%EA".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A picture carried inside the message: "data:image/<kind>;base64," and
// Base64 text only. A picture message's body is its thumbnail in this form
// (the full picture needs a download grant no browser has), so this is what
// the page can show.
bool ExportDataIsPictureData(std::string_view aText) {
  static constexpr std::string_view kHead = "data:image/";
  static constexpr std::string_view kBase64 = ";base64,";
  // substr clamps to the length of the text, so a text shorter than the prefix compares unequal
  // and does not throw.
  if (aText.substr(0, kHead.size()) != kHead) return false;
  const std::size_t mark = aText.find(kBase64, kHead.size());
  // A mark right after the prefix means an empty picture kind, as in "data:image/;base64,".
  if (mark == std::string_view::npos || mark == kHead.size()) return false;
  for (unsigned char c : aText.substr(kHead.size(), mark - kHead.size()))
    if (c < 'a' || c > 'z') return false;  // png, jpeg, gif ...; not "svg+xml"
  // For "data:image/png;base64,iVBO" the prefix is 11 long and the mark is at 14, so the kind is
  // "png" and the data starts at 14 + 8 = 22.
  const std::string_view data = aText.substr(mark + kBase64.size());
  if (data.empty()) return false;
  for (unsigned char c : data)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '/' || c == '='))
      return false;
  return true;
}

// Compares byte for byte; binary mode keeps the "\r\n" line ends as they are. A file that cannot
// be opened counts as different, so a missing one gets written.
bool ExportDataFileHolds(const std::string& aPath, std::string_view aText) {
  std::ifstream in(aPath, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str() == aText;
}

// Writes beside the target and renames over it, so a page that loads the file meanwhile sees
// either the old text or the new, never half of one. On failure the old file stays and the
// temporary one is removed.
bool ExportDataWriteWhole(const std::string& aPath, std::string_view aText) {
  const std::string tmp = aPath + ".part";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  // write may take fewer bytes than offered, so the loop goes on from what was accepted. An
  // interrupted call is repeated; any other failure leaves done short, which makes ok false.
  while (done < aText.size()) {
    const ssize_t n = ::write(fd, aText.data() + done, aText.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = done == aText.size() && ::close(fd) == 0;
  if (!ok || std::rename(tmp.c_str(), aPath.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

// The class names are those written by TExportMsgData and by the find script. WriteExportAssets
// compares the whole text, so a change here replaces the file in an existing export folder at the
// next Save.
const char* const kExportCssText =
    "/* VorelTalk conversation export */\r\n"
    "body { font-family: \"Malgun Gothic\", sans-serif; font-size: 10pt; margin: 0; }\r\n"
    "div.m_title { font-weight: bold; font-size: 11pt; color: #5A5AFF; padding: 6px; "
    "border-bottom: 1px solid #d0d0e0; }\r\n"
    "div.m_find { float: right; font-weight: normal; }\r\n"
    "div.m_lcont, div.m_rcont { padding: 4px 8px; }\r\n"
    "div.m_rcont { text-align: right; }\r\n"
    "div.m_name { font-weight: bold; color: #333366; }\r\n"
    "div.m_lcont pre, div.m_rcont pre { white-space: pre-wrap; word-wrap: break-word; "
    "font-family: inherit; margin: 2px 0; }\r\n"
    "div.m_rcont pre { display: inline-block; text-align: left; }\r\n"
    "div.m_lcont img, div.m_rcont img { max-width: 320px; }\r\n"
    "font.m_date { color: gray; font-size: 8pt; }\r\n"
    "span.m_find_box input { width: 10em; }\r\n";

// Kept as a separate file because the pages' policy refuses inline scripts. The box is inserted
// just before the script's own tag, which document.currentScript gives only while the script first
// runs. When a search finds nothing, the selection is cleared and the search is tried once more.
// The doubled backslashes leave JavaScript escapes in the file, so it stays plain ASCII.
const char* const kExportFindJsText =
    "/* VorelTalk conversation export: the find box of a room page. */\r\n"
    "(function () {\r\n"
    "  'use strict';\r\n"
    "  var box = document.createElement('span');\r\n"
    "  box.id = 'vorel-find';\r\n"
    "  box.className = 'm_find_box';\r\n"
    "  var input = document.createElement('input');\r\n"
    "  input.type = 'text';\r\n"
    "  var button = document.createElement('button');\r\n"
    "  button.type = 'button';\r\n"
    "  button.appendChild(document.createTextNode('\\ucc3e\\uae30'));\r\n"
    "  function findNext() {\r\n"
    "    var text = input.value;\r\n"
    "    if (!text || typeof window.find !== 'function') return;\r\n"
    "    if (!window.find(text, false, false, true)) {\r\n"
    "      var sel = window.getSelection();\r\n"
    "      if (sel) sel.removeAllRanges();\r\n"
    "      window.find(text, false, false, true);\r\n"
    "    }\r\n"
    "  }\r\n"
    "  button.addEventListener('click', findNext);\r\n"
    "  input.addEventListener('keydown', function (e) {\r\n"
    "    if (e.key === 'Enter') findNext();\r\n"
    "  });\r\n"
    "  box.appendChild(input);\r\n"
    "  box.appendChild(button);\r\n"
    "  var here = document.currentScript;\r\n"
    "  if (here && here.parentNode) here.parentNode.insertBefore(box, here);\r\n"
    "  else document.body.appendChild(box);\r\n"
    "})();\r\n";

// Copies the stretches between special characters in one piece. For "a<b" the loop appends "a" and
// "&lt;" and sets start to 2, and the last append adds "b". Both kinds of quote are replaced too,
// so the result also fits inside an attribute value. aText must not point into aOut, which may
// reallocate.
void AppendHtmlEscaped(std::string& aOut, std::string_view aText) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const char* rep;
    switch (aText[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = "&quot;";
        break;
      case '\'':
        rep = "&#39;";
        break;
      default:
        // This continues the for loop, not the switch: the character joins the pending stretch,
        // and rep is set whenever the code below is reached.
        continue;
    }
    aOut.append(aText.data() + start, i - start);
    aOut.append(rep);
    start = i + 1;
  }
  aOut.append(aText.data() + start, aText.size() - start);
}

std::string HtmlEscaped(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  AppendHtmlEscaped(out, aText);
  return out;
}

std::string Replacedollar(std::string_view aValue) {
  std::string out(aValue);
  for (char& c : out)
    if (c == '$') c = '-';
  return out;
}

// The index link and the page file must get the same name, so both come from here. "12$34" gives
// "12-34.html"; with aFileExtIncluded the name is taken to carry its extension already and nothing
// is added.
std::string ExportPageFileName(std::string_view aRoomID, bool aFileExtIncluded) {
  const std::string name = Replacedollar(aRoomID);
  std::string base;
  try {
    base = SafeFileBaseName(name);
    // A name that SafeFileBaseName had to alter is treated like one it rejects. The digest of the
    // full name then keeps different rooms apart, where shortened names could coincide.
    if (base != name) throw std::invalid_argument("Unsafe file name");
  } catch (const std::invalid_argument&) {
    base = "room-" + vorel::TVorelCryptoFmx::MD5_toString(name);
    // The digest name has no extension, whatever the room ID ended with, so ".html" must be added.
    aFileExtIncluded = false;
  }
  if (!aFileExtIncluded) base += ".html";
  return base;
}

// Runs at each Save; files that already hold the right text are only read. One failure is logged
// and does not stop the other file from being tried.
bool WriteExportAssets(const std::string& aSaveDir) {
  bool ok = true;
  const std::pair<const char*, const char*> files[] = {{"export.css", kExportCssText},
                                                       {"find5.js", kExportFindJsText}};
  for (const auto& [name, text] : files) {
    const std::string path = aSaveDir + "/" + name;
    if (ExportDataFileHolds(path, text)) continue;
    if (!ExportDataWriteWhole(path, text)) {
      vorel::AddLog(vorel::lolWarn, std::string("WriteExportAssets / cannot write ") + name);
      ok = false;
    }
  }
  return ok;
}

// ---- TExportData

TExportData::TExportData(std::string aSaveDir) : FSaveDir(std::move(aSaveDir)) {
  while (FSaveDir.size() > 1 && FSaveDir.back() == '/') FSaveDir.pop_back();
}

// An object dropped without Finish closes its stream and deletes the partial file; the final path
// has not been touched by then. After Finish there is nothing left to do.
TExportData::~TExportData() {
  if (FFile) std::fclose(FFile);
  if (!FFinished && !FTempPath.empty()) std::remove(FTempPath.c_str());
}

// Keeps the first error only, since later ones are mostly its consequences.
void TExportData::Fail(const std::string& aWhat) {
  if (FError.empty()) FError = aWhat;
}

// Reports failure through Fail and does not throw, so the derived constructors can go on writing
// their page head: without a stream those writes do nothing, and Save returns false.
void TExportData::Begin(const std::string& aFinalPath) {
  FFinalPath = aFinalPath;
  FTempPath = aFinalPath + ".part";
  // O_NOFOLLOW: a link planted under the temporary name is not written through.
  const int fd =
      ::open(FTempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    Fail(std::string("cannot create ") + FTempPath + ": " + std::strerror(errno));
    // Forgetting the path keeps Finish and the destructor from deleting something under that name
    // which this object did not create.
    FTempPath.clear();
    return;
  }
  FFile = ::fdopen(fd, "wb");
  // fdopen takes over the descriptor only when it succeeds, so here it must be closed directly.
  // FTempPath stays set, so the empty file is still removed later.
  if (!FFile) {
    ::close(fd);
    Fail(std::string("cannot open ") + FTempPath);
    return;
  }
  // Must come before the first write on the stream. The null pointer lets the library allocate the
  // buffer itself.
  std::setvbuf(FFile, nullptr, _IOFBF, kExportDataFileBuffer);
}

void TExportData::Write(std::string_view aText) {
  if (!FFile || !FError.empty() || aText.empty()) return;
  // Because of the buffer, a full disk may show up only in a later write or in the flush in
  // Finish.
  if (std::fwrite(aText.data(), 1, aText.size(), FFile) != aText.size())
    Fail(std::string("write failed: ") + std::strerror(errno));
  FBytes += aText.size();
}

// For text from outside the page's own markup. FScratch is a member so that its capacity is reused
// from one call to the next.
void TExportData::WriteEscaped(std::string_view aText) {
  FScratch.clear();
  AppendHtmlEscaped(FScratch, aText);
  Write(FScratch);
}

// The order is fixed: tail, flush, close, rename, so only a completely written file gets the final
// name. A failed attempt also counts as finished and cannot be repeated. A second call returns
// false but leaves a page saved by the first in place.
bool TExportData::Finish(std::string_view aTail, const char* aClassName) {
  if (FFinished) {
    Fail("already saved");
  } else {
    Write(aTail);
    if (FFile) {
      if (std::fflush(FFile) != 0) Fail(std::string("flush failed: ") + std::strerror(errno));
      if (std::fclose(FFile) != 0) Fail(std::string("close failed: ") + std::strerror(errno));
      // The stream is gone even when fclose reports an error; clearing the pointer keeps the
      // destructor from closing it again.
      FFile = nullptr;
    }
    if (FError.empty() && std::rename(FTempPath.c_str(), FFinalPath.c_str()) != 0)
      Fail(std::string("cannot rename to ") + FFinalPath + ": " + std::strerror(errno));
    // Also covers a rename that has just failed, since that sets FError as well.
    if (!FError.empty() && !FTempPath.empty()) std::remove(FTempPath.c_str());
    FFinished = true;
  }
  if (FError.empty()) return true;
  vorel::AddLog(vorel::lolWarn, std::string(aClassName) + ".Save / Exception : " + FError);
  return false;
}

// ---- TExportRoomList

TExportRoomList::TExportRoomList(const std::string& aSaveDir, const std::string& aMyUserID)
    : TExportData(aSaveDir), FMyUserID(aMyUserID) {
  // The base constructor has already cut trailing slashes from FSaveDir. The page stays open
  // inside the table body, ready for AddRoomInfo; Save closes these elements.
  Begin(GetIndexFilePath());
  Write(
      "<!DOCTYPE html>\r\n<html><head>"
      "<meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">");
  Write(kExportDataCsp);
  Write("<title>QelloTalk</title><style type=\"text/css\">\r\n");
  Write(kExportDataIndexStyle);
  Write("</style></head>\r\n<body><div class=\"d_index\"><div class=\"d_title\">");
  Write(kListCaption);
  Write("<br>( ");
  WriteEscaped(FMyUserID);
  Write(" )</div><table border=\"0\" width=\"100%\"><tbody>\r\n");
}

TExportRoomList::~TExportRoomList() = default;

// Adds one table row. With a title the heading reads "Title(users)", without one just the users.
// The link's target "room" is the name of the frame that Save writes, so the page opens beside the
// list.
void TExportRoomList::AddRoomInfo(const std::string& aRoomTitle, const std::string& aUserList,
                                  const std::string& aLastDate, const std::string& aLastMsg,
                                  const std::string& aRoomID) {
  Write("<tr class=\"bgtype1\">\r\n<td><div class=\"mpeople\">");
  if (!aRoomTitle.empty()) {
    WriteEscaped(aRoomTitle);
    Write("(");
    WriteEscaped(aUserList);
    Write(")");
  } else {
    WriteEscaped(aUserList);
  }
  Write("</div>\r\n<div class=\"mdate\">");
  WriteEscaped(aLastDate);
  Write("</div>\r\n<div class=\"mmsg\">");
  WriteEscaped(aLastMsg);
  Write("</div></td>\r\n<td width=\"100\" align=\"center\"><a target=\"room\" href=\"./");
  // Percent-encoding makes the name a valid link, then escaping makes it fit the attribute. The
  // false must agree with the flag given to the room's TExportMsgData, or the link may miss the
  // page.
  WriteEscaped(ExportDataUrlPathPart(ExportPageFileName(aRoomID, false)));
  Write("\">");
  Write(kLinkCaption);
  Write("</a></td>\r\n</tr>\r\n");
}

std::string TExportRoomList::GetIndexFilePath() const {
  return FSaveDir + "/index.html";
}

bool TExportRoomList::Save() {
  // The result is not used: a missing style sheet or script is logged, but the page is still
  // saved.
  WriteExportAssets(FSaveDir);
  return Finish(
      "</tbody></table></div><div class=\"d_content\"><iframe class=\"f_content\" "
      "name=\"room\"></iframe></div></body></html>",
      "TExportRoomList");
}

// ---- TExportMsgData

TExportMsgData::TExportMsgData(const std::string& aSaveDir, const std::string& aMyTalkUserID,
                               const std::string& aRoomID, const std::string& aTitle,
                               bool aFileExtIncluded)
    : TExportData(aSaveDir),
      FMyTalkUserID(aMyTalkUserID),
      FRoomID(aRoomID),
      FFileExtIncluded(aFileExtIncluded) {
  // PagePath reads FRoomID and FFileExtIncluded, which the initialiser list has set by now. The
  // page refers to its style sheet and script by relative links, so they must lie in the same
  // folder; Save puts them there.
  Begin(PagePath());
  Write(
      "<!DOCTYPE html>\r\n<html><head>"
      "<meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">");
  Write(kExportDataCsp);
  Write(
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"./export.css\"></head>\r\n"
      "<body><div class=\"m_title\">");
  WriteEscaped(aTitle);
  Write(
      "<div class=\"m_find\"><script type=\"text/javascript\" src=\"./find5.js\"></script></div>"
      "</div>\r\n");
}

TExportMsgData::~TExportMsgData() = default;

std::string TExportMsgData::PagePath() const {
  return FSaveDir + "/" + ExportPageFileName(FRoomID, FFileExtIncluded);
}

// Leaves the message's div open; the caller writes the content and date and then closes it. Only
// messages on the left carry the sender's name.
void TExportMsgData::OpenMsg(bool aIsLeft, bool aIsLineEven, const std::string& aUserName) {
  Write(aIsLeft ? "<div class=\"m_lcont\"" : "<div class=\"m_rcont\"");
  Write(aIsLineEven ? " style=\"background-color:white\">"
                    : " style=\"background-color:#f6f6fa\">");
  if (aIsLeft) {
    Write("<div class=\"m_name\">[ ");
    WriteEscaped(aUserName);
    Write(" ]</div>");
  }
}

void TExportMsgData::AddIMGMsgRecord(bool aIsLeft, bool aIsLineEven, const std::string& aUserName,
                                     const std::string& aContent, const std::string& aFileName,
                                     const std::string& aMsgDate) {
  OpenMsg(aIsLeft, aIsLineEven, aUserName);
  Write("<img src=\"");
  // Any other content leaves src empty, and the reader sees just the file name. An accepted
  // address is still escaped, as it may contain "&" or quotes.
  if (vorel::IsHttpAddress(aContent) || ExportDataIsPictureData(aContent)) WriteEscaped(aContent);
  Write("\" alt=\"");
  WriteEscaped(aFileName);
  Write("\"><br>");
  WriteEscaped(aFileName);
  Write("<br><font class=\"m_date\">");
  WriteEscaped(aMsgDate);
  Write("</font></div>\r\n");
}

void TExportMsgData::AddOtherMsgRecord(bool aIsLeft, bool aIsLineEven, const std::string& aUserName,
                                       const std::string& aContent, const std::string& aMsgDate) {
  OpenMsg(aIsLeft, aIsLineEven, aUserName);
  // The pre element keeps the message's own line breaks, while the style sheet lets long lines
  // wrap.
  Write("<pre>");
  WriteEscaped(aContent);
  Write("</pre>\r\n<font class=\"m_date\">");
  WriteEscaped(aMsgDate);
  Write("</font></div>\r\n");
}

bool TExportMsgData::Save() {
  WriteExportAssets(FSaveDir);
  return Finish("</body></html>", "TExportMsgData");
}

}  // namespace talk
