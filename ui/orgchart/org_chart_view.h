// TfmOrgChart: the organisation chart as a tree of departments and users with
// a search box above it. One frame class serves the home tab (tvuView,
// ooftMain), the chat and meeting invitation dialogs (tvuEdit, ooftDialog)
// and the custom chart editor (tvuMake, ooftDialog).
//
// The tree is a TOrgTree (org_tree_item.h) shown by a QTreeView through a
// small item model; a delegate paints each node's displays (check box,
// picture, the two labels, the editor's department buttons).
//
// What the frame does to the session (chat windows, groupware pages, the
// dialer, the user card, message boxes) goes through TOrgChartViewEnv, which
// SetTalkMgr fills from the session manager; tests fill it with recorders.
// Main thread only.
#pragma once

#include <QListWidgetItem>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/transport/json.h"
#include "ui/home/home_tab.h"
#include "ui/orgchart/org_chart_actions.h"
#include "ui/orgchart/org_tree_item.h"

class QLineEdit;
class QListWidget;
class QMenu;
class QAction;
class QTimer;
class QToolButton;
class QTreeView;

namespace talk {

class TBuddy;
class TTalkMgr;
class TOrgTreeModel;
class TOrgTreeView;

// The user card's content (the card dialog belongs to the profile views).
struct TOrgUserCard {
  std::vector<std::string> Lines;
  const TBuddy* Buddy = nullptr;  // picture and EE mark, when a contact exists
  std::string Mobile, Office;
  QPoint At;  // the mouse position plus 5 in both directions
};

struct TOrgChartViewEnv {
  TBuddyMgr* BuddyMgr = nullptr;
  std::function<const TJson*()> CurrentChart;
  std::function<bool()> IsCustomOrgChart;
  // The id of the group room with exactly these members (sorted ";" list),
  // or empty.
  std::function<std::string(const std::string& aSortedIds)> FindGroupRoom;
  // Opens a chat window: room id (empty: a new secret room), members
  // ("talkid#userid" joined by ";"), their names, secret flag.
  std::function<void(const std::string& aRoomId, const std::string& aIds, const std::string& aNames,
                     bool aSecret)>
      OpenChatRoom;
  std::function<void(const std::string& aUrl, const std::string& aParam, const std::string& aMethod,
                     bool aReqDir, const std::string& aTmpFile)>
      OpenGWWebPage;
  std::function<void(const std::string& aText)> ShowMessage;
  std::function<bool(const std::string& aCaption, const std::string& aPrompt, std::string& aValue)>
      InputQuery;
  std::function<bool()> HasInetPhone;
  std::function<std::string()> InetPhoneSvcName;
  std::function<void(const std::string& aModel, const std::string& aNumber)> Dial;
  std::function<void(const TOrgUserCard& aCard)> ShowUserCard;
  std::function<std::string()> MyTalkId;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("CurrentChart", CurrentChart);
    aVisit("IsCustomOrgChart", IsCustomOrgChart);
    aVisit("FindGroupRoom", FindGroupRoom);
    aVisit("OpenChatRoom", OpenChatRoom);
    aVisit("OpenGWWebPage", OpenGWWebPage);
    aVisit("ShowMessage", ShowMessage);
    aVisit("InputQuery", InputQuery);
    aVisit("HasInetPhone", HasInetPhone);
    aVisit("InetPhoneSvcName", InetPhoneSvcName);
    aVisit("Dial", Dial);
    aVisit("ShowUserCard", ShowUserCard);
    aVisit("MyTalkId", MyTalkId);
  }
};

class TChatRoomMgr;
// Finding and opening rooms through a room registry (unset members only).
void BindOrgChartRooms(TOrgChartViewEnv& aEnv, const std::function<TChatRoomMgr*()>& aRooms);
// Fills the unset members from the session manager.
void FillOrgChartViewEnv(TOrgChartViewEnv& aEnv, TTalkMgr& aTalkMgr);

// One row of the search result list.
class TSearchedItem : public QListWidgetItem {
 public:
  TSearchedItem(const QString& aText, TOrgNode* aTreeItem)
      : QListWidgetItem(aText), FTreeItem(aTreeItem) {}
  TOrgNode* TreeItem() const { return FTreeItem; }

 private:
  TOrgNode* FTreeItem;
};

class TfmOrgChart : public THomeTabBase, private IOrgTreeHost {
 public:
  explicit TfmOrgChart(QWidget* aParent = nullptr);
  // The home tab (MakeHomeTab<TfmOrgChart>): browsing mode in the main window.
  explicit TfmOrgChart(const THomeTabContext& aContext);
  ~TfmOrgChart() override;

  // ---- The home tab
  void init() override { init(tvuView, ooftMain); }
  void updateBuddyProfile(TBuddy* aBuddy) override {
    if (aBuddy) updateUserProfile(*aBuddy);
  }
  void updateBuddyState(TBuddy* aBuddy) override {
    if (aBuddy) updateUserState(*aBuddy);
  }
  void OrgChartApisUpdate(const TGWPluginApis& aApis) override;
  std::string doOrgChartUpdate(const TJson& aOrgChart, bool aIsCustom) override;

  TTalkMgr* TalkMgr() const { return FTalkMgr; }
  void SetTalkMgr(TTalkMgr* aTalkMgr);
  TOrgChartViewEnv& Env() { return FEnv; }
  EOrgOwnerFrameType OwnerFrameType() const { return FOwnerFrameType; }

