// voreltalk: the messenger. One instance per user: a second start hands its
// call to the running one and ends ("-m:restart" waits for the old instance
// to go first).
#include <QDBusConnection>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QStandardPaths>

#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "apps/voreltalk/program.h"
#include "foundation/app/cmd_param_parser.h"
#include "foundation/app/start_up.h"
#include "foundation/runtime/huge_heap.h"
#include "foundation/runtime/logger.h"
#include "foundation/system/own_environment.h"
#include "platform/qt/ending_signals.h"
#include "platform/qt/fonts.h"
#include "platform/qt/popup_accessibility.h"
#include "ui/mainwin/main_form.h"
#include "ui/mainwin/talk_application.h"

namespace {

// "xcb" when the program was put on X11 in a Wayland session.
std::string gChosenPlatform;
// "compose" when the program runs on a Wayland compositor without a seat.
std::string gChosenInputMethod;

// The program's icon where the installation put it (the data folders, then
// the program's own prefix). Asking the icon theme for it instead walks
// every folder of the hicolor theme, hundreds of them where no icon cache
// was built, before the first screen can show.
QIcon ProgramIcon() {
  const QString icon = QStringLiteral("icons/hicolor/scalable/apps/voreltalk.svg");
  QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation, icon);
  if (path.isEmpty()) {
    const QString beside =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/") + icon;
    if (QFileInfo::exists(beside)) path = beside;
  }
  return path.isEmpty() ? QIcon() : QIcon(path);
}

int StartRunMainApp(int& argc, char** argv) {
  // Fontconfig reads its configuration (dozens of XML files) and its caches
  // on the first call, which Qt makes before the first text is drawn. Made
  // here on a worker while the application object connects to the display,
  // that is off the way to the first screen; the worker is done before Qt
  // asks for a font (a call meanwhile would load the configuration twice).
  // It also lists the installed families, so that choosing the forms' faces
  // does not wait for Qt's font database.
  // The code page's converter is not loaded here: the first screen handles
  // ASCII text alone (settings, the device id), which needs no converter;
  // the C library loads it for the first text beyond ASCII.
  std::jthread fontconfig([] { vorel::LoadFontConfiguration(); });
  // Before the application object: its accessible object lists the popup
  // menus that show.
  vorel::InstallPopupAccessibility();
  talk::TTalkApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  // After it (Qt's own widget factory is installed with it): a widget in a
  // scroll area tells the bus the part of it the view shows.
  vorel::InstallScrollAreaAccessibility();
  // A window that is a plain widget is a frame on the bus.
  vorel::InstallWindowAccessibility();
  app.setWindowIcon(ProgramIcon());
  // The accessibility bridge connects to the session bus at the first text a
  // widget is given, on this thread, and waits for the connection (where no
  // bus address is known, libdbus first forks a helper to look for one).
  // Connected here on a worker, once the application object exists, the
  // bridge finds it made (or failed) while this thread builds the window.
  std::jthread sessionBus([] { QDBusConnection::sessionBus(); });
  fontconfig.join();
  std::unique_ptr<talk::TComposedProgram> program;
  // INT, TERM and HUP end the program as the menu's exit does, on this
  // thread, so that the session closes its database and writes its
  // positions.
  vorel::TEndingSignals endingSignals([&program](int aSignal) {
    vorel::AddLog(vorel::lolSysInfo, "ending on signal " + std::to_string(aSignal));
    if (program)
      program->MainForm().acExitExecute();
    else
      QCoreApplication::quit();
  });
  try {
    program = talk::ComposeProgram();
    vorel::AddLog(vorel::lolSysInfo,
                  "display platform : " + QGuiApplication::platformName().toStdString() +
                      (gChosenPlatform.empty() ? "" : " (X11 in a Wayland session)") +
                      (gChosenInputMethod.empty()
                           ? ""
                           : " (no input seat: input method " + gChosenInputMethod + ")"));
    program->MainForm().show();
    const int rc = app.exec();
    program.reset();
    return rc;
  } catch (...) {
    talk::ReportMainThreadException(std::current_exception());
    program.reset();
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything allocates much and before any thread: the start-up's
  // heap in huge pages (a fresh 4 KiB page's first touch is what the start
  // waits for most on a virtual machine, see the header).
  vorel::PlaceHeapInHugePages();
  vorel::SetProcessCmdLine(argc, argv);
  // Capture, remote input, window lists and the idle time are X11's: in a
  // Wayland session the program runs on XWayland unless the user chose a
  // platform.
  gChosenPlatform = vorel::ChooseX11UnderWayland(argc, argv);
  // On a Wayland compositor without an input seat Qt's Wayland input
  // context ends the program at the first focused line edit.
  gChosenInputMethod = vorel::ChooseInputMethodWithoutSeat(argc, argv);
  talk::PrepareProgram();
  return vorel::StartMainApplication([&] { return StartRunMainApp(argc, argv); });
}
