/*
 * Runs the dialogs a chat room opens: adding members, forwarding a message, renaming the room and
 * registering it as a macro. The add-members dialog keeps one choice in step across the friends
 * rows, the chart and the invite list, with FSyncing keeping its own check changes from being
 * taken for the user's. Both contact pickers record the rows in view, request thumbnails and
 * redraw a row when the base form reports its picture. Except for renaming, init has to supply the
 * room first; without it the confirming buttons pass nothing on.
 */
#include "ui/chat/room_dialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/settings/macro_mgr.h"
#include "foundation/runtime/logger.h"
#include "platform/qt/screen_place.h"
#include "ui/chat/drop_invite.h"
#include "ui/chat/picker_setup.h"
#include "ui/chrome/window_chrome.h"
#include "ui/orgchart/org_chart_view.h"
#include "ui/settings/macro_frame.h"

namespace talk {

namespace {

// One above kPickerTagRole, so the two roles do not collide.
constexpr int kPickerRoomIdRole = Qt::UserRole + 4;

QString QStr(const std::string& s) {
  return QString::fromStdString(s);
}
std::string S(const QString& s) {
  return s.toStdString();
}

IRoomBuddies* BuddiesOf(const std::shared_ptr<TChatRoom>& aRoom) {
  // Null when the room, its registry or the contact list is missing; callers test the result
  // before using it.
  return aRoom && aRoom->TalkMgr() ? aRoom->TalkMgr()->Buddies : nullptr;
}

// The rows now in view (hidden rows left out), top to bottom.
std::vector<int> VisibleRows(QListWidget* aList) {
  std::vector<int> out;
  const QRect view = aList->viewport()->rect();
  for (int i = 0; i < aList->count(); ++i) {
    if (aList->item(i)->isHidden()) continue;
    // Both rectangles are in viewport coordinates, so a row only partly scrolled into view counts
    // too.
    if (aList->visualItemRect(aList->item(i)).intersects(view)) out.push_back(i);
  }
  return out;
}

// Draws the contact's picture into a friends row (36 pixels) and asks for
// a newer thumbnail; the pair goes into the form's view list.
void DrawRowPicture(QListWidgetItem* aItem, IRoomBuddies* aBuddies, bool aForce) {
  const std::string id = S(aItem->data(kDropTalkIdRole).toString());
  // The tag keeps repeated passes over the same rows from fetching and scaling the picture again.
  // aForce overrides it when a newer thumbnail has arrived.
  if (aForce || aItem->data(kPickerTagRole).toInt() == 0) {
    aItem->setIcon(QIcon(QPixmap::fromImage(aBuddies->getBuddyPic(id, 36))));
    aItem->setData(kPickerTagRole, 1);
  }
}

}  // namespace

// ---- TInviteItem

TInviteItem::TInviteItem(QWidget* aParent, const std::string& aUserName, const std::string& aTalkId,
                         bool aIsCanCancel, const QImage& aPicture)
    : QWidget(aParent),
      FUserName(aUserName),
      FTalkId(aTalkId),
      FIsCanCancel(aIsCanCancel),
      FPicture(aPicture.scaled(26, 26, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)) {
  auto* lay = new QHBoxLayout(this);
  // The left margin of 38 clears the picture, which paintEvent draws from x = 4 to 30. Without a
  // cancel button the right margin is 30, the 20-pixel button plus its margin of 10, so names get
  // about the same width in both kinds of item.
  lay->setContentsMargins(10 + 28, 2, aIsCanCancel ? 10 : 30, 2);
  FUserNameLabel = new QLabel(QStr(aUserName), this);
  FUserNameLabel->setAlignment(Qt::AlignCenter);
  FUserNameLabel->setStyleSheet("color: white; font-weight: bold;");
  FUserNameLabel->setWordWrap(false);
  lay->addWidget(FUserNameLabel, 1);
  if (aIsCanCancel) {
    FCancelBtn = new TBitmapButton(this, 20, 20);
    FCancelBtn->SetImageName("btnSysCloseW");
    lay->addWidget(FCancelBtn);
    QObject::connect(FCancelBtn, &QAbstractButton::clicked, this, [this] {
      // The callback is assigned after construction, so it may still be unset.
      if (FCanBtnClick) FCanBtnClick(this);
    });
  }
  // Matches the 28-pixel size hint that addInviteUser gives the row.
  setFixedHeight(28);
}

QRgb TInviteItem::BackgroundFill() const {
  return FIsCanCancel ? 0xFF1CCCCC : 0xFFCCCCCC;
}

void TInviteItem::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The one-pixel inset keeps the smoothed outline inside the widget.
  QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  p.setBrush(QColor::fromRgba(BackgroundFill()));
  p.setPen(FIsCanCancel ? Qt::NoPen : QPen(QColor(0xC0, 0xC0, 0xC0)));
  p.drawRoundedRect(r, 12, 12);
  QPainterPath clip;
  // At the fixed height of 28 the picture starts at y = (28 - 26) / 2 = 1.
  const QRectF pic(4, (height() - 26) / 2.0, 26, 26);
  clip.addEllipse(pic);
  // Set only after the rounded background is drawn, which would otherwise be cut to the circle as
  // well.
  p.setClipPath(clip);
  p.drawImage(pic, FPicture);
}

