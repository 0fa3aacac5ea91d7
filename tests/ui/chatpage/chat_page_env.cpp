// The one application object of the chat page tests. The page's schemes are
// registered before it exists, as the program does in main().
#include <gtest/gtest.h>

#include <QApplication>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/qt/fonts.h"
#include "ui/chatpage/engine_env.h"

// Chromium's own allocations trip ASan's new/delete size check (off in this
// executable only). What it leaves at exit is suppressed by tests/lsan.supp.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}

namespace {

class ChatPageEnv final : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The renderer runs without Chromium's sandbox, which containers cannot
    // give it; the page is our own.
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    UseSubpixelFontSettings();
    talk::RegisterChatPageSchemes();
    app_ = std::make_unique<QApplication>(argc_, argv_);
    vorel::InstallProgramFonts();
    vorel::UseProgramFace();
  }
  void TearDown() override {
    talk::ShutdownChatPageEngine();
    app_.reset();
    if (!fontConfig_.empty()) std::filesystem::remove(fontConfig_);
  }

 private:
  // The desktop's font settings ask for sub-pixel (LCD) text, as they do on
  // many laptops and flat screens: what the page itself decides about its
  // text then shows in its pixels. The system's configuration stays in, so
  // the same fonts are found. Read by the engine once, when it starts.
  void UseSubpixelFontSettings() {
    fontConfig_ = std::filesystem::temp_directory_path() /
                  ("chat_page_fonts_" + std::to_string(::getpid()) + ".conf");
    std::ofstream out(fontConfig_);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
           "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
           "  <match target=\"font\">\n"
           "    <edit name=\"antialias\" mode=\"assign\"><bool>true</bool></edit>\n"
           "    <edit name=\"rgba\" mode=\"assign\"><const>rgb</const></edit>\n"
           "    <edit name=\"lcdfilter\" mode=\"assign\"><const>lcddefault</const></edit>\n"
           "  </match>\n</fontconfig>\n";
    out.close();
    ::setenv("FONTCONFIG_FILE", fontConfig_.c_str(), 1);
  }

  std::filesystem::path fontConfig_;
  int argc_ = 1;
  char name_[24] = "chat_page_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] auto* const kChatPageEnv = ::testing::AddGlobalTestEnvironment(new ChatPageEnv);

}  // namespace
