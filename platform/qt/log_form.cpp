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

void TLogForm::StartLogger() {
  TLoggingLevel level = lolInfo;
  CreateLogger(level);
}

void TLogForm::CreateLogger(TLoggingLevel& aLogLevel) {
  const std::string folder =
      QCoreApplication::applicationDirPath().toStdString() + "/" + GetDirNameForLogging();
  // The window handle is kept by the logger with no use; 0 avoids making the
  // native window while the form is still being built.
  InitLogger(folder, 1000, 0, 0, aLogLevel);
}

}  // namespace vorel
