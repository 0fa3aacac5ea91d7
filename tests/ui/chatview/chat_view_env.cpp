// The one application object of the talk view tests: the page's schemes
// registered before it exists (as the program does in main()), the Qt
// main-thread invoker for the page commands' listener, and the listener pool
// freed while that invoker is still installed.
#include <gtest/gtest.h>

#include <QApplication>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "foundation/ipc/wmsg.h"
#include "platform/qt/fonts.h"
#include "platform/qt/main_thread_invoker.h"
#include "tests/support/xvfb.h"
#include "ui/chatpage/engine_env.h"

// Chromium's own allocations trip ASan's new/delete size check (off in this
// executable only). What it leaves at exit is suppressed by tests/lsan.supp.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}

namespace {

class ChatViewEnv final : public ::testing::Environment {
 public:
  void SetUp() override {
    // Offscreen by default. VOREL_CHAT_VIEW_XVFB=1 runs the same tests on a
    // private X server (xcb), for pictures of real windows (the X keyboard
    // library there needs strict_string_checks=0, so the suite's own runs
    // stay offscreen). On X11 the software GL driver that the engine's
    // shared context loads keeps two small blocks and is unloaded before
    // the leak check, which then cannot name it: it is kept loaded, so that
    // its blocks are attributed (and suppressed above).
    if (qEnvironmentVariable("VOREL_CHAT_VIEW_XVFB") == "1") {
      for (const char* driver : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        if (::access(driver, R_OK) == 0) ::dlopen(driver, RTLD_LAZY | RTLD_NODELETE);
      xvfb_ = std::make_unique<vorel::test::TXvfb>("1280x1024x24");
      if (!xvfb_->Display().empty()) {
        ::setenv("DISPLAY", xvfb_->Display().c_str(), 1);
        qputenv("QT_QPA_PLATFORM", "xcb");
      }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    talk::RegisterChatPageSchemes();
    app_ = std::make_unique<QApplication>(argc_, argv_);
    vorel::InstallProgramFonts();
    vorel::UseProgramFace();
    invoker_ = std::make_unique<vorel::TQtMainThreadInvoker>();
    vorel::InitWMsgListernPool();
  }
  void TearDown() override {
    vorel::DeinitWMsgListernPool();
    talk::ShutdownChatPageEngine();
    invoker_.reset();
    app_.reset();
    xvfb_.reset();
  }

 private:
  int argc_ = 1;
  char name_[24] = "chat_view_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<vorel::test::TXvfb> xvfb_;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<vorel::TQtMainThreadInvoker> invoker_;
};

[[maybe_unused]] auto* const kChatViewEnv = ::testing::AddGlobalTestEnvironment(new ChatViewEnv);

}  // namespace
