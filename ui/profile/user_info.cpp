/*
 * Shows a contact's card in a small frameless dialog: picture, text lines and up to two telephone
 * icons. ShowUserInfoDialog builds the dialog on the stack, places it, has the contact's small
 * overlay image painted, then hands everything to TFrameUserInfo::init and runs the dialog. The
 * overlay has to be painted before init, which copies it into its label. A click on an icon
 * carries the number stored in that icon to one shared handler, which starts the call through the
 * registered phone plug-in.
 */
#include "ui/profile/user_info.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/addons/plugin_app_intf.h"
#include "core/contacts/buddy.h"
#include "platform/qt/screen_place.h"
#include "ui/art/painted_icons.h"
#include "ui/chrome/window_chrome.h"
#include "ui/dialer/dialer_call_intf.h"

namespace talk {

namespace {

constexpr const char* kUserInfoCaption = "사용자 정보";
constexpr int kUserInfoCentreW = 362;
constexpr int kUserInfoCentreH = 115;
constexpr int kUserInfoPicSide = 100;
constexpr int kPhoneIconSide = 18;

// The telephone icon: a handset in white on a blue disc.
QPixmap PhoneIconPixmap() {
  QPixmap pm(kPhoneIconSide, kPhoneIconSide);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x32, 0x95, 0xE6));
  p.drawEllipse(QRectF(0, 0, kPhoneIconSide, kPhoneIconSide));
  // Arc angles count in sixteenths of a degree: from 100 counter-clockwise through 160 to 260, the
  // left side of the circle.
  QPen pen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // The handle: an arc from the earpiece to the mouthpiece.
  p.drawArc(QRectF(4.5, 4.5, 9, 9), 100 * 16, 160 * 16);
  // With the 2.6 pen still set, the two 3.6 discs would grow to 6.2.
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(6.5, 3.2, 3.6, 3.6));
  p.drawEllipse(QRectF(11.2, 8.6, 3.6, 3.6));
  return pm;
}

// A picture rounded at its corners, stretched to aSide.
// With the pixels of the screen's ratio, from the contact's picture (kept
// with as many).
QPixmap RoundedPicture(const QImage& aPicture, int aSide, qreal aRadius) {
  // The clip has to be set before the image is drawn, as it affects only later painting.
  return PaintedPixmap(QSize(aSide, aSide), ScreenPictureRatio(), [&](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, aSide, aSide), aRadius, aRadius);
    p.setClipPath(clip);
    p.drawImage(QRect(0, 0, aSide, aSide), aPicture);
  });
}

}  // namespace

// Uses the dialog's current size, so that must be set first. For an owner spanning x 100 to 899
// the centre is 499, and a dialog 377 wide starts at 499 - 188 = 311. Without an owner the dialog
// stays where it is.
void CentreOnOwner(QWidget* aDialog, const QWidget* aOwner) {
  if (!aOwner) return;
  const QRect owner = aOwner->frameGeometry();
  aDialog->move(owner.center() - QPoint(aDialog->width() / 2, aDialog->height() / 2));
}

TPhoneIcon::TPhoneIcon(QWidget* aParent) : QLabel(aParent) {
  setFixedSize(kPhoneIconSide, kPhoneIconSide);
  setCursor(Qt::PointingHandCursor);
  setPixmap(PhoneIconPixmap());
}

// Qt sends the release to the widget that took the press, even when the pointer has left it, so
// the rect test lets a user cancel by dragging off the icon.
void TPhoneIcon::mouseReleaseEvent(QMouseEvent* aEvent) {
  QLabel::mouseReleaseEvent(aEvent);
  if (aEvent->button() == Qt::LeftButton && rect().contains(aEvent->position().toPoint()) &&
      OnClick)
    OnClick(this);
}

TFrameUserInfo::TFrameUserInfo(QWidget* aParent) : QWidget(aParent) {
  setObjectName("FrameUserInfo");
  resize(389, 225);
  Rectangle1 = new QWidget(this);
  // The style sheet below selects by this name; renaming one without the other loses the
  // background and border.
  Rectangle1->setObjectName("Rectangle1");
  Rectangle1->setAttribute(Qt::WA_StyledBackground);
  Rectangle1->setStyleSheet("#Rectangle1 { background: white; border: 1px solid #DCDCDC; }");

  lyCentre = new QWidget(this);
  lyCentre->setFixedSize(kUserInfoCentreW, kUserInfoCentreH);
  Memo1 = new QTextEdit(lyCentre);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setFocusPolicy(Qt::NoFocus);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setFrameShape(QFrame::NoFrame);
  Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Memo1->setStyleSheet("QTextEdit { background: transparent; font-family: '돋움'; }");
  // Fits between its neighbours: the picture ends at x 108, the text runs from 115 to 340 and the
  // icons start at 343.
  Memo1->setGeometry(115, 5, 225, 105);
  // No mouse-wheel scrolling: the wheel goes to the card.
  Memo1->viewport()->installEventFilter(this);

  imgUserProfile = new QLabel(lyCentre);
  imgUserProfile->setObjectName("imgUserProfile");
  imgUserProfile->setGeometry(8, 8, kUserInfoPicSide, kUserInfoPicSide);
  // Made after the picture under the same parent, so it is stacked over the picture's top left
  // corner.
  imgEEProf = new QLabel(lyCentre);
  imgEEProf->setGeometry(11, 4, 27, 38);
  FEEProf = QImage(27, 38, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels; clearing it keeps the overlay invisible when nothing is
  // painted into it.
  FEEProf.fill(Qt::transparent);

  // The right column, 19 wide.
  imgPhoneOffice = new TPhoneIcon(lyCentre);
  imgPhoneOffice->setObjectName("imgPhoneOffice");
  imgPhoneOffice->move(kUserInfoCentreW - 19, 56);
  imgPhoneMobile = new TPhoneIcon(lyCentre);
  imgPhoneMobile->setObjectName("imgPhoneMobile");
  imgPhoneMobile->move(kUserInfoCentreW - 19, 85);
  // Both icons share one handler, since the number travels in the icon itself.
  imgPhoneOffice->OnClick = [this](TPhoneIcon* aIcon) { imgPhoneOfficeClick(aIcon); };
  imgPhoneMobile->OnClick = [this](TPhoneIcon* aIcon) { imgPhoneOfficeClick(aIcon); };
}

void TFrameUserInfo::resizeEvent(QResizeEvent* aEvent) {
  QWidget::resizeEvent(aEvent);
  Rectangle1->setGeometry(rect());
  // The content keeps its size and only moves: in a 389 by 225 frame it lands at (13, 55).
  lyCentre->move((width() - kUserInfoCentreW) / 2, (height() - kUserInfoCentreH) / 2);
}

bool TFrameUserInfo::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // Hiding the scroll bars does not stop the wheel from scrolling the text; swallowing the event
  // here does.
  if (aEvent->type() == QEvent::Wheel && aWatched == Memo1->viewport()) return true;
  return QWidget::eventFilter(aWatched, aEvent);
}

