// The signed-in session's local store: one encrypted SQLite file per account
// in the per-account folder, with its schema and patches, the migration from
// the first file version, the daily backup, the restore after a failed schema
// check, and the operations on rooms, messages, read information, file
// metadata, contacts, the organisation chart and macros.
//
// TDbMgr owns the one connection, its lock (FSqlSync) and the schema; the
// operations on the tables live in one store a concern (db_msg_store.h,
// db_read_store.h, db_room_store.h, db_buddy_store.h, db_chart_store.h,
// db_setting_store.h), which share the connection through a context
// (db_store.h), and TDbMgr's methods below hand each call to its store.
//
// Every operation takes FSqlSync for its whole run and uses the shared query
// objects. Writes log an error ("error : " + text at lolInfo) and return;
// reads let their error reach the caller.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comm/protocol/cmd.h"
#include "comm/transport/json.h"
#include "core/db/db_layer.h"
#include "core/db/db_rows.h"
#include "foundation/app/start_up.h"
#include "foundation/runtime/simple_locker.h"

namespace talk {

namespace dbstore {
struct TStoreContext;
class TMsgStore;
class TReadStore;
class TRoomStore;
class TBuddyStore;
class TChartStore;
class TSettingStore;
}  // namespace dbstore

// Posts a restore report to the login gateway Host: its port 7088,
// "/talkgw/errupload", as plain JSON without headers or envelope;
// synchronous, and posted once more when the first post got no reply.
// Nothing is sent without a host.
struct TPostToLoginGateway {
  std::string Host;
  void operator()(const TJson& aReport) const;
};

// What the database needs from the rest of the session. The session manager
// wires these at start-up; tests replace them.
struct TDbMgrEnv {
  // The process's recovery start ("-m" set to "recovery"): the backup takes
  // the live file's place, once a process. Unset: none.
  std::shared_ptr<vorel::TStartRequest> RecoveryStart;
  // Where the restore report goes (the session binds TPostToLoginGateway
  // with its gateway). Unset: not sent. Its errors are ignored.
  std::function<void(const TJson& aReport)> PostErrorReport;
  std::string OsVersion;   // "os" of the error report; empty: the kernel's name and release
  std::string AppVersion;  // "appver" of the error report; empty: GetVersionForDisp()
  // The store failed during the session (after the start's check passed):
  // dbfDamaged once per damaged file, dbfFull once per full disk (again
  // after a sync's commit went through). Runs on the thread of the failed
  // statement with the database lock held: hand the news over, nothing
  // more. Unset: only logged.
  std::function<void(TDbFault aFault)> OnStoreFault;
  // The log's checkpoints on a thread of the store's own instead of on the
  // thread that commits (TDbConnectionParams::CheckpointOnOwnThread): the
  // session sets it, so that a catch-up's storing thread never waits for
  // the disk's syncs of a checkpoint.
  bool CheckpointOnOwnThread = false;

  // Every hook above by name, for the program's composition check: a member
  // added there belongs here too. The recovery start counts as bound when
  // made.
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("RecoveryStart", RecoveryStart);
    aVisit("PostErrorReport", PostErrorReport);
    aVisit("OnStoreFault", OnStoreFault);
  }
};

class TDbMgr {
 public:
  // The file-name suffixes of the file versions; index 1 is current.
  static constexpr const char* CST_DBVerHistory[2] = {"", "V2"};
  static constexpr int kCurrentDBVer = 1;

  // aPath is the per-account folder and ends with "/". Chooses the file, runs
  // the recovery-mode replacement and reads the backup INI, or migrates a
  // first-version file (which leaves the connection open). Not connected
  // otherwise; doDBSchemaCheckAndRecovery connects.
  TDbMgr(const std::string& aPath, const std::string& aTalkId, const std::string& aUUID,
         bool aPubDev, const std::string& aUserID, TDbMgrEnv aEnv);
  ~TDbMgr();
  TDbMgr(const TDbMgr&) = delete;
  TDbMgr& operator=(const TDbMgr&) = delete;
  const TDbMgrEnv& Env() const { return FEnv; }

