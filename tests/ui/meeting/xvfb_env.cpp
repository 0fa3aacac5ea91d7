// One QApplication for the meeting window's tests, on a private Xvfb (xcb)
// so screenshots show real windows; offscreen when Xvfb cannot start. The
// main-thread invoker carries the meeting channel's deliveries. Made on the
// first widget test, so the model's tests start no display.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "foundation/ipc/wmsg.h"
#include "platform/qt/fonts.h"
#include "platform/qt/main_thread_invoker.h"
#include "tests/support/xvfb.h"

namespace talk::testing {
namespace {

class MeetXvfbEnv : public ::testing::Environment {
 public:
  void Ensure() {
    if (app_) return;
    xvfb_ = std::make_unique<vorel::test::TXvfb>("1600x1000x24");
    if (!xvfb_->Display().empty()) {
      setenv("DISPLAY", xvfb_->Display().c_str(), 1);
      qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    app_ = std::make_unique<QApplication>(argc_, argv_);
    vorel::InstallProgramFonts();
    vorel::UseProgramFace();
    invoker_ = std::make_unique<vorel::TQtMainThreadInvoker>();
  }
  void TearDown() override {
    if (!app_) return;
    vorel::DeinitWMsgListernPool();
    invoker_.reset();
    app_.reset();
    xvfb_.reset();
  }

 private:
  int argc_ = 1;
  char name_[24] = "ui_meeting_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<vorel::test::TXvfb> xvfb_;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<vorel::TQtMainThreadInvoker> invoker_;
};
MeetXvfbEnv* const gMeetXvfbEnv =
    static_cast<MeetXvfbEnv*>(::testing::AddGlobalTestEnvironment(new MeetXvfbEnv));

}  // namespace

void EnsureMeetApp() {
  gMeetXvfbEnv->Ensure();
}
}  // namespace talk::testing
