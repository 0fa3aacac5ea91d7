/*
 * Turns an organisation chart in JSON into a tree of department and user nodes, keeps what each
 * row shows, and answers searches over it. Build parses the elements in list order, hangs them
 * under their parents by code, counts online users and opens a single root. A node holds its
 * current values beside the copies last shown; setters change the value, and the Refresh methods
 * carry it over once the row's displays exist and the row counts as in view. The tree owns its
 * nodes and brackets changes with BeginUpdate and EndUpdate, so the host hears of a batch once.
 * The host paints on demand, which is when pictures and label widths are worked out.
 */
#include "ui/orgchart/org_tree_item.h"

#include <QPainter>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/time/date_time.h"
#include "foundation/time/date_util.h"
#include "ui/art/painted_icons.h"

namespace talk {

namespace {

// The two department pictures, 26 x 26: a closed and an open folder,
// painted for aRatio device pixels per logical pixel.
QImage MakeDepartBitmap(bool aOpen, qreal aRatio) {
  return PaintedImage(QSize(26, 26), aRatio, [aOpen](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE0, 0xA8, 0x3A));
    p.drawRoundedRect(QRectF(3, 6, 9, 4), 1.5, 1.5);  // the tab
    p.drawRoundedRect(QRectF(3, 8, 20, 13), 2, 2);
    // The lid is painted last, so it covers most of the folder body; a closed folder is the tab
    // and the body alone.
    if (aOpen) {
      p.setBrush(QColor(0xF6, 0xCB, 0x6B));
      QPolygonF lid;
      lid << QPointF(6, 12) << QPointF(25, 12) << QPointF(21, 21) << QPointF(3, 21);
      p.drawPolygon(lid);
    }
  });
}

// Pictures are kept for the life of the program, one per open state and screen ratio, so moving to
// a screen with another ratio adds entries rather than replacing them. The map has no lock and
// relies on main-thread use.
QImage DepartBitmap(bool aOpen) {
  static std::map<std::pair<bool, qreal>, QImage> kept;
  const qreal ratio = ScreenPictureRatio();
  auto it = kept.find({aOpen, ratio});
  if (it == kept.end())
    it = kept.emplace(std::make_pair(aOpen, ratio), MakeDepartBitmap(aOpen, ratio)).first;
  return it->second;
}

// A text value of an element: strings as they are, numbers in decimal.
std::string Text(const TJson& aObj, const char* aKey) {
  auto it = aObj.find(aKey);
  // A missing key and a JSON null both give an empty text. Other kinds come back as their JSON
  // text, such as "true" for true, while the integer 12 gives "12", so a code written as a number
  // in one element matches the same code written as a string in another.
  if (it == aObj.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return it->dump();
}

// Tests presence, not content: a key holding null counts as present, so RequiredText accepts it
// and returns an empty text.
bool Has(const TJson& aObj, const char* aKey) {
  return aObj.find(aKey) != aObj.end();
}

std::string RequiredText(const TJson& aObj, const char* aKey) {
  if (!Has(aObj, aKey))
    throw vorel::EVorelError(std::string("chart element without \"") + aKey + "\"");
  return Text(aObj, aKey);
}

int ElementType(const TJson& aObj) {
  auto it = aObj.find("nt");
  if (it == aObj.end()) throw vorel::EVorelError("chart element without \"nt\"");
  return JsonToInt(*it, 0);
}

// "eesd"/"eeed": a date in the system's format; a missing key or "null"
// gives the default. Throws when the text is not a date.
vorel::TDateTime EEDate(const TJson& aObj, const char* aKey, int aDefaultDay) {
  const std::string text = Text(aObj, aKey);
  // The callers pass day 1 for the start and 31 for the end, so a mark without dates runs from 1
  // to 31 January 2017.
  if (!Has(aObj, aKey) || text == "null") return vorel::EncodeDate(2017, 1, aDefaultDay);
  return vorel::TVorelDateUtil::StrToDate(text);
}

}  // namespace

