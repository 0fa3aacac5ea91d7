/*
 * Keeps this device's accounts in one encrypted JSON file and builds the encrypted request
 * envelope from the account that is active. The constructor derives the device identity, then
 * loads the file into a map keyed by user id; no account is active afterwards, so getters give
 * defaults and setters do nothing until setActiveTalkClient picks one. Most setters rewrite the
 * whole file through store, which BeginUpdate holds back until EndUpdate. FLock guards the active
 * pointer in the getters built on Locked, while other members read that pointer without it. The
 * envelope functions fetch the session values at each call, so a client bound once follows later
 * changes of the session.
 */
#include "comm/account/client_setting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <istream>
#include <sstream>
#include <stdexcept>

#include "comm/agents/agent.h"
#include "comm/transport/http.h"
#include "comm/transport/rest.h"
#include "foundation/app/start_up.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/system/constants.h"
#include "foundation/system/deploy_settings.h"
#include "foundation/system/file_info.h"
#include "foundation/system/hw_info.h"
#include "foundation/system/program_info.h"
#include "foundation/system/sys_paths.h"
#include "foundation/text/code_page.h"
#include "foundation/text/text_util.h"
#include "foundation/time/clock.h"
#include "foundation/time/date_util.h"

namespace talk {

namespace fs = std::filesystem;
using vorel::TVorelCryptoFmx;

namespace {

constexpr const char* kSettingFileName = "setting.json";
// The answer of the two sync date getters while no account is active.
constexpr const char* kNoSyncDate = "2015-01-01 00:00:00.000 00000";
constexpr int64_t kMB = 1048576;
// Used when the file has no "uplimit" and when the value held is below kMinUploadLimitMB.
constexpr int kDefaultUploadLimitMB = 30;
constexpr int kMinUploadLimitMB = 10;
// Korean standard time is UTC+9; the talk server dates authenticators in it.
constexpr std::chrono::seconds kKstOffset{32400};
// The init start: the account file goes before it is read.
void DeleteForInitStart(const std::string& aFilePath) {
  try {
    std::error_code ec;
    // remove also gives false, with no error set, when the file has gone in the meantime; only a
    // set ec counts as a failure.
    if (fs::exists(aFilePath, ec) && !fs::remove(aFilePath, ec) && ec)
      throw vorel::EVorelError(ec.message());
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TTalkClientSetting.ExecInitMode / Exception : ") + e.what());
  }
}

std::string AsciiLower(std::string s) {
  // The cast matters for UTF-8 text: where char is signed, bytes above 127 are negative, and
  // tolower is undefined for those.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string AsciiUpper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Paths in this class are joined by plain concatenation, so a folder must end in a slash: "/a"
// becomes "/a/" and "/a/" stays as it is. An empty text becomes "/", the root.
std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// 40 upper-case hex digits of the SHA-1 of a text's ANSI bytes.
std::string Sha1Upper(const std::string& aText) {
  return AsciiUpper(TVorelCryptoFmx::SHA1_toString(aText));
}

// A missing key and a value of another type both give an empty text instead of an exception, so
// one odd value in the file does not abort load.
std::string Str(const TJson& j, const char* key) {
  auto it = j.find(key);
  return (it != j.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Gives def for a missing key and for a value that is no JSON number, such as "3" in quotes or
// true. A fraction is cut towards zero, so 3.9 gives 3.
int64_t Num(const TJson& j, const char* key, int64_t def) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return def;
  if (it->is_number_float()) {
    // Out-of-range floats (1e300, NaN) would not convert: the default then.
    const double d = it->get<double>();
    // NaN fails both comparisons and so ends at def. The bounds lie just inside the int64_t range
    // of about 9.22e18, because converting a larger double would be undefined.
    return (d >= -9.2e18 && d <= 9.2e18) ? static_cast<int64_t>(d) : def;
  }
  return it->get<int64_t>();
}

// Per-user folders are private to the user.
void MakeUserDir(const std::string& aPath) {
  // create_directories reports no error for a folder that already exists, so the mode is set again
  // on each call. Only the last folder of the path gets 0700; parents created on the way keep
  // their default mode.
  std::error_code ec;
  fs::create_directories(aPath, ec);
  if (!ec) ::chmod(aPath.c_str(), 0700);
}

}  // namespace

// Part of the setting file's key: after a change of this value, a file written earlier can no
// longer be read and load ends with no accounts.
std::string SettingFileSalt() {
  return vorel::DeploySetting("talk", "settingsalt", vorel::constants::kSettingFileSalt);
}

std::string LoginSalt() {
  return vorel::DeploySetting("talk", "loginsalt", vorel::constants::kLoginSalt);
}

std::string MakeSettingFileKey(const std::string& aUUID) {
  // Cut to 16 characters because they serve as the 16 key bytes of AES-128. The same salt and UUID
  // must give the same key on every start, or the stored accounts are lost.
  return TVorelCryptoFmx::SHA256_hashbase64url(SettingFileSalt() + aUUID).substr(0, 16);
}

// The result is raw cipher bytes in a string, not base64 text. It can hold zero bytes, so callers
// must go by its size and not treat it as a C string.
std::string EncryptJsonBody(const TJson& aJson, const std::string& aKey) {
  // Invalid UTF-8 in a value is replaced rather than failing the request.
  const std::string text = aJson.dump(-1, ' ', false, TJson::error_handler_t::replace);
  const vorel::TBytes enc =
      TVorelCryptoFmx::AES128CBC_EncryptNonBase64(vorel::TBytes(text.begin(), text.end()), aKey);
  return std::string(enc.begin(), enc.end());
}

// Counterpart of EncryptJsonBody. A failed decryption, malformed JSON and valid JSON that is not
// an object, such as an array, all give nullopt; the caller cannot tell them apart, and exceptions
// leave a trace only in the debug log.
std::optional<TJson> DecryptJsonBody(const std::string& aBytes, const std::string& aKey) {
  try {
    const vorel::TBytes dec = TVorelCryptoFmx::AES128CBC_DecryptNonBase64(
        vorel::TBytes(aBytes.begin(), aBytes.end()), aKey);
    TJson j = ParseJsonTextOrThrow(JsonBytes(dec));
    if (j.is_object()) return j;
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolDebug, std::string("DecryptJsonBody / Exception : ") + e.what());
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// TTalkClientInfo

TTalkClientInfo::TTalkClientInfo(std::string aDriveSerial)
    : FDriveSerial(std::move(aDriveSerial)) {}

// Changes the id and the folder name together, because the per-account paths are built from that
// name.
void TTalkClientInfo::SetTalkID(const std::string& aValue) {
  if (aValue == FTalkID) return;
  FTalkID = aValue;
  makeEncFolderName();
}

void TTalkClientInfo::makeEncFolderName() {
  // An empty id leaves the earlier folder name in place rather than hashing the drive serial
  // alone.
  if (FTalkID.empty()) return;
  FEncFolderName = Sha1Upper(FTalkID + FDriveSerial);
}

// Tells whether the stored session is complete enough to use; the server is not asked. Values made
// of blanks count as missing. The STID and the password are not part of the test.
bool TTalkClientInfo::IsValidAutInfo() const {
  return !vorel::Trim(FTalkID).empty() && !vorel::Trim(FSessKey).empty() &&
         !vorel::Trim(FServiceTicket).empty() && !vorel::Trim(FTalkHost).empty();
}

// ---------------------------------------------------------------------------
// TTalkClientSetting: life

bool TTalkClientSetting::TCaseLess::operator()(const std::string& a, const std::string& b) const {
  // Ids that differ only in ASCII case are equal here, since neither "A@x" nor "a@x" is less than
  // the other. An ordered container using this keeps a single entry for both.
  return AsciiLower(a) < AsciiLower(b);
}

// Runs f with the mutex held and hands it the active account, or null. The plain auto return type
// makes the result a copy completed before the lock is released. f must not call another locked
// getter: std::mutex is not recursive, so that would deadlock.
template <class F>
auto TTalkClientSetting::Locked(F&& f) const {
  std::lock_guard<std::mutex> g(FLock);
  return f(FActiveTalkClientInfo);
}

TTalkClientSetting::TTalkClientSetting(const std::string& aSettingFolder,
                                       const std::string& aDocumentsFolder, bool aMakeStoreFolders,
                                       const std::shared_ptr<vorel::TStartRequest>& aInitStart)
    : FSettingFolder(WithSlash(aSettingFolder)),
      FDocumentsFolder(WithSlash(aDocumentsFolder.empty()
                                     ? vorel::ProductFolder(vorel::DocumentsDir())
                                     : aDocumentsFolder)) {
  // The order of the next steps counts: the path and FUUID must be set before load, which derives
  // the file key from FUUID, and an init start must delete the file before load would read it.
  FFilePath = FSettingFolder + kSettingFileName;
  FDriveSerial = vorel::GetUUID(FSettingFolder);
  FUUID = Sha1Upper(FDriveSerial);
  if (aInitStart && aInitStart->Take()) DeleteForInitStart(FFilePath);
  FUserFileStoreDefaultPath = FDocumentsFolder + "Store/";
  // The original hides this folder; names starting with "." are the Linux
  // form of hidden, but peers and tools know it as "attachdb", so it keeps
  // its name.
  FAttachDBFileRootPath = FUserFileStoreDefaultPath + "attachdb/";
  if (aMakeStoreFolders) MakeStoreFolders();
  load();
}

// MakeUserDir restricts only the last folder of a path, so the store folder gets a call of its own
// before the folder inside it.
void TTalkClientSetting::MakeStoreFolders() {
  MakeUserDir(FUserFileStoreDefaultPath);
  MakeUserDir(FAttachDBFileRootPath);
}

TTalkClientSetting::~TTalkClientSetting() {
  try {
    // Without this reset, an update still open would make store return at once and its changes
    // would be lost. The catch is needed because an exception leaving a destructor ends the
    // program.
    FIsUpdating = false;
    store();
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TTalkClientSetting.store / Exception : ") + e.what());
  }
}

// A flag, not a counter: after two BeginUpdate calls the first EndUpdate already stores, and the
// second does nothing.
void TTalkClientSetting::BeginUpdate() {
  FIsUpdating = true;
}

void TTalkClientSetting::EndUpdate() {
  if (!FIsUpdating) return;
  FIsUpdating = false;
  store();
}

std::string TTalkClientSetting::SettingFileKey() const {
  return MakeSettingFileKey(FUUID);
}

// A missing, undecryptable or malformed file is no error for the caller: the members keep their
// initial values and the list stays empty, as on a first start. The file on disk is left alone
// until the next store replaces it.
void TTalkClientSetting::load() {
  std::error_code ec;
  if (!fs::exists(FFilePath, ec)) return;
  std::string bytes;
  {
    std::ifstream in(FFilePath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    bytes = s.str();
  }
  std::string plain;
  try {
    const vorel::TBytes enc(bytes.begin(), bytes.end());
    const vorel::TBytes dec = TVorelCryptoFmx::AES128CBC_DecryptNonBase64(enc, SettingFileKey());
    plain.assign(dec.begin(), dec.end());
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string("Fail decrypt setting file") + e.what());
    return;
  }
  TJson doc;
  try {
    doc = ParseJsonTextOrThrow(plain);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TTalkClientSetting.load / Exception : ") + e.what());
    return;
  }
  if (!doc.is_object()) return;
  // A "filever" of the wrong type keeps the current value, whereas an "autologinuserid" of the
  // wrong type becomes empty.
  if (doc.contains("filever") && doc["filever"].is_string()) FFileVer = Str(doc, "filever");
  if (doc.contains("autologinuserid")) FAutoLoginUserId = Str(doc, "autologinuserid");
  FAutoLogin = static_cast<int>(Num(doc, "autologin", FAutoLogin));
  auto users = doc.find("talkusers");
  if (users == doc.end() || !users->is_array()) return;
  for (const TJson& u : *users) {
    if (!u.is_object()) continue;
    auto info = std::make_unique<TTalkClientInfo>(FDriveSerial);
    info->FLastStID = Str(u, "laststid");
    info->SetTalkID(Str(u, "talkid"));
    info->FUserID = Str(u, "userid");
    info->FUserPW = Str(u, "password");
    info->FSessKey = Str(u, "sesskey");
    info->FServiceTicket = Str(u, "serviceticket");
    info->FTalkHost = Str(u, "talkhost");
    info->FPubDev = static_cast<int>(Num(u, "pubdev", 0));
    info->FLegacy = static_cast<int>(Num(u, "legacy", 0));
    info->FFileUploadLimit = static_cast<int>(Num(u, "uplimit", kDefaultUploadLimitMB));
    info->FDomainPolicyInited = static_cast<int>(Num(u, "policyinit", 0));
    const std::string date = Str(u, "lastlogindate");
    if (!date.empty()) {
      // An unreadable date costs only the date, not the account.
      try {
        info->FLastLoginDate = vorel::TVorelDateUtil::FullStrToDateTime(date);
      } catch (const std::exception&) {
        info->FLastLoginDate = 0;
      }
    }
    // store writes 1 or 0. A JSON true is no number for Num, so it reads as not initialized.
    info->FProfinitialized = Num(u, "profinitialized", 0) == 1;
    info->FUserFileStorePath = Str(u, "userfilestorepath");
    if (auto p = u.find("pluginapps"); p != u.end() && p->is_array()) info->FPluginApps = *p;
    // The message box positions are not in the file, so after each load they start at -1, which is
    // also what their getters give without an active account.
    info->FPrivateSyncNum = -1;
    info->FCommonSyncNum = -1;
    // An entry skipped in this loop is also gone from the file after the next store, since store
    // writes only what the list holds.
    if (info->TalkID().empty()) continue;
    // Copied first, because info is moved into the list below.
    const std::string key = info->FUserID;
    if (FTalkClientList.count(key)) continue;  // the first one wins
    FTalkClientList.emplace(key, std::move(info));
  }
  // Even the autologin account is not activated here; doCheckDeviceAuthed names it and
  // setActiveTalkClient must select it.
  FActiveTalkClientInfo = nullptr;
}

// Writes the complete file from memory, not just the changed value. Nothing is caught here, so an
// exception reaches the caller, which can be the caller of a plain setter.
void TTalkClientSetting::store() {
  if (FIsUpdating) return;
  TJson doc = TJson::object();
  doc["filever"] = FFileVer;
  doc["autologin"] = FAutoLogin;
  doc["autologinuserid"] = FAutoLoginUserId;
  TJson users = TJson::array();
  for (const auto& [key, info] : FTalkClientList) {
    // Setting FPubDev to 1 and storing therefore also removes an entry written by an earlier
    // store.
    if (info->FPubDev == 1) continue;  // a public PC keeps nothing on disk
    TJson u = TJson::object();
    u["laststid"] = info->FLastStID;
    u["talkid"] = info->TalkID();
    u["userid"] = info->FUserID;
    u["password"] = info->FUserPW;
    u["sesskey"] = info->FSessKey;
    u["serviceticket"] = info->FServiceTicket;
    u["talkhost"] = info->FTalkHost;
    u["pubdev"] = info->FPubDev;
    u["legacy"] = info->FLegacy;
    u["uplimit"] = info->FFileUploadLimit;
    u["policyinit"] = info->FDomainPolicyInited;
    u["lastlogindate"] = vorel::TVorelDateUtil::FullDatetimeToStr(info->FLastLoginDate);
    u["profinitialized"] = info->FProfinitialized ? 1 : 0;
    u["userfilestorepath"] = info->FUserFileStorePath;
    // Left out when never set, so that load can tell no value from an empty array.
    if (info->FPluginApps) u["pluginapps"] = *info->FPluginApps;
    users.push_back(std::move(u));
  }
  doc["talkusers"] = std::move(users);
  vorel::WriteFileAtomic(FFilePath, EncryptJsonBody(doc, SettingFileKey()));
  // Counts finished writes only; a call held back by BeginUpdate or ended by an exception does not
  // reach this line.
  ++FStoreCount;
}

// ---------------------------------------------------------------------------
// Accounts

void TTalkClientSetting::setActiveTalkClient(const std::string& aUserId, int /*aPubDev*/) {
  // A blank id leaves the active account as it is.
  if (vorel::Trim(aUserId).empty()) return;
  auto it = FTalkClientList.find(aUserId);
  if (it == FTalkClientList.end()) {
    // An unknown user gets a record in memory only; it reaches the disk with the next store, and
    // load drops it again unless a talk id was set by then. FFirstCreatedByAuth later lets
    // InitUserSettingDir clear old folders.
    auto info = std::make_unique<TTalkClientInfo>(FDriveSerial);
    info->FUserID = aUserId;
    info->FFirstCreatedByAuth = true;
    it = FTalkClientList.emplace(aUserId, std::move(info)).first;
  }
  // The lock covers only the switch of the pointer; the list above is searched and extended
  // without it. The pointer stays valid as the list grows, since each record is held by its own
  // unique_ptr.
  std::lock_guard<std::mutex> g(FLock);
  FActiveTalkClientInfo = it->second.get();
}

// The list owns the result. The pointer is good until deleteSettingJsonFile clears the list.
TTalkClientInfo* TTalkClientSetting::getTalkClientInfoByUserId(const std::string& aUserId) {
  if (vorel::Trim(aUserId).empty()) return nullptr;
  auto it = FTalkClientList.find(aUserId);
  return it == FTalkClientList.end() ? nullptr : it->second.get();
}

// Ends the active account's session but keeps its entry: talk id, last STID and preferences remain
// for a later login. With the ticket, key and host empty, IsValidAutInfo fails, so the next start
// cannot take the session up again.
void TTalkClientSetting::deleteSetting() {
  TTalkClientInfo* a = FActiveTalkClientInfo;
  if (!a || a->FUserID.empty() || !getTalkClientInfoByUserId(a->FUserID)) return;
  {
    // Clearing the values and dropping the pointer under one lock keeps a locked getter from
    // copying a half-cleared session.
    std::lock_guard<std::mutex> g(FLock);
    a->FSessKey.clear();
    a->FServiceTicket.clear();
    a->FTalkHost.clear();
    a->FUserPW.clear();
    FActiveTalkClientInfo = nullptr;
  }
  FAutoLoginUserId.clear();
  FAutoLogin = 0;
  store();
}

void TTalkClientSetting::deleteSettingJsonFile() {
  std::error_code ec;
  if (fs::exists(FFilePath, ec)) fs::remove(FFilePath, ec);
  // The pointer goes before the records, both under one lock, so a locked getter finds either a
  // live record or null. A later store, the destructor's included, creates the file anew.
  std::lock_guard<std::mutex> g(FLock);
  FActiveTalkClientInfo = nullptr;
  FTalkClientList.clear();
}

// Looks at the autologin user, not the active account, so it works straight after load. The
// outputs are reset first and hold defined values on false too. FAutoLogin is not consulted; that
// is left to the caller.
bool TTalkClientSetting::doCheckDeviceAuthed(std::string& aUserId, bool& aLegacy) {
  aUserId.clear();
  aLegacy = false;
  TTalkClientInfo* info = getTalkClientInfoByUserId(FAutoLoginUserId);
  if (!info || !info->IsValidAutInfo()) return false;
  aUserId = FAutoLoginUserId;
  aLegacy = info->FLegacy != 0;
  return true;
}

bool TTalkClientSetting::ValidAuthInfo() const {
  return FActiveTalkClientInfo && FActiveTalkClientInfo->IsValidAutInfo();
}

bool TTalkClientSetting::IsLegacyUse() const {
  return FActiveTalkClientInfo && FActiveTalkClientInfo->FLegacy != 0;
}

// Removes folders left by an earlier use of the same account on this device, but only when the
// record was created in this run; an account read from the file keeps its data. The talk id must
// be set before, as the folder name comes from it. The flag stays set, so a further call in the
// same run deletes the folders again.
void TTalkClientSetting::InitUserSettingDir() {
  TTalkClientInfo* a = FActiveTalkClientInfo;
  if (!a || !a->FFirstCreatedByAuth) return;
  // Without a folder name both paths would be the product folders
  // themselves, holding every account's data: nothing is deleted then.
  if (a->FEncFolderName.empty()) {
    vorel::AddLog(vorel::lolWarn, "TTalkClientSetting.InitUserSettingDir / no folder name");
    return;
  }
  // The first path is the account's whole setting folder, thumbnails included; of the documents
  // folder only "Profile" goes. Each path has its own error code, so a failure on the first does
  // not keep the second from being removed.
  for (const std::string& dir : {GetAppSettingPath(), GetDefaultProfilePicStorePath()}) {
    std::error_code ec;
    if (fs::exists(dir, ec)) fs::remove_all(dir, ec);
    if (ec)
      vorel::AddLog(vorel::lolError,
                    "TTalkClientSetting.InitUserSettingDir / Exception : " + ec.message());
  }
}

// ---------------------------------------------------------------------------
// Getters

#define LOCKED_FIELD(expr, def) Locked([&](const TTalkClientInfo* a) { return a ? (expr) : (def); })

// This getter and the others built on LOCKED_FIELD copy the value while the lock is held, so
// deleteSetting cannot clear it halfway through the copy.
std::string TTalkClientSetting::getTalkId() const {
  return LOCKED_FIELD(a->TalkID(), std::string());
}
std::string TTalkClientSetting::getLastSTID() const {
  return LOCKED_FIELD(a->FLastStID, std::string());
}
std::string TTalkClientSetting::getServiceTicket() const {
  return LOCKED_FIELD(a->FServiceTicket, std::string());
}
std::string TTalkClientSetting::getSessKey() const {
  return LOCKED_FIELD(a->FSessKey, std::string());
}
std::string TTalkClientSetting::getUserId() const {
  return LOCKED_FIELD(a->FUserID, std::string());
}
std::string TTalkClientSetting::getUserPw() const {
  return LOCKED_FIELD(a->FUserPW, std::string());
}
std::string TTalkClientSetting::getTalkUserId() const {
  return LOCKED_FIELD(a->getTalkUserID(), std::string());
}
int TTalkClientSetting::getPubDev() const {
  return LOCKED_FIELD(a->FPubDev, 0);
}
int TTalkClientSetting::getLegacy() const {
  return LOCKED_FIELD(a->FLegacy, 0);
}
TDateTime TTalkClientSetting::getLastLoginDate() const {
  return LOCKED_FIELD(a->FLastLoginDate, TDateTime(0));
}
std::string TTalkClientSetting::getAttachDBFilePath() const {
  // The hash is taken of the user id exactly as held, and only the hex digits are lowered: ids
  // that differ in case lead to different database files.
  return LOCKED_FIELD(
      FAttachDBFileRootPath + AsciiLower(TVorelCryptoFmx::SHA1_toString(a->FUserID)) + ".db",
      std::string());
}
#undef LOCKED_FIELD

// This getter and those that follow up to getDomStaSyncDate read the active pointer without FLock,
// so they belong on the thread that switches and deletes accounts.
std::string TTalkClientSetting::getTalkHost() const {
  return FActiveTalkClientInfo ? FActiveTalkClientInfo->FTalkHost : std::string();
}
std::string TTalkClientSetting::getEncFolderName() const {
  return FActiveTalkClientInfo ? FActiveTalkClientInfo->FEncFolderName : std::string();
}
int TTalkClientSetting::getDomainPolicyInited() const {
  return FActiveTalkClientInfo ? FActiveTalkClientInfo->FDomainPolicyInited : 0;
}
bool TTalkClientSetting::getUserInitializaed() const {
  return FActiveTalkClientInfo && FActiveTalkClientInfo->FProfinitialized;
}
int64_t TTalkClientSetting::getPrivateSyncNum() const {
  return FActiveTalkClientInfo ? FActiveTalkClientInfo->FPrivateSyncNum : -1;
}
int64_t TTalkClientSetting::getCommonSyncNum() const {
  return FActiveTalkClientInfo ? FActiveTalkClientInfo->FCommonSyncNum : -1;
}
// Points into the account's record: setPluginApps changes the value behind it, and
// deleteSettingJsonFile destroys it.
const TJson* TTalkClientSetting::getPluginApps() const {
  return (FActiveTalkClientInfo && FActiveTalkClientInfo->FPluginApps)
             ? &*FActiveTalkClientInfo->FPluginApps
             : nullptr;
}
std::string TTalkClientSetting::getDomProfSyncDate() const {
  return FActiveTalkClientInfo ? FActiveTalkClientInfo->FDomProfSyncDate : kNoSyncDate;
}
std::string TTalkClientSetting::getDomStaSyncDate() const {
  return FActiveTalkClientInfo ? FActiveTalkClientInfo->FDomStaSyncDate : kNoSyncDate;
}

// The limit is held in MB and returned in bytes. A value below 10 is replaced by 30 in memory,
// without a store: 5 gives 30 * 1048576 = 31457280, while 10 is kept and gives 10485760.
int64_t TTalkClientSetting::getFileUploadLimit() {
  TTalkClientInfo* a = FActiveTalkClientInfo;
  if (!a) return kDefaultUploadLimitMB * kMB;
  if (a->FFileUploadLimit < kMinUploadLimitMB) a->FFileUploadLimit = kDefaultUploadLimitMB;
  return static_cast<int64_t>(a->FFileUploadLimit) * kMB;
}

std::string TTalkClientSetting::GetDomain() const {
  const std::string id = getUserId();
  const size_t at = id.find('@');
  return at == std::string::npos ? std::string() : AsciiLower(id.substr(at + 1));
}

std::string TTalkClientSetting::getUserFileStorePath() {
  TTalkClientInfo* a = FActiveTalkClientInfo;
  if (!a || a->FUserFileStorePath.empty()) return FUserFileStoreDefaultPath;
  std::error_code ec;
  // A chosen folder that is no directory at this moment, for example on an unmounted drive, is
  // forgotten for good, since the cleared path is stored. This getter can therefore write the
  // setting file.
  if (!fs::is_directory(a->FUserFileStorePath, ec)) {
    a->FUserFileStorePath.clear();
    store();
    return FUserFileStoreDefaultPath;
  }
  return a->FUserFileStorePath;
}

std::string TTalkClientSetting::GetAppSettingPath() const {
  return FSettingFolder + getEncFolderName() + "/";
}

std::string TTalkClientSetting::GetDefaultProfilePicStorePath() const {
  return FDocumentsFolder + getEncFolderName() + "/Profile/";
}

// Unlike the two path getters above, this one creates the folder, on each call.
std::string TTalkClientSetting::GetProfThumbStorePath() const {
  std::string path = FSettingFolder + getEncFolderName() + "/Thumbnail/";
  MakeUserDir(path);
  return path;
}

// Lowering the joined text before hashing makes the result independent of the case of the user id.
// FUUID is upper-case hex and is lowered along with it.
std::string TTalkClientSetting::getHashedUUID(const std::string& aUserId) const {
  return Sha1Upper(AsciiLower(FUUID + aUserId));
}

// ---------------------------------------------------------------------------
// Setters

#define SETTER(name, type, stmt, doStore)       \
  void TTalkClientSetting::name(type aValue) {  \
    TTalkClientInfo* a = FActiveTalkClientInfo; \
    if (!a) return;                             \
    stmt;                                       \
    if (doStore) store();                       \
  }

// The last argument decides whether the file is rewritten at once. The message box positions and
// sync dates change in memory only, and the domain policy flag is in the file but waits for the
// next store. Each storing setter costs a full write, so group several between BeginUpdate and
// EndUpdate. setUserId also makes its user the autologin user.
SETTER(setTalkId, const std::string&, a->SetTalkID(aValue), true)
SETTER(setLastSTID, const std::string&, a->FLastStID = aValue, true)
SETTER(setServiceTicket, const std::string&, a->FServiceTicket = aValue, true)
SETTER(setSessKey, const std::string&, a->FSessKey = aValue, true)
SETTER(setTalkHost, const std::string&, a->FTalkHost = aValue, true)
SETTER(setUserPw, const std::string&, a->FUserPW = aValue, true)
SETTER(setUserFileStorePath, const std::string&, a->FUserFileStorePath = aValue, true)
SETTER(setUserId, const std::string&, (a->FUserID = aValue, FAutoLoginUserId = aValue), true)
SETTER(setPubDev, int, a->FPubDev = aValue, true)
SETTER(SetLegacy, int, a->FLegacy = aValue, true)
SETTER(SetUserInitialized, bool, a->FProfinitialized = aValue, true)
SETTER(setLastLoginDate, TDateTime, a->FLastLoginDate = aValue, true)
SETTER(setFileUploadLimit, int, a->FFileUploadLimit = aValue, true)
SETTER(setPluginApps, const TJson&, a->FPluginApps = aValue, true)
SETTER(setPrivateSyncNum, int64_t, a->FPrivateSyncNum = aValue, false)
SETTER(setCommonSyncNum, int64_t, a->FCommonSyncNum = aValue, false)
SETTER(setDomainPolicyInited, int, a->FDomainPolicyInited = aValue, false)
SETTER(setDomProfSyncDate, const std::string&, a->FDomProfSyncDate = aValue, false)
SETTER(setDomStaSyncDate, const std::string&, a->FDomStaSyncDate = aValue, false)
#undef SETTER

// ---------------------------------------------------------------------------
// Request envelope

std::string TTalkClientSetting::Authenticator() const {
  // The offset is added first and the sum then formatted as UTC, which gives Korean wall time
  // whatever time zone the computer uses: 20:00:00 UTC becomes 05:00:00 of the next day.
  const auto kst = vorel::Clock().Now() + kKstOffset;
  const std::time_t t = std::chrono::system_clock::to_time_t(kst);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  // Each value is read under the lock on its own, not across the four.
  const std::string text =
      getTalkId() + "," + getLastSTID() + "," + getServiceTicket() + "," + when;
  // The session key encrypts the text, so the server can check that the sender holds the key
  // belonging to the talk id and STID.
  return TVorelCryptoFmx::AES128CBC_EncryptUrl(text, getSessKey());
}

// Built anew for each request, because the Authenticator contains the time of the call.
std::vector<std::pair<std::string, std::string>> TTalkClientSetting::MakeRestClientHeader() const {
  return {{"Encryption", "1"},
          {"TalkID", getTalkId()},
          {"STID", getLastSTID()},
          {"Authenticator", Authenticator()},
          {"DevType", std::to_string(etWindows)},
          {"ProgVer", vorel::GetVersionForDisp()},
          {"ProtocolVer", "2"}};
}

void TTalkClientSetting::setRestClientHeader(TRestClient& aRestClient) const {
  for (const auto& [name, value] : MakeRestClientHeader()) aRestClient.AddHeader(name, value);
}

void TTalkClientSetting::AddRestClientHeader(TIdHttpClient& aHttpClient) const {
  for (const auto& [name, value] : MakeRestClientHeader()) aHttpClient.AddHeader(name, value);
}

// Request bodies use the same session key as the Authenticator, so both must come from one
// session.
void TTalkClientSetting::getJsonMsgEncrypt(const TJson& aJson, std::string& aEncBytes) const {
  aEncBytes = EncryptJsonBody(aJson, getSessKey());
}

void TTalkClientSetting::getJsonToMsgEncStream(const TJson& aJson, std::iostream& aStream) const {
  std::string bytes;
  getJsonMsgEncrypt(aJson, bytes);
  // A stream read to its end still carries the eof or fail bit, and seeking or writing would then
  // fail. Writing starts at the front and does not shorten the stream, so pass one that holds no
  // longer content.
  aStream.clear();
  aStream.seekp(0);
  if (!bytes.empty()) aStream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Back to the start, so that the reader gets the whole body.
  aStream.seekg(0);
  aStream.seekp(0);
}

std::optional<TJson> TTalkClientSetting::getJsonMsgDecrypt(const std::string& aBytes) const {
  return DecryptJsonBody(aBytes, getSessKey());
}

// The callbacks keep a pointer to this object, which must outlive the client. They read the
// account when they run, not now, so binding before the login is possible.
void TTalkClientSetting::BindAgentClient(TAgentRestClient& aClient) const {
  aClient.FOnHeaderSettingCallBack = [this](TIdHttpClient& h) { AddRestClientHeader(h); };
  aClient.FOnJsonMsgEncryptCallBack = [this](const TJson& j, std::string& out) {
    getJsonMsgEncrypt(j, out);
  };
  aClient.FOnJsonMsgDecryptCallBack = [this](const std::string& b) { return getJsonMsgDecrypt(b); };
  aClient.FOnAuthenticatorCallBack = [this] { return Authenticator(); };
  // Each decrypter gets the session key of the moment it is made; a later key change does not
  // reach one already in use.
  aClient.FOnReplyDecrypterCallBack = [this] {
    return std::make_unique<vorel::TAesCbcInFrontDecrypter>(getSessKey());
  };
}

}  // namespace talk
