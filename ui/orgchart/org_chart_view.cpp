/*
 * Shows an organisation chart as a tree and turns clicks, keys, search text and menu choices into
 * actions on its nodes. TOrgTree owns the nodes, and the Qt model hands out indexes that carry raw
 * node pointers for the delegate and the view to read. The frame is the tree's host: the tree
 * reports changes to it, and between BeginTreeUpdate and EndTreeUpdate they are collected and
 * applied together. Actions work on the selected node and reach the rest of the program through
 * the hooks in FEnv. FEnv has to be filled before init, which fetches the current chart through
 * it.
 */
#include "ui/orgchart/org_chart_view.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <stdexcept>

#include "core/addons/plugin_app_intf.h"
#include "core/chart/org_chart_mgr.h"
#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "core/contacts/prof_thumbnail_dl_mgr.h"
#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/session/talk_mgr.h"
#include "core/sync/msg_summarys.h"
#include "foundation/app/app_option.h"
#include "foundation/runtime/logger.h"
#include "platform/qt/vorel_menu.h"
#include "ui/art/painted_icons.h"
#include "ui/dialer/dialer_call_intf.h"
#include "ui/profile/user_info.h"

namespace talk {

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The index holds a bare pointer, so it is good only while the node lives. An invalid index, which
// Qt uses for the invisible root, gives null, and the model reads null as "the list of roots".
TOrgNode* NodeOf(const QModelIndex& aIndex) {
  return aIndex.isValid() ? static_cast<TOrgNode*>(aIndex.internalPointer()) : nullptr;
}

constexpr int kLeftPadding = 8;
constexpr int kPictureSize = 26;
constexpr int kButtonWidth = 16;

// The three department buttons of the editor, right-aligned: "+", "-", "≡".
QRect ButtonRect(const QRect& aRow, int aIndex) {
  // Places are counted back from the right edge in steps of 18 pixels. With aRow.right() at 300,
  // right is 298 and buttons 0, 1 and 2 start at 246, 264 and 282; the last one ends at 297.
  // Painting and hit tests share this function, so a change here moves both.
  const int right = aRow.right() - 2;
  const int x = right - (3 - aIndex) * (kButtonWidth + 2) + 2;
  return QRect(x, aRow.top() + 2, kButtonWidth, aRow.height() - 4);
}

QRect CheckRect(const QRect& aRow, const TOrgNode& aNode) {
  // A node without a check box gets an empty rectangle, which contains no point. Otherwise a 14
  // pixel box is centred in the node's check box width: with a width of 20 it starts 8 + 3 = 11
  // pixels from the row's left edge.
  const int w = aNode.CheckBoxWidth();
  if (w <= 0) return {};
  return QRect(aRow.left() + kLeftPadding + (w - 14) / 2, aRow.top() + (aRow.height() - 14) / 2, 14,
               14);
}

}  // namespace

// ------------------------------------------------------------ item model

class TOrgTreeModel : public QAbstractItemModel {
 public:
  TOrgTreeModel(TOrgTree& aTree, QObject* aParent) : QAbstractItemModel(aParent), FTree(aTree) {}

  // The row is checked against the real child list, so a row that is out of range yields an
  // invalid index instead of reading past the vector.
  QModelIndex index(int aRow, int aColumn, const QModelIndex& aParent) const override {
    if (aColumn != 0 || aRow < 0) return {};
    const TOrgNode* p = NodeOf(aParent);
    const auto& list = p ? p->Children() : FTree.Roots();
    if (aRow >= static_cast<int>(list.size())) return {};
    return createIndex(aRow, 0, list[static_cast<size_t>(aRow)].get());
  }
  QModelIndex parent(const QModelIndex& aChild) const override {
    const TOrgNode* n = NodeOf(aChild);
    TOrgNode* p = n ? n->ParentItem() : nullptr;
    // The parent's row comes from its own Index(), the same position index() counts by. The two
    // must agree, because Qt compares indexes by row, column and pointer.
    return p ? createIndex(p->Index(), 0, p) : QModelIndex();
  }
  int rowCount(const QModelIndex& aParent) const override {
    // By Qt's convention only column 0 has children.
    if (aParent.column() > 0) return 0;
    const TOrgNode* p = NodeOf(aParent);
    return p ? p->Count() : FTree.Count();
  }
  int columnCount(const QModelIndex&) const override { return 1; }
  bool hasChildren(const QModelIndex& aParent) const override { return rowCount(aParent) > 0; }
  QVariant data(const QModelIndex& aIndex, int aRole) const override {
    const TOrgNode* n = NodeOf(aIndex);
    if (!n) return {};
    if (aRole == Qt::DisplayRole) return Q(n->ShownPosName());
    if (aRole == Qt::ToolTipRole) return Q(n->ShownNick());
    return {};
  }
  // Inactive users stay selectable (the chat action answers them with a
  // message); the delegate paints them grey.
  // Rows can be dragged (the view allows it only when browsing): a chat
  // window takes a dropped department or user as an invitation, and asks
  // for a link drop.
  Qt::ItemFlags flags(const QModelIndex& aIndex) const override {
    return aIndex.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled
                            : Qt::NoItemFlags;
  }
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::LinkAction; }
  // Makes an index straight from a node without searching. The node must still be in the tree,
  // because its Index() is read here.
  QModelIndex IndexOf(const TOrgNode* aNode) const {
    return aNode ? createIndex(aNode->Index(), 0, const_cast<TOrgNode*>(aNode)) : QModelIndex();
  }
  // A full reset stands in for row by row insert and remove signals. It makes the view drop its
  // selection and expansion, which ApplyStructure puts back.
  void Reset() {
    beginResetModel();
    endResetModel();
  }
  void Changed(const TOrgNode& aNode) {
    const QModelIndex i = IndexOf(&aNode);
    emit dataChanged(i, i);
  }

 private:
  // Borrowed from the frame, which owns the tree.
  TOrgTree& FTree;
};

// ------------------------------------------------------------ delegate