  static std::string DBFileName(const std::string& aPath, int aVer);
  // The page key: the first 16 characters of SHA256_hashbase64url of the
  // talk id followed by the device UUID.
  static std::string PasswordFor(const std::string& aTalkId, const std::string& aUUID);
  static int getCurrentDBVer(const std::string& aPath);

  void SqlLockAcquire() { FSqlSync.Acquire(); }
  void SqlLockRelease() { FSqlSync.Release(); }

  // The writes of one thread in one transaction, from its start to its end:
  // they cost one durable commit (one sync of the log) instead of one each.
  // It holds the lock all along, so other threads' operations wait for its
  // end: keep it around the writes and the in-memory updates between them,
  // never around a wait for another thread. Each operation inside handles
  // its errors as it does alone (a failed write is logged, the rest goes
  // on); a failed commit is logged and leaves nothing of the group.
  class TWriteGroup {
   public:
    explicit TWriteGroup(TDbMgr& aDb);
    ~TWriteGroup();
    TWriteGroup(const TWriteGroup&) = delete;
    TWriteGroup& operator=(const TWriteGroup&) = delete;

   private:
    TDbMgr& FDb;
    std::unique_ptr<TDbTransaction> FTx;
  };

  // ---- File life (migration, backup, restore) ----
  // The start's check. Besides the schema check, every page is read (a quick
  // check) when the last session did not end cleanly or reported damage; a
  // failed check restores the backup or sets the file aside. A database
  // that is new this start, or empty, has the message and profile sync
  // positions rewound so that the history is fetched again.
  bool doDBSchemaCheckAndRecovery();
  bool doDBSchemaCheck();
  // SQLite's quick check of every page; false (logged) when it finds
  // damage or cannot run.
  bool doDBPageCheck();
  // At the end of a session (logout, quit), once no worker uses the store:
  // a database that reported damage is checked, and when the check fails it
  // is restored from the backup or set aside (the next start then makes a
  // new one and syncs again). The damaged file is kept as the crash file.
  // True when the file is usable afterwards.
  bool doDBRepairIfDamaged();
  // Puts every commit made so far on disk (see DbSyncLogToDisk): commits do
  // not wait for it (synchronous NORMAL). Any thread; does not hold the
  // database's lock while the disk works. False when the disk refused.
  [[nodiscard]] bool syncLogToDisk();
  // A write found the disk full and no sync has committed since.
  bool StoreFull() const { return FStoreFull.load(); }
  // The file beside the database that says it reported damage.
  std::string DamageMarkFile() const { return FDatabaseFile + ".damaged"; }
  void reqDBBackup(std::int64_t aLastPrivSeq, std::int64_t aLastCommSeq,
                   const std::string& aLastDomProfDate, const std::string& aLastDomStaDate,
                   bool aIsCompulsion);

  // The sync positions recorded with the daily backup, each lowered to the
  // one given when that is lower (a message box renumbered: its old
  // positions would skip what the box now numbers below them when the
  // backup is restored); the backup's INI is rewritten when one changed.
  // Main thread, as reqDBBackup; nothing on a public PC.
  void lowerBackupSeqs(std::int64_t aLastPrivSeq, std::int64_t aLastCommSeq);

  std::string BackupFile() const { return FDatabaseFile + ".backup"; }
  std::string CrashFile() const { return FDatabaseFile + ".crash"; }
  std::string BackupIniFile() const { return FDatabaseFile + ".ini"; }
  int DBRestoreCount() const { return FDBRestoreCount; }

