/*
 * Lets the user view and edit their own profile, but stores nothing itself. setTalkMgr copies the
 * session's profile into the edits and the picture; from then on the edits hold the text and
 * FPicture holds the picture, as Base64. ShowPicture redraws the box from FPicture, so it has to
 * follow each successful change there. The save button only calls OnProfileSave, and Input gives
 * the current texts, without the picture.
 */
#include "ui/settings/profile_frame.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "platform/qt/file_picker.h"
#include "platform/qt/img_lib.h"
#include "ui/art/painted_icons.h"
#include "ui/settings/setting_session.h"

namespace talk {

namespace {

constexpr int kProfPicSide = 58;
constexpr int kProfNameMax = 30;
constexpr int kProfTelMax = 20;
constexpr int kProfNicMax = 30;
constexpr const char* kProfFileFilter = "Image (*.png *.jpeg *.jpg *.bmp)";

QLineEdit* ProfileEdit(QWidget* aParent, const char* aName, const char* aPrompt) {
  auto* e = new QLineEdit(aParent);
  e->setObjectName(aName);
  e->setPlaceholderText(QString::fromUtf8(aPrompt));
  e->setStyleSheet(
      "QLineEdit { border: 1px solid #C9D1D8; padding-left: 4px; background: white; }");
  return e;
}

}  // namespace

TFrameProfile::TFrameProfile(QWidget* aParent) : QWidget(aParent) {
  setObjectName("FrameProfile");
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet("#FrameProfile { background: white; }");

  imgUserPic = new QLabel(this);
  imgUserPic->setObjectName("imgUserPic");
  imgUserPic->setGeometry(20, 20, kProfPicSide, kProfPicSide);
  imgUserPic->setStyleSheet("#imgUserPic { background: #E3E7EB; }");
  lbNoImage = new QLabel(QStringLiteral("사진없음"), imgUserPic);
  // The notice takes the upper 58 - 18 = 40 pixels, as the edit button covers the lower 18. Both
  // are children of the picture label and so lie over the picture.
  lbNoImage->setGeometry(0, 0, kProfPicSide, kProfPicSide - 18);
  lbNoImage->setAlignment(Qt::AlignCenter);
  lbNoImage->setStyleSheet("color: #8998A5; font-size: 11px;");
  btnEditPic = new QPushButton(QStringLiteral("편집"), imgUserPic);
  btnEditPic->setObjectName("btnEditPic");
  btnEditPic->setGeometry(0, kProfPicSide - 18, kProfPicSide, 18);
  btnEditPic->setCursor(Qt::PointingHandCursor);
  btnEditPic->setStyleSheet(
      "#btnEditPic { background: rgba(0, 0, 0, 110); color: white; border: none;"
      " font-size: 11px; }");

  edtUserName = ProfileEdit(this, "edtUserName", "이름을 입력해주세요.");
  edtUserName->setMaxLength(kProfNameMax);
  edtUserName->setGeometry(95, 20, 215, 24);
  edtTel = ProfileEdit(this, "edtTel", "모바일 전화번호를 입력해주세요.");
  edtTel->setMaxLength(kProfTelMax);
  edtTel->setGeometry(95, 54, 215, 24);
  edtUserNic = ProfileEdit(this, "edtUserNic", "인사말을 입력해주세요.");
  edtUserNic->setMaxLength(kProfNicMax);
  edtUserNic->setGeometry(20, 94, 290, 24);

  lyOffice = new QWidget(this);
  lyOffice->setObjectName("lyOffice");
  auto* office = new QHBoxLayout(lyOffice);
  office->setContentsMargins(0, 0, 0, 0);
  office->setSpacing(10);
  edtOfficeTel = ProfileEdit(lyOffice, "edtOfficeTel", "사무실 전화번호");
  edtOfficeExt = ProfileEdit(lyOffice, "edtOfficeExt", "사무실 내선번호");
  office->addWidget(edtOfficeTel);
  office->addWidget(edtOfficeExt);
  lyOffice->setGeometry(20, 128, 290, 24);
  lyOffice->hide();

  btnProfileSave = new QPushButton(QStringLiteral("저장"), this);
  btnProfileSave->setObjectName("btnProfileSave");
  btnProfileSave->setGeometry(121, 196, 90, 30);
  btnProfileSave->setCursor(Qt::PointingHandCursor);
  btnProfileSave->setStyleSheet(
      "#btnProfileSave { background: #3295E6; color: white; border: none; border-radius: 3px;"
      " font-weight: bold; }");

  QObject::connect(btnEditPic, &QPushButton::clicked, this, [this] { EditPicture(); });
  QObject::connect(btnProfileSave, &QPushButton::clicked, this, [this] {
    if (OnProfileSave) OnProfileSave();
  });
  ShowPicture();
}

void TFrameProfile::setTalkMgr(ISettingSession* Value) {
  // Setting the same session again changes nothing, so text being edited is not overwritten.
  if (Value == FTalkMgr) return;
  FTalkMgr = Value;
  // Dropping the session leaves the last texts and picture on show.
  if (!FTalkMgr) return;
  if (const auto me = FTalkMgr->MyProfile()) {
    edtUserName->setText(QString::fromStdString(me->UserName));
    edtUserNic->setText(QString::fromStdString(me->UserNic));
    edtTel->setText(QString::fromStdString(me->UserTel));
    setImgBase64(me->PicBase64);
    FIsCustomOrgChartUser = FTalkMgr->IsCustomOrgChart();
    lyOffice->setVisible(FIsCustomOrgChartUser);
    if (FIsCustomOrgChartUser) {
      // edtUserNic grows from 24 to 30 and the office row moves below it with a gap of 10: with
      // the edit at (20, 94) the row lands at y = 134. The edit's position stays, so doing this
      // again for another session gives the same places.
      const QRect nic = edtUserNic->geometry();
      edtUserNic->setGeometry(nic.x(), nic.y(), nic.width(), 30);
      lyOffice->move(nic.x(), nic.y() + 30 + 10);
      edtOfficeTel->setText(QString::fromStdString(me->OfficeTel));
      edtOfficeExt->setText(QString::fromStdString(me->OfficeExt));
    }
  }
}

void TFrameProfile::setImgBase64(const std::string& Value) {
  // A false result skips the redraw and keeps the box as it is.
  if (FPicture.setImgBase64(Value)) ShowPicture();
}

void TFrameProfile::ShowPicture() {
  QImage picture;
  // No bytes, or bytes that are no readable image, end the same way: picture stays null, the box
  // is emptied and the notice appears.
  const std::string bytes = vorel::TFmxImgLib::Base64ToImageStream(FPicture.ImgBase64());
  if (!bytes.empty())
    picture.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()));
  if (picture.isNull()) {
    imgUserPic->setPixmap(QPixmap());
  } else {
    // The picture fills the box, with the pixels of the screen's ratio.
    imgUserPic->setPixmap(
        PaintedPixmap(QSize(kProfPicSide, kProfPicSide), ScreenPictureRatio(), [&](QPainter& p) {
          p.setRenderHint(QPainter::SmoothPixmapTransform);
          p.drawImage(QRect(0, 0, kProfPicSide, kProfPicSide), picture);
        }));
  }
  lbNoImage->setVisible(picture.isNull());
}

// The texts are given as typed, neither trimmed nor checked. The office fields are read even while
// hidden.
TProfileInput TFrameProfile::Input() const {
  TProfileInput in;
  in.UserName = edtUserName->text().toStdString();
  in.UserNic = edtUserNic->text().toStdString();
  in.UserTel = edtTel->text().toStdString();
  in.OfficeTel = edtOfficeTel->text().toStdString();
  in.OfficeExt = edtOfficeExt->text().toStdString();
  return in;
}

void TFrameProfile::EditPicture() {
  std::string path;
  // When this hook is set it supplies the path; otherwise the file dialog runs. An empty path ends
  // the edit with nothing changed.
  if (PickImageFile) {
    path = PickImageFile();
  } else {
    path = vorel::PickOpenFile(this, QString(), QString::fromUtf8(kProfFileFilter)).toStdString();
  }
  if (!path.empty()) TakePictureFile(path);
}

bool TFrameProfile::TakePictureFile(const std::string& aPath) {
  // This PickImageFile is FPicture's method, which takes a path, not the hook used in EditPicture.
  // When it refuses the file, the box is not redrawn.
  if (!FPicture.PickImageFile(aPath)) return false;
  ShowPicture();
  return true;
}

}  // namespace talk
