/*
 * Gathers the helpers the talk client shares: picking ids out of messages and lists, encrypting
 * and decrypting message bodies, preparing text, and handing files and addresses to the Linux
 * desktop. Most functions depend on their arguments alone. The desktop openers all end in Spawn,
 * which starts a helper without a shell and keeps its pid in a locked list until a later Spawn
 * reaps it. Message bodies carry up to two layers of encryption, and decryption must undo them in
 * the reverse order. A UUID provider, if wanted, has to be set before GetUUID is called.
 */
#include "comm/protocol/client_lib.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "foundation/crypto/crypto_fmx.h"
#include "foundation/crypto/secure_random.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/system/constants.h"
#include "foundation/system/deploy_settings.h"
#include "foundation/system/desktop_services.h"
#include "foundation/system/hw_info.h"
#include "foundation/system/own_environment.h"
#include "foundation/time/date_time.h"
#include "foundation/time/date_util.h"

namespace talk {

namespace {

// Empty items are kept, so ListText with the same delimiter restores the text: "a;;b" gives three
// items and "a;" gives two. Only an empty text gives no items at all.
std::vector<std::string> SplitStrict(const std::string& s, char d) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t p = s.find(d, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// A missing key, a null and a non-object all read as empty text, so callers can't tell them apart.
// Other values come back as their JSON text: the number 5 as "5".
std::string Field(const TJson& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

bool IsBlank(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Cuts at the first separator. Without one, both this and After return the whole text, so an id
// with no '@' is its own domain as well as its own user part.
std::string Before(const std::string& s, char c) {
  const size_t p = s.find(c);
  return p == std::string::npos ? s : s.substr(0, p);
}

std::string After(const std::string& s, char c) {
  const size_t p = s.find(c);
  return p == std::string::npos ? s : s.substr(p + 1);
}

std::string NormaliseLineBreaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A "\r\n" pair is consumed as one break, so text that is already normalised comes out
    // unchanged and no line is doubled.
    if (s[i] == '\r') {
      out += "\r\n";
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (s[i] == '\n') {
      out += "\r\n";
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Ids and member lists

std::string getRoomIdByJsonMsg(const TJson& aJsonMsg, const std::string& aMyTalkUserId) {
  const std::string from = Field(aJsonMsg, "from");
  const std::string to = Field(aJsonMsg, "to");
  const std::string rmid = Field(aJsonMsg, "rmid");
  // A one-to-one room is identified by the other person, so its id differs between the two ends:
  // the sender gets "to", the receiver gets "from". Other room types use the message's own room
  // id.
  if (getRoomType(rmid) != rtOneNOne) return rmid;
  return to == aMyTalkUserId ? from : to;
}

std::string getUserListByJsonMsg(const TJson& aJsonMsg, const std::string& aMyTalkUserId) {
  std::string list = Field(aJsonMsg, "to");
  // Only an "ex" message counts its sender among the users. With from "a", to "b;me" and own id
  // "me", the list is "a;b;me" and the result "a;b".
  if (Field(aJsonMsg, "scmd") == "ex") list = Field(aJsonMsg, "from") + ";" + list;
  std::vector<std::string> kept;
  for (std::string& id : SplitStrict(list, ';'))
    if (id != aMyTalkUserId) kept.push_back(std::move(id));
  return ListText(kept, ';');
}

std::string getUserListRemoveUser(const std::string& aUserList, const std::string& aRemoveUser) {
  // A substring search is just a cheap early exit. The loop compares whole items, so removing "a"
  // from "ab;a" leaves "ab", and it removes the first match only.
  if (aUserList.find(aRemoveUser) == std::string::npos) return aUserList;
  std::vector<std::string> items = SplitStrict(aUserList, ';');
  for (auto it = items.begin(); it != items.end(); ++it)
    if (*it == aRemoveUser) {
      items.erase(it);
      return ListText(items, ';');
    }
  return aUserList;
}

void strToList(const std::string& aTalkUsers, std::vector<std::string>& aList, char aDelimiter) {
  aList = SplitStrict(aTalkUsers, aDelimiter);
}

std::string ListText(const std::vector<std::string>& aList, char aDelimiter) {
  std::string out;
  for (size_t i = 0; i < aList.size(); ++i) {
    if (i) out += aDelimiter;
    out += aList[i];
  }
  return out;
}

std::string getUserIdByTalkNUserID(const std::string& aValue) {
  return After(aValue, '#');
}
std::string getTalkIdByTalkNUserID(const std::string& aValue) {
  return Before(aValue, '#');
}
std::string getDomainByUserID(const std::string& aValue) {
  return After(aValue, '@');
}
std::string getUserIdExcludeDomain(const std::string& aValue) {
  return Before(aValue, '@');
}

namespace {
constexpr std::string_view kGWPluginPrefix = "-GWPlugInItem-";
}

// Packs a menu entry into a room id that ParseGWPluginRoomID can take apart: index 3 and name
// "Mail" give "-GWPlugInItem-,3,Mail".
std::string MakeGWPluginRoomID(const std::string& aMenuName, int aMenuIndex) {
  return std::string(kGWPluginPrefix) + "," + std::to_string(aMenuIndex) + "," + aMenuName;
}

bool ParseGWPluginRoomID(const std::string& aRID, std::string& aMenuName, int& aMenuIndex) {
  if (aRID.rfind(kGWPluginPrefix, 0) != 0) return false;
  const std::vector<std::string> parts = SplitStrict(aRID, ',');
  // Exactly three parts are required, so a menu name with a comma in it is refused. On a false
  // return both outputs keep their old values.
  if (parts.size() != 3) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(parts[1].c_str(), &end, 10);
  // An index that is empty, has trailing characters or doesn't fit an int becomes 0, and the parse
  // still succeeds.
  aMenuIndex = (!parts[1].empty() && *end == '\0' && errno == 0 && v >= INT32_MIN && v <= INT32_MAX)
                   ? static_cast<int>(v)
                   : 0;
  aMenuName = parts[2];
  return true;
}

// ---------------------------------------------------------------------------
// "bcrp" body field

namespace {

// The text goes into every message key, so both ends of a conversation need the same setting; a
// malformed one is logged and replaced by the default.
std::string BodyKeyText() {
  const std::string def = vorel::constants::kMessageBodyKeyText;
  std::string v = vorel::DeploySetting("message", "bodykey", def);
  bool ok = v.size() == 16;
  for (char c : v) ok = ok && std::isalnum(static_cast<unsigned char>(c));
  if (!ok) {
    vorel::AddLog(vorel::lolError,
                  "message body key setting must be 16 letters or digits; using the default");
    return def;
  }
  return v;
}

// The flag counts as set for 1, 1.0 and "1"; a JSON true doesn't count. The caller has to pass an
// object.
bool IsBcrp(const TJson& m) {
  auto it = m.find("bcrp");
  if (it == m.end()) return false;
  if (it->is_number_integer()) return it->get<int64_t>() == 1;
  if (it->is_number_float()) return it->get<double>() == 1.0;
  if (it->is_string()) return it->get<std::string>() == "1";
  return false;
}

}  // namespace

std::string MakeMsgBodyKey(const std::string& aMsgId) {
  // Sixteen base64url characters are sixteen bytes, the key length AES-128 takes. The message id
  // is part of the hash, so each id gives its own key and a body can't be read under another id.
  return vorel::TVorelCryptoFmx::SHA256_hashbase64url(aMsgId + BodyKeyText()).substr(0, 16);
}

void EncryptJsonBodyField(TJson& aJsonMsg, const std::string& aSecretKey) {
  if (!aJsonMsg.is_object()) return;
  const std::string id = Field(aJsonMsg, "id");
  std::string body = Field(aJsonMsg, "body");
  // The secret-key layer goes on first and the message-key layer around it; DecryptMsgBody peels
  // them in the opposite order. The id must be final before this call, and a second call would
  // encrypt the encrypted body again.
  if (!IsBlank(aSecretKey))
    body = vorel::TVorelCryptoFmx::AES128CBC_EncryptUrlUTF8(body, aSecretKey);
  body = vorel::TVorelCryptoFmx::AES128CBC_EncryptUrlUTF8(body, MakeMsgBodyKey(id));
  TVorelJson::Replace(aJsonMsg, "body", body);
  TVorelJson::Replace(aJsonMsg, "bcrp", 1);
}

std::string DecryptJsonBodyField(const TJson& aJsonMsg, const std::string& aSecretKey) {
  if (!aJsonMsg.is_object()) return {};
  return DecryptMsgBody(Field(aJsonMsg, "body"), IsBcrp(aJsonMsg), Field(aJsonMsg, "id"),
                        aSecretKey);
}

std::string DecryptMsgBody(std::string aBody, bool aBcrp, const std::string& aMsgId,
                           const std::string& aSecretKey) {
  std::string body = std::move(aBody);
  if (aBcrp) {
    try {
      body = vorel::TVorelCryptoFmx::AES128CBC_DecryptUrlUTF8(body, MakeMsgBodyKey(aMsgId));
    } catch (const std::exception&) {
      // Left as it came: an older client may have sent it unencrypted.
    }
  }
  if (!IsBlank(aSecretKey)) {
    // A decryption that throws leaves the body as the previous step produced it, so the caller
    // gets text in every case and no error. Without the flag the body has this one layer only, and
    // it is read with the plain variant instead of the UTF8 one.
    try {
      body = aBcrp ? vorel::TVorelCryptoFmx::AES128CBC_DecryptUrlUTF8(body, aSecretKey)
                   : vorel::TVorelCryptoFmx::AES128CBC_DecryptUrl(body, aSecretKey);
    } catch (const std::exception&) {
    }
  }
  return body;
}

// True means only that "result" is there. A value that can't be read as a number still returns
// true, with the code at -1, so callers must look at both.
bool JsonResultExists(const TJson* aJson, int& aResultCode) {
  aResultCode = -1;
  if (aJson == nullptr || !aJson->is_object()) return false;
  auto it = aJson->find("result");
  if (it == aJson->end()) return false;
  if (it->is_number()) {
    aResultCode = it->get<int>();
  } else if (it->is_string()) {
    try {
      aResultCode = std::stoi(it->get<std::string>());
    } catch (const std::exception&) {
      aResultCode = -1;
    }
  }
  return true;
}

bool JsonResultExists(const TJson* aJson, int& aResultCode, std::string& aErrMsg) {
  // Without a "result", aErrMsg is left untouched. With one but no "errmsg", a text holding the
  // code takes its place.
  if (!JsonResultExists(aJson, aResultCode)) return false;
  auto it = aJson->find("errmsg");
  if (it != aJson->end())
    aErrMsg = it->is_string() ? it->get<std::string>() : it->dump();
  else
    aErrMsg = "\xEC\x98\xA4\xEB\xA5\x98\xEC\xBD\x94\xEB\x93\x9C : " + std::to_string(aResultCode);
  return true;
}

std::string jsonToBytes(const TJson& aJson) {
  // With the replace handler, invalid UTF-8 becomes the replacement character; the default handler
  // would throw. The output is compact and non-ASCII text isn't escaped.
  return aJson.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

// ---------------------------------------------------------------------------
// Text

std::string Trim(std::string_view aText) {
  // Everything up to the space character is trimmed, control characters included. The unsigned
  // cast keeps UTF-8 bytes above 127 from comparing as negative and being cut off.
  size_t b = 0, e = aText.size();
  while (b < e && static_cast<unsigned char>(aText[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(aText[e - 1]) <= ' ') --e;
  return std::string(aText.substr(b, e - b));
}

// The single quote passes unchanged, so in an attribute the result belongs between double quotes,
// as openWebBrowerPost places it.
std::string HtmlEncode(std::string_view AStr) {
  const std::string s = NormaliseLineBreaks(AStr);
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string HtmlDecode(std::string_view AStr) {
  const std::string s = NormaliseLineBreaks(AStr);
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  out.reserve(s.size());
  // One pass: a decoded "&" never starts another entity.
  for (size_t i = 0; i < s.size();) {
    bool hit = false;
    // For "&amp;lt;" the first match emits "&" and skips five characters, then "lt;" is copied,
    // giving "&lt;". An unknown entity such as "&nbsp;" is copied as it stands.
    if (s[i] == '&')
      for (const auto& [ent, ch] : kEntities)
        if (s.compare(i, ent.size(), ent) == 0) {
          out += ch;
          i += ent.size();
          hit = true;
          break;
        }
    if (!hit) out += s[i++];
  }
  return out;
}

std::string getTimeToStr(TDateTime aTime) {
  if (aTime == 0) return "\xEC\x83\x9D\xEC\x84\xB1\xEB\x90\xA8";  // created
  int y, m, d, ty, tm, td, yy, ym, yd;
  vorel::DecodeDate(aTime, y, m, d);
  const TDateTime now = vorel::Now();
  vorel::DecodeDate(now, ty, tm, td);
  // Yesterday: the date 24 hours later falls on today.
  vorel::DecodeDate(aTime + 1, yy, ym, yd);
  // Calendar dates are compared, not elapsed hours: at 00:01 a time of 23:59 is already the day
  // before. Future dates fall through to the full date.
  if (y == ty && m == tm && d == td) return vorel::FormatDateTime("hh:nn", aTime);
  if (yy == ty && ym == tm && yd == td) return "\xED\x95\x98\xEB\xA3\xA8\xEC\xA0\x84";  // a day ago
  return vorel::FormatDateTime("yyyy-mm-dd", aTime);
}

// strLen counts the random characters, not the output: each is written as two hex digits ("A" as
// 41), so 8 gives 16 digits. Zero or less gives an empty text.
std::string RandomHexaString(int strLen) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (int i = 0; i < strLen; ++i) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X",
                  static_cast<unsigned char>(kChars[vorel::SecureRandomBelow(62)]));
    out += buf;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Desktop glue

namespace {

// A relative XDG_CONFIG_HOME is ignored in favour of HOME. An empty result means there is no place
// for the file, and callers must check for it.
std::string AutostartFile() {
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.config";
  } else {
    return {};
  }
  return base + "/autostart/QelloTalk.desktop";
}

// The Exec line of a desktop entry: the path as one quoted argument
// ("`$\ escaped inside the quotes, then "\" escaped again as the file's
// string syntax requires; "%" doubled as field codes require).
bool DesktopExec(const std::string& path, std::string& out) {
  std::string q = "\"";
  for (char c : path) {
    // A line break would end the Exec line and let the rest of the path be read as further
    // entries, so such a path is refused.
    if (c == '\n' || c == '\r' || c == '\0') return false;
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    if (c == '%') q += '%';
    q += c;
  }
  q += '"';
  // The second pass doubles every backslash the first one left: "a$b" is "a\$b" after quoting and
  // "a\\$b" in the file, while one backslash in the path ends as four.
  out.clear();
  for (char c : q) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return true;
}

bool WriteAutostart(const std::string& file, const std::string& appPath) {
  std::string exec;
  if (!DesktopExec(appPath, exec)) return false;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  // Written beside the target and then renamed over it, so a reader finds either the old entry or
  // the complete new one.
  const std::string tmp = file + ".tmp";
  {
    // The inner block ends the stream's life before the rename, which flushes its buffer and
    // closes the file.
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << "[Desktop Entry]\nType=Application\nName=QelloTalk\nExec=" << exec
      << "\nX-GNOME-Autostart-enabled=true\n";
    if (!o) return false;
  }
  return std::rename(tmp.c_str(), file.c_str()) == 0;
}

// Guards gChildren. Spawn holds it while it reaps and adds, so ReapChildren must not lock it
// again.
std::mutex gChildLock;
std::vector<pid_t> gChildren;

// Reaps helpers that have ended (xdg-open and friends end quickly after
// handing over to the desktop).
void ReapChildren() {
  for (auto it = gChildren.begin(); it != gChildren.end();) {
    int st = 0;
    const pid_t r = ::waitpid(*it, &st, WNOHANG);
    // ECHILD means the process is no longer ours to wait for, so its pid is dropped too. A result
    // of 0 means it still runs, and it stays in the list.
    if (r == *it || (r < 0 && errno == ECHILD))
      it = gChildren.erase(it);
    else
      ++it;
  }
}

// Returns 0 once the helper has started, otherwise an errno value; the helper's own exit status
// isn't reported. The arguments go to the program as they are, so spaces and quotes need no
// escaping.
int Spawn(const std::vector<std::string>& args) {
  std::lock_guard<std::mutex> g(gChildLock);
  ReapChildren();
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = vorel::ChildEnvironment();
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(),
                                vorel::EnvironmentPointers(env).data());
  if (rc == 0) gChildren.push_back(pid);
  return rc;
}

bool AllowedAddress(const std::string& url) {
  std::string scheme = Before(url, ':');
  // Before returns the whole text when there is no ':', so equal sizes mean the address has no
  // scheme.
  if (scheme.size() == url.size()) return false;
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

std::string FileUri(const std::string& path) {
  std::string out = "file://";
  // Works byte by byte, so a UTF-8 character becomes several escapes and a space becomes "%20".
  // The slash stays, as it separates the folders.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      // Both digits must lie inside the text and be hexadecimal; otherwise the '%' is kept, so
      // "100%" is unchanged while "%41" gives "A".
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() &&
               std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::atomic<TUUIDProvider> gUUIDProvider{nullptr};

}  // namespace

bool AutoRunRegistry(TAutoRead aAutoRead, bool aAuto, const std::string& aAppFullPath) {
  const std::string file = AutostartFile();
  if (file.empty()) return false;
  std::error_code ec;
  const bool exists = std::filesystem::exists(file, ec);
  // Reading also refreshes: an existing entry is rewritten with the current path, so it follows an
  // application that has moved. The result is false if there is no entry or the rewrite fails.
  if (aAutoRead == arRead) return exists && WriteAutostart(file, aAppFullPath);
  if (aAuto) return WriteAutostart(file, aAppFullPath);
  // Switching off returns true only if a file was really removed; with no entry to begin with it
  // returns false.
  return exists && std::filesystem::remove(file, ec);
}

int ShellFileOpen(const std::string& sCommand, const std::string&) {
  // xdg-open takes the one file or folder; parameters have no place there,
  // and nothing is ever run through a shell.
  if (sCommand.empty()) return EINVAL;
  return Spawn({"xdg-open", sCommand});
}

int ShellURLOpen(const std::string& sCommand, const std::string&) {
  // Without this test a local path or another scheme would reach xdg-open, which opens whatever
  // the desktop has a handler for.
  if (!AllowedAddress(sCommand)) {
    vorel::AddLog(vorel::lolWarn,
                  "ShellURLOpen refused an address that is not http, https or mailto");
    return EINVAL;
  }
  return Spawn({"xdg-open", sCommand});
}

void ShellOpenStore(const std::string& aPath, const std::string& aFileName) {
  std::string folder = aPath;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Only the last path component is used, so "../x/a.txt" selects "a.txt" inside the folder. With
  // no usable name the folder itself is selected.
  const std::string name = std::filesystem::path(aFileName).filename().string();
  const std::string full = name.empty() || name == ".." ? folder : folder + "/" + name;
  // The file manager's D-Bus service selects the file; ',' in the address is
  // percent-encoded, so dbus-send's array syntax cannot split it.
  const int rc =
      Spawn({"dbus-send", "--session", "--type=method_call", "--dest=org.freedesktop.FileManager1",
             "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
             "array:string:" + FileUri(full), "string:"});
  // The code tells only whether dbus-send could be started, so this fallback serves systems that
  // lack the program.
  if (rc != 0) Spawn({"xdg-open", folder});
}

bool IsHttpAddress(std::string_view aUrl) {
  auto starts = [&](std::string_view aPrefix) {
    if (aUrl.size() < aPrefix.size()) return false;
    // Only the address is lowered, so the prefixes passed in must be lower case.
    for (std::size_t i = 0; i < aPrefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(aUrl[i])) != aPrefix[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

bool openWebBrowerPost(const std::string& aUrl, const std::string& aParam) {
  // Among the three allowed schemes only "mailto" has six letters, so the length alone singles it
  // out.
  if (!AllowedAddress(aUrl) || Before(aUrl, ':').size() == 6) {  // not mailto
    vorel::AddLog(vorel::lolWarn, "openWebBrowerPost refused an address that is not http or https");
    return false;
  }
  // A browser can't be told to post from a command line, so a local page carries the fields in a
  // hidden form and submits it on load.
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
      "<body onload=\"document.forms[0].submit()\"><form method=\"post\" action=\"" +
      HtmlEncode(aUrl) + "\" enctype=\"application/x-www-form-urlencoded\">";
  if (!aParam.empty())
    for (const std::string& pair : SplitStrict(aParam, '&')) {
      if (pair.empty()) continue;
      // Values are decoded first because the browser encodes them again on submit; "%20" left as
      // it is would arrive as "%2520". The HTML encoding then keeps quotes and brackets from
      // ending the attribute.
      page +=
          "<input type=\"hidden\" name=\"" + HtmlEncode(PercentDecode(Before(pair, '='))) +
          "\" value=\"" +
          HtmlEncode(pair.find('=') == std::string::npos ? "" : PercentDecode(After(pair, '='))) +
          "\">";
    }
  page += "</form></body></html>";
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  std::string tmpl = std::string(rt && *rt == '/' ? rt : "/tmp") + "/voreltalk-post-XXXXXX.html";
  // mkstemps writes the chosen name into its argument, so it needs a writable, terminated copy.
  // The 5 is the length of ".html", which must follow the six X's.
  std::vector<char> path(tmpl.begin(), tmpl.end());
  path.push_back('\0');
  const int fd = ::mkstemps(path.data(), 5);  // mode 0600
  if (fd < 0) return false;
  const bool ok = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
  ::close(fd);
  return ok && ShellFileOpen(path.data(), "") == 0;
}

void FormFlashPrc(uintptr_t aHandle) {
  if (auto* f = vorel::WindowFlasher()) f->Start(aHandle);
}

void FlashWindowOff(uintptr_t aHandle) {
  if (auto* f = vorel::WindowFlasher()) f->Stop(aHandle);
}

// Without an idle source the answer is 0, which reads as a user who has just been active.
uint32_t GetIdleSeconds() {
  auto* s = vorel::IdleTimeSource();
  return s ? s->IdleSeconds() : 0;
}

void SetUUIDProvider(TUUIDProvider aProvider) {
  gUUIDProvider = aProvider;
}

std::string GetUUID(const std::string& aPath) {
  // The pointer is loaded once, so the value tested is the value called even if SetUUIDProvider
  // runs in between.
  const TUUIDProvider p = gUUIDProvider.load();
  if (p) return p(aPath);
  return vorel::GetHDDSerialNo(aPath);
}

// Returns -1 with a reason in aErrMsg on failure; 0 is a valid size. The file is opened first and
// measured through its descriptor, so it must be readable, and a rename in between can't switch
// files.
int64_t getFileSize(const std::string& fileName, std::string& aErrMsg) {
  aErrMsg.clear();
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    aErrMsg = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  int64_t size = -1;
  if (::fstat(fd, &st) != 0)
    aErrMsg = std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    aErrMsg = "not a regular file";
  else
    size = st.st_size;
  ::close(fd);
  return size;
}

std::string GetVersion() {
#ifdef VOREL_VERSION
  return VOREL_VERSION;
#else
  return {};
#endif
}

std::string GetVersionForDisp() {
  return GetVersion();
}

std::string GetOSUserName() {
  std::vector<char> buf(4096);
  passwd pw{};
  passwd* res = nullptr;
  const int rc = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &res);
  // A lookup can succeed and still find no entry for the user; rc is then 0 and ENOENT supplies
  // the text.
  if (rc != 0 || res == nullptr)
    throw vorel::EVorelError(std::string("cannot tell the user name: ") +
                             std::strerror(rc ? rc : ENOENT));
  // The name points into buf, so it has to be copied into the returned string before buf is freed.
  return res->pw_name;
}

}  // namespace talk
