// A child program for the crash-path tests: the messenger's application
// object and crash flow, with the crash traces in the folder given, and one
// exception thrown where the first argument says:
//   crash_child main <dir>     in an event handler of the main thread
//   crash_child worker <dir>   in a worker thread's Execute
// It prints READY, "NOTICE <message>" when the crash notice is on screen (and
// answers it with the exit button), "EXIT" for the exit and "JOINED" when the
// worker has ended.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "foundation/runtime/sync_thread.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/system/stack_trace.h"
#include "ui/mainwin/crash_flow.h"
#include "ui/mainwin/exception_alarm.h"
#include "ui/mainwin/talk_application.h"

// Outside the anonymous namespace, so that the stack names them.
[[gnu::noinline]] void ThrowOnMainThreadForTest(int aDepth);
[[gnu::noinline]] void ThrowInWorkerForTest();

namespace {

void Say(const std::string& aLine) {
  std::printf("%s\n", aLine.c_str());
  std::fflush(stdout);
}

class TThrowingThread : public vorel::TSyncThread {
 public:
  TThrowingThread() : TSyncThread(false, true, "crash-worker") {}
  ~TThrowingThread() override { Stop(); }

 protected:
  void Execute() override { ThrowInWorkerForTest(); }
};

}  // namespace

// Our exceptions, as the program throws them: the trace names where they
// were made even where the optimiser left no frame of the thrower.
void ThrowOnMainThreadForTest(int aDepth) {
  if (aDepth > 0) return ThrowOnMainThreadForTest(aDepth - 1);
  throw vorel::EVorelError("main thread boom");
}

void ThrowInWorkerForTest() {
  throw vorel::EVorelError("worker boom");
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  talk::TTalkApplication app(argc, argv);
  talk::TCrashFlowEnv env;
  env.ShowAlarm = [](const std::string& aMsg) {
    talk::TfrmExceptionAlarm alarm;
    alarm.mmExceptionMessage->setPlainText(QString::fromStdString(aMsg));
    QTimer::singleShot(0, &alarm, [&alarm] {
      Say("NOTICE " + alarm.mmExceptionMessage->toPlainText().toStdString() + " | " +
          alarm.windowTitle().toStdString());
      alarm.btnExit->click();
    });
    return alarm.exec();
  };
  env.Exit = [&app] {
    Say("EXIT");
    QTimer::singleShot(0, &app, [&app] { app.quit(); });
  };
  env.Restart = [] { Say("RESTART"); };
  talk::TCrashFlow flow(std::move(env));
  vorel::InitStackTraceLog(true, argv[2],
                           [&flow](const std::string& aMsg, const std::string& aStack) {
                             flow.OnStatckTraceNotify(aMsg, aStack);
                           });
  Say("READY");
  if (mode == "main") {
    QTimer::singleShot(0, &app, [] { ThrowOnMainThreadForTest(3); });
    const int rc = app.exec();
    vorel::DoneStackTraceLog();
    return rc;
  }
  {
    TThrowingThread t;
    t.Start();
  }
  Say("JOINED");
  vorel::DoneStackTraceLog();
  return 0;
}