class TOrgTreeDelegate : public QStyledItemDelegate {
 public:
  explicit TOrgTreeDelegate(TfmOrgChart& aFrame) : QStyledItemDelegate(&aFrame), FFrame(aFrame) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // The view has uniform row heights, so the height given here serves for all rows.
    return QSize(200, TOrgNode::kItemHeight);
  }

  // Works from left to right, with x as the running edge: check box, picture, position label,
  // nick. The buttons are placed from the right edge instead.
  void paint(QPainter* p, const QStyleOptionViewItem& aOption,
             const QModelIndex& aIndex) const override {
    TOrgNode* n = NodeOf(aIndex);
    if (!n) return;
    const QRect r = aOption.rect;
    // Comes before the test below, so a selected row keeps its background even when its contents
    // are not drawn.
    if (aOption.state & QStyle::State_Selected) p->fillRect(r, QColor(0xE8, 0xF1, 0xFB));
    if (!n->ObjectsMade() || !FFrame.SessionAlive()) return;
    p->save();
    int x = r.left() + kLeftPadding;
    if (n->CheckBoxWidth() > 0) {
      const QRect box = CheckRect(r, *n);
      p->setPen(QColor(0x99, 0x99, 0x99));
      p->setBrush(Qt::white);
      // A one pixel outline reaches one pixel beyond the given width and height, so the rectangle
      // is shrunk to keep the frame inside its 14 pixels.
      p->drawRect(box.adjusted(0, 0, -1, -1));
      if (n->ShownChecked()) {
        p->setPen(QPen(QColor(0x2A, 0x7A, 0xE2), 2));
        // The tick is two strokes that meet low in the box. For a box at 0,0 they run from (3,6)
        // to (5,10) and from there to (11,3).
        p->drawLine(box.left() + 3, box.center().y(), box.center().x() - 1, box.bottom() - 3);
        p->drawLine(box.center().x() - 1, box.bottom() - 3, box.right() - 2, box.top() + 3);
      }
      x += n->CheckBoxWidth();
    }
    const QImage& pic = n->Picture();
    if (!pic.isNull()) {
      // The picture may carry more pixels than its 26 (for a 2x screen).
      const QRect pr(x, r.top() + (r.height() - kPictureSize) / 2, kPictureSize, kPictureSize);
      p->setRenderHint(QPainter::SmoothPixmapTransform);
      p->drawImage(pr, pic);
    }
    x += kPictureSize + 4;
    const bool enabled = n->Enabled();
    p->setPen(enabled ? QColor(0x33, 0x33, 0x33) : QColor(0xAA, 0xAA, 0xAA));
    p->setFont(aOption.font);
    const int measured = n->PosLabelWidth();
    // A label without a measured width is given 100 pixels, so that its text still has room.
    const int labelWidth = measured > 0 ? measured : 100;
    p->drawText(QRect(x, r.top(), labelWidth, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                Q(n->ShownPosName()));
    // The nick starts ten pixels before the end of the label's rectangle: a label 60 wide moves x
    // on by 50.
    x += labelWidth - 10;
    if (n->NickVisible()) {
      const unsigned c =
          n->NodeType() == ontUser ? TOrgNode::kUserNickColor : TOrgNode::kDepartNickColor;
      p->setPen(QColor::fromRgba(c));
      // The nick ends two pixels before the first button, or at the row's edge when there are
      // none. On a narrow row right - x can turn negative, hence the std::max below.
      const int right = n->HasButtons() ? ButtonRect(r, 0).left() - 2 : r.right();
      p->drawText(QRect(x, r.top(), std::max(0, right - x), r.height()),
                  Qt::AlignVCenter | Qt::AlignLeft, Q(n->ShownNick()));
    }
    if (n->HasButtons()) {
      // Painted, not set in text: the font's bars of "≡" vanish in its
      // hinting at 12 pixels.
      static const char* const kPictures[3] = {"btnDepartAdd", "btnDepartDel", "btnDepartMenu"};
      for (int i = 0; i < 3; ++i) {
        const QRect b = ButtonRect(r, i);
        p->setPen(QColor(0xBB, 0xBB, 0xBB));
        p->setBrush(QColor(0xF7, 0xF7, 0xF7));
        p->drawRoundedRect(b.adjusted(0, 0, -1, -1), 2, 2);
        const QSize size = ButtonPictureSize(kPictures[i]);
        // The inner save and restore undo the translation, so the next button is again placed in
        // the view's own coordinates.
        p->save();
        const int dx = (b.width() - size.width()) / 2, dy = (b.height() - size.height()) / 2;
        p->translate(b.left() + dx, b.top() + dy);
        PaintButtonPicture(*p, kPictures[i]);
        p->restore();
      }
    }
    p->restore();
  }

  // Acts on the release of the left button; the press has already gone through
  // TOrgTreeView::mousePressEvent, which selects the row. True tells the view that the event was
  // used up. The rectangles are the ones paint() draws by, so what is hit is what is seen.
  bool editorEvent(QEvent* aEvent, QAbstractItemModel*, const QStyleOptionViewItem& aOption,
                   const QModelIndex& aIndex) override {
    if (aEvent->type() != QEvent::MouseButtonRelease) return false;
    auto* me = static_cast<QMouseEvent*>(aEvent);
    if (me->button() != Qt::LeftButton) return false;
    TOrgNode* n = NodeOf(aIndex);
    if (!n || !n->ObjectsMade()) return false;
    const QPoint pos = me->position().toPoint();
    if (n->CheckBoxWidth() > 0 && CheckRect(aOption.rect, *n).contains(pos)) {
      n->SetIsCheckBoxChecked(!n->IsCheckBoxChecked());
      return true;
    }
    // A click on a button counts as handled even when no handler is set for it.
    if (n->HasButtons()) {
      if (ButtonRect(aOption.rect, 0).contains(pos)) {
        if (n->OnBtnAddClickEvent) n->OnBtnAddClickEvent(n);
        return true;
      }
      if (ButtonRect(aOption.rect, 1).contains(pos)) {
        // The handler may lead to the removal of this very node. onBtnDelClick therefore starts a
        // timer and does not delete here, where the node and its index are still in use.
        if (n->OnBtnDelClickEvent) n->OnBtnDelClickEvent(n);
        return true;
      }
      if (ButtonRect(aOption.rect, 2).contains(pos)) {
        n->RenameDepart();
        return true;
      }
    }
    return false;
  }

 private:
  TfmOrgChart& FFrame;
};

// ------------------------------------------------------------ tree view

