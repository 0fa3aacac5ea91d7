#include "core/db/db_layer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "foundation/time/date_time.h"
#include "tests/core/db/db_test_util.h"

namespace talk {
namespace {

using testing::FileExists;
using testing::ReadHead;
using testing::ScratchDb;

TDbConnectionParams Params(const std::string& aFile, const std::string& aKey = "0123456789abcdef") {
  TDbConnectionParams p;
  p.Database = aFile;
  p.Password = aKey;
  return p;
}

std::string ScalarText(TDbConnection& c, const std::string& aSql) {
  TDbQuery q(c);
  q.SetSQL(aSql);
  q.Open();
  return q.Eof() ? "<none>" : q.FieldByName(q.FieldNames().at(0)).AsString();
}

TEST(DbLayer, FileIsEncryptedAndAWrongKeyFailsOnTheFirstStatement) {
  ScratchDb dir;
  const std::string file = dir.File("enc.db3");
  {
    TDbConnection c(Params(file));
    c.Connect();
    c.ExecScript("create table t (a TEXT); insert into t values ('secret text 1234');");
    EXPECT_EQ(ScalarText(c, "PRAGMA cipher"), "AES-128-CBC");
  }
  const std::string head = ReadHead(file, 1 << 20);
  ASSERT_GE(head.size(), 1024u);
  EXPECT_NE(head.substr(0, 15), "SQLite format 3");
  EXPECT_EQ(head.find("secret text"), std::string::npos);
  EXPECT_EQ(head.find("create table"), std::string::npos);

  TDbConnection wrong(Params(file, "fedcba9876543210"));
  EXPECT_THROW(wrong.Connect(), EDbError);
  EXPECT_FALSE(wrong.Connected());

  // The same key with SQLCipher's default cipher (AES-256) must not read it:
  // the cipher pragma is part of the key.
  TDbConnectionParams aes256 = Params(file);
  aes256.Cipher = "aes-256-cbc";
  TDbConnection other(aes256);
  EXPECT_THROW(other.Connect(), EDbError);

  TDbConnection right(Params(file));
  right.Connect();
  EXPECT_EQ(ScalarText(right, "select a from t"), "secret text 1234");
  EXPECT_EQ(ScalarText(right, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(ScalarText(right, "PRAGMA encoding"), "UTF-8");
  EXPECT_EQ(ScalarText(right, "PRAGMA cipher_page_size"), "4096");
  EXPECT_EQ(ScalarText(right, "PRAGMA page_size"), "4096");
  EXPECT_EQ(ScalarText(right, "PRAGMA cache_size"), "-65536");  // 64 MiB, in KiB
  EXPECT_EQ(ScalarText(right, "PRAGMA synchronous"), "2");      // FULL
  EXPECT_EQ(ScalarText(right, "PRAGMA temp_store"), "2");
  EXPECT_EQ(ScalarText(right, "PRAGMA wal_autocheckpoint"), "1000");  // SQLite's own
}

// The layer derives the page key itself and hands SQLCipher the raw key
// with the file's salt: files it writes must open through SQLCipher's own
// derivation from the password, and the other way round, as files of earlier
// builds and other copies of the program do. Each new file gets a salt of
// its own.
std::string ThroughSqlCipher(const std::string& aFile, const std::string& aSql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(aFile.c_str(), &db), SQLITE_OK);
  const std::string key = "0123456789abcdef";
  EXPECT_EQ(sqlite3_key(db, key.data(), static_cast<int>(key.size())), SQLITE_OK);
  std::string out;
  const auto row = [](void* aOut, int aCount, char** aValues, char**) {
    if (aCount > 0 && aValues[0]) *static_cast<std::string*>(aOut) = aValues[0];
    return 0;
  };
  char* err = nullptr;
  const std::string sql = "PRAGMA cipher = 'aes-128-cbc'; PRAGMA cipher_page_size = 4096; " + aSql;
  const int rc = sqlite3_exec(db, sql.c_str(), row, &out, &err);
  if (rc != SQLITE_OK) out = std::string("error: ") + (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
  return out;
}

TEST(DbLayer, PageKeyAgreesWithSqlCiphersOwnDerivation) {
  ScratchDb dir;
  const std::string ours = dir.File("ours.db3"), theirs = dir.File("theirs.db3");
  {
    TDbConnection c(Params(ours));
    c.Connect();
    c.ExecScript("create table t (a TEXT); insert into t values ('written here');");
  }
  EXPECT_EQ(ThroughSqlCipher(ours, "select a from t;"), "written here");

  const std::string made = "create table t (a TEXT); insert into t values ('by SQLCipher');";
  EXPECT_EQ(ThroughSqlCipher(theirs, made + " select a from t;"), "by SQLCipher");
  TDbConnection c(Params(theirs));
  c.Connect();
  EXPECT_EQ(ScalarText(c, "select a from t"), "by SQLCipher");
  c.ExecScript("insert into t values ('and here');");
  c.Disconnect();
  EXPECT_EQ(ThroughSqlCipher(theirs, "select count(*) from t;"), "2");

  // Same password, different salts.
  TDbConnection again(Params(dir.File("again.db3")));
  again.Connect();
  again.ExecScript("create table t (a TEXT);");
  again.Disconnect();
  EXPECT_NE(ReadHead(ours, 16), ReadHead(dir.File("again.db3"), 16));

  // A file too short to hold a salt is refused as SQLCipher refuses it.
  std::ofstream(dir.File("short.db3"), std::ios::binary) << "not a db";
  TDbConnection bad(Params(dir.File("short.db3")));
  EXPECT_THROW(bad.Connect(), EDbError);
}

// The session's store commits without waiting for the disk (NORMAL),
// checkpoints less often than SQLite would, and syncs its log on request; with no log (a database
// in memory, or one whose log the last close checkpointed and removed) there is nothing to sync.
TEST(DbLayer, SessionStoreSyncsItsLogToDiskOnRequest) {
  ScratchDb dir;
  ASSERT_TRUE(dir.Open());
  EXPECT_EQ(ScalarText(dir.db->SqlConn(), "PRAGMA synchronous"), "1");  // NORMAL
  // Checkpoints every 4,096 log pages, and the emptied log cut back to 16 MiB.
  EXPECT_EQ(ScalarText(dir.db->SqlConn(), "PRAGMA wal_autocheckpoint"), "4096");
  EXPECT_EQ(ScalarText(dir.db->SqlConn(), "PRAGMA journal_size_limit"), "16777216");
  dir.db->SqlConn().ExecScript("create table t (a TEXT); insert into t values ('x');");
  const std::string file = dir.db->SqlConn().Params().Database;
  EXPECT_TRUE(FileExists(file + "-wal"));
  EXPECT_TRUE(dir.db->syncLogToDisk());
  EXPECT_TRUE(DbSyncLogToDisk(file));
  EXPECT_TRUE(DbSyncLogToDisk(":memory:"));
  EXPECT_TRUE(DbSyncLogToDisk(dir.File("none.db3")));
}

std::uintmax_t StoreFileSize(const std::string& aFile) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(aFile, ec);
  return ec ? 0 : n;
}

// With its checkpoints on a thread of its own, a store's commits leave the
// copying to that thread (the file grows while the writer only waits), the
// log never grows past its limit (the writer checkpoints itself there, and
// the log starts again), and nothing written is lost across a reopen.
TEST(DbLayerRace, CheckpointsOnTheStoresOwnThreadKeepTheLogBounded) {
  ScratchDb dir;
  const std::string file = dir.File("own.db3");
  TDbConnectionParams p = Params(file);
  p.Synchronous = "NORMAL";
  p.WalAutoCheckpointPages = 8;
  p.CheckpointOnOwnThread = true;
  const int limit = p.WalAutoCheckpointPages * TDbConnectionParams::kOwnThreadLogLimit;
  const std::string row(3000, 'x');  // about one page a row
  int rows = 0;
  const auto insert = [&](TDbConnection& c, int aRows) {
    TDbTransaction tx(c);
    TDbQuery q(c);
    q.SetSQL("insert into t (n, a) values (:n, :a)");
    for (int i = 0; i < aRows; ++i) {
      q.SetParam("n", std::int64_t{++rows});
      q.SetParam("a", row);
      q.ExecSQL();
    }
    tx.Commit();
  };
  {
    TDbConnection c(p);
    c.Connect();
    c.ExecScript("create table t (n INTEGER PRIMARY KEY, a TEXT);");
    const auto before = StoreFileSize(file);
    // Past the checkpoint's size, below the limit: only the thread copies.
    insert(c, 6);
    insert(c, 6);
    for (int i = 0; i < 3000 && StoreFileSize(file) <= before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(StoreFileSize(file), before) << "no checkpoint beside the writer";
    // A writer that never pauses: the log stays within the limit and one
    // transaction's pages.
    const std::uintmax_t frame = kDbPageSize + 24;
    for (int n = 0; n < 60; ++n) {
      insert(c, 3);
      EXPECT_LE(StoreFileSize(file + "-wal"), 32 + (limit + 8) * frame) << "after commit " << n;
    }
    EXPECT_EQ(ScalarText(c, "select count(*) from t"), std::to_string(rows));
  }
  // The close checkpointed the whole log and removed it.
  EXPECT_FALSE(FileExists(file + "-wal"));
  TDbConnection again(Params(file));
  again.Connect();
  EXPECT_EQ(ScalarText(again, "select count(*) from t"), std::to_string(rows));
  EXPECT_EQ(ScalarText(again, "select sum(length(a)) from t"), std::to_string(rows * 3000));
}

// A store whose environment asks for it runs its checkpoints on their own
// thread (the session's does); others on the committing thread.
TEST(DbLayer, AStoreCheckpointsOnItsOwnThreadWhenAsked) {
  ScratchDb plain;
  ASSERT_TRUE(plain.Open());
  EXPECT_FALSE(plain.db->SqlConn().Params().CheckpointOnOwnThread);

  ScratchDb dir;
  TDbMgrEnv env = dir.env.Env();
  env.CheckpointOnOwnThread = true;
  TDbMgr db(dir.Path(), dir.account.TalkId, dir.account.UUID, false, dir.account.UserId, env);
  ASSERT_TRUE(db.doDBSchemaCheckAndRecovery());
  EXPECT_TRUE(db.SqlConn().Params().CheckpointOnOwnThread);
  EXPECT_TRUE(db.insertTalkMsgPage({{"TA#a@x.com", TJson{{"id", "M1"},
                                                         {"scmd", "wr"},
                                                         {"from", "TA#a@x.com"},
                                                         {"rcnt", 1},
                                                         {"date", "2024-03-01 10:00:00.000"}}}},
                                   msSendOK));
  EXPECT_TRUE(db.getMsgByMsgId("M1").has_value());
}

// What an earlier build wrote: 1 KiB cipher pages and UTF-16 text.
TDbConnectionParams OlderParams(const std::string& aFile) {
  TDbConnectionParams p = Params(aFile);
  p.PageSize = kDbLegacyPageSize;
  p.CreateUtf16 = true;
  return p;
}

// Every row of the tables below with each value's type, and the schema.
std::string DumpAll(TDbConnection& c) {
  std::string out;
  for (const char* sql :
       {"select type || ' ' || name || ' ' || coalesce(sql, '') from sqlite_master order by name",
        "select rowid || typeof(a) || quote(a) || typeof(b) || quote(b) from t order by rowid",
        "select rowid || quote(content) from ft order by rowid",
        "select group_concat(a, ',') from v", "select count(*) from ft where ft match 'meeting'",
        "PRAGMA user_version"}) {
    TDbQuery q(c);
    q.SetSQL(sql);
    q.Open();
    for (; !q.Eof(); q.Next()) out += q.FieldByName(q.FieldNames().at(0)).AsString() + "\n";
  }
  return out;
}

constexpr const char* kOlderContent =
    "create table t (a TEXT UNIQUE, b); create index t_b on t (b);"
    "create virtual table ft using fts3();"
    "create view v as select a from t where b is not null;"
    "create trigger v_ins instead of insert on v begin insert into t (a, b) values (new.a, 1); end;"
    "insert into t values ('회의 보고서', 1), ('plain', 2.5), ('blob', x'00ff10'), ('none', NULL);"
    "insert into v (a) values ('through the view');"
    "insert into ft (rowid, content) values (7, 'meeting report 점심'), (9, NULL);"
    "delete from t where a = 'plain';"
    "PRAGMA user_version = 3;";

TEST(DbLayer, OlderFormatFileIsConvertedWithEveryRowOrRefused) {
  for (const bool convert : {true, false}) {
    SCOPED_TRACE(convert ? "convert" : "refuse");
    ScratchDb dir;
    const std::string file = dir.File("old.db3");
    std::string before;
    {
      TDbConnection old(OlderParams(file));
      old.Connect();
      old.ExecScript(kOlderContent);
      EXPECT_EQ(ScalarText(old, "PRAGMA encoding"), "UTF-16le");
      EXPECT_EQ(ScalarText(old, "PRAGMA page_size"), "1024");
      before = DumpAll(old);
    }
    EXPECT_TRUE(DbIsOlderFormat(Params(file)));
    EXPECT_FALSE(DbIsOlderFormat(Params(file, "another-key-0000")));
    TDbConnectionParams p = Params(file);
    p.ConvertOlderFormat = convert;
    TDbConnection c(p);
    if (!convert) {
      EXPECT_THROW(c.Connect(), EDbError);
      TDbConnection old(OlderParams(file));
      old.Connect();
      EXPECT_EQ(DumpAll(old), before);  // left as it was
      continue;
    }
    c.Connect();
    EXPECT_EQ(ScalarText(c, "PRAGMA page_size"), "4096");
    EXPECT_EQ(ScalarText(c, "PRAGMA encoding"), "UTF-8");
    EXPECT_EQ(ScalarText(c, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(DumpAll(c), before);
    EXPECT_FALSE(FileExists(file + ".convert"));
    c.Disconnect();
    EXPECT_FALSE(DbIsOlderFormat(Params(file)));
  }
}

TEST(DbLayer, BackupRefusesFilesOfAnotherPageSize) {
  ScratchDb dir;
  TDbConnectionParams older = OlderParams(dir.File("src.db3"));
  older.ConvertOlderFormat = false;
  TDbConnection& src = dir.Connect(older);
  src.ExecScript("create table t (v TEXT); insert into t values ('kept');");
  EXPECT_THROW(DbBackup(src, Params(dir.File("copy.db3")), false), EDbError);
  EXPECT_EQ(ScalarText(src, "select v from t"), "kept");
}

TEST(DbLayer, NamedParametersRepeatAndMustAllBeSet) {
  TDbConnection c(Params(":memory:"));
  c.Connect();
  c.ExecScript("create table t (a TEXT, b INTEGER, d DATETIME);");
  TDbQuery q(c);
  q.SetSQL(
      "insert into t (a, b, d) values (:a, :b, :d);\ninsert into t (a, b) values (:a, :b + 1)");
  q.SetParam("a", std::string("x'); drop table t; --"));
  q.SetParam("b", std::int64_t{41});
  q.SetParam("d", TDbDate{vorel::EncodeDate(2019, 7, 5) + vorel::EncodeTime(9, 3, 4, 5)});
  q.ExecSQL();

  q.SetSQL("select a, b, d, d is null as no_d from t where a = :a order by b");
  q.SetParam("a", std::string("x'); drop table t; --"));
  q.Open();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName("b").AsInteger(), 41);
  EXPECT_EQ(q.FieldByName("no_d").AsInteger(), 0);
  EXPECT_EQ(q.FieldByName("D").AsString(), "2019-07-05 09:03:04.005");
  EXPECT_DOUBLE_EQ(q.FieldByName("d").AsDateTime(),
                   vorel::EncodeDate(2019, 7, 5) + vorel::EncodeTime(9, 3, 4, 5));
  q.Next();
  EXPECT_EQ(q.FieldByName("b").AsInteger(), 42);
  EXPECT_EQ(q.FieldByName("no_d").AsInteger(), 1);  // the second statement left it NULL
  EXPECT_EQ(q.FieldByName("d").AsDateTime(), 0);
  EXPECT_THROW(q.FieldByName("nope"), EDbError);
  q.Next();
  EXPECT_TRUE(q.Eof());

  // A parameter nobody set is an error, not a silent NULL.
  q.SetSQL("update t set b = :b where a = :a");
  q.SetParam("b", std::int64_t{1});
  EXPECT_THROW(q.ExecSQL(), EDbError);
}

// One query runs many texts in turn, more than it keeps prepared: every run
// binds only its own values, a table dropped or changed under a kept
// statement is neither blocked nor read with its old shape.
TEST(DbLayer, QueryRunningManyTextsInTurnReadsEachRight) {
  TDbConnection c(Params(":memory:"));
  c.Connect();
  c.ExecScript("create table t (k INTEGER, v TEXT);");
  TDbQuery q(c);
  for (int k = 0; k < 5; ++k) {
    q.SetSQL("insert into t (k, v) values (:k, :v)");
    q.SetParam("k", std::int64_t{k});
    q.SetParam("v", "v" + std::to_string(k));
    q.ExecSQL();
  }
  const auto text = [](int n) {  // n distinct texts, all single statements
    return "select v, " + std::to_string(n) + " as n from t where k = :k";
  };
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < 60; ++n) {
      q.SetSQL(text(n));
      q.SetParam("k", std::int64_t{(n + round) % 5});
      q.Open();
      ASSERT_FALSE(q.Eof()) << n;
      EXPECT_EQ(q.FieldByName("v").AsString(), "v" + std::to_string((n + round) % 5));
      EXPECT_EQ(q.FieldByName("n").AsInteger(), n);
      q.Next();
      EXPECT_TRUE(q.Eof()) << n;
      q.Close();
    }
  }
  // A value of the last run is not bound again: a new text starts with none.
  q.SetSQL(text(59));
  EXPECT_THROW(q.Open(), EDbError);

  c.ExecScript("drop table t; create table t (v TEXT, k INTEGER, w TEXT);");
  c.ExecScript("insert into t (k, v, w) values (3, 'new', 'w');");
  q.SetSQL(text(59));
  q.SetParam("k", std::int64_t{3});
  q.Open();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName("v").AsString(), "new");
  q.SetSQL("select * from t");
  q.Open();
  EXPECT_EQ(q.FieldNames(), (std::vector<std::string>{"v", "k", "w"}));

  c.Disconnect();
  c.Connect();
  c.ExecScript("create table t (k INTEGER, v TEXT); insert into t values (1, 'again');");
  q.SetSQL(text(59));
  q.SetParam("k", std::int64_t{1});
  q.Open();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName("v").AsString(), "again");
}

TEST(DbLayer, ArrayBindingRunsAllRowsOrNone) {
  TDbConnection c(Params(":memory:"));
  c.Connect();
  c.ExecScript("create table t (k TEXT UNIQUE, v INTEGER);");
  TDbQuery q(c);
  q.SetSQL("insert into t (k, v) values (:k, :v)");
  q.SetArrayParam("k", {std::string("a"), std::string("b"), std::string("c")});
  q.SetArrayParam("v", {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}});
  q.Execute(3);
  EXPECT_EQ(ScalarText(c, "select sum(v) from t"), "6");

