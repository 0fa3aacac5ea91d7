// The database file, its schema, the patches of older definitions and the
// migration of a first-version file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sqlite3.h>

#include "core/db/db_mgr.h"
#include "core/db/db_sql.h"
#include "tests/core/db/db_test_util.h"

namespace talk {
namespace {

using testing::DbAccount;
using testing::ScratchDb;

constexpr const char* kTalkId = "AB12";
constexpr const char* kUUID = "6f1c2a9e-uuid";
constexpr const char* kUserId = "kim@example.com";
const DbAccount kAccount{.TalkId = kTalkId, .UUID = kUUID, .UserId = kUserId};

std::string Key() {
  return TDbMgr::PasswordFor(kTalkId, kUUID);
}

TDbConnectionParams KeyedParams(const std::string& aFile) {
  TDbConnectionParams p;
  p.Database = aFile;
  p.Password = Key();
  return p;
}

std::string Dump(TDbConnection& c, const std::string& aSql) {
  TDbQuery q(c);
  q.SetSQL(aSql);
  q.Open();
  const int columns = static_cast<int>(q.FieldNames().size());
  std::string out;
  q.OpenEach([&](const TDbRowView& aRow) {
    for (int i = 0; i < columns; ++i) {
      if (i) out += "|";
      const TDbValue v = aRow.Value(i);
      out += std::holds_alternative<TDbNull>(v) ? "NULL" : TDbField(&v).AsString();
    }
    out += "\n";
    return true;
  });
  return out;
}

std::string SchemaDump(const std::string& aFile) {
  TDbConnection c(KeyedParams(aFile));
  c.Connect();
  return Dump(c, "select type, name, tbl_name, sql from sqlite_master order by type, name");
}

std::string Golden() {
  std::ifstream in(std::string(VOREL_TEST_SOURCE_DIR) + "/golden/db_schema.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DbMgrSchema, FreshFileMatchesGoldenSchemaAndASecondConnectChangesNothing) {
  ScratchDb dir(kAccount);
  std::string firstDump;
  {
    ASSERT_TRUE(dir.Open());
    EXPECT_FALSE(dir.db->FTalkRoomSchemaChanged);
    dir.db.reset();
  }
  firstDump = SchemaDump(dir.File("VorelTalkV2.db3"));
  if (std::getenv("VOREL_WRITE_GOLDEN")) {
    std::ofstream(std::string(VOREL_TEST_SOURCE_DIR) + "/golden/db_schema.txt") << firstDump;
  }
  EXPECT_EQ(firstDump, Golden());
  // tb_tnailpicver comes from AlterSchema, not from the table's definition.
  EXPECT_NE(firstDump.find("tb_userpic TEXT, tb_tnailpicver INTEGER default 0)"),
            std::string::npos);
  EXPECT_EQ(firstDump.find("filemeta_fm_roomid_idx"), std::string::npos);

  std::string version;
  {
    TDbConnection c(KeyedParams(dir.File("VorelTalkV2.db3")));
    c.Connect();
    version = Dump(c, "PRAGMA schema_version");
  }
  {
    ASSERT_TRUE(dir.Open());
    dir.db.reset();
  }
  EXPECT_EQ(SchemaDump(dir.File("VorelTalkV2.db3")), firstDump);
  TDbConnection c(KeyedParams(dir.File("VorelTalkV2.db3")));
  c.Connect();
  EXPECT_EQ(Dump(c, "PRAGMA schema_version"), version);
}

TEST(DbMgrSchema, EveryStatementPreparesAndItsParameterNamesStayApart) {
  ScratchDb dir(kAccount);
  ASSERT_TRUE(dir.Open());
  const char* glued[] = {"where", "and", "from", "values", "set", "order", "select"};
  // Each statement of a text is compiled on the session's connection, as
  // the queries compile it, without running it.
  sqlite3* db = dir.db->SqlConn().Handle();
  ASSERT_NE(db, nullptr);
  for (const std::string_view sql : dbsql::kQueryStatements) {
    std::vector<std::string> names;
    const char* tail = sql.data();
    const char* const end = sql.data() + sql.size();
    while (tail < end) {
      sqlite3_stmt* stmt = nullptr;
      const char* next = nullptr;
      const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &stmt, &next);
      ASSERT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db) << " in: " << sql;
      tail = next;
      if (stmt == nullptr) continue;  // whitespace or a comment
      for (int i = 1, n = sqlite3_bind_parameter_count(stmt); i <= n; ++i) {
        const char* raw = sqlite3_bind_parameter_name(stmt, i);
        names.emplace_back(raw ? raw + 1 : "");
      }
      sqlite3_finalize(stmt);
    }
    for (const std::string& name : names) {
      for (const char* word : glued) {
        const std::string w = word;
        EXPECT_FALSE(name.size() > w.size() &&
                     name.compare(name.size() - w.size(), w.size(), w) == 0)
            << "parameter " << name << " in: " << sql;
      }
    }
  }
}

TEST(DbMgrSchema, ViewWritesAndDeletesExactlyOneRowPerTable) {
  ScratchDb dir(kAccount);
  ASSERT_TRUE(dir.Open());
  TJson msg = {{"id", "IDAB12x1"}, {"from", "AB12#kim"}, {"to", "CD34#lee"},
               {"scmd", "wr"},     {"rcnt", 1},          {"date", "2024-05-01 10:00:00.000"}};
  dir.db->insertTalkMsg("CD34#lee", msg, msSendOK);
  TDbConnection& c = dir.db->SqlConn();
  EXPECT_EQ(Dump(c, "select count(*) from talkmsg"), "1\n");
  EXPECT_EQ(Dump(c, "select count(*) from talkmsgsub"), "1\n");
  EXPECT_EQ(Dump(c, "select rowid, content is null from talkmsgcontent"),
            Dump(c, "select rowid, 1 from talkmsg"));
  dir.db->deleteTalkMsg("IDAB12x1");
  EXPECT_EQ(Dump(c,
                 "select (select count(*) from talkmsg) + (select count(*) from talkmsgsub) + "
                 "(select count(*) from talkmsgcontent)"),
            "0\n");
}

// An older file's definition, the rows in it, and what the connect must make
// of them.
struct PatchCase {
  const char* name;
  const char* oldSchema;
  const char* check;
  const char* expected;
  bool roomSchemaChanged;
};

const PatchCase kPatchCases[] = {
    {"talkbuddys with tb_userid String(30)",
     "CREATE TABLE talkbuddys (tb_talkid TEXT UNIQUE NOT NULL, tb_userid String(30), "
     "tb_username TEXT, tb_usertel TEXT, tb_usernicname TEXT, tb_additionalinfo TEXT, "
     "tb_userpic TEXT);"
     "INSERT INTO talkbuddys VALUES ('AB12','kim','Kim','_010','K','{}','pic');"
     "INSERT INTO talkbuddys VALUES ('CD34','lee','Lee','_011','L','{}','');",
     "select tb_talkid, tb_userid, tb_userpic, tb_tnailpicver, "
     "(select sql like '%String(30)%' from sqlite_master where name='talkbuddys') "
     "from talkbuddys order by 1",
     "AB12|kim|pic|0|0\nCD34|lee||0|0\n", false},
    {"talkbuddys with tb_talkid STRING(10)",
     "CREATE TABLE talkbuddys (tb_talkid STRING(10) UNIQUE NOT NULL, tb_userid TEXT, "
     "tb_username TEXT, tb_usertel TEXT, tb_usernicname TEXT, tb_additionalinfo TEXT, "
     "tb_userpic TEXT);"
     "INSERT INTO talkbuddys VALUES ('AB12','kim','Kim','_010','K','{}','pic');",
     "select tb_talkid, tb_tnailpicver, (select count(*) from sqlite_master where name like "
     "'talkbuddys_new') from talkbuddys",
     "AB12|0|0\n", false},
    {"talkroom with tr_recentsenderid STRING",
     "CREATE TABLE talkroom (tr_roomid STRING(80) UNIQUE NOT NULL, tr_roomusers TEXT NOT NULL, "
     "tr_roomusernames TEXT NOT NULL, tr_recentmsg TEXT, tr_recentsenderid STRING(30), "
     "tr_roomtitle TEXT, tr_roomtype INTEGER, tr_vastate INTEGER, tr_vastartdate DATETIME, "
     "tr_vainfo TEXT, tr_joinlist TEXT, tr_recentdate DATETIME);"
     "INSERT INTO talkroom VALUES ('RM$1','a;b','A;B','hi','a','',0,0,NULL,NULL,NULL,"
     "'2024-01-01 00:00:00.000');",
     "select tr_roomid, tr_recentsenderid, tr_recentdate, (select sql like "
     "'%tr_recentsenderid TEXT%' from sqlite_master where name='talkroom') from talkroom",
     "RM$1|a|2024-01-01 00:00:00.000|1\n", true},
    {"orgchart with oc_fileurl String",
     "CREATE TABLE orgchart (oc_id String(100) UNIQUE NOT NULL, oc_ver INTEGER NOT NULL, "
     "oc_fileurl String(255), oc_orgchart TEXT);"
     "INSERT INTO orgchart VALUES ('org1', 7, 'http://x/y', '{\"a\":1}');",
     "select oc_id, oc_ver, oc_fileurl, oc_orgchart, (select sql like '%oc_fileurl TEXT%' from "
     "sqlite_master where name='orgchart') from orgchart",
     "org1|7|http://x/y|{\"a\":1}|1\n", false},
    {"filemeta without fm_roomid",
     "CREATE TABLE filemeta (fm_msgid string(30) PRIMARY KEY, fm_fname string(255) not null, "
     "fm_savedfname string(255), fm_writedate DATETIME);"
     "INSERT INTO filemeta VALUES ('IDAB12x','a.txt','a(1).txt','2024-01-01 00:00:00.000');",
     "select fm_msgid, fm_roomid is null, (select count(*) from sqlite_master where name = "
     "'filemeta_fm_roomid_idx') from filemeta",
     "IDAB12x|1|1\n", false},
};

TEST(DbMgrSchema, PatchesRebuildOlderDefinitionsKeepingTheRows) {
  for (const PatchCase& pc : kPatchCases) {
    SCOPED_TRACE(pc.name);
    ScratchDb dir(kAccount);
    {
      TDbConnection old(KeyedParams(dir.File("VorelTalkV2.db3")));
      old.Connect();
      old.ExecScript(pc.oldSchema);
    }
    ASSERT_TRUE(dir.Open());
    EXPECT_EQ(Dump(dir.db->SqlConn(), pc.check), pc.expected);
    EXPECT_EQ(dir.db->FTalkRoomSchemaChanged.exchange(false), pc.roomSchemaChanged);
    EXPECT_EQ(Dump(dir.db->SqlConn(), "select count(*) from sqlite_master where name like '%_new'"),
              "0\n");
  }
}

// A first-version file as the program's first release left it: older
// definitions, no view, no file metadata.
constexpr const char* kVersion1Schema =
    "CREATE TABLE talkroom (tr_roomid STRING(80) UNIQUE NOT NULL, tr_roomusers TEXT NOT NULL, "
    "tr_roomusernames TEXT NOT NULL, tr_recentmsg TEXT, tr_recentsenderid STRING(30), "
    "tr_roomtitle TEXT, tr_roomtype INTEGER, tr_vastate INTEGER, tr_vastartdate DATETIME, "
    "tr_vainfo TEXT, tr_joinlist TEXT, tr_recentdate DATETIME);"
    "CREATE TABLE talkmsg (tm_msgid STRING(30) UNIQUE NOT NULL, tr_roomid STRING(80), "
    "tm_jsonmsg TEXT NOT NULL, tm_date DATETIME, tm_msgstate INTEGER, tm_msgtype STRING(2));"
    "CREATE INDEX TALKMSG_RMID_MSGID_IDX ON talkmsg (tr_roomid, tm_msgid);"
    "CREATE TABLE talkbuddys (tb_talkid STRING(10) UNIQUE NOT NULL, tb_userid String(30), "
    "tb_username TEXT, tb_usertel TEXT, tb_usernicname TEXT, tb_additionalinfo TEXT, "
    "tb_userpic TEXT);"
    "INSERT INTO talkroom VALUES ('RM$old','a;b','A;B','hi','a','',0,0,NULL,NULL,NULL,"
    "'2016-03-01 08:00:00.000');"
    "INSERT INTO talkmsg VALUES ('IDAB12m1','RM$old','{\"id\":\"IDAB12m1\"}',"
    "'2016-03-01 08:00:00.000',1,'wr');"
    "INSERT INTO talkbuddys VALUES ('AB12','kim','Kim','_010','K','{}','');";

TEST(DbMgrSchema, FirstVersionFileIsMigratedAndKeptAsItWas) {
  ScratchDb dir(kAccount);
  {
    TDbConnection v1(KeyedParams(dir.File("VorelTalk.db3")));
    v1.Connect();
    v1.ExecScript(kVersion1Schema);
  }
  const std::string v1Before = SchemaDump(dir.File("VorelTalk.db3"));
  {
    const auto migrated = dir.Make();
    TDbMgr& db = *migrated;
    EXPECT_TRUE(db.SqlConn().Connected());
    ASSERT_TRUE(db.doDBSchemaCheckAndRecovery());
    EXPECT_TRUE(db.FTalkRoomSchemaChanged);
    EXPECT_EQ(Dump(db.SqlConn(), "select tr_roomid, tr_roomusers from talkroom"), "RM$old|a;b\n");
    EXPECT_EQ(Dump(db.SqlConn(), "select tm_msgid from talkmsg"), "IDAB12m1\n");
    EXPECT_EQ(Dump(db.SqlConn(), "select tb_talkid, tb_tnailpicver from talkbuddys"), "AB12|0\n");
    EXPECT_EQ(Dump(db.SqlConn(),
                   "select count(*) from sqlite_master where name = "
                   "'TALKMSG_RMID_MSGID_IDX'"),
              "0\n");
    // The copy is the second version's file.
    TDbConnection v2(KeyedParams(dir.File("VorelTalkV2.db3")));
    v2.Connect();
    EXPECT_EQ(Dump(v2, "select tm_msgid from talkmsg"), "IDAB12m1\n");
  }
  EXPECT_EQ(SchemaDump(dir.File("VorelTalk.db3")), v1Before);
  // Once the second version exists, it is the one used.
  EXPECT_EQ(TDbMgr::getCurrentDBVer(dir.Path()), 1);
  ASSERT_TRUE(dir.Open());
  EXPECT_FALSE(dir.db->FTalkRoomSchemaChanged);
  EXPECT_EQ(Dump(dir.db->SqlConn(), "select count(*) from talkmsg"), "1\n");
}

TEST(DbMgrSchema, BothVersionsPresentUsesTheSecondWithoutMigrating) {
  ScratchDb dir(kAccount);
  {
    ASSERT_TRUE(dir.Open());
    dir.db->addMacro("m", "RM$new", "a;b", "Ctrl+1");
    dir.db.reset();
  }
  {
    TDbConnection v1(KeyedParams(dir.File("VorelTalk.db3")));
    v1.Connect();
    v1.ExecScript(kVersion1Schema);
  }
  ASSERT_TRUE(dir.Open());
  EXPECT_EQ(Dump(dir.db->SqlConn(), "select count(*) from talkroom"), "0\n");
  EXPECT_EQ(Dump(dir.db->SqlConn(), "select mc_roomid from macro"), "RM$new\n");
}

TEST(DbMgrSchema, PublicPcKeepsNothingOnDisk) {
  ScratchDb dir({.TalkId = kTalkId, .UUID = kUUID, .UserId = kUserId, .PubDev = true});
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(dir.Open());
    EXPECT_EQ(Dump(dir.db->SqlConn(), "select count(*) from macro"), "0\n");
    dir.db->addMacro("m", "RM$1", "a", "Ctrl+1");
    dir.db->reqDBBackup(1, 2, "x", "y", true);
    dir.db.reset();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

}  // namespace
}  // namespace talk

namespace talk {
namespace {

TEST(DbMgrSchema, PageKeyIsTheCutHashOfTalkIdAndDevice) {
  // SHA-256("abc") in padded Base64url: ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0=
  EXPECT_EQ(TDbMgr::PasswordFor("ab", "c"), "ungWv48Bz-pBQUDe");
}

}  // namespace
}  // namespace talk