class TOrgTreeView : public QTreeView {
 public:
  TOrgTreeView(TfmOrgChart& aFrame, QWidget* aParent) : QTreeView(aParent), FFrame(aFrame) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    const QModelIndex i = indexAt(e->position().toPoint());
    TOrgNode* n = NodeOf(i);
    // A right press does not reach QTreeView. In browsing mode it selects the row itself, since
    // the menu acts on the selected node, and the menu follows from the timer.
    if (e->button() == Qt::RightButton) {
      if (FFrame.FTreeUIMode == tvuView && n) {
        setCurrentIndex(i);
        FFrame.tmShowSubMenu->start();
      }
      return;
    }
    // The base class goes first so that the row is selected before it opens or closes.
    QTreeView::mousePressEvent(e);
    // A plain left click on a department toggles it. With Ctrl or Shift held it does not.
    if (e->button() == Qt::LeftButton && n && n->NodeType() == ontDepart &&
        !(e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))) {
      // Not on the editor's buttons or the check box.
      const QRect r = visualRect(i);
      const QPoint pos = e->position().toPoint();
      // All of the strip from the first button's left edge to the right is left out, the gaps
      // between the buttons included. Without this a click on "+" would also fold the department.
      if (n->HasButtons() && pos.x() >= ButtonRect(r, 0).left()) return;
      if (n->CheckBoxWidth() > 0 && CheckRect(r, *n).contains(pos)) return;
      // Changes the node, not the view; the view follows through NodeExpandChanged.
      n->SetIsExpanded(!n->IsExpanded());
    }
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    QTreeView::mouseDoubleClickEvent(e);
    // No test of the node is needed here: OpenOneToOneChat ignores departments and does nothing in
    // editing mode.
    if (e->button() == Qt::LeftButton) FFrame.OpenOneToOneChat();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      FFrame.OpenOneToOneChat();
      return;
    }
    QTreeView::keyPressEvent(e);
  }

 private:
  TfmOrgChart& FFrame;
};

// ------------------------------------------------------------ env

void BindOrgChartRooms(TOrgChartViewEnv& e, const std::function<TChatRoomMgr*()>& aRooms) {
  if (!e.FindGroupRoom)
    e.FindGroupRoom = [aRooms](const std::string& aIds) -> std::string {
      TChatRoomMgr* rooms = aRooms();
      if (!rooms) return {};
      auto room = rooms->getChatRoomByMembers(aIds, true);
      return room ? room->RoomId() : std::string();
    };
  if (!e.OpenChatRoom)
    e.OpenChatRoom = [aRooms](const std::string& aRoomId, const std::string& aIds,
                              const std::string& aNames, bool aSecret) {
      TChatRoomMgr* rooms = aRooms();
      if (!rooms) return;
      TSimpleUserList users;
      ListToSimpleUserList(aIds, aNames, users);
      // The call needs somewhere to report whether a room was created; the answer is not used
      // here.
      bool created = false;
      rooms->showChatRoomForm(aRoomId, users, aSecret, created);
    };
}

void FillOrgChartViewEnv(TOrgChartViewEnv& e, TTalkMgr& aTalkMgr) {
  // The lambdas below keep this raw pointer, so the talk manager must outlive every use of the
  // hooks.
  TTalkMgr* mgr = &aTalkMgr;
  // The registry is stored once as a pointer, while the chart and room managers are looked up at
  // each call. SessionAlive compares this stored pointer with the current one to notice that the
  // session has ended.
  if (!e.BuddyMgr) e.BuddyMgr = mgr->BuddyMgr();
  if (!e.CurrentChart)
    e.CurrentChart = [mgr]() -> const TJson* {
      TOrgChartMgr* c = mgr->OrgChartMgr();
      // Points into the chart manager's own document, or is null when there is no manager or no
      // chart. Use it at once and do not store it.
      return c && c->OrgChartJson() ? &*c->OrgChartJson() : nullptr;
    };
  if (!e.IsCustomOrgChart)
    e.IsCustomOrgChart = [mgr] {
      return mgr->OrgChartMgr() && mgr->OrgChartMgr()->IsCustomOrgChart();
    };
  BindOrgChartRooms(e, [mgr] { return mgr->ChatRoomMgr(); });
  if (!e.OpenGWWebPage)
    e.OpenGWWebPage = [mgr](const std::string& aUrl, const std::string& aParam,
                            const std::string& aMethod, bool aReqDir, const std::string& aTmp) {
      if (TOrgChartMgr* c = mgr->OrgChartMgr())
        c->openGWWebPage(aUrl, aParam, aMethod, aReqDir, aTmp);
    };
  if (!e.HasInetPhone)
    e.HasInetPhone = [] { return TPlugInAppIntf::PlugInEnableCheck(TPluginAppType::patInetPhone); };
  if (!e.InetPhoneSvcName)
    e.InetPhoneSvcName = [] {
      auto info = TPlugInAppIntf::getPluginAppInfo(TPluginAppType::patInetPhone);
      return info ? info->SvcName : std::string();
    };
  if (!e.Dial)
    e.Dial = [](const std::string& aModel, const std::string& aNumber) {
      TVorelDialerCallIntf::ConnCall(aModel, aNumber);
    };
  if (!e.MyTalkId)
    e.MyTalkId = [mgr] { return mgr->BuddyMgr() ? mgr->BuddyMgr()->MyTalkId() : std::string(); };
}

// ------------------------------------------------------------ frame

TfmOrgChart::TfmOrgChart(const THomeTabContext& aContext) : TfmOrgChart(aContext.Parent) {
  // The constructor this one delegates to has built the widgets and the empty tree by now. The
  // chart itself is not loaded until init().
  SetOwnerForm(aContext.OwnerForm);
  SetTalkMgr(aContext.TalkMgr);
}

void TfmOrgChart::OrgChartApisUpdate(const TGWPluginApis& aApis) {
  OrgChartApisUpdate(aApis.GWGateUrl);
}

// For callers that cannot take an exception: a failed build is logged and the name comes back
// empty.
std::string TfmOrgChart::doOrgChartUpdate(const TJson& aOrgChart, bool aIsCustom) {
  std::string name;
  try {
    doOrgChartUpdate(aOrgChart, aIsCustom, name);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TfmOrgChart.doOrgChartUpdate / Exception : ") + e.what());
  }
  return name;
}

