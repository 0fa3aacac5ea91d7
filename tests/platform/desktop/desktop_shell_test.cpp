#include "platform/desktop/desktop_shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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
  std::string page = "unchanged";
  EXPECT_FALSE(openWebBrowerPost("mailto:a@b", "x=1", page));
  EXPECT_EQ(page, "");
  EXPECT_FALSE(openWebBrowerPost("ftp://h/x", "x=1", page));
  EXPECT_EQ(page, "");
}

// The self-posting page for the browser: the user's alone, its path given
// to the caller, who deletes it; none is left when the browser cannot be
// started. A stand-in xdg-open on PATH notes the file it was given.
TEST(DesktopShell, BrowserPostPageIsPrivateAndNamedToTheCaller) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vorel-post-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "run");
  {
    std::ofstream script(dir / "bin/xdg-open");
    script << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (dir / "opened").string() << "\"\n";
  }
  fs::permissions(dir / "bin/xdg-open", fs::perms(0700));
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  const char* oldRun = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRun = oldRun ? oldRun : "";
  ::setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);

  std::string page;
  ASSERT_TRUE(openWebBrowerPost("https://gw/login", "user_id=a%40x&user_pw=h\"<1>", page));
  EXPECT_EQ(fs::path(page).parent_path(), dir / "run");
  struct stat st {};
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(page);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("action=\"https://gw/login\""), std::string::npos) << text;
  EXPECT_NE(text.find("value=\"h&quot;&lt;1&gt;\""), std::string::npos) << text;
  for (int i = 0; i < 200 && !fs::exists(dir / "opened"); ++i) ::usleep(10000);
  std::ifstream opened(dir / "opened");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(opened)), {}), page);

  // No browser to start: no page left behind.
  ::setenv("PATH", (dir / "none").c_str(), 1);
  EXPECT_FALSE(openWebBrowerPost("https://gw/login", "a=1", page));
  EXPECT_EQ(page, "");
  size_t left = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "run")) ++left;
  EXPECT_EQ(left, 1u) << "only the first page";

  ::setenv("PATH", savedPath.c_str(), 1);
  if (oldRun)
    ::setenv("XDG_RUNTIME_DIR", savedRun.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
  fs::remove_all(dir);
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