  q.SetSQL("insert into t (k, v) values (:k, :v)");
  q.SetArrayParam("k", {std::string("d"), std::string("a")});  // "a" exists
  q.SetArrayParam("v", {std::int64_t{4}, std::int64_t{5}});
  EXPECT_THROW(q.Execute(2), EDbError);
  EXPECT_EQ(ScalarText(c, "select count(*) from t"), "3");
  EXPECT_FALSE(c.InTransaction());

  q.SetSQL("insert into t (k, v) values (:k, :v)");
  q.SetArrayParam("k", {std::string("e")});
  q.SetArrayParam("v", {});
  EXPECT_THROW(q.Execute(1), EDbError);
}

// Rows handed over as they are stepped read as Open() keeps them; a walk
// stopped early, or ended by a throw, leaves the statement ready and the
// file free for writes.
TEST(DbLayer, RowsWalkedInPlaceMatchTheKeptResult) {
  ScratchDb dir;
  TDbConnection c(Params(dir.File("walk.db3")));
  c.Connect();
  c.ExecScript(
      "create table t (k TEXT, n INTEGER, f REAL, z TEXT);"
      "insert into t values ('가나다', 7, 1.5, null), ('b', -2, 0.25, 'x'), ('c', 3, 2.0, '');");
  TDbQuery kept(c);
  kept.SetSQL("select k, n, f, z from t where n > :min order by k");
  kept.SetParam("min", std::int64_t{-5});
  kept.Open();
  std::vector<std::vector<std::string>> expected;
  for (; !kept.Eof(); kept.Next()) {
    expected.push_back({kept.FieldByName("k").AsString(), kept.FieldByName("n").AsString(),
                        kept.FieldByName("f").AsString(), kept.FieldByName("Z").AsString()});
  }
  kept.Close();

  TDbQuery walk(c);
  walk.SetSQL("select k, n, f, z from t where n > :min order by k");
  walk.SetParam("min", std::int64_t{-5});
  std::vector<std::vector<std::string>> seen;
  const std::size_t rows = walk.OpenEach([&](const TDbRowView& row) {
    std::vector<std::string> r;
    for (const char* name : {"k", "n", "f", "Z"}) {
      const TDbValue v = row.Value(row.Column(name));
      r.push_back(TDbField(&v).AsString());
    }
    EXPECT_EQ(row.Text(row.Column("k")), r[0]);
    seen.push_back(std::move(r));
    return true;
  });
  EXPECT_EQ(rows, 3u);
  EXPECT_EQ(seen, expected);

  // Stopped after the first row, then thrown out of: writes still go through.
  EXPECT_EQ(walk.OpenEach([](const TDbRowView&) { return false; }), 1u);
  c.ExecScript("insert into t values ('d', 4, 0, null);");
  EXPECT_THROW(walk.OpenEach([](const TDbRowView& row) -> bool {
    row.Column("missing");
    return true;
  }),
               EDbError);
  c.ExecScript("delete from t where k = 'd';");
  EXPECT_EQ(ScalarText(c, "select count(*) from t"), "3");

  walk.SetSQL("select 1; select 2");
  EXPECT_THROW(walk.OpenEach([](const TDbRowView&) { return true; }), EDbError);
}

