#include "ui/mainwin/talk_application.h"

#include <exception>
#include <string>

#include "foundation/runtime/logger.h"
#include "foundation/system/stack_trace.h"

namespace talk {

TTalkApplication::TTalkApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void ReportMainThreadException(const std::exception_ptr& aError) {
  std::string msg;
  try {
    std::rethrow_exception(aError);
  } catch (const std::exception& e) {
    msg = e.what();
  } catch (...) {
    msg = "unknown exception";
  }
  if (vorel::gStrakTraceObject)
    vorel::gStrakTraceObject->AppException(msg);
  else
    vorel::AddLog(vorel::lolError, "AppException : " + msg);
}

bool TTalkApplication::notify(QObject* aReceiver, QEvent* aEvent) {
  try {
    return QApplication::notify(aReceiver, aEvent);
  } catch (...) {
    ReportMainThreadException(std::current_exception());
    return false;
  }
}

}  // namespace talk
