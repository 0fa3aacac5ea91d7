// The daily backup, the restore after a failed schema check with its error
// report, and the recovery-mode start.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/db/db_mgr.h"
#include "core/db/db_sql.h"
#include "foundation/time/date_util.h"
#include "tests/core/db/db_test_util.h"
#include "tests/support/manual_clock.h"

namespace talk {
namespace {

using testing::EnvCapture;
using testing::FileExists;
using testing::ScratchDb;

constexpr const char* kTalkId = "AB12";
constexpr const char* kUUID = "uuid-7";
constexpr const char* kDefaultDate = "2015-01-01 00:00:00.000 00000";

std::chrono::system_clock::time_point LocalNoon(int aYear, int aMonth, int aDay) {
  return vorel::DateTimeToSystemTime(vorel::EncodeDate(aYear, aMonth, aDay) + 0.5);
}

class DbBackup : public ::testing::Test {
 protected:
  std::unique_ptr<TDbMgr> Open(const std::string& aUUID = kUUID) { return dir.Make(aUUID); }
  std::string Db() const { return dir.File("VorelTalkV2.db3"); }
  std::string Get(const std::string& aFile, const std::string& aSection, const std::string& aKey) {
    return testing::IniValue(dir.File(aFile), aSection, aKey);
  }
  void Set(const std::string& aFile, const std::string& aSection, const std::string& aKey,
           const std::string& aValue) {
    testing::SetIniValue(dir.File(aFile), aSection, aKey, aValue);
  }
  // Page size and text encoding of a connection's file.
  static std::string Format(TDbConnection& aConn) {
    std::string out;
    for (const char* pragma : {"PRAGMA page_size", "PRAGMA encoding"}) {
      TDbQuery q(aConn);
      q.SetSQL(pragma);
      q.Open();
      out += (out.empty() ? "" : " ") + q.FieldByName(q.FieldNames().at(0)).AsString();
    }
    return out;
  }
  static int Macros(TDbMgr& aDb) {
    std::vector<std::pair<std::string, TDbMacroRow>> list;
    aDb.loadMacros(list);
    return static_cast<int>(list.size());
  }
  void Corrupt(const std::string& aFile) {
    std::fstream f(aFile, std::ios::in | std::ios::out | std::ios::binary);
    const std::string junk(4096, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }

  ScratchDb dir{{.TalkId = kTalkId, .UUID = kUUID, .UserId = "kim"}};
  EnvCapture& env = dir.env;
  vorel::ManualClock clock{LocalNoon(2024, 5, 1)};
  vorel::ScopedClock scoped{clock};
};

TEST_F(DbBackup, RunsOncePerDayAndStoresThePositions) {
  auto db = Open();
  ASSERT_TRUE(db->doDBSchemaCheckAndRecovery());
  // A first start without an INI.

  db->addMacro("m1", "RM$1", "a", "Ctrl+1");
  db->reqDBBackup(10, 20, "2024-04-30 01:00:00.000 00000", "2024-04-30 02:00:00.000 00000", false);
  ASSERT_TRUE(FileExists(db->BackupFile()));
  EXPECT_EQ(Get("VorelTalkV2.db3.ini", "DB", "LastPrivSeq"), "10");
  EXPECT_EQ(Get("VorelTalkV2.db3.ini", "DB", "LastCommSeq"), "20");
  EXPECT_EQ(Get("VorelTalkV2.db3.ini", "DB", "LastDomProfDate"), "2024-04-30 01:00:00.000 00000");
  EXPECT_EQ(Get("VorelTalkV2.db3.ini", "DB", "LastDomStaDate"), "2024-04-30 02:00:00.000 00000");
  EXPECT_EQ(Get("VorelTalkV2.db3.ini", "DB", "LastDate"), "2024-05-01 12:00:00.000");
  // The same day again: nothing.
  clock.Advance(std::chrono::hours(11));  // 23:00
  db->addMacro("m2", "RM$2", "a", "Ctrl+2");
  db->reqDBBackup(11, 21, "x", "y", false);
  EXPECT_EQ(Get("VorelTalkV2.db3.ini", "DB", "LastPrivSeq"), "10");

  // After midnight: the next one.
  clock.Advance(std::chrono::hours(2));
  db->reqDBBackup(12, 22, "p", "s", false);
  EXPECT_EQ(Get("VorelTalkV2.db3.ini", "DB", "LastPrivSeq"), "12");
  EXPECT_EQ(Get("VorelTalkV2.db3.ini", "DB", "LastDate"), "2024-05-02 01:00:00.000");

  // The backup is a whole database under the same key.
  TDbConnectionParams p;
  p.Database = db->BackupFile();
  p.Password = TDbMgr::PasswordFor(kTalkId, kUUID);
  TDbConnection copy(p);
  copy.Connect();
  TDbQuery q(copy);
  q.SetSQL("select count(*) as n from macro");
  q.Open();
  EXPECT_EQ(q.FieldByName("n").AsInteger(), 2);
  EXPECT_EQ(Format(copy), "4096 UTF-8");

  // A new session reads the INI: no second backup that day. (Its
  // positions are what a restore rewinds the syncs to, below.)
  db.reset();
  db = Open();
  ASSERT_TRUE(db->doDBSchemaCheckAndRecovery());
  db->reqDBBackup(13, 23, "p", "s", false);
  EXPECT_EQ(Get("VorelTalkV2.db3.ini", "DB", "LastPrivSeq"), "12");
  db->reqDBBackup(13, 23, "p", "s", true);  // compulsion
  EXPECT_EQ(Get("VorelTalkV2.db3.ini", "DB", "LastPrivSeq"), "13");
}

// Files of an earlier build (1 KiB cipher pages, UTF-16 text): the live file
// is converted when the session opens it, the old backup when the next daily
// backup replaces it, and the restore then copies a file of the same format.
TEST_F(DbBackup, OlderFormatFilesAreConvertedThenBackedUpAndRestored) {
  for (const std::string& file : {Db(), Db() + ".backup"}) {
    TDbConnectionParams p;
    p.Database = file;
    p.Password = TDbMgr::PasswordFor(kTalkId, kUUID);
    p.PageSize = kDbLegacyPageSize;
    p.CreateUtf16 = true;
    TDbConnection old(p);
    old.Connect();
    old.ExecScript(dbsql::kSchemaScript);
    old.ExecScript("insert into macro values ('m1', 'RM$1', 'a', 'Ctrl+1');");
    EXPECT_EQ(Format(old), "1024 UTF-16le");
  }
  {
    auto db = Open();
    ASSERT_TRUE(db->doDBSchemaCheckAndRecovery());
    EXPECT_EQ(Format(db->SqlConn()), "4096 UTF-8");
    EXPECT_EQ(Macros(*db), 1);
    db->addMacro("m2", "RM$2", "a", "Ctrl+2");
    db->reqDBBackup(10, 20, "prof", "sta", true);
    EXPECT_EQ(Get("VorelTalkV2.db3.ini", "DB", "LastPrivSeq"), "10");
  }
  Corrupt(Db());
  auto db = Open();
  ASSERT_TRUE(db->doDBSchemaCheckAndRecovery());
  EXPECT_EQ(Format(db->SqlConn()), "4096 UTF-8");
  EXPECT_EQ(Macros(*db), 2);
  EXPECT_EQ(Get("msgsync.ini", "MsgSyncAgent", "LastPrivSeq"), "10");
}

TEST_F(DbBackup, UnreadableIniValuesReadAsDefaults) {
  Set("VorelTalkV2.db3.ini", "DB", "LastPrivSeq", "12x");
  Set("VorelTalkV2.db3.ini", "DB", "LastDate", "yesterday");
  auto db = Open();
  ASSERT_TRUE(db->doDBSchemaCheckAndRecovery());
  // An unreadable date is no backup today: the day's backup runs.
  db->reqDBBackup(5, 6, "p", "s", false);
  EXPECT_EQ(Get("VorelTalkV2.db3.ini", "DB", "LastPrivSeq"), "5");
  EXPECT_EQ(Get("VorelTalkV2.db3.ini", "DB", "LastDate"), "2024-05-01 12:00:00.000");
}

TEST_F(DbBackup, DamagedFileIsRestoredAndTheSyncPositionsRewound) {
  {
    auto db = Open();
    ASSERT_TRUE(db->doDBSchemaCheckAndRecovery());
    db->addMacro("m1", "RM$1", "a", "Ctrl+1");
    db->reqDBBackup(10, 20, "prof", "sta", false);
    db->addMacro("m2", "RM$2", "a", "Ctrl+2");  // after the backup: lost
  }
  Set("msgsync.ini", "MsgSyncAgent", "LastPrivSeq", "99");
  Corrupt(Db());

  auto db = Open();
  ASSERT_TRUE(db->doDBSchemaCheckAndRecovery());
  EXPECT_EQ(Macros(*db), 1);
  EXPECT_EQ(Format(db->SqlConn()), "4096 UTF-8");
  EXPECT_TRUE(FileExists(db->CrashFile()));
  EXPECT_EQ(Get("msgsync.ini", "MsgSyncAgent", "LastPrivSeq"), "10");
  EXPECT_EQ(Get("msgsync.ini", "MsgSyncAgent", "LastCommSeq"), "20");
  EXPECT_EQ(Get("msgsync.ini", "MsgSyncAgent", "RestoreMode"), "1");
  EXPECT_EQ(Get("profilesync.ini", "ProfileSyncAgent", "LastDomProfDate"), "prof");
  EXPECT_EQ(Get("profilesync.ini", "ProfileSyncAgent", "LastDomStaDate"), "sta");
  EXPECT_EQ(Get("profilesync.ini", "ProfileSyncAgent", "RestoreMode"), "1");

  ASSERT_EQ(env.Reports.size(), 1u);
  const TJson report = TJson::parse(env.Reports[0]);
  std::vector<std::string> keys;
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"date", "talkid", "userid", "os", "error", "appver"}));
  EXPECT_EQ(report["date"], "2024-05-01 12:00:00.000");
  EXPECT_EQ(report["talkid"], kTalkId);
  EXPECT_EQ(report["userid"], "kim");
  EXPECT_EQ(report["os"], "Linux test");
  EXPECT_EQ(report["appver"], "1.2.3");
  EXPECT_EQ(report["error"], "DB 손상으로 인한 복구 리포트(1), Restore Result : True");

