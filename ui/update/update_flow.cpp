#include "ui/update/update_flow.h"

#include <QMessageBox>
#include <QPointer>

#include <memory>

#include "comm/agents/update_check_agent.h"
#include "comm/protocol/client_lib.h"
#include "foundation/runtime/logger.h"
#include "ui/update/about_form.h"
#include "ui/update/upd_dn_form.h"
#include "ui/update/update_alert.h"

namespace talk {

TUpdateFlow::TUpdateFlow(QWidget* aOwner, TUpdateFlowEnv aEnv)
    : FOwner(aOwner), FEnv(std::move(aEnv)) {
  if (!FEnv.RunInstaller)
    FEnv.RunInstaller = [](const std::string& aPath) { return ShellFileOpen(aPath, "/SILENT"); };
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
      if (FEnv.OnDialog) FEnv.OnDialog(&alert);
      alert.exec();  // the result does not matter: the download follows
    }
    StartUpdate();
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string("UpdateNotified / ") + e.what());
  }
  FUpdateAlertActive = false;
}

bool TUpdateFlow::StartUpdate() {
  TUpdateCheckAgent::Stop();
  TUpdDownloadJob job;
  job.Decision = TUpdateCheckAgent::LastDecision();
  job.DownloadURL = job.Decision.DownloadUrl;
  job.SaveDir = FEnv.SaveDir.empty() ? UpdDownloadFolder() : FEnv.SaveDir;
  if (!job.SaveDir.empty() && job.SaveDir.back() != '/') job.SaveDir += '/';
  const std::string sha = job.Decision.PackageSha256;

  bool toEnd = false;
  std::string saved;
  {
    auto dlg = std::make_unique<TUpdDnForm>(FOwner, std::move(job));
    dlg->setWindowFlag(Qt::WindowStaysOnTopHint);
    if (FEnv.OnDialog) FEnv.OnDialog(dlg.get());
    if (dlg->exec() == 1) saved = dlg->SavePath();
  }  // the dialog's worker is joined here
  if (!saved.empty()) {
    // Checked once more right before it runs: only the manifest's file runs.
    if (!VerifyPackageSha256(saved, sha)) {
      vorel::AddLog(vorel::lolError, "StartUpdate / the saved installer does not check; not run");
      FEnv.ShowMessage(kUpdNotVerifiedMsg);
    } else if (FEnv.RunInstaller(saved) == 0) {
      toEnd = true;
    } else {
      vorel::AddLog(vorel::lolError, "StartUpdate / the installer did not start");
    }
  }
  if (!toEnd) {
    TUpdateCheckAgent::Restart();
    return false;
  }
  if (FEnv.EndProgram) FEnv.EndProgram();
  return true;
}

void TUpdateFlow::acAboutExecute() {
  bool updateYes = false;
  {
    TAboutForm about(FOwner);
    if (FEnv.OnDialog) FEnv.OnDialog(&about);
    about.exec();
    updateYes = about.UpdateYes;
  }
  if (updateYes) StartUpdate();
}

}  // namespace talk
