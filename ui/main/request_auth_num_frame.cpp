/*
 * Builds the authentication-number screen as a fixed column of rows, then shows or hides those
 * rows for the legacy parameter and runs the countdown. The constructor creates all the controls
 * and connects the ones the frame handles itself; the OK, cancel and resend buttons get no handler
 * here. SetLegacyParam and the two auto-run callbacks have to be set before init, which reads
 * them. From then on Timer1 drives OnTimer1, which updates the label, enables resending and
 * finally clicks the cancel button. Pressing Enter likewise clicks OK, so timer, keyboard and
 * mouse share the buttons' handlers.
 */
#include "ui/main/request_auth_num_frame.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/time/clock.h"
#include "platform/qt/screen_place.h"
#include "ui/chrome/window_chrome.h"
#include "ui/main/login_frame.h"
#include "ui/main/main_images.h"

namespace talk {

namespace {

constexpr int kAuthNumMaxLen = 5;
constexpr int kAuthPasswordMaxLen = 20;
constexpr QRgb kAuthTimeFill = 0xFFE3EEF6;
constexpr const char* kAuthTimeColor = "#14689E";
constexpr const char* kAuthPopup1Text =
    "입력하신 이메일로 인증번호가 발송되었습니다. 이메일에서 인증번호를 확인해주세요.";

// Appends one row to the column. The side margins leave 280 - 2 * 38 = 204 pixels, just enough for
// the 203-pixel boxes. The row's layout is a QHBoxLayout, which the casts in the constructor rely
// on when they need addStretch or an alignment. A negative height leaves the row's height to the
// layout.
QWidget* NewAuthRow(QWidget* aParent, QVBoxLayout* aLayout, const char* aName, int aHeight) {
  auto* row = new QWidget(aParent);
  row->setObjectName(aName);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(38, 0, 38, 0);
  layout->setSpacing(7);
  if (aHeight >= 0) row->setFixedHeight(aHeight);
  aLayout->addWidget(row);
  return row;
}

}  // namespace

TfmRequestAuthNum::TfmRequestAuthNum(QWidget* aParent) : QWidget(aParent) {
  setObjectName("fmRequestAuthNum");
  ApplyLoginScreenStyle(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* list = new QWidget(this);
  list->setObjectName("lbItems");
  list->setFixedSize(280, 395);
  outer->addWidget(list, 0, Qt::AlignCenter);
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  QWidget* row = NewAuthRow(list, rows, "ListBoxItem4", 70);
  Image2 = new vorel::TPreparedPictureLabel(row);
  Image2->SetPreparedPicture(kProgramLogoPicture, &DrawProgramLogo);
  Image2->setAlignment(Qt::AlignCenter);
  row->layout()->setContentsMargins(0, 0, 0, 0);
  row->layout()->addWidget(Image2);
  NewAuthRow(list, rows, "ListBoxItem8", 16);

  ListBoxItem1 = NewAuthRow(list, rows, "ListBoxItem1", 25);
  retLeftTime = new TFillRect(ListBoxItem1, kAuthTimeFill, TFillRect::rcAll, 5);
  retLeftTime->setFixedSize(120, 25);
  auto* timeLayout = new QHBoxLayout(retLeftTime);
  timeLayout->setContentsMargins(0, 0, 0, 0);
  lbBeLeftTime = new QLabel(QString::fromUtf8(kAuthLeftTimeDesignText), retLeftTime);
  // The countdown labels carry <b> tags, which have to be read as markup and not shown as text.
  lbBeLeftTime->setTextFormat(Qt::RichText);
  lbBeLeftTime->setAlignment(Qt::AlignCenter);
  lbBeLeftTime->setStyleSheet(QStringLiteral("color: %1;").arg(kAuthTimeColor));
  timeLayout->addWidget(lbBeLeftTime);
  static_cast<QHBoxLayout*>(ListBoxItem1->layout())->addWidget(retLeftTime, 0, Qt::AlignCenter);
  NewAuthRow(list, rows, "ListBoxItem9", 23);

  ListBoxItem10 = NewAuthRow(list, rows, "ListBoxItem10", 19);
  lbAuthNumber = new QLabel(QStringLiteral("이메일 인증번호"), ListBoxItem10);
  btnFormClose = new QPushButton(QStringLiteral("?"), ListBoxItem10);
  btnFormClose->setObjectName("btnFormClose");
  btnFormClose->setFixedSize(16, 16);
  // It shows a "?"; a screen reader says what it opens instead.
  btnFormClose->setAccessibleName(QStringLiteral("인증번호 안내"));
  btnFormClose->setStyleSheet(
      "QPushButton { border: 1px solid #9AA0A8; border-radius: 8px; color: #6A6F78; font-size: "
      "10px; "
      "background: white; }");
  ListBoxItem10->layout()->addWidget(lbAuthNumber);
  ListBoxItem10->layout()->addWidget(btnFormClose);
  static_cast<QHBoxLayout*>(ListBoxItem10->layout())->addStretch();

  ListBoxItem3 = NewAuthRow(list, rows, "ListBoxItem3", 34);
  edtAuthNumber = new QLineEdit(ListBoxItem3);
  edtAuthNumber->setObjectName("edtAuthNumber");
  // Box, spacing and resend button add up to 106 + 7 + 90 = 203, the width of the password and
  // option boxes below.
  edtAuthNumber->setFixedSize(106, 26);
  edtAuthNumber->setPlaceholderText(QStringLiteral("인증번호 입력"));
  edtAuthNumber->setMaxLength(kAuthNumMaxLen);
  // The rows above hold the boxes' captions; screen readers name them by it.
  edtAuthNumber->setAccessibleName(lbAuthNumber->text());
  btnRequestAuthReSend = new QPushButton(QStringLiteral("인증번호 재전송"), ListBoxItem3);
  btnRequestAuthReSend->setObjectName("btnRequestAuthReSend");
  btnRequestAuthReSend->setFixedSize(90, 25);
  // Its text takes nearly the whole 90 pixels: a smaller type and no
  // padding keep it whole inside the button.
  btnRequestAuthReSend->setStyleSheet(QStringLiteral(
      "QPushButton { border: 1px solid #B8BEC6; border-radius: 2px; background: white; "
      "color: #3A3F46; font-size: 11px; padding: 0px; }"
      "QPushButton:disabled { color: #A9AEB5; border-color: #D3D7DC; }"));
  ListBoxItem3->layout()->addWidget(edtAuthNumber);
  ListBoxItem3->layout()->addWidget(btnRequestAuthReSend);
  static_cast<QHBoxLayout*>(ListBoxItem3->layout())->addStretch();

  ListBoxItem11 = NewAuthRow(list, rows, "ListBoxItem11", 24);
  lbPassword = new QLabel(QStringLiteral("비밀번호(그룹웨어 접속)"), ListBoxItem11);
  ListBoxItem11->layout()->addWidget(lbPassword);
  ListBoxItem2 = NewAuthRow(list, rows, "ListBoxItem2", 34);
  edtPassWord = new QLineEdit(ListBoxItem2);
  edtPassWord->setObjectName("edtPassWord");
  edtPassWord->setFixedSize(203, 26);
  edtPassWord->setEchoMode(QLineEdit::Password);
  edtPassWord->setMaxLength(kAuthPasswordMaxLen);
  edtPassWord->setAccessibleName(lbPassword->text());
  ListBoxItem2->layout()->addWidget(edtPassWord);
  static_cast<QHBoxLayout*>(ListBoxItem2->layout())->addStretch();
  NewAuthRow(list, rows, "ListBoxItem12", 14);

  row = NewAuthRow(list, rows, "ListBoxItem6", 30);
  Edit1 = new QLineEdit(QStringLiteral("   보안 옵션"), row);
  Edit1->setObjectName("Edit1");
  Edit1->setReadOnly(true);
  // The box only holds its option button: Tab goes to the button, named on
  // the accessibility bus, not to an unnamed box with nothing to edit.
  Edit1->setFocusPolicy(Qt::NoFocus);
  Edit1->setFixedSize(203, 26);
  // The button is a child of the box and in no layout, so it is placed by hand: 2 pixels from the
  // right edge (203 - 24 + 22 = 201) and 2 from the top of the 26-pixel box.
  TMSFMXBitmap1 = new QPushButton(QStringLiteral("\u25BE"), Edit1);
  TMSFMXBitmap1->setObjectName("TMSFMXBitmap1");
  TMSFMXBitmap1->setAccessibleName(QStringLiteral("보안 옵션"));
  TMSFMXBitmap1->setFixedSize(22, 22);
  TMSFMXBitmap1->move(203 - 24, 2);
  TMSFMXBitmap1->setStyleSheet(
      "QPushButton { border: none; color: #6A6F78; background: transparent; }");
  row->layout()->addWidget(Edit1);
  static_cast<QHBoxLayout*>(row->layout())->addStretch();

  row = NewAuthRow(list, rows, "ListBoxItem5", 24);
  chkOptionAutoStart = new QCheckBox(QStringLiteral("시작 프로그램 등록"), row);
  row->layout()->addWidget(chkOptionAutoStart);

  row = NewAuthRow(list, rows, "ListBoxItem7", 50);
  btnRequestAuthNumCancel = new QPushButton(QStringLiteral("취소"), row);
  btnRequestAuthNumCancel->setObjectName("btnRequestAuthNumCancel");
  btnRequestAuthNumCancel->setFixedSize(82, 33);
  // Hidden but needed: OnTimer1 clicks it when the time is up. A click from code works on a hidden
  // button but does nothing on a disabled one, so it must stay enabled.
  btnRequestAuthNumCancel->hide();
  btnRequestAuthNumOK = new QPushButton(QStringLiteral("확인"), row);
  btnRequestAuthNumOK->setObjectName("btnRequestAuthNumOK");
  btnRequestAuthNumOK->setFixedSize(82, 33);
  aniIndicator = new QLabel(row);
  aniIndicator->setFixedSize(50, 50);
  aniIndicator->setAlignment(Qt::AlignCenter);
  aniIndicator->hide();
  auto* buttons = static_cast<QHBoxLayout*>(row->layout());
  buttons->addStretch();
  buttons->addWidget(btnRequestAuthNumCancel);
  buttons->addWidget(btnRequestAuthNumOK);
  buttons->addWidget(aniIndicator);
  buttons->addStretch();
  // With the rows at the heights given above they take 363 of the list's 395 pixels. The stretch
  // absorbs the rest, and also what init frees by hiding rows, so the remaining rows stay together
  // at the top.
  rows->addStretch();

  // The callouts.
  Popup1 = new QFrame(this, Qt::Popup);
  Popup1->setObjectName("Popup1");
  Popup1->setFixedSize(220, 92);
  Popup1->setStyleSheet("#Popup1 { background: #FAFAD2; border: 1px solid #C8C27A; }");
  auto* p1 = new QVBoxLayout(Popup1);
  lbPopup1 = new QLabel(QString::fromUtf8(kAuthPopup1Text), Popup1);
  lbPopup1->setWordWrap(true);
  p1->addWidget(lbPopup1);
  Popup2 = new QFrame(this, Qt::Popup);
  Popup2->setObjectName("Popup2");
  Popup2->setFixedSize(203, 83);
  Popup2->setStyleSheet("#Popup2 { background: #F2F2F2; border: 1px solid #D0D0D0; }");
  auto* p2 = new QVBoxLayout(Popup2);
  chkIsPubPC = new QCheckBox(QStringLiteral("공공장소에서 사용하는 PC"), Popup2);
  chkTerminateOtherSess = new QCheckBox(QStringLiteral("나의 다른 단말기 인증 해제"), Popup2);
  p2->addWidget(chkIsPubPC);
  p2->addWidget(chkTerminateOtherSess);

  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  QObject::connect(Timer1, &QTimer::timeout, this, [this] { OnTimer1(); });
  FIndicatorTimer = new QTimer(this);
  // Integer division gives 93 ms a frame, so one turn of the eight dots takes about 744 ms.
  FIndicatorTimer->setInterval(750 / 8);
  QObject::connect(FIndicatorTimer, &QTimer::timeout, this, [this] {
    FIndicatorFrame = (FIndicatorFrame + 1) % 8;
    aniIndicator->setPixmap(LoginBusyFrame(FIndicatorFrame));
  });

  // The callout is 220 pixels wide, so this offset puts it 6 pixels left of the number box and 30
  // above its top.
  QObject::connect(btnFormClose, &QPushButton::clicked, this,
                   [this] { OpenPopup(Popup1, edtAuthNumber, QPoint(-220 - 6, -30)); });
  QObject::connect(TMSFMXBitmap1, &QPushButton::clicked, this,
                   [this] { OpenPopup(Popup2, Edit1, QPoint(0, Edit1->height())); });
  QObject::connect(chkOptionAutoStart, &QCheckBox::toggled, this, [this](bool aOn) {
    // init's setChecked raises this signal too; the flag keeps the value just read from being
    // written back. The second test is needed because calling an unset std::function throws.
    if (!FReadingAutoRun && WriteAutoRun) WriteAutoRun(aOn);
  });
  for (QWidget* w : {static_cast<QWidget*>(edtAuthNumber), static_cast<QWidget*>(edtPassWord),
                     static_cast<QWidget*>(Edit1), static_cast<QWidget*>(chkOptionAutoStart)})
    w->installEventFilter(this);
}

TfmRequestAuthNum::~TfmRequestAuthNum() {
  // The OK button's handler goes first: nothing may sign in while the frame
  // is half destroyed.
  QObject::disconnect(btnRequestAuthNumOK, &QPushButton::clicked, nullptr, nullptr);
  Timer1->stop();
}

// Hiding the row as well as flattening it takes its controls out of the Tab order. A positive
// height shows it again, so init can lay the rows out anew for another parameter.
void TfmRequestAuthNum::SetRowHeight(QWidget* aRow, int aHeight) {
  aRow->setFixedHeight(aHeight);
  aRow->setVisible(aHeight > 0);
}

void TfmRequestAuthNum::init() {
  btnRequestAuthReSend->setEnabled(false);
  const TAuthNumRows rows = AuthNumRowsOf(FLegacyParam);
  SetRowHeight(ListBoxItem1, rows.Time);
  SetRowHeight(ListBoxItem2, rows.PasswordBox);
  SetRowHeight(ListBoxItem3, rows.NumberBox);
  SetRowHeight(ListBoxItem10, rows.NumberLabel);
  SetRowHeight(ListBoxItem11, rows.PasswordLabel);
  if (ReadAutoRun) {
    // The flag must be up during setChecked, because toggled is delivered inside that call.
    FReadingAutoRun = true;
    chkOptionAutoStart->setChecked(ReadAutoRun());
    FReadingAutoRun = false;
  }
  if (rows.Countdown) {
    // Only the start time is stored, and each tick works from the current time, so late or missed
    // timer events do not lengthen the countdown. The first tick comes a second later; until then
    // the label keeps its present text.
    FCountdown.Start(vorel::Clock().Now());
    Timer1->start();
  }
}

void TfmRequestAuthNum::OnTimer1() {
  const TAuthCountdown::TTick tick = FCountdown.Tick(vorel::Clock().Now());
  lbBeLeftTime->setText(QString::fromStdString(tick.Label));
  // A tick only ever enables the button; switching it off for a new countdown is init's job.
  if (tick.ResendEnabled) btnRequestAuthReSend->setEnabled(true);
  if (tick.Expired) {
    // The timer stops before the click, whose handlers run at once and may leave this screen; a
    // later tick would click again.
    Timer1->stop();
    btnRequestAuthNumCancel->click();
  }
}

void TfmRequestAuthNum::ShowWaitMesage() {
  // The first picture is set here because the timer delivers its own only after one interval.
  aniIndicator->setPixmap(LoginBusyFrame(0));
  aniIndicator->show();
  FIndicatorTimer->start();
}

void TfmRequestAuthNum::OpenPopup(QFrame* aPopup, QWidget* aAnchor, QPoint aOffset) {
  // Beside its box, and moved wholly onto the box's screen where it would
  // cross an edge (the callout left of the number box, in a window near the
  // screen's left edge).
  vorel::PlaceOnParentScreen(*aPopup, aAnchor->mapToGlobal(aOffset), aAnchor);
  aPopup->show();
}

// Sees the keys of the four controls registered in the constructor. Both Return and the keypad's
// Enter press OK, and returning true keeps the control from handling the key as well. While OK is
// disabled, click does nothing but the key is still consumed.
bool TfmRequestAuthNum::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(aEvent);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      btnRequestAuthNumOK->click();
      return true;
    }
  }
  return QWidget::eventFilter(aWatched, aEvent);
}

}  // namespace talk
