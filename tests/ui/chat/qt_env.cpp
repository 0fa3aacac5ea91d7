// One QApplication for the chat-window tests (offscreen unless
// QT_QPA_PLATFORM names another, xcb under Xvfb for pictures), with the
// main-thread invoker that the message listeners of the export dialogs post
// through, and the Windows font names mapped as the program maps them.
#include "foundation/ipc/wmsg.h"
#include "platform/qt/main_thread_invoker.h"
#include "tests/ui/qt_test_env.h"

namespace talk::testing {
namespace {
class ChatQtEnv : public QtWidgetEnv {
 public:
  void SetUp() override {
    QtWidgetEnv::SetUp();
    invoker_ = std::make_unique<vorel::TQtMainThreadInvoker>();
  }
  void TearDown() override {
    // The listeners' threads post through the invoker until they are joined.
    vorel::DeinitWMsgListernPool();
    invoker_.reset();
    QtWidgetEnv::TearDown();
  }

 private:
  std::unique_ptr<vorel::TQtMainThreadInvoker> invoker_;
};
[[maybe_unused]] auto* const gChatQtEnv = ::testing::AddGlobalTestEnvironment(new ChatQtEnv);
}  // namespace
}  // namespace talk::testing
