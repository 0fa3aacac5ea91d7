/*
 * Checks the code that asks the system about itself: session locking, disk and machine identity,
 * the network address, paths, file sizes, and the user's folders. Session changes come from a fake
 * source, handed over directly or made by a factory. Disk serials have no fixed expected value;
 * the test reads sysfs on its own and compares. Tests that need files make their own folder or
 * file under the temporary folder and remove it at the end, and environment variables are changed
 * through a scoped helper that restores them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "foundation/system/file_info.h"
#include "foundation/system/hw_info.h"
#include "foundation/system/program_info.h"
#include "foundation/system/sys_paths.h"
#include "foundation/system/win_session.h"

namespace vorel {
namespace {

namespace fs = std::filesystem;

// Writes its own address into the caller's pointer when made and null when destroyed. The test can
// so reach a source whose ownership has passed to the listener, and see when it is freed. The
// pointer must outlive the source.
class FakeSessionSource : public ISessionLockSource {
 public:
  explicit FakeSessionSource(FakeSessionSource** aSelf) : self_(aSelf) { *self_ = this; }
  ~FakeSessionSource() override { *self_ = nullptr; }
  // Keeps the callback so that the test can send session changes by hand.
  void Start(TSink aSink) override { sink = std::move(aSink); }
  void Stop() override {
    sink = nullptr;
    stopped = true;
  }
  TSink sink;
  bool stopped = false;

 private:
  FakeSessionSource** self_;
};

TEST(SessionLock, KindsMapToLockAndUnlock) {
  FakeSessionSource* src = nullptr;
  std::vector<bool> events;
  {
    // Ownership moves into the listener here; src stays usable because the constructor of the fake
    // has already filled it in.
    TWinSessionHandleObj obj(std::make_unique<FakeSessionSource>(&src));
    obj.OnWinSessionChangeEvent = [&](bool lock) { events.push_back(lock); };
    // By now the listener must have called Start. Going on with an empty sink would throw
    // std::bad_function_call in the loop.
    ASSERT_TRUE(src && src->sink);
    // Eight changes are sent but five events are expected, so some kinds must pass without calling
    // the handler. The events keep the order in which the changes are sent.
    for (auto c : {TSessionChange::scSessionLock, TSessionChange::scSessionUnlock,
                   TSessionChange::scSessionLogon, TSessionChange::scSessionLogoff,
                   TSessionChange::scRemoteDisconnect, TSessionChange::scRemoteConnect,
                   TSessionChange::scConsoleConnect, TSessionChange::scConsoleDisconnect})
      src->sink(c);
  }
  EXPECT_EQ(src, nullptr);  // stopped and freed with the listener
  EXPECT_EQ(events, (std::vector<bool>{true, false, true, false, false}));
}

TEST(SessionLock, FactoryMakesTheSourceAndNoneIsQuiet) {
  FakeSessionSource* src = nullptr;
  SetSessionLockSourceFactory([&] { return std::make_unique<FakeSessionSource>(&src); });
  {
    TWinSessionHandleObj obj;
    EXPECT_NE(src, nullptr);
  }
  // The factory holds a reference to the local src, so it is cleared before this test returns; a
  // listener made later would otherwise write through a dead reference.
  SetSessionLockSourceFactory(nullptr);
  TWinSessionHandleObj quiet;
  quiet.SessionChanged(TSessionChange::scSessionLock);  // no handler bound: nothing
}

// The disk behind a folder as sysfs shows it: the whole disk (not the
// partition), its serial or else its wwid.
TEST(HddInfo, ReadsTheDiskBehindAFolderFromSysfs) {
  // Reads one line and trims it, since sysfs values can be padded: "  AB12 \t" has its first
  // character at 2 and its last at 5, giving 5 - 2 + 1 = 4 characters. A missing file leaves the
  // string empty.
  auto firstLine = [](const fs::path& aFile) {
    std::ifstream in(aFile);
    std::string s;
    std::getline(in, s);
    const auto b = s.find_first_not_of(" \t\r\n");
    return b == std::string::npos ? std::string()
                                  : s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
  };
  for (const char* folder : {"/", "/tmp", "/proc"}) {
    SCOPED_TRACE(folder);
    struct stat st {};
    ASSERT_EQ(::stat(folder, &st), 0);
    const THDDInfo info(folder);
    std::error_code ec;
    // The entry named major:minor is a link to the device's folder, for example 8:1 to one ending
    // in sda/sda1. A failure goes into ec instead of throwing, and tells that no block device is
    // behind the folder.
    fs::path disk = fs::canonical("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                                      std::to_string(minor(st.st_dev)),
                                  ec);
    if (ec) {  // no block device (/proc, a tmpfs, an overlay)
      EXPECT_FALSE(info.IsInfoAvailable());
      EXPECT_EQ(info.SerialNumber(), "");
      continue;
    }
    // Only a partition's folder holds a file named "partition"; its parent is the whole disk, as
    // sda is for sda/sda1.
    if (fs::exists(disk / "partition")) disk = disk.parent_path();
    std::string serial;
    // The order matters: the first file with any text wins, so a wwid counts only when both serial
    // files are missing or blank.
    for (const char* f : {"device/serial", "serial", "device/wwid", "wwid"}) {
      serial = firstLine(disk / f);
      if (!serial.empty()) break;
    }
    EXPECT_EQ(info.SerialNumber(), serial);
    // A disk can be known without having a serial: the device entry alone is enough.
    EXPECT_EQ(info.IsInfoAvailable(), fs::exists(disk / "device") || !serial.empty());
  }
  EXPECT_FALSE(THDDInfo("/no/such/path").IsInfoAvailable());
}

TEST(HddInfo, SerialFallsBackToTheMachineId) {
  char tmpl[] = "/tmp/vorel_mid_XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/machine-id") << "0123456789abcdef0123456789abcdef\n";
  EXPECT_EQ(MachineId(dir + "/machine-id"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(MachineId(dir + "/none"), "");
  // /proc is on no block device: the system's machine id.
  const bool hasMachineId = fs::exists(kMachineIdFile);
  if (hasMachineId) {
    EXPECT_FALSE(MachineId().empty());
  }
  EXPECT_EQ(GetHDDSerialNo("/proc"), MachineId());
  const std::string serial = GetHDDSerialNo("/");
  if (hasMachineId) {
    EXPECT_FALSE(serial.empty());
  }
  EXPECT_EQ(serial, GetHDDSerialNo("/"));  // stable
  EXPECT_EQ(serial, GetHDDSerialNo("C"));  // a drive letter means the system disk
  EXPECT_EQ(serial, GetHDDSerialNo("c:"));
  fs::remove_all(dir);
}

TEST(MacAddress, FormatWhenPresent) {
  const std::string mac = GetFirstMacAddress();
  if (mac.empty()) GTEST_SKIP() << "no network adapter with a hardware address";
  ASSERT_EQ(mac.size(), 17u) << mac;
  // Six pairs of digits and five colons make 17 characters, with the colons at 2, 5, 8, 11 and 14.
  // Lower-case hex digits fail the check.
  for (size_t i = 0; i < mac.size(); ++i) {
    if (i % 3 == 2)
      EXPECT_EQ(mac[i], ':') << mac;
    else
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(mac[i])) ||
                  (mac[i] >= 'A' && mac[i] <= 'F'))
          << mac;
  }
  EXPECT_NE(mac, "00:00:00:00:00:00");
  EXPECT_EQ(mac, GetFirstMacAddress());
}

TEST(Paths, BackSlashAndModulePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"}, {"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {"/", "/"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(WclAddBackSlash(in), out);
  std::string exe;
  const std::string dir = GetAppModulePath(exe);
  // Tied to the name of the test binary: renaming that target breaks this line.
  EXPECT_EQ(exe, "foundation_tests");
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(fs::exists(dir + exe));
  EXPECT_EQ(GetAppModulePath(), dir);
  EXPECT_EQ(ProductFolder("/home/u/.local/share"), "/home/u/.local/share/Vorel/QelloTalk/");
}

TEST(SysGlue, FileSizeVersionAndUserName) {
  const auto path =
      std::filesystem::temp_directory_path() / ("vorel-size-" + std::to_string(::getpid()));
  {
    std::ofstream o(path, std::ios::binary);
    o << std::string(1234, 'x');
  }
  // Starts with old text to show that a successful call clears the message, not merely leaves it
  // alone.
  std::string err = "stale";
  EXPECT_EQ(getFileSize(path.string(), err), 1234);
  EXPECT_EQ(err, "");
  std::filesystem::remove(path);
  EXPECT_EQ(getFileSize(path.string(), err), -1);
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(GetOSUserName().empty());
  EXPECT_EQ(GetVersion(), GetVersionForDisp());
  const std::string v = GetVersion();
  // Two dots, thus three parts, as in 1.2.3.
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2);
}

// The account store asks with its own folder: the serial of the device
// behind it, the same for any folder of that device.
TEST(SysGlue, DeviceIdComesFromTheStorageSerialOfTheFolder) {
  const std::string temp = std::filesystem::temp_directory_path().string();
  EXPECT_EQ(GetUUID("/"), GetHDDSerialNo("/"));
  EXPECT_EQ(GetUUID(temp), GetHDDSerialNo(temp));
  EXPECT_EQ(GetUUID(temp + "/"), GetUUID(temp));
}

}  // namespace
}  // namespace vorel

namespace vorel {
namespace {

// Sets (or, for nullptr, unsets) an environment variable for a scope.
class TScopedEnv {
 public:
  TScopedEnv(const char* aName, const char* aValue) : FName(aName) {
    if (const char* old = std::getenv(aName)) FOld = old;
    // Kept apart from the old text so that a variable set to an empty value is restored as empty
    // and not unset.
    FHad = std::getenv(aName) != nullptr;
    if (aValue)
      ::setenv(aName, aValue, 1);
    else
      ::unsetenv(aName);
  }
  ~TScopedEnv() {
    if (FHad)
      ::setenv(FName.c_str(), FOld.c_str(), 1);
    else
      ::unsetenv(FName.c_str());
  }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  std::string FName, FOld;
  bool FHad = false;
};

// The documents folder: the variable, then the desktop's user-dirs.dirs in
// the settings folder, then ~/Documents.
TEST(Paths, DocumentsFolderFromTheVariableTheDesktopsFileOrTheDefault) {
  const fs::path home = fs::temp_directory_path() / ("vorel-docs-" + std::to_string(::getpid()));
  fs::remove_all(home);
  // Both settings folders are made up front, because std::ofstream creates a file but not the
  // folder it belongs in.
  fs::create_directories(home / "cfg");
  fs::create_directories(home / ".config");
  const std::string h = home.string();
  struct TCase {
    const char* name;
    const char* variable;    // XDG_DOCUMENTS_DIR, nullptr: unset
    const char* configHome;  // XDG_CONFIG_HOME below home, nullptr: unset
    const char* userDirs;    // the file's text, nullptr: no file
    std::string expected;
  };
  // Results carry no trailing slash: "/srv/docs/" becomes "/srv/docs". A line that cannot be used
  // is skipped as if absent, so an earlier good line still counts, and without one the default is
  // taken. The row with escapes also has blanks around the equals sign and a CRLF ending, and
  // still yields /data/my "docs".
  const TCase cases[] = {
      {"the variable wins", "/srv/docs/", "cfg", "XDG_DOCUMENTS_DIR=\"$HOME/문서\"\n", "/srv/docs"},
      {"a relative variable is ignored", "docs", "cfg", "XDG_DOCUMENTS_DIR=\"$HOME/문서\"\n",
       h + "/문서"},
      {"the desktop's Korean folder", nullptr, "cfg",
       "# This file is written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/바탕화면\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/문서\"\nXDG_MUSIC_DIR=\"$HOME/음악\"\n",
       h + "/문서"},
      {"in ~/.config when XDG_CONFIG_HOME is unset", nullptr, nullptr,
       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", h + "/Dokumente"},
      {"an absolute folder, escapes, the last line counts", nullptr, "cfg",
       "XDG_DOCUMENTS_DIR=\"$HOME/old\"\n  XDG_DOCUMENTS_DIR = \"/data/my \\\"docs\\\"/\"\r\n",
       "/data/my \"docs\""},
      {"$HOME alone is the home folder", nullptr, "cfg", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", h},
      {"no file", nullptr, "cfg", nullptr, h + "/Documents"},
      {"no documents line", nullptr, "cfg", "XDG_MUSIC_DIR=\"$HOME/음악\"\n", h + "/Documents"},
      {"unquoted", nullptr, "cfg", "XDG_DOCUMENTS_DIR=$HOME/문서\n", h + "/Documents"},
      {"unclosed quote", nullptr, "cfg", "XDG_DOCUMENTS_DIR=\"$HOME/문서\n", h + "/Documents"},
      {"a relative folder", nullptr, "cfg", "XDG_DOCUMENTS_DIR=\"문서\"\n", h + "/Documents"},
      {"another variable", nullptr, "cfg", "XDG_DOCUMENTS_DIR=\"$USER/문서\"\n", h + "/Documents"},
      {"text after the value", nullptr, "cfg", "XDG_DOCUMENTS_DIR=\"$HOME/a\"; rm -rf x\n",
       h + "/Documents"},
      {"a malformed last line keeps the earlier good one", nullptr, "cfg",
       "XDG_DOCUMENTS_DIR=\"$HOME/문서\"\nXDG_DOCUMENTS_DIR=\"$HOME/x\n", h + "/문서"},
      {"binary junk", nullptr, "cfg", "\x01\x02XDG_DOCUMENTS_DIR\xff\xfe=\"\n\n\"",
       h + "/Documents"},
  };
  TScopedEnv homeVar("HOME", h.c_str());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both places are cleared, or a row that writes no file would read the one left by an earlier
    // row.
    fs::remove(home / "cfg/user-dirs.dirs");
    fs::remove(home / ".config/user-dirs.dirs");
    const fs::path config = c.configHome ? home / c.configHome : home / ".config";
    if (c.userDirs) std::ofstream(config / "user-dirs.dirs", std::ios::binary) << c.userDirs;
    // These two guards end with each round, so every row starts from the original values, while
    // HOME stays replaced for the whole loop.
    TScopedEnv docs("XDG_DOCUMENTS_DIR", c.variable);
    TScopedEnv cfg("XDG_CONFIG_HOME", c.configHome ? (home / c.configHome).c_str() : nullptr);
    EXPECT_EQ(DocumentsDir(), c.expected);
  }
  fs::remove_all(home);
}

// Folders for the user's own files: each from the given one down is 0700,
// also when it existed open to others; those above are left alone.
TEST(Paths, PrivateFoldersFromAGivenFolderDown) {
  const fs::path base = fs::temp_directory_path() / ("vorel-priv-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "Documents/Vorel");
  // Set explicitly, since the mode create_directories gives depends on the umask.
  fs::permissions(base / "Documents", fs::perms(0755));
  fs::permissions(base / "Documents/Vorel", fs::perms(0755));
  // Gives 0 for a path that cannot be read, which matches none of the expected modes, so a missing
  // folder fails the check.
  auto mode = [&](const char* aRel) {
    struct stat st {};
    return ::stat((base / aRel).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
  };
  // The second argument is the topmost folder to be made private and is itself included:
  // Documents/Vorel goes from 0755 to 0700, while its parent keeps 0755.
  ASSERT_TRUE(MakePrivateFolders((base / "Documents/Vorel/QelloTalk/acc/Profile/").string(),
                                 (base / "Documents/Vorel").string()));
  EXPECT_EQ(mode("Documents/Vorel"), 0700u);
  EXPECT_EQ(mode("Documents/Vorel/QelloTalk"), 0700u);
  EXPECT_EQ(mode("Documents/Vorel/QelloTalk/acc"), 0700u);
  EXPECT_EQ(mode("Documents/Vorel/QelloTalk/acc/Profile"), 0700u);
  EXPECT_EQ(mode("Documents"), 0755u) << "the user's documents folder is left as it was";
  // A folder that is not below the given one: only the folder itself.
  fs::create_directories(base / "other/x");
  fs::permissions(base / "other", fs::perms(0755));
  fs::permissions(base / "other/x", fs::perms(0755));
  ASSERT_TRUE(MakePrivateFolders((base / "other/x").string(), (base / "Documents").string()));
  EXPECT_EQ(mode("other/x"), 0700u);
  EXPECT_EQ(mode("other"), 0755u);
  // A file in the way: no folder.
  std::ofstream(base / "file") << "x";
  // No folder can be made below a regular file, so the call must report failure.
  EXPECT_FALSE(MakePrivateFolders((base / "file/sub").string(), base.string()));
  fs::remove_all(base);
}

}  // namespace
}  // namespace vorel
