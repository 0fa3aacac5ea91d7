#include "platform/desktop/desktop_shell.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/system/desktop_services.h"
#include "tests/support/hand_pumped_invoker.h"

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
  // The browser runs on its own: until its file holds the whole page name
  // (the file exists before the script has written to it).
  const auto openedText = [&] {
    std::ifstream opened(dir / "opened");
    return std::string((std::istreambuf_iterator<char>(opened)), {});
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (openedText() != page && std::chrono::steady_clock::now() < until) ::usleep(10000);
  EXPECT_EQ(openedText(), page);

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

// ---- Opening with the desktop's programs

// This process's children, with their state letter (Z: ended, not reaped).
std::vector<std::pair<pid_t, char>> OwnChildren() {
  std::vector<std::pair<pid_t, char>> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) out.emplace_back(std::stoi(name), state);
  }
  return out;
}

// Stand-ins for the desktop's openers, alone on the PATH: each records its
// arguments and ends with the status the case gives it (or, for "run",
// stays running as a program that took the file does).
class DesktopOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("vorel-open-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "bin");
    const char* old = std::getenv("PATH");
    savedPath = old ? old : "/usr/bin:/bin";
    ::setenv("PATH", (dir / "bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", savedPath.c_str(), 1);
    std::filesystem::remove_all(dir);
  }
  // aHow: an exit status, or "run" for a program that keeps running.
  void Opener(const std::string& aName, const std::string& aHow) {
    const auto path = dir / "bin" / aName;
    std::ofstream o(path);
    o << "#!/bin/sh\nprintf '%s\\n' \"" << aName << " $*\" >> '" << (dir / "calls").string()
      << "'\n";
    if (aHow == "run")
      o << "exec /bin/sleep 30\n";
    else
      o << "exit " << aHow << "\n";
    o.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::vector<std::string> Calls() {
    std::ifstream in(dir / "calls");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Pumps the main thread until the outcome came (on the main thread).
  std::optional<bool> Outcome(std::chrono::milliseconds aWait = std::chrono::seconds(10)) {
    mainThread.PumpUntil([&] { return got.has_value(); }, aWait);
    return got;
  }
  vorel::TOpenOutcome Record() {
    return [this](bool aOpened) {
      EXPECT_TRUE(mainThread.IsMainThread());
      EXPECT_FALSE(got.has_value()) << "one outcome per open";
      got = aOpened;
    };
  }
  // Every opener ends up reaped: no child of this process is left.
  bool NoChildLeft() {
    return mainThread.PumpUntil([] { return OwnChildren().empty(); }, std::chrono::seconds(5));
  }

  vorel::THandPumpedInvoker mainThread;
  std::filesystem::path dir;
  std::string savedPath;
  std::optional<bool> got;
};

TEST_F(DesktopOpen, FilesTryTheOpenersInTurnAndReportTheOutcome) {
  struct Case {
    const char* What;
    std::vector<std::pair<const char*, const char*>> Openers;
    bool Opened;
    std::vector<std::string> Calls;
  };
  const std::string f = "/home/u/받은 파일/report 1.pdf";
  const Case cases[] = {
      {"nothing installed", {}, false, {}},
      {"no program for the file",
       {{"xdg-open", "3"}, {"gio", "1"}},
       false,
       {"xdg-open " + f, "gio open " + f}},
      {"xdg-open fails, gio opens",
       {{"xdg-open", "4"}, {"gio", "0"}},
       true,
       {"xdg-open " + f, "gio open " + f}},
      {"xdg-open opens", {{"xdg-open", "0"}, {"gio", "0"}}, true, {"xdg-open " + f}},
      {"only gio", {{"gio", "0"}}, true, {"gio open " + f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove_all(dir / "bin");
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::remove(dir / "calls");
    for (const auto& [name, how] : c.Openers) Opener(name, how);
    got.reset();
    const int rc = ShellFileOpen(f, "", Record());
    EXPECT_EQ(rc == 0, !c.Openers.empty());
    EXPECT_EQ(Outcome(), c.Opened);
    EXPECT_EQ(Calls(), c.Calls);
    EXPECT_TRUE(NoChildLeft());
  }
}

// The folder of a file: the file manager's service selects the file; without
// one (dbus-send ends with the bus's error) the folder alone is opened.
TEST_F(DesktopOpen, StoreAsksTheFileManagerFirstThenOpensTheFolder) {
  struct Case {
    const char* What;
    const char *DBus, *XdgOpen, *Gio;
    bool Opened;
    size_t CallCount;
  };
  const Case cases[] = {
      {"a file manager selects it", "0", "0", "0", true, 1},
      {"no file manager, xdg-open opens the folder", "1", "0", "0", true, 2},
      {"nothing can open a folder", "1", "3", "1", false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove(dir / "calls");
    Opener("dbus-send", c.DBus);
    Opener("xdg-open", c.XdgOpen);
    Opener("gio", c.Gio);
    got.reset();
    ShellOpenStore("/home/u/files/", "a,b 1.txt", Record());
    EXPECT_EQ(Outcome(), c.Opened);
    const std::vector<std::string> calls = Calls();
    ASSERT_EQ(calls.size(), c.CallCount);
    EXPECT_NE(calls[0].find("--print-reply"), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find("array:string:file:///home/u/files/a%2Cb%201.txt"), std::string::npos)
        << calls[0];
    if (c.CallCount > 1) {
      EXPECT_EQ(calls[1], "xdg-open /home/u/files");
    }
    if (c.CallCount > 2) {
      EXPECT_EQ(calls[2], "gio open /home/u/files");
    }
    EXPECT_TRUE(NoChildLeft());
  }
}

// An opener that keeps running has handed the file to a program: opened,
// and it is reaped when it ends, with no later open needed.
TEST_F(DesktopOpen, AnOpenerThatStaysCountsAsOpenedAndIsReapedWhenItEnds) {
  Opener("xdg-open", "run");
  Opener("gio", "0");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ShellFileOpen("/tmp/x.txt", "", Record()), 0);
  EXPECT_EQ(Outcome(), true);
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(kOpenerHandOverMs - 100));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"xdg-open /tmp/x.txt"}));
  const auto children = OwnChildren();
  ASSERT_EQ(children.size(), 1u);
  ::kill(children[0].first, SIGTERM);
  EXPECT_TRUE(NoChildLeft());
}

TEST(DesktopShell, NothingOpenedTextNamesThePath) {
  EXPECT_EQ(NothingOpenedText("/home/u/files", true),
            "폴더를 열 수 있는 프로그램이 없습니다.\n/home/u/files");
  EXPECT_EQ(NothingOpenedText("/tmp/a.html", false),
            "파일을 열 수 있는 프로그램이 없습니다.\n/tmp/a.html");
}

}  // namespace
}  // namespace vorel
