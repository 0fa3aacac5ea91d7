#include "ui/mainwin/talk_application.h"

#include <QTranslator>
#include <cstring>
#include <exception>
#include <string>

#include "foundation/runtime/logger.h"
#include "foundation/system/stack_trace.h"

namespace talk {

namespace {

// Qt names its standard buttons through the platform theme ("&Yes", "OK",
// ...; the GNOME theme has its own "&OK" and "&Cancel"): those texts, and
// nothing else, are given in Korean.
class TStandardButtonTexts final : public QTranslator {
 public:
  QString translate(const char* aContext, const char* aSource, const char*, int) const override {
    if (!aContext || !aSource) return {};
    if (std::strcmp(aContext, "QPlatformTheme") != 0 && std::strcmp(aContext, "QGnomeTheme") != 0)
      return {};
    static const struct {
      const char* Source;
      const char* Text;
    } kTexts[] = {{"&Yes", "예"},  {"&No", "아니요"},  {"OK", "확인"},
                  {"&OK", "확인"}, {"Cancel", "취소"}, {"&Cancel", "취소"}};
    for (const auto& t : kTexts)
      if (std::strcmp(aSource, t.Source) == 0) return QString::fromUtf8(t.Text);
    return {};
  }
  bool isEmpty() const override { return false; }
};

}  // namespace

TTalkApplication::TTalkApplication(int& argc, char** argv)
    : QApplication(argc, argv), FButtonTexts(std::make_unique<TStandardButtonTexts>()) {
  installTranslator(FButtonTexts.get());
}

TTalkApplication::~TTalkApplication() {
  removeTranslator(FButtonTexts.get());
}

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