TfmOrgChart::TfmOrgChart(QWidget* aParent) : THomeTabBase(aParent) {
  // Made before anything else because the model created below takes a reference to it.
  FTree = std::make_unique<TOrgTree>(static_cast<IOrgTreeHost*>(this));
  resize(327, 476);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  lySearch = new QWidget(this);
  lySearch->setFixedHeight(35);
  auto* h = new QHBoxLayout(lySearch);
  h->setContentsMargins(10, 6, 10, 6);
  edtSearch = new QLineEdit(lySearch);
  edtSearch->setObjectName("edtSearch");
  edtSearch->setPlaceholderText(QStringLiteral("친구 찾기"));
  // Screen readers name the box by its hint.
  edtSearch->setAccessibleName(edtSearch->placeholderText());
  edtSearch->setFont(QFont(QStringLiteral("맑은 고딕")));
  h->addWidget(edtSearch);
  btnSearchClear = new QToolButton(lySearch);
  btnSearchClear->setText(QStringLiteral("\u00D7"));
  btnSearchClear->setFixedSize(14, 14);
  btnSearchClear->setAutoRaise(true);
  btnSearchClear->hide();
  h->addWidget(btnSearchClear);
  v->addWidget(lySearch);
  auto* line = new TFillRect(this, 0xFFDFDADB);
  line->setFixedHeight(1);
  v->addWidget(line);

  auto* view = new TOrgTreeView(*this, this);
  tvOrgChart = view;
  FModel = new TOrgTreeModel(*FTree, this);
  tvOrgChart->setModel(FModel);
  tvOrgChart->setItemDelegate(new TOrgTreeDelegate(*this));
  tvOrgChart->setHeaderHidden(true);
  tvOrgChart->setUniformRowHeights(true);
  // Opening and closing is decided by the nodes, so the view's own ways of doing it are switched
  // off. If the view could fold a row by itself, the node's IsExpanded() would no longer match
  // what is shown.
  tvOrgChart->setItemsExpandable(false);
  tvOrgChart->setExpandsOnDoubleClick(false);
  tvOrgChart->setFrameShape(QFrame::NoFrame);
  tvOrgChart->setIndentation(16);
  tvOrgChart->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The branch area's selection in the rows' own light colour.
  QPalette tp = tvOrgChart->palette();
  tp.setColor(QPalette::Highlight, QColor(0xE8, 0xF1, 0xFB));
  tp.setColor(QPalette::HighlightedText, QColor(0x33, 0x33, 0x33));
  tvOrgChart->setPalette(tp);
  v->addWidget(tvOrgChart, 1);

  // Not part of the layout: it floats over the top of the tree, and resizeEvent has to keep its
  // width right.
  lySearchBox = new QWidget(this);
  lySearchBox->setGeometry(1, 35, 325, 145);
  auto* sv = new QVBoxLayout(lySearchBox);
  sv->setContentsMargins(0, 0, 0, 0);
  lbSearchBox = new QListWidget(lySearchBox);
  lbSearchBox->setDragEnabled(true);
  sv->addWidget(lbSearchBox);
  lySearchBox->hide();

  // Both timers fire once and let the mouse handler that started them return first, before a menu
  // opens or a node is removed.
  tmShowSubMenu = new QTimer(this);
  tmShowSubMenu->setInterval(50);
  tmShowSubMenu->setSingleShot(true);
  tmItemDel = new QTimer(this);
  tmItemDel->setInterval(10);
  tmItemDel->setSingleShot(true);
  connect(tmShowSubMenu, &QTimer::timeout, this, [this] { ShowSubMenu(); });
  connect(tmItemDel, &QTimer::timeout, this, [this] { DeleteSelectedNow(); });

  // The user menu; each separator follows the entry before it.
  pmUserMenu = new QMenu(this);
  // The lists are filled in menu order, and other code uses fixed positions in them:
  // UserSeparators[3] follows the dial entry and [4] follows SMS. A new entry in between shifts
  // these numbers.
  const auto sep = [](QMenu* m, std::vector<QAction*>& list) { list.push_back(m->addSeparator()); };
  miUserInfo = pmUserMenu->addAction(QStringLiteral("사용자 정보"), this,
                                     [this] { ShowUserCard(QCursor::pos()); });
  sep(pmUserMenu, UserSeparators);
  miChat =
      pmUserMenu->addAction(QStringLiteral("대화방 생성"), this, [this] { OpenOneToOneChat(); });
  sep(pmUserMenu, UserSeparators);
  miSecretChat =
      pmUserMenu->addAction(QStringLiteral("비밀 대화방 생성"), this, [this] { OpenSecretChat(); });
  sep(pmUserMenu, UserSeparators);
  miDial = new QMenu(QStringLiteral("전화 걸기"), pmUserMenu);
  miDialEntry = pmUserMenu->addMenu(miDial);
  sep(pmUserMenu, UserSeparators);
  miSMS = pmUserMenu->addAction(QStringLiteral("SMS 보내기"), this, [this] { OpenGWApi(gptSMS); });
  sep(pmUserMenu, UserSeparators);
  miMail =
      pmUserMenu->addAction(QStringLiteral("메일 보내기"), this, [this] { OpenGWApi(gptMail); });
  connect(pmUserMenu, &QMenu::aboutToShow, this, [this] { onUserMenuShow(); });

  pmDepartMenu = new QMenu(this);
  miGroupChat = pmDepartMenu->addAction(QStringLiteral("그룹 대화방 생성"), this,
                                        [this] { OpenGroupChat(); });
  sep(pmDepartMenu, DepartSeparators);
  miGroupSMS = pmDepartMenu->addAction(QStringLiteral("그룹 SMS 보내기"), this,
                                       [this] { OpenGWApi(gptSMS); });
  sep(pmDepartMenu, DepartSeparators);
  miGroupMail = pmDepartMenu->addAction(QStringLiteral("그룹 메일 보내기"), this,
                                        [this] { OpenGWApi(gptMail); });
  connect(pmDepartMenu, &QMenu::aboutToShow, this, [this] { onDepartMenuShow(); });

  // The plug-in is asked directly because FEnv is still unfilled in the constructor.
  // onUserMenuShow asks again, through the hook, each time the menu opens.
  const bool phone = TPlugInAppIntf::PlugInEnableCheck(TPluginAppType::patInetPhone);
  miDialEntry->setVisible(phone);
  UserSeparators[3]->setVisible(phone);
  // With no gateway address yet, this hides the SMS and mail entries.
  OrgChartApisUpdate("");

  connect(edtSearch, &QLineEdit::textChanged, this, [this] { onSearchTextChanged(); });
  connect(btnSearchClear, &QToolButton::clicked, this, [this] { edtSearch->clear(); });
  connect(lbSearchBox, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* aItem) {
    if (auto* s = dynamic_cast<TSearchedItem*>(aItem)) Select(s->TreeItem());
    lySearchBox->hide();
  });
}

TfmOrgChart::~TfmOrgChart() {
  // An id of zero or below counts as not subscribed. The list to leave is picked by
  // FOwnerFrameType in the same way as in init(), so that type must not change in between.
  if (FProfThumbNailDLSubsID > 0) {
    TProfThumbNailDLMgr::Unsubscribe(FOwnerFrameType == ooftMain ? pdlntMainOrg : ptlntDlgOrg,
                                     FProfThumbNailDLSubsID);
  }
  // The model reads the tree: detach the view first.
  tvOrgChart->setModel(nullptr);
  FTree.reset();
}

