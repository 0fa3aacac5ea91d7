/*
 * Builds a modal-style notice whose button and single-shot timer both end in done(1), so exec()
 * returns 1 by either path. The constructor only prepares the timer, and showEvent starts it.
 */
#include "ui/update/update_alert.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace talk {

TUpdateAlert::TUpdateAlert(QWidget* aOwner, int aAutoStartMs) : QDialog(aOwner) {
  setObjectName(QStringLiteral("UpdateAlert"));
  setWindowTitle(QStringLiteral("보렐톡 업데이트 알림"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setFixedSize(297, 115);
  // The id selector keeps the border off the child widgets, which a bare rule would also style.
  setStyleSheet(QStringLiteral("#UpdateAlert { background: #FFFFFF; border: 1px solid #3295E6; }"));
  auto* outer = new QVBoxLayout(this);
  // One pixel all round keeps the children from covering the border.
  outer->setContentsMargins(1, 1, 1, 1);
  outer->setSpacing(0);
  lbText = new QLabel(
      QStringLiteral("보렐톡 업데이트가 존재합니다.  10초 후에 자동으로 업데이트를 시작합니다."),
      this);
  lbText->setWordWrap(true);
  lbText->setAlignment(Qt::AlignCenter);
  lbText->setContentsMargins(16, 0, 16, 0);
  lbText->setStyleSheet(QStringLiteral("color: #333333;"));
  // The stretch gives the label the height the bar leaves: 115 - 2 - 36 = 77.
  outer->addWidget(lbText, 1);
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("UpdateAlertBar"));
  bar->setFixedHeight(36);
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setStyleSheet(QStringLiteral("#UpdateAlertBar { background: #3295E6; }"));
  auto* barLayout = new QVBoxLayout(bar);
  barLayout->setContentsMargins(0, 0, 0, 0);
  btnUpdate = new QPushButton(QStringLiteral("지금 업데이트"), bar);
  btnUpdate->setFlat(true);
  btnUpdate->setCursor(Qt::PointingHandCursor);
  btnUpdate->setStyleSheet(
      QStringLiteral("QPushButton { color: #FFFFFF; border: none; font-weight: bold; }"));
  barLayout->addWidget(btnUpdate);
  outer->addWidget(bar);
  QObject::connect(btnUpdate, &QPushButton::clicked, this, [this] { done(1); });
  Timer1.setSingleShot(true);
  Timer1.setInterval(aAutoStartMs);
  QObject::connect(&Timer1, &QTimer::timeout, this, [this] { done(1); });
}

void TUpdateAlert::showEvent(QShowEvent* aEvent) {
  QDialog::showEvent(aEvent);
  // On a 1920 x 1080 screen at the origin: (959, 539) - (148, 57) = (811, 482). Without a screen
  // the position stays as it was.
  if (QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
  // Started here so that time before showing does not count; another show restarts the full
  // interval.
  Timer1.start();
}

}  // namespace talk
