/*
 * Shows the progress of a download that runs on a worker thread and closes itself on success.
 * Timers on the main thread carry the sequence: showing the dialog arms Timer1, which starts the
 * worker, and the worker's end arms tmEndTimer, whose handler reads the downloader's status. The
 * worker reaches widgets and timers only through MainThread().Call().
 */
#include "ui/update/upd_dn_form.h"

#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ui/chrome/window_chrome.h"

namespace talk {

TUpdDnForm::TUpdDnForm(QWidget* aOwner, TUpdDownloadJob aJob)
    : QDialog(aOwner), FDownloader(std::move(aJob)) {
  setObjectName(QStringLiteral("UpdDnForm"));
  setWindowTitle(QStringLiteral("업데이트"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(308, 112);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  FrameFormSubDefault1 = new TFrameFormSubDefault(this);
  FrameFormSubDefault1->init(this, false, "업데이트 다운로드", false);
  FrameFormSubDefault1->btnFormMin->hide();
  outer->addWidget(FrameFormSubDefault1);
  QObject::connect(FrameFormSubDefault1->btnFormClose, &QAbstractButton::clicked, this,
                   [this] { reject(); });
  auto* root = static_cast<QVBoxLayout*>(FrameFormSubDefault1->ContentArea()->layout());
  auto* body = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(14, 8, 14, 12);
  Label1 = new QLabel(QStringLiteral("진행상태(다운로드 완료후 설치가 진행됩니다)"), body);
  Label1->setStyleSheet(QStringLiteral("color: #333333;"));
  ProgressBar1 = new QProgressBar(body);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFixedHeight(14);
  bodyLayout->addWidget(Label1);
  bodyLayout->addWidget(ProgressBar1);
  root->addWidget(body, 1);

  Timer1.setSingleShot(true);
  Timer1.setInterval(100);
  QObject::connect(&Timer1, &QTimer::timeout, this, [this] { StartThread(); });
  tmEndTimer.setSingleShot(true);
  tmEndTimer.setInterval(500);
  QObject::connect(&tmEndTimer, &QTimer::timeout, this, [this] { OnEndTimer(); });
}

TUpdDnForm::~TUpdDnForm() {
  StopThread();
}

void TUpdDnForm::StopThread() {
  // Cancelling has to come before join(): a worker blocked in Call() waits for the main thread,
  // which would itself be stuck in join().
  FDLStop = true;    // cuts the request in flight
  FCancel.Cancel();  // releases a view update that waits for this thread
  if (FDLThread.joinable()) FDLThread.join();
  FDLThreadActive = false;
}

void TUpdDnForm::reject() {
  // Only the flag is set here; the join is left to the destructor. The flag is never cleared, so a
  // form once rejected starts no further download.
  FDLStop = true;
  QDialog::reject();
}

void TUpdDnForm::showEvent(QShowEvent* aEvent) {
  QDialog::showEvent(aEvent);
  setResult(0);
  // joinable() stays true after the worker has finished, until it is joined, so showing the form
  // again does not repeat the download.
  if (!FDLThread.joinable()) Timer1.start();
}

void TUpdDnForm::StartThread() {
  // FDLStop covers a dialog closed in the 100 ms before the timer fired.
  if (FDLThread.joinable() || FDLStop) return;
  // Set before the thread exists, so that it cannot overwrite the false the worker stores at its
  // end.
  FDLThreadActive = true;
  FDownloader.OnPercent = [this](int aPercent) {
    vorel::MainThread().Call([this, aPercent] { SetCurrPer(aPercent); }, FCancel);
  };
  FDLThread = std::thread([this] {
    if (!FDLStop) FDownloader.StartDL(FDLStop);
    // A QTimer must be started in its own thread, hence the detour.
    if (!FDLStop) vorel::MainThread().Call([this] { tmEndTimer.start(); }, FCancel);
    FDLThreadActive = false;
  });
}

void TUpdDnForm::SetCurrPer(int aValue) {
  // Values may also fall: after a patch that reached 100, the full package begins low again and
  // the bar moves back.
  if (aValue == FCurrPer) return;
  FCurrPer = aValue;
  const EDLProgStatus s = FDownloader.Status();
  if (s == EDLProgStatus::dlpDownload)
    ProgressBar1->setValue(aValue);
  else if (s == EDLProgStatus::dlpSuccess || s == EDLProgStatus::dlpError)
    tmEndTimer.start();
}

void TUpdDnForm::OnEndTimer() {
  switch (FDownloader.Status()) {
    case EDLProgStatus::dlpSuccess:
      // When the size was not announced no percentage arrived, and the bar is filled only here.
      ProgressBar1->setValue(100);
      done(1);
      break;
    case EDLProgStatus::dlpError:
      Label1->setText(QString::fromStdString(FDownloader.DLError()));
      break;
    default:
      break;
  }
}

}  // namespace talk