// Strips every byte up to and including the space, control characters too. The unsigned cast
// matters: bytes of multi-byte UTF-8 characters are 0x80 and above, and as negative chars they
// would pass for blanks and be cut off.
std::string OrgTrim(const std::string& aText) {
  const auto isBlank = [](unsigned char c) { return c <= ' '; };
  size_t b = 0, e = aText.size();
  while (b < e && isBlank(static_cast<unsigned char>(aText[b]))) ++b;
  while (e > b && isBlank(static_cast<unsigned char>(aText[e - 1]))) --e;
  return aText.substr(b, e - b);
}

// Changes ASCII letters only; bytes of other UTF-8 characters pass through untouched, so the
// length stays the same.
std::string OrgLower(const std::string& aText) {
  std::string s = aText;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// ---------------------------------------------------------------- node

TOrgChartTreeViewItem::TOrgChartTreeViewItem(TOrgTree* aOwnerObj,
                                             EOrgOwnerFrameType aOwnerFrameType,
                                             EUserUIMode aUIMode)
    : FOwnerObj(aOwnerObj),
      FOwnerFrameType(aOwnerFrameType),
      FUIMode(aUIMode),
      FSelfRef(this, [](void*) {}) {}

TOrgChartTreeViewItem::~TOrgChartTreeViewItem() = default;

void TOrgChartTreeViewItem::setNodeType(EOrgNodeType aType) {
  FNodeType = aType;
}

// Fills the node from one chart element. A non-object, or a type other than 0 or 1, leaves the
// node as constructed without an error. A missing required key throws, for a user possibly after
// the type and name are already set, so a node whose parse threw should be discarded, as Build
// does.
void TOrgChartTreeViewItem::parseJsonItem(const TJson* aJson) {
  if (!aJson || !aJson->is_object()) return;
  const TJson& j = *aJson;
  const int nt = ElementType(j);
  if (nt >= 2 || nt < 0) return;
  const std::string nn = RequiredText(j, "nn");
  setNodeType(static_cast<EOrgNodeType>(nt));
  UserName = nn;
  FPosName.clear();
  if (nt == ontDepart) {
    FPosName = UserName;
    if (Has(j, "orgid")) OrgId = Text(j, "orgid");
  } else {
    UserId = RequiredText(j, "userid");
    const std::string talkId = RequiredText(j, "talkid");
    TBuddy* buddy = nullptr;
    if (BuddyMgr) {
      // The talk id is preferred for finding the contact; the user id serves when the chart gives
      // none. In that second case TalkId is filled in below from the contact found, because
      // pictures, thumbnails and the active state later look the contact up by TalkId.
      buddy = !talkId.empty() ? BuddyMgr->getBuddy(talkId) : BuddyMgr->getBuddyByUserId(UserId);
    }
    if (buddy) {
      FUserNickName = buddy->FUserNicName;
      IsOnline = buddy->FDeviceState == dsOnline;
      // Written to the shared contact, not to the node: each parse of a user resets the mark, and
      // an element without "ee" clears it.
      buddy->FIsEE = Has(j, "ee") && Text(j, "ee") == "Y";
      if (buddy->FIsEE) {
        // Both dates are read before either is stored, so an unreadable end date cannot leave a
        // new start beside an old end. The mark is then dropped and the parse goes on.
        try {
          const vorel::TDateTime sd = EEDate(j, "eesd", 1);
          const vorel::TDateTime ed = EEDate(j, "eeed", 31);
          buddy->FIsEEStartDate = sd;
          buddy->FIsEEEndDate = ed;
        } catch (const std::exception&) {
          buddy->FIsEE = false;
        }
      }
    } else {
      IsOnline = false;
    }
    TalkId = talkId;
    if (OrgTrim(TalkId).empty() && buddy) TalkId = buddy->TalkId();
    if (Has(j, "pos")) Pos = Text(j, "pos");
    if (Has(j, "sex")) Sex = JsonToInt(j["sex"], 0);
    if (Has(j, "mob")) MobileTel = Text(j, "mob");
    if (Has(j, "tel")) OfficeTel = Text(j, "tel");
    if (Has(j, "ext")) Ext = Text(j, "ext");
    FPosName = MakePosName();
    // Users start disabled outside the editor. setActive returns early when its value is unchanged
    // and would then leave this flag alone, so it has to be set here.
    if (FUIMode != tvuMake) FEnabled = false;
  }
  NodeCode = Has(j, "nc") ? Text(j, "nc") : "0";
  // An empty parent code is what makes Build place the node at the top level.
  ParentNodeCode = Has(j, "pnc") ? Text(j, "pnc") : "";
}

// Position "Manager", name "Kim" and extension "204" give "[Manager Kim|204]"; with a blank
// extension the result is "[Manager Kim]".
std::string TOrgChartTreeViewItem::MakePosName() const {
  if (!OrgTrim(Ext).empty()) return "[" + Pos + " " + UserName + "|" + Ext + "]";
  return "[" + Pos + " " + UserName + "]";
}

void TOrgChartTreeViewItem::setActive(bool aValue) {
  if (FActive == aValue) return;
  FActive = aValue;
  if (FUIMode != tvuMake) FEnabled = aValue;
  Changed();
}

void TOrgChartTreeViewItem::SetIsCheckBoxChecked(bool aValue) {
  if (FIsCheckBoxChecked == aValue) return;
  // Stored and shown before the event fires, so a handler already reads the new state. The early
  // return above ends the recursion if a handler sets the same value on this node again.
  FIsCheckBoxChecked = aValue;
  RefreshCheckBox(false);
  if (OnCheckBoxChangeEvent) OnCheckBoxChangeEvent(this);
}

void TOrgChartTreeViewItem::SetUserNickName(const std::string& aText) {
  if (FUserNickName == aText) return;
  FUserNickName = aText;
  RefreshNick(false);
}

void TOrgChartTreeViewItem::SetPosName(const std::string& aText) {
  if (FPosName == aText) return;
  FPosName = aText;
  RefreshPosName(false);
}

// Acts on a change only. The new state is stored first because InView and Picture read it while
// the displays are brought up to date. Opening a department prepares its direct children, so rows
// deeper down cost nothing until their own parent opens. Thumbnails are requested last, after the
// update bracket has closed.
void TOrgChartTreeViewItem::SetIsExpanded(bool aValue) {
  const bool before = FIsExpanded;
  FIsExpanded = aValue;
  if (before == aValue) return;
  IOrgTreeHost* host = FOwnerObj ? FOwnerObj->Host() : nullptr;
  if (FOwnerObj) FOwnerObj->BeginUpdate();
  MakeNodeObjects();
  if (aValue && FNodeType == ontDepart)
    for (auto& c : FChildren) c->MakeNodeObjects();
  if (host) host->NodeExpandChanged(*this);
  if (FOwnerObj) FOwnerObj->EndUpdate();
  if (aValue) ExecDownloadThumbnailImg();
}

// Expects a user node: a department would have its plain name replaced by the bracketed label. A
// custom chart takes position and name from the contact, while a regular chart keeps its own. The
// departments' online counts are not touched here; updateOrgChartOnlineUserCnt does that.
void TOrgChartTreeViewItem::doProfileUpdate(const TBuddy& aBuddy, bool aIsCustomOrgChart) {
  if (aIsCustomOrgChart) {
    if (Pos != aBuddy.FOfficePos) Pos = aBuddy.FOfficePos;
    const std::string name = aBuddy.getUserName();
    if (UserName != name) UserName = name;
  }
  SetPosName(MakePosName());
  SetUserNickName(aBuddy.FUserNicName);
  const bool online = aBuddy.FDeviceState == dsOnline;
  if (online != IsOnline) {
    IsOnline = online;
    RefreshPicture(false);
  }
}

// Asks for the pictures of direct user children only; a sub-department asks for its own when it is
// opened. The notification kind separates the main tab from the dialogs.
void TOrgChartTreeViewItem::ExecDownloadThumbnailImg() {
  if (!BuddyMgr || FNodeType == ontUser) return;
  const EProfDLNotiType kind = FOwnerFrameType == ooftMain ? pdlntMainOrg : ptlntDlgOrg;
  for (auto& c : FChildren) {
    if (c->FNodeType != ontUser) continue;
    TBuddy* b = BuddyMgr->getBuddy(c->TalkId);
    if (b) BuddyMgr->downloadThumbnailImg(b, kind, c->NodeRef());
  }
}

void TOrgChartTreeViewItem::UpdateProfThumbNailImg() {
  RefreshPicture(false);
}

int TOrgChartTreeViewItem::CheckBoxWidth() const {
  if (FUIMode == tvuEdit) return 20;
  if (FUIMode == tvuManage) return 16;  // the platform's default box
  return 0;
}

// Can be called repeatedly. The Refresh methods drop changes made while a row is out of view, so
// SetIsExpanded calls this on every opening to let the children catch up with their current
// values.
void TOrgChartTreeViewItem::MakeNodeObjects() {
  if (!FObjectsMade) {
    FObjectsMade = true;
    FHasButtons = FNodeType == ontDepart && FUIMode == tvuMake;
  }
  const bool force = InView();
  RefreshCheckBox(force);
  RefreshPicture(force);
  RefreshPosName(force);
  RefreshNick(force);
}

// Looks one level up and no further: a top-level row, an open node or a child of an open parent
// counts as in view, even when a higher ancestor is closed.
bool TOrgChartTreeViewItem::InView() const {
  return !FParent || FIsExpanded || FParent->FIsExpanded;
}

void TOrgChartTreeViewItem::RefreshCheckBox(bool aForce) {
  if (!FObjectsMade || !(aForce || InView())) return;
  if (FShownChecked == FIsCheckBoxChecked) return;
  FShownChecked = FIsCheckBoxChecked;
  Changed();
}

void TOrgChartTreeViewItem::RefreshPosName(bool aForce) {
  if (!FObjectsMade || !(aForce || InView())) return;
  FShownPosName = FPosName;
  // Measured when the row is painted: only the rows in view need a width.
  FWidthDirty = true;
  Changed();
}

int TOrgChartTreeViewItem::PosLabelWidth() {
  if (!FWidthDirty) return FPosLabelWidth;
  // Cleared before measuring, so a failing TextWidth is logged once and not at each paint; the
  // previous width stays in use until the label changes. A text 80 wide gives 95.
  FWidthDirty = false;
  IOrgTreeHost* host = FOwnerObj ? FOwnerObj->Host() : nullptr;
  if (host) {
    try {
      FPosLabelWidth = host->TextWidth(FShownPosName) + 15;
    } catch (const std::exception&) {
      vorel::AddLog(vorel::lolError, "OrgTreeViewItem TextWidth Error");
    }
  }
  return FPosLabelWidth;
}

void TOrgChartTreeViewItem::RefreshNick(bool aForce) {
  if (!FObjectsMade || !(aForce || InView())) return;
  if (FShownNick == FUserNickName) return;
  FShownNick = FUserNickName;
  Changed();
}

void TOrgChartTreeViewItem::RefreshPicture(bool aForce) {
  if (!FObjectsMade || !(aForce || InView())) return;
  // Composed when the row is painted (Picture).
  FPictureDirty = true;
  Changed();
}

// Composes the picture on the first call after a refresh and returns the kept one afterwards. The
// reference is to the node's own image, which the next composition overwrites.
const QImage& TOrgChartTreeViewItem::Picture() {
  if (!FPictureDirty) return FPicture;
  FPictureDirty = false;
  if (FNodeType == ontDepart) {
    FShownOpen = FIsExpanded;
    FPicture = DepartBitmap(FIsExpanded);
    return FPicture;
  }
  // 26 x 26 on the screen, composed with the pixels of the screen's ratio
  // (from the contact's 58-pixel picture) rather than doubled from 26.
  const qreal ratio = ScreenPictureRatio();
  // At ratio 1.5 the image is 39 pixels a side and the 10 becomes 15. Setting the device pixel
  // ratio at the end makes those 39 pixels cover 26 logical ones; without it the picture would be
  // drawn too large.
  const int side = qRound(26 * ratio);
  TBuddy* b = BuddyMgr ? BuddyMgr->getBuddy(TalkId) : nullptr;
  if (b && !TalkId.empty()) {
    b->getBuddyPicBitmap(FPicture, side, true, qRound(10 * ratio), true, false);
  } else if (BuddyMgr) {
    BuddyMgr->GetDefBuddyPicPitmap(FPicture, side);
  } else {
    FPicture = QImage();
  }
  if (!FPicture.isNull()) FPicture.setDevicePixelRatio(ratio);
  return FPicture;
}

// Silent until the displays are made, so filling in nodes during a build causes no repaint
// requests.
void TOrgChartTreeViewItem::Changed() {
  IOrgTreeHost* host = FOwnerObj ? FOwnerObj->Host() : nullptr;
  if (host && FObjectsMade) host->NodeChanged(*this);
}

void TOrgChartTreeViewItem::RenameDepart() {
  IOrgTreeHost* host = FOwnerObj ? FOwnerObj->Host() : nullptr;
  if (!host) return;
  std::string value = UserName;
  // Cancelling or entering only blanks keeps the old name. UserName changes along with the label
  // because searches by department name read UserName.
  if (!host->InputQuery("부서명을 입력해 주세요.", "부서명", value)) return;
  if (OrgTrim(value).empty()) return;
  UserName = value;
  SetPosName(UserName);
}

// ---------------------------------------------------------------- tree

TOrgTree::~TOrgTree() {
  // Cleared before the nodes are freed, so nothing that runs during their destruction can call
  // back into the view.
  FHost = nullptr;
  FRoots.clear();
}

void TOrgTree::WalkFrom(TOrgNode& aNode, const std::function<bool(TOrgNode&)>& aVisit) const {
  // Iterative pre-order: a deep chart must not run the stack out.
  std::vector<TOrgNode*> stack{&aNode};
  while (!stack.empty()) {
    TOrgNode* n = stack.back();
    stack.pop_back();
    if (!aVisit(*n)) return;
    // Pushed in reverse so that the first child is popped first: A with children B and C, where B
    // has child D, is visited as A, B, D, C. Children are read after the visit and the stack holds
    // plain pointers, so a visitor must not remove nodes.
    for (auto it = n->FChildren.rbegin(); it != n->FChildren.rend(); ++it)
      stack.push_back(it->get());
  }
}

// A null start walks all roots in order. The wrapper records the visitor's last answer because
// WalkFrom returns nothing; without it a stop inside one root would not keep the next root from
// being walked.
bool TOrgTree::WalkAll(TOrgNode* aStart, const std::function<bool(TOrgNode&)>& aVisit) const {
  bool go = true;
  auto visit = [&](TOrgNode& n) { return go = aVisit(n); };
  if (aStart) {
    WalkFrom(*aStart, visit);
  } else {
    for (auto& r : FRoots) {
      WalkFrom(*r, visit);
      if (!go) break;
    }
  }
  return go;
}

void TOrgTree::Walk(const std::function<void(TOrgNode&)>& aVisit) const {
  WalkAll(nullptr, [&](TOrgNode& n) {
    aVisit(n);
    return true;
  });
}

// The pointers are a snapshot and stay valid only while their nodes remain alive.
std::vector<TOrgNode*> TOrgTree::AllNodes() const {
  std::vector<TOrgNode*> v;
  Walk([&](TOrgNode& n) { v.push_back(&n); });
  return v;
}

// Brackets nest; only the outermost pair reaches the host.
void TOrgTree::BeginUpdate() {
  if (FUpdateDepth++ == 0 && FHost) FHost->BeginTreeUpdate();
}

void TOrgTree::EndUpdate() {
  if (FUpdateDepth == 0) return;
  if (--FUpdateDepth == 0) {
    // The flag is reset before the host is called, so a nested bracket opened from within the
    // callback does not report the same change again. The host hears of the new structure before
    // the end of the update.
    const bool dirty = FStructureDirty;
    FStructureDirty = false;
    if (FHost) {
      if (dirty) FHost->StructureChanged();
      FHost->EndTreeUpdate();
    }
  }
}

// Keeps FIndex equal to the node's position among its siblings. Move and Remove index the list by
// it directly, so a stale value would act on the wrong node.
void TOrgTree::Renumber(TOrgNode* aParent) {
  auto& list = aParent ? aParent->FChildren : FRoots;
  for (size_t i = 0; i < list.size(); ++i) list[i]->FIndex = static_cast<int>(i);
}

// Takes ownership and appends. The returned pointer stays good when the list grows, since only the
// owning pointers are moved.
TOrgNode* TOrgTree::Add(TOrgNode* aParent, std::unique_ptr<TOrgNode> aNode) {
  auto& list = aParent ? aParent->FChildren : FRoots;
  aNode->FParent = aParent;
  aNode->FIndex = static_cast<int>(list.size());
  TOrgNode* n = aNode.get();
  list.push_back(std::move(aNode));
  if (FUpdateDepth > 0) {
    FStructureDirty = true;
  } else if (FHost) {
    FHost->StructureChanged();
  }
  return n;
}

void TOrgTree::Move(TOrgNode* aNode, int aIndex) {
  auto& list = aNode->FParent ? aNode->FParent->FChildren : FRoots;
  const int from = aNode->FIndex;
  // The index is the final position, counted after the node is taken out: in A, B, C, moving A to
  // 2 gives B, C, A. Values out of range are clamped to the ends.
  aIndex = std::clamp(aIndex, 0, static_cast<int>(list.size()) - 1);
  if (from == aIndex) return;
  auto owned = std::move(list[static_cast<size_t>(from)]);
  list.erase(list.begin() + from);
  list.insert(list.begin() + aIndex, std::move(owned));
  Renumber(aNode->FParent);
  if (FUpdateDepth > 0) {
    FStructureDirty = true;
  } else if (FHost) {
    FHost->StructureChanged();
  }
}

// Hands the node and its whole subtree to the caller; dropping the result destroys them. The host
// is notified while the node is still alive.
std::unique_ptr<TOrgNode> TOrgTree::Remove(TOrgNode* aNode) {
  auto& list = aNode->FParent ? aNode->FParent->FChildren : FRoots;
  auto owned = std::move(list[static_cast<size_t>(aNode->FIndex)]);
  list.erase(list.begin() + aNode->FIndex);
  Renumber(aNode->FParent);
  owned->FParent = nullptr;
  if (FUpdateDepth > 0) {
    FStructureDirty = true;
  } else if (FHost) {
    FHost->StructureChanged();
  }
  return owned;
}

// The nodes are destroyed before the host is told, so a host must not follow node pointers it kept
// from before.
void TOrgTree::Clear() {
  FRoots.clear();
  if (FUpdateDepth > 0) {
    FStructureDirty = true;
  } else if (FHost) {
    FHost->StructureChanged();
  }
}

namespace {

// A department's counts from its direct children (a sub-department by its
// own counts), shown as "(online/all)" beside its name.
void RecountDepartment(TOrgNode& n) {
  // Two online users, one offline and a sub-department counted 3 online and 1 offline give
  // "(5/7)". Sub-departments contribute their stored counts, so they must be counted before their
  // parent.
  int on = 0, off = 0;
  for (const auto& c : n.Children()) {
    if (c->NodeType() == ontDepart) {
      on += c->ChildOnlineCnt;
      off += c->ChildOfflineCnt;
    } else if (c->IsOnline) {
      ++on;
    } else {
      ++off;
    }
  }
  n.ChildOnlineCnt = on;
  n.ChildOfflineCnt = off;
  n.SetUserNickName("(" + std::to_string(on) + "/" + std::to_string(on + off) + ")");
}

}  // namespace

// Recounts from the user's department up to the root. A change of state affects no other
// department, so the stored counts of siblings can be reused.
void TOrgTree::updateOrgChartOnlineUserCnt(TOrgNode* aNode) {
  if (aNode && aNode->NodeType() == ontUser && aNode->ParentItem()) aNode = aNode->ParentItem();
  for (TOrgNode* n = aNode; n; n = n->ParentItem()) RecountDepartment(*n);
}

void TOrgTree::updateAllOnlineUserCnt() {
  // Children first, then the department itself, as RecountDepartment needs. The lambda receives
  // itself as an argument in order to recurse.
  const auto count = [](auto& aSelf, TOrgNode& n) -> void {
    if (n.NodeType() != ontDepart) return;
    for (const auto& c : n.Children())
      if (c->NodeType() == ontDepart) aSelf(aSelf, *c);
    RecountDepartment(n);
  };
  for (auto& r : FRoots) count(count, *r);
}

// Rebuilds the tree and returns the signed-in user's name from the chart, or empty if it was not
// met. Document-level errors throw before the old tree is cleared; an error in an element is
// logged, and the nodes built up to it remain.
std::string TOrgTree::Build(const TJson& aDoc, const TOrgBuildParams& aParams) {
  if (!aDoc.is_object()) throw vorel::EVorelError("organisation chart is not an object");
  auto list = aDoc.find("oclist");
  if (list == aDoc.end() || !list->is_array())
    throw vorel::EVorelError("organisation chart without \"oclist\"");
  auto ver = aDoc.find("ocver");
  const auto isNumberText = [](const TJson& v) {
    if (!v.is_string()) return false;
    const std::string t = v.get<std::string>();
    return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
  };
  // The version is checked but not used here. The text "12" passes; "", "1.2" and "-3" do not.
  if (ver != aDoc.end() && !ver->is_number() && !isNumberText(*ver))
    throw vorel::EVorelError("organisation chart \"ocver\" is not a number");

  std::string myUserId;
  if (aParams.BuddyMgr && aParams.BuddyMgr->MyBuddy())
    myUserId = aParams.BuddyMgr->MyBuddy()->FUserId;
  std::string outName;
  const auto log = [](const std::string& aText) { vorel::AddLog(vorel::lolInfo, aText); };

  // From here to EndUpdate the clearing and every added node reach the host as one structure
  // change.
  BeginUpdate();
  Clear();
  // The first node made with each code: parents are looked up by code for
  // every element, and a walk per element would make a big chart quadratic.
  std::unordered_map<std::string, TOrgNode*> byCode;
  TOrgNode* lastParent = nullptr;
  const bool view = aParams.Mode == tvuView;
  try {
    for (size_t i = 0; i < list->size(); ++i) {
      const TJson& el = (*list)[i];
      // Outside the editor the signed-in user's own element gets no node; its name becomes the
      // result. With no signed-in contact the id is empty and nothing is left out.
      if (aParams.Mode != tvuMake && el.is_object() && el.contains("nt") &&
          JsonToInt(el["nt"], -1) == 1 && !myUserId.empty() && Text(el, "userid") == myUserId) {
        outName = Text(el, "nn");
        continue;
      }
      auto node = std::make_unique<TOrgNode>(this, aParams.OwnerFrameType, aParams.Mode);
      node->BuddyMgr = aParams.BuddyMgr;
      node->parseJsonItem(&el);
      node->setUIMode(aParams.Mode);
      node->OnCheckBoxChangeEvent = aParams.OnCheckChange;
      if (aParams.IsCustomOrgChart && node->NodeType() == ontUser && aParams.BuddyMgr &&
          el.is_object() && el.contains("talkid")) {
        if (TBuddy* b = aParams.BuddyMgr->getBuddy(Text(el, "talkid")))
          node->doProfileUpdate(*b, true);
      }
      if (aParams.Mode == tvuMake) {
        node->OnBtnAddClickEvent = aParams.OnBtnAdd;
        node->OnBtnDelClickEvent = aParams.OnBtnDel;
      }
      TOrgNode* made;
      if (!node->ParentNodeCode.empty()) {
        // A parent must come before its children in the list. An unknown code throws, which ends
        // the loop, so the elements after it are not read either.
        auto p = byCode.find(node->ParentNodeCode);
        if (p == byCode.end())
          throw vorel::EVorelError("parent code " + node->ParentNodeCode + " names no node");
        lastParent = p->second;
        made = Add(lastParent, std::move(node));
      } else {
        made = Add(nullptr, std::move(node));
      }
      // emplace keeps the first node of a repeated code: a later one is still shown, but children
      // naming that code go under the first.
      byCode.emplace(made->NodeCode, made);
      if (made->NodeType() == ontUser)
        made->setActive(aParams.BuddyMgr && aParams.BuddyMgr->getBuddy(made->TalkId) &&
                        !made->TalkId.empty());
    }
  } catch (const std::exception& e) {
    log(std::string("Org Chart Update Exception : ") + e.what());
  }
  // Counted once the tree stands (also the part built before an error): a
  // count made while the list is read misses the users and sub-departments
  // that come later in it.
  if (view) updateAllOnlineUserCnt();
  try {
    // A single root is opened so that its children show at once; several roots only get their own
    // rows prepared and stay closed.
    if (FRoots.size() == 1) {
      FRoots.front()->SetIsExpanded(true);
    } else {
      for (auto& r : FRoots) r->MakeNodeObjects();
    }
  } catch (const std::exception& e) {
    log(std::string("Org Chart Update Error : ") + e.what());
  }
  EndUpdate();
  return outName;
}

namespace {

// Trims the node's side only; callers pass the code already trimmed, except for ftAll, where
// blanks count. ftAll is case-sensitive and searches the fields joined without a separator, so a
// match can span two: id "kim1" and name "Lee" match "1L".
bool NodeMatches(const TOrgNode& n, EFindType aType, const std::string& aCode) {
  switch (aType) {
    case ftNodeCode:
      return OrgTrim(n.NodeCode) == aCode;
    case ftTalkId:
      return OrgTrim(n.TalkId) == aCode;
    case ftUserId:
      return OrgTrim(n.UserId) == aCode;
    case ftDepartName:
      return OrgTrim(n.UserName) == aCode;
    case ftDepartOrgId:
      return OrgTrim(n.OrgId) == aCode;
    case ftAll:
      // An empty text matches nothing (as a substring search for "" finds
      // no position).
      return !aCode.empty() &&
             (n.UserId + n.UserName + n.MobileTel + n.OfficeTel).find(aCode) != std::string::npos;
    case ftAllUser:
      return n.NodeType() == ontUser;
  }
  return false;
}

}  // namespace

TOrgNode* TOrgTree::findOneTreeItemByNodeCode(TOrgNode* aStart, EFindType aType,
                                              const std::string& aCode) const {
  // ftAllUser ignores the code, so a search for one node by it has no meaning and finds nothing.
  if (aType == ftAllUser) return nullptr;
  const std::string code = aType == ftAll ? aCode : OrgTrim(aCode);
  TOrgNode* first = nullptr;
  WalkAll(aStart, [&](TOrgNode& n) {
    if (NodeMatches(n, aType, code)) first = &n;
    return first == nullptr;
  });
  return first;
}

void TOrgTree::findAllTreeItemByNodeCode(TOrgNode* aStart, EFindType aType,
                                         std::vector<TOrgNode*>& aList,
                                         const std::string& aCode) const {
  const std::string code = aType == ftAll ? aCode : OrgTrim(aCode);
  WalkAll(aStart, [&](TOrgNode& n) {
    // Appends in tree order; what the caller's list already holds is kept.
    if (NodeMatches(n, aType, code)) aList.push_back(&n);
    return true;
  });
}

// Ids come in tree order, and a user checked in two departments is listed twice.
std::string TOrgTree::getCheckedTalkIdList() const {
  std::string out;
  Walk([&](TOrgNode& n) {
    if (n.NodeType() != ontUser || !n.IsCheckBoxChecked()) return;
    if (!out.empty()) out += ";";
    out += n.TalkId;
  });
  return out;
}

void TOrgTree::getDepartUserList(std::vector<std::string>& aList, const std::string& aKey,
                                 int aMatchKind) const {
  EFindType type;
  if (aMatchKind == 0)
    type = ftDepartOrgId;
  else if (aMatchKind == 1)
    type = ftDepartName;
  else
    return;
  TOrgNode* depart = findOneTreeItemByNodeCode(nullptr, type, aKey);
  if (!depart) return;
  // Seeded with the ids already in the list, so calls for several departments can share one list
  // without repeats: with "u1" present, active users u1, u2 and u2 add just "u2". Users of
  // sub-departments are included; inactive ones are skipped.
  std::unordered_set<std::string> have(aList.begin(), aList.end());
  WalkAll(depart, [&](TOrgNode& n) {
    if (&n != depart && n.NodeType() == ontUser && n.Active() && have.insert(n.UserId).second)
      aList.push_back(n.UserId);
    return true;
  });
}

}  // namespace talk
