// The rooms' desktop of a session: when nothing on the desktop can open a
// stored file or the folder of the 폴더 button, the main window says so with
// the path; a desktop freed before the outcome tells nobody.
#include "core/session/session_room_desktop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/desktop/desktop_shell.h"
#include "tests/core/support/fake_main_window.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

using namespace std::chrono_literals;

// A desktop whose openers exist but find no program (the exit statuses of
// xdg-open, gio and dbus-send when nothing handles the target).
class SessionRoomDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("vorel-room-desktop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "bin");
    for (const auto& [name, status] :
         {std::pair{"xdg-open", 3}, std::pair{"gio", 1}, std::pair{"dbus-send", 1}}) {
      const auto path = dir / "bin" / name;
      std::ofstream(path) << "#!/bin/sh\nexit " << status << "\n";
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    const char* old = std::getenv("PATH");
    savedPath = old ? old : "/usr/bin:/bin";
    ::setenv("PATH", (dir / "bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", savedPath.c_str(), 1);
    std::filesystem::remove_all(dir);
  }

  vorel::THandPumpedInvoker mainThread;
  testing::FakeMainWindow window;
  std::filesystem::path dir;
  std::string savedPath;
};

TEST_F(SessionRoomDesktop, SaysWhenNothingCouldOpenTheFolderOrTheFile) {
  TSessionRoomDesktop desktop(&window);
  desktop.OpenStore("/home/u/QelloTalk/files/", "plan.pdf");
  ASSERT_TRUE(mainThread.PumpUntil([&] { return window.Messages.size() == 1; }, 15s));
  EXPECT_EQ(window.Messages[0], vorel::NothingOpenedText("/home/u/QelloTalk/files", true));
  EXPECT_EQ(window.Messages[0], "폴더를 열 수 있는 프로그램이 없습니다.\n/home/u/QelloTalk/files");

  EXPECT_TRUE(desktop.OpenFile("/home/u/QelloTalk/files/plan.pdf"));
  ASSERT_TRUE(mainThread.PumpUntil([&] { return window.Messages.size() == 2; }, 15s));
  EXPECT_EQ(window.Messages[1],
            "파일을 열 수 있는 프로그램이 없습니다.\n/home/u/QelloTalk/files/plan.pdf");
}

TEST_F(SessionRoomDesktop, AnOutcomeAfterTheDesktopWentTellsNobody) {
  {
    TSessionRoomDesktop desktop(&window);
    desktop.OpenStore("/home/u/files", "");
  }
  // Every opener has had its turn (each ends at once).
  mainThread.PumpUntil([] { return false; }, 1500ms);
  EXPECT_TRUE(window.Messages.empty());
}

}  // namespace
}  // namespace talk
