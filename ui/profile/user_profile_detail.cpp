/*
 * Builds the fixed-size profile window and fills it in two steps. The constructor lays out empty
 * widgets that overlap inside one picture area; init only stores the contact, arms the one-shot
 * timer and starts the spinner; the tick then reads the contact, fills the widgets and stops the
 * spinner. The tick needs a running event loop, and the contact is borrowed, so it must stay alive
 * until the tick is over. As the overlaid widgets are siblings, the order of the raise calls
 * decides what covers what.
 */
#include "ui/profile/user_profile_detail.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "core/contacts/buddy.h"
#include "ui/chrome/window_chrome.h"
#include "ui/profile/user_info.h"

namespace talk {

namespace {

constexpr int kDetailWidth = 322;
constexpr int kDetailHeight = 358;
constexpr int kDetailPicSide = 320;
constexpr int kDetailShowDelayMs = 100;
constexpr QRgb kDetailNickBack = 0x9FE3EEF6;
// The status message sits this far below the picture's centre.
constexpr int kDetailNickLowered = 100;

}  // namespace

// ---- Progress picture

TProgressSpinner::TProgressSpinner(QWidget* aParent) : QWidget(aParent), FTimer(new QTimer(this)) {
  setFixedSize(kSide, kSide);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Whole-number division gives 750 / 8 = 93 ms a frame, so a full turn takes about 744 ms.
  FTimer->setInterval(kTurnMs / kFrames);
  QObject::connect(FTimer, &QTimer::timeout, this, [this] {
    FFrame = (FFrame + 1) % kFrames;
    update();
  });
}

void TProgressSpinner::Start() {
  FTimer->start();
}

void TProgressSpinner::Stop() {
  FTimer->stop();
}

bool TProgressSpinner::Running() const {
  return FTimer->isActive();
}

void TProgressSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c(kSide / 2.0, kSide / 2.0);
  // Eight dots round a circle; the frame's dot is darkest, the ones behind
  // it fade.
  for (int i = 0; i < kFrames; ++i) {
    // The quarter turn taken off puts dot 0 at the top; y grows downwards, so the dots run
    // clockwise and dot 2 lies at the right.
    const double a = (2 * M_PI * i) / kFrames - M_PI / 2;
    // Adding kFrames keeps the remainder from going negative: at frame 1, dot 3 has age (1 - 3 +
    // 8) % 8 = 6 and alpha 255 - 168 = 87. The oldest dot, age 7, keeps alpha 59.
    const int age = (FFrame - i + kFrames) % kFrames;
    QColor dot(0x32, 0x95, 0xE6);
    dot.setAlpha(255 - age * 28);
    p.setPen(Qt::NoPen);
    p.setBrush(dot);
    p.drawEllipse(c + QPointF(15 * std::cos(a), 15 * std::sin(a)), 4.0, 4.0);
  }
}

// ---- The window

TfrmUserProfileDetail::TfrmUserProfileDetail(QWidget* aOwner) : QDialog(aOwner) {
  setObjectName("frmUserProfileDetail");
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(kDetailWidth, kDetailHeight);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  FrameFormSubDefault1 = new TFrameFormSubDefault(this);
  FrameFormSubDefault1->init(this, false, "", false);
  FrameFormSubDefault1->btnFormMin->hide();
  outer->addWidget(FrameFormSubDefault1);
  QObject::connect(FrameFormSubDefault1->btnFormClose, &QAbstractButton::clicked, this,
                   [this] { reject(); });
  auto* content = static_cast<QVBoxLayout*>(FrameFormSubDefault1->ContentArea()->layout());

  // The picture area: the picture fills it, the rest lies over it.
  auto* area = new QWidget(this);
  area->setFixedSize(kDetailPicSide, kDetailPicSide);
  content->addWidget(area, 0, Qt::AlignHCenter | Qt::AlignTop);
  imgUserPic = new QLabel(area);
  imgUserPic->setObjectName("imgUserPic");
  imgUserPic->setGeometry(0, 0, kDetailPicSide, kDetailPicSide);
  imgUserPic->setScaledContents(true);
  imgUserPic->setStyleSheet("#imgUserPic { background: white; }");

  rtUserNickBack = new TFillRect(area, kDetailNickBack, TFillRect::rcAll, 8);
  rtUserNickBack->setObjectName("rtUserNickBack");
  rtUserNickBack->hide();
  lbUserNick = new QLabel(area);
  lbUserNick->setObjectName("lbUserNick");
  lbUserNick->setAlignment(Qt::AlignCenter);
  lbUserNick->setStyleSheet("font-weight: bold; color: #222; background: transparent;");

  imgProgress = new TProgressSpinner(area);
  imgProgress->move((kDetailPicSide - TProgressSpinner::kSide) / 2,
                    (kDetailPicSide - TProgressSpinner::kSide) / 2);
  imgProgress->hide();
  imgEEProf = new QLabel(area);
  imgEEProf->setGeometry(6, 0, 84, 114);

  Timer1 = new QTimer(this);
  Timer1->setSingleShot(true);
  Timer1->setInterval(kDetailShowDelayMs);
  QObject::connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  CentreOnOwner(this, aOwner);
}

