// One QApplication for the notice and update tests, on a private Xvfb (xcb)
// when the cards' focus behaviour and placement are tested: they need a real
// X server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/xvfb.h"
#include "tests/ui/qt_test_env.h"

namespace talk::testing {
namespace {

class XvfbQtEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    // CTest runs each case on its own: only the cards' focus and placement
    // need the X server, the rest runs on the offscreen platform.
    const std::string filter = ::testing::GTEST_FLAG(filter);
    if (filter.find('*') != std::string::npos || filter.find("NoticeCards") != std::string::npos) {
      xvfb_ = std::make_unique<vorel::test::TXvfb>("1280x1024x24");
      ASSERT_FALSE(xvfb_->Display().empty()) << "Xvfb did not start";
      ::setenv("DISPLAY", xvfb_->Display().c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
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

[[maybe_unused]] auto* const gXvfbQtEnv = ::testing::AddGlobalTestEnvironment(new XvfbQtEnv);

}  // namespace
}  // namespace talk::testing
