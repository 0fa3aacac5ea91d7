/*
 * Keeps the one database a session works on: picks the newest version's file, brings its tables up
 * to date, copies it as a backup once a day and puts that backup back when the file is damaged.
 * The constructor sets up the connection, the stores that share it and its hooks, but connects
 * only when an older file must be migrated. Otherwise doDBSchemaCheckAndRecovery has to run before
 * the session uses the data: it connects, which runs the table set-up, then checks the file and
 * turns fault reporting on. A fault seen later sets a flag and leaves a mark on disk, which stops
 * backups and leads to a repair at logout or the next start. FSqlSync guards the shared connection
 * and queries. The room, message, read, contact, chart and macro calls at the end go straight to
 * their stores.
 */
#include "core/db/db_mgr.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "comm/agents/agent.h"
#include "comm/protocol/talk_json.h"
#include "core/db/db_buddy_store.h"
#include "core/db/db_chart_store.h"
#include "core/db/db_msg_store.h"
#include "core/db/db_read_store.h"
#include "core/db/db_room_store.h"
#include "core/db/db_setting_store.h"
#include "core/db/db_sql.h"
#include "core/db/db_store.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/system/program_info.h"
#include "foundation/text/ini_file.h"
#include "foundation/time/date_time.h"
#include "foundation/time/date_util.h"

namespace fs = std::filesystem;

