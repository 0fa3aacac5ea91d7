// Opens started on the main thread while the opener watcher reaps earlier
// ones, starts their next openers and posts their outcomes: every outcome
// arrives once, on the main thread, and no opener is left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/desktop/desktop_shell.h"
#include "tests/support/hand_pumped_invoker.h"

namespace vorel {
namespace {

// Children of this process, ended or not.
int ChildCountForRace() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    if (std::atoi(stat.c_str() + close + 4) == ::getpid()) ++n;
  }
  return n;
}

TEST(DesktopOpenRace, ManyOpensReportOnceEachAndLeaveNoChild) {
  THandPumpedInvoker mainThread;
  const auto dir =
      std::filesystem::temp_directory_path() / ("vorel-open-race-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // xdg-open finds nothing; gio opens every other target.
  for (const auto& [name, body] : {std::pair{"xdg-open", "exit 3"},
                                   std::pair{"gio", "case \"$2\" in *odd*) exit 1;; esac; exit 0"},
                                   std::pair{"dbus-send", "exit 1"}}) {
    std::ofstream(dir / name) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
  }
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", dir.c_str(), 1);
  constexpr int kOpens = 24;
  int opened = 0, failed = 0;
  for (int i = 0; i < kOpens; ++i) {
    const std::string target = "/tmp/" + std::string(i % 2 ? "odd" : "even") + std::to_string(i);
    const TOpenOutcome done = [&, i](bool aOpened) {
      EXPECT_TRUE(mainThread.IsMainThread());
      EXPECT_EQ(aOpened, i % 2 == 0) << i;
      ++(aOpened ? opened : failed);
    };
    if (i % 3 == 0)
      ShellOpenStore(target, "f.txt", done);
    else
      ShellFileOpen(target, "", done);
    mainThread.PumpAll();
  }
  EXPECT_TRUE(
      mainThread.PumpUntil([&] { return opened + failed == kOpens; }, std::chrono::seconds(30)));
  EXPECT_EQ(opened, kOpens / 2);
  EXPECT_EQ(failed, kOpens / 2);
  EXPECT_TRUE(
      mainThread.PumpUntil([] { return ChildCountForRace() == 0; }, std::chrono::seconds(5)));
  mainThread.PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(opened + failed, kOpens) << "no outcome twice";
  ::setenv("PATH", oldPath.c_str(), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorel
