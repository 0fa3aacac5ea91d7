#include <gtest/gtest.h>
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

class FakeSessionSource : public ISessionLockSource {
 public:
  explicit FakeSessionSource(FakeSessionSource** aSelf) : self_(aSelf) { *self_ = this; }
  ~FakeSessionSource() override { *self_ = nullptr; }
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
    TWinSessionHandleObj obj(std::make_unique<FakeSessionSource>(&src));
    obj.OnWinSessionChangeEvent = [&](bool lock) { events.push_back(lock); };
    ASSERT_TRUE(src && src->sink);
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
  SetSessionLockSourceFactory(nullptr);
  TWinSessionHandleObj quiet;
  quiet.SessionChanged(TSessionChange::scSessionLock);  // no handler bound: nothing
}

TEST(HddInfo, ReadsASysfsDiskFolder) {
  char tmpl[] = "/tmp/vorel_sysfs_XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  fs::create_directories(dir + "/sda/device");
  std::ofstream(dir + "/sda/device/vendor") << "ATA     \n";
  std::ofstream(dir + "/sda/device/model") << "Vorel SSD 512\n";
  std::ofstream(dir + "/sda/device/rev") << "1.0\n";
  std::ofstream(dir + "/sda/device/wwid") << "t10.ATA Vorel SN123\n";
  auto info = THDDInfo::FromSysfs(dir + "/sda");
  EXPECT_TRUE(info.IsInfoAvailable());
  EXPECT_EQ(info.VendorId(), "ATA");
  EXPECT_EQ(info.ProductId(), "Vorel SSD 512");
  EXPECT_EQ(info.ProductRevision(), "1.0");
  EXPECT_EQ(info.SerialNumber(), "t10.ATA Vorel SN123");
  std::ofstream(dir + "/sda/device/serial") << "SN-REAL\n";  // preferred over wwid
  EXPECT_EQ(THDDInfo::FromSysfs(dir + "/sda").SerialNumber(), "SN-REAL");

  auto none = THDDInfo::FromSysfs(dir + "/nvme9n9");
  EXPECT_FALSE(none.IsInfoAvailable());
  EXPECT_EQ(none.SerialNumber(), "");
  EXPECT_FALSE(THDDInfo("/no/such/path").IsInfoAvailable());
  fs::remove_all(dir);
}

TEST(HddInfo, SerialFallsBackToTheMachineId) {
  char tmpl[] = "/tmp/vorel_mid_XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/machine-id") << "0123456789abcdef0123456789abcdef\n";
  ::setenv("VOREL_MACHINE_ID_FILE", (dir + "/machine-id").c_str(), 1);
  // /proc is on no block device.
  EXPECT_EQ(GetHDDSerialNo("/proc"), "0123456789abcdef0123456789abcdef");
  const std::string serial = GetHDDSerialNo("/");
  EXPECT_FALSE(serial.empty());
  EXPECT_EQ(serial, GetHDDSerialNo("/"));  // stable
  EXPECT_EQ(serial, GetHDDSerialNo("C"));  // a drive letter means the system disk
  EXPECT_EQ(serial, GetHDDSerialNo("c:"));
  ::unsetenv("VOREL_MACHINE_ID_FILE");
  fs::remove_all(dir);
}

TEST(MacAddress, FormatWhenPresent) {
  const std::string mac = GetFirstMacAddress();
  if (mac.empty()) GTEST_SKIP() << "no network adapter with a hardware address";
  ASSERT_EQ(mac.size(), 17u) << mac;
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
  std::string err = "stale";
  EXPECT_EQ(getFileSize(path.string(), err), 1234);
  EXPECT_EQ(err, "");
  std::filesystem::remove(path);
  EXPECT_EQ(getFileSize(path.string(), err), -1);
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(GetOSUserName().empty());
  EXPECT_EQ(GetVersion(), GetVersionForDisp());
  const std::string v = GetVersion();
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2);
}

TEST(SysGlue, DeviceIdComesFromTheStorageSerialOrAnInstalledSource) {
  EXPECT_EQ(GetUUID("/"), GetHDDSerialNo("/"));
  SetUUIDProvider([](const std::string& path) { return "serial-of-" + path; });
  EXPECT_EQ(GetUUID("/data"), "serial-of-/data");
  SetUUIDProvider(nullptr);
}

}  // namespace
}  // namespace vorel
