// The messenger's application object: Qt's event loop with the catch-all of
// the main thread. An exception that escapes an event handler is handed to
// the crash traces (AppException: an "EL_" file and the main window's
// notice) instead of unwinding through Qt, which does not allow that.
// It also gives Qt's own texts in Korean: the standard buttons of Qt's boxes
// (message boxes, button boxes, input dialogs) and Qt's dialogs (the file
// picker), dresses Qt's message boxes (title, flat icons, buttons without
// pictures), and takes Qt's messages into the program's log.
#pragma once

#include <QApplication>
#include <memory>

class QTranslator;

namespace talk {

// The program's name where a window has no title of its own (message boxes).
inline constexpr const char* kProgramTitle = "QelloTalk";

class TTalkApplication : public QApplication {
 public:
  TTalkApplication(int& argc, char** argv);
  ~TTalkApplication() override;
  bool notify(QObject* aReceiver, QEvent* aEvent) override;

 private:
  std::unique_ptr<QTranslator> FButtonTexts;
  std::unique_ptr<QObject> FBoxLook;
};

// Qt's messages into the program's log (informational ones there only,
// warnings and worse also where Qt prints them); the application object
// installs it.
void InstallQtMessageLog();

// The main thread's catch-all, for code that runs outside the event loop
// (start-up): reports the exception in flight to the crash traces.
void ReportMainThreadException(const std::exception_ptr& aError);

}  // namespace talk