namespace talk {

namespace {

// Stands for "nothing synced yet": the fallback when an ini key is absent, and the value
// RewindProfileSyncToStart writes to make the profile sync begin again.
constexpr const char* kDefaultSyncDate = "2015-01-01 00:00:00.000 00000";
// Section of the backup's own ini file. The two sync files use other section names, written out
// where they are read.
constexpr const char* kIniSection = "DB";

using dbstore::kLogName;
using dbstore::Log;
using dbstore::OpenWith;
using dbstore::QueryCloser;
using dbstore::Str;

constexpr int kErrorReportPort = 7088;

// Gives the system name and release joined by a space, or plain "Linux" when uname fails, so the
// error report has a value either way.
std::string OsVersionText() {
  struct utsname u {};
  if (uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release;
}

// Accepts the text only when the number takes up all of it: "12x" parses as 12 with used = 2, but
// the size is 3, so the default comes back. Empty text and a number too large for long long make
// stoll throw and give the default too.
std::int64_t ToInt64Or(const std::string& aText, std::int64_t aDefault) {
  try {
    std::size_t used = 0;
    const long long v = std::stoll(aText, &used);
    return used == aText.size() ? v : aDefault;
  } catch (const std::exception&) {
    return aDefault;
  }
}

// Moves a database file with its write-ahead log and index along, so that a
// log of the old file is never applied to the file that replaces it.
void MoveWithCompanions(const std::string& aFrom, const std::string& aTo) {
  // A log or index left beside the target is removed even when the source has none, since SQLite
  // would otherwise try to use it with the new file. The error code makes a missing one harmless.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::error_code ec;
    fs::remove(aTo + suffix, ec);
    if (fs::exists(aFrom + suffix)) fs::rename(aFrom + suffix, aTo + suffix);
  }
  // The main file goes last: if moving a companion throws, the database is still under its old
  // name. On Linux the rename replaces an existing target.
  fs::rename(aFrom, aTo);
}

// A missing file is no error for fs::remove; other failures throw, and the callers catch them.
void RemoveWithCompanions(const std::string& aFile) {
  fs::remove(aFile);
  fs::remove(aFile + "-wal");
  fs::remove(aFile + "-shm");
}

// The whole part of a TDateTime is the day and the fraction the time, so 45000.25 and 45000.9 both
// floor to 45000 and count as the same day. Zero means no date and is not today.
bool IsToday(TDateTime aDate) {
  return std::floor(aDate) == std::floor(vorel::Now()) && aDate != 0;
}

}  // namespace

// Holds FSqlSync for the whole life of the group, so statements of other threads that take the
// lock cannot slip into its transaction.
TDbMgr::TWriteGroup::TWriteGroup(TDbMgr& aDb) : FDb(aDb) {
  FDb.FSqlSync.Acquire();
  // Returning here keeps the lock: the object is fully built, so its destructor runs and releases
  // it. Without a connection the group is just a lock.
  if (!FDb.FSqlConn || !FDb.FSqlConn->Connected()) return;
  try {
    FTx = std::make_unique<TDbTransaction>(*FDb.FSqlConn);
  } catch (const std::exception& e) {
    // The operations then commit one by one, as without a group.
    Log(vorel::lolInfo, std::string("error : ") + e.what());
  }
}

// Commits before the lock is released, so the next holder does not find an open transaction. Both
// the commit and its failure stay inside, because an exception leaving a destructor would end the
// process.
TDbMgr::TWriteGroup::~TWriteGroup() {
  if (FTx) {
    try {
      FTx->Commit();
    } catch (const std::exception& e) {
      Log(vorel::lolInfo, std::string("error : ") + e.what());
    }
    FTx.reset();  // rolls back what a failed commit left open
  }
  FDb.FSqlSync.Release();
}

// ---- Construction and file choice --------------------------------------------------

std::string TDbMgr::PasswordFor(const std::string& aTalkId, const std::string& aUUID) {
  // The same two ids give the same password at each start; with another UUID the existing files
  // could not be opened. A SHA-256 hash is 32 bytes, 44 characters in padded Base64, so taking 16
  // does not run short.
  return vorel::TVorelCryptoFmx::SHA256_hashbase64url(aTalkId + aUUID).substr(0, 16);
}

// aPath is put in front as it stands, so it must end with a separator to name a directory. aVer
// must be a valid index of CST_DBVerHistory.
std::string TDbMgr::DBFileName(const std::string& aPath, int aVer) {
  return aPath + "VorelTalk" + CST_DBVerHistory[aVer] + ".db3";
}

int TDbMgr::getCurrentDBVer(const std::string& aPath) {
  // Searches from the newest version down, so an old file left behind by a migration is not chosen
  // again. With files of versions 0 and 1 present, 1 is returned.
  for (int v = kCurrentDBVer; v >= 0; --v) {
    if (fs::exists(DBFileName(aPath, v))) return v;
  }
  // With no file at all the current version is returned, so a first start counts as up to date and
  // skips the migration.
  return kCurrentDBVer;
}

namespace {
// Log pages between checkpoints of the session's database (see MakeParams).
constexpr int kWalCheckpointPages = 4096;
}  // namespace

// Used for the session's file, the migration's target and the backup alike, so all of them open
// with the same password. FPw must be set before the first call.
TDbConnectionParams TDbMgr::MakeParams(const std::string& aDatabase) const {
  TDbConnectionParams p;
  p.Database = aDatabase;
  p.Password = FPw;
  // A commit writes its log frames without waiting for the disk: a killed
  // process loses nothing (the frames are in the system's cache), a power
  // loss at most the last commits, and the file stays whole. A commit that
  // waited (FULL) cost each streamed message two syncs of the disk, the
  // sender's and the receiver's, on the way from one to the other. What must
  // be on disk before something else names it (the sync positions) is put
  // there with syncLogToDisk first.
  p.Synchronous = "NORMAL";
  // A checkpoint runs on the thread that commits and syncs the disk twice:
  // at SQLite's 1,000 pages a catch-up of 1,000-message commits paid one
  // after nearly every commit (about 570 disk syncs in 100,000 messages).
  // 4,096 pages (16 MiB of log) let a few commits share one; the log's file
  // keeps at most that size once a checkpoint has emptied it.
  p.WalAutoCheckpointPages = kWalCheckpointPages;
  return p;
}

bool TDbMgr::syncLogToDisk() {
  std::string file;
  {
    std::lock_guard lock(FSqlSync);
    // Without an open connection there is no log of this session to sync, which counts as success.
    if (!FSqlConn || !FSqlConn->Connected()) return true;
    // The path is copied under the lock, so the sync below can run without touching the
    // connection.
    file = FSqlConn->Params().Database;
  }
  // Outside the lock: the next commit need not wait for the disk.
  return DbSyncLogToDisk(file);
}

// Only the migration branch connects here. For a file of the current version the parameters are
// merely set, so that the state left by the last session can be looked at before anything opens
// the file.
TDbMgr::TDbMgr(const std::string& aPath, const std::string& aTalkId, const std::string& aUUID,
               bool aPubDev, const std::string& aUserID, TDbMgrEnv aEnv)
    : FEnv(std::move(aEnv)), FTalkId(aTalkId), FUserID(aUserID), FPubDev(aPubDev) {
  // 16 characters of the padded Base64url SHA-256 of talk id + device UUID;
  // derived at each start, never stored.
  FPw = PasswordFor(aTalkId, aUUID);
  // The plain fields describe the backup on disk; the Tmp ones hold the positions of a backup that
  // has been asked for but not finished.
  FLastBackupDomProfDate = FLastBackupDomStaDate = kDefaultSyncDate;
  FLastBackupDomProfDateTmp = FLastBackupDomStaDateTmp = kDefaultSyncDate;
  // A date long past, so that IsToday fails and the first backup request is carried out.
  FLastBackupDate = vorel::EncodeDate(2015, 1, 1);

  // Built in order of use: queries on the connection, the context on both, the stores on the
  // context. The destructor takes them down the other way round.
  FSqlConn = std::make_unique<TDbConnection>();
  FQuery = std::make_unique<TDbQuery>(*FSqlConn);
  FQuery2 = std::make_unique<TDbQuery>(*FSqlConn);
  // FStoreFull goes to the stores with the context, so the flag OnConnFault sets on a full disk is
  // visible to them.
  FStoreCtx.reset(new dbstore::TStoreContext{FSqlSync, *FSqlConn, *FQuery, *FQuery2, FStoreFull});
  FMsgs = std::make_unique<dbstore::TMsgStore>(*FStoreCtx);
  FReads = std::make_unique<dbstore::TReadStore>(*FStoreCtx);
  FRooms = std::make_unique<dbstore::TRoomStore>(*FStoreCtx);
  FBuddys = std::make_unique<dbstore::TBuddyStore>(*FStoreCtx, FTalkId);
  FChart = std::make_unique<dbstore::TChartStore>(*FStoreCtx);
  FSettings = std::make_unique<dbstore::TSettingStore>(*FStoreCtx);
  // Runs inside Connect each time the connection opens; FInited turns repeated runs into no-ops.
  FSqlConn->AfterConnect = [this](TDbConnection& c) { onDataBaseV2Connected(c); };
  // Row changes made through this connection are passed to the read store, whichever store wrote
  // the row.
  FSqlConn->OnRowChange = [this](TDbRowOp aOp, std::string_view aTable, std::int64_t aRowId) {
    FReads->OnMsgRowChange(aOp, aTable, aRowId);
  };
  // After an undo, what was worked out from the reported row changes may no longer fit the table,
  // so the unread counts are dropped rather than corrected.
  FSqlConn->OnUndo = [this] { FReads->ForgetUnreadCnts(); };
  FSqlConn->OnFault = [this](TDbFault aFault) { OnConnFault(aFault); };

  // This mode lives in memory. It returns before the recovery, the migration and the backup ini,
  // all of which need a file, and the later backup and repair calls test FPubDev for the same
  // reason.
  if (FPubDev) {
    FDatabaseFile = ":memory:";
    FSqlConn->Params() = MakeParams(FDatabaseFile);
    return;
  }
  const int ver = getCurrentDBVer(aPath);
  FDatabaseFile = DBFileName(aPath, ver);
  FSqlConn->Params() = MakeParams(FDatabaseFile);
  // The session's connection only: the migration's and the backup's
  // connections keep their checkpoints.
  FSqlConn->Params().CheckpointOnOwnThread = FEnv.CheckpointOnOwnThread;
  // Comes before the checks below, since it may swap the file: size, log and damage mark are then
  // read for the file the session will really open.
  ExecRecovery();
  if (ver == kCurrentDBVer) {
    std::error_code ec;
    const auto size = fs::file_size(FDatabaseFile, ec);
    // A file whose size cannot be read counts as new only if it does not exist. One of zero bytes
    // counts as new too, because nothing was ever written to it.
    FCreatedThisStart = ec ? !fs::exists(FDatabaseFile, ec) : size == 0;
    // SQLite removes the log when the last connection closes properly, so one still lying here
    // means the last session was cut off. This must be looked up before connecting, which would
    // create a new log.
    FUncleanEnd = fs::exists(FDatabaseFile + "-wal", ec);
    // The mark was left by MarkDamaged in an earlier session and carries the damage over to this
    // start.
    FDamaged = fs::exists(DamageMarkFile(), ec);
    ReadBackupIni();
  } else {
    // FDatabaseFile now names the new file while the connection's parameters still name the old
    // one; doDBMigration relies on that to read from the old file.
    FDatabaseFile = DBFileName(aPath, kCurrentDBVer);
    doDBMigration(FDatabaseFile);
  }
}

TDbMgr::~TDbMgr() {
  FInited = false;
  FTmpSqlConn.reset();
  // Closed while the stores still exist, since hooks called during the disconnect would reach the
  // read store.
  if (FSqlConn->Connected()) FSqlConn->Disconnect();
  FMsgs.reset();
  // The hooks reach the read store: cleared before it goes.
  FSqlConn->OnRowChange = nullptr;
  FSqlConn->OnUndo = nullptr;
  FReads.reset();
  FRooms.reset();
  FBuddys.reset();
  FChart.reset();
  FSettings.reset();
  // The context goes after the stores that use it, then the queries, and last the connection they
  // run on.
  FStoreCtx.reset();
  FQuery.reset();
  FQuery2.reset();
  FSqlConn.reset();
}

void TDbMgr::ExecRecovery() {
  // Does nothing unless the environment supplies RecoveryStart and Take() agrees. No connection is
  // open yet, so the files can be moved.
  if (!FEnv.RecoveryStart || !FEnv.RecoveryStart->Take()) return;
  try {
    // Without a backup the current file stays where it is; moving it away would leave nothing to
    // open.
    if (fs::exists(BackupFile())) {
      if (fs::exists(FDatabaseFile)) {
        // One crash file is kept: an earlier one is removed to make room for the present database.
        if (fs::exists(CrashFile())) RemoveWithCompanions(CrashFile());
        MoveWithCompanions(FDatabaseFile, CrashFile());
      }
      // The backup is moved, not copied, so afterwards there is none until the next doDBBackup.
      // doDBRestore, by contrast, copies it and keeps it.
      MoveWithCompanions(BackupFile(), FDatabaseFile);
    }
  } catch (const std::exception& e) {
    // A failure is only logged and the start goes on with whatever file is there; the later check
    // decides whether it can be used.
    Log(vorel::lolError, std::string(kLogName) + ".ExecRecovery / Exception : " + e.what());
  }
}

void TDbMgr::ReadBackupIni() {
  const vorel::TIniFile ini(BackupIniFile());
  const std::string priv = ini.ReadString(kIniSection, "LastPrivSeq", "-1");
  const std::string comm = ini.ReadString(kIniSection, "LastCommSeq", "-1");
  // A missing key and a value that is no whole number both give -1, which stands for "from the
  // beginning".
  FLastBackupPrivSeq = ToInt64Or(priv, -1);
  FLastBackupCommSeq = ToInt64Or(comm, -1);
  FLastBackupDomProfDate = ini.ReadString(kIniSection, "LastDomProfDate", kDefaultSyncDate);
  FLastBackupDomStaDate = ini.ReadString(kIniSection, "LastDomStaDate", kDefaultSyncDate);
  FLastBackupDate = ini.ReadDateTime(kIniSection, "LastDate", vorel::EncodeDate(2015, 1, 1));
  // The pending positions start equal to the recorded ones, so a call of lowerBackupSeqs before
  // any backup request compares against real values.
  FLastBackupPrivSeqTmp = FLastBackupPrivSeq;
  FLastBackupCommSeqTmp = FLastBackupCommSeq;
  FLastBackupDomProfDateTmp = FLastBackupDomProfDate;
  FLastBackupDomStaDateTmp = FLastBackupDomStaDate;
}

// ---- Schema set-up -------------------------------------------------------------------

void TDbMgr::onDataBaseV2Connected(TDbConnection& aConn) {
  // A plain reconnect skips the set-up. After a restore doDBSchemaCheckAndRecovery clears FInited,
  // so that the copied backup goes through it again.
  if (FInited) return;
  try {
    // Tried twice. A second failure is only logged here; doDBSchemaCheck then finds the table that
    // is missing.
    aConn.ExecScript(dbsql::kSchemaScript);
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string("DB Table Init Failed. : ") + e.what());
    try {
      aConn.ExecScript(dbsql::kSchemaScript);
    } catch (const std::exception& e2) {
      Log(vorel::lolError, std::string("DB Table Retry Init Failed. : ") + e2.what());
    }
  }
  // Set even when the script or a step fails, so a failed patch is tried again at the next start
  // and not at each reconnect.
  FInited = true;
  // The rebuilds come first and the added columns last, so AlterSchema looks at the tables as the
  // rebuilds left them. Each step has its own try, so one failure does not keep the others from
  // running.
  const std::pair<const char*, void (TDbMgr::*)()> steps[] = {
      {"PatchSchemaTalkBuddys", &TDbMgr::PatchSchemaTalkBuddys},
      {"PatchSchemaTalkRoom", &TDbMgr::PatchSchemaTalkRoom},
      {"PatchSchemaOrgChart", &TDbMgr::PatchSchemaOrgChart},
      {"AlterSchema", &TDbMgr::AlterSchema}};
  for (const auto& [name, step] : steps) {
    try {
      (this->*step)();
    } catch (const std::exception& e) {
      Log(vorel::lolError, std::string(kLogName) + ".onDataBaseV2Connected / " + name +
                               " / Exception : " + e.what());
    }
    // A step that threw may have left the query open, and SQLite refuses to drop a table while a
    // statement is still reading it.
    FQuery->Close();
  }
}

