/*
 * Builds the crash notice in its constructor and turns each way of closing it into a modal result.
 * The crash flow fills mmExceptionMessage, runs exec() and converts the returned number into its
 * report and restart decision, so the numbers passed to done() are the contract between the two.
 */
#include "ui/mainwin/exception_alarm.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/chrome/window_chrome.h"
#include "ui/mainwin/main_presenter.h"

namespace talk {

TfrmExceptionAlarm::TfrmExceptionAlarm(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName("frmExceptionAlarm");
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setWindowTitle(QStringLiteral("QelloTalk 오류 안내"));
  setFixedSize(450, 280);
  // The selector uses the object name set above, so the white background applies to the dialog
  // alone and is not inherited by its children.
  setStyleSheet("#frmExceptionAlarm{background:white}");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  // The dialog title bar, without its minimise button.
  FrameFormSubDefault1 = new TFrameFormSubDefault(this);
  FrameFormSubDefault1->init(this, false, "QelloTalk 오류 안내", false);
  if (FrameFormSubDefault1->btnFormMin) FrameFormSubDefault1->btnFormMin->hide();
  outer->addWidget(FrameFormSubDefault1);
  FrameCaption = FrameFormSubDefault1->lbCaption;
  FrameCloseButton = FrameFormSubDefault1->btnFormClose;
  auto* content = FrameFormSubDefault1->ContentArea();
  auto* body = new QWidget(content);
  // The cast relies on the content area having a QVBoxLayout.
  static_cast<QVBoxLayout*>(content->layout())->addWidget(body, 1);
  auto* bl = new QVBoxLayout(body);
  bl->setContentsMargins(20, 20, 20, 20);
  auto grey = [&](const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), body);
    l->setWordWrap(true);
    l->setStyleSheet("color:#666666;font-weight:bold");
    bl->addWidget(l);
  };
  grey("보렐톡에서 문제가 발생하여 프로그램을 다시 시작해야 합니다.");
  grey(
      "오류를 보고해주시면 사용자 환경 개선에 많은 도움이 되오니 오류를 보고해주시면 "
      "감사하겠습니다.");
  auto* err = new QLabel(QStringLiteral("오류 메시지"), body);
  err->setStyleSheet("color:red");
  bl->addWidget(err);
  mmExceptionMessage = new QPlainTextEdit(body);
  mmExceptionMessage->setObjectName("mmExceptionMessage");
  mmExceptionMessage->setReadOnly(true);
  // The stretch of 1 gives the memo the height left over by the labels and buttons; a long message
  // scrolls inside it.
  bl->addWidget(mmExceptionMessage, 1);
  auto* buttons = new QHBoxLayout();
  btnOK = new QPushButton(QStringLiteral("확 인( 오류보고후 재시작 )"), body);
  btnExit = new QPushButton(QStringLiteral("종 료"), body);
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnExit);
  bl->addLayout(buttons);

  connect(btnOK, &QPushButton::clicked, this, [this] { done(kAlarmReportRestart); });
  connect(btnExit, &QPushButton::clicked, this, [this] { done(kAlarmExit); });
  // 0 equals QDialog::Rejected, so Esc gives the same result as the close button.
  connect(FrameCloseButton, &QAbstractButton::clicked, this, [this] { done(0); });

  // Works because the fixed size is already set. On a 1920 x 1080 area at the origin the centres
  // are (959, 539) and (224, 139), which puts the corner at (735, 400).
  if (auto* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

}  // namespace talk
