// The authentication-number screen (TfmRequestAuthNum): after a device login
// it asks for the 5-digit number mailed to the address or, when the gateway
// put the account into a legacy mode, for the groupware password, with a
// 300-second countdown (TAuthCountdown). It holds the controls and runs the
// countdown; TLoginFlow (login_flow.h) binds its buttons.
//
// init() lays the rows out for LegacyParam, shows the start-with-the-desktop
// state and (unless lpAll) starts the countdown; when it runs out the cancel
// button is clicked, which the flow turns into the way back to the login
// screen. Main thread only.
#pragma once

#include <QWidget>
#include <functional>

#include "platform/qt/prepared_picture_label.h"
#include "ui/main/login_presenter.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace talk {

class TFillRect;

class TfmRequestAuthNum : public QWidget {
 public:
  explicit TfmRequestAuthNum(QWidget* aParent = nullptr);
  ~TfmRequestAuthNum() override;

  TLegacyParam LegacyParam() const { return FLegacyParam; }
  void SetLegacyParam(TLegacyParam aValue) { FLegacyParam = aValue; }
  bool IsLegacyAuth() const { return IsLegacyAuthParam(FLegacyParam); }

  void init();
  // Shows and runs the busy indicator.
  void ShowWaitMesage();
  // One countdown tick (Timer1 calls it every second).
  void OnTimer1();

  // The start-with-the-desktop entry: read by init, written when the box
  // changes. Unset: nothing is read or written.
  std::function<bool()> ReadAutoRun;
  std::function<void(bool)> WriteAutoRun;

  vorel::TPreparedPictureLabel* Image2 = nullptr;
  QWidget* ListBoxItem1 = nullptr;
  TFillRect* retLeftTime = nullptr;
  QLabel* lbBeLeftTime = nullptr;
  QWidget* ListBoxItem10 = nullptr;
  QLabel* lbAuthNumber = nullptr;
  QPushButton* btnFormClose = nullptr;  // the info button that opens Popup1
  QWidget* ListBoxItem3 = nullptr;
  QLineEdit* edtAuthNumber = nullptr;
  QPushButton* btnRequestAuthReSend = nullptr;
  QWidget* ListBoxItem11 = nullptr;
  QLabel* lbPassword = nullptr;
  QWidget* ListBoxItem2 = nullptr;
  QLineEdit* edtPassWord = nullptr;
  QLineEdit* Edit1 = nullptr;
  QPushButton* TMSFMXBitmap1 = nullptr;  // the option button that opens Popup2
  QCheckBox* chkOptionAutoStart = nullptr;
  QPushButton* btnRequestAuthNumCancel = nullptr;
  QPushButton* btnRequestAuthNumOK = nullptr;
  QLabel* aniIndicator = nullptr;
  QFrame* Popup1 = nullptr;
  QLabel* lbPopup1 = nullptr;
  QFrame* Popup2 = nullptr;
  QCheckBox* chkIsPubPC = nullptr;
  QCheckBox* chkTerminateOtherSess = nullptr;
  QTimer* Timer1 = nullptr;
  TAuthCountdown& Countdown() { return FCountdown; }

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  void SetRowHeight(QWidget* aRow, int aHeight);
  void OpenPopup(QFrame* aPopup, QWidget* aAnchor, QPoint aOffset);

  TLegacyParam FLegacyParam = lpDefault;
  TAuthCountdown FCountdown;
  QTimer* FIndicatorTimer = nullptr;
  int FIndicatorFrame = 0;
  bool FReadingAutoRun = false;
};

}  // namespace talk
