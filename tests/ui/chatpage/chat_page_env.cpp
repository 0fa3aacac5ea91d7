// The one application object of the chat page tests. The page's schemes are
// registered before it exists, as the program does in main().
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <memory>

#include "platform/qt/fonts.h"
#include "ui/chatpage/engine_env.h"

// Chromium's own allocations trip ASan's new/delete size check (off in this
// executable only), and it leaves its globals at exit: leaks inside the web
// engine's libraries and fontconfig are suppressed, ours are still reported.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore.so\nleak:libQt6WebEngineWidgets.so\nleak:libfontconfig.so\n"
         "leak:libQt6Gui.so\n";
}

namespace {

class ChatPageEnv final : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The renderer runs without Chromium's sandbox, which containers cannot
    // give it; the page is our own.
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    talk::RegisterChatPageSchemes();
    app_ = std::make_unique<QApplication>(argc_, argv_);
    vorel::InstallProgramFonts();
  }
  void TearDown() override {
    talk::ShutdownChatPageEngine();
    app_.reset();
  }

 private:
  int argc_ = 1;
  char name_[24] = "chat_page_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] auto* const kChatPageEnv = ::testing::AddGlobalTestEnvironment(new ChatPageEnv);

}  // namespace
