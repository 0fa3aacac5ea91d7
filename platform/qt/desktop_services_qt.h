// The desktop services of foundation/system/desktop_services.h on Qt and X11:
// window flashing through the window manager's attention hint, idle time
// from the X screen-saver extension. Make them on the GUI thread after the
// QApplication exists and install them with Install(); they uninstall
// themselves when destroyed.
#pragma once

#include "foundation/system/desktop_services.h"

namespace vorel {

class TQtWindowFlasher final : public IWindowFlasher {
 public:
  ~TQtWindowFlasher() override;
  void Install() { SetWindowFlasher(this); }
  // aHandle is the window's native id (QWidget::winId()); an unknown one is
  // ignored.
  void Start(uintptr_t aHandle) override;
  void Stop(uintptr_t aHandle) override;
};

class TX11IdleTimeSource final : public IIdleTimeSource {
 public:
  TX11IdleTimeSource();
  ~TX11IdleTimeSource() override;
  TX11IdleTimeSource(const TX11IdleTimeSource&) = delete;
  TX11IdleTimeSource& operator=(const TX11IdleTimeSource&) = delete;
  void Install() { SetIdleTimeSource(this); }
  // 0 without an X display or without the screen-saver extension.
  uint32_t IdleSeconds() override;

 private:
  void* FDisplay = nullptr;  // Display*, opened on first use
  bool FTried = false;
};

}  // namespace vorel
