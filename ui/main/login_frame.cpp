#include "ui/main/login_frame.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/qt/fonts.h"
#include "platform/qt/prepared_picture_label.h"
#include "ui/main/login_presenter.h"
#include "ui/main/main_images.h"

namespace talk {

namespace {

constexpr int kLoginMaxInput = 50;
// The animation: eight pictures in 0.75 s, looping.
constexpr int kLoginAnimationStepMs = 750 / 8;

QWidget* NewRow(QWidget* aParent, QVBoxLayout* aLayout, const char* aName) {
  auto* row = new QWidget(aParent);
  row->setObjectName(aName);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  aLayout->addWidget(row);
  return row;
}

// The login screen's look without a style sheet over the whole frame (a
// frame-wide sheet makes every child go through the sheet's style when it is
// first shown, the costliest step of drawing the first screen): the font and
// the labels' colour as plain widget properties, and small sheets on the
// edit boxes and the button only (a widget's own sheet takes the
// application's font, not its parent's: the sheets name the font too). It
// looks the same as ApplyLoginScreenStyle.
QFont LoginFont() {
  QFont font(vorel::ProgramFontFamily(QString::fromUtf8("맑은 고딕")));
  font.setPixelSize(12);
  // One face for all its text: Qt otherwise opens the face again for the
  // Hangul text (it shares a face between scripts only where fontconfig says
  // the family covers English, which it does not say of NanumGothic), each
  // opening a fontconfig match on the way to the first screen. The screen's
  // texts, an e-mail address and a password's dots are all in the face; a
  // character that is not shows as a box instead of in another face.
  font.setStyleStrategy(QFont::NoFontMerging);
  return font;
}

// An edit box lays an empty line out in the application's font as it is
// made, before it takes its own. Made while the application's default is
// the screen's font, that line takes the face the screen opens anyway
// instead of one of its own (a fontconfig match and a font file on the way
// to the first screen). Only the default changes, only for the
// constructors, and no widget is told.
class TMadeInFont {
 public:
  explicit TMadeInFont(const QFont& aFont) : FSaved(QGuiApplication::font()) {
    QGuiApplication::setFont(aFont);
  }
  ~TMadeInFont() { QGuiApplication::setFont(FSaved); }
  TMadeInFont(const TMadeInFont&) = delete;
  TMadeInFont& operator=(const TMadeInFont&) = delete;

 private:
  QFont FSaved;
};

void ApplyLoginLook(TfmLogin* aFrame) {
  const QFont font = LoginFont();
  // On every widget, not through the frame: under a style-sheeted parent a
  // widget's font would not follow the frame's.
  aFrame->setFont(font);
  for (QWidget* w : aFrame->findChildren<QWidget*>()) w->setFont(font);
  QFont bold = font;
  bold.setBold(true);
  aFrame->lbNotice->setFont(bold);
  for (QLabel* label : aFrame->findChildren<QLabel*>()) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(0x33, 0x33, 0x33));
    label->setPalette(pal);
  }
  const QString family = font.family();
  const QString edit =
      QStringLiteral(
          "QLineEdit { font-family: \"%1\"; font-size: 12px; border: 1px solid #C5C9CF; "
          "border-radius: 2px; padding: 0 4px; background: white; color: #333333; }"
          "QLineEdit:focus { border-color: #3295E6; }")
          .arg(family);
  aFrame->edtEMail->setStyleSheet(edit);
  aFrame->edtPassword->setStyleSheet(edit);
  aFrame->btnLogin->setStyleSheet(
      QStringLiteral(
          "QPushButton { font-family: \"%1\"; font-size: 12px; font-weight: bold; background: "
          "#3295E6; color: white; border: none; border-radius: 3px; }"
          "QPushButton:disabled { background: #A9CDEE; }")
          .arg(family));
}

}  // namespace

void ApplyLoginScreenStyle(QWidget* aFrame) {
  // The font goes in the sheet too: a sheet's rules would otherwise give the
  // children the application's font instead of the frame's.
  aFrame->setStyleSheet(
      QStringLiteral("QWidget { font-family: \"%1\"; font-size: 12px; }")
          .arg(LoginFont().family()) +
      "QLabel#lbNotice { font-weight: bold; }"
      "QLineEdit { border: 1px solid #C5C9CF; border-radius: 2px; padding: 0 4px; background: "
      "white; "
      "color: #333333; }"
      "QLineEdit:focus { border-color: #3295E6; }"
      "QPushButton#btnLogin, QPushButton#btnRequestAuthNumOK { background: #3295E6; color: white; "
      "border: none; border-radius: 3px; font-weight: bold; }"
      "QPushButton#btnLogin:disabled, QPushButton#btnRequestAuthNumOK:disabled { background: "
      "#A9CDEE; }"
      "QLabel { color: #333333; }");
}

