// The notice card (TFrameMsgNoti) and its window (TfrmMsgNoti).
//
// The card, 270 x 62: a white rectangle with a dark outline whose fill blinks
// to light green and back (1 s each way) while the notice is shown, the
// sender's picture on the left (36 wide, the EE badge drawn on its top left),
// the title in bold and one line of text in "돋움체", and a close button at
// the top right. A click anywhere but the close button is the card's click.
//
// The window is borderless, stays on top, takes no focus and is shown
// without activation, so a notice never takes the keyboard from the window
// the user is typing in. Main thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "ui/notice/noti_center.h"

class QLabel;
class QVariantAnimation;

namespace talk {

class TBitmapButton;

class TFrameMsgNoti : public QWidget {
 public:
  explicit TFrameMsgNoti(QWidget* aParent);
  ~TFrameMsgNoti() override;

  // Frees the previous notice and keeps the new one; with null it stops
  // there. Otherwise shows it and starts the blinking.
  void SetMsgNotiInfo(std::unique_ptr<TNotiCardInfo> aInfo);
  const TNotiCardInfo* MsgNotiInfo() const { return FMsgNotiInfo.get(); }

  void doPlayAlarmAnimation();
  void doStopAlarmAnimation();
  // Stops the blinking and raises OnClose (the close button's click).
  void CloseFrame();
  QColor Fill() const { return FFill; }

  std::function<void()> OnClose;
  std::function<void()> OnClick;

  QLabel* imgUserPic = nullptr;
  QLabel* lbSender = nullptr;
  QLabel* lbMsg = nullptr;
  TBitmapButton* imgCloseBtn = nullptr;

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;

 private:
  std::unique_ptr<TNotiCardInfo> FMsgNotiInfo;
  QVariantAnimation* FAnimation = nullptr;
  QColor FFill;
  bool FPressed = false;
};

class TfrmMsgNoti : public QWidget, public INotiPopup {
 public:
  TfrmMsgNoti();
  ~TfrmMsgNoti() override;

  void SetNotice(std::unique_ptr<TNotiCardInfo> aInfo) override;
  const TNotiCardInfo* Notice() const override;
  void PlaceAt(int aLeft, int aTop) override;
  QPoint Position() const override { return pos(); }
  void HidePopup() override;
  void Repaint() override;

 private:
  TFrameMsgNoti* FFrameMsgNoti = nullptr;
};

std::unique_ptr<INotiPopup> MakeMsgNotiPopup();

}  // namespace talk
