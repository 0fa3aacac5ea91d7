// Tesmond, the screen-capture program: started by the messenger during a
// meeting, it has no window; it takes start and stop commands on its endpoint
// "VorelMeetingScreenCaptureClass", leaves each frame in the shared block,
// pauses while the session is locked (logind and the screen saver over
// D-Bus), and ends on the quit message or once the messenger's main window
// is gone.
//
//   tesmond [--block NAME]
//
// NAME is the shared block the frames go to (the messenger's capture reader
// passes the one it reads; without it the standard one).
//
// The capture loop runs inside Qt's event loop, which the D-Bus signals need:
// the loop's wake descriptor and a single-shot timer set to its next due
// timer drive it, so everything still happens on this one thread.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "capture/core/capture_mgr.h"
#include "capture/x11/x11_screen.h"
#include "foundation/system/own_environment.h"
#include "platform/qt/session_lock_dbus.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // As the messenger: on X11 (XWayland) in a Wayland session unless the
  // user chose a platform; the capture reads the X server that DISPLAY
  // names.
  vorel::ChooseX11UnderWayland(argc, argv);
  QCoreApplication app(argc, argv);
  tesmond::TCaptureLoop loop;
  tesmond::TX11Screen screen;
  std::string block = tesmond::CST_CAP_SHARED_MEM_FILENAME;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--block") == 0 && i + 1 < argc) block = argv[++i];
  }
  std::unique_ptr<tesmond::TCaptureMain> main;
  try {
    main = std::make_unique<tesmond::TCaptureMain>(
        loop, screen, std::make_unique<vorel::TDBusSessionLockSource>(),
        tesmond::TCaptureMainTimes{}, block);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tesmond: %s\n", e.what());
    return 1;
  }

  QSocketNotifier wake(loop.WakeFd(), QSocketNotifier::Read);
  QTimer due;
  due.setSingleShot(true);
  auto pump = [&] {
    loop.ProcessPending();
    if (loop.Quitting()) {
      QCoreApplication::quit();
      return;
    }
    due.start(static_cast<int>(loop.NextWait(std::chrono::milliseconds(60000)).count()));
  };
  QObject::connect(&wake, &QSocketNotifier::activated, pump);
  QObject::connect(&due, &QTimer::timeout, pump);
  QTimer::singleShot(0, pump);
  const int rc = app.exec();
  main.reset();
  return rc;
}
