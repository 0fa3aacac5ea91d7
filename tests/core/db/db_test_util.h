// Shared helpers of the database tests: the scratch database every test opens
// its files in, an environment with a stand-in password hash, and readers of
// INI values, rows and file heads.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/db/db_layer.h"
#include "core/db/db_mgr.h"
#include "foundation/text/ini_file.h"

namespace talk::testing {

// Where scratch folders go: tmpfs when there is one, since every commit of a
// WAL file syncs and the tests commit often.
inline std::filesystem::path ScratchRoot() {
  return std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                   : std::filesystem::temp_directory_path();
}

struct EnvCapture {
  // The process was started in recovery mode (once set, for the rest of the
  // test: the managers it makes share one recovery start, as a process's do).
  bool Recovery = false;
  std::vector<std::string> Reports;

  TDbMgrEnv Env() {
    TDbMgrEnv env;
    if (Recovery && !FRecoveryStart) FRecoveryStart = std::make_shared<vorel::TStartRequest>(true);
    env.RecoveryStart = FRecoveryStart;
    env.PostErrorReport = [this](const TJson& aReport) { Reports.push_back(aReport.dump()); };
    env.OsVersion = "Linux test";
    env.AppVersion = "1.2.3";
    return env;
  }

 private:
  std::shared_ptr<vorel::TStartRequest> FRecoveryStart;
};

// Whom a test's database belongs to, as the session start gives it.
struct DbAccount {
  std::string TalkId = "AB12";
  std::string UUID = "uuid-1";  // the device
  std::string UserId = "kim";
  bool PubDev = false;  // a public PC
};

// The scratch database of one test (or of one benchmark run): a folder of its
// own, made unique under ScratchRoot() and removed with everything in it at
// the end; the account the database manager opens it for; and that manager or
// plain connections, kept open where the test needs them and closed before the
// folder goes. A test holds it as a local or as a member of its fixture.
class ScratchDb {
 public:
  explicit ScratchDb(DbAccount aAccount = {}, const std::filesystem::path& aRoot = ScratchRoot())
      : account(std::move(aAccount)) {
    std::string tmpl = (aRoot / "vorel-db-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    FPath = tmpl;
  }
  ~ScratchDb() {
    db.reset();
    FConnections.clear();
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  ScratchDb(const ScratchDb&) = delete;
  ScratchDb& operator=(const ScratchDb&) = delete;

  // Ends with "/", as the per-account folder does.
  std::string Path() const { return FPath + "/"; }
  std::string File(const std::string& aName) const { return Path() + aName; }

  // The account's database manager on the folder as a session start makes
  // it, before its schema check; another aUUID is another device (and key).
  std::unique_ptr<TDbMgr> Make(const std::string& aUUID = {}) {
    return std::make_unique<TDbMgr>(Path(), account.TalkId, aUUID.empty() ? account.UUID : aUUID,
                                    account.PubDev, account.UserId, env.Env());
  }

  // Puts a new manager in `db` (the one before it closes first) and runs the
  // start's schema check; answers its result.
  bool Open() {
    db.reset();
    db = Make();
    return db->doDBSchemaCheckAndRecovery();
  }

  // A connection, connected; it stays open until the end.
  TDbConnection& Connect(TDbConnectionParams aParams) {
    FConnections.push_back(std::make_unique<TDbConnection>(std::move(aParams)));
    FConnections.back()->Connect();
    return *FConnections.back();
  }

  DbAccount account;
  EnvCapture env;
  std::unique_ptr<TDbMgr> db;  // after Open

 private:
  std::string FPath;
  std::vector<std::unique_ptr<TDbConnection>> FConnections;
};

// A value of an INI file on disk, or "<none>".
inline std::string IniValue(const std::string& aFile, const std::string& aSection,
                            const std::string& aKey) {
  return vorel::TIniFile(aFile).ReadString(aSection, aKey, "<none>");
}

inline void SetIniValue(const std::string& aFile, const std::string& aSection,
                        const std::string& aKey, const std::string& aValue) {
  vorel::TIniFile(aFile).WriteString(aSection, aKey, aValue);
}

// The column "n" of a query's first row (a "select count(*) as n ...").
inline int64_t CountRows(TDbMgr& aDb, const std::string& aSql) {
  TDbQuery q(aDb.SqlConn());
  q.SetSQL(aSql);
  q.Open();
  return q.FieldByName("n").AsLargeInt();
}

inline bool FileExists(const std::string& aPath) {
  return std::filesystem::exists(aPath);
}

inline std::string ReadHead(const std::string& aPath, std::size_t aBytes) {
  std::ifstream in(aPath, std::ios::binary);
  std::string out(aBytes, '\0');
  in.read(out.data(), static_cast<std::streamsize>(aBytes));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

}  // namespace talk::testing