void TFrameUserInfo::init(const QImage* aPicture, const std::vector<std::string>& aLines,
                          const std::string& aMobileNum, const std::string& aOfficeNum,
                          TTalkMgr* aTalkMgr) {
  // With no picture the label is left untouched.
  if (aPicture && !aPicture->isNull())
    imgUserProfile->setPixmap(RoundedPicture(*aPicture, kUserInfoPicSide, 7));
  imgEEProf->setPixmap(QPixmap::fromImage(FEEProf));
  QStringList lines;
  for (const std::string& l : aLines) lines << QString::fromStdString(l);
  Memo1->setPlainText(lines.join('\n'));
  // Without a manager the icons keep their current state and numbers.
  if (!aTalkMgr) return;
  if (TPlugInAppIntf::getPluginAppInfo(TPluginAppType::patInetPhone)) {
    // An icon shows only when its number is not empty.
    imgPhoneOffice->setVisible(!aOfficeNum.empty());
    imgPhoneOffice->TagString = aOfficeNum;
    imgPhoneMobile->setVisible(!aMobileNum.empty());
    imgPhoneMobile->TagString = aMobileNum;
  } else {
    imgPhoneOffice->hide();
    imgPhoneMobile->hide();
  }
}

void TFrameUserInfo::imgPhoneOfficeClick(TPhoneIcon* aSender) {
  if (!aSender) return;
  const std::string number = aSender->TagString;
  if (number.empty()) return;
  // Looked up again at each click, because init keeps no plug-in record; if none is registered
  // now, nothing happens.
  const TPluginAppInfoPtr phone = TPlugInAppIntf::getPluginAppInfo(TPluginAppType::patInetPhone);
  if (!phone) return;
  // ConnCall, when set, takes the call instead of the dialer.
  if (ConnCall) {
    ConnCall(phone->SvcName, number, "");
    return;
  }
  TVorelDialerCallIntf::ConnCall(phone->SvcName, number, "");
}

// ---- The dialog

TfrmUserInfo::TfrmUserInfo(QWidget* aOwner) : QDialog(aOwner) {
  setObjectName("frmUserInfo");
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(377, 153);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  FrameFormSubDefault1 = new TFrameFormSubDefault(this);
  FrameFormSubDefault1->init(this, false, kUserInfoCaption, false);
  FrameFormSubDefault1->btnFormMin->hide();
  if (FrameFormSubDefault1->retTopLine) FrameFormSubDefault1->retTopLine->hide();
  outer->addWidget(FrameFormSubDefault1);
  QObject::connect(FrameFormSubDefault1->btnFormClose, &QAbstractButton::clicked, this,
                   [this] { reject(); });
  // The cast is unchecked: the content area's layout must be a QVBoxLayout.
  auto* content = static_cast<QVBoxLayout*>(FrameFormSubDefault1->ContentArea()->layout());
  FrameUserInfo1 = new TFrameUserInfo(this);
  content->addWidget(FrameUserInfo1, 1);
  CentreOnOwner(this, aOwner);
}

void TfrmUserInfo::keyPressEvent(QKeyEvent* aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    // Closes with 2, so exec's result tells Escape from the close button, whose reject gives 0.
    done(2);
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

void ShowUserInfoDialog(QWidget* aOwner, QPoint aAt, const TBuddy* aBuddy,
                        const std::vector<std::string>& aLines, const std::string& aMobileNum,
                        const std::string& aOfficeNum, TTalkMgr* aTalkMgr,
                        const std::function<void(TfrmUserInfo&)>& aExec) {
  TfrmUserInfo dlg(aOwner);
  // At the mouse, kept wholly on the owner's screen.
  vorel::PlaceOnParentScreen(dlg, aAt, aOwner);
  // Declared outside the branch because init receives its address.
  QImage picture;
  if (aBuddy) {
    picture = aBuddy->GetPicBitmap();
    aBuddy->FillEEOrgProf(dlg.GetEEOrgProfBitmap());
  }
  dlg.FrameUserInfo1->init(aBuddy ? &picture : nullptr, aLines, aMobileNum, aOfficeNum, aTalkMgr);
  // aExec replaces the modal loop; the dialog dies when this function returns, so aExec must not
  // keep the reference.
  if (aExec)
    aExec(dlg);
  else
    dlg.exec();
}

}  // namespace talk