TEST(DbLayer, TransactionRollsBackUnlessCommitted) {
  TDbConnection c(Params(":memory:"));
  c.Connect();
  c.ExecScript("create table t (v INTEGER);");
  {
    TDbTransaction tx(c);
    c.ExecScript("insert into t values (1);");
  }
  EXPECT_EQ(ScalarText(c, "select count(*) from t"), "0");
  {
    TDbTransaction tx(c);
    c.ExecScript("insert into t values (1);");
    tx.Commit();
  }
  EXPECT_EQ(ScalarText(c, "select count(*) from t"), "1");
}

// Inside a transaction a transaction is a savepoint: without its commit only
// its own changes go, with it they wait for the outer commit (or rollback).
TEST(DbLayer, TransactionInsideATransactionIsASavepoint) {
  TDbConnection c(Params(":memory:"));
  c.Connect();
  c.ExecScript("create table t (v INTEGER);");
  {
    TDbTransaction outer(c);
    c.ExecScript("insert into t values (1);");
    {
      TDbTransaction inner(c);
      c.ExecScript("insert into t values (2);");
    }
    {
      TDbTransaction inner(c);
      c.ExecScript("insert into t values (3);");
      inner.Commit();
    }
    EXPECT_TRUE(c.InTransaction());
    EXPECT_EQ(ScalarText(c, "select group_concat(v) from t"), "1,3");
    outer.Commit();
  }
  EXPECT_FALSE(c.InTransaction());
  EXPECT_EQ(ScalarText(c, "select group_concat(v) from t"), "1,3");
  {
    TDbTransaction outer(c);
    TDbTransaction inner(c);
    c.ExecScript("insert into t values (4);");
    inner.Commit();
  }
  EXPECT_EQ(ScalarText(c, "select group_concat(v) from t"), "1,3");
}