// ---- TfrmChatRoomAddUser

TfrmChatRoomAddUser::TfrmChatRoomAddUser(QWidget* aOwner) : TInviteBaseForm(aOwner) {
  setObjectName("frmChatRoomAddUser");
  resize(500, 416);
  QVBoxLayout* lay = MakeDialogFrame(this, "대화상대 추가", FrameFormSubDefault1);
  auto* body = new QHBoxLayout;
  lay->addLayout(body, 1);

  TabControl1 = new QTabWidget(this);
  TabControl1->setObjectName("TabControl1");
  tabUser = MakeFriendsTab(edtSearch, btnSearchClear, lvUserList);
  tabOrg = MakeChartTab("Rectangle4", Rectangle4);
  TabControl1->addTab(tabUser, "친구");
  TabControl1->addTab(tabOrg, "조직도");
  body->addWidget(TabControl1, 1);

  lbInviteList = new QListWidget(this);
  lbInviteList->setObjectName("lbInviteList");
  lbInviteList->setFixedWidth(154);
  lbInviteList->setSelectionMode(QAbstractItemView::NoSelection);
  body->addWidget(lbInviteList);

  btnOK = new QPushButton("확인", this);
  btnOK->setObjectName("btnOK");
  lay->addWidget(btnOK, 0, Qt::AlignHCenter);

  popWarn = new QFrame(this);
  popWarn->setObjectName("popWarn");
  popWarn->setFixedSize(220, 70);
  popWarn->setStyleSheet(
      "#popWarn { background: #FAFAD2; border: 1px solid #C0C0C0; border-radius: 5px; }");
  txtPopup = new QLabel(popWarn);
  txtPopup->setWordWrap(true);
  txtPopup->setGeometry(8, 4, 204, 62);
  popWarn->hide();

  QObject::connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  QObject::connect(lvUserList, &QListWidget::itemChanged, this,
                   [this](QListWidgetItem* aItem) { OnUserRowChanged(aItem); });
  QObject::connect(lvUserList->verticalScrollBar(), &QScrollBar::valueChanged, this,
                   [this] { ProcessVisibleRows(); });
  QObject::connect(edtSearch, &QLineEdit::textChanged, this, [this](const QString& aText) {
    ApplySearch(lvUserList, btnSearchClear, aText);
    // Filtering can bring rows into view without moving the scroll bar, so their pictures are
    // requested here. ApplySearch has just set the button's state, which tells whether a filter is
    // active; isHidden is used because isVisible also depends on the parents being shown.
    if (!btnSearchClear->isHidden()) ProcessVisibleRows();
  });
  QObject::connect(TabControl1, &QTabWidget::currentChanged, this,
                   [this](int aIndex) { OnTabChanged(aIndex); });
  TabControl1->setCurrentWidget(tabUser);
}

TfrmChatRoomAddUser::~TfrmChatRoomAddUser() {
  lbInviteList->clear();
  // The chart's callback captures this dialog, so the chart is destroyed while the dialog's
  // members still exist, not later with Qt's child widgets.
  delete FFrameOrgChart;
  FFrameOrgChart = nullptr;
}

