// SQLCipher is linked statically with its symbols hidden, so that the system
// libsqlite3 (which Qt WebEngine loads into the same process) and SQLCipher
// never bind to each other's sqlite3_* functions.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/db/db_layer.h"
#include "tests/core/db/db_test_util.h"

namespace talk {
namespace {

using testing::ScratchDb;

TEST(DbSymbols, SqlCipherExportsNothingAndLivesBesideSystemSqlite) {
  // Nothing of SQLCipher is in the process's global scope.
  for (const char* name : {"sqlite3_key", "sqlite3_open_v2", "sqlite3_backup_init",
                           "sqlite3_libversion", "sqlite3_prepare_v2"}) {
    EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
  }

  ScratchDb dir;
  TDbConnectionParams p;
  p.Database = dir.File("enc.db3");
  p.Password = "0123456789abcdef";
  TDbConnection& enc = dir.Connect(p);
  enc.ExecScript("create table t (v TEXT); insert into t values ('ours');");

  // Load the system library globally, as Qt WebEngine does, and use it.
  void* lib = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using VersionFn = const char* (*)();
  using OpenFn = int (*)(const char*, void**);
  using ExecFn = int (*)(void*, const char*, void*, void*, char**);
  using CloseFn = int (*)(void*);
  auto version = reinterpret_cast<VersionFn>(dlsym(lib, "sqlite3_libversion"));
  auto open = reinterpret_cast<OpenFn>(dlsym(lib, "sqlite3_open"));
  auto exec = reinterpret_cast<ExecFn>(dlsym(lib, "sqlite3_exec"));
  auto close = reinterpret_cast<CloseFn>(dlsym(lib, "sqlite3_close"));
  ASSERT_TRUE(version && open && exec && close);
  EXPECT_NE(std::string(version()), DbLibVersion());
  // The system library has no codec: SQLCipher's key function stays unseen.
  EXPECT_EQ(dlsym(lib, "sqlite3_key"), nullptr);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "sqlite3_key"), nullptr);

  void* plain = nullptr;
  ASSERT_EQ(open(dir.File("plain.db").c_str(), &plain), 0);
  EXPECT_EQ(exec(plain, "create table p (v); insert into p values (1);", nullptr, nullptr, nullptr),
            0);
  // The system library cannot read our file... It looks at a copy: opening
  // the live file would make it adopt the file's write-ahead log (SQLite
  // opens a "-wal" beside any file it opens, header or not), and as the only
  // user it knows of it would checkpoint and delete that log under our
  // connection on close.
  enc.ExecScript("PRAGMA wal_checkpoint(TRUNCATE);");
  const std::string copy = dir.File("enc-copy.db3");
  std::filesystem::copy_file(p.Database, copy);
  void* peek = nullptr;
  ASSERT_EQ(open(copy.c_str(), &peek), 0);
  EXPECT_NE(exec(peek, "select * from t;", nullptr, nullptr, nullptr), 0);
  close(peek);
  close(plain);

  // ...and ours still keys, reads and writes with the system library loaded.
  enc.ExecScript("insert into t values ('still ours');");
  TDbConnection again(p);
  again.Connect();
  TDbQuery q(again);
  q.SetSQL("select count(*) as n from t");
  q.Open();
  EXPECT_EQ(q.FieldByName("n").AsInteger(), 2);
  EXPECT_EQ(DbLibVersion(), "3.15.2");
  dlclose(lib);
}

}  // namespace
}  // namespace talk
