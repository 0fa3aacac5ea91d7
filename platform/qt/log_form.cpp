#include "platform/qt/log_form.h"

#include <QCoreApplication>

namespace vorel {

TLogForm::TLogForm(QWidget* aParent, bool aStartLogger, TConstrainedFormTimings aTimings)
    : TConstrainedForm(aParent, aTimings) {
  if (aStartLogger) {
    StartLogger();
  }
}

TLogForm::~TLogForm() {
  DeinitLogger();
}

// Called from the constructor on purpose: the base's own logger starts there
// (see the header).
void TLogForm::StartLogger() {
  TLoggingLevel level = lolInfo;
  CreateLogger(level);  // NOLINT(clang-analyzer-optin.cplusplus.VirtualCall)
}

void TLogForm::CreateLogger(TLoggingLevel& aLogLevel) {
  // NOLINTNEXTLINE(clang-analyzer-optin.cplusplus.VirtualCall): as StartLogger
  const std::string dir = GetDirNameForLogging();
  const std::string folder = QCoreApplication::applicationDirPath().toStdString() + "/" + dir;
  // The window handle is kept by the logger with no use; 0 avoids making the
  // native window while the form is still being built.
  InitLogger(folder, 1000, 0, 0, aLogLevel);
}

}  // namespace vorel