  // A second restore by the same object only reports.
  db->SqlConn().ExecScript("drop table macro;");
  Set("msgsync.ini", "MsgSyncAgent", "LastPrivSeq", "55");
  ASSERT_TRUE(db->doDBSchemaCheckAndRecovery());
  EXPECT_EQ(Get("msgsync.ini", "MsgSyncAgent", "LastPrivSeq"), "55");
  ASSERT_EQ(env.Reports.size(), 2u);
  EXPECT_EQ(TJson::parse(env.Reports[1])["error"],
            "DB 손상으로 인한 복구 리포트(2), Restore Result : True");
  EXPECT_EQ(Macros(*db), 1);
}

TEST_F(DbBackup, NoBackupAndAnUnreadableFileFailsAndRewindsBothSyncs) {
  {
    auto db = Open();
    ASSERT_TRUE(db->doDBSchemaCheckAndRecovery());
    db->addMacro("m1", "RM$1", "a", "Ctrl+1");
  }
  Set("msgsync.ini", "MsgSyncAgent", "LastPrivSeq", "99");
  Set("profilesync.ini", "ProfileSyncAgent", "LastDomProfDate", "old");
  // Another device id gives another key: the file does not open.
  auto db = Open("another-device");
  EXPECT_FALSE(db->doDBSchemaCheckAndRecovery());
  EXPECT_FALSE(FileExists(Db()));
  EXPECT_TRUE(FileExists(db->CrashFile()));
  // The new file that the next start makes is filled again from the start.
  EXPECT_EQ(Get("msgsync.ini", "MsgSyncAgent", "LastPrivSeq"), "-1");
  EXPECT_EQ(Get("msgsync.ini", "MsgSyncAgent", "LastCommSeq"), "-1");
  EXPECT_EQ(Get("msgsync.ini", "MsgSyncAgent", "RestoreMode"), "1");
  EXPECT_EQ(Get("profilesync.ini", "ProfileSyncAgent", "LastDomProfDate"), kDefaultDate);
  EXPECT_EQ(Get("profilesync.ini", "ProfileSyncAgent", "LastDomStaDate"), kDefaultDate);
  EXPECT_EQ(Get("profilesync.ini", "ProfileSyncAgent", "RestoreMode"), "1");
  ASSERT_EQ(env.Reports.size(), 1u);
  EXPECT_EQ(TJson::parse(env.Reports[0])["error"],
            "DB 손상으로 인한 복구 리포트(1), Restore Result : False");

  // The next start makes a new, empty file.
  db.reset();
  db = Open("another-device");
  ASSERT_TRUE(db->doDBSchemaCheckAndRecovery());
  EXPECT_EQ(Macros(*db), 0);
}

