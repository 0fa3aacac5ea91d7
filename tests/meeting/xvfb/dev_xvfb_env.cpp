// One private Xvfb (2560 x 1024) and one QApplication on it (xcb) for the
// meeting devices' X11 tests: the monitor and window lists, remote input
// replayed through XTest into a real window, and the volume frame's pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/support/xvfb.h"
#include "tests/ui/qt_test_env.h"

namespace talk::testing {
namespace {

class DevXvfbEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    xvfb_ = std::make_unique<vorel::test::TXvfb>("2560x1024x24");
    ASSERT_FALSE(xvfb_->Display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", xvfb_->Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The application's connection keeps the server from resetting (and so
    // forgetting monitors set by xrandr) between clients.
    qt_.SetUp();
  }
  void TearDown() override {
    qt_.TearDown();
    xvfb_.reset();
  }

 private:
  std::unique_ptr<vorel::test::TXvfb> xvfb_;
  QtWidgetEnv qt_;
};

[[maybe_unused]] auto* const gDevXvfbEnv = ::testing::AddGlobalTestEnvironment(new DevXvfbEnv);

}  // namespace
}  // namespace talk::testing