// Hooks that were set beforehand win over the session's, and the three dialogs below are filled in
// on the same terms. A null manager leaves FEnv untouched.
void TfmOrgChart::SetTalkMgr(TTalkMgr* aTalkMgr) {
  FTalkMgr = aTalkMgr;
  if (!aTalkMgr) return;
  FillOrgChartViewEnv(FEnv, *aTalkMgr);
  if (!FEnv.ShowMessage)
    FEnv.ShowMessage = [this](const std::string& aText) { OwnMessageBox(aText); };
  if (!FEnv.InputQuery)
    FEnv.InputQuery = [this](const std::string& aCaption, const std::string& aPrompt,
                             std::string& aValue) {
      return OwnTextQuestion(aCaption, aPrompt, aValue);
    };
  if (!FEnv.ShowUserCard)
    FEnv.ShowUserCard = [this, aTalkMgr](const TOrgUserCard& aCard) {
      ShowUserInfoDialog(this, aCard.At, aCard.Buddy, aCard.Lines, aCard.Mobile, aCard.Office,
                         aTalkMgr);
    };
}

// Call it once, after FEnv is filled: a second call would overwrite the subscription id that the
// destructor needs. The mode and owner type must be stored before the chart is built, since
// BuildParams copies them to the tree.
void TfmOrgChart::init(EUserUIMode aMode, EOrgOwnerFrameType aOwnerFrameType) {
  FOwnerFrameType = aOwnerFrameType;
  const EProfDLNotiType kind = aOwnerFrameType == ooftMain ? pdlntMainOrg : ptlntDlgOrg;
  FProfThumbNailDLSubsID = TProfThumbNailDLMgr::Subscribe(
      kind, [this](const void*, const TProfDLMsgOrg& aMsg) { ProfDLCompMsgReceive(aMsg); });
  FTreeUIMode = aMode;
  // Sends the keys of the search box and the result list through eventFilter.
  edtSearch->installEventFilter(this);
  lbSearchBox->installEventFilter(this);
  if (aMode == tvuView) {
    tvOrgChart->setDragEnabled(true);
    tvOrgChart->setDragDropMode(QAbstractItemView::DragOnly);
  }
  const TJson* chart = FEnv.CurrentChart ? FEnv.CurrentChart() : nullptr;
  // Without a current chart the tree simply stays empty. A chart that cannot be built is logged,
  // and the frame remains usable.
  if (chart) {
    std::string name;
    try {
      doOrgChartUpdate(*chart, IsCustomChart(), name);
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError, std::string("TfmOrgChart.init / Exception : ") + e.what());
    }
  }
}

bool TfmOrgChart::SessionAlive() const {
  // The registry that the nodes point to goes with the session (logout); a
  // frame that outlives it draws no more pictures and acts on nobody.
  return !FTalkMgr || FTalkMgr->BuddyMgr() == FEnv.BuddyMgr;
}

// Null once the session has ended, so callers must test the result before use. A frame that was
// given its hooks without a talk manager counts as alive.
TBuddyMgr* TfmOrgChart::Buddies() const {
  return SessionAlive() ? FEnv.BuddyMgr : nullptr;
}

bool TfmOrgChart::IsCustomChart() const {
  return FEnv.IsCustomOrgChart && FEnv.IsCustomOrgChart();
}

void TfmOrgChart::ProfDLCompMsgReceive(const TProfDLMsgOrg& aMsg) {
  try {
    // The message holds a weak reference. If the node was freed while its picture was loading,
    // lock() gives null and the message is dropped.
    auto ref = aMsg.NodeItem.lock();
    if (ref) static_cast<TOrgNode*>(ref.get())->UpdateProfThumbNailImg();
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolWarn,
                  std::string("TfmOrgChart") +
                      (FOwnerFrameType == ooftMain ? ".ProfDLCompMainMsgReceive / Exception : "
                                                   : ".ProfDLCompDialogMsgReceive / Exception : ") +
                      e.what());
  }
}

// Exceptions from the build pass through to the caller; init() and the overload that returns the
// name catch them.
void TfmOrgChart::doOrgChartUpdate(const TJson& aOrgChart, bool aIsCustom,
                                   std::string& aUserNameInChart) {
  const TOrgBuildParams p = BuildParams(aIsCustom);
  // Frees the node kept from the last removal before the tree is rebuilt.
  FRemovedKeep.reset();
  aUserNameInChart = FTree->Build(aOrgChart, p);
}

// The callbacks hold the frame's pointer, which is sound because the frame owns the tree that
// receives them. addEmptyDepart wires the same three by hand, so a new callback has to be added in
// both places.
TOrgBuildParams TfmOrgChart::BuildParams(bool aIsCustom) {
  TOrgBuildParams p;
  p.Mode = FTreeUIMode;
  p.OwnerFrameType = FOwnerFrameType;
  p.BuddyMgr = Buddies();
  p.IsCustomOrgChart = aIsCustom;
  p.OnCheckChange = [this](TOrgNode* n) { onItemCheckChange(n); };
  p.OnBtnAdd = [this](TOrgNode* n) { onBtnAddClick(n); };
  p.OnBtnDel = [this](TOrgNode* n) { onBtnDelClick(n); };
  return p;
}

// An empty address means that there is no gateway. The department menu's entries are not touched
// here; they are set when that menu opens.
void TfmOrgChart::OrgChartApisUpdate(const std::string& aGWGateUrl) {
  FGWGateUrl = aGWGateUrl;
  const bool gw = !FGWGateUrl.empty();
  miSMS->setVisible(gw);
  UserSeparators[4]->setVisible(gw);
  miMail->setVisible(gw);
}

// ---- IOrgTreeHost

void TfmOrgChart::BeginTreeUpdate() {
  // From here to EndTreeUpdate, reports from the tree are noted and not applied. This is a plain
  // flag and not a counter, so the first EndTreeUpdate ends the update.
  FInUpdate = true;
  tvOrgChart->setUpdatesEnabled(false);
}

void TfmOrgChart::EndTreeUpdate() {
  FInUpdate = false;
  // A structure change rebuilds the whole view, expansion included, so the pending nodes need not
  // be replayed. They are touched only when no such change was reported, as a removed node's
  // pointer could otherwise be followed.
  if (FStructDirty) {
    ApplyStructure();
  } else {
    FSyncing = true;
    for (TOrgNode* n : FPendingExpand) tvOrgChart->setExpanded(FModel->IndexOf(n), n->IsExpanded());
    FSyncing = false;
  }
  // The list holds raw pointers and must not carry them over into the next update.
  FPendingExpand.clear();
  tvOrgChart->setUpdatesEnabled(true);
  tvOrgChart->viewport()->update();
}

