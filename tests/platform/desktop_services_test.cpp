/*
 * Checks that the Qt window flasher and the X11 idle source register themselves on Install and are
 * unregistered when their scope ends.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <cstdlib>

#include "platform/qt/desktop_services_qt.h"

namespace vorel {
namespace {

TEST(DesktopServicesQt, FlasherInstallsAndFindsWindowsByHandle) {
  {
    TQtWindowFlasher flasher;
    flasher.Install();
    EXPECT_EQ(WindowFlasher(), &flasher);
    QWidget w;
    w.show();
    flasher.Start(static_cast<uintptr_t>(w.winId()));
    flasher.Stop(static_cast<uintptr_t>(w.winId()));
    flasher.Start(0xDEAD);  // no such window: ignored
  }
  EXPECT_EQ(WindowFlasher(), nullptr);  // uninstalled with its end
}

TEST(DesktopServicesQt, IdleTimeWithoutADisplayIsZero) {
  const char* old = std::getenv("DISPLAY");
  // Copied before unsetenv, which may invalidate the pointer getenv returned; afterwards old is
  // only tested for null.
  const std::string saved = old ? old : "";
  ::unsetenv("DISPLAY");
  {
    TX11IdleTimeSource idle;
    idle.Install();
    EXPECT_EQ(IdleTimeSource()->IdleSeconds(), 0u);
  }
  EXPECT_EQ(IdleTimeSource(), nullptr);
  // A DISPLAY that was unset at the start stays unset.
  if (old) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace vorel
