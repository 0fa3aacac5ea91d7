// The organisation chart as a tree of departments and users, without
// widgets: TOrgChartTreeViewItem is one node, filled from one element of the
// chart's "oclist", and TOrgTree holds the roots in order and builds, counts
// and searches the whole tree.
//
// A node's displays (check box, picture, the two labels and, in the editor,
// the department buttons) are not made when the node is made but the first
// time the node or its parent is expanded (MakeNodeObjects), so that a chart
// of thousands of users opens at once. Here a display is the value the view
// paints (ShownPosName, ShownNick, ...); the view (org_chart_view.h) draws
// those with a delegate, and composes a user's picture only when its row is
// painted, since only the rows in view need one.
//
// The tree reaches the view, when there is one, through IOrgTreeHost; with no
// host the tree works alone (the benchmark's baseline and the model tests).
// Main thread only.
#pragma once

#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "comm/protocol/cmd.h"
#include "comm/transport/json.h"
#include "core/services/prof_dl_listener.h"

namespace talk {

class TBuddy;
class TBuddyMgr;
class TOrgTree;

enum EOrgNodeType { ontDepart = 0, ontUser = 1, ontMax = 2 };
enum EOrgOwnerFrameType { ooftMain = 0, ooftDialog = 1 };

class TOrgChartTreeViewItem;
using TOrgNodeEvent = std::function<void(TOrgChartTreeViewItem* aSender)>;

// What a tree asks of the view that shows it.
class IOrgTreeHost {
 public:
  virtual ~IOrgTreeHost() = default;
  // Nested: structure changes between the outermost pair reach the view once.
  virtual void BeginTreeUpdate() = 0;
  virtual void EndTreeUpdate() = 0;
  // The width of a text on the tree's canvas; throws when it cannot measure.
  virtual int TextWidth(const std::string& aText) = 0;
  virtual void NodeChanged(TOrgChartTreeViewItem& aNode) = 0;
  virtual void NodeExpandChanged(TOrgChartTreeViewItem& aNode) = 0;
  // Structure changes outside an update (a node added, removed or moved).
  virtual void StructureChanged() = 0;
  // The rename dialog of a department: false on cancel.
  virtual bool InputQuery(const std::string& aCaption, const std::string& aPrompt,
                          std::string& aValue) = 0;
};

// One per shown row; its members stay in reading order rather than packed.
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding)
class TOrgChartTreeViewItem {
 public:
  // The item's height for both kinds of node.
  static constexpr int kItemHeight = 28;
  // Second-label colours (ARGB).
  static constexpr unsigned kUserNickColor = 0xFF7BAACA;
  static constexpr unsigned kDepartNickColor = 0xFF778888;

  TOrgChartTreeViewItem(TOrgTree* aOwnerObj, EOrgOwnerFrameType aOwnerFrameType,
                        EUserUIMode aUIMode);
  ~TOrgChartTreeViewItem();
  TOrgChartTreeViewItem(const TOrgChartTreeViewItem&) = delete;
  TOrgChartTreeViewItem& operator=(const TOrgChartTreeViewItem&) = delete;

  // Fills the node from one chart element; throws on a malformed element.
  void parseJsonItem(const TJson* aJson);
  void setNodeType(EOrgNodeType aType);
  void setUIMode(EUserUIMode aMode) { FUIMode = aMode; }
  void setActive(bool aValue);
  void SetIsCheckBoxChecked(bool aValue);
  void SetIsExpanded(bool aValue);
  void SetUserNickName(const std::string& aText);
  void SetPosName(const std::string& aText);
  void doProfileUpdate(const TBuddy& aBuddy, bool aIsCustomOrgChart);
  void ExecDownloadThumbnailImg();
  void UpdateProfThumbNailImg();
  void MakeNodeObjects();
  // The "≡" button of a department in the editor.
  void RenameDepart();

  // ---- Tree
  TOrgChartTreeViewItem* ParentItem() const { return FParent; }
  const std::vector<std::unique_ptr<TOrgChartTreeViewItem>>& Children() const { return FChildren; }
  int Count() const { return static_cast<int>(FChildren.size()); }
  int Index() const { return FIndex; }
  bool IsExpanded() const { return FIsExpanded; }
  TOrgTree* OwnerObj() const { return FOwnerObj; }
  // The reference that thumbnail jobs carry back.
  TProfDLNodeRef NodeRef() const { return FSelfRef; }

  // ---- Fields
  EOrgOwnerFrameType OwnerFrameType() const { return FOwnerFrameType; }
  EOrgNodeType NodeType() const { return FNodeType; }
  EUserUIMode UIMode() const { return FUIMode; }
  bool Active() const { return FActive; }
  bool Enabled() const { return FEnabled; }
  bool IsCheckBoxChecked() const { return FIsCheckBoxChecked; }

  std::string TalkId;
  std::string UserName;
  std::string NodeCode;
  std::string ParentNodeCode;
  std::string UserId;
  std::string MobileTel, OfficeTel, Ext;
  int Sex = 0;
  std::string Pos;
  std::string OrgId;
  bool IsOnline = false;
  int ChildOnlineCnt = 0, ChildOfflineCnt = 0;
  TBuddyMgr* BuddyMgr = nullptr;  // not owned
  TOrgNodeEvent OnCheckBoxChangeEvent, OnBtnAddClickEvent, OnBtnDelClickEvent;