int TfmOrgChart::TextWidth(const std::string& aText) {
  // Measured in the tree view's font, the one the rows are drawn with.
  return tvOrgChart->fontMetrics().horizontalAdvance(Q(aText));
}

void TfmOrgChart::NodeChanged(TOrgChartTreeViewItem& aNode) {
  // Inside an update the whole viewport is repainted at its end.
  if (FInUpdate || FStructDirty) return;
  FModel->Changed(aNode);
}

void TfmOrgChart::NodeExpandChanged(TOrgChartTreeViewItem& aNode) {
  if (FInUpdate) {
    // The node is noted without its state; EndTreeUpdate reads IsExpanded() then, so of several
    // toggles in one update the last one counts.
    FPendingExpand.push_back(&aNode);
    return;
  }
  FSyncing = true;
  tvOrgChart->setExpanded(FModel->IndexOf(&aNode), aNode.IsExpanded());
  FSyncing = false;
}

void TfmOrgChart::StructureChanged() {
  FStructDirty = true;
  // Outside an update the view is rebuilt at once, so several changes in a row are cheaper inside
  // a BeginTreeUpdate and EndTreeUpdate pair.
  if (!FInUpdate) ApplyStructure();
}

// Rebuilds the view from the tree while keeping expansion and selection. The selection must be
// read before Reset(), which clears it.
void TfmOrgChart::ApplyStructure() {
  FStructDirty = false;
  TOrgNode* sel = Selected();
  bool selAlive = false;
  // The selected node may just have been removed, so its pointer is compared with the living nodes
  // and never followed until it is found among them.
  if (sel) FTree->Walk([&](TOrgNode& n) { selAlive = selAlive || &n == sel; });
  FModel->Reset();
  FSyncing = true;
  // After the reset all rows are closed; those whose nodes are expanded and have children are
  // opened again.
  FTree->Walk([&](TOrgNode& n) {
    if (n.IsExpanded() && n.Count() > 0) tvOrgChart->setExpanded(FModel->IndexOf(&n), true);
  });
  FSyncing = false;
  if (selAlive) Select(sel);
}

bool TfmOrgChart::InputQuery(const std::string& aCaption, const std::string& aPrompt,
                             std::string& aValue) {
  return FEnv.InputQuery ? FEnv.InputQuery(aCaption, aPrompt, aValue)
                         : OwnTextQuestion(aCaption, aPrompt, aValue);
}

bool TfmOrgChart::OwnTextQuestion(const std::string& aCaption, const std::string& aPrompt,
                                  std::string& aValue) {
  bool ok = false;
  const QString text =
      QInputDialog::getText(this, Q(aCaption), Q(aPrompt), QLineEdit::Normal, Q(aValue), &ok);
  // On Cancel the caller's value stays as it was.
  if (ok) aValue = text.toStdString();
  return ok;
}

// ---- Selection

TOrgNode* TfmOrgChart::Selected() const {
  return NodeOf(tvOrgChart->currentIndex());
}

// Null is ignored, so a failed lookup leaves the selection alone.
void TfmOrgChart::Select(TOrgNode* aNode) {
  if (!aNode) return;
  const QModelIndex i = FModel->IndexOf(aNode);
  tvOrgChart->setCurrentIndex(i);
  tvOrgChart->scrollTo(i);
}

void TfmOrgChart::ExpandAll(bool aExpand) {
  // Bundles the changes, so the view is updated once at the end instead of once per department.
  FTree->BeginUpdate();
  for (TOrgNode* n : FTree->AllNodes())
    if (n->NodeType() == ontDepart) n->SetIsExpanded(aExpand);
  FTree->EndUpdate();
}

// ---- Search

void TfmOrgChart::onSearchTextChanged() {
  const std::string text = edtSearch->text().toStdString();
  btnSearchClear->setVisible(!OrgTrim(text).empty());
  std::vector<TOrgNode*> found;
  FTree->findAllTreeItemByNodeCode(nullptr, ftAll, found, text);
  lbSearchBox->clear();
  // One match is selected in the tree directly, two or more are offered in the list, and none just
  // hides it. So typing until a single name is left already selects that person, ready for Enter.
  if (found.size() < 2) {
    lySearchBox->hide();
    if (found.size() == 1) Select(found.front());
    return;
  }
  for (TOrgNode* n : found) lbSearchBox->addItem(new TSearchedItem(Q(SearchRowText(*n)), n));
  // The list overlaps the tree, so it has to be brought to the front.
  lySearchBox->raise();
  lySearchBox->show();
}

bool TfmOrgChart::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aEvent->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(aEvent);
    const bool enter = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
    if (aWatched == edtSearch) {
      if (enter) {
        // Works on the tree's selection, which a single match has already set. The chat must be
        // opened before the text is cleared, as clearing runs the search again.
        OpenOneToOneChat();
        edtSearch->clear();
        return true;
      }
      // With an empty box Escape is not taken, so it can still reach the window around the frame.
      if (k->key() == Qt::Key_Escape && !edtSearch->text().isEmpty()) {
        edtSearch->clear();
        return true;
      }
      // Down moves from the box into the open list and starts at the first row when none is
      // current.
      if (k->key() == Qt::Key_Down && lySearchBox->isVisible()) {
        lbSearchBox->setFocus();
        if (lbSearchBox->currentRow() < 0 && lbSearchBox->count() > 0)
          lbSearchBox->setCurrentRow(0);
        return true;
      }
    } else if (aWatched == lbSearchBox && enter) {
      if (auto* s = dynamic_cast<TSearchedItem*>(lbSearchBox->currentItem())) {
        // Take the node out first: clearing the box runs onSearchTextChanged, which empties the
        // list and deletes the item s points to.
        TOrgNode* n = s->TreeItem();
        edtSearch->clear();
        Select(n);
      }
      lySearchBox->hide();
      tvOrgChart->setFocus();
      return true;
    }
  }
  return THomeTabBase::eventFilter(aWatched, aEvent);
}

void TfmOrgChart::resizeEvent(QResizeEvent* aEvent) {
  THomeTabBase::resizeEvent(aEvent);
  // Keeps one pixel free on both sides: a frame 327 wide gives a list 325 wide.
  lySearchBox->setGeometry(1, 35, std::max(0, width() - 2), 145);
}

void TfmOrgChart::changeEvent(QEvent* aEvent) {
  // A frame that is taken out of its parent stops reporting check changes to whoever set the
  // handler.
  if (aEvent->type() == QEvent::ParentChange && !parentWidget()) OnItemCheckChangeEvent = nullptr;
  THomeTabBase::changeEvent(aEvent);
}

// ---- Check boxes and contacts