void TfrmUserProfileDetail::init(TBuddy* aBuddy) {
  FBuddy = aBuddy;
  // Starting a running timer restarts it, so a second init within 100 ms leads to one load, for
  // the later contact.
  Timer1->start();
  imgProgress->show();
  imgProgress->raise();
  imgProgress->Start();
}

QString TfrmUserProfileDetail::Caption() const {
  return FrameFormSubDefault1->lbCaption->text();
}

void TfrmUserProfileDetail::Timer1Timer() {
  Timer1->stop();
  if (!FBuddy) return;
  FrameFormSubDefault1->setTitle(FBuddy->getUserName() + " (" + FBuddy->FUserId + ")");

  const QString nick = QString::fromStdString(FBuddy->FUserNicName).trimmed();
  if (!nick.isEmpty()) {
    // The label's bold comes from its style sheet, so the font is set bold here as well; measured
    // in normal weight, the text could be wider than its box.
    QFont font = lbUserNick->font();
    font.setBold(true);
    const QFontMetrics fm(font);
    const int w = fm.horizontalAdvance(nick);
    const int h = fm.height();
    const int cx = kDetailPicSide / 2;
    const int cy = kDetailPicSide / 2 + kDetailNickLowered;
    // A margin of 5 at the sides and 3 above and below: a text of 100 x 16 gets a 110 x 22 box at
    // (105, 249), centred on (160, 260).
    rtUserNickBack->setGeometry(cx - (w + 10) / 2, cy - (h + 6) / 2, w + 10, h + 6);
    lbUserNick->setText(nick);
    lbUserNick->setGeometry(cx - (w + 10) / 2, cy - (h + 6) / 2, w + 10, h + 6);
    rtUserNickBack->show();
    rtUserNickBack->raise();
    lbUserNick->raise();
  } else {
    lbUserNick->clear();
    rtUserNickBack->hide();
  }

  QImage picture;
  FBuddy->GetOrgPicBitmap(picture);
  if (!picture.isNull()) imgUserPic->setPixmap(QPixmap::fromImage(picture));

  QImage badge(84, 114, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it is cleared before the badge is drawn, and stays
  // see-through where nothing is drawn.
  badge.fill(Qt::transparent);
  FBuddy->FillEEUserProf(badge);
  imgEEProf->setPixmap(QPixmap::fromImage(badge));
  imgEEProf->raise();

  imgProgress->Stop();
  imgProgress->hide();
}

void TfrmUserProfileDetail::keyPressEvent(QKeyEvent* aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    // Result 2 tells Escape from the close button, whose reject gives 0; returning here keeps
    // QDialog from handling Escape as a reject.
    done(2);
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

void ShowUserProfileDetail(QWidget* aOwner, TBuddy* aBuddy,
                           const std::function<void(TfrmUserProfileDetail&)>& aExec) {
  TfrmUserProfileDetail w(aOwner);
  w.init(aBuddy);
  if (aExec)
    aExec(w);
  else
    w.exec();
}

}  // namespace talk
