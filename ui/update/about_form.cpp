/*
 * Builds the program-information dialog in its constructor and then runs it on two single-shot
 * timers: one closes the whole dialog, the other hides the callout that shows the result of an
 * update check. The title bar's close button and Escape end it with result 2; the lower close
 * button, a link, the timeout and the update button end it with 1. Result 1 therefore does not
 * mean that an update was asked for, and the caller has to read UpdateYes. Checking for an update
 * and opening a page go through the hooks in FEnv.
 */
#include "ui/update/about_form.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "comm/agents/update_check_agent.h"
#include "foundation/system/constants.h"
#include "foundation/system/deploy_settings.h"
#include "foundation/system/program_info.h"
#include "platform/desktop/desktop_shell.h"
#include "ui/chrome/window_chrome.h"

namespace talk {

namespace {

// The 54 x 54 product picture.
QPixmap AboutPicture() {
  QPixmap pix(54, 54);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x32, 0x95, 0xE6));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(0, 0, 54, 54), 10, 10);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(19, 10, 16, 16));
  // Angles count in sixteenths of a degree, so 180 * 16 is a half turn from three o'clock. It
  // fills the upper half of its box, y 28 to 44, as shoulders below the head.
  p.drawPie(QRectF(11, 28, 32, 32), 0, 180 * 16);
  return pix;
}

}  // namespace

