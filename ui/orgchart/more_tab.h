// The home screen's last tab (TfmMore): a list of entries that open the
// secondary functions (the notice to the whole organisation, the dialer, the
// file folder, the settings, the custom organisation chart editor, the domain
// user administration, the program information and the remote-control
// add-on), and the notice composer (TfrmBroadCastMsg). Main thread only.
#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

#include "ui/home/home_tab.h"

class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;

namespace talk {

class TFrameFormSubDefault;
class TfrmDomainUserManager;
class TfrmOrgChartManager;

// What the tab does outside itself; SetTalkMgr fills the unset members from
// the session, the main window fills those that are its own.
struct TMoreTabEnv {
  std::function<void()> ShowSetting;  // the main window's settings sequence
  std::function<void()> ShowAbout;    // the program information (and update)
  std::function<bool(const std::string& aQuestion)> AskYesNo;
  std::function<void(const std::string& aText)> ShowMessage;
  std::function<void(const std::string& aFolder)> OpenFolder;
  std::function<std::string()> FileStorePath;
  // The internet-phone add-on's service name; nothing without the add-on.
  std::function<std::optional<std::string>()> InetPhoneModel;
  std::function<void(const std::string& aModel)> ExecDialer;
  std::function<void()> MakeRDCRoom;
  std::function<void()> JoinRDCRoom;
  std::function<bool()> IsCustomOrgChart;
  // The server's answer to "does the user manage the domain".
  std::function<bool()> IsDomainManager;
  std::function<bool(const std::string& aText)> SendBroadCastMsg;
  // Run a modal dialog (the session's: exec(); tests answer it); unset:
  // exec().
  std::function<int(QDialog& aDialog)> Exec;
  // Set up a dialog before it runs (the session's parts).
  std::function<void(TfrmOrgChartManager& aDialog)> InitOrgChartManager;
  std::function<void(TfrmDomainUserManager& aDialog)> InitDomainUserManager;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("ShowSetting", ShowSetting);
    aVisit("ShowAbout", ShowAbout);
    aVisit("AskYesNo", AskYesNo);
    aVisit("ShowMessage", ShowMessage);
    aVisit("OpenFolder", OpenFolder);
    aVisit("FileStorePath", FileStorePath);
    aVisit("InetPhoneModel", InetPhoneModel);
    aVisit("ExecDialer", ExecDialer);
    aVisit("MakeRDCRoom", MakeRDCRoom);
    aVisit("JoinRDCRoom", JoinRDCRoom);
    aVisit("IsCustomOrgChart", IsCustomOrgChart);
    aVisit("IsDomainManager", IsDomainManager);
    aVisit("SendBroadCastMsg", SendBroadCastMsg);
    aVisit("Exec", Exec);
    aVisit("InitOrgChartManager", InitOrgChartManager);
    aVisit("InitDomainUserManager", InitDomainUserManager);
  }
};

class TfrmBroadCastMsg : public QDialog {
 public:
  static constexpr int kMaxLength = 8000;  // UTF-16 code units

  explicit TfrmBroadCastMsg(QWidget* aParent = nullptr);
  void init(std::function<bool(const std::string&)> aSend,
            std::function<bool(const std::string&)> aAskYesNo,
            std::function<void(const std::string&)> aShowMessage);
  void onSendClick();

  TFrameFormSubDefault* Chrome = nullptr;
  QPlainTextEdit* mmMsg = nullptr;
  QPushButton* btnSend = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;

 private:
  bool FInited = false;
  std::function<bool(const std::string&)> FSend, FAskYesNo;
  std::function<void(const std::string&)> FShowMessage;
};

class TfmMore : public THomeTabBase {
 public:
  explicit TfmMore(const THomeTabContext& aContext);
  explicit TfmMore(QWidget* aParent = nullptr);

  TMoreTabEnv& Env() { return FEnv; }
  void SetTalkMgr(TTalkMgr* aTalkMgr);
  TTalkMgr* TalkMgr() const { return FTalkMgr; }

  void init() override;
  void onOrgChartOptionChangeEvent() override;
  void updateBuddyProfile(TBuddy* aBuddy) override;
  void TabChanged(bool aActive) override;
  // A click on a row.
  void onRowClick(QListWidgetItem* aItem);

  QListWidget* lbPluginList = nullptr;
  QListWidgetItem *ListBoxItem1 = nullptr, *liP2PVChat = nullptr, *liIntPhone = nullptr,
                  *ListBoxItem2 = nullptr, *ListBoxItem3 = nullptr, *ListBoxItem5 = nullptr,
                  *ListBoxItem6 = nullptr, *ListBoxItem4 = nullptr, *liRDCCreate = nullptr,
                  *liRDCJoin = nullptr;

 private:
  int Exec(QDialog& aDialog);
  void ShowMessage(const std::string& aText);
  void OpenBroadCast();
  void OpenOrgChartManager();
  void OpenDomainUserManager();

  TTalkMgr* FTalkMgr = nullptr;
  TMoreTabEnv FEnv;
  TfrmOrgChartManager* FOrgChartManager = nullptr;
  TfrmDomainUserManager* FDomainUserManager = nullptr;
};

}  // namespace talk
