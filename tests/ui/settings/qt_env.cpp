/*
 * Registers QtWidgetEnv during static initialisation, before any test runs; GoogleTest owns it.
 */
#include "tests/ui/qt_test_env.h"

namespace talk::testing {
[[maybe_unused]] auto* const gUiSettingsQtEnv =
    ::testing::AddGlobalTestEnvironment(new QtWidgetEnv);
}  // namespace talk::testing
