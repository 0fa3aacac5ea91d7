// TfrmDomainUserManager: the domain administrator's dialog. It lists the
// registered users of the signed-in user's domain, registers and removes
// users by e-mail address and grants or withdraws the administrator role,
// all through the talk server's option requests ("/talkex/getoptions").
// The requests block the main thread for their duration, as the dialog is
// modal. Main thread only.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace talk {

class TAgentRestClient;
class TBuddyMgr;
class TFrameFormSubDefault;
class TTalkClientSetting;
class TTalkMgr;

struct TDomainUserEnv {
  TTalkClientSetting* Setting = nullptr;  // the account's store (requests)
  TBuddyMgr* BuddyMgr = nullptr;          // names for the name mapping

  // Every collaborator above by name, for the program's composition check.
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("Setting", Setting);
    aVisit("BuddyMgr", BuddyMgr);
  }
};

// The dialog's environment over the session aTalkMgr (none: no requests).
TDomainUserEnv SessionDomainUserEnv(TTalkMgr* aTalkMgr);

class TfrmDomainUserManager : public QDialog {
 public:
  static constexpr int kErrorMs = 5000;
  static constexpr int kNormalMs = 2000;

  explicit TfrmDomainUserManager(QWidget* aParent = nullptr);
  ~TfrmDomainUserManager() override;

  void init(TTalkMgr* aTalkMgr);
  void init(TDomainUserEnv aEnv);

  void getManagerList();
  void getDomainUserList();
  void onRegister();
  void onChange();
  void onRemove();
  void onNameMatchChanged();
  void onRowClicked(int aRow);

  // The callout's text; hidden when empty.
  std::string CalloutText() const;

  TFrameFormSubDefault* Chrome = nullptr;
  QLineEdit* edtUserId = nullptr;
  QCheckBox* chkManager = nullptr;
  QLabel* popError = nullptr;
  QLabel* txtRegUserCaption = nullptr;
  QPushButton* imgRefresh = nullptr;
  QCheckBox* chkNameMatch = nullptr;
  QListWidget* lvUserList = nullptr;
  QPushButton *btnRegister = nullptr, *btnChange = nullptr, *btnRemove = nullptr;
  QTimer* tmPopTimer = nullptr;

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  void ShowCallout(const std::string& aText, bool aError);
  bool Parse(std::vector<std::string>& aList);
  bool IsManager(const std::string& aUserId) const;
  bool Manage(int aWork, const std::string& aUserId, std::string& aErr);

  TTalkMgr* FTalkMgr = nullptr;
  bool FInited = false;
  TDomainUserEnv FEnv;
  std::vector<std::string> FManagerList;
  std::unique_ptr<TAgentRestClient> FRestClient;
  bool FCalloutError = false;
};

}  // namespace talk
