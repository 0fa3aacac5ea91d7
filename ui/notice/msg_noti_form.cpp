#include "ui/notice/msg_noti_form.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

#include "ui/chrome/window_chrome.h"

namespace talk {

namespace {

const QColor kNotiOutline(0x5C, 0x5B, 0x69);
const QColor kNotiBlink(0x95, 0xFF, 0x00);
constexpr int kNotiPicWidth = 36;
constexpr int kNotiBlinkHalfMs = 1000;  // white to green, and back

// The card's texts are drawn in the proportional face. The designed face,
// 돋움체, is the fixed-width Dotum; its stand-in here, Nanum Gothic Coding,
// draws Korean narrower than its fixed advance, so a line of body text
// looked spaced out beside the bold title and ran on to the card's edge.
QLabel* NotiLabel(QWidget* aParent, int aX, int aY, int aW, int aH, bool aBold) {
  auto* l = new QLabel(aParent);
  l->setGeometry(aX, aY, aW, aH);
  QFont f(QStringLiteral("돋움"));
  f.setPixelSize(12);
  f.setBold(aBold);
  l->setFont(f);
  l->setStyleSheet(QStringLiteral("color: #000000; background: transparent;"));
  l->setTextFormat(Qt::PlainText);
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}

// One line, cut with an ellipsis where it does not fit.
void SetOneLine(QLabel* aLabel, const std::string& aText) {
  QString t = QString::fromStdString(aText);
  t.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  aLabel->setText(QFontMetrics(aLabel->font()).elidedText(t, Qt::ElideRight, aLabel->width()));
}

}  // namespace

TFrameMsgNoti::TFrameMsgNoti(QWidget* aParent) : QWidget(aParent), FFill(Qt::white) {
  setFixedSize(kNotiCardWidth, kNotiCardHeight);
  setCursor(Qt::PointingHandCursor);
  imgUserPic = new QLabel(this);
  imgUserPic->setGeometry(13, 10, kNotiPicWidth, kNotiCardHeight - 20);
  imgUserPic->setAlignment(Qt::AlignCenter);
  imgUserPic->setAttribute(Qt::WA_TransparentForMouseEvents);
  lbSender = NotiLabel(this, 56, 16, 177, 17, true);
  // The text keeps the card's left padding (13) on its right too.
  lbMsg = NotiLabel(this, 56, 33, kNotiCardWidth - 13 - 56, 19, false);
  imgCloseBtn = new TBitmapButton(this, 25, 25);
  imgCloseBtn->SetImageName("btnSysCloseB");
  imgCloseBtn->move(243, 0);
  imgCloseBtn->setCursor(Qt::PointingHandCursor);
  QObject::connect(imgCloseBtn, &QAbstractButton::clicked, this, [this] { CloseFrame(); });

  FAnimation = new QVariantAnimation(this);
  FAnimation->setDuration(2 * kNotiBlinkHalfMs);
  FAnimation->setStartValue(QColor(Qt::white));
  FAnimation->setKeyValueAt(0.5, kNotiBlink);
  FAnimation->setEndValue(QColor(Qt::white));
  FAnimation->setLoopCount(-1);
  QObject::connect(FAnimation, &QVariantAnimation::valueChanged, this,
                   [this](const QVariant& aValue) {
                     FFill = aValue.value<QColor>();
                     update();
                   });
}

TFrameMsgNoti::~TFrameMsgNoti() {
  FAnimation->stop();
}

void TFrameMsgNoti::SetMsgNotiInfo(std::unique_ptr<TNotiCardInfo> aInfo) {
  FMsgNotiInfo = std::move(aInfo);
  if (!FMsgNotiInfo) return;
  SetOneLine(lbSender, FMsgNotiInfo->MsgTitle);
  SetOneLine(lbMsg, FMsgNotiInfo->MsgBody);
  // A screen reader reads the card by its title and body, and the window
  // by the title.
  setAccessibleName(QString::fromStdString(FMsgNotiInfo->MsgTitle));
  setAccessibleDescription(QString::fromStdString(FMsgNotiInfo->MsgBody));
  window()->setWindowTitle(QString::fromStdString(FMsgNotiInfo->MsgTitle));
  // A notice without a picture shows none, not the last sender's. The
  // picture gets the pixels of the screen's ratio (the sender's picture has
  // more than the 36 shown).
  const qreal ratio = devicePixelRatioF();
  const QSize side = (QSizeF(kNotiPicWidth, kNotiPicWidth) * ratio).toSize();
  QImage pic;
  if (!FMsgNotiInfo->SenderImg.isNull()) {
    pic = FMsgNotiInfo->SenderImg.scaled(side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    pic.setDevicePixelRatio(ratio);
  }
  if (!FMsgNotiInfo->EE36Img.isNull()) {
    if (pic.isNull()) {
      pic = QImage(side, QImage::Format_ARGB32_Premultiplied);
      pic.setDevicePixelRatio(ratio);
      pic.fill(Qt::transparent);
    }
    QPainter p(&pic);
    p.drawImage(QPoint(2, 2), FMsgNotiInfo->EE36Img);
  }
  imgUserPic->setPixmap(pic.isNull() ? QPixmap() : QPixmap::fromImage(pic));
  doPlayAlarmAnimation();
}

void TFrameMsgNoti::doPlayAlarmAnimation() {
  FFill = Qt::white;
  FAnimation->stop();
  FAnimation->start();
  update();
}

void TFrameMsgNoti::doStopAlarmAnimation() {
  FAnimation->stop();
  FFill = Qt::white;
  update();
}

void TFrameMsgNoti::CloseFrame() {
  doStopAlarmAnimation();
  if (OnClose) OnClose();
}

void TFrameMsgNoti::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), FFill);
  p.setPen(kNotiOutline);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TFrameMsgNoti::mousePressEvent(QMouseEvent* aEvent) {
  FPressed = aEvent->button() == Qt::LeftButton;
}