void TfrmChatRoomAddUser::init(std::shared_ptr<TChatRoom> aChatRoom) {
  FChatRoom = std::move(aChatRoom);
  if (!FChatRoom) return;
  std::vector<TChatRoom::TListRow> rows;
  FChatRoom->GetAddUserList(rows);
  // Filling the list emits itemChanged for each new row; without the flag OnUserRowChanged would
  // treat each one as a row the user had unticked.
  FSyncing = true;
  FillUserList(lvUserList, rows, 51);
  FSyncing = false;
  IRoomBuddies* buddies = BuddiesOf(FChatRoom);
  if (buddies) {
    // Present members are listed without a cancel button. They count towards the limit, but
    // btnOKClick leaves them out of the result. A member who is not a contact gets no row.
    for (const auto& [id, user] : FChatRoom->TalkUserList()) {
      if (!buddies->getBuddy(id)) continue;
      bool over = false;
      addInviteUser(id, false, over);
    }
  }
  // The rows have no position yet, so their pictures wait for the timer.
  tmUpdList->start();
}

TInviteItem* TfrmChatRoomAddUser::InviteItem(int aIndex) const {
  QListWidgetItem* it = lbInviteList->item(aIndex);
  // An index out of range gives null.
  return it ? static_cast<TInviteItem*>(lbInviteList->itemWidget(it)) : nullptr;
}

QListWidgetItem* TfrmChatRoomAddUser::UserRow(const std::string& aTalkId) const {
  for (int i = 0; i < lvUserList->count(); ++i)
    if (S(lvUserList->item(i)->data(kDropTalkIdRole).toString()) == aTalkId)
      return lvUserList->item(i);
  // A contact chosen in the chart need not have a friends row; SetRowChecked accepts the null.
  return nullptr;
}

bool TfrmChatRoomAddUser::addInviteUser(const std::string& aTalkId, bool aCanCancel,
                                        bool& aLimitOver) {
  aLimitOver = false;
  // aLimitOver tells a full list from the other refusals, a talk id already listed or no longer a
  // contact. Callers warn and untick only for the full list.
  if (lbInviteList->count() >= kMaxRoomMembers) {
    aLimitOver = true;
    return false;
  }
  for (int i = 0; i < lbInviteList->count(); ++i)
    if (InviteItem(i)->TalkId() == aTalkId) return false;
  IRoomBuddies* buddies = BuddiesOf(FChatRoom);
  std::optional<TRoomBuddy> buddy = buddies ? buddies->getBuddy(aTalkId) : std::nullopt;
  if (!buddy) return false;  // no longer a contact
  auto* row = new QListWidgetItem(lbInviteList);
  row->setFlags(Qt::ItemIsEnabled);
  row->setSizeHint(QSize(0, 28));
  auto* item = new TInviteItem(lbInviteList, buddy->UserName, aTalkId, aCanCancel,
                               buddies->getBuddyPic(aTalkId, 26));
  item->FCanBtnClick = [this](TInviteItem* aItem) {
    // Not inside the button's own click: the item goes after it.
    const std::string& id = aItem->TalkId();
    // The capture copies the string although id is declared as a reference, so it outlives the
    // item. The row is searched for again because it may have left the list before this runs, and
    // with this as context the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this, id] {
      for (int i = 0; i < lbInviteList->count(); ++i) {
        if (InviteItem(i)->TalkId() == id && InviteItem(i)->isCanCancel()) {
          OnInviteItemCancel(InviteItem(i));
          return;
        }
      }
    });
  };
  // Loops over the list dereference InviteItem without a test, so no row may stay without its
  // widget.
  lbInviteList->setItemWidget(row, item);
  return true;
}

void TfrmChatRoomAddUser::delInviteUser(const std::string& aTalkId) {
  for (int i = 0; i < lbInviteList->count(); ++i) {
    TInviteItem* item = InviteItem(i);
    if (item->TalkId() != aTalkId) continue;
    // takeItem hands the row over to the caller, hence the delete. A present member's row has no
    // cancel button and stays.
    if (item->isCanCancel()) delete lbInviteList->takeItem(i);
    return;
  }
}