  // ---- Displays (what the view paints; empty until made)
  bool ObjectsMade() const { return FObjectsMade; }
  bool HasButtons() const { return FHasButtons; }
  bool ShownChecked() const { return FShownChecked; }
  const std::string& ShownPosName() const { return FShownPosName; }
  // The first label's width: the text's width on the tree's canvas plus 15.
  int PosLabelWidth();
  const std::string& ShownNick() const { return FShownNick; }
  bool NickVisible() const { return !(FNodeType == ontDepart && FUIMode == tvuEdit); }
  int CheckBoxWidth() const;
  // The picture: the department bitmaps, or the user's, composed on first
  // use after each refresh.
  const QImage& Picture();
  bool ShownExpandedPicture() const { return FShownOpen; }

 private:
  friend class TOrgTree;
  // The render rule: no parent, expanded, or an expanded parent.
  bool InView() const;
  void RefreshCheckBox(bool aForce);
  void RefreshPosName(bool aForce);
  void RefreshNick(bool aForce);
  void RefreshPicture(bool aForce);
  void Changed();
  std::string MakePosName() const;

  TOrgTree* FOwnerObj;
  EOrgOwnerFrameType FOwnerFrameType;
  EOrgNodeType FNodeType = ontDepart;
  std::string FUserNickName;
  std::string FPosName;
  bool FIsCheckBoxChecked = false;
  bool FActive = false;
  bool FEnabled = true;
  EUserUIMode FUIMode;
  bool FIsExpanded = false;

  TOrgChartTreeViewItem* FParent = nullptr;
  int FIndex = 0;
  std::vector<std::unique_ptr<TOrgChartTreeViewItem>> FChildren;
  std::shared_ptr<void> FSelfRef;

  bool FObjectsMade = false;
  bool FHasButtons = false;
  bool FShownChecked = false;
  std::string FShownPosName;
  int FPosLabelWidth = 0;
  bool FWidthDirty = false;
  std::string FShownNick;
  bool FPictureDirty = false;
  bool FShownOpen = false;
  QImage FPicture;
};

using TOrgNode = TOrgChartTreeViewItem;

// Search keys of the tree.
enum EFindType {
  ftNodeCode = 0,
  ftTalkId = 1,
  ftUserId = 2,
  ftDepartName = 3,
  ftDepartOrgId = 4,
  ftAll = 5,
  ftAllUser = 6
};

// What a build needs besides the document.
struct TOrgBuildParams {
  EUserUIMode Mode = tvuView;
  EOrgOwnerFrameType OwnerFrameType = ooftMain;
  TBuddyMgr* BuddyMgr = nullptr;
  bool IsCustomOrgChart = false;
  TOrgNodeEvent OnCheckChange, OnBtnAdd, OnBtnDel;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("OnCheckChange", OnCheckChange);
    aVisit("OnBtnAdd", OnBtnAdd);
    aVisit("OnBtnDel", OnBtnDel);
  }
};

class TOrgTree {
 public:
  explicit TOrgTree(IOrgTreeHost* aHost = nullptr) : FHost(aHost) {}
  ~TOrgTree();
  TOrgTree(const TOrgTree&) = delete;
  TOrgTree& operator=(const TOrgTree&) = delete;

  IOrgTreeHost* Host() const { return FHost; }
  const std::vector<std::unique_ptr<TOrgNode>>& Roots() const { return FRoots; }
  int Count() const { return static_cast<int>(FRoots.size()); }
  // Nodes in tree order (each node before its children, roots in order).
  void Walk(const std::function<void(TOrgNode&)>& aVisit) const;
  std::vector<TOrgNode*> AllNodes() const;

  void BeginUpdate();
  void EndUpdate();

  // ---- Structure (aParent null: roots)
  TOrgNode* Add(TOrgNode* aParent, std::unique_ptr<TOrgNode> aNode);
  // Moves a node to aIndex among its siblings.
  void Move(TOrgNode* aNode, int aIndex);
  std::unique_ptr<TOrgNode> Remove(TOrgNode* aNode);
  void Clear();

  // ---- Building: empties the tree and builds it from the document; the
  // "nn" of the signed-in user's element (skipped outside the editor).
  // Throws, before touching the tree, on a document without an "oclist"
  // array or with an "ocver" that is not a number.
  std::string Build(const TJson& aDoc, const TOrgBuildParams& aParams);
  // The online and offline counts of a department (a user node: its
  // parent), and of every department above it.
  static void updateOrgChartOnlineUserCnt(TOrgNode* aNode);
  // The counts of every department, deepest first: a department's total
  // holds every user below it, wherever its users and sub-departments stand
  // in the document.
  void updateAllOnlineUserCnt();

  // ---- Searching
  TOrgNode* findOneTreeItemByNodeCode(TOrgNode* aStart, EFindType aType,
                                      const std::string& aCode) const;
  void findAllTreeItemByNodeCode(TOrgNode* aStart, EFindType aType, std::vector<TOrgNode*>& aList,
                                 const std::string& aCode) const;
  // Talk ids of checked user nodes in tree order, joined by ";".
  std::string getCheckedTalkIdList() const;
  // Appends the user ids of the active user nodes below one department
  // (aMatchKind 0: by OrgId, 1: by name), each id once.
  void getDepartUserList(std::vector<std::string>& aList, const std::string& aKey,
                         int aMatchKind) const;

 private:
  void Renumber(TOrgNode* aParent);
  void WalkFrom(TOrgNode& aNode, const std::function<bool(TOrgNode&)>& aVisit) const;
  bool WalkAll(TOrgNode* aStart, const std::function<bool(TOrgNode&)>& aVisit) const;

  IOrgTreeHost* FHost;
  std::vector<std::unique_ptr<TOrgNode>> FRoots;
  int FUpdateDepth = 0;
  bool FStructureDirty = false;
};

// ---- Small helpers shared by the views
std::string OrgTrim(const std::string& aText);
std::string OrgLower(const std::string& aText);

}  // namespace talk