void TfmOrgChart::onItemCheckChange(TOrgNode* aNode) {
  // The owner hears of the department first, then its children are set.
  if (OnItemCheckChangeEvent) OnItemCheckChangeEvent(aNode);
  if (aNode->NodeType() != ontDepart) return;
  const bool state = aNode->IsCheckBoxChecked();
  // Sub-departments take the state in any case, users only when active, so inactive people are not
  // ticked along with their department. Only direct children are set here; deeper levels depend on
  // each sub-department's own change event coming back to this method.
  for (const auto& c : aNode->Children())
    if (c->NodeType() == ontDepart || c->Active()) c->SetIsCheckBoxChecked(state);
}

// The same person can stand in several departments, so all matching nodes are set.
void TfmOrgChart::doChangeCheckItem(const std::string& aTalkId, bool aChecked) {
  std::vector<TOrgNode*> list;
  FTree->findAllTreeItemByNodeCode(nullptr, ftTalkId, list, aTalkId);
  for (TOrgNode* n : list) n->SetIsCheckBoxChecked(aChecked);
}

void TfmOrgChart::updateUserProfile(const TBuddy& aBuddy) {
  const bool isMe = Buddies() && Buddies()->MyBuddy() == &aBuddy;
  // The user's own profile is applied only in editing mode.
  if (isMe && FTreeUIMode != tvuMake) return;
  std::vector<TOrgNode*> list;
  FTree->findAllTreeItemByNodeCode(nullptr, ftUserId, list, aBuddy.FUserId);
  for (TOrgNode* n : list) {
    // Nodes are found by user id, while the chat, card and dial actions look the contact up by
    // TalkId, so it has to be kept current here.
    n->TalkId = aBuddy.TalkId();
    n->doProfileUpdate(aBuddy, IsCustomChart());
    // Only a contact of type fstFriend is active; OpenOneToOneChat refuses the others with a
    // message.
    n->setActive(aBuddy.FriendType() == fstFriend);
  }
}

void TfmOrgChart::updateUserState(const TBuddy& aBuddy) {
  if (Buddies() && Buddies()->MyBuddy() == &aBuddy) return;
  std::vector<TOrgNode*> list;
  FTree->findAllTreeItemByNodeCode(nullptr, ftUserId, list, aBuddy.FUserId);
  bool changed = false;
  for (TOrgNode* n : list) {
    // Remembered because doProfileUpdate may change it. When no node's online state changes, no
    // department count is refreshed.
    const bool before = n->IsOnline;
    n->doProfileUpdate(aBuddy, IsCustomChart());
    changed = changed || before != n->IsOnline;
    if (changed) TOrgTree::updateOrgChartOnlineUserCnt(n);
  }
}

// ---- Editing

TOrgNode* TfmOrgChart::addEmptyDepart(TOrgNode* aParent, const std::string& aName) {
  auto node = std::make_unique<TOrgNode>(FTree.get(), FOwnerFrameType, tvuMake);
  node->BuddyMgr = Buddies();
  TJson el = TJson::object();
  // The new department is described as a chart element, so it is read by the same parser as a
  // loaded node. The parent's code is left out for a new root.
  el["nt"] = 0;
  if (aParent) el["pnc"] = aParent->NodeCode;
  el["nn"] = aName;
  el["orgid"] = "000000";
  node->parseJsonItem(&el);
  node->OnBtnAddClickEvent = [this](TOrgNode* n) { onBtnAddClick(n); };
  node->OnBtnDelClickEvent = [this](TOrgNode* n) { onBtnDelClick(n); };
  node->OnCheckBoxChangeEvent = [this](TOrgNode* n) { onItemCheckChange(n); };
  // Ownership passes to the tree, so from here on the node is reached through the returned
  // pointer.
  TOrgNode* made = FTree->Add(aParent, std::move(node));
  if (aParent) {
    // Closing first makes the opening a real change even when the parent was open already.
    aParent->SetIsExpanded(false);
    aParent->SetIsExpanded(true);
  } else {
    // A root has no parent to open, so its row objects are made directly; the delegate paints no
    // contents for a row without them.
    made->MakeNodeObjects();
  }
  return made;
}

void TfmOrgChart::onBtnAddClick(TOrgNode* aNode) {
  std::string name = "이름을 입력해 주세요.";
  if (!InputQuery("부서명", "이름", name)) return;
  // Cancel or a name of blanks adds nothing. The trimmed text is used for this test only, and the
  // name is passed on as typed.
  if (OrgTrim(name).empty()) return;
  addEmptyDepart(aNode, name);
}

void TfmOrgChart::onBtnDelClick(TOrgNode* aNode) {
  // The timer's handler deletes whatever is selected, so the clicked node has to be selected
  // first.
  Select(aNode);
  // Only the first root is protected; any further root can be removed.
  if (!FTree->Roots().empty() && FTree->Roots().front().get() == aNode) {
    ShowMessage("최상위 아이템은 삭제할 수 없습니다.");
    return;
  }
  tmItemDel->start();
}

void TfmOrgChart::DeleteSelectedNow() {
  tmItemDel->stop();
  // The selection is read again when the timer fires and may be empty by then.
  TOrgNode* n = Selected();
  if (!n) return;
  // Read before Remove() takes the node out of the tree.
  TOrgNode* parent = n->ParentItem();
  // Freed at the next removal or rebuild: a handler still on the stack may
  // hold the node.
  FRemovedKeep = FTree->Remove(n);
  if (parent) {
    parent->SetIsExpanded(false);
    parent->SetIsExpanded(true);
  }
}

// ---- Actions

void TfmOrgChart::ShowMessage(const std::string& aText) {
  if (FEnv.ShowMessage) {
    FEnv.ShowMessage(aText);
    return;
  }
  OwnMessageBox(aText);
}

void TfmOrgChart::OwnMessageBox(const std::string& aText) {
  QMessageBox::information(this, QString(), Q(aText));
}

// Reached from a double click, Enter, the search box and the menu, so all conditions are tested
// here. A user who is not active gets a message; departments and editing mode are passed over
// silently.
void TfmOrgChart::OpenOneToOneChat() {
  if (FTreeUIMode != tvuView) return;
  TOrgNode* n = Selected();
  if (!n || n->NodeType() != ontUser) return;
  if (!n->Active()) {
    ShowMessage("보렐톡에 등록된 사용자가 아닙니다.");
    return;
  }
  TBuddy* b = Buddies() ? Buddies()->getBuddy(n->TalkId) : nullptr;
  if (!b || !FEnv.OpenChatRoom) return;
  // For a chat with one person, the contact's talk user id serves both as the room id and as the
  // member list.
  FEnv.OpenChatRoom(b->getTalkUserId(), b->getTalkUserId(), b->getUserName(), false);
}