void TfrmChatRoomAddUser::ShowPopWarn() {
  txtPopup->setText(QString("대화방 참여자 최대 인원이 초과되었습니다.  최대 인원 : ") +
                    QString::number(kMaxRoomMembers));
  const QPoint at = lbInviteList->mapTo(this, QPoint(0, 40));
  // The warning sits to the left of the invite list but never beyond the dialog's left edge: with
  // the list at x = 330, its width of 220 puts it at 110.
  popWarn->move(std::max(0, at.x() - popWarn->width()), at.y());
  popWarn->raise();
  popWarn->show();
}

TfmOrgChart* TfrmChatRoomAddUser::OrgChart() {
  // Made on first use and kept afterwards. SetNodeChecked also comes through here, so a tick in
  // the friends list can create the chart before its tab is opened. The room must be set by then,
  // since the chart takes its session from it.
  if (FFrameOrgChart) return FFrameOrgChart;
  FFrameOrgChart = MakeChartView(Rectangle4, FChatRoom.get());
  FFrameOrgChart->OnItemCheckChangeEvent = [this](TOrgChartTreeViewItem* aNode) {
    OnOrgCheckChange(aNode);
  };
  FFrameOrgChart->init(tvuEdit, ooftDialog);
  FFrameOrgChart->show();
  return FFrameOrgChart;
}

void TfrmChatRoomAddUser::SetRowChecked(QListWidgetItem* aRow, bool aChecked) {
  if (!aRow) return;
  // The earlier value is restored instead of false, so a call from within a guarded section leaves
  // that section guarded.
  const bool was = FSyncing;
  FSyncing = true;
  aRow->setCheckState(aChecked ? Qt::Checked : Qt::Unchecked);
  FSyncing = was;
}

void TfrmChatRoomAddUser::SetNodeChecked(const std::string& aTalkId, bool aChecked) {
  const bool was = FSyncing;
  FSyncing = true;
  // Without the flag the chart's check callback would run OnOrgCheckChange and handle this as a
  // new choice.
  OrgChart()->doChangeCheckItem(aTalkId, aChecked);
  FSyncing = was;
}

void TfrmChatRoomAddUser::OnUserRowChanged(QListWidgetItem* aItem) {
  if (FSyncing || !aItem) return;
  const std::string id = S(aItem->data(kDropTalkIdRole).toString());
  bool checked = aItem->checkState() == Qt::Checked;
  if (checked) {
    bool over = false;
    // Only a full list undoes the tick. A contact already in the invite list is refused too, but
    // its row stays ticked, since it is indeed chosen.
    if (!addInviteUser(id, true, over) && over) {
      ShowPopWarn();
      // Not added, so not shown as chosen either.
      SetRowChecked(aItem, false);
      checked = false;
    }
  } else {
    delInviteUser(id);
  }
  // Passes on the corrected state, so after a refusal at the limit the chart's node is unticked as
  // well.
  SetNodeChecked(id, checked);
}

void TfrmChatRoomAddUser::OnOrgCheckChange(TOrgChartTreeViewItem* aNode) {
  if (FSyncing || !aNode || aNode->NodeType() != ontUser) return;
  const std::string id = aNode->TalkId;
  // An empty or all-blank talk id identifies nobody and is ignored.
  if (id.find_first_not_of(' ') == std::string::npos) return;
  bool checked = aNode->IsCheckBoxChecked();
  if (checked) {
    bool over = false;
    if (!addInviteUser(id, true, over) && over) {
      ShowPopWarn();
      SetNodeChecked(id, false);
      checked = false;
    }
  } else {
    delInviteUser(id);
  }
  SetRowChecked(UserRow(id), checked);
}

