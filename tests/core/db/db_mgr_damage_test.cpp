// A store that is lost, damaged or full: a new or empty database starts both
// syncs again; damaged pages are found at the start after an unclean end or
// a reported damage, and during the session (told once, marked, no backup of
// it, repaired at logout); a full disk fails a sync's whole call, is told
// once, and the next call stores once there is room.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "core/db/db_mgr.h"
#include "tests/core/db/db_test_util.h"

namespace talk {
namespace {

namespace fs = std::filesystem;
using testing::CountRows;
using testing::FileExists;
using testing::IniValue;
using testing::ScratchDb;
using testing::SetIniValue;

constexpr const char* kStoreRoom = "CD34#lee";
constexpr const char* kStartDate = "2015-01-01 00:00:00.000 00000";

// A message of about 3 KB: the message rows fill most of the file's pages,
// so that a page in the middle of the file is one that reading the room's
// messages reads.
TJson BigMsg(int aNo) {
  char id[32], date[48];
  std::snprintf(id, sizeof id, "M-%06d", aNo);
  std::snprintf(date, sizeof date, "2024-05-01 %02d:%02d:%02d.000", (aNo / 3600) % 24,
                (aNo / 60) % 60, aNo % 60);
  return TJson{{"id", id},
               {"from", kStoreRoom},
               {"to", "AB12#kim;CD34#lee"},
               {"scmd", "wr"},
               {"rcnt", 1},
               {"date", date},
               {"body", std::string(3000, static_cast<char>('a' + aNo % 26))}};
}

// Stores messages aFrom..aTo in pages of 100; false when a page failed.
bool StoreMsgs(TDbMgr& aDb, int aFrom, int aTo) {
  bool all = true;
  for (int first = aFrom; first <= aTo; first += 100) {
    std::vector<std::pair<std::string, TJson>> page;
    for (int i = first; i <= std::min(aTo, first + 99); ++i)
      page.emplace_back(kStoreRoom, BigMsg(i));
    all = aDb.insertTalkMsgPage(page, msSendOK) && all;
  }
  return all;
}

int64_t StoredMsgs(TDbMgr& aDb) {
  return CountRows(aDb, "select count(*) as n from talkmsg");
}

// Overwrites the page in the middle of the file (pages of kDbPageSize).
void DamageMiddlePage(const std::string& aFile) {
  const auto pages = fs::file_size(aFile) / kDbPageSize;
  std::fstream f(aFile, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(pages / 2 * kDbPageSize));
  const std::string junk(kDbPageSize, '\x5a');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

std::string FileBytes(const std::string& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DbStoreFaults : public ::testing::Test {
 protected:
  ScratchDb dir;
};

TEST_F(DbStoreFaults, NewOrEmptyStoreStartsBothSyncsAgain) {
  struct Case {
    const char* Name;
    bool Synced;  // the positions say the history was fetched
    std::function<void(ScratchDb&, const std::string&)> Change;
    bool Rewound;
  };
  const auto removed = [](ScratchDb&, const std::string& aDb) { fs::remove(aDb); };
  const auto emptied = [](ScratchDb&, const std::string& aDb) {
    std::ofstream(aDb, std::ios::trunc | std::ios::binary);
  };
  const auto rowsDeleted = [](ScratchDb& aDir, const std::string&) {
    ASSERT_TRUE(aDir.Open());
    aDir.db->SqlConn().ExecScript(
        "delete from talkmsgview; delete from talkroom; delete from talkbuddys;");
    aDir.db.reset();
  };
  const Case cases[] = {
      {"file removed", true, removed, true},
      {"0-byte file", true, emptied, true},
      {"every row deleted", true, rowsDeleted, true},
      {"rows kept", true, nullptr, false},
      {"new account, file removed", false, removed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDb one;
    {
      ASSERT_TRUE(one.Open());
      TDbBuddyRow lee;
      lee.FTalkId = "CD34";
      lee.FUserId = "lee";
      one.db->addBuddy(lee);
      ASSERT_TRUE(StoreMsgs(*one.db, 1, 3));
      one.db.reset();
    }
    if (c.Synced) {
      SetIniValue(one.File("msgsync.ini"), "MsgSyncAgent", "LastPrivSeq", "3002");
      SetIniValue(one.File("msgsync.ini"), "MsgSyncAgent", "LastCommSeq", "7");
      SetIniValue(one.File("profilesync.ini"), "ProfileSyncAgent", "LastDomProfDate", "prof");
    }
    if (c.Change) c.Change(one, one.File("VorelTalkV2.db3"));
    ASSERT_TRUE(one.Open());
    const auto msg = [&](const char* aKey) {
      return IniValue(one.File("msgsync.ini"), "MsgSyncAgent", aKey);
    };
    const auto prof = [&](const char* aKey) {
      return IniValue(one.File("profilesync.ini"), "ProfileSyncAgent", aKey);
    };
    if (c.Rewound) {
      EXPECT_EQ(msg("LastPrivSeq"), "-1");
      EXPECT_EQ(msg("LastCommSeq"), "-1");
      EXPECT_EQ(msg("RestoreMode"), "1");
      EXPECT_EQ(prof("LastDomProfDate"), kStartDate);
      EXPECT_EQ(prof("RestoreMode"), "1");
    } else {
      EXPECT_EQ(msg("LastPrivSeq"), c.Synced ? "3002" : "<none>");
      EXPECT_EQ(msg("RestoreMode"), "<none>");
      EXPECT_EQ(prof("RestoreMode"), "<none>");
    }
  }
}

// The sign of an unclean end (a write-ahead log left behind) or of damage
// reported by the last session makes the start read every page; damage
// found then restores the backup, or sets the file aside and starts both
// syncs again. After a clean end the start reads only what the schema check
// reads.
TEST_F(DbStoreFaults, DamagedPageIsFoundAtTheStartAfterAnUncleanEndOrAReportedDamage) {
  enum ESign { sgNone, sgLog, sgMark };
  struct Case {
    const char* Name;
    ESign Sign;
    bool Backup;
  };
  const Case cases[] = {
      {"unclean end, backup", sgLog, true},
      {"unclean end, no backup", sgLog, false},
      {"damage reported, backup", sgMark, true},
      {"damage reported, no backup", sgMark, false},
      {"clean end", sgNone, true},
  };
  constexpr int kMsgs = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDb one;
    const std::string db = one.File("VorelTalkV2.db3");
    {
      ASSERT_TRUE(one.Open());
      ASSERT_TRUE(StoreMsgs(*one.db, 1, kMsgs));
      if (c.Backup) one.db->reqDBBackup(10, 20, "prof", "sta", true);
      one.db.reset();
    }
    SetIniValue(one.File("msgsync.ini"), "MsgSyncAgent", "LastPrivSeq", "3002");
    DamageMiddlePage(db);
    if (c.Sign == sgLog) std::ofstream(db + "-wal", std::ios::binary);
    if (c.Sign == sgMark) std::ofstream(db + ".damaged", std::ios::binary);

    const bool usable = one.Open();
    const auto msg = [&](const char* aKey) {
      return IniValue(one.File("msgsync.ini"), "MsgSyncAgent", aKey);
    };
    if (c.Sign == sgNone) {
      EXPECT_TRUE(usable);
      EXPECT_FALSE(FileExists(one.db->CrashFile()));
      EXPECT_EQ(msg("LastPrivSeq"), "3002");
      continue;
    }
    EXPECT_EQ(usable, c.Backup);
    EXPECT_TRUE(FileExists(db + ".crash"));
    EXPECT_FALSE(FileExists(db + ".damaged"));
    EXPECT_EQ(msg("LastPrivSeq"), c.Backup ? "10" : "-1");
    EXPECT_EQ(msg("RestoreMode"), "1");
    EXPECT_EQ(one.env.Reports.size(), 1u);
    if (c.Backup) {
      EXPECT_EQ(StoredMsgs(*one.db), kMsgs);
      EXPECT_TRUE(one.db->doDBPageCheck());
    } else {
      // The next start makes a new file.
      EXPECT_FALSE(FileExists(db));
      ASSERT_TRUE(one.Open());
      EXPECT_EQ(StoredMsgs(*one.db), 0);
    }
  }
}

// Damage found by a read during the session: the user is told once, the file
// is marked, the daily backup leaves the last good copy alone, and logout
// checks the file and restores the backup (or sets the file aside).
TEST_F(DbStoreFaults, DamageDuringTheSessionIsToldOnceMarkedAndRepairedAtLogout) {
  constexpr int kMsgs = 1000;
  for (const bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "backup" : "no backup");
    ScratchDb one;
    const std::string db = one.File("VorelTalkV2.db3");
    {
      ASSERT_TRUE(one.Open());
      ASSERT_TRUE(StoreMsgs(*one.db, 1, kMsgs));
      if (backup) one.db->reqDBBackup(10, 20, "prof", "sta", true);
      one.db.reset();
    }
    DamageMiddlePage(db);
    const std::string backupBytes = FileBytes(db + ".backup");

    std::vector<TDbFault> told;
    one.db = std::make_unique<TDbMgr>(one.Path(), one.account.TalkId, one.account.UUID, false,
                                      one.account.UserId, [&] {
                                        TDbMgrEnv env = one.env.Env();
                                        env.OnStoreFault = [&](TDbFault f) { told.push_back(f); };
                                        return env;
                                      }());
    TDbMgr& d = *one.db;
    ASSERT_TRUE(d.doDBSchemaCheckAndRecovery());  // a clean end: not every page is read
    EXPECT_TRUE(told.empty());

    for (int read = 0; read < 2; ++read) {
      TDbMsgList list;
      bool more = false;
      EXPECT_THROW(d.getMsgListLimit(kStoreRoom, kMsgs + 1, list, more), std::exception);
    }
    EXPECT_EQ(told, std::vector<TDbFault>{TDbFault::dbfDamaged});
    EXPECT_TRUE(FileExists(db + ".damaged"));
    d.reqDBBackup(30, 40, "p", "s", true);
    EXPECT_EQ(FileBytes(db + ".backup"), backupBytes);

    SetIniValue(one.File("msgsync.ini"), "MsgSyncAgent", "LastPrivSeq", "3002");
    EXPECT_EQ(d.doDBRepairIfDamaged(), backup);
    one.db.reset();
    EXPECT_TRUE(FileExists(db + ".crash"));
    EXPECT_FALSE(FileExists(db + ".damaged"));
    EXPECT_EQ(IniValue(one.File("msgsync.ini"), "MsgSyncAgent", "LastPrivSeq"),
              backup ? "10" : "-1");
    EXPECT_EQ(IniValue(one.File("msgsync.ini"), "MsgSyncAgent", "RestoreMode"), "1");
    ASSERT_TRUE(one.Open());
    EXPECT_EQ(StoredMsgs(*one.db), backup ? kMsgs : 0);
    EXPECT_TRUE(one.db->doDBPageCheck());
  }
}

// SQLite's page limit stands in for a full disk: a sync's call that cannot
// store all of its messages stores none and says so (its position stays),
// the user is told once per full disk, and the call stores everything once
// there is room.
TEST_F(DbStoreFaults, FullDiskFailsTheWholeCallIsToldOnceAndStoresWhenThereIsRoom) {
  std::vector<TDbFault> told;
  TDbMgrEnv env = dir.env.Env();
  env.OnStoreFault = [&](TDbFault f) { told.push_back(f); };
  dir.db = std::make_unique<TDbMgr>(dir.Path(), dir.account.TalkId, dir.account.UUID, false,
                                    dir.account.UserId, env);
  TDbMgr& d = *dir.db;
  ASSERT_TRUE(d.doDBSchemaCheckAndRecovery());
  ASSERT_TRUE(StoreMsgs(d, 1, 100));
  const auto limitToNow = [&] {
    d.SqlLockAcquire();
    TDbQuery q(d.SqlConn());
    q.SetSQL("PRAGMA page_count");
    q.Open();
    const std::string pages = q.FieldByName(q.FieldNames().at(0)).AsString();
    q.Close();
    d.SqlConn().ExecScript("PRAGMA max_page_count = " + pages + ";");
    d.SqlLockRelease();
  };
  limitToNow();
  for (int call = 0; call < 2; ++call) EXPECT_FALSE(StoreMsgs(d, 101, 200));
  EXPECT_EQ(StoredMsgs(d), 100);
  EXPECT_TRUE(d.StoreFull());
  EXPECT_EQ(told, std::vector<TDbFault>{TDbFault::dbfFull});

  d.SqlConn().ExecScript("PRAGMA max_page_count = 1000000;");
  EXPECT_TRUE(StoreMsgs(d, 101, 200));
  EXPECT_EQ(StoredMsgs(d), 200);
  EXPECT_FALSE(d.StoreFull());

  // The next full disk is told again.
  limitToNow();
  EXPECT_FALSE(StoreMsgs(d, 201, 300));
  EXPECT_EQ(told, (std::vector<TDbFault>{TDbFault::dbfFull, TDbFault::dbfFull}));
}

}  // namespace
}  // namespace talk