void TfmOrgChart::OpenSecretChat() {
  TOrgNode* n = Selected();
  if (!n || n->NodeType() != ontUser || !n->Active()) return;
  TBuddy* b = Buddies() ? Buddies()->getBuddy(n->TalkId) : nullptr;
  if (!b || !FEnv.OpenChatRoom) return;
  // The room id is left empty, unlike in the normal chat, and the last argument asks for a secret
  // room.
  FEnv.OpenChatRoom("", b->getTalkUserId(), b->getUserName(), true);
}

void TfmOrgChart::OpenGroupChat() {
  TOrgNode* n = Selected();
  if (!n || n->NodeType() != ontDepart || n->Count() == 0) return;
  const TGroupMembers g = CollectGroupMembers(*n, Buddies());
  // A department whose members yield no talk ids opens nothing.
  if (g.TalkUserIds.empty() || !FEnv.OpenChatRoom) return;
  const std::string ids = g.JoinedIds();
  // An existing room with the same members is used again; a new id is made from the user's own
  // talk id only when none is found.
  std::string room = FEnv.FindGroupRoom ? FEnv.FindGroupRoom(ids) : std::string();
  if (room.empty()) room = NewGroupRoomId(FEnv.MyTalkId ? FEnv.MyTalkId() : std::string());
  FEnv.OpenChatRoom(room, ids, g.JoinedNames(), false);
}

void TfmOrgChart::ShowUserCard(QPoint aAt) {
  TOrgNode* n = Selected();
  if (!n || n->NodeType() != ontUser) return;
  // May stay null for someone who is not a contact; the card is still shown, with the lines taken
  // from the node.
  TBuddy* b = Buddies() ? Buddies()->getBuddy(n->TalkId) : nullptr;
  const TDispPhoneNumbers nums = GetDispPhoneNumbers(b, *n, IsCustomChart());
  TOrgUserCard card;
  card.Lines = UserCardLines(*n, nums);
  card.Buddy = b;
  card.Mobile = nums.Mobile;
  card.Office = nums.Office;
  // Shifted five pixels so that the card does not open right under the pointer.
  card.At = aAt + QPoint(5, 5);
  if (FEnv.ShowUserCard)
    FEnv.ShowUserCard(card);
  else
    vorel::AddLog(vorel::lolWarn, "TfmOrgChart.ShowUserCard / no user card dialog");
}

void TfmOrgChart::OpenGWApi(EGWApiKind aKind) {
  // An address of blanks counts as none, which also guards calls that do not come from a menu.
  if (OrgTrim(FGWGateUrl).empty()) return;
  TOrgNode* n = Selected();
  if (!n) return;
  // The node may be a person or a department, so both menus share this method.
  const std::vector<std::string> targets = GWApiTargets(*n, aKind);
  if (targets.empty()) {
    ShowMessage("대상이 존재하지 않습니다.");
    return;
  }
  if (FEnv.OpenGWWebPage)
    FEnv.OpenGWWebPage(FGWGateUrl, GWApiParam(aKind, targets), "get", true,
                       GWApiTempFileName(aKind));
}

void TfmOrgChart::RebuildDialMenu() {
  TOrgNode* n = Selected();
  if (!n || !n->Active()) return;
  // Removes the entries of the last showing, which may belong to another person.
  miDial->clear();
  TBuddy* b = Buddies() ? Buddies()->getBuddy(n->TalkId) : nullptr;
  for (const auto& [text, number] : DialEntries(GetDispPhoneNumbers(b, *n, IsCustomChart()))) {
    QAction* a = miDial->addAction(Q(text));
    a->setData(Q(number));
    // A plain copy for the lambda: it runs long after the loop, when the entry that number refers
    // to is gone.
    const std::string num = number;
    connect(a, &QAction::triggered, this, [this, num] {
      // The service name is asked for at the click and not when the menu is built.
      const std::string model = FEnv.InetPhoneSvcName ? FEnv.InetPhoneSvcName() : std::string();
      if (FEnv.Dial)
        FEnv.Dial(model, num);
      else
        vorel::AddLog(vorel::lolWarn, "TfmOrgChart / no dialer bridge");
    });
  }
}

void TfmOrgChart::UpdateSeparators(QMenu* aMenu) {
  // A separator is shown exactly when the entry before it is.
  const auto actions = aMenu->actions();
  // Starts at 1 because the first entry has none before it. Call this after the entries' own
  // visibility is set: if the dial entry is hidden, the separator behind it goes too.
  for (int i = 1; i < actions.size(); ++i)
    if (actions[i]->isSeparator()) actions[i]->setVisible(actions[i - 1]->isVisible());
}

// Runs just before the menu opens, so a gateway or phone plug-in that came or went since the last
// time is taken into account. With neither, user information and the normal chat remain.
void TfmOrgChart::onUserMenuShow() {
  const bool gw = !FGWGateUrl.empty();
  miSecretChat->setVisible(gw);
  miSMS->setVisible(gw);
  miMail->setVisible(gw);
  const bool phone = FEnv.HasInetPhone && FEnv.HasInetPhone();
  miDialEntry->setVisible(phone);
  if (phone) RebuildDialMenu();
  // Must come last, since it copies the visibility set above.
  UpdateSeparators(pmUserMenu);
}

// Without a gateway address only the group chat entry remains.
void TfmOrgChart::onDepartMenuShow() {
  const bool gw = !FGWGateUrl.empty();
  miGroupSMS->setVisible(gw);
  miGroupMail->setVisible(gw);
  UpdateSeparators(pmDepartMenu);
}

void TfmOrgChart::ShowSubMenu() {
  tmShowSubMenu->stop();
  try {
    // Asked again here because the selection may have changed or vanished since the timer was
    // started.
    TOrgNode* n = Selected();
    if (!n) return;
    QMenu* menu = n->NodeType() == ontDepart ? pmDepartMenu : pmUserMenu;
    // The program's own menu needs both the option, which is off by default, and a menu manager;
    // otherwise Qt's popup is used, which returns without waiting for a choice.
    const bool vorelMenu =
        vorel::gAppOption && vorel::gAppOption->getBoolOption(vorel::aotEnableVorelMenu, false);
    if (vorelMenu && vorel::gVorelMenuMgr) {
      vorel::gVorelMenuMgr->showVorelMenu(this, menu);
    } else {
      menu->popup(QCursor::pos());
    }
  } catch (...) {
    // A menu that cannot show is not worth an error box.
  }
}

}  // namespace talk