  // ---- Rooms ----
  std::optional<TChatRoomInfo> getChatRoomInfoWithRoomID(const std::string& aRoomID);
  // (room id, record) pairs, every room.
  void getChatRooms(std::vector<std::pair<std::string, TChatRoomInfo>>& aChatRoomList);
  // (date text, record) pairs without meeting rooms, sorted by the date text.
  void getChatRoomsByMsgDate(std::vector<std::pair<std::string, TChatRoomInfo>>& aChatRoomList);
  void updateRoomInfo(const std::string& aRoomId, const std::string& aRoomUsers,
                      const std::string& aRoomUserNames, const std::string& aRecentSenderId,
                      const std::string& aRoomTitle, TDateTime aRecentDate, bool aIsOwnerRead);
  void setChatRoomAddUsers(const std::string& aRoomId, const std::string& aUserList,
                           const std::string& aUserNameList, const std::string& aFrom,
                           const std::string& aRecentMsg, const std::string& aRoomTitle,
                           TDateTime aDate);
  void setChatRoomDelUsers(const std::string& aRoomId, const std::string& aUserList,
                           const std::string& aUserNameList, const std::string& aExitUser);
  void deleteRoomInfos(const std::string& aRoomId, bool aIsDeleteMsgs);
  void updateSecretKey(const std::string& aRoomId, const std::string& aSecretKey);
  void updateVARoomInfo(const std::string& aRoomId, int aVAState, TDateTime aVAStartDate,
                        const TJson& aVAInfoJson, const TJson& aVAJoinList);

  // ---- Messages ----
  void insertTalkMsg(const std::string& aRoomId, const TJson& aJsonMsg, EMsgStatus aMsgStatus);
  // Synced messages (one page or several, up to about 1,000 messages): all
  // of them inserted in one transaction, each with the direct inserts that
  // leave the same rows as insertTalkMsg's view. A message that fails (a
  // duplicate id, a bad field) is logged and skipped. True once it is
  // committed (a killed process keeps it; syncLogToDisk puts it on disk
  // before a sync writes its position). False
  // when the transaction could not begin or commit: nothing is stored, and a
  // sync must not move its position past these messages.
  [[nodiscard]] bool insertTalkMsgPage(const std::vector<std::pair<std::string, TJson>>& aRoomMsgs,
                                       EMsgStatus aMsgStatus);
  // The row values of a message as insertTalkMsgPage derives them; throws
  // (the message cannot be stored) for a message without "id", "scmd" or an
  // integer "rcnt", or with a "date" that does not read.
  static TDbMsgRow MakeMsgRow(std::string aRoomId, const TJson& aJsonMsg);
  // The same with the message's stored text given: aJsonText must be what
  // the message writes (its compact text, as JsonTextIsCompactForm tells),
  // which is then not written anew.
  static TDbMsgRow MakeMsgRow(std::string aRoomId, const TJson& aJsonMsg, std::string aJsonText);
  // insertTalkMsgPage for rows made beforehand: the same transaction, the
  // same inserts, the same answer. The rows' texts are moved out.
  [[nodiscard]] bool insertTalkMsgRows(std::vector<TDbMsgRow>& aRows, EMsgStatus aMsgStatus);
  // The same for rows held elsewhere, left as they are: their texts are
  // bound where they lie, not copied, and the memory stays with the thread
  // that made the rows and is freed there (a thread freeing another's memory
  // waits on its heap's lock). The rows must not change during the call.
  // aStored, when given, gets one entry per row: true for a row this call
  // stored (false for a message stored already, or one refused).
  [[nodiscard]] bool insertTalkMsgRows(const std::vector<const TDbMsgRow*>& aRows,
                                       EMsgStatus aMsgStatus, std::vector<bool>* aStored = nullptr);
  void updateTalkMsg(const std::string& aRoomId, const std::string& aMsgId, EMsgStatus aMsgStatus);
  void updateTalkMsg(const std::string& aRoomId, const TJson& aJsonMsg, EMsgStatus aMsgStatus,
                     bool aIsMyMsg);
  void updateTalkIVMsg(const std::string& aRoomId, const std::string& aMsgId,
                       const std::string& aPubDate, EMsgStatus aMsgStatus);
  void deleteTalkMsg(const std::string& aMsgId);
  std::optional<TJson> getMsgByMsgId(const std::string& aMsgId);
  // The stored messages in aMsgStatus, oldest first.
  using TMsgStateRow = TDbMsgStateRow;
  std::vector<TMsgStateRow> getMsgsInState(EMsgStatus aMsgStatus);
  std::optional<TJson> getMsgInTheRoom(const std::string& aRoomID, const std::string& aMsgID);
  std::optional<TJson> getChatRoomLastMsg(const std::string& aRoomId);
  bool ckeckEmptyRoom(const std::string& aRoomId);
  void getMsgList(const std::string& aRoomID, TDateTime aLastDate, TDbMsgList& aMsgList,
                  const std::string& aMyTalkUserid, const std::string& aExcludeSTID);
  // The room's messages that a reader who has read every row up to the
  // rowid aLastRowId at aLastDate has not seen: dated after aLastDate, or of
  // that date and stored later; oldest first, in storage order within one
  // date, less the excluded pair as getMsgList. aLastRowId becomes the
  // newest rowid read.
  void getNewMsgList(const std::string& aRoomID, TDateTime aLastDate, std::int64_t& aLastRowId,
                     TDbMsgList& aMsgList, const std::string& aMyTalkUserid,
                     const std::string& aExcludeSTID);
  void getMsgListLimit(const std::string& aRoomID, int aLimit, TDbMsgList& aMsgList,
                       bool& aIsMoreMsg);
  // The messages dated before aTopMsgDate, and those dated aTopMsgDate past
  // the newest aShownAtTop of them (which the caller shows already).
  void getOldMsgListLimit(const std::string& aRoomID, TDateTime aTopMsgDate, int aShownAtTop,
                          int aLimit, TDbMsgList& aMsgList, bool& aIsMoreMsg);
  // The same pages as texts (rows in the same order; a text that is not a
  // JSON object is left for the reader to drop, as the lists drop it).
  void getMsgPageLimit(const std::string& aRoomID, int aLimit, TDbMsgTextPage& aPage,
                       bool& aIsMoreMsg);
  void getOldMsgPageLimit(const std::string& aRoomID, TDateTime aTopMsgDate, int aShownAtTop,
                          int aLimit, TDbMsgTextPage& aPage, bool& aIsMoreMsg);

