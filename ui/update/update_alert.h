// The update notice (TUpdateAlert): a borderless, stay-on-top box of 297 x
// 115 in the middle of the screen, "보렐톡 업데이트가 존재합니다.  10초 후에 자동으로
// 업데이트를 시작합니다." above a blue bar with the button "지금 업데이트". The
// button, or its 10 s timer, closes it with result 1.
#pragma once

#include <QDialog>
#include <QTimer>

class QLabel;
class QPushButton;

namespace talk {

class TUpdateAlert : public QDialog {
 public:
  explicit TUpdateAlert(QWidget* aOwner, int aAutoStartMs = 10000);

  QLabel* lbText = nullptr;
  QPushButton* btnUpdate = nullptr;
  QTimer Timer1;

 protected:
  void showEvent(QShowEvent* aEvent) override;
};

}  // namespace talk
