// The custom organisation chart editor (TfrmOrgChartManager) and the position
// manager (TfrmPosManager).
//
// The editor shows the current chart in the chart view in editing mode beside
// the contact list; the administrator adds departments, places contacts,
// orders them and publishes: the chart document is written to a file named
// after the organisation's domain in a private folder of its own (mode 0700;
// the domain is reduced to a plain file name first) and the session manager
// uploads and announces it.
//
// The position manager edits the list of position titles ("poslist") of the
// chart the editor works on, or picks one title.
// Main thread only.
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "comm/transport/json.h"
#include "ui/orgchart/org_chart_view.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace talk {

class TFrameFormSubDefault;
class TTalkMgr;
class TfmUserList;

// Opens the position manager over aParent (the editor) on aChart's titles:
// in making mode the list is edited and saved into aChart (aShowMessage, when
// set, tells that it was saved); otherwise one title is picked into aPicked.
// True when the user confirmed.
using TRunPosManager =
    std::function<bool(QWidget* aParent, bool aMakeMode, TJson& aChart, std::string& aPicked,
                       const std::function<void(const std::string&)>& aShowMessage)>;
// The program's: the modal TfrmPosManager.
bool RunPosManagerDialog(QWidget* aParent, bool aMakeMode, TJson& aChart, std::string& aPicked,
                         const std::function<void(const std::string&)>& aShowMessage);

// What the two dialogs take from the session.
struct TOrgChartEditorEnv {
  TOrgChartViewEnv View;
  std::string MyUserId;
  // Uploads and announces a chart file; true on success.
  std::function<bool(const std::string& aPath, int aOcVer)> SendOrgChart;
  // Where the private folder is made; empty: $XDG_RUNTIME_DIR, else the
  // system's temporary folder.
  std::string TempRoot;
  // Opens the position manager (the session's: RunPosManagerDialog).
  TRunPosManager RunPosManager;
  // A contact's position was changed in the contact list: the session's
  // profile event, which refreshes every view of the contact (this editor's
  // too). Unset: only this editor's two lists are refreshed.
  std::function<void(TBuddy* aBuddy)> BuddyProfileChanged;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("SendOrgChart", SendOrgChart);
    aVisit("RunPosManager", RunPosManager);
    aVisit("BuddyProfileChanged", BuddyProfileChanged);
  }
};
// Fills the unset members from the session manager.
void FillOrgChartEditorEnv(TOrgChartEditorEnv& aEnv, TTalkMgr& aTalkMgr);

class TfrmPosManager : public QDialog {
 public:
  explicit TfrmPosManager(QWidget* aParent = nullptr);
  // aChart: the chart whose "poslist" is shown and, in editing mode, saved.
  void init(TJson* aChart, bool aIsMakeMode);
  const std::string& SelectPosName() const { return FSelectPosName; }
  std::vector<std::string> Titles() const;

  void AddEntry();
  void MoveItem(int aRow, int aDelta);
  void DeleteItem(int aRow);
  void Confirm();

  TFrameFormSubDefault* Chrome = nullptr;
  QLineEdit* edtPosName = nullptr;
  QPushButton* btnAdd = nullptr;
  QListWidget* ListBox1 = nullptr;
  QPushButton* btnBottom = nullptr;
  QTimer* Timer1 = nullptr;
  std::function<void(const std::string&)> ShowMessage;

 private:
  void AddRow(const std::string& aTitle, int aAt);

  TJson* FChart = nullptr;
  bool FIsMakeMode = false;
  std::string FSelectPosName;
};

class TfrmOrgChartManager : public QDialog {
 public:
  explicit TfrmOrgChartManager(QWidget* aParent = nullptr);
  ~TfrmOrgChartManager() override;

  void init(TTalkMgr* aTalkMgr);
  // The same with the session's parts given one by one.
  void init(TOrgChartEditorEnv aEnv, const TJson* aCurrentChart);
  void updateBuddyProfile(TBuddy& aBuddy);

  // The buttons.
  void AddSelectedContact();
  void RemoveSelectedNode();
  void MoveSelected(bool aDown);
  // Builds, writes and sends the document; aShowResult shows the outcome.
  bool Publish(bool aShowResult);
  void EditPositions();
  // "직급 변경" of the contact list: picks a title for the contact.
  void ChangePosition(TBuddy* aBuddy);

  TFrameFormSubDefault* Chrome = nullptr;
  TfmOrgChart* FFrameOrgChart = nullptr;
  TfmUserList* FFrameUserList = nullptr;
  QPushButton *btnAdd = nullptr, *btnDel = nullptr, *btnDown = nullptr, *btnUp = nullptr,
              *btnPos = nullptr, *btnPublish = nullptr;

 private:
  void ShowMessage(const std::string& aText);
  bool PickPosition(std::string& aPicked);
  std::string PrivateDir();

  TTalkMgr* FTalkMgr = nullptr;
  bool FInited = false;
  TOrgChartEditorEnv FEnv;
  TJson FChart = TJson::object();
  std::string FPrivateDir;
};

}  // namespace talk
