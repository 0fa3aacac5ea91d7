// Shared helpers of the database tests: a scratch folder, an in-memory INI
// store, and an environment with a stand-in password hash.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/db/db_mgr.h"
#include "foundation/text/ini_file.h"

namespace talk::testing {

class TempDir {
 public:
  TempDir() {
    // tmpfs when there is one: every commit of a WAL file syncs, and the
    // tests commit often.
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "vorel-db-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (!made) std::abort();
    FPath = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  // Ends with "/", as the per-account folder does.
  std::string Path() const { return FPath + "/"; }
  std::string File(const std::string& aName) const { return Path() + aName; }

 private:
  std::string FPath;
};

struct EnvCapture {
  bool Recovery = false;
  std::vector<std::string> Reports;

  TDbMgrEnv Env() {
    TDbMgrEnv env;
    env.RecoveryRequested = [this] { return Recovery; };
    env.PostErrorReport = [this](const TJson& aReport) { Reports.push_back(aReport.dump()); };
    env.OsVersion = "Linux test";
    env.AppVersion = "1.2.3";
    return env;
  }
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
