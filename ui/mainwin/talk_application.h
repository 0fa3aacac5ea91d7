// The messenger's application object: Qt's event loop with the catch-all of
// the main thread. An exception that escapes an event handler is handed to
// the crash traces (AppException: an "EL_" file and the main window's
// notice) instead of unwinding through Qt, which does not allow that.
// It also gives the standard buttons of Qt's boxes (message boxes, button
// boxes, input dialogs) their Korean captions.
#pragma once

#include <QApplication>
#include <memory>

class QTranslator;

namespace talk {

class TTalkApplication : public QApplication {
 public:
  TTalkApplication(int& argc, char** argv);
  ~TTalkApplication() override;
  bool notify(QObject* aReceiver, QEvent* aEvent) override;

 private:
  std::unique_ptr<QTranslator> FButtonTexts;
};

// The main thread's catch-all, for code that runs outside the event loop
// (start-up): reports the exception in flight to the crash traces.
void ReportMainThreadException(const std::exception_ptr& aError);

}  // namespace talk