void TfrmChatRoomAddUser::OnInviteItemCancel(TInviteItem* aItem) {
  // Copied, because removing the row takes aItem with it and the id is still needed for the
  // friends row and the chart.
  const std::string id = aItem->TalkId();
  for (int i = 0; i < lbInviteList->count(); ++i) {
    if (InviteItem(i) == aItem) {
      delete lbInviteList->takeItem(i);
      break;
    }
  }
  for (int i = 0; i < lvUserList->count(); ++i) {
    QListWidgetItem* r = lvUserList->item(i);
    if (r->checkState() == Qt::Checked && S(r->data(kDropTalkIdRole).toString()) == id) {
      // The guarded setter keeps OnUserRowChanged from trying to remove the contact a second time.
      SetRowChecked(r, false);
      break;
    }
  }
  SetNodeChecked(id, false);
}

void TfrmChatRoomAddUser::OnTabChanged(int aIndex) {
  if (TabControl1->widget(aIndex) == tabOrg) {
    OrgChart();
  } else if (TabControl1->widget(aIndex) == tabUser) {
    vorel::AddLog(vorel::lolDebug, "TfrmChatRoomAddUser.TabControl1Change / tabUser active");
    ProcessVisibleRows();
  }
}

void TfrmChatRoomAddUser::btnOKClick() {
  if (FChatRoom) {
    std::string list;
    for (int i = 0; i < lbInviteList->count(); ++i) {
      TInviteItem* item = InviteItem(i);
      // Only newly chosen contacts are reported: a present member u1 with u2 and u3 added gives
      // "u2;u3". With nobody added the event still comes, with an empty string.
      if (!item->isCanCancel()) continue;
      if (!list.empty()) list += ";";
      list += item->TalkId();
    }
    if (OnConfirmBtnClickEvent) OnConfirmBtnClickEvent(list);
  }
  accept();
}

void TfrmChatRoomAddUser::ProcessVisibleRows() {
  IRoomBuddies* buddies = BuddiesOf(FChatRoom);
  if (!buddies || lvUserList->count() == 0) return;
  // Rebuilt on each pass, so that a finished thumbnail is matched only against the rows this pass
  // found in view.
  ClearUserViewList();
  for (int i : VisibleRows(lvUserList)) {
    QListWidgetItem* it = lvUserList->item(i);
    const std::string id = S(it->data(kDropTalkIdRole).toString());
    if (!buddies->getBuddy(id)) continue;
    // The picture at hand is shown first. The row is recorded before the download is requested, so
    // that even an immediate answer finds it; the newer picture then arrives through
    // UpdateProfDLImage.
    DrawRowPicture(it, buddies, false);
    AddUserViewList(id, i);
    buddies->downloadThumbnailImg(id);
  }
}

void TfrmChatRoomAddUser::TmUpdListTimer() {
  tmUpdList->stop();
  // The rows have no place before the dialog is shown.
  if (!isVisible()) {
    // The timer is one-shot, so it is started again by hand and looks every 10 ms until the dialog
    // is visible.
    tmUpdList->start();
    return;
  }
  ProcessVisibleRows();
}

void TfrmChatRoomAddUser::UpdateProfDLImage(const std::string& aTalkID, int aItemIndex) {
  IRoomBuddies* buddies = BuddiesOf(FChatRoom);
  QListWidgetItem* it = lvUserList->item(aItemIndex);
  // The index was recorded in an earlier pass, so the row must still exist and still belong to
  // this contact.
  if (!buddies || !it || S(it->data(kDropTalkIdRole).toString()) != aTalkID) return;
  const auto rows = VisibleRows(lvUserList);
  if (std::find(rows.begin(), rows.end(), aItemIndex) == rows.end()) return;
  // Forced, because the row's tag already says that a picture was drawn.
  DrawRowPicture(it, buddies, true);
}

// ---- TfrmChatRoomMsgForward

