// The user card (TFrameUserInfo) and its dialog (TfrmUserInfo, "사용자
// 정보"): a contact's picture with the EE badge, read-only information lines
// and, when the internet-phone add-on is registered, telephone icons that
// dial the office or mobile number through the outside dialer program. The
// organisation chart view builds the lines and numbers and opens the
// dialog. Main thread only.
#pragma once

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QTextEdit;

namespace talk {

class TBuddy;
class TTalkMgr;
class TFrameFormSubDefault;
class TfrmUserInfo;

// A call through the dialer bridge: the dialer model (the add-on's service
// name), the number, and the dialer's folder (empty: the program's own).
using TDialerConnCall = std::function<void(const std::string& aModel, const std::string& aNumber,
                                           const std::string& aDialerDir)>;

// A telephone icon: it keeps its number in its tag text.
class TPhoneIcon : public QLabel {
 public:
  explicit TPhoneIcon(QWidget* aParent);
  std::string TagString;
  std::function<void(TPhoneIcon*)> OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
};

class TFrameUserInfo : public QWidget {
 public:
  explicit TFrameUserInfo(QWidget* aParent = nullptr);

  // aPicture (or null) fills the picture; aLines become the text; with a
  // session (aTalkMgr not null) the telephone icons show exactly the numbers
  // that are not empty when the internet-phone add-on is registered, and
  // none otherwise. Without a session the icons stay as they are.
  void init(const QImage* aPicture, const std::vector<std::string>& aLines,
            const std::string& aMobileNum, const std::string& aOfficeNum, TTalkMgr* aTalkMgr);
  // Either icon's click: the clicked icon's number to the dialer.
  void imgPhoneOfficeClick(TPhoneIcon* aSender);
  // The EE badge's picture (27 x 38), which the caller fills; shown by init.
  QImage& EEProfBitmap() { return FEEProf; }

  // The dialer bridge of this card; unset: TVorelDialerCallIntf::ConnCall.
  TDialerConnCall ConnCall;

  QWidget* Rectangle1 = nullptr;
  QWidget* lyCentre = nullptr;
  QTextEdit* Memo1 = nullptr;
  QLabel* imgUserProfile = nullptr;
  QLabel* imgEEProf = nullptr;
  TPhoneIcon* imgPhoneOffice = nullptr;
  TPhoneIcon* imgPhoneMobile = nullptr;

 protected:
  void resizeEvent(QResizeEvent* aEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  QImage FEEProf;
};

class TfrmUserInfo : public QDialog {
 public:
  explicit TfrmUserInfo(QWidget* aOwner = nullptr);
  // The card's badge picture, into which the caller draws the EE badge.
  QImage& GetEEOrgProfBitmap() { return FrameUserInfo1->EEProfBitmap(); }

  TFrameFormSubDefault* FrameFormSubDefault1 = nullptr;
  TFrameUserInfo* FrameUserInfo1 = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;
};

// The organisation chart's user card, as its caller runs it: the dialog is
// made (owned by aOwner), placed at aAt, given the contact's picture and EE
// badge when there is a contact (no picture otherwise), the lines, the
// numbers and the session, run modally (aExec; unset: exec()) and released.
void ShowUserInfoDialog(QWidget* aOwner, QPoint aAt, const TBuddy* aBuddy,
                        const std::vector<std::string>& aLines, const std::string& aMobileNum,
                        const std::string& aOfficeNum, TTalkMgr* aTalkMgr,
                        const std::function<void(TfrmUserInfo&)>& aExec = {});

// Places aDialog's centre on aOwner's (when there is an owner).
void CentreOnOwner(QWidget* aDialog, const QWidget* aOwner);

}  // namespace talk
