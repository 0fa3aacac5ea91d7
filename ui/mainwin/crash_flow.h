// What the main window does with a crash the traces report
// (OnStatckTraceNotify): the log line, the resource notice for "Abstract
// Error", else the crash notice once per process, the report after "확 인",
// then the exit and, after the report, the restart with "-m:restart".
// Each outside effect is a function so that tests and the crash child
// programs can watch it; Defaults() gives the real ones.
#pragma once

#include <functional>
#include <string>

#include "ui/mainwin/main_presenter.h"

namespace talk {

struct TCrashFlowEnv {
  // Shows the crash notice with the message; the notice's modal result.
  std::function<int(const std::string& aExceptMsg)> ShowAlarm;
  // A plain information message.
  std::function<void(const std::string& aText)> ShowMessage;
  // Writes an option of "option.ini" (EnableVorelMenu).
  std::function<void(const std::string& aKey, bool aValue)> SetBoolOption;
  // Sends the crash report's JSON.
  std::function<void(const std::string& aJson)> SendReport;
  // The values of the report that the window knows (user, versions).
  std::function<TErrorReportInfo()> ReportInfo;
  std::function<void()> Exit;
  std::function<void()> Restart;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("ShowAlarm", ShowAlarm);
    aVisit("ShowMessage", ShowMessage);
    aVisit("SetBoolOption", SetBoolOption);
    aVisit("SendReport", SendReport);
    aVisit("ReportInfo", ReportInfo);
    aVisit("Exit", Exit);
    aVisit("Restart", Restart);
  }
};

class TCrashFlow {
 public:
  explicit TCrashFlow(TCrashFlowEnv aEnv) : FEnv(std::move(aEnv)) {}
  void OnStatckTraceNotify(const std::string& aExceptMsg, const std::string& aStackLog);
  bool IsShowingErrReport() const { return FPresenter.IsShowingErrReport(); }
  const TCrashFlowEnv& Env() const { return FEnv; }

  // The real effects: TfrmExceptionAlarm, a message box, the option store,
  // a plain POST of the report to "/talkgw/errupload" at the login gateway,
  // the process's memory counters from /proc/self/status.
  static TCrashFlowEnv Defaults(std::function<void()> aExit, std::function<void()> aRestart);

 private:
  TCrashPresenter FPresenter;
  TCrashFlowEnv FEnv;
};

// Starts this program's executable again with "-m:restart" (argv, no shell).
bool StartRestartProcess();

// The crash report's process and platform values: date, os, options and
// memory counters.
TErrorReportInfo CurrentReportInfo();

}  // namespace talk