// Copies a table through "<name>_new" into a table of the current
// definition. The six steps run in one transaction: a failure part-way
// would otherwise leave the rows only in the temporary table (or nowhere).
void TDbMgr::RebuildTable(const std::string& aTable, std::string_view aColumns,
                          const std::string& aCopyList) {
  const std::string tmp = aTable + "_new";
  // With a copy list of "a, b" the statement becomes INSERT ... (a, b) SELECT a, b, which matches
  // columns by name. An empty list copies with *, by position, so both definitions need the same
  // columns in the same order.
  const std::string cols = aCopyList.empty() ? "" : " (" + aCopyList + ")";
  const std::string sel = aCopyList.empty() ? "*" : aCopyList;
  TDbTransaction tx(*FSqlConn);
  FSqlConn->ExecScript("CREATE TABLE " + tmp + " " + std::string(aColumns) + ";");
  // IGNORE skips a row that breaks a unique or not-null rule of the new definition; without it,
  // one such row would abort the whole rebuild.
  FSqlConn->ExecScript("INSERT or IGNORE INTO " + tmp + cols + " SELECT " + sel + " FROM " +
                       aTable + ";");
  FSqlConn->ExecScript("Drop Table " + aTable + ";");
  FSqlConn->ExecScript("CREATE TABLE " + aTable + " " + std::string(aColumns) + ";");
  FSqlConn->ExecScript("INSERT or IGNORE INTO " + aTable + cols + " SELECT " + sel + " FROM " +
                       tmp + ";");
  FSqlConn->ExecScript("Drop Table " + tmp + ";");
  // Until this commit the old table is untouched for the next start: an exception in a step before
  // it leaves tx uncommitted, and its end rolls everything back.
  tx.Commit();
}

void TDbMgr::PatchSchemaTalkBuddys() {
  OpenWith(*FQuery, dbsql::kTalkBuddysSql, {});
  // No row means the table's definition was not found; the empty text matches neither pattern, so
  // nothing is rebuilt.
  const std::string sql = FQuery->Eof() ? "" : FQuery->FieldByName("sql").AsString();
  // Closed before the rebuild, which drops the table this connection has just been asked about.
  FQuery->Close();
  // Either old declaration is enough for a rebuild, and the comparison heeds upper and lower case.
  // In SQLite a column declared STRING has numeric affinity, so a text such as 0012 would be
  // stored as the number 12.
  if (sql.find("tb_talkid STRING(10)") == std::string::npos &&
      sql.find("tb_userid String(30)") == std::string::npos) {
    return;
  }
  RebuildTable("talkbuddys", dbsql::kTalkBuddysColumns, Str(dbsql::kTalkBuddysCopyColumns));
  Log(vorel::lolSysInfo,
      std::string(kLogName) + ".PatchSchemaTalkBuddys / talkbuddys schema Patch success");
}

void TDbMgr::PatchSchemaTalkRoom() {
  OpenWith(*FQuery, dbsql::kTalkRoomOld, {});
  // The query finds a row only while the table still has its old form, so after one successful
  // rebuild this step does nothing.
  const bool old = !FQuery->Eof();
  FQuery->Close();
  if (!old) return;
  RebuildTable("talkroom", dbsql::kTalkRoomColumns, "");
  // Reached only after the rebuild has committed, since a failure leaves by exception; the flag
  // therefore stands for a change that is really in the file.
  FTalkRoomSchemaChanged = true;
  Log(vorel::lolSysInfo, std::string(kLogName) + ".PatchSchemaTalkRoom / success");
}

// Works like PatchSchemaTalkRoom, copying all columns by position, but sets no flag for others to
// see.
void TDbMgr::PatchSchemaOrgChart() {
  OpenWith(*FQuery, dbsql::kOrgChartOld, {});
  const bool old = !FQuery->Eof();
  FQuery->Close();
  if (!old) return;
  RebuildTable("orgchart", dbsql::kOrgChartColumns, "");
  Log(vorel::lolSysInfo, std::string(kLogName) + ".PatchSchemaOrgChart / success");
}

