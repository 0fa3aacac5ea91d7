/*
 * Turns a reported crash into a notice, an optional report and the program's end. FPresenter
 * chooses the action, and the hooks in FEnv carry it out, so a hook left empty skips its step.
 * Defaults() fills those hooks with real dialogs, the option store and the upload, while
 * CurrentReportInfo() collects the process values that go into the report.
 */
#include "ui/mainwin/crash_flow.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStringList>
#include <exception>
#include <fstream>

#include "comm/account/client_login_obj.h"
#include "comm/transport/rest.h"
#include "foundation/app/app_option.h"
#include "foundation/app/proj_def.h"
#include "foundation/runtime/logger.h"
#include "foundation/system/program_info.h"
#include "foundation/system/sys_paths.h"
#include "foundation/time/date_time.h"
#include "foundation/time/date_util.h"
#include "ui/mainwin/exception_alarm.h"

namespace talk {

void TCrashFlow::OnStatckTraceNotify(const std::string& aExceptMsg, const std::string& aStackLog) {
  vorel::AddLog(vorel::lolError, "AppException : " + aExceptMsg);
  const TCrashDecision d = FPresenter.OnStatckTraceNotify(aExceptMsg);
  // The one path on which the program keeps running. The option set here makes the main window
  // open its presence menu through gVorelMenuMgr instead of a plain popup, until FinishStart turns
  // it off at the next start.
  if (d.Action == ECrashAction::caResourceNotice) {
    if (FEnv.ShowMessage) FEnv.ShowMessage(d.Text);
    if (FEnv.SetBoolOption) FEnv.SetBoolOption("EnableVorelMenu", true);
    return;
  }
  TCrashAnswer answer;
  if (d.Action == ECrashAction::caAlarm && FEnv.ShowAlarm)
    answer = CrashAnswerOf(FEnv.ShowAlarm(aExceptMsg));
  if (answer.Report) {
    // A std::exception from gathering, building or sending the report must not stop the exit and
    // restart below.
    try {
      TErrorReportInfo info = FEnv.ReportInfo ? FEnv.ReportInfo() : TErrorReportInfo{};
      info.Error = ErrorReportText(aExceptMsg, aStackLog);
      if (FEnv.SendReport) FEnv.SendReport(BuildErrorReport(info));
    } catch (const std::exception&) {
      // Best effort: nothing is reported about the report.
    }
  }
  // Exit comes first, so its hook has to return for the restart to happen.
  if (FEnv.Exit) FEnv.Exit();
  if (answer.Restart && FEnv.Restart) FEnv.Restart();
}

bool StartRestartProcess() {
  // The file that starts the program, also after an upgrade replaced it.
  const std::string path = vorel::ProgramCommandPath();
  if (path.empty()) return false;
  // The path is raw bytes in the local encoding, hence fromLocal8Bit. The process is started
  // detached so that it survives the end of this one.
  return QProcess::startDetached(QString::fromLocal8Bit(path.data(), qsizetype(path.size())),
                                 QStringList{QStringLiteral("-m:restart")});
}

namespace {

int64_t StatusKb(const std::string& aKey) {
  std::ifstream f("/proc/self/status");
  std::string line;
  // The colon keeps a key from matching a longer name. For "VmRSS:   5120 kB" the parse starts
  // after 6 characters, skips the blanks and stops before "kB", giving 5120.
  while (std::getline(f, line))
    if (line.rfind(aKey + ":", 0) == 0) return std::atoll(line.c_str() + aKey.size() + 1);
  // -1 marks an unreadable file or an absent key, since 0 is a valid reading, for example with no
  // swap in use.
  return -1;
}

}  // namespace

TErrorReportInfo CurrentReportInfo() {
  TErrorReportInfo info;
  info.Date = vorel::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", vorel::Now());
  utsname u{};
  if (::uname(&u) == 0) info.Os = std::string(u.sysname) + " " + u.release + " " + u.machine;
  if (vorel::gAppOption) {
    info.D2DUse = vorel::gAppOption->getBoolOption(vorel::aotD2DUse, false);
    info.DX9Mode = vorel::gAppOption->getBoolOption(vorel::aotDX9Mode, true);
    info.AdvanceMode = vorel::gAppOption->getBoolOption(vorel::aotAdvanceMode, false);
  }
  info.IsCEFMode = vorel::TProjDef::IsAdvanceMode;
  info.AppVer = vorel::GetVersionForDisp();
  const int64_t rss = StatusKb("VmRSS"), priv = StatusKb("RssAnon"), swap = StatusKb("VmSwap");
  // Memory values are reported all together or not at all; HasMemory tells which.
  if (rss >= 0 && priv >= 0 && swap >= 0) {
    info.HasMemory = true;
    info.WorkSetSizeKb = rss;
    info.PrivateUsageKb = priv;
    info.PageFileUsageKb = swap;
  }
  return info;
}

TCrashFlowEnv TCrashFlow::Defaults(std::function<void()> aExit, std::function<void()> aRestart) {
  TCrashFlowEnv env;
  env.ShowAlarm = [](const std::string& aMsg) {
    TfrmExceptionAlarm alarm;
    alarm.mmExceptionMessage->setPlainText(QString::fromStdString(aMsg));
    return alarm.exec();
  };
  env.ShowMessage = [](const std::string& aText) {
    QMessageBox::information(nullptr, QStringLiteral("QelloTalk"), QString::fromStdString(aText));
  };
  env.SetBoolOption = [](const std::string& aKey, bool aValue) {
    if (!vorel::gAppOption) return;
    // Maps the option's name back to its enum value; a name not in the table writes nothing.
    for (int i = 0; i < vorel::aotMaxCount; ++i)
      if (aKey == vorel::CstAppOptionType[i])
        vorel::gAppOption->setOption(static_cast<vorel::EAppOptionType>(i), aValue);
  };
  env.SendReport = [](const std::string& aJson) {
    TRestClient client(LoginGatewayHost(), cTalkHttpPort, "/talkgw/errupload", false);
    client.SendStream(aJson);
  };
  env.ReportInfo = CurrentReportInfo;
  env.Exit = std::move(aExit);
  env.Restart = std::move(aRestart);
  return env;
}

}  // namespace talk