TAboutForm::TAboutForm(QWidget* aOwner, TAboutEnv aEnv) : QDialog(aOwner), FEnv(std::move(aEnv)) {
  // Unset hooks get their defaults here, so the click handlers can call them without a test;
  // calling an empty std::function would throw.
  if (!FEnv.CheckUpdate) FEnv.CheckUpdate = [] { return TUpdateCheckAgent::ExistsUpdate(); };
  if (!FEnv.OpenUrl) FEnv.OpenUrl = [](const std::string& aUrl) { vorel::ShellURLOpen(aUrl, ""); };
  // The link paths begin with a slash, so trailing slashes are cut from the base once it is known:
  // "base//" becomes "base", and adding "/voreltalk/policy.html" leaves a single slash between the
  // two.
  if (FEnv.ServerUrl.empty())
    FEnv.ServerUrl =
        vorel::DeploySetting("update", "serverurl", vorel::constants::kUpdateServerUrl);
  while (!FEnv.ServerUrl.empty() && FEnv.ServerUrl.back() == '/') FEnv.ServerUrl.pop_back();

  setObjectName(QStringLiteral("AboutForm"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(290, 290);
  setStyleSheet(
      QStringLiteral("#AboutForm { background: #FFFFFF; }"
                     "QPushButton[link=\"1\"] { color: #555555; text-decoration: underline;"
                     " border: none; background: transparent; padding: 0px; }"
                     "QPushButton[link=\"1\"]:focus { color: #1F6FC5; }"
                     "#CalloutRectangle1 { background: #FFFFFF; border: 1px solid #3295E6; "
                     "border-radius: 4px; }"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  FrameFormSubDefault1 = new TFrameFormSubDefault(this);
  FrameFormSubDefault1->init(this, false, "프로그램 정보", false);
  FrameFormSubDefault1->btnFormMin->hide();
  QObject::connect(FrameFormSubDefault1->btnFormClose, &QAbstractButton::clicked, this,
                   [this] { done(2); });
  outer->addWidget(FrameFormSubDefault1);
  // The cast is unchecked and relies on the content area having a QVBoxLayout.
  auto* root = static_cast<QVBoxLayout*>(FrameFormSubDefault1->ContentArea()->layout());

  auto* body = new QWidget(this);
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(16, 12, 16, 12);
  v->setSpacing(4);
  imgUserProfilePic = new QLabel(body);
  imgUserProfilePic->setFixedSize(54, 54);
  imgUserProfilePic->setPixmap(AboutPicture());
  v->addWidget(imgUserProfilePic, 0, Qt::AlignHCenter);
  lbTitle = new QLabel(QStringLiteral("QelloTalk"), body);
  QFont tf = lbTitle->font();
  tf.setBold(true);
  tf.setPixelSize(16);
  lbTitle->setFont(tf);
  v->addWidget(lbTitle, 0, Qt::AlignHCenter);
  lbVersion = new QLabel(QString::fromStdString("Version " + vorel::GetVersionForDisp()), body);
  lbVersion->setAlignment(Qt::AlignCenter);
  lbVersion->setMinimumWidth(200);
  v->addWidget(lbVersion, 0, Qt::AlignHCenter);
  v->addSpacing(6);

  auto* links = new QHBoxLayout();
  lbRelease = Link(body, "릴리즈 내역 보기", [this] { OpenLink("/QelloTalk/releasenote.html"); });
  lbUpdateCheck = Link(body, "업데이트 체크", [this] { CheckUpdateClick(); });
  links->addWidget(lbRelease);
  links->addStretch();
  links->addWidget(lbUpdateCheck);
  v->addLayout(links);
  auto* links2 = new QHBoxLayout();
  lbPolicy = Link(body, "이용 약관", [this] { OpenLink("/voreltalk/policy.html"); });
  lbPrivacy = Link(body, "개인정보 취급방침", [this] { OpenLink("/voreltalk/privacy.html"); });
  lbOpenSource =
      Link(body, "오픈소스 라이센스", [this] { OpenLink("/voreltalk/opensource.html"); });
  // The three spread over the row, with room between them.
  links2->setSpacing(10);
  links2->addWidget(lbPolicy);
  links2->addStretch();
  links2->addWidget(lbPrivacy);
  links2->addStretch();
  links2->addWidget(lbOpenSource);
  v->addLayout(links2);
  v->addStretch();
  btClose = new QPushButton(QStringLiteral("닫 기"), body);
  // As the default button it answers Enter when no other push button has the focus.
  btClose->setDefault(true);
  btClose->setFixedSize(90, 28);
  QObject::connect(btClose, &QPushButton::clicked, this, [this] { done(1); });
  v->addWidget(btClose, 0, Qt::AlignHCenter);
  root->addWidget(body, 1);

  // The callout over the lower part, hidden until a check.
  CalloutRectangle1 = new QWidget(this);
  // The callout belongs to no layout. It is placed by hand at x 40 to 250 and y 192 to 248 of the
  // 290 x 290 dialog, so a new dialog size means new numbers here.
  CalloutRectangle1->setObjectName(QStringLiteral("CalloutRectangle1"));
  CalloutRectangle1->setAttribute(Qt::WA_StyledBackground);
  CalloutRectangle1->setGeometry(40, 192, 210, 56);
  auto* cv = new QVBoxLayout(CalloutRectangle1);
  cv->setContentsMargins(6, 4, 6, 4);
  cv->setSpacing(2);
  txtUpdInfo = new QLabel(CalloutRectangle1);
  txtUpdInfo->setAlignment(Qt::AlignCenter);
  cv->addWidget(txtUpdInfo);
  lyUpdate = new QWidget(CalloutRectangle1);
  auto* uh = new QHBoxLayout(lyUpdate);
  uh->setContentsMargins(0, 0, 0, 0);
  btUpdate = new QPushButton(QStringLiteral("업데이트"), lyUpdate);
  uh->addWidget(btUpdate, 0, Qt::AlignHCenter);
  cv->addWidget(lyUpdate);
  CalloutRectangle1->hide();
  QObject::connect(btUpdate, &QPushButton::clicked, this, [this] {
    // The flag has to be set before done(), which emits finished() at once; a slot connected there
    // may already read it.
    UpdateYes = true;
    done(1);
  });

  Timer1.setSingleShot(true);
  // The timer is only prepared here. showEvent starts it, so time between construction and showing
  // does not count.
  Timer1.setInterval(FEnv.AutoCloseMs);
  QObject::connect(&Timer1, &QTimer::timeout, this, [this] { done(1); });
  tmClosePop.setSingleShot(true);
  tmClosePop.setInterval(2500);
  QObject::connect(&tmClosePop, &QTimer::timeout, this, [this] {
    tmClosePop.stop();
    CalloutRectangle1->hide();
  });
}

QPushButton* TAboutForm::Link(QWidget* aParent, const char* aText, std::function<void()> aClick) {
  auto* l = new QPushButton(QString::fromUtf8(aText), aParent);
  // The style sheet's QPushButton[link="1"] rules select on this property; without it the link
  // would lose its underline and colours.
  l->setProperty("link", "1");
  l->setFlat(true);
  l->setCursor(Qt::PointingHandCursor);
  // As wide as its text: a button's least width would crowd the row.
  const QFontMetrics fm(l->font());
  l->setFixedSize(fm.horizontalAdvance(l->text()) + 4, fm.height() + 4);
  // The callback moves into the connection and lives as long as the button, which is also the
  // connection's context.
  QObject::connect(l, &QPushButton::clicked, l, [click = std::move(aClick)] { click(); });
  return l;
}

void TAboutForm::showEvent(QShowEvent* aEvent) {
  QDialog::showEvent(aEvent);
  // A form shown a second time must not carry over the answer from the first.
  UpdateYes = false;
  lbVersion->setText(QString::fromStdString("Version " + vorel::GetVersionForDisp()));
  // Centres the dialog on its owner: rect().center() is (144, 144), so an owner centred at (500,
  // 400) puts the top left corner at (356, 256). The owner should be a top-level window, as only
  // then is geometry() in screen coordinates.
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  Timer1.start();
}

void TAboutForm::keyPressEvent(QKeyEvent* aEvent) {
  // QDialog itself would turn Escape into reject() and result 0.
  if (aEvent->key() == Qt::Key_Escape) {
    done(2);
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

void TAboutForm::CheckUpdateClick() {
  // The hook is called synchronously, so the dialog does not react until it returns.
  const bool exists = FEnv.CheckUpdate();
  if (exists) {
    txtUpdInfo->setText(QStringLiteral("업데이트가 존재합니다"));
    txtUpdInfo->setContentsMargins(0, 0, 0, 0);
    lyUpdate->show();
    // The callout with the button stays for 6 s, the plain notice for 2.5 s. Both end before the
    // default 10 s of Timer1, which is restarted below.
    tmClosePop.setInterval(6000);
  } else {
    txtUpdInfo->setText(QStringLiteral("업데이트가 없습니다"));
    // With the button row hidden, the bottom margin lifts the centred text a little.
    txtUpdInfo->setContentsMargins(0, 0, 0, 16);
    lyUpdate->hide();
    tmClosePop.setInterval(2500);
  }
  CalloutRectangle1->show();
  // The callout overlaps the body widget and has to lie on top to be seen and clicked.
  CalloutRectangle1->raise();
  tmClosePop.start();
  // Restarted after the check so that its duration does not count: a check of 11 s would otherwise
  // let the dialog close as soon as the event loop ran again.
  Timer1.start();
}

void TAboutForm::OpenLink(const std::string& aPath) {
  FEnv.OpenUrl(FEnv.ServerUrl + aPath);
  done(1);
}

}  // namespace talk