// What a cache of query results hears of a connection's changes: each row
// (a trigger's rows too) as it is written, and every undo, a savepoint's as
// well as a transaction's. The hooks stay over a reconnect.
TEST(DbLayer, ChangesAndUndoesAreReported) {
  TDbConnection c(Params(":memory:"));
  std::string heard;
  c.OnRowChange = [&](TDbRowOp aOp, std::string_view aTable, std::int64_t aRowId) {
    heard += (aOp == TDbRowOp::rowInsert   ? "+"
              : aOp == TDbRowOp::rowUpdate ? "~"
                                           : "-") +
             std::string(aTable) + std::to_string(aRowId) + " ";
  };
  c.OnUndo = [&] { heard += "undo "; };
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* heard;
  };
  const Case cases[] = {
      {"rows written, a trigger's too",
       [&] {
         c.ExecScript(
             "insert into t values (1); insert into t values (2); update t set v = 3 where "
             "rowid = 2; delete from t where rowid = 1;");
       },
       "+t1 +t2 ~t2 +log1 -t1 "},
      {"a transaction rolled back",
       [&] {
         TDbTransaction tx(c);
         c.ExecScript("insert into t values (4);");
       },
       "+t3 undo "},
      {"a savepoint rolled back, its transaction committed",
       [&] {
         TDbTransaction outer(c);
         {
           TDbTransaction inner(c);
           c.ExecScript("delete from t where rowid = 2;");
         }
         outer.Commit();
       },
       "-t2 undo "},
      {"committed, nested or not: nothing undone",
       [&] {
         TDbTransaction outer(c);
         TDbTransaction inner(c);
         c.ExecScript("insert into t values (5);");
         inner.Commit();
         outer.Commit();
       },
       "+t3 "},
      {"a reconnect keeps the hooks",
       [&] {
         c.Disconnect();
         c.Connect();
         c.ExecScript("create table t (v INTEGER); insert into t values (6);");
       },
       "+t1 "},
  };
  c.Connect();
  c.ExecScript(
      "create table t (v INTEGER); create table log (v INTEGER);"
      "create trigger t_upd after update on t begin insert into log values (new.v); end;");
  for (const Case& k : cases) {
    heard.clear();
    k.run();
    EXPECT_EQ(heard, k.heard) << k.what;
  }
}

