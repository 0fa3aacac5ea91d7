#include "platform/desktop/desktop_shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/system/desktop_services.h"

namespace vorel {
namespace {

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir =
        std::filesystem::temp_directory_path() / ("vorel-autostart-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const char* old = std::getenv("XDG_CONFIG_HOME");
    saved = old ? old : "";
    hadOld = old != nullptr;
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld)
      ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir);
  }
  std::string Entry() {
    std::ifstream in(dir / "autostart/QelloTalk.desktop");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir;
  std::string saved;
  bool hadOld = false;
};

TEST_F(AutostartTest, WriteReadAndDelete) {
  EXPECT_FALSE(AutoRunRegistry(arRead, false, "/opt/vorel/voreltalk"));
  EXPECT_FALSE(AutoRunRegistry(arWrite, false, "/opt/vorel/voreltalk"));  // nothing to delete
  ASSERT_TRUE(AutoRunRegistry(arWrite, true, "/opt/vorel/voreltalk"));
  EXPECT_NE(Entry().find("Exec=\"/opt/vorel/voreltalk\"\n"), std::string::npos) << Entry();
  // Read refreshes the path of an existing entry (a moved program).
  ASSERT_TRUE(AutoRunRegistry(arRead, false, "/home/u/My $Apps/vorel 100%"));
  EXPECT_NE(Entry().find("Exec=\"/home/u/My \\\\$Apps/vorel 100%%\"\n"), std::string::npos)
      << Entry();
  EXPECT_TRUE(AutoRunRegistry(arWrite, false, ""));
  EXPECT_FALSE(std::filesystem::exists(dir / "autostart/QelloTalk.desktop"));
  // A path that would break the entry's line structure is refused.
  EXPECT_FALSE(AutoRunRegistry(arWrite, true, "/x\nExec=/bin/evil"));
}

TEST(DesktopShell, ShellOpenRefusesOtherSchemes) {
  EXPECT_EQ(ShellURLOpen("file:///etc/passwd", ""), EINVAL);
  EXPECT_EQ(ShellURLOpen("javascript:alert(1)", ""), EINVAL);
  EXPECT_EQ(ShellURLOpen("no-scheme", ""), EINVAL);
  EXPECT_FALSE(openWebBrowerPost("mailto:a@b", "x=1"));
  EXPECT_FALSE(openWebBrowerPost("ftp://h/x", "x=1"));
}

TEST(DesktopShell, FlashAndIdleGoThroughTheInstalledServices) {
  struct Fake : IWindowFlasher, IIdleTimeSource {
    std::vector<std::string> calls;
    void Start(uintptr_t h) override { calls.push_back("start " + std::to_string(h)); }
    void Stop(uintptr_t h) override { calls.push_back("stop " + std::to_string(h)); }
    uint32_t IdleSeconds() override { return 42; }
  } fake;
  FormFlashPrc(7);  // nothing installed: nothing happens
  EXPECT_EQ(GetIdleSeconds(), 0u);
  SetWindowFlasher(&fake);
  SetIdleTimeSource(&fake);
  FormFlashPrc(7);
  FlashWindowOff(7);
  EXPECT_EQ(GetIdleSeconds(), 42u);
  SetWindowFlasher(nullptr);
  SetIdleTimeSource(nullptr);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"start 7", "stop 7"}));
}

}  // namespace
}  // namespace vorel
