#include "ui/update/update_flow.h"

#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>

#include <filesystem>
#include <memory>

#include "comm/agents/update_check_agent.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/string_concat_warnings.h"
#include "ui/update/about_form.h"
#include "ui/update/upd_dn_form.h"
#include "ui/update/update_alert.h"

namespace talk {

namespace {

// The package under the name the manifest gives it: a patch is saved under
// its own name, which apt-get does not take for a package file, so the file
// (whose hash is the package's) is renamed beside it. The path is absolute,
// so apt-get reads it as a file, never as an option or a package name.
std::string PackagePath(const std::string& aSaved, const std::string& aPackage) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path path = fs::absolute(aSaved, ec);
  if (ec) return aSaved;
  if (!aPackage.empty() && path.filename() != aPackage) {
    fs::path named = path.parent_path() / aPackage;
    fs::rename(path, named, ec);
    if (!ec) return named.string();
    vorel::AddLog(vorel::lolWarn, "StartUpdate / the package cannot be renamed: " + ec.message());
  }
  return path.string();
}

}  // namespace

int InstallDebianPackage(const std::string& aPath) {
  QProcess proc;
  proc.setProgram(QStringLiteral("pkexec"));
  // A lower version than the installed one is the maker's signed rollback
  // (TUpdateCheckAgent::Decide), which apt-get refuses under -y unless
  // downgrades are allowed.
  proc.setArguments({QStringLiteral("apt-get"), QStringLiteral("install"), QStringLiteral("-y"),
                     QStringLiteral("--allow-downgrades"), QString::fromStdString(aPath)});
  proc.setStandardInputFile(QProcess::nullDevice());
  proc.setProcessChannelMode(QProcess::MergedChannels);
  QEventLoop loop;
  QObject::connect(&proc, &QProcess::finished, &loop, &QEventLoop::quit);
  proc.start();
  if (!proc.waitForStarted(-1)) {
    vorel::AddLog(vorel::lolError, "InstallDebianPackage / pkexec cannot be started: " +
                                       proc.errorString().toStdString());
    return -1;
  }
  // The user may take a while over the password; the windows stay live.
  if (proc.state() != QProcess::NotRunning) loop.exec();
  // The program asked to end meanwhile (which ends every event loop): the
  // install is let finish, never cut off.
  if (proc.state() != QProcess::NotRunning) proc.waitForFinished(-1);
  const QByteArray out = proc.readAll();
  if (proc.exitStatus() != QProcess::NormalExit) {
    vorel::AddLog(vorel::lolError, "InstallDebianPackage / the install did not end normally");
    return -1;
  }
  if (proc.exitCode() != 0) {
    // The end of apt-get's output says why (pkexec itself: 126 the password
    // dialog dismissed, 127 not authorised).
    vorel::AddLog(vorel::lolError, "InstallDebianPackage / exit code " +
                                       std::to_string(proc.exitCode()) + ": " +
                                       out.right(400).trimmed().toStdString());
  }
  return proc.exitCode();
}

TUpdateFlow::TUpdateFlow(QWidget* aOwner, TUpdateFlowEnv aEnv)
    : FOwner(aOwner), FEnv(std::move(aEnv)) {
  if (!FEnv.RunInstaller) FEnv.RunInstaller = InstallDebianPackage;
  if (!FEnv.ShowMessage)
    FEnv.ShowMessage = [this](const std::string& aText) {
      QMessageBox::information(FOwner, QStringLiteral("QelloTalk"), QString::fromStdString(aText));
    };
}

void TUpdateFlow::UpdateNotified() {
  if (FEnv.ShowUpdateIcon) FEnv.ShowUpdateIcon();
  if (FUpdateAlertActive) return;
  FUpdateAlertActive = true;
  try {
    {
      TUpdateAlert alert(FOwner, FEnv.AlertAutoStartMs);
      alert.exec();  // the result does not matter: the download follows
    }
    StartUpdate();
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string("UpdateNotified / ") + e.what());
  }
  FUpdateAlertActive = false;
}

VOREL_STRING_CONCAT_WARNINGS_OFF
bool TUpdateFlow::StartUpdate() {
  if (FUpdating) return false;
  FUpdating = true;
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } done{FUpdating};
  TUpdateCheckAgent::Stop();
  TUpdDownloadJob job;
  job.Decision = TUpdateCheckAgent::LastDecision();
  const std::string packageName = job.Decision.Package;
  job.DownloadURL = job.Decision.DownloadUrl;
  job.SaveDir = FEnv.SaveDir.empty() ? UpdDownloadFolder() : FEnv.SaveDir;
  if (!job.SaveDir.empty() && job.SaveDir.back() != '/') job.SaveDir += '/';
  const std::string sha = job.Decision.PackageSha256;

  bool toEnd = false;
  std::string saved;
  {
    auto dlg = std::make_unique<TUpdDnForm>(FOwner, std::move(job));
    dlg->setWindowFlag(Qt::WindowStaysOnTopHint);
    if (dlg->exec() == 1) saved = dlg->SavePath();
  }  // the dialog's worker is joined here
  if (!saved.empty()) {
    const std::string package = PackagePath(saved, packageName);
    // Checked once more right before it is installed: only the manifest's
    // file is.
    if (!VerifyPackageSha256(package, sha)) {
      vorel::AddLog(vorel::lolError,
                    "StartUpdate / the saved package does not check; not installed");
      FEnv.ShowMessage(kUpdNotVerifiedMsg);
    } else if (FEnv.RunInstaller(package) == 0) {
      toEnd = true;
    } else {
      vorel::AddLog(vorel::lolError, "StartUpdate / the package was not installed");
      FEnv.ShowMessage(std::string(kUpdInstallFailedMsg) + "\n" + package);
    }
  }
  if (!toEnd) {
    TUpdateCheckAgent::Restart();
    return false;
  }
  if (FEnv.EndProgram) FEnv.EndProgram();
  return true;
}
VOREL_STRING_CONCAT_WARNINGS_ON

void TUpdateFlow::acAboutExecute() {
  bool updateYes = false;
  {
    TAboutForm about(FOwner);
    about.exec();
    updateYes = about.UpdateYes;
  }
  if (updateYes) StartUpdate();
}

}  // namespace talk