TEST_F(DbBackup, RecoveryStartPutsTheBackupInPlaceOncePerProcess) {
  {
    auto db = Open();
    ASSERT_TRUE(db->doDBSchemaCheckAndRecovery());
    db->addMacro("m1", "RM$1", "a", "Ctrl+1");
    db->reqDBBackup(1, 2, "p", "s", false);
    db->addMacro("m2", "RM$2", "a", "Ctrl+2");
  }
  // The log and index of the live file belong to it: they must follow it to
  // the crash file, never be applied to the backup that takes its place.
  std::ofstream(Db() + "-wal") << "log of the replaced file";
  std::ofstream(Db() + "-shm") << "index of the replaced file";
  env.Recovery = true;
  {
    auto db = Open();
    EXPECT_TRUE(FileExists(db->CrashFile()));
    EXPECT_TRUE(FileExists(db->CrashFile() + "-wal"));
    EXPECT_TRUE(FileExists(db->CrashFile() + "-shm"));
    EXPECT_FALSE(FileExists(Db() + "-wal"));
    EXPECT_FALSE(FileExists(Db() + "-shm"));
    EXPECT_FALSE(FileExists(db->BackupFile()));
    ASSERT_TRUE(db->doDBSchemaCheckAndRecovery());
    EXPECT_EQ(Macros(*db), 1);
    db->reqDBBackup(1, 2, "p", "s", true);
    db->addMacro("m3", "RM$3", "a", "Ctrl+3");
  }
  // A second session start in the same process leaves the files alone.
  auto db = Open();
  EXPECT_TRUE(FileExists(db->BackupFile()));
  ASSERT_TRUE(db->doDBSchemaCheckAndRecovery());
  EXPECT_EQ(Macros(*db), 2);
  EXPECT_TRUE(env.Reports.empty());
}

TEST_F(DbBackup, ReportFailuresNeverReachTheCaller) {
  env.Recovery = false;
  TDbMgrEnv e = env.Env();
  e.PostErrorReport = [](const TJson&) { throw std::runtime_error("gateway down"); };
  {
    TDbMgr db(dir.Path(), kTalkId, kUUID, false, "kim", e);
    ASSERT_TRUE(db.doDBSchemaCheckAndRecovery());
  }
  Corrupt(Db());
  TDbMgr db(dir.Path(), kTalkId, kUUID, false, "kim", e);
  EXPECT_FALSE(db.doDBSchemaCheckAndRecovery());
}

}  // namespace
}  // namespace talk