TfrmChatRoomMsgForward::TfrmChatRoomMsgForward(QWidget* aOwner) : TInviteBaseForm(aOwner) {
  setObjectName("frmChatRoomMsgForward");
  resize(334, 450);
  QVBoxLayout* lay = MakeDialogFrame(this, "메시지 전달", FrameFormSubDefault1);
  tabForwardList = new QTabWidget(this);
  tabForwardList->setObjectName("tabForwardList");
  tabUser = MakeFriendsTab(edtSearch, btnSearchClear, lvUserList);
  chkUsers = new QCheckBox("전체 선택", tabUser);
  chkUsers->setObjectName("chkUsers");
  // Index 1 lies between the search row and the list. The cast relies on MakeFriendsTab giving its
  // tab a QVBoxLayout.
  static_cast<QVBoxLayout*>(tabUser->layout())->insertWidget(1, chkUsers);
  tabChatRoom = new QWidget;
  auto* rl = new QVBoxLayout(tabChatRoom);
  lstChatRoom = new QListWidget(tabChatRoom);
  lstChatRoom->setObjectName("lstChatRoom");
  lstChatRoom->setIconSize(QSize(36, 36));
  rl->addWidget(lstChatRoom, 1);
  tabForwardList->addTab(tabUser, "친구 목록");
  tabForwardList->addTab(tabChatRoom, "대화방 목록");
  lay->addWidget(tabForwardList, 1);
  btnOK = new QPushButton("확인", this);
  btnOK->setObjectName("btnOK");
  lay->addWidget(btnOK, 0, Qt::AlignHCenter);

  QObject::connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  QObject::connect(lvUserList, &QListWidget::itemClicked, this,
                   [this](QListWidgetItem* aItem) { UserRowClicked(aItem); });
  QObject::connect(chkUsers, &QCheckBox::clicked, this, [this](bool aOn) {
    // Goes through every row, including those hidden by a search. Changing the check state in code
    // emits no itemClicked, so UserRowClicked does not undo it.
    for (int i = 0; i < lvUserList->count(); ++i)
      lvUserList->item(i)->setCheckState(aOn ? Qt::Checked : Qt::Unchecked);
  });
  QObject::connect(lvUserList->verticalScrollBar(), &QScrollBar::valueChanged, this,
                   [this] { ProcessVisibleRows(); });
  QObject::connect(lstChatRoom->verticalScrollBar(), &QScrollBar::valueChanged, this,
                   [this] { ProcessRoomPictures(); });
  QObject::connect(edtSearch, &QLineEdit::textChanged, this, [this](const QString& aText) {
    ApplySearch(lvUserList, btnSearchClear, aText);
    if (!btnSearchClear->isHidden()) ProcessVisibleRows();
  });
  QObject::connect(tabForwardList, &QTabWidget::currentChanged, this, [this](int) {
    ColourTabs();
    // The room list has its own pass, run when its tab comes to the front; scrolling and the timer
    // trigger it as well.
    if (tabForwardList->currentWidget() == tabChatRoom) ProcessRoomPictures();
  });
  tabForwardList->setCurrentWidget(tabUser);
  ColourTabs();
}

void TfrmChatRoomMsgForward::ColourTabs() {
  for (int i = 0; i < tabForwardList->count(); ++i)
    tabForwardList->tabBar()->setTabTextColor(
        i, i == tabForwardList->currentIndex() ? QColor(Qt::black) : QColor(0x98, 0x9E, 0xA8));
}

void TfrmChatRoomMsgForward::init(std::shared_ptr<TChatRoom> aChatRoom) {
  FChatRoom = std::move(aChatRoom);
  if (!FChatRoom) return;
  // Kept for ProcessRoomPictures, which looks up each listed room by its id.
  FChatRoomMgr = FChatRoom->ChatRoomMgr();
  std::vector<TChatRoom::TListRow> rows;
  FChatRoom->GetAddUserList(rows);
  FillUserList(lvUserList, rows, 54);
  std::vector<TChatRoom::TListRow> rooms;
  FChatRoom->GetRoomList(rooms, false);
  lstChatRoom->clear();
  for (const auto& r : rooms) {
    // Title and detail share one item text, separated by a line break.
    auto* item = new QListWidgetItem(QStr(r.Text + "\n" + r.Detail), lstChatRoom);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(Qt::Unchecked);
    auto id = r.Data.find("roomid");
    item->setData(kPickerRoomIdRole, QStr(id == r.Data.end() ? std::string() : id->second));
    item->setSizeHint(QSize(0, 54));
  }
  lstChatRoom->clearSelection();
  lstChatRoom->scrollToTop();
  tmUpdList->start();
}