  // ---- Read information ----
  void setLastReadMsgDate(const std::string& aRoomId, TDateTime aLastDate);
  TDateTime getUnreadMsgDate(const std::string& aRoomId);
  // The others' written messages of the room dated after its read date. A
  // room counted before is counted again from the rows stored since (see
  // TUnreadCnt), so the count costs what is new, not the whole backlog; the
  // number is always that of the full count.
  int getUnreadMsgCnt(const std::string& aRoomId, const std::string& aMyTalkId);
  TDateTime getOtherMsgReadDate(const std::string& aRoomId, const std::string& aTalkUserId);
  void updateMsgReadDate(const std::string& aRoomId, const std::string& aFromTalkId,
                         TDateTime aReadDate);

  // ---- File metadata ----
  void SaveMetaInfoOfFile(const std::string& aMsgID, const std::string& aFileName,
                          const std::string& aSavedFileName, const std::string& aRoomID);
  std::string GetSavedFileName(const std::string& aMsgID);

  // ---- Contacts ----
  void loadBuddys(std::map<std::string, TDbBuddyRow>& aBuddyList, bool aIsNeedTableClear);
  void addBuddy(const TDbBuddyRow& aBuddy);
  void delBuddy(const std::string& aTalkId);
  bool checkBuddyExist(const std::string& aTalkid);
  void updateBuddyProfile(const TDbBuddyRow& aBuddy, bool aPicUpdate);
  void updateBuddyState(const TDbBuddyRow& aBuddy);
  void updateBuddyPicThumbnail(const std::vector<TDbBuddyRow>& aBuddyList);
  // The rows of one profile page, in order, in one transaction (each
  // statement prepared once): dbwAdd as addBuddy, dbwProfile as
  // updateBuddyProfile, dbwState as updateBuddyState. A row that fails is
  // logged and skipped. False when the transaction could not begin or
  // commit (nothing stored).
  [[nodiscard]] bool writeBuddyRows(
      const std::vector<std::pair<TDbBuddyWrite, TDbBuddyRow>>& aRows);

  // ---- Organisation chart and macros ----
  std::optional<TJson> loadOrgChart(std::string& aOCID, std::string& aOCFileUrl, int& aOCVer);
  void updateOrgChart(const std::string& aOrgID, const std::string& aFileUrl, int aOrgVer,
                      const TJson& aOrgChart);
  void addMacro(const std::string& aName, const std::string& aRoomId, const std::string& aToList,
                const std::string& aShortCut);
  void delMacro(const std::string& aRoomid);
  void loadMacros(std::vector<std::pair<std::string, TDbMacroRow>>& aList);

