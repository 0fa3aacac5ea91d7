// The export dialogs: TfrmExportRoomMsg "선택한 대화방 메시지 내보내기"
// writes one room into one HTML file, TFrmExportAllRoomMsg "모든 대화방 메시지
// 내보내기" every room into its own file in a chosen folder with an
// "index.html" that lists them. Each runs the export thread of the core and
// receives its progress (IExportMsg, called on that thread) through a
// message listener on the main thread. Main thread only, but for the
// IExportMsg calls.
#pragma once

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "comm/protocol/cmd.h"
#include "core/export/export_work.h"
#include "core/services/export_msg.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vorel {
class TWMsgListener;
}

namespace talk {

class TFrameFormSubDefault;

// The path that the one-room export writes: without an extension ".html"
// is appended; another extension is replaced by ".html" (only the
// extension: the folders and the rest of the name stay as typed).
std::string FixExportFilePath(const std::string& aPath);

// The one-room export's suggested file: aDir (with or without a trailing
// "/"), a file name made of the room's title (aTitle: the user's own title,
// else the members' names) and ".html". Separators, control characters and
// the characters other desktops refuse in names become "_", leading dots and
// blanks go, and the name is cut to 100 bytes without splitting a character;
// a title that leaves nothing gives aFallbackName (the room's save name).
std::string DefaultExportFilePath(const std::string& aDir, const std::string& aTitle,
                                  const std::string& aFallbackName);

// What both dialogs share: the session's part, the desktop and the job.
class TExportDialogBase : public QDialog, public IExportMsg {
 public:
  explicit TExportDialogBase(QWidget* aOwner);
  ~TExportDialogBase() override;

  // The session's export needs (the database, the user's ids, room titles)
  // and the default export folder (with or without a trailing "/").
  TExportEnv ExportEnv;
  std::string DefaultExportDir;
  // The desktop's opener of a written page; unset: the default program.
  // Outcomes and refusals are told in message boxes.
  std::function<void(const std::string& aPath)> OpenFile;

  // IExportMsg (export thread): one message each to the main thread.
  void UpdateMainProgress(int aValue) override;
  void InitSubProgress(const std::string& aText) override;
  void UpdateSubProgress(int aValue) override;
  void WorkSuccess() override;
  void WorkFailure() override;

  void btCancelClick();
  bool Running() const { return FExportThread != nullptr; }

  TFrameFormSubDefault* FrameFormSubDefault1 = nullptr;
  QPushButton* btSelDir = nullptr;
  QPushButton* btExec = nullptr;
  QPushButton* btCancel = nullptr;
  QCheckBox* chkOpenAfterComplete = nullptr;
  QLabel* txtCurRoomTitle = nullptr;
  QProgressBar* progCurrent = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;
  void Start(TExportWorkThread::TExecProc aProc);
  void Message(const std::string& aText);
  void Finish(bool aSuccess, const std::string& aOpenPath);
  virtual void ExportMsgReceive(const TWExportMsgObj& aMsg) = 0;

  TExportEvtObj FExportEvtObj;
  std::unique_ptr<TExportWorkThread> FExportThread;

 private:
  // The listener's queue holds at most 100 objects and drops the rest, and
  // a room sends a dozen progress calls: the calls only note the newest
  // state here and wake the main thread once, so that the end of the work
  // is never among the dropped.
  struct TPending {
    std::optional<int> Main, Sub;
    std::optional<std::string> SubText;
    EExportAysncCmd End = eacUnknown;
  };
  template <class F>
  void Note(F aChange);
  void Drain();
  std::mutex FPendingLock;
  TPending FPending;
  std::atomic<bool> FWakePending{false};
  vorel::TWMsgListener* FExportMsgReceiver = nullptr;
};

class TfrmExportRoomMsg : public TExportDialogBase {
 public:
  explicit TfrmExportRoomMsg(QWidget* aOwner = nullptr);
  ~TfrmExportRoomMsg() override;
  std::optional<TChatRoomInfo> ChatRoomInfo;

  void FormShow();
  void btSelDirClick();
  void btExecClick();
  const std::string& FilePath() const { return FFilePath; }

  QLineEdit* edtFilePath = nullptr;

 protected:
  void showEvent(QShowEvent* aEvent) override;
  void ExportMsgReceive(const TWExportMsgObj& aMsg) override;

 private:
  std::string FFilePath;
};

class TFrmExportAllRoomMsg : public TExportDialogBase {
 public:
  explicit TFrmExportAllRoomMsg(QWidget* aOwner = nullptr);
  ~TFrmExportAllRoomMsg() override;

  void FormShow();
  void btSelDirClick();
  void btExecClick();

  QLineEdit* edtExportDir = nullptr;
  QProgressBar* progTotal = nullptr;

 protected:
  void showEvent(QShowEvent* aEvent) override;
  void ExportMsgReceive(const TWExportMsgObj& aMsg) override;

 private:
  std::string FIndexFile;
};

}  // namespace talk
