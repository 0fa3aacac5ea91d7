// The invitation to a secret room (TfrmComfirmInviteSecretRoom): the
// inviter's text, a countdown in seconds, "수락" and "거절". When the time
// runs out the invitation counts as refused; the chrome's close button (or
// a cancellation from outside) leaves no answer. The main window reads
// ConfirmType after the modal loop. The countdown reads the process clock.
// Main thread only.
#pragma once

#include <QDialog>

#include <chrono>
#include <string>

class QLabel;
class QPushButton;
class QTimer;

namespace talk {

class TFrameFormSubDefault;

enum EConfirmType { cftIgnore = 0, cftRefusal = 1, cftAccept = 2 };

class TfrmComfirmInviteSecretRoom : public QDialog {
 public:
  explicit TfrmComfirmInviteSecretRoom(QWidget* AOwner = nullptr);

  void setMsg(const std::string& aMsg);
  // Starts the countdown; below 5 seconds it runs 30.
  void doCloseTimerEnable(int aExpireSecond);
  void Timer1Timer();

  std::string RoomId;
  EConfirmType ConfirmType() const { return FConfirmType; }

  TFrameFormSubDefault* FrameFormSubDefault1 = nullptr;
  QLabel* lbBeLeftTime = nullptr;
  QLabel* Text1 = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QTimer* Timer1 = nullptr;

 private:
  std::chrono::steady_clock::time_point FStartTime;
  EConfirmType FConfirmType = cftIgnore;
  int FExpireSecond = 30;
};

}  // namespace talk
