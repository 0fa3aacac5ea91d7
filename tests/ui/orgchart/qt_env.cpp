#include "platform/qt/main_thread_invoker.h"
#include "tests/ui/qt_test_env.h"

namespace talk::testing {
namespace {
// The contact registry's picture downloads post to the main thread.
class OrgChartQtEnv : public QtWidgetEnv {
 public:
  void SetUp() override {
    QtWidgetEnv::SetUp();
    invoker_ = std::make_unique<vorel::TQtMainThreadInvoker>();
  }
  void TearDown() override {
    invoker_.reset();
    QtWidgetEnv::TearDown();
  }

 private:
  std::unique_ptr<vorel::TQtMainThreadInvoker> invoker_;
};
[[maybe_unused]] auto* const gOrgChartQtEnv =
    ::testing::AddGlobalTestEnvironment(new OrgChartQtEnv);
}  // namespace
}  // namespace talk::testing