void TDbMgr::AlterSchema() {
  // The two arrays belong together: entry i of the first asks for a column that entry i of the
  // second adds. A new column needs an entry at the same place in both.
  for (std::size_t i = 0; i < std::size(dbsql::kAddColumnsQry); ++i) {
    FQuery->Close();
    FQuery->SetSQL(Str(dbsql::kAddColumnsQry[i]));
    FQuery->Open();
    // No row means the column is missing, so the DDL runs once and later starts skip it. An
    // exception ends the loop, and the remaining entries wait for the next start.
    if (FQuery->Eof()) {
      FQuery->Close();
      FQuery->SetSQL(Str(dbsql::kAddColumnsDdl[i]));
      FQuery->ExecSQL();
      Log(vorel::lolSysInfo,
          std::string(kLogName) + ".AlterSchema success / Qry : " + Str(dbsql::kAddColumnsDdl[i]));
    }
    FQuery->Close();
  }
}

// ---- Migration ---------------------------------------------------------------------------

void TDbMgr::doDBMigration(const std::string& v2File) {
  Log(vorel::lolInfo, "DB Migration");
  // The old file is opened without the hook, so the set-up for the current version does not change
  // it. It serves as the source and is not deleted.
  FSqlConn->AfterConnect = nullptr;
  FSqlConn->Connect();
  // A second connection creates the new file. Its hook writes the tables and disconnects inside
  // Connect, so the file is closed again before DbBackup opens it by its parameters.
  FTmpSqlConn = std::make_unique<TDbConnection>(MakeParams(v2File));
  FTmpSqlConn->AfterConnect = [](TDbConnection& c) {
    // onDataBaseMigrationProcess: the schema on the new file, then the copy.
    c.AfterConnect = nullptr;
    c.ExecScript(dbsql::kSchemaScript);
    c.Disconnect();
  };
  FTmpSqlConn->Connect();
  DbBackup(*FSqlConn, MakeParams(v2File), true);
  FSqlConn->Disconnect();
  // The hook is put back before the session moves to the new file, so that this last Connect runs
  // the table set-up and patches on the copied data.
  FSqlConn->AfterConnect = [this](TDbConnection& c) { onDataBaseV2Connected(c); };
  FSqlConn->Params().Database = v2File;
  FSqlConn->Connect();
}

// ---- Daily backup ------------------------------------------------------------------------

void TDbMgr::reqDBBackup(std::int64_t aLastPrivSeq, std::int64_t aLastCommSeq,
                         const std::string& aLastDomProfDate, const std::string& aLastDomStaDate,
                         bool aIsCompulsion) {
  if (FPubDev) return;
  // A copy of a damaged file would replace the last good backup.
  if (FDamaged) {
    Log(vorel::lolInfo, std::string(kLogName) + ".reqDBBackup / skipped: the file is damaged");
    return;
  }
  // One backup a day is enough unless the caller insists. The damage check above comes first and
  // holds for a forced backup too.
  if (!aIsCompulsion && IsToday(FLastBackupDate)) return;
  // Kept as pending values until the copy succeeds; otherwise the ini could name positions that
  // the backup on disk has not reached.
  FLastBackupPrivSeqTmp = aLastPrivSeq;
  FLastBackupCommSeqTmp = aLastCommSeq;
  FLastBackupDomProfDateTmp = aLastDomProfDate;
  FLastBackupDomStaDateTmp = aLastDomStaDate;
  doDBBackup();
}

void TDbMgr::lowerBackupSeqs(std::int64_t aLastPrivSeq, std::int64_t aLastCommSeq) {
  // Called when sync positions go back, so that a later restore does not set them higher again and
  // skip messages.
  if (FPubDev) return;
  // A backup asked for before the positions went back records the lower
  // ones too.
  FLastBackupPrivSeqTmp = std::min(FLastBackupPrivSeqTmp, aLastPrivSeq);
  FLastBackupCommSeqTmp = std::min(FLastBackupCommSeqTmp, aLastCommSeq);
  // The ini is written only if a recorded position really drops. With 500 and 300 recorded, a call
  // with 450 and 400 stores 450 and 300, while one with 600 and 400 returns here.
  if (aLastPrivSeq >= FLastBackupPrivSeq && aLastCommSeq >= FLastBackupCommSeq) return;
  FLastBackupPrivSeq = std::min(FLastBackupPrivSeq, aLastPrivSeq);
  FLastBackupCommSeq = std::min(FLastBackupCommSeq, aLastCommSeq);
  try {
    // Only the two sequence keys change; the dates still describe the backup that exists.
    vorel::TMemIniFile ini(BackupIniFile());
    ini.WriteInt64(kIniSection, "LastPrivSeq", FLastBackupPrivSeq);
    ini.WriteInt64(kIniSection, "LastCommSeq", FLastBackupCommSeq);
    ini.UpdateFile();
    Log(vorel::lolInfo, std::string(kLogName) + ".lowerBackupSeqs / LastPrivSeq " +
                            std::to_string(FLastBackupPrivSeq) + ", LastCommSeq " +
                            std::to_string(FLastBackupCommSeq));
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string(kLogName) + ".lowerBackupSeqs / Exception : " + e.what());
  }
}

void TDbMgr::doDBBackup() {
  try {
    // The session's connection is the source of the copy, so it must be open, even if no check has
    // run yet.
    if (!FSqlConn->Connected()) FSqlConn->Connect();
    // The copying is done by the AfterConnect hook, so it is over when Connect returns, on the
    // caller's thread.
    FTmpSqlConn = std::make_unique<TDbConnection>(MakeParams(BackupFile()));
    FTmpSqlConn->AfterConnect = [this](TDbConnection& c) {
      c.AfterConnect = nullptr;
      onDataBaseBackupProcess();
    };
    FTmpSqlConn->Connect();
  } catch (const std::exception& e) {
    Log(vorel::lolInfo, std::string("onDataBaseBackupProcess Exception : ") + e.what());
  }
}

void TDbMgr::onDataBaseBackupProcess() {
  // Held through the whole copy, so no store writes in the middle of it; writers wait until the
  // backup is done.
  std::lock_guard lock(FSqlSync);
  try {
    try {
      FTmpSqlConn->ExecScript(dbsql::kSchemaScript);
      // DbBackup opens the backup file itself, from the parameters, so this connection lets go of
      // it first.
      FTmpSqlConn->Disconnect();
      DbBackup(*FSqlConn, MakeParams(BackupFile()), false);
    } catch (...) {
      // Closes the backup file on failure as well and passes the exception on to the outer
      // handler, which logs it.
      FTmpSqlConn->Disconnect();
      throw;
    }
    // Reached only after a complete copy. After a failure the old positions and date stay, so they
    // still fit the earlier record and another request on the same day tries again.
    FLastBackupPrivSeq = FLastBackupPrivSeqTmp;
    FLastBackupCommSeq = FLastBackupCommSeqTmp;
    FLastBackupDomProfDate = FLastBackupDomProfDateTmp;
    FLastBackupDomStaDate = FLastBackupDomStaDateTmp;
    FLastBackupDate = vorel::Now();
    // One save for the five keys.
    vorel::TMemIniFile ini(BackupIniFile());
    ini.WriteInt64(kIniSection, "LastPrivSeq", FLastBackupPrivSeq);
    ini.WriteInt64(kIniSection, "LastCommSeq", FLastBackupCommSeq);
    ini.WriteString(kIniSection, "LastDomProfDate", FLastBackupDomProfDate);
    ini.WriteString(kIniSection, "LastDomStaDate", FLastBackupDomStaDate);
    ini.WriteDateTime(kIniSection, "LastDate", FLastBackupDate);
    ini.UpdateFile();
    // The text is built only at debug level; snprintf cuts it at 511 characters if the dates are
    // unexpectedly long.
    if (vorel::gLoggerLevel.load() == vorel::lolDebug) {
      char buf[512];
      std::snprintf(buf, sizeof buf,
                    "DB Backuped LastPrivSeq:%lld, LastCommSeq:%lld, LastDomProfDate:%s, "
                    "LastDomStaDate:%s",
                    static_cast<long long>(FLastBackupPrivSeq),
                    static_cast<long long>(FLastBackupCommSeq), FLastBackupDomProfDate.c_str(),
                    FLastBackupDomStaDate.c_str());
      Log(vorel::lolDebug, buf);
    }
  } catch (const std::exception& e) {
    Log(vorel::lolInfo, std::string("onDataBaseBackupProcess Exception : ") + e.what());
  }
}

