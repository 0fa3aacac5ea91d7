// The profile editor (TFrameProfile) of the settings dialog: the user's
// name, mobile number, greeting and picture, and, where the organisation
// keeps its own chart, the office number and extension. "편집" over the
// picture picks a picture file; "저장" is handled by the dialog
// (OnProfileSave). Main thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "ui/settings/setting_presenter.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace talk {

class ISettingSession;

class TFrameProfile : public QWidget {
 public:
  explicit TFrameProfile(QWidget* aParent = nullptr);

  // Setting the session (only a change) fills the editor from the user's own
  // contact.
  void setTalkMgr(ISettingSession* Value);
  ISettingSession* TalkMgr() const { return FTalkMgr; }
  void setImgBase64(const std::string& Value);
  const std::string& ImgBase64() const { return FPicture.ImgBase64(); }
  bool UserImgChanged() const { return FPicture.UserImgChanged(); }
  const std::string& UserImgFilePath() const { return FPicture.UserImgFilePath(); }
  const TProfileEditState& Picture() const { return FPicture; }
  // The boxes as typed.
  TProfileInput Input() const;

  // "편집": asks for a picture file (PickImageFile; unset: the file dialog)
  // and takes it.
  void EditPicture();
  // Takes a chosen file as the picture; false when it is no picture.
  bool TakePictureFile(const std::string& aPath);

  std::function<std::string()> PickImageFile;
  std::function<void()> OnProfileSave;

  QLineEdit* edtUserName = nullptr;
  QLineEdit* edtTel = nullptr;
  QLineEdit* edtUserNic = nullptr;
  QLabel* imgUserPic = nullptr;
  QPushButton* btnEditPic = nullptr;  // the "편집" overlay
  QLabel* lbNoImage = nullptr;
  QPushButton* btnProfileSave = nullptr;
  QWidget* lyOffice = nullptr;
  QLineEdit* edtOfficeTel = nullptr;
  QLineEdit* edtOfficeExt = nullptr;

 private:
  void ShowPicture();

  ISettingSession* FTalkMgr = nullptr;
  TProfileEditState FPicture;
  bool FIsCustomOrgChartUser = true;
};

}  // namespace talk