void TFrameMsgNoti::mouseReleaseEvent(QMouseEvent* aEvent) {
  const bool click = FPressed && aEvent->button() == Qt::LeftButton &&
                     rect().contains(aEvent->position().toPoint());
  FPressed = false;
  // The handler may put this card away or end the whole centre: nothing of
  // this object is touched after it.
  if (click && OnClick) {
    auto handler = OnClick;
    handler();
  }
}

// ---------------------------------------------------------------- TfrmMsgNoti

TfrmMsgNoti::TfrmMsgNoti()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint) {
  setObjectName(QStringLiteral("frmMsgNoti"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(kNotiCardWidth, kNotiCardHeight);
  FFrameMsgNoti = new TFrameMsgNoti(this);
  FFrameMsgNoti->move(0, 0);
  FFrameMsgNoti->OnClose = [this] {
    if (OnClose) OnClose(this);
  };
  // The click is handled once the card's own mouse event is over: its
  // handler may end the session, and with it the centre and this window.
  FFrameMsgNoti->OnClick = [this] {
    QTimer::singleShot(0, this, [this] {
      if (OnClick) OnClick(this);
    });
  };
}

TfrmMsgNoti::~TfrmMsgNoti() {
  FFrameMsgNoti->OnClose = nullptr;
  FFrameMsgNoti->OnClick = nullptr;
}

void TfrmMsgNoti::SetNotice(std::unique_ptr<TNotiCardInfo> aInfo) {
  if (!aInfo) FFrameMsgNoti->doStopAlarmAnimation();
  FFrameMsgNoti->SetMsgNotiInfo(std::move(aInfo));
}

const TNotiCardInfo* TfrmMsgNoti::Notice() const {
  return FFrameMsgNoti->MsgNotiInfo();
}

void TfrmMsgNoti::PlaceAt(int aLeft, int aTop) {
  setGeometry(aLeft, aTop, kNotiCardWidth, kNotiCardHeight);
  show();
  raise();
  update();
}

void TfrmMsgNoti::HidePopup() {
  FFrameMsgNoti->doStopAlarmAnimation();
  hide();
}

void TfrmMsgNoti::Repaint() {
  update();
  FFrameMsgNoti->update();
}

std::unique_ptr<INotiPopup> MakeMsgNotiPopup() {
  return std::make_unique<TfrmMsgNoti>();
}

}  // namespace talk