// ---- Schema check and restore ------------------------------------------------------------

bool TDbMgr::doDBSchemaCheck() {
  std::lock_guard lock(FSqlSync);
  try {
    // The first connect also runs the table set-up, so a new file already has its tables when the
    // loop below asks for them.
    if (!FSqlConn->Connected()) FSqlConn->Connect();
    if (!FSqlConn->Connected()) throw EDbError(0, "SQLConnection not connected!");
    for (const auto table : dbsql::kCheckedTables) {
      // Reads at most one row from each table: enough to find a missing table or a file that
      // cannot be opened, but not damage deeper in. That is left to doDBPageCheck.
      FQuery->SetSQL("select * from " + Str(table) + " limit 1");
      FQuery->Open();
    }
    FQuery->Close();
    return true;
  } catch (const std::exception& e) {
    FQuery->Close();
    Log(vorel::lolError, std::string(kLogName) + ".doDBSchemaCheck / Exception : " + e.what());
    return false;
  }
}

bool TDbMgr::doDBPageCheck() {
  std::lock_guard lock(FSqlSync);
  // Declared after the lock and so destroyed before it: the query is closed on every way out while
  // the lock is still held.
  QueryCloser closer{*FQuery};
  try {
    // Goes through the whole file but does not compare indexes with their tables, which makes it
    // faster than integrity_check. A sound file gives the single row "ok", a damaged one lists its
    // problems.
    FQuery->SetSQL("PRAGMA quick_check");
    FQuery->Open();
    const std::string first =
        FQuery->Eof() ? std::string() : FQuery->FieldByName(FQuery->FieldNames().at(0)).AsString();
    if (first == "ok") return true;
    Log(vorel::lolError, std::string(kLogName) + ".doDBPageCheck / " + first);
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string(kLogName) + ".doDBPageCheck / Exception : " + e.what());
  }
  return false;
}

bool TDbMgr::doDBSchemaCheckAndRecovery() {
  // While this is false OnConnFault ignores faults, so errors met during the check are handled
  // here and not announced as new damage.
  FInSession = false;
  try {
    bool usable = doDBSchemaCheck();
    // The page check reads the whole file, so a normal start skips it; it runs after a cut-off
    // session or reported damage.
    if (usable && !FPubDev && (FUncleanEnd || FDamaged)) {
      Log(vorel::lolSysInfo, std::string(kLogName) + ".doDBErrorCheck / page check (" +
                                 (FDamaged ? "damage reported" : "unclean end") + ")");
      usable = doDBPageCheck();
    }
    if (usable) {
      ClearDamageMark();
      // An empty store beside advanced sync positions would stay empty, because the syncs would
      // ask only for what is newer.
      if (!FPubDev && (FCreatedThisStart || IsEmptyStore())) RewindForEmptyStore();
      FInSession = true;
      return true;
    }
    Log(vorel::lolSysInfo, std::string(kLogName) + ".doDBErrorCheck / recovery start");
    if (doDBRestore()) {
      if (!FSqlConn->Connected()) {
        // The restored file may come from before a table change, so the set-up and patches must
        // run on it when Connect calls the hook.
        FInited = false;
        FSqlConn->Connect();
      }
      Log(vorel::lolSysInfo, std::string(kLogName) + ".doDBErrorCheck / recovery success");
      FInSession = true;
      return true;
    }
    Log(vorel::lolError, std::string(kLogName) + ".doDBErrorCheck / recovery failure!");
    // FInSession stays false, so the caller must not treat the session's database as ready.
    return false;
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string(kLogName) + ".doDBErrorCheck / Exception : " + e.what());
    return false;
  }
}

bool TDbMgr::doDBRepairIfDamaged() {
  // True also when there is nothing to repair, so a caller can read false as a repair that failed.
  if (FPubDev || !FDamaged) return true;
  // Faults are no longer reported from here on; doDBSchemaCheckAndRecovery turns reporting on
  // again.
  FInSession = false;
  try {
    if (doDBSchemaCheck() && doDBPageCheck()) {
      // The error did not come from the file's pages (or no longer does).
      ClearDamageMark();
      return true;
    }
    Log(vorel::lolSysInfo, std::string(kLogName) + ".doDBRepairIfDamaged / recovery start");
    // A successful restore leaves the connection closed, with the backup's copy in place for the
    // next connect.
    const bool restored = doDBRestore();
    Log(restored ? vorel::lolSysInfo : vorel::lolError,
        std::string(kLogName) + ".doDBRepairIfDamaged / recovery " +
            (restored ? "success" : "failure: the next start makes a new database"));
    return restored;
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string(kLogName) + ".doDBRepairIfDamaged / Exception : " + e.what());
    return false;
  }
}

bool TDbMgr::IsEmptyStore() {
  std::lock_guard lock(FSqlSync);
  QueryCloser closer{*FQuery};
  try {
    for (const char* table : {"talkmsg", "talkroom", "talkbuddys"}) {
      // Stops at the first row found in any of the three tables, so the test costs little even on
      // a large store.
      FQuery->SetSQL(std::string("select 1 from ") + table + " limit 1");
      FQuery->Open();
      if (!FQuery->Eof()) return false;
    }
    return true;
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string(kLogName) + ".IsEmptyStore / Exception : " + e.what());
    // A store that cannot be read does not count as empty; otherwise a passing error would make
    // the syncs fetch everything again.
    return false;
  }
}

void TDbMgr::RewindForEmptyStore() {
  try {
    const vorel::TIniFile msg(IniPathBeside("msgsync.ini"));
    // A position of 1200 beside an empty store means that messages up to 1200 were fetched once
    // and are gone. Setting it to -1 makes the sync bring them back.
    const std::int64_t priv = ToInt64Or(msg.ReadString("MsgSyncAgent", "LastPrivSeq", "-1"), -1);
    const std::int64_t comm = ToInt64Or(msg.ReadString("MsgSyncAgent", "LastCommSeq", "-1"), -1);
    // A new account has nothing to fetch again; its syncs start as they do.
    if (priv < 0 && comm < 0) return;
    Log(vorel::lolSysInfo, std::string(kLogName) + ".doDBErrorCheck / " +
                               (FCreatedThisStart ? "new" : "empty") +
                               " database: the syncs start from the beginning");
    RewindMsgSync(-1, -1);
    RewindProfileSyncToStart();
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string(kLogName) + ".RewindForEmptyStore / Exception : " + e.what());
  }
}