TfmLogin::TfmLogin(QWidget* aParent) : QWidget(aParent) {
  setObjectName("fmLogin");
  setAttribute(Qt::WA_StyledBackground);
  // The children are made in the screen's font: an edit box lays its text
  // out once as it is made, and in the application's font that is a search
  // for a face this system does not have.
  setFont(LoginFont());
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  lyCenter = new QWidget(this);
  lyCenter->setFixedSize(276, 356);
  outer->addWidget(lyCenter, 0, Qt::AlignHCenter | Qt::AlignTop);
  auto* center = new QVBoxLayout(lyCenter);
  center->setContentsMargins(0, 0, 0, 0);
  center->setSpacing(0);

  Image2 = new vorel::TPreparedPictureLabel(lyCenter);
  Image2->setFixedHeight(70);
  Image2->setAlignment(Qt::AlignCenter);
  Image2->SetPreparedPicture(kProgramLogoPicture, &DrawProgramLogo);
  center->addWidget(Image2);

  lyLoginProcessing = new QWidget(lyCenter);
  auto* proc = new QVBoxLayout(lyLoginProcessing);
  proc->setContentsMargins(0, 40, 0, 0);
  imgLoginProcessing = new QLabel(lyLoginProcessing);
  imgLoginProcessing->setFixedSize(45, 45);
  lbLoginProcessing = new QLabel(QStringLiteral("로그인 중입니다."), lyLoginProcessing);
  lbLoginProcessing->setAlignment(Qt::AlignCenter);
  proc->addWidget(imgLoginProcessing, 0, Qt::AlignHCenter);
  proc->addWidget(lbLoginProcessing);
  proc->addStretch();
  center->addWidget(lyLoginProcessing, 1);
  FAnimation = new QTimer(this);
  FAnimation->setInterval(kLoginAnimationStepMs);
  QObject::connect(FAnimation, &QTimer::timeout, this, [this] {
    FAnimationFrame = (FAnimationFrame + 1) % 8;
    imgLoginProcessing->setPixmap(LoginBusyFrame(FAnimationFrame));
  });

  lbItems = new QWidget(lyCenter);
  auto* rows = new QVBoxLayout(lbItems);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  ListBoxItem2 = NewRow(lbItems, rows, "ListBoxItem2");
  ListBoxItem3 = NewRow(lbItems, rows, "ListBoxItem3");
  lbNotice = new QLabel(QStringLiteral("인증을 위해 사용자 정보를 입력해주세요."), ListBoxItem3);
  lbNotice->setObjectName("lbNotice");
  lbNotice->setAlignment(Qt::AlignCenter);
  ListBoxItem3->layout()->addWidget(lbNotice);
  ListBoxItem4 = NewRow(lbItems, rows, "ListBoxItem4");
  lbNoticeDeviceAuth = new QLabel(QStringLiteral("디바이스 인증이 필요합니다."), ListBoxItem4);
  lbNoticeDeviceAuth->setAlignment(Qt::AlignCenter);
  ListBoxItem4->layout()->addWidget(lbNoticeDeviceAuth);
  ListBoxItem9 = NewRow(lbItems, rows, "ListBoxItem9");
  lbEMail = new QLabel(QStringLiteral("이메일 주소"), ListBoxItem9);
  static_cast<QHBoxLayout*>(ListBoxItem9->layout())->setContentsMargins(38, 0, 0, 0);
  ListBoxItem9->layout()->addWidget(lbEMail);
  ListBoxItem5 = NewRow(lbItems, rows, "ListBoxItem5");
  {
    const TMadeInFont made(font());
    edtEMail = new QLineEdit(ListBoxItem5);
  }
  edtEMail->setObjectName("edtEMail");
  edtEMail->setFixedSize(200, 26);
  edtEMail->setPlaceholderText(QStringLiteral("이메일 주소 입력"));
  edtEMail->setMaxLength(kLoginMaxInput);
  // The row above holds its caption; screen readers name the box by it.
  edtEMail->setAccessibleName(lbEMail->text());
  static_cast<QHBoxLayout*>(ListBoxItem5->layout())->addWidget(edtEMail, 0, Qt::AlignCenter);
  ListBoxItem11 = NewRow(lbItems, rows, "ListBoxItem11");
  lbPassword = new QLabel(QStringLiteral("비밀번호"), ListBoxItem11);
  static_cast<QHBoxLayout*>(ListBoxItem11->layout())->setContentsMargins(38, 0, 0, 0);
  ListBoxItem11->layout()->addWidget(lbPassword);
  ListBoxItem10 = NewRow(lbItems, rows, "ListBoxItem10");
  {
    const TMadeInFont made(font());
    edtPassword = new QLineEdit(ListBoxItem10);
  }
  edtPassword->setObjectName("edtPassword");
  edtPassword->setFixedSize(200, 26);
  edtPassword->setEchoMode(QLineEdit::Password);
  edtPassword->setPlaceholderText(QStringLiteral("비밀번호 입력"));
  edtPassword->setMaxLength(kLoginMaxInput);
  edtPassword->setAccessibleName(lbPassword->text());
  static_cast<QHBoxLayout*>(ListBoxItem10->layout())->addWidget(edtPassword, 0, Qt::AlignCenter);
  ListBoxItem8 = NewRow(lbItems, rows, "ListBoxItem8");
  chkAutoLogin = new QCheckBox(QStringLiteral("실행 시 자동 로그인"), ListBoxItem8);
  static_cast<QHBoxLayout*>(ListBoxItem8->layout())->setContentsMargins(38, 0, 0, 0);
  ListBoxItem8->layout()->addWidget(chkAutoLogin);
  ListBoxItem6 = NewRow(lbItems, rows, "ListBoxItem6");
  ListBoxItem6->setFixedHeight(28);
  ListBoxItem7 = NewRow(lbItems, rows, "ListBoxItem7");
  ListBoxItem7->setFixedHeight(38);
  btnLogin = new QPushButton(QStringLiteral("확인"), ListBoxItem7);
  btnLogin->setObjectName("btnLogin");
  btnLogin->setFixedSize(82, 33);
  static_cast<QHBoxLayout*>(ListBoxItem7->layout())->addWidget(btnLogin, 0, Qt::AlignCenter);
  ListBoxItem5->setFixedHeight(36);
  rows->addStretch();
  center->addWidget(lbItems, 1);

  ApplyLoginLook(this);

  // Construction: the list shown, the "signing in" layout hidden.
  lyLoginProcessing->hide();
  edtEMail->installEventFilter(this);
  edtPassword->installEventFilter(this);
  FLegacy = true;  // so that the first setLegacy applies its rows
  setLegacy(false);
}

