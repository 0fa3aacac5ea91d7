// The update download dialog (TUpdDnForm), 308 x 112: the dialog title bar
// "업데이트 다운로드", the line "진행상태(다운로드 완료후 설치가 진행됩니다)" and a
// progress bar. 100 ms after it is shown its worker thread starts the
// download (TUpdDownloader); 500 ms after the end it closes with result 1
// when the verified file was saved, or shows the error and stays open.
// Closing it cuts the download; the worker is joined before the dialog is
// freed, and its view updates go through the main-thread invoker under a
// token that is cancelled first, so neither side waits for the other.
#pragma once

#include <QDialog>
#include <QTimer>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "foundation/runtime/main_thread.h"
#include "ui/update/upd_downloader.h"

class QLabel;
class QProgressBar;

namespace talk {

class TFrameFormSubDefault;

class TUpdDnForm : public QDialog {
 public:
  TUpdDnForm(QWidget* aOwner, TUpdDownloadJob aJob);
  ~TUpdDnForm() override;

  // Valid after the dialog closed with result 1.
  std::string SavePath() const { return FDownloader.SavePath(); }
  std::string DLError() const { return FDownloader.DLError(); }
  int CurrPer() const { return FCurrPer; }
  bool DLThreadActive() const { return FDLThreadActive.load(); }
  // Any close but the successful end cuts the download.
  void reject() override;

  TFrameFormSubDefault* FrameFormSubDefault1 = nullptr;
  QLabel* Label1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QTimer Timer1;
  QTimer tmEndTimer;

 protected:
  void showEvent(QShowEvent* aEvent) override;

 private:
  void StartThread();
  void SetCurrPer(int aValue);
  void OnEndTimer();
  void StopThread();

  TUpdDownloader FDownloader;
  std::atomic<bool> FDLStop{false};
  std::atomic<bool> FDLThreadActive{false};
  vorel::TCancelToken FCancel;
  std::thread FDLThread;
  int FCurrPer = 0;
};

}  // namespace talk