TEST(DbLayer, BackupCopiesIntoAnEncryptedFile) {
  ScratchDb dir;
  TDbConnection& src = dir.Connect(Params(dir.File("src.db3")));
  src.ExecScript("create table t (v TEXT); insert into t values ('kept');");
  DbBackup(src, Params(dir.File("copy.db3")), false);

  EXPECT_NE(ReadHead(dir.File("copy.db3"), 15), "SQLite format 3");
  TDbConnection copy(Params(dir.File("copy.db3")));
  copy.Connect();
  EXPECT_EQ(ScalarText(copy, "select v from t"), "kept");
  EXPECT_EQ(ScalarText(copy, "PRAGMA page_size"), "4096");
  EXPECT_EQ(ScalarText(copy, "PRAGMA encoding"), "UTF-8");
  TDbConnection wrong(Params(dir.File("copy.db3"), "another-key-0000"));
  EXPECT_THROW(wrong.Connect(), EDbError);
}

TEST(DbLayer, DateTextRoundTripAndRejects) {
  const TDbDateTime d = vorel::EncodeDate(2024, 2, 29) + vorel::EncodeTime(23, 59, 59, 999);
  EXPECT_EQ(DbDateToText(d), "2024-02-29 23:59:59.999");
  EXPECT_DOUBLE_EQ(DbTextToDate("2024-02-29 23:59:59.999"), d);
  for (const char* bad : {"2023-02-29 00:00:00.000", "2024-13-01 00:00:00.000",
                          "2024-01-01 24:00:00.000", "2024-01-01 00:00:00"}) {
    EXPECT_THROW(DbTextToDate(bad), EDbError) << bad;
  }
  EXPECT_LT(DbDateToText(d), DbDateToText(d + 1.0 / 86400000.0 * 2));
}

TEST(DbLayer, NotConnectedFails) {
  TDbConnection c(Params(":memory:"));
  TDbQuery q(c);
  q.SetSQL("select 1");
  EXPECT_THROW(q.Open(), EDbError);
  EXPECT_THROW(c.ExecScript("select 1"), EDbError);
}

}  // namespace
}  // namespace talk