void TfmLogin::SetRowHeight(QWidget* aRow, int aHeight) {
  aRow->setFixedHeight(aHeight);
  aRow->setVisible(aHeight > 0);
}

void TfmLogin::setLegacy(bool Value) {
  FLegacy = Value;
  const TLoginRows rows = LoginRowsOf(Value);
  SetRowHeight(ListBoxItem2, rows.Spacer);
  SetRowHeight(ListBoxItem3, rows.Notice);
  SetRowHeight(ListBoxItem4, rows.DeviceNotice);
  SetRowHeight(ListBoxItem9, rows.EmailLabel);
  SetRowHeight(ListBoxItem11, rows.PasswordLabel);
  SetRowHeight(ListBoxItem10, rows.PasswordBox);
  SetRowHeight(ListBoxItem8, rows.AutoLogin);
}

void TfmLogin::setIsLoginProcessing(bool Value) {
  if (Value == FIsLoginProcessing) return;
  FIsLoginProcessing = Value;
  if (Value) {
    // Drawn when the animation first runs, not while the screen is built.
    imgLoginProcessing->setPixmap(LoginBusyFrame(FAnimationFrame));
    FAnimation->start();
  } else
    FAnimation->stop();
  lyLoginProcessing->setVisible(Value);
  lbItems->setVisible(!Value);
}

bool TfmLogin::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == edtEMail || aWatched == edtPassword) {
    if (aEvent->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(aEvent);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        btnLogin->click();
        return true;  // consumed
      }
    } else if (aEvent->type() == QEvent::KeyRelease && aWatched == edtEMail) {
      if (onMailInputKeyDownEvent) onMailInputKeyDownEvent();
    }
  }
  return QWidget::eventFilter(aWatched, aEvent);
}

}  // namespace talk
