// The login screen (TfmLogin): the e-mail address that serves as user id
// and, for an account in legacy mode, the groupware password. It only holds
// the controls; TLoginFlow (login_flow.h) checks the input and signs in.
//
// Layout: a 276 x 356 centred block with the logo, the "signing in" layout
// (lyLoginProcessing, animated) and the rows of lbItems, whose heights
// follow the layout (device or legacy, LoginRowsOf). Enter in either box
// clicks btnLogin; every key-up in the e-mail box calls
// onMailInputKeyDownEvent. Main thread only.
#pragma once

#include <QWidget>
#include <functional>

#include "platform/qt/prepared_picture_label.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace talk {

class TfmLogin : public QWidget {
 public:
  explicit TfmLogin(QWidget* aParent = nullptr);

  bool Legacy() const { return FLegacy; }
  void setLegacy(bool Value);
  void setIsLoginProcessing(bool Value);

  std::function<void()> onMailInputKeyDownEvent;

  QWidget* lyCenter = nullptr;
  vorel::TPreparedPictureLabel* Image2 = nullptr;
  QWidget* lyLoginProcessing = nullptr;
  QLabel* imgLoginProcessing = nullptr;
  QLabel* lbLoginProcessing = nullptr;
  QWidget* lbItems = nullptr;
  QWidget* ListBoxItem2 = nullptr;
  QWidget* ListBoxItem3 = nullptr;
  QWidget* ListBoxItem4 = nullptr;
  QWidget* ListBoxItem9 = nullptr;
  QWidget* ListBoxItem5 = nullptr;
  QWidget* ListBoxItem11 = nullptr;
  QWidget* ListBoxItem10 = nullptr;
  QWidget* ListBoxItem8 = nullptr;
  QWidget* ListBoxItem6 = nullptr;
  QWidget* ListBoxItem7 = nullptr;
  QLabel* lbNotice = nullptr;
  QLabel* lbNoticeDeviceAuth = nullptr;
  QLabel* lbEMail = nullptr;
  QLineEdit* edtEMail = nullptr;
  QLabel* lbPassword = nullptr;
  QLineEdit* edtPassword = nullptr;
  QCheckBox* chkAutoLogin = nullptr;
  QPushButton* btnLogin = nullptr;

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  void SetRowHeight(QWidget* aRow, int aHeight);

  bool FLegacy = false;
  bool FIsLoginProcessing = false;
  QTimer* FAnimation = nullptr;
  int FAnimationFrame = 0;
};

// The look of the login screens: Nanum fonts (through the Windows names),
// the blue button, light edit boxes. The authentication-number screen wears
// it as a style sheet; the login screen, the first one shown, gets the same
// look from cheaper widget properties.
void ApplyLoginScreenStyle(QWidget* aFrame);

}  // namespace talk
