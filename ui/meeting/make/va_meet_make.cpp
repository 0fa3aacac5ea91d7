/*
 * Builds a small frameless dialog with one title field and ends it with a different result code
 * for each way out. The caller may place it at the pointer, runs it through ShowModal and then
 * reads MeetTitle, which still returns the field's text after the dialog has closed.
 */
#include "ui/meeting/make/va_meet_make.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/chrome/window_chrome.h"

namespace talk {

TfrmVAMeetMake::TfrmVAMeetMake(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName("frmVAMeetMake");
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setWindowTitle(QStringLiteral("회의룸 생성"));
  setFixedSize(304, 144);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  FrameFormSubDefault1 = new TFrameFormSubDefault(this);
  FrameFormSubDefault1->init(this, false, "회의룸 생성", false);
  FrameFormSubDefault1->btnFormMin->hide();
  outer->addWidget(FrameFormSubDefault1);
  // The cast relies on the frame's content area having a vertical box layout; another layout type
  // there would make it invalid.
  auto* area = static_cast<QVBoxLayout*>(FrameFormSubDefault1->ContentArea()->layout());
  area->setContentsMargins(12, 10, 12, 10);

  lyContent = new QWidget(this);
  auto* content = new QVBoxLayout(lyContent);
  content->setContentsMargins(0, 0, 0, 0);
  auto* titleRow = new QHBoxLayout;
  Label1 = new QLabel(QStringLiteral("방 제목"), lyContent);
  edtMeetTitle = new QLineEdit(lyContent);
  edtMeetTitle->setObjectName("edtMeetTitle");
  edtMeetTitle->setFixedSize(204, 22);
  edtMeetTitle->setAccessibleName(QStringLiteral("방 제목"));
  Label1->setBuddy(edtMeetTitle);
  titleRow->addWidget(Label1);
  titleRow->addWidget(edtMeetTitle);
  content->addLayout(titleRow);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnCancel = new QPushButton(QStringLiteral("취소"), lyContent);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setFixedSize(64, 26);
  // The picture button carries its caption as a label over it; its
  // accessible name is that caption.
  btnMake = new QPushButton(lyContent);
  btnMake->setObjectName("btnMake");
  btnMake->setFixedSize(64, 26);
  btnMake->setAccessibleName(QStringLiteral("생성"));
  // As the default button it also answers Enter in the title field, which then ends the dialog
  // with result 1.
  btnMake->setDefault(true);
  btnMake->setStyleSheet(
      "QPushButton { background: #3A7BD5; border: none; border-radius: 3px; }"
      "QPushButton:hover { background: #4C8BE0; }");
  Label3 = new QLabel(QStringLiteral("생성"), btnMake);
  Label3->setAlignment(Qt::AlignCenter);
  Label3->setStyleSheet("color: white;");
  // The label covers the whole button, so it lets the pointer through and presses and hover reach
  // btnMake.
  Label3->setAttribute(Qt::WA_TransparentForMouseEvents);
  Label3->setGeometry(0, 0, 64, 26);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnMake);
  content->addLayout(buttons);
  area->addWidget(lyContent);

  QObject::connect(btnMake, &QPushButton::clicked, this, [this] { done(1); });
  QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { done(2); });
  // Escape gives the same result as this button, since QDialog's reject also ends with 0.
  QObject::connect(FrameFormSubDefault1->btnFormClose, &QAbstractButton::clicked, this,
                   [this] { done(0); });
}

// With the fixed size of 304 x 144, a pointer at (1000, 800) gives x = 1000 - 152 = 848 and y =
// 800 - 144 = 656, before the limits of the screen apply.
void TfrmVAMeetMake::PlaceAtPointer(int aX, int aY) {
  int x = aX - width() / 2;
  int y = aY - height();
  if (const QScreen* screen = QGuiApplication::screenAt(QPoint(aX, aY))
                                  ? QGuiApplication::screenAt(QPoint(aX, aY))
                                  : QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // QRect::right() is the last column inside the area, hence the + 1: an area from 0 to 1919
    // allows x up to 1920 - 304 = 1616. The inner max keeps the upper limit from falling below the
    // lower one on a tiny screen, which std::clamp does not permit.
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - width()));
    y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - height()));
  }
  move(x, y);
}

std::string TfrmVAMeetMake::MeetTitle() const {
  return edtMeetTitle->text().toStdString();
}

// The focus is set after the base handler at each showing, so the user can type the title at once.
void TfrmVAMeetMake::showEvent(QShowEvent* aEvent) {
  QDialog::showEvent(aEvent);
  edtMeetTitle->setFocus(Qt::OtherFocusReason);
}

}  // namespace talk
