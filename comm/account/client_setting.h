// The account settings store and the talk server's request envelope.
//
// TTalkClientSetting keeps, for every account that signed in on this PC, the
// values the talk server handed out at login (talk id, STID, session key,
// service ticket, talk host), the account's folders and a few flags, in the
// encrypted file "setting.json": 16 IV bytes, then AES-128-CBC (PKCS #7) of
// the UTF-8 JSON text. The file key is derived from a salt and this machine's
// device id, so a copied file does not open on another machine. Accounts
// signed in on a public PC never reach the disk.
//
// The same class builds the envelope of every request to the talk server: the
// seven headers in their order, a fresh authenticator per request, and the
// encryption of request and reply bodies under the session key.
//
// Threads: the store is made, loaded, stored and changed on the main thread.
// Agent workers read talk id, STID, service ticket and session key through the
// locked getters; those four are written only by a login before any agent
// exists and by deleteSetting after the agents have stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comm/agents/request_envelope.h"
#include "comm/protocol/cmd.h"
#include "comm/transport/json.h"
#include "foundation/app/start_up.h"

namespace talk {

class TRestClient;
class TIdHttpClient;
class TAgentRestClient;

// The login mode that the gateway chooses for an account.
enum TLegacyParam { lpDefault = 0, lpPC = 1, lpAll = 2 };

// One account.
class TTalkClientInfo {
 public:
  // aDriveSerial: the serial text of the storage device that holds the
  // account file; it enters the account's folder name.
  explicit TTalkClientInfo(std::string aDriveSerial);

  const std::string& TalkID() const { return FTalkID; }
  // Stores a different talk id and recomputes the folder name.
  void SetTalkID(const std::string& aValue);
  std::string getTalkUserID() const { return FTalkID + "#" + FUserID; }
  int GetLegacy() const { return FLegacy; }
  bool IsLegacyUse() const { return FLegacy != 0; }
  // Talk id, session key, service ticket and talk host all non-blank.
  bool IsValidAutInfo() const;

  std::string FLastStID;
  std::string FUserID;
  std::string FUserPW;         // never logged
  std::string FSessKey;        // never logged
  std::string FServiceTicket;  // never logged
  std::string FTalkHost;
  int64_t FPrivateSyncNum = -1;
  int64_t FCommonSyncNum = -1;
  int FPubDev = 0;
  int FLegacy = 0;
  bool FProfinitialized = false;
  std::string FEncFolderName;
  std::string FDriveSerial;
  std::string FDomProfSyncDate, FDomStaSyncDate;
  int FDomainPolicyInited = 0;
  int FFileUploadLimit = 30;  // MB
  std::optional<TJson> FPluginApps;
  TDateTime FLastLoginDate = 0;
  std::string FUserFileStorePath;
  bool FFirstCreatedByAuth = false;

 private:
  void makeEncFolderName();
  std::string FTalkID;
};

class TTalkClientSetting : public IRequestEnvelope {
 public:
  // aSettingFolder: the product folder below the local application-data
  // folder (made by the caller); "setting.json" lives in it and so do the
  // per-account folders. aDocumentsFolder: the product folder below the
  // documents folder; empty for the user's default. aMakeStoreFolders false
  // leaves the received files' folders ("Store" and its "attachdb") to
  // MakeStoreFolders: the session manager makes them when a session starts,
  // not while the program's first screen is being built. aInitStart: the
  // process's init start ("-m" set to "init"), which deletes the account
  // file before it is read, once a process; null: none.
  explicit TTalkClientSetting(const std::string& aSettingFolder,
                              const std::string& aDocumentsFolder = "",
                              bool aMakeStoreFolders = true,
                              const std::shared_ptr<vorel::TStartRequest>& aInitStart = nullptr);
  // Stores the file (even without changes); a write error is logged.
  ~TTalkClientSetting() override;
  TTalkClientSetting(const TTalkClientSetting&) = delete;
  TTalkClientSetting& operator=(const TTalkClientSetting&) = delete;

  // Makes the default folder of received files and the attachments'
  // database folder below it, the user's alone (0700); what exists is kept.
  void MakeStoreFolders();

  // ---- Life
  void BeginUpdate();
  // Stores once when an update was open.
  void EndUpdate();
  void load();
  // Writes the file atomically (mode 0600); throws on a write error. Does
  // nothing while an update is open.
  void store();
  void Clear() {}

  // ---- Accounts
  void setActiveTalkClient(const std::string& aUserId, int aPubDev = 0);
  TTalkClientInfo* getTalkClientInfoByUserId(const std::string& aUserId);
  TTalkClientInfo* ActiveTalkClientInfo() { return FActiveTalkClientInfo; }
  void deleteSetting();
  void deleteSettingJsonFile();
  bool doCheckDeviceAuthed(std::string& aUserId, bool& aLegacy);
  bool ValidAuthInfo() const;
  bool IsLegacyUse() const;
  // Empties the local folders of an account made by a login in this process.
  void InitUserSettingDir();