  void init(EUserUIMode aMode, EOrgOwnerFrameType aOwnerFrameType);
  // Rebuilds the tree; aUserNameInChart gets the signed-in user's "nn".
  // Throws (before touching the tree) on a document without "oclist".
  void doOrgChartUpdate(const TJson& aOrgChart, bool aIsCustom, std::string& aUserNameInChart);
  // What each build of the tree is given (the tab's mode and its node
  // events).
  TOrgBuildParams BuildParams(bool aIsCustom);
  void OrgChartApisUpdate(const std::string& aGWGateUrl);
  void updateUserProfile(const TBuddy& aBuddy);
  void updateUserState(const TBuddy& aBuddy);
  void doChangeCheckItem(const std::string& aTalkId, bool aChecked);
  std::string getCheckedTalkIdList() const { return FTree->getCheckedTalkIdList(); }
  void getDepartUserList(std::vector<std::string>& aList, const std::string& aKey,
                         int aMatchKind) const {
    FTree->getDepartUserList(aList, aKey, aMatchKind);
  }
  TOrgNode* addEmptyDepart(TOrgNode* aParent, const std::string& aName);
  TOrgNode* findOneTreeItemByNodeCode(TOrgNode* aStart, EFindType aType,
                                      const std::string& aCode) const {
    return FTree->findOneTreeItemByNodeCode(aStart, aType, aCode);
  }
  void findAllTreeItemByNodeCode(TOrgNode* aStart, EFindType aType, std::vector<TOrgNode*>& aList,
                                 const std::string& aCode) const {
    FTree->findAllTreeItemByNodeCode(aStart, aType, aList, aCode);
  }
  void orgChartClean() { FTree->Clear(); }
  TOrgNodeEvent OnItemCheckChangeEvent;

  // ---- The tree and its selection
  TOrgTree& Tree() const { return *FTree; }
  TOrgNode* Selected() const;
  void Select(TOrgNode* aNode);
  // Expands or collapses every department (the benchmark's walk).
  void ExpandAll(bool aExpand);

  // ---- Actions (menus, keys, double-click)
  void OpenOneToOneChat();
  void OpenSecretChat();
  void OpenGroupChat();
  void ShowUserCard(QPoint aAt);
  void OpenGWApi(EGWApiKind aKind);
  // Fills the dial submenu for the selected node.
  void RebuildDialMenu();
  // The editor's buttons.
  void onBtnAddClick(TOrgNode* aNode);
  void onBtnDelClick(TOrgNode* aNode);
  // After the delete timer: removes the selected node.
  void DeleteSelectedNow();
  // The right button's menu, shown after tmShowSubMenu.
  void ShowSubMenu();

  // ---- Controls (public for the hosts and tests)
  QWidget* lySearch = nullptr;
  QLineEdit* edtSearch = nullptr;
  QToolButton* btnSearchClear = nullptr;
  QTreeView* tvOrgChart = nullptr;
  QWidget* lySearchBox = nullptr;
  QListWidget* lbSearchBox = nullptr;
  QTimer* tmShowSubMenu = nullptr;
  QTimer* tmItemDel = nullptr;
  QMenu* pmUserMenu = nullptr;
  QMenu* pmDepartMenu = nullptr;
  QMenu* miDial = nullptr;
  QAction *miUserInfo = nullptr, *miChat = nullptr, *miSecretChat = nullptr, *miDialEntry = nullptr,
          *miSMS = nullptr, *miMail = nullptr;
  QAction *miGroupChat = nullptr, *miGroupSMS = nullptr, *miGroupMail = nullptr;
  std::vector<QAction*> UserSeparators, DepartSeparators;
  const std::string& GWGateUrl() const { return FGWGateUrl; }
  // False once the session's contact registry is not the one the tree was
  // built with (after a logout); the registry when it still is.
  bool SessionAlive() const;
  TBuddyMgr* Buddies() const;

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void changeEvent(QEvent* aEvent) override;

 private:
  friend class TOrgTreeView;
  // IOrgTreeHost
  void BeginTreeUpdate() override;
  void EndTreeUpdate() override;
  int TextWidth(const std::string& aText) override;
  void NodeChanged(TOrgChartTreeViewItem& aNode) override;
  void NodeExpandChanged(TOrgChartTreeViewItem& aNode) override;
  void StructureChanged() override;
  bool InputQuery(const std::string& aCaption, const std::string& aPrompt,
                  std::string& aValue) override;

  void ApplyStructure();
  void SyncExpanded(TOrgNode* aNode);
  void onSearchTextChanged();
  void onItemCheckChange(TOrgNode* aNode);
  void onUserMenuShow();
  void onDepartMenuShow();
  void ShowMessage(const std::string& aText);
  // The tab's own message box and text question: what the session binds
  // (SetTalkMgr) when the environment gives none, and what stands in
  // before.
  void OwnMessageBox(const std::string& aText);
  bool OwnTextQuestion(const std::string& aCaption, const std::string& aPrompt,
                       std::string& aValue);
  void UpdateSeparators(QMenu* aMenu);
  bool IsCustomChart() const;
  void ProfDLCompMsgReceive(const TProfDLMsgOrg& aMsg);

  TTalkMgr* FTalkMgr = nullptr;
  EUserUIMode FTreeUIMode = tvuView;
  EOrgOwnerFrameType FOwnerFrameType = ooftMain;
  std::string FGWGateUrl;
  int FProfThumbNailDLSubsID = 0;
  TOrgChartViewEnv FEnv;
  std::unique_ptr<TOrgTree> FTree;
  TOrgTreeModel* FModel = nullptr;
  bool FInUpdate = false;
  bool FStructDirty = false;
  bool FSyncing = false;
  std::vector<TOrgNode*> FPendingExpand;
  std::unique_ptr<TOrgNode> FRemovedKeep;
};

}  // namespace talk
