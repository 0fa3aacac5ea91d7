// The main window on a private Xvfb (xcb): the close button and Esc hide it
// only while the desktop has a system tray to bring it back; without one
// they minimise it. The test plays the desktop's tray by owning the tray
// manager's selection, as a panel does.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <xcb/xcb.h>
#include "foundation/app/start_up.h"
#include "foundation/ipc/my_handle_obj.h"
#include "foundation/ipc/window_endpoint.h"
#include "platform/qt/fonts.h"
#include "platform/qt/main_thread_invoker.h"
#include "tests/support/test_pictures.h"
#include "tests/support/x11_tray.h"
#include "tests/support/xvfb.h"
#include "tests/ui/shown_screen.h"
#include "ui/chrome/window_chrome.h"
#include "ui/mainwin/main_form.h"
#include "ui/mainwin/talk_application.h"

namespace talk {
namespace {

using talk::testing::ShownScreen;

class XvfbMainFormEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/vorel_mainform_xvfb_XXXXXX";
    Home = ::mkdtemp(tmpl);
    ::setenv("VOREL_RUNTIME_DIR", (Home + "/run").c_str(), 1);
    std::filesystem::create_directories(Home + "/run");
    std::filesystem::permissions(Home + "/run", std::filesystem::perms::owner_all);
    xvfb_ = std::make_unique<vorel::test::TXvfb>("1280x1024x24");
    if (!xvfb_->Display().empty()) {
      ::setenv("DISPLAY", xvfb_->Display().c_str(), 1);
      qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    app_ = std::make_unique<TTalkApplication>(argc_, argv_);
    vorel::InstallProgramFonts();
    vorel::UseProgramFace();
    invoker_ = std::make_unique<vorel::TQtMainThreadInvoker>();
  }
  void TearDown() override {
    invoker_.reset();
    app_.reset();
    xvfb_.reset();
    std::filesystem::remove_all(Home);
  }
  static inline std::string Home;

 private:
  int argc_ = 1;
  char name_[24] = "mainwin_xvfb_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<vorel::test::TXvfb> xvfb_;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<vorel::TQtMainThreadInvoker> invoker_;
};

[[maybe_unused]] auto* const gEnv = ::testing::AddGlobalTestEnvironment(new XvfbMainFormEnv);

void Pump(int aMs) {
  QElapsedTimer t;
  t.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  } while (t.elapsed() < aMs);
}

bool WaitUntil(const std::function<bool()>& aCond, int aMs = 20000) {
  QElapsedTimer t;
  t.start();
  while (!aCond()) {
    if (t.elapsed() > aMs) return false;
    Pump(5);
  }
  return true;
}

QString ShotPath(const char* aName) {
  QString dir = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
  if (dir.isEmpty()) dir = QStringLiteral("/work/shots");
  QDir().mkpath(dir);
  return dir + "/mainwin-" + aName + ".png";
}

// What the X server shows (the root window), for people to look at.
void SaveScreen(const char* aName) {
  Pump(100);
  if (QScreen* s = QGuiApplication::primaryScreen()) s->grabWindow(0).save(ShotPath(aName));
}

using TDesktopTray = talk::testing::TX11TrayStandIn;

class MainFormXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no Xvfb";
    const std::string home = XvfbMainFormEnv::Home + "/" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    TMainFormEnv env;
    env.TalkEnv.Art = &talk::testing::TestPictures();
    env.SettingFolder = home + "/setting/";
    env.DocumentsFolder = home + "/docs/";
    env.LogDir = home + "/log";
    env.InstallStackTrace = false;
    form = std::make_unique<TfrmMainForm>(env);
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return ShownScreen(*form) != nullptr && form->isVisible(); }));
  }
  void TearDown() override { form.reset(); }

  void PressEsc() {
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &esc);
  }
  void CloseButton() { form->Chrome()->btnFormClose->click(); }
  void BringBack() {
    // What a second start sends the running messenger.
    ASSERT_TRUE(vorel::ForegroundThisApp());
    ASSERT_TRUE(WaitUntil([&] { return form->isVisible() && !form->isMinimized(); }));
  }

  std::unique_ptr<TfrmMainForm> form;
};

// Without a tray nothing could show a hidden window again: the close button
// and Esc minimise it, and the window stays on the desktop.
TEST_F(MainFormXvfb, WithoutATrayCloseAndEscMinimise) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  SaveScreen("before-close");
  struct Case {
    const char* What;
    std::function<void()> Do;
  };
  const Case cases[] = {{"the close button", [&] { CloseButton(); }}, {"Esc", [&] { PressEsc(); }}};
  for (const Case& c : cases) {
    c.Do();
    WaitUntil([&] { return form->isMinimized(); });
    EXPECT_TRUE(form->isVisible()) << c.What;
    EXPECT_TRUE(form->isMinimized()) << c.What;
    if (std::string(c.What) == "Esc") SaveScreen("esc-without-tray");
    BringBack();
  }
  // The program still ends on its own close.
  form->setUIMode(EUIMode::umClose);
  EXPECT_TRUE(WaitUntil([&] { return !form->isVisible(); }));
}

// With a tray the close button and Esc hide the window; the tray (or a
// second start) shows it again.
TEST_F(MainFormXvfb, WithATrayCloseAndEscHide) {
  TDesktopTray tray;
  ASSERT_TRUE(tray.Made());
  ASSERT_TRUE(WaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
  CloseButton();
  EXPECT_TRUE(WaitUntil([&] { return !form->isVisible(); }));
  BringBack();
  PressEsc();
  EXPECT_TRUE(WaitUntil([&] { return !form->isVisible(); }));
  EXPECT_FALSE(form->isMinimized());
  SaveScreen("esc-with-tray");
  BringBack();
}

// The main menu's folder entries on a desktop without a file manager or a
// browser (xdg-open and gio find no program): the window says that nothing
// could open the folder, with its path, and leaves no opener behind.
TEST_F(MainFormXvfb, AFolderNothingCanOpenIsNamedInANote) {
  const std::filesystem::path bin = XvfbMainFormEnv::Home + "/bin";
  std::filesystem::create_directories(bin);
  for (const auto& [name, status] : {std::pair{"xdg-open", 3}, std::pair{"gio", 1}}) {
    std::ofstream(bin / name) << "#!/bin/sh\nexit " << status << "\n";
    std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
  }
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", bin.c_str(), 1);
  const std::string folder = XvfbMainFormEnv::Home + "/받은 파일";
  QString shown;
  // The note is modal: read, pictured and closed from inside its loop.
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible()) continue;
      poll.stop();
      shown = box->text();
      Pump(150);
      SaveScreen("folder-nothing-opened");
      box->accept();
      return;
    }
  });
  poll.start();
  form->OpenFolder(folder);
  const bool noted = WaitUntil([&] { return !shown.isEmpty(); }, 15000);
  poll.stop();
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(noted);
  EXPECT_EQ(shown.toStdString(), "폴더를 열 수 있는 프로그램이 없습니다.\n" + folder);
}

}  // namespace
}  // namespace talk