void TfrmChatRoomMsgForward::UserRowClicked(QListWidgetItem* aItem) {
  // A click leaves at most the clicked contact ticked, whose own state is not touched here.
  // Several at once are chosen with chkUsers.
  for (int i = 0; i < lvUserList->count(); ++i)
    if (lvUserList->item(i) != aItem) lvUserList->item(i)->setCheckState(Qt::Unchecked);
}

void TfrmChatRoomMsgForward::btnOKClick() {
  if (FChatRoom) {
    std::vector<std::string> ids;
    // Only the tab in front counts; ticks made on the other one are ignored. Rooms can be ticked
    // in any number, as nothing clears the others. With nothing ticked no message is forwarded,
    // yet the dialog still closes as accepted.
    if (tabForwardList->currentWidget() == tabUser) {
      for (int i = 0; i < lvUserList->count(); ++i)
        if (lvUserList->item(i)->checkState() == Qt::Checked)
          ids.push_back(S(lvUserList->item(i)->data(kDropTalkIdRole).toString()));
      if (!ids.empty()) FChatRoom->ForwardMessageToUsers(ForwardMsgId, ids);
    } else {
      for (int i = 0; i < lstChatRoom->count(); ++i)
        if (lstChatRoom->item(i)->checkState() == Qt::Checked)
          ids.push_back(S(lstChatRoom->item(i)->data(kPickerRoomIdRole).toString()));
      if (!ids.empty()) FChatRoom->ForwardMessageToRooms(ForwardMsgId, ids);
    }
  }
  accept();
}

void TfrmChatRoomMsgForward::ProcessVisibleRows() {
  IRoomBuddies* buddies = BuddiesOf(FChatRoom);
  if (!buddies || lvUserList->count() == 0) return;
  // The base form matches finished thumbnails against this list, so it has to be emptied before
  // the rows now in view are entered.
  ClearUserViewList();
  for (int i : VisibleRows(lvUserList)) {
    QListWidgetItem* it = lvUserList->item(i);
    const std::string id = S(it->data(kDropTalkIdRole).toString());
    if (!buddies->getBuddy(id)) continue;
    DrawRowPicture(it, buddies, false);
    AddUserViewList(id, i);
    buddies->downloadThumbnailImg(id);
  }
}

void TfrmChatRoomMsgForward::ProcessRoomPictures() {
  if (!FChatRoomMgr) return;
  for (int i : VisibleRows(lstChatRoom)) {
    QListWidgetItem* it = lstChatRoom->item(i);
    // The icon itself marks a finished row. A room without a picture stays unmarked and is asked
    // again on the next pass.
    if (!it->icon().isNull()) continue;
    auto room = FChatRoomMgr->getChatRoom(S(it->data(kPickerRoomIdRole).toString()));
    if (!room) continue;
    QImage pic;
    room->getChatRoomImage(pic);
    if (!pic.isNull()) it->setIcon(QIcon(QPixmap::fromImage(pic)));
  }
}

void TfrmChatRoomMsgForward::TmUpdListTimer() {
  tmUpdList->stop();
  // The rows have no place before the dialog is shown.
  if (!isVisible()) {
    // The one-shot timer is started again until the dialog is visible.
    tmUpdList->start();
    return;
  }
  ProcessVisibleRows();
  ProcessRoomPictures();
}

void TfrmChatRoomMsgForward::UpdateProfDLImage(const std::string& aTalkID, int aItemIndex) {
  IRoomBuddies* buddies = BuddiesOf(FChatRoom);
  QListWidgetItem* it = lvUserList->item(aItemIndex);
  // A row index from an earlier pass may be out of range or stand for another contact by now;
  // neither is drawn.
  if (!buddies || !it || S(it->data(kDropTalkIdRole).toString()) != aTalkID) return;
  const auto rows = VisibleRows(lvUserList);
  if (std::find(rows.begin(), rows.end(), aItemIndex) == rows.end()) return;
  DrawRowPicture(it, buddies, true);
}

// ---- TfrmChatRoomSetting