// On the thread of the failed statement, under FSqlSync.
void TDbMgr::OnConnFault(TDbFault aFault) {
  // Before the start's check has passed, and again once the logout repair begins, faults are left
  // to those methods.
  if (FPubDev || !FInSession) return;  // the start's check handles its own
  if (aFault == TDbFault::dbfDamaged) {
    // The exchange lets only the first report through, so a run of failing statements gives one
    // log entry, one mark and one notice.
    if (FDamaged.exchange(true)) return;
    Log(vorel::lolError, std::string(kLogName) +
                             " / the database file is damaged: it is checked and restored at "
                             "the next start or logout");
    MarkDamaged();
  } else {
    // Uses its own flag, so a full disk is still reported after damage, and the other way round.
    if (FStoreFull.exchange(true)) return;
    Log(vorel::lolError, std::string(kLogName) + " / the disk is full: nothing is stored");
  }
  const auto notify = FEnv.OnStoreFault;
  // Runs with FSqlSync held, so the callback must not wait for another thread that needs the
  // database: both would stop.
  if (notify) notify(aFault);
}

void TDbMgr::MarkDamaged() {
  try {
    const std::string mark = DamageMarkFile();
    // Only the existence of the mark counts, so the file is left empty; the next constructor looks
    // for it.
    std::FILE* f = std::fopen(mark.c_str(), "w");
    if (!f) throw vorel::EVorelError(std::string("cannot write ") + mark);
    std::fclose(f);
    fs::permissions(mark, fs::perms::owner_read | fs::perms::owner_write);
  } catch (const std::exception& e) {
    // The mark in memory still skips the backup and repairs at logout.
    Log(vorel::lolError, std::string(kLogName) + ".MarkDamaged / Exception : " + e.what());
  }
}

void TDbMgr::ClearDamageMark() {
  // The flag in memory and the mark on disk go together: a mark left behind would force a page
  // check at the next start. A missing file is no error.
  FDamaged = false;
  std::error_code ec;
  fs::remove(DamageMarkFile(), ec);
}

// Disconnects first: the file must not be moved from under an open
// connection, and a connection left open would keep writing its log.
void TDbMgr::SetDamagedFileAside() {
  try {
    FSqlConn->Disconnect();
    // The last damaged file is kept as the crash file, in place of an earlier one.
    if (fs::exists(CrashFile())) RemoveWithCompanions(CrashFile());
    if (fs::exists(FDatabaseFile)) MoveWithCompanions(FDatabaseFile, CrashFile());
    // The mark speaks of the file that is now the crash file.
    ClearDamageMark();
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string("doDBResotre / Exception : ") + e.what());
  }
}

bool TDbMgr::doDBRestore() {
  // Counts restores by this object, successful or not; DBRestoreComplete moves the positions back
  // to the backup's only when the count is 1.
  ++FDBRestoreCount;
  // Even without a backup the damaged file is moved away, so the next start finds none and creates
  // a new one, and the syncs are set back to fill it.
  if (!fs::exists(BackupFile())) {
    Log(vorel::lolError, "DB restore fail : backup db not exist");
    SetDamagedFileAside();
    DBRestoreComplete(false, FLastBackupPrivSeq, FLastBackupCommSeq, FLastBackupDomProfDate,
                      FLastBackupDomStaDate, FDBRestoreCount);
    return false;
  }
  try {
    FSqlConn->Disconnect();
    SetDamagedFileAside();
    // Copied, so the backup remains for another restore.
    fs::copy_file(BackupFile(), FDatabaseFile, fs::copy_options::overwrite_existing);
    // The backup's log can hold commits that are not yet in its main file; without it the copy
    // would lack them.
    if (fs::exists(BackupFile() + "-wal")) {
      fs::copy_file(BackupFile() + "-wal", FDatabaseFile + "-wal",
                    fs::copy_options::overwrite_existing);
    }
    DBRestoreComplete(true, FLastBackupPrivSeq, FLastBackupCommSeq, FLastBackupDomProfDate,
                      FLastBackupDomStaDate, FDBRestoreCount);
    return true;
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string("DB restore fail : ") + e.what());
    SetDamagedFileAside();
    DBRestoreComplete(false, FLastBackupPrivSeq, FLastBackupCommSeq, FLastBackupDomProfDate,
                      FLastBackupDomStaDate, FDBRestoreCount);
    return false;
  }
}

std::string TDbMgr::IniPathBeside(const std::string& aName) const {
  // The sync ini files lie in the same directory as the database.
  return (fs::path(FDatabaseFile).parent_path() / aName).string();
}

void TDbMgr::DBRestoreComplete(bool aResult, std::int64_t aPrivSeq, std::int64_t aCommSeq,
                               const std::string& aDomProfDate, const std::string& aDomStaDate,
                               int aRestoreCount) {
  try {
    const std::string def = kDefaultSyncDate;
    if (!aResult) {
      // No usable backup: the next start makes a new, empty file, and both
      // syncs start again from the beginning to fill it (the messages too:
      // positions kept past the lost messages would never fetch them).
      RewindProfileSyncToStart();
      RewindMsgSync(-1, -1);
    } else if (aRestoreCount == 1) {
      // The restored data ends where the backup was taken. If the backup recorded 900 and the sync
      // had reached 1500, the position goes back to 900 and the later messages are fetched again.
      RewindMsgSync(aPrivSeq, aCommSeq);
      vorel::TMemIniFile prof(IniPathBeside("profilesync.ini"));
      const std::string oldProf = prof.ReadString("ProfileSyncAgent", "LastDomProfDate", def);
      const std::string oldSta = prof.ReadString("ProfileSyncAgent", "LastDomStaDate", def);
      prof.WriteString("ProfileSyncAgent", "LastDomProfDate", aDomProfDate);
      prof.WriteString("ProfileSyncAgent", "LastDomStaDate", aDomStaDate);
      prof.WriteBool("ProfileSyncAgent", "RestoreMode", true);
      prof.UpdateFile();
      Log(vorel::lolInfo, "modify sync date LastDomProfDate : " + oldProf + " -> " + aDomProfDate);
      Log(vorel::lolInfo, "modify sync date LastDomStaDate : " + oldSta + " -> " + aDomStaDate);
    }
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string(kLogName) + ".DBRestoreComplete / Exception : " + e.what());
  }
  // Outside the try, so the report goes out even when the ini files could not be changed.
  SendErrorReport(aResult, aRestoreCount);
}

// Both callers catch what this throws. The old positions are read as text for the log only, so
// even an odd value shows there as it stood.
void TDbMgr::RewindMsgSync(std::int64_t aPrivSeq, std::int64_t aCommSeq) {
  vorel::TMemIniFile msg(IniPathBeside("msgsync.ini"));
  const std::string oldPriv = msg.ReadString("MsgSyncAgent", "LastPrivSeq", "-1");
  const std::string oldComm = msg.ReadString("MsgSyncAgent", "LastCommSeq", "-1");
  msg.WriteInt64("MsgSyncAgent", "LastPrivSeq", aPrivSeq);
  msg.WriteInt64("MsgSyncAgent", "LastCommSeq", aCommSeq);
  msg.WriteBool("MsgSyncAgent", "RestoreMode", true);
  // One save for all three keys, so the positions and RestoreMode reach the file together.
  msg.UpdateFile();
  Log(vorel::lolInfo,
      "modify sync seq LastPrivSeq : " + oldPriv + " -> " + std::to_string(aPrivSeq));
  Log(vorel::lolInfo,
      "modify sync seq LastCommSeq : " + oldComm + " -> " + std::to_string(aCommSeq));
}