  // The one connection of the session; other stores bind their queries to it
  // (under SqlLockAcquire).
  TDbConnection& SqlConn() { return *FSqlConn; }

  // Set when the talkroom patch rebuilt that table during this connect; the
  // chat-room list reads and clears it.
  std::atomic<bool> FTalkRoomSchemaChanged{false};

 private:
  TDbConnectionParams MakeParams(const std::string& aDatabase) const;
  void ExecRecovery();
  void ReadBackupIni();
  void doDBMigration(const std::string& v2File);
  void onDataBaseV2Connected(TDbConnection& aConn);
  void PatchSchemaTalkBuddys();
  void PatchSchemaTalkRoom();
  void PatchSchemaOrgChart();
  void RebuildTable(const std::string& aTable, std::string_view aColumns,
                    const std::string& aCopyList);
  void AlterSchema();
  void doDBBackup();
  void onDataBaseBackupProcess();
  bool doDBRestore();
  void SetDamagedFileAside();
  void DBRestoreComplete(bool aResult, std::int64_t aPrivSeq, std::int64_t aCommSeq,
                         const std::string& aDomProfDate, const std::string& aDomStaDate,
                         int aRestoreCount);
  void SendErrorReport(bool aResult, int aRestoreCount);
  // Writes the message sync positions (and "RestoreMode" true) into
  // "msgsync.ini", logging each change.
  void RewindMsgSync(std::int64_t aPrivSeq, std::int64_t aCommSeq);
  // The profile sync from the beginning (the failed restore's rewind).
  void RewindProfileSyncToStart();
  // True when the store holds no message, room or contact.
  bool IsEmptyStore();
  // A new or empty store whose sync positions say the history was fetched:
  // both syncs start again from the beginning.
  void RewindForEmptyStore();
  void OnConnFault(TDbFault aFault);
  void MarkDamaged();
  void ClearDamageMark();
  std::string IniPathBeside(const std::string& aName) const;

  vorel::TSimpleLocker FSqlSync;
  std::unique_ptr<TDbConnection> FSqlConn;
  std::unique_ptr<TDbQuery> FQuery;
  std::unique_ptr<TDbQuery> FQuery2;
  // The stores of the tables, one a concern, sharing the connection, its
  // lock and the scratch queries through the context. The public operations
  // below the file's life delegate to them.
  std::unique_ptr<dbstore::TStoreContext> FStoreCtx;
  std::unique_ptr<dbstore::TMsgStore> FMsgs;
  std::unique_ptr<dbstore::TReadStore> FReads;
  std::unique_ptr<dbstore::TRoomStore> FRooms;
  std::unique_ptr<dbstore::TBuddyStore> FBuddys;
  std::unique_ptr<dbstore::TChartStore> FChart;
  std::unique_ptr<dbstore::TSettingStore> FSettings;
  std::unique_ptr<TDbConnection> FTmpSqlConn;
  TDbMgrEnv FEnv;
  std::string FPw;
  std::string FTalkId;
  std::string FUserID;
  bool FPubDev = false;
  std::string FDatabaseFile;
  bool FInited = false;

  std::int64_t FLastBackupPrivSeq = -1;
  std::int64_t FLastBackupCommSeq = -1;
  std::string FLastBackupDomProfDate;
  std::string FLastBackupDomStaDate;
  std::int64_t FLastBackupPrivSeqTmp = -1;
  std::int64_t FLastBackupCommSeqTmp = -1;
  std::string FLastBackupDomProfDateTmp;
  std::string FLastBackupDomStaDateTmp;
  TDateTime FLastBackupDate = 0;
  int FDBRestoreCount = 0;

  // Seen when the object was made, before anything opened the file: no
  // file (or an empty one) to open; a write-ahead log left behind, which a
  // clean end removes.
  bool FCreatedThisStart = false;
  bool FUncleanEnd = false;
  // Faults are the session's once the start's check passed.
  std::atomic<bool> FInSession{false};
  std::atomic<bool> FDamaged{false};
  std::atomic<bool> FStoreFull{false};
};

}  // namespace talk
