#include "platform/qt/desktop_services_qt.h"

// Qt before Xlib: Xlib's macros (Bool, Status, ...) break Qt's headers.
#include <QApplication>
#include <QWidget>
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
// clang-format on

namespace vorel {

TQtWindowFlasher::~TQtWindowFlasher() {
  if (WindowFlasher() == this) SetWindowFlasher(nullptr);
}

void TQtWindowFlasher::Start(uintptr_t aHandle) {
  // 0: the attention hint stays until the window is activated.
  if (QWidget* w = QWidget::find(static_cast<WId>(aHandle))) QApplication::alert(w, 0);
}

void TQtWindowFlasher::Stop(uintptr_t aHandle) {
  // Qt has no call that withdraws an alert; one of 1 ms replaces the open
  // one and clears the hint when it runs out.
  if (QWidget* w = QWidget::find(static_cast<WId>(aHandle))) QApplication::alert(w, 1);
}

TX11IdleTimeSource::TX11IdleTimeSource() = default;

TX11IdleTimeSource::~TX11IdleTimeSource() {
  if (IdleTimeSource() == this) SetIdleTimeSource(nullptr);
  if (FDisplay) XCloseDisplay(static_cast<Display*>(FDisplay));
}

uint32_t TX11IdleTimeSource::IdleSeconds() {
  if (!FTried) {
    FTried = true;
    FDisplay = XOpenDisplay(nullptr);
  }
  auto* d = static_cast<Display*>(FDisplay);
  if (!d) return 0;
  int event = 0, error = 0;
  if (!XScreenSaverQueryExtension(d, &event, &error)) return 0;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return 0;
  uint32_t secs = 0;
  if (XScreenSaverQueryInfo(d, DefaultRootWindow(d), info))
    secs = static_cast<uint32_t>(info->idle / 1000);
  XFree(info);
  return secs;
}

}  // namespace vorel