TfrmChatRoomSetting::TfrmChatRoomSetting(QWidget* aOwner) : QDialog(aOwner) {
  setObjectName("frmChatRoomSetting");
  resize(250, 180);
  QVBoxLayout* lay = MakeDialogFrame(this, "대화방 설정", FrameFormSubDefault1);
  lbMent = new QLabel("대화방 이름을 입력해 주세요.", this);
  edtRoomTitle = new QLineEdit(this);
  edtRoomTitle->setObjectName("edtRoomTitle");
  btnOK = new QPushButton("확인", this);
  btnOK->setObjectName("btnOK");
  lay->addWidget(lbMent);
  lay->addWidget(edtRoomTitle);
  lay->addStretch(1);
  lay->addWidget(btnOK, 0, Qt::AlignHCenter);
  // The button and the Return key only close the dialog; the new title is put into the room by
  // ApplyRoomTitleDialog.
  QObject::connect(btnOK, &QPushButton::clicked, this, [this] { accept(); });
  QObject::connect(edtRoomTitle, &QLineEdit::returnPressed, this, [this] { accept(); });
  edtRoomTitle->setFocus();
}

void TfrmChatRoomSetting::keyPressEvent(QKeyEvent* aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    // Gives a result other than Accepted, so ApplyRoomTitleDialog leaves the title as it is.
    reject();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

bool ApplyRoomTitleDialog(TChatRoom& aChatRoom, int aModalResult, const std::string& aEdited) {
  if (aModalResult != QDialog::Accepted) return false;
  const std::string title = S(QStr(aEdited).trimmed());
  // Both titles are compared trimmed, so "  Team " against "Team" is no change and returns false.
  // Emptying the box of a titled room is a change and sets an empty title.
  if (title == S(QStr(aChatRoom.GetRoomTitle()).trimmed())) return false;
  aChatRoom.SetRoomTitle(title);
  return true;
}

// ---- TfrmChatRoomMacro

TfrmChatRoomMacro::TfrmChatRoomMacro(QWidget* aOwner) : QDialog(aOwner) {
  setObjectName("frmChatRoomMacro");
  resize(334, 333);
  QVBoxLayout* lay = MakeDialogFrame(this, "매크로 추가", FrameFormSubDefault1);
  lbMent = new QLabel("본 대화방 바로가기 단축Key를 등록/삭제합니다.", this);
  lbMent->setWordWrap(true);
  TFrameMacro1 = new TFrameMacro(this);
  btnAdd = new QPushButton("추가", this);
  btnAdd->setObjectName("btnAdd");
  lay->addWidget(lbMent);
  lay->addWidget(TFrameMacro1, 1);
  lay->addWidget(btnAdd, 0, Qt::AlignHCenter);
  QObject::connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
}

void TfrmChatRoomMacro::init(std::shared_ptr<TChatRoom> aChatRoom, TMacroMgr* aMacroMgr) {
  FChatRoom = std::move(aChatRoom);
  FMacroMgr = aMacroMgr;
  // The frame gets the same manager that btnAddClick adds to, so its list and the additions belong
  // together.
  TFrameMacro1->init(aMacroMgr);
}

void TfrmChatRoomMacro::btnAddClick() {
  if (!FChatRoom || !FMacroMgr) return;
  // A null result brings up the notice that the room is already registered; otherwise the new
  // entry is added to the frame's list. The dialog stays open in both cases.
  const TMacroInfo* added = FMacroMgr->addMacro(FChatRoom->RoomId(), FChatRoom->TalkUserIdList());
  if (added) {
    TFrameMacro1->addMacro(*added);
    return;
  }
  QMessageBox::information(this, QString(), QStr("이미 등록된 대화방입니다."), QMessageBox::Ok);
}

void TfrmChatRoomMacro::keyPressEvent(QKeyEvent* aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

// ---- Placement

void PlaceRoomDialog(QWidget& aDialog, const QWidget& aView, QPoint aMouse) {
  // A dialog moved in from an edge keeps a gap to it: flush with the
  // screen's edge its border read as the screen's.
  vorel::PlaceOnParentScreen(aDialog, QPoint(aMouse.x() - aView.width() / 2, aMouse.y()), &aView,
                             kRoomDialogScreenGap);
}

}  // namespace talk
