// Free routines that the messenger's modules share: ids and member lists of
// chat messages, the "bcrp" body-field cipher, reply results, HTML escaping,
// list date texts, and the desktop glue (autostart entry, opening files and
// addresses, window flashing, idle time, user name, file size, version).
//
// Text and JSON routines may run on any thread; the desktop routines run on
// the main thread. Routines that need a display (window flashing, idle time)
// go through small interfaces that the Qt layer implements.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comm/protocol/cmd.h"
#include "comm/transport/json.h"

namespace talk {

// ---- Room ids, talk ids and member lists

// The local room id of a chat message: "rmid" for a group, secret or
// meeting room; for a one-to-one room "from" when the user received it
// ("to" is the user), else "to".
std::string getRoomIdByJsonMsg(const TJson& aJsonMsg, const std::string& aMyTalkUserId);
// The ids of "to" (for "ex": "from" and "to") without the user's own,
// joined with ";".
std::string getUserListByJsonMsg(const TJson& aJsonMsg, const std::string& aMyTalkUserId);
// The ";" list without the first entry equal to aRemoveUser.
std::string getUserListRemoveUser(const std::string& aUserList, const std::string& aRemoveUser);
// Clears aList and fills it from aTalkUsers split strictly at aDelimiter;
// an empty text gives an empty list.
void strToList(const std::string& aTalkUsers, std::vector<std::string>& aList, char aDelimiter);
// The items joined with the delimiter (TVorelStringList.ListText).
std::string ListText(const std::vector<std::string>& aList, char aDelimiter);

std::string getUserIdByTalkNUserID(const std::string& aValue);
std::string getTalkIdByTalkNUserID(const std::string& aValue);
std::string getDomainByUserID(const std::string& aValue);
std::string getUserIdExcludeDomain(const std::string& aValue);

// The pseudo room id of a groupware menu item's desktop notice:
// "-GWPlugInItem-,<index>,<name>".
std::string MakeGWPluginRoomID(const std::string& aMenuName, int aMenuIndex);
bool ParseGWPluginRoomID(const std::string& aRID, std::string& aMenuName, int& aMenuIndex);

// ---- Message body and replies

// The 16-character body key of a message id.
std::string MakeMsgBodyKey(const std::string& aMsgId);
// Encrypts "body" in place (first under the room key when one is given, then
// under the message's body key) and marks the message "bcrp" 1; "body" and
// "bcrp" end up last. A null message is left alone.
void EncryptJsonBodyField(TJson& aJsonMsg, const std::string& aSecretKey);
// The readable body; a step that fails leaves the text it had.
std::string DecryptJsonBodyField(const TJson& aJsonMsg, const std::string& aSecretKey);
// The same from the message's "body", whether "bcrp" is 1, and its "id".
std::string DecryptMsgBody(std::string aBody, bool aBcrp, const std::string& aMsgId,
                           const std::string& aSecretKey);

// aResultCode := "result" (-1 when absent); true when the reply has one.
bool JsonResultExists(const TJson* aJson, int& aResultCode);
// ... and aErrMsg := "errmsg", else "오류코드 : " and the code.
bool JsonResultExists(const TJson* aJson, int& aResultCode, std::string& aErrMsg);
std::string jsonToBytes(const TJson& aJson);

// ---- Text

// The text without leading and trailing blanks and control characters
// (every byte up to the space), as the platform's Trim did.
std::string Trim(std::string_view aText);

std::string HtmlEncode(std::string_view AStr);
// Decodes each entity once: "&amp;lt;" gives "&lt;", never "<".
std::string HtmlDecode(std::string_view AStr);
// "생성됨" for 0, "hh:mm" today, "하루전" yesterday, else "yyyy-mm-dd".
std::string getTimeToStr(TDateTime aTime);
// 2 × strLen upper-case hexadecimal digits: the codes of strLen characters
// drawn from A-Z, a-z, 0-9.
std::string RandomHexaString(int strLen);

// ---- Desktop glue

// Start with the desktop session: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/QelloTalk.desktop). arRead refreshes an
// existing entry with aAppFullPath (true) or answers false; arWrite writes it
// (aAuto) or deletes it, answering whether that succeeded.
bool AutoRunRegistry(TAutoRead aAutoRead, bool aAuto, const std::string& aAppFullPath);

// Opens a local file or folder with the desktop's default application
// (xdg-open, started without a shell). Returns 0 on success, else an errno.
int ShellFileOpen(const std::string& sCommand, const std::string& aParam);
// Opens an http, https or mailto address in the default browser or mail
// program; other schemes are refused (returns EINVAL).
int ShellURLOpen(const std::string& sCommand, const std::string& aParam);
// Opens the folder with the file selected where the file manager can
// (org.freedesktop.FileManager1), else just the folder.
void ShellOpenStore(const std::string& aPath, const std::string& aFileName);
// True when the address starts with "http://" or "https://" (any case).
bool IsHttpAddress(std::string_view aUrl);
// Posts aParam (a form text "a=1&b=2") to an http or https address in the
// browser, through a self-posting page written to a private temporary file.
bool openWebBrowerPost(const std::string& aUrl, const std::string& aParam);

// Window flashing and idle time need the display: they go through the
// services of foundation/system/desktop_services.h, which the Qt layer installs.
void FormFlashPrc(uintptr_t aHandle);
void FlashWindowOff(uintptr_t aHandle);
uint32_t GetIdleSeconds();

// The machine id source of the account store: the serial of the storage
// device behind a folder (foundation/system/hw_info.h), or the machine id. Tests may
// install another source.
using TUUIDProvider = std::string (*)(const std::string& aPath);
void SetUUIDProvider(TUUIDProvider aProvider);
std::string GetUUID(const std::string& aPath);

// The file's size, or -1 with the reason in aErrMsg.
int64_t getFileSize(const std::string& fileName, std::string& aErrMsg);
// "major.minor.release" of this build.
std::string GetVersion();
std::string GetVersionForDisp();
// The login name of the user running the program; throws when unknown.
std::string GetOSUserName();

}  // namespace talk