// The counterpart of RewindMsgSync for the profile dates; its starting point is a date rather than
// -1.
void TDbMgr::RewindProfileSyncToStart() {
  const std::string def = kDefaultSyncDate;
  vorel::TMemIniFile prof(IniPathBeside("profilesync.ini"));
  const std::string oldProf = prof.ReadString("ProfileSyncAgent", "LastDomProfDate", def);
  const std::string oldSta = prof.ReadString("ProfileSyncAgent", "LastDomStaDate", def);
  prof.WriteString("ProfileSyncAgent", "LastDomProfDate", def);
  prof.WriteString("ProfileSyncAgent", "LastDomStaDate", def);
  prof.WriteBool("ProfileSyncAgent", "RestoreMode", true);
  prof.UpdateFile();
  Log(vorel::lolInfo, "modify sync date DomProfDate : " + oldProf + " -> " + def);
  Log(vorel::lolInfo, "modify sync date DomStaDate : " + oldSta + " -> " + def);
}

void TDbMgr::SendErrorReport(bool aResult, int aRestoreCount) {
  try {
    TJson report = TJson::object();
    report["date"] = vorel::TVorelDateUtil::FullDatetimeToStr(vorel::Now());
    report["talkid"] = FTalkId;
    report["userid"] = FUserID;
    // Values given by the environment take precedence; the system and the program are asked only
    // when they are empty.
    report["os"] = FEnv.OsVersion.empty() ? OsVersionText() : FEnv.OsVersion;
    report["error"] = "DB 손상으로 인한 복구 리포트(" + std::to_string(aRestoreCount) +
                      "), Restore Result : " + (aResult ? "True" : "False");
    report["appver"] = FEnv.AppVersion.empty() ? vorel::GetVersionForDisp() : FEnv.AppVersion;
    // Without a callback the report is dropped.
    if (FEnv.PostErrorReport) FEnv.PostErrorReport(report);
  } catch (...) {  // the report never fails the caller
  }
}

void TPostToLoginGateway::operator()(const TJson& aReport) const {
  // An empty host switches the posting off.
  if (Host.empty()) return;
  // The client posts once more when the first post got no reply. The reply
  // is not read.
  TAgentRestClient client(Host, kErrorReportPort, "/talkgw/errupload", false);
  client.Request(aReport);
}

// ---- Rooms -----------------------------------------------------------------------------

std::optional<TChatRoomInfo> TDbMgr::getChatRoomInfoWithRoomID(const std::string& aRoomID) {
  // From here on the calls only pass their arguments on. The manager adds no lock and no error
  // handling of its own, so a change in behaviour belongs in the store concerned.
  return FRooms->getChatRoomInfoWithRoomID(aRoomID);
}

void TDbMgr::getChatRooms(std::vector<std::pair<std::string, TChatRoomInfo>>& aChatRoomList) {
  FRooms->getChatRooms(aChatRoomList);
}

void TDbMgr::getChatRoomsByMsgDate(
    std::vector<std::pair<std::string, TChatRoomInfo>>& aChatRoomList) {
  FRooms->getChatRoomsByMsgDate(aChatRoomList);
}

void TDbMgr::updateRoomInfo(const std::string& aRoomId, const std::string& aRoomUsers,
                            const std::string& aRoomUserNames, const std::string& aRecentSenderId,
                            const std::string& aRoomTitle, TDateTime aRecentDate,
                            bool aIsOwnerRead) {
  FRooms->updateRoomInfo(aRoomId, aRoomUsers, aRoomUserNames, aRecentSenderId, aRoomTitle,
                         aRecentDate, aIsOwnerRead);
}

void TDbMgr::setChatRoomAddUsers(const std::string& aRoomId, const std::string& aUserList,
                                 const std::string& aUserNameList, const std::string& aFrom,
                                 const std::string& aRecentMsg, const std::string& aRoomTitle,
                                 TDateTime aDate) {
  FRooms->setChatRoomAddUsers(aRoomId, aUserList, aUserNameList, aFrom, aRecentMsg, aRoomTitle,
                              aDate);
}

void TDbMgr::setChatRoomDelUsers(const std::string& aRoomId, const std::string& aUserList,
                                 const std::string& aUserNameList, const std::string& aExitUser) {
  FRooms->setChatRoomDelUsers(aRoomId, aUserList, aUserNameList, aExitUser);
}

void TDbMgr::deleteRoomInfos(const std::string& aRoomId, bool aIsDeleteMsgs) {
  FRooms->deleteRoomInfos(aRoomId, aIsDeleteMsgs);
}

void TDbMgr::updateSecretKey(const std::string& aRoomId, const std::string& aSecretKey) {
  FRooms->updateSecretKey(aRoomId, aSecretKey);
}

void TDbMgr::updateVARoomInfo(const std::string& aRoomId, int aVAState, TDateTime aVAStartDate,
                              const TJson& aVAInfoJson, const TJson& aVAJoinList) {
  FRooms->updateVARoomInfo(aRoomId, aVAState, aVAStartDate, aVAInfoJson, aVAJoinList);
}

// ---- Messages (the message store) ---------------------------------------------------------

void TDbMgr::insertTalkMsg(const std::string& aRoomId, const TJson& aJsonMsg,
                           EMsgStatus aMsgStatus) {
  FMsgs->insertTalkMsg(aRoomId, aJsonMsg, aMsgStatus);
}

bool TDbMgr::insertTalkMsgPage(const std::vector<std::pair<std::string, TJson>>& aRoomMsgs,
                               EMsgStatus aMsgStatus) {
  return FMsgs->insertTalkMsgPage(aRoomMsgs, aMsgStatus);
}

TDbMsgRow TDbMgr::MakeMsgRow(std::string aRoomId, const TJson& aJsonMsg) {
  // Needs no store object, so a row can be prepared without holding up the connection and handed
  // to insertTalkMsgRows later.
  return dbstore::TMsgStore::MakeMsgRow(std::move(aRoomId), aJsonMsg);
}

TDbMsgRow TDbMgr::MakeMsgRow(std::string aRoomId, const TJson& aJsonMsg, std::string aJsonText) {
  return dbstore::TMsgStore::MakeMsgRow(std::move(aRoomId), aJsonMsg, std::move(aJsonText));
}

bool TDbMgr::insertTalkMsgRows(std::vector<TDbMsgRow>& aRows, EMsgStatus aMsgStatus) {
  return FMsgs->insertTalkMsgRows(aRows, aMsgStatus);
}

bool TDbMgr::insertTalkMsgRows(const std::vector<const TDbMsgRow*>& aRows, EMsgStatus aMsgStatus,
                               std::vector<bool>* aStored) {
  // The rows are passed as pointers: they stay the caller's and must live until this returns.
  return FMsgs->insertTalkMsgRows(aRows, aMsgStatus, aStored);
}

void TDbMgr::updateTalkMsg(const std::string& aRoomId, const std::string& aMsgId,
                           EMsgStatus aMsgStatus) {
  FMsgs->updateTalkMsg(aRoomId, aMsgId, aMsgStatus);
}

void TDbMgr::updateTalkMsg(const std::string& aRoomId, const TJson& aJsonMsg, EMsgStatus aMsgStatus,
                           bool aIsMyMsg) {
  FMsgs->updateTalkMsg(aRoomId, aJsonMsg, aMsgStatus, aIsMyMsg);
}

void TDbMgr::updateTalkIVMsg(const std::string& aRoomId, const std::string& aMsgId,
                             const std::string& aPubDate, EMsgStatus aMsgStatus) {
  FMsgs->updateTalkIVMsg(aRoomId, aMsgId, aPubDate, aMsgStatus);
}