  // ---- Getters of the active account (L: under the lock)
  std::string getTalkId() const;            // L
  std::string getLastSTID() const;          // L
  std::string getServiceTicket() const;     // L
  std::string getSessKey() const;           // L
  std::string getUserId() const;            // L
  std::string getUserPw() const;            // L
  std::string getTalkUserId() const;        // L
  int getPubDev() const;                    // L
  TDateTime getLastLoginDate() const;       // L
  std::string getAttachDBFilePath() const;  // L
  std::string getTalkHost() const override;
  std::string getEncFolderName() const;
  int getDomainPolicyInited() const;
  bool getUserInitializaed() const;
  int64_t getPrivateSyncNum() const;
  int64_t getCommonSyncNum() const;
  const TJson* getPluginApps() const;
  std::string getDomProfSyncDate() const;
  std::string getDomStaSyncDate() const;
  // Bytes.
  int64_t getFileUploadLimit();
  std::string getUserFileStorePath();
  std::string GetAppSettingPath() const;
  std::string GetDefaultProfilePicStorePath() const;
  std::string getHashedUUID(const std::string& aUserId) const;

  // ---- Setters of the active account (S: stores unless an update is open)
  void setTalkId(const std::string& aValue);             // S
  void setLastSTID(const std::string& aValue);           // S
  void setServiceTicket(const std::string& aValue);      // S
  void setSessKey(const std::string& aValue);            // S
  void setTalkHost(const std::string& aValue);           // S
  void setUserPw(const std::string& aValue);             // S
  void setUserFileStorePath(const std::string& aValue);  // S
  void setUserId(const std::string& aValue);             // S, also the auto-login id
  void setPubDev(int aValue);                            // S
  void SetLegacy(int aValue);                            // S
  void SetUserInitialized(bool aValue);                  // S
  void setLastLoginDate(TDateTime aValue);               // S
  void setFileUploadLimit(int aMB);                      // S
  void setPluginApps(const TJson& aValue);               // S
  void setPrivateSyncNum(int64_t aValue);
  void setCommonSyncNum(int64_t aValue);
  void setDomainPolicyInited(int aValue);
  void setDomProfSyncDate(const std::string& aValue);
  void setDomStaSyncDate(const std::string& aValue);

  // ---- Request envelope
  // A fresh authenticator: AES-128-CBC under the session key, random IV, of
  // "talkid,stid,ticket,yyyy-mm-dd hh:nn:ss" (Korean standard time), padded
  // Base64url. Never logged.
  std::string Authenticator() const;
  // The seven headers in order, with a fresh authenticator.
  std::vector<std::pair<std::string, std::string>> MakeRestClientHeader() const;
  void setRestClientHeader(TRestClient& aRestClient) const;
  void AddRestClientHeader(TIdHttpClient& aHttpClient) const override;
  // Request body: IV + AES-128-CBC of the UTF-8 JSON under the session key.
  void getJsonMsgEncrypt(const TJson& aJson, std::string& aEncBytes) const override;
  // The reply object, or nothing when it does not decrypt or is no object.
  [[nodiscard]] std::optional<TJson> getJsonMsgDecrypt(const std::string& aBytes) const override;
  // Binds an agent client's header, encryption, decryption and
  // authenticator callbacks to this store (which must outlive the client).
  void BindAgentClient(TAgentRestClient& aClient) const;

  // ---- Fields the login screens touch
  std::string FFileVer = "1";
  std::string FAutoLoginUserId;
  int FAutoLogin = 0;
  std::string FUUID;  // 40 upper-case hex digits

  const std::string& FilePath() const { return FFilePath; }
  // The key text of the account file.
  std::string SettingFileKey() const;

 private:
  struct TCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  template <class F>
  auto Locked(F&& f) const;

  std::string FFilePath;
  std::string FSettingFolder;
  std::string FDocumentsFolder;
  std::string FDriveSerial;
  bool FIsUpdating = false;
  std::map<std::string, std::unique_ptr<TTalkClientInfo>, TCaseLess> FTalkClientList;
  TTalkClientInfo* FActiveTalkClientInfo = nullptr;
  mutable std::mutex FLock;
  std::string FUserFileStoreDefaultPath;
  std::string FAttachDBFileRootPath;
};

// The settings file key text for a device id (exposed for tools and tests).
std::string MakeSettingFileKey(const std::string& aUUID);
// A request or reply body: IV + AES-128-CBC of the object's UTF-8 text under
// a key text, and back (nothing when it does not open or is no object).
std::string EncryptJsonBody(const TJson& aJson, const std::string& aKey);
[[nodiscard]] std::optional<TJson> DecryptJsonBody(const std::string& aBytes,
                                                   const std::string& aKey);
// The salts in force: the deployment settings, else the compiled values.
std::string SettingFileSalt();
std::string LoginSalt();

}  // namespace talk
