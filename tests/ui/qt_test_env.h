// One QApplication for a widget test executable, on Qt's offscreen platform
// unless QT_QPA_PLATFORM names another (xcb under Xvfb for screenshots), with
// the Windows font names mapped to the Nanum fonts as the program does.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <memory>

#include "platform/qt/fonts.h"

namespace talk::testing {

class QtWidgetEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
    vorel::InstallProgramFonts();
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "ui_main_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// Processes events until aDone or aMs milliseconds have passed. The default
// limit is generous: a wait ends as soon as aDone holds, and a busy machine
// may take seconds for what takes milliseconds alone.
inline bool PumpUntil(const std::function<bool()>& aDone, int aMs = 20000) {
  QElapsedTimer t;
  t.start();
  while (!aDone()) {
    if (t.elapsed() > aMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Where screenshots go (VOREL_SCREENSHOT_DIR), empty when none are wanted.
inline QString ScreenshotDir() {
  return qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
}

}  // namespace talk::testing
