/*
 * Asks the user to accept or refuse an invitation within a time limit. The caller sets the text
 * with setMsg and starts the countdown with doCloseTimerEnable; the constructor only prepares the
 * timer, so without that call no time limit runs. The buttons and the expiry record an answer and
 * then close the dialog, while the title bar's close button closes it without recording one.
 */
#include "ui/chat/confirm_invite_secret_room.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/time/clock.h"
#include "ui/chrome/window_chrome.h"

namespace talk {

namespace {
QString SecondsText(long long aSeconds) {
  return QString::number(aSeconds) + "초";
}
}  // namespace

TfrmComfirmInviteSecretRoom::TfrmComfirmInviteSecretRoom(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName("frmComfirmInviteSecretRoom");
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(264, 250);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  FrameFormSubDefault1 = new TFrameFormSubDefault(this);
  FrameFormSubDefault1->init(this, false, "대화방 초대", false);
  FrameFormSubDefault1->btnFormMin->hide();
  outer->addWidget(FrameFormSubDefault1);
  auto* lay = static_cast<QVBoxLayout*>(FrameFormSubDefault1->ContentArea()->layout());
  lay->setContentsMargins(12, 8, 12, 12);
  lbBeLeftTime = new QLabel("30초", this);
  QFont f("돋움");
  f.setPointSize(36);
  lbBeLeftTime->setFont(f);
  lbBeLeftTime->setAlignment(Qt::AlignCenter);
  lbBeLeftTime->setFixedHeight(40);
  lay->addWidget(lbBeLeftTime);
  Text1 = new QLabel(this);
  Text1->setWordWrap(true);
  Text1->setStyleSheet("color: #808080;");
  Text1->setAlignment(Qt::AlignCenter);
  lay->addWidget(Text1, 1);
  auto* buttons = new QHBoxLayout;
  btnOK = new QPushButton("수락", this);
  btnCancel = new QPushButton("거절", this);
  for (QPushButton* b : {btnOK, btnCancel}) {
    b->setFixedSize(54, 28);
    buttons->addWidget(b);
  }
  lay->addLayout(buttons);
  lay->setAlignment(buttons, Qt::AlignHCenter);
  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);

  QObject::connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  // The answer is stored before close(), because closing ends the modal loop and the caller may
  // read ConfirmType right after it.
  QObject::connect(btnOK, &QPushButton::clicked, this, [this] {
    FConfirmType = cftAccept;
    close();
  });
  QObject::connect(btnCancel, &QPushButton::clicked, this, [this] {
    FConfirmType = cftRefusal;
    close();
  });
  QObject::connect(FrameFormSubDefault1->btnFormClose, &QAbstractButton::clicked, this,
                   [this] { close(); });
  // Centres the dialog on its owner, using the fixed size set above. An owner at (100, 100) sized
  // 800 x 600 has its centre at (499, 399); less (131, 124), the dialog goes to (368, 275).
  if (AOwner) move(AOwner->geometry().center() - rect().center());
}

void TfrmComfirmInviteSecretRoom::setMsg(const std::string& aMsg) {
  Text1->setText(QString::fromStdString(aMsg));
}

void TfrmComfirmInviteSecretRoom::doCloseTimerEnable(int aExpireSecond) {
  // A limit of 4 becomes 30, while 5 stays 5.
  FExpireSecond = aExpireSecond < 5 ? 30 : aExpireSecond;
  lbBeLeftTime->setText(SecondsText(FExpireSecond));
  FStartTime = vorel::Clock().Steady();
  Timer1->start();
}

void TfrmComfirmInviteSecretRoom::Timer1Timer() {
  // Elapsed time comes from the steady clock instead of a count of ticks, so late or dropped ticks
  // do not lengthen the limit. The cast drops fractions: 29.9 seconds count as 29.
  const long long elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(vorel::Clock().Steady() - FStartTime)
          .count();
  // The label never shows a negative count.
  lbBeLeftTime->setText(SecondsText(std::max<long long>(0, FExpireSecond - elapsed)));
  // The comparison is strict, so zero is displayed before the dialog closes: with a limit of 30, a
  // tick at 30 seconds shows 0 and one at 31 refuses.
  if (elapsed > FExpireSecond) {
    Timer1->stop();
    FConfirmType = cftRefusal;
    close();
  }
}

}  // namespace talk