void TDbMgr::deleteTalkMsg(const std::string& aMsgId) {
  FMsgs->deleteTalkMsg(aMsgId);
}

std::optional<TJson> TDbMgr::getMsgByMsgId(const std::string& aMsgId) {
  return FMsgs->getMsgByMsgId(aMsgId);
}

std::vector<TDbMgr::TMsgStateRow> TDbMgr::getMsgsInState(EMsgStatus aMsgStatus) {
  return FMsgs->getMsgsInState(aMsgStatus);
}

std::optional<TJson> TDbMgr::getMsgInTheRoom(const std::string& aRoomID,
                                             const std::string& aMsgID) {
  return FMsgs->getMsgInTheRoom(aRoomID, aMsgID);
}

std::optional<TJson> TDbMgr::getChatRoomLastMsg(const std::string& aRoomId) {
  return FMsgs->getChatRoomLastMsg(aRoomId);
}

bool TDbMgr::ckeckEmptyRoom(const std::string& aRoomId) {
  return FMsgs->ckeckEmptyRoom(aRoomId);
}

void TDbMgr::getMsgList(const std::string& aRoomID, TDateTime aLastDate, TDbMsgList& aMsgList,
                        const std::string& aMyTalkUserid, const std::string& aExcludeSTID) {
  FMsgs->getMsgList(aRoomID, aLastDate, aMsgList, aMyTalkUserid, aExcludeSTID);
}

void TDbMgr::getNewMsgList(const std::string& aRoomID, TDateTime aLastDate,
                           std::int64_t& aLastRowId, TDbMsgList& aMsgList,
                           const std::string& aMyTalkUserid, const std::string& aExcludeSTID) {
  FMsgs->getNewMsgList(aRoomID, aLastDate, aLastRowId, aMsgList, aMyTalkUserid, aExcludeSTID);
}

void TDbMgr::getMsgListLimit(const std::string& aRoomID, int aLimit, TDbMsgList& aMsgList,
                             bool& aIsMoreMsg) {
  FMsgs->getMsgListLimit(aRoomID, aLimit, aMsgList, aIsMoreMsg);
}

void TDbMgr::getOldMsgListLimit(const std::string& aRoomID, TDateTime aTopMsgDate, int aShownAtTop,
                                int aLimit, TDbMsgList& aMsgList, bool& aIsMoreMsg) {
  FMsgs->getOldMsgListLimit(aRoomID, aTopMsgDate, aShownAtTop, aLimit, aMsgList, aIsMoreMsg);
}

void TDbMgr::getMsgPageLimit(const std::string& aRoomID, int aLimit, TDbMsgTextPage& aPage,
                             bool& aIsMoreMsg) {
  FMsgs->getMsgPageLimit(aRoomID, aLimit, aPage, aIsMoreMsg);
}

void TDbMgr::getOldMsgPageLimit(const std::string& aRoomID, TDateTime aTopMsgDate, int aShownAtTop,
                                int aLimit, TDbMsgTextPage& aPage, bool& aIsMoreMsg) {
  FMsgs->getOldMsgPageLimit(aRoomID, aTopMsgDate, aShownAtTop, aLimit, aPage, aIsMoreMsg);
}

void TDbMgr::SaveMetaInfoOfFile(const std::string& aMsgID, const std::string& aFileName,
                                const std::string& aSavedFileName, const std::string& aRoomID) {
  FMsgs->SaveMetaInfoOfFile(aMsgID, aFileName, aSavedFileName, aRoomID);
}

std::string TDbMgr::GetSavedFileName(const std::string& aMsgID) {
  return FMsgs->GetSavedFileName(aMsgID);
}

// ---- Read information ------------------------------------------------------------------

void TDbMgr::setLastReadMsgDate(const std::string& aRoomId, TDateTime aLastDate) {
  FReads->setLastReadMsgDate(aRoomId, aLastDate);
}

TDateTime TDbMgr::getUnreadMsgDate(const std::string& aRoomId) {
  return FReads->getUnreadMsgDate(aRoomId);
}

int TDbMgr::getUnreadMsgCnt(const std::string& aRoomId, const std::string& aMyTalkId) {
  // The constructor's hooks report row changes and undos to this same store, so it learns of
  // messages written through FMsgs without a call from here.
  return FReads->getUnreadMsgCnt(aRoomId, aMyTalkId);
}

TDateTime TDbMgr::getOtherMsgReadDate(const std::string& aRoomId, const std::string& aTalkUserId) {
  return FReads->getOtherMsgReadDate(aRoomId, aTalkUserId);
}

void TDbMgr::updateMsgReadDate(const std::string& aRoomId, const std::string& aFromTalkId,
                               TDateTime aReadDate) {
  FReads->updateMsgReadDate(aRoomId, aFromTalkId, aReadDate);
}

// ---- Contacts ----------------------------------------------------------------------------

void TDbMgr::loadBuddys(std::map<std::string, TDbBuddyRow>& aBuddyList, bool aIsNeedTableClear) {
  FBuddys->loadBuddys(aBuddyList, aIsNeedTableClear);
}

void TDbMgr::addBuddy(const TDbBuddyRow& aBuddy) {
  FBuddys->addBuddy(aBuddy);
}

void TDbMgr::delBuddy(const std::string& aTalkId) {
  FBuddys->delBuddy(aTalkId);
}

bool TDbMgr::checkBuddyExist(const std::string& aTalkid) {
  return FBuddys->checkBuddyExist(aTalkid);
}

void TDbMgr::updateBuddyProfile(const TDbBuddyRow& aBuddy, bool aPicUpdate) {
  FBuddys->updateBuddyProfile(aBuddy, aPicUpdate);
}

void TDbMgr::updateBuddyState(const TDbBuddyRow& aBuddy) {
  FBuddys->updateBuddyState(aBuddy);
}

void TDbMgr::updateBuddyPicThumbnail(const std::vector<TDbBuddyRow>& aBuddyList) {
  FBuddys->updateBuddyPicThumbnail(aBuddyList);
}

bool TDbMgr::writeBuddyRows(const std::vector<std::pair<TDbBuddyWrite, TDbBuddyRow>>& aRows) {
  return FBuddys->writeBuddyRows(aRows);
}

// ---- Organisation chart and macros --------------------------------------------------------

std::optional<TJson> TDbMgr::loadOrgChart(std::string& aOCID, std::string& aOCFileUrl,
                                          int& aOCVer) {
  // The id, file address and version come back through the reference arguments, the chart itself
  // as the result; test the result before using it.
  return FChart->loadOrgChart(aOCID, aOCFileUrl, aOCVer);
}

void TDbMgr::updateOrgChart(const std::string& aOrgID, const std::string& aFileUrl, int aOrgVer,
                            const TJson& aOrgChart) {
  FChart->updateOrgChart(aOrgID, aFileUrl, aOrgVer, aOrgChart);
}

void TDbMgr::addMacro(const std::string& aName, const std::string& aRoomId,
                      const std::string& aToList, const std::string& aShortCut) {
  // Macros have no store of their own; the setting store keeps them.
  FSettings->addMacro(aName, aRoomId, aToList, aShortCut);
}

void TDbMgr::delMacro(const std::string& aRoomid) {
  FSettings->delMacro(aRoomid);
}

void TDbMgr::loadMacros(std::vector<std::pair<std::string, TDbMacroRow>>& aList) {
  FSettings->loadMacros(aList);
}

}  // namespace talk
