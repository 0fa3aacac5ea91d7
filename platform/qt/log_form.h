// Form base of the main window: it brings the application logger to life
// when it is made and ends it when it is destroyed.
#pragma once

#include <string>

#include "foundation/runtime/logger.h"
#include "platform/qt/constrained_form.h"

namespace vorel {

class TLogForm : public TConstrainedForm {
 public:
  // C++ does not dispatch virtual calls made from a base constructor to the
  // derived class, so a form that replaces CreateLogger (or
  // GetDirNameForLogging) passes aStartLogger false and calls StartLogger()
  // first thing in its own constructor. Otherwise the base CreateLogger runs
  // here.
  explicit TLogForm(QWidget* aParent = nullptr, bool aStartLogger = true,
                    TConstrainedFormTimings aTimings = {});
  // Ends the logger (every pending line is written first).
  ~TLogForm() override;

 protected:
  // CreateLogger with a level that starts at lolInfo.
  void StartLogger();

  virtual std::string GetDirNameForLogging() { return "log"; }
  // The program's folder followed by GetDirNameForLogging();
  // InitLogger(folder, 1000, 0, 0, aLogLevel).
  virtual void CreateLogger(TLoggingLevel& aLogLevel);
  virtual void DisplayLogMsg(std::string& /*logmsg*/) {}
};

}  // namespace vorel
