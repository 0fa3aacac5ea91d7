/*
 * Builds the home window's tabs for contacts, chat rooms, groupware menus and meeting rooms, each
 * a thin widget around a presenter that owns the rows. A constructor fills the presenter's hooks
 * from the session, makes the presenter and then puts a list view on its model; init loads the
 * contacts and rooms later. Input comes in by signals and eventFilter and goes to the presenter,
 * as do the events the home frame passes on. Session managers can be null and are looked up at
 * each use, and rooms are found again by id when an action runs.
 */
#include "ui/home/home_tabs.h"

#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "comm/account/client_setting.h"
#include "core/chart/gw_plugin.h"
#include "core/chart/org_chart_mgr.h"
#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/session/talk_mgr.h"
#include "core/settings/indv_settings.h"
#include "foundation/app/addon_launcher.h"
#include "foundation/app/app_option.h"
#include "foundation/runtime/logger.h"
#include "platform/qt/list_view_helper.h"
#include "platform/qt/vorel_menu.h"
#include "ui/chrome/window_chrome.h"
#include "ui/home/chat_room_list.h"
#include "ui/home/gw_tab.h"
#include "ui/home/list_rows.h"
#include "ui/home/user_list.h"
#include "ui/home/va_list.h"
#include "ui/profile/user_profile_detail.h"

namespace talk {

namespace {

// The main window's X11 class, which the add-on programs answer to.
constexpr const char* kMainWindowClass = "FMTfrmVorelTalk";

constexpr const char* kExitQuestion =
    "대화방에서 나가면 해당 대화방의 메시지가 삭제됩니다. 대화방에서 나가시겠습니까?";

// aDefault answers both for a missing option store and for an option the store does not hold.
bool ReadOption(vorel::EAppOptionType aType, bool aDefault) {
  return vorel::gAppOption ? vorel::gAppOption->getBoolOption(aType, aDefault) : aDefault;
}

// Shows a tab's context menu: in the program's own style when the option
// "EnableVorelMenu" asks for it, else the platform popup. A failure to show
// it is logged and otherwise ignored: the user can open it again.
void PopupTabMenu(QWidget* aOwner, QMenu* aMenu, const QPoint& aGlobal) {
  try {
    // Both the option and the menu manager are needed for the own style. popup() returns at once,
    // so the menu has to outlive this call; the tabs pass menus that they own and refill.
    if (ReadOption(vorel::aotEnableVorelMenu, false) && vorel::gVorelMenuMgr)
      vorel::gVorelMenuMgr->showVorelMenu(aOwner, aMenu, aGlobal);
    else
      aMenu->popup(aGlobal);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string("PopupTabMenu / Exception : ") + e.what());
  }
}

QMenu* NewTabMenu(QWidget* aOwner, const char* aName) {
  auto* m = new QMenu(aOwner);
  m->setObjectName(aName);
  return m;
}

QListView* NewListView(QWidget* aParent, const char* aName) {
  auto* v = new QListView(aParent);
  v->setObjectName(aName);
  v->setFrameShape(QFrame::NoFrame);
  // Lets the view take one row's size for all, so a delegate on this list has to give every row
  // the same height unless the tab switches it off.
  v->setUniformItemSizes(true);
  v->setSelectionMode(QAbstractItemView::SingleSelection);
  v->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  v->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Without this policy the view does not emit customContextMenuRequested, on which the tabs'
  // right-click menus depend.
  v->setContextMenuPolicy(Qt::CustomContextMenu);
  v->setStyleSheet("QListView { background: white; outline: 0; }");
  return v;
}

// The first and last row in view, (-1, -1) for none.
std::pair<int, int> RowsInView(QListView* aView) {
  int first = -1;
  int last = -1;
  // Callers test just the first value, so a failed lookup must give -1 whatever the helper left in
  // the two variables.
  if (!vorel::TScrollListViewHelper::GetIndexInView(*aView, first, last)) return {-1, -1};
  return {first, last};
}

// A right press on a row makes it the only selected row and opens the
// list's menu there; a press beside the rows opens nothing.
template <class ShowMenuFn>
void MenuOnRow(QListView* aView, const QPoint& aPos, ShowMenuFn&& aShowMenu) {
  // aPos is in viewport coordinates, as customContextMenuRequested delivers it, so it is mapped to
  // the screen through the viewport and not through the view.
  const QModelIndex i =
      vorel::TScrollListViewHelper::SelectOnMouseRightDown(*aView, aPos.x(), aPos.y());
  if (!i.isValid()) return;
  aShowMenu(aView->viewport()->mapToGlobal(aPos));
}

// The badge sprite: two 24-pixel pictures in a 32 x 48 picture, the first
// transparent, the second a red rounded badge.
QPixmap BadgeSprite() {
  QImage img(32, 48, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xF0, 0x48, 0x3E));
  // The second picture covers y 24 to 48; the badge is 18 high from 27 to 45, which leaves 3
  // pixels above and below it.
  p.drawRoundedRect(QRectF(2, 27, 28, 18), 9, 9);
  // Painting has to end before the image is converted.
  p.end();
  return QPixmap::fromImage(img);
}

void OpenRoom(TTalkMgr* aTalkMgr, const std::string& aRoomId, const std::string& aIds,
              const std::string& aNames, bool aSecret) {
  TChatRoomMgr* mgr = aTalkMgr ? aTalkMgr->ChatRoomMgr() : nullptr;
  if (!mgr) return;
  TSimpleUserList users;
  ListToSimpleUserList(aIds, aNames, users);
  bool created = false;
  // The call demands the created flag; its answer is not used here.
  mgr->showChatRoomForm(aRoomId, users, aSecret, created);
}

bool ConfirmExit(QWidget* aParent) {
  // Whatever closes the box other than Yes counts as no. The box runs its own event loop, so rooms
  // can come and go while it is open.
  return QMessageBox::information(aParent, QString(), QString::fromUtf8(kExitQuestion),
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace

// ============================================================ TfmUserList

namespace {

// The hooks ask the session for its contact manager on each call, so one that appears after the
// tab was built is found too. The session pointer itself is held as it is and must outlive the
// tab.
TUserListEnv SessionUserListEnv(TTalkMgr* aMgr) {
  TUserListEnv env;
  env.Buddies = [aMgr]() -> TBuddyMgr* { return aMgr ? aMgr->BuddyMgr() : nullptr; };
  env.ShowUserPos = [] { return ReadOption(vorel::aotShowUserPos, false); };
  env.MakeChatRoom = [aMgr](const std::string& aRoomId, const std::string& aIds, bool aSecret,
                            const std::string& aNames) {
    OpenRoom(aMgr, aRoomId, aIds, aNames, aSecret);
  };
  return env;
}

}  // namespace

TfmUserList::TfmUserList(const THomeTabContext& aContext)
    : TfmUserList(aContext, SessionUserListEnv(aContext.TalkMgr)) {}

TfmUserList::TfmUserList(const THomeTabContext& aContext, TUserListEnv aEnv)
    : THomeTabBase(aContext.Parent) {
  setObjectName("fmUserList");
  pmUserListMenu = NewTabMenu(this, "pmUserListMenu");
  pmMakeMode = NewTabMenu(this, "pmMakeMode");
  pmMakeMode->addAction(QStringLiteral("직급 변경"), this, [this] {
    // The row is read when the entry is chosen. With nothing selected SelectedRow gives -1, and a
    // row without a contact or talk id does nothing.
    TBuddy* b = FPresenter->BuddyAt(SelectedRow());
    if (b && !b->TalkId().empty() && ChangePosition) ChangePosition(b);
  });
  SetOwnerForm(aContext.OwnerForm);
  // Made before the view, which needs the presenter's model; the lambdas above and below reach it
  // through the member when they run.
  FPresenter = std::make_unique<TUserListPresenter>(std::move(aEnv));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* lySearch = new QWidget(this);
  lySearch->setObjectName("lySearch");
  lySearch->setFixedHeight(35);
  lySearch->setStyleSheet("#lySearch { background: white; border-bottom: 1px solid #DFDADB; }");
  auto* sl = new QHBoxLayout(lySearch);
  sl->setContentsMargins(10, 6, 10, 6);
  edtSearch = new QLineEdit(lySearch);
  edtSearch->setObjectName("edtSearch");
  edtSearch->setPlaceholderText(QStringLiteral("친구 찾기"));
  // Screen readers name the box by its hint.
  edtSearch->setAccessibleName(edtSearch->placeholderText());
  edtSearch->setStyleSheet(
      "QLineEdit { border: 1px solid #DFDADB; border-radius: 3px; padding: 1px 20px 1px 6px; "
      "font-family: \"맑은 고딕\"; }");
  sl->addWidget(edtSearch);
  // A child of the edit box outside any layout, so textChanged places it by hand. The box's right
  // padding of 20 pixels keeps the text from running under it.
  btnSearchClear = new QToolButton(edtSearch);
  btnSearchClear->setObjectName("btnSearchClear");
  btnSearchClear->setText(QStringLiteral("✕"));
  btnSearchClear->setCursor(Qt::PointingHandCursor);
  btnSearchClear->setAutoRaise(true);
  btnSearchClear->setFixedSize(14, 14);
  btnSearchClear->setStyleSheet("QToolButton { border: none; color: #8B8F96; font-size: 10px; }");
  btnSearchClear->hide();
  outer->addWidget(lySearch);

  lvUserList = NewListView(this, "lvUserList");
  TRowDesign design;
  design.RowHeight = 59;
  // eventFilter repeats the size 36 and the offset 10 to find clicks on the picture; change them
  // together.
  design.ImageSize = 36;
  design.ImageX = 10;
  design.TextOffset = QPoint(0, 11);
  design.BottomOffset = QPoint(0 - 0, 33);
  design.BottomHeight = 20;
  design.BottomColour = 0xFF8BAACA;
  design.RightColour = 0xFFA1A9B1;
  design.RightY = 16;
  FDelegate = new TListRowDelegate({rfTalkUserList, rvPlain}, design, lvUserList);
  FDelegate->SetEditAppearance(rvDelete);
  lvUserList->setItemDelegate(FDelegate);
  lvUserList->setModel(&FPresenter->Model());
  outer->addWidget(lvUserList, 1);

  lvUserList->viewport()->installEventFilter(this);
  // This hook and the next are members with a default set here. Both are tested before use, so
  // they can be replaced or emptied after construction.
  ShowProfile = [this](TBuddy* aBuddy) { ShowUserProfileDetail(OwnerForm(), aBuddy); };
  BeginComponentDrag = [](QWidget* aSource, const QPixmap& aImage) {
    auto* drag = new QDrag(aSource);  // freed by Qt when the drag ends
    // Qt does not start a drag without mime data, so an empty one is set; the contact is not in
    // it. exec returns when the drag is over.
    drag->setMimeData(new QMimeData);
    drag->setPixmap(aImage);
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::LinkAction);
  };

  // Thumbnails wait until the list has been still for 250 ms, while the pictures already at hand
  // are loaded at once by ScrollChanged.
  tmProfDnDelay = MakeQtHomeTimer(this, 250, [this] {
    tmProfDnDelay->Stop();
    RequestThumbnails();
  });

  QObject::connect(edtSearch, &QLineEdit::textChanged, this, [this](const QString& aText) {
    // Text of nothing but spaces shows no clear button, though it is still handed to the search.
    btnSearchClear->setVisible(!aText.trimmed().isEmpty());
    // The button is 14 wide and starts 18 from the right edge, which leaves 4 pixels beside it.
    btnSearchClear->move(edtSearch->width() - 18, (edtSearch->height() - 14) / 2);
    doSearch(aText);
  });
  QObject::connect(btnSearchClear, &QToolButton::clicked, edtSearch, &QLineEdit::clear);
  edtSearch->installEventFilter(this);
  lvUserList->installEventFilter(this);
  // The rows in view change also when the list is first laid out (made
  // before it shows, it has no height yet) or resized, and when rows come
  // and go: each time the rows now in view get their pictures.
  QObject::connect(lvUserList->verticalScrollBar(), &QScrollBar::valueChanged, this,
                   [this] { ScrollChanged(); });
  QObject::connect(&FPresenter->Model(), &QAbstractItemModel::modelReset, this,
                   [this] { ScrollChanged(); });
  QObject::connect(lvUserList, &QListView::doubleClicked, this, [this](const QModelIndex& i) {
    // In these two modes a double click must not open a room.
    if (FPresenter->Mode() == tvuMake || FPresenter->Mode() == tvuManage) return;
    FPresenter->MakeNormalChatRoom(i.row());
  });
  QObject::connect(lvUserList, &QListView::customContextMenuRequested, this,
                   [this](const QPoint& aPos) {
                     MenuOnRow(lvUserList, aPos, [this](const QPoint& aAt) { ShowMenu(aAt); });
                   });
}

TfmUserList::~TfmUserList() = default;

// May be called again: the menu's position option calls it with the current mode to build the rows
// anew.
void TfmUserList::init(EUserUIMode aMode) {
  FPresenter->init(aMode);
  ScrollChanged();
}

void TfmUserList::TabChanged(bool aActive) {
  if (aActive) ScrollChanged();
}

void TfmUserList::updateBuddyProfile(TBuddy* aBuddy) {
  FPresenter->updateBuddyProfile(aBuddy);
}

void TfmUserList::updateBuddyState(TBuddy* aBuddy) {
  FPresenter->updateBuddyState(aBuddy);
}

void TfmUserList::doSearch(const QString& aText) {
  // A true result selects the first row, so that Enter in the search box opens the first hit
  // without a trip to the list.
  if (FPresenter->doSearch(aText)) lvUserList->setCurrentIndex(FPresenter->Model().index(0));
  if (FPresenter->IsSearching()) ScrollChanged();
}

int TfmUserList::SelectedRow() const {
  const QModelIndex i = lvUserList->currentIndex();
  return i.isValid() ? i.row() : -1;
}

void TfmUserList::doSelectedItemShowChatRoom() {
  // With nothing selected this hands -1 to the presenter.
  FPresenter->MakeNormalChatRoom(SelectedRow());
}

std::string TfmUserList::getSelectedUserId() const {
  return FPresenter->getUserId(SelectedRow());
}

void TfmUserList::doDeleteUserItem(const std::string& aTalkId) {
  FPresenter->doDeleteUserItem(aTalkId);
}

void TfmUserList::ScrollChanged() {
  const auto [first, last] = RowsInView(lvUserList);
  if (first >= 0) FPresenter->LoadPictures(first, last);
  // Stop and Start begin the 250 ms again, so a long scroll ends in one thumbnail request, for the
  // rows where it came to rest. That request looks up the view afresh, so it does not matter when
  // no row is in view yet.
  tmProfDnDelay->Stop();
  tmProfDnDelay->Start();
}

void TfmUserList::RequestThumbnails() {
  const auto [first, last] = RowsInView(lvUserList);
  if (first >= 0) FPresenter->RequestThumbnails(first, last);
}

std::string TfmUserList::getSelectedTalkId() const {
  const QModelIndex i = lvUserList->currentIndex();
  return i.isValid() ? i.data(rrKey).toString().toStdString() : std::string();
}

void TfmUserList::StartRowDrag() {
  try {
    const QRect row = lvUserList->visualRect(lvUserList->currentIndex());
    // The drag shows the row as it is painted in the list at this moment.
    const QPixmap image = lvUserList->viewport()->grab(row);
    if (BeginComponentDrag) BeginComponentDrag(lvUserList, image);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TfmUserList.lvUserListMouseMove / Exception : ") + e.what());
  }
}

bool TfmUserList::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // The filter is installed before the timer is made, so a resize arriving in between must not get
  // to ScrollChanged.
  if (aWatched == lvUserList->viewport() && aEvent->type() == QEvent::Resize && tmProfDnDelay)
    ScrollChanged();
  // A selected contact dragged with Ctrl held goes to a chat window as an
  // invitation (home tab only).
  if (aWatched == lvUserList->viewport() && aEvent->type() == QEvent::MouseMove &&
      FPresenter->Mode() == tvuView) {
    auto* m = static_cast<QMouseEvent*>(aEvent);
    // The selected row is dragged, whichever row is under the mouse. Returning true keeps the move
    // from the view, which would otherwise take it as its own selecting or dragging.
    if ((m->buttons() & Qt::LeftButton) && (m->modifiers() & Qt::ControlModifier) &&
        SelectedRow() >= 0) {
      StartRowDrag();
      return true;
    }
  }
  // A click on a row's picture opens the contact's profile after the click.
  if (aWatched == lvUserList->viewport() && aEvent->type() == QEvent::MouseButtonRelease) {
    auto* m = static_cast<QMouseEvent*>(aEvent);
    const QPoint at = m->position().toPoint();
    const QModelIndex i = lvUserList->indexAt(at);
    const QRect row = lvUserList->visualRect(i);
    // The picture's place as drawn: in a row 59 high it starts (59 - 36) / 2 = 11 down, so the hit
    // area is x 10 to 45 and y 11 to 46 within the row.
    const QRect pic(row.left() + 10, row.top() + (row.height() - 36) / 2, 36, 36);
    if (m->button() == Qt::LeftButton && i.isValid() && pic.contains(at)) {
      const std::string talkId = i.data(rrKey).toString().trimmed().toStdString();
      // The call is queued and the event is not swallowed, so the list finishes its click before a
      // profile window takes over. The talk id is carried instead of the row, because rows can
      // move before the call runs.
      QPointer<TfmUserList> self(this);
      QMetaObject::invokeMethod(
          this,
          [self, talkId] {
            if (!self || talkId.empty() || self->SelectedRow() < 0 || !self->ShowProfile) return;
            TBuddyMgr* mgr = self->FPresenter->Buddies();
            // Without a contact manager the hook receives null, so a replacement has to cope with
            // that.
            self->ShowProfile(mgr ? mgr->getBuddyByPureTalkID(talkId) : nullptr);
          },
          Qt::QueuedConnection);
    }
  }
  if (aEvent->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(aEvent);
    if (aWatched == edtSearch) {
      if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
        // The room is opened before the box is cleared: clearing runs doSearch through
        // textChanged, which can change the rows and the selection.
        doSelectedItemShowChatRoom();
        edtSearch->clear();
        return true;
      }
      // Escape in an empty box is passed on, so that the window around the tab can act on it.
      if (k->key() == Qt::Key_Escape && !edtSearch->text().isEmpty()) {
        edtSearch->clear();
        return true;
      }
    } else if (aWatched == lvUserList) {
      if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
        doSelectedItemShowChatRoom();
        return true;
      }
      if (k->key() == Qt::Key_Menu && SelectedRow() >= 0) {
        const QRect r = lvUserList->visualRect(lvUserList->currentIndex());
        lvUserList->scrollTo(lvUserList->currentIndex());
        ShowMenu(lvUserList->viewport()->mapToGlobal(
            QPoint(r.left() + r.width() * 3 / 10, r.top() + r.height() * 6 / 10)));
        return true;
      }
    }
  }
  return THomeTabBase::eventFilter(aWatched, aEvent);
}

void TfmUserList::ShowMenu(const QPoint& aGlobal) {
  // Managing contacts has no menu, and making a room has just the fixed one; the entries built
  // below are for the other modes.
  if (FPresenter->Mode() == tvuManage) return;
  if (FPresenter->Mode() == tvuMake) {
    PopupTabMenu(this, pmMakeMode, aGlobal);
    return;
  }
  TBuddy* b = FPresenter->BuddyAt(SelectedRow());
  // Rebuilt for each opening: the entries depend on the row and the search.
  pmUserListMenu->clear();
  QMenu& menu = *pmUserListMenu;
  menu.addAction(QStringLiteral("대화방 생성"), this, [this] { doSelectedItemShowChatRoom(); });
  // No secret room for a bot or for a row without a contact. The test holds for the row at
  // opening; the action reads the selected row again.
  if (b && !b->IsBot()) {
    menu.addSeparator();
    menu.addAction(QStringLiteral("비밀대화방 생성"), this,
                   [this] { FPresenter->MakeSecretChatRoom(SelectedRow()); });
  }
  menu.addSeparator();
  menu.addAction(QStringLiteral("원격 제어"), this, [this] {
    TBuddy* callee = FPresenter->BuddyAt(SelectedRow());
    TBuddyMgr* mgr = FPresenter->Buddies();
    // Both ends are needed: the contact at the selected row and the user's own entry, whose name
    // is handed over.
    if (!callee || !mgr || !mgr->MyBuddy()) return;
    if (!vorel::MakeRDCRoom(kMainWindowClass, mgr->MyBuddy()->getUserName(), true,
                            callee->getTalkUserId()))
      QMessageBox::information(window(), QString(),
                               QString::fromUtf8(vorel::kRemoteControlNotStartedText));
  });
  if (edtSearch->text().isEmpty()) {
    menu.addSeparator();
    QAction* pos = menu.addAction(QStringLiteral("직급 표시"));
    pos->setCheckable(true);
    // Set before toggled is connected. The other way round, building the menu with the option on
    // would count as a switch, saving the option and reloading the list each time the menu opens.
    pos->setChecked(ReadOption(vorel::aotShowUserPos, false));
    QObject::connect(pos, &QAction::toggled, this, [this](bool aOn) {
      try {
        if (vorel::gAppOption) vorel::gAppOption->setOption(vorel::aotShowUserPos, aOn);
      } catch (const std::exception& e) {
        vorel::AddLog(vorel::lolError, std::string("ShowUserPos: ") + e.what());
      }
      // The list is rebuilt even when saving failed, and then shows what the option store still
      // says.
      init(FPresenter->Mode());
    });
  }
  PopupTabMenu(this, pmUserListMenu, aGlobal);
}

// ============================================================ TfmChatRoomList

TfmChatRoomList::TfmChatRoomList(const THomeTabContext& aContext)
    : THomeTabBase(aContext.Parent), FContext(aContext) {
  setObjectName("fmChatRoomList");
  pmChatListMenu = NewTabMenu(this, "pmChatListMenu");
  SetOwnerForm(aContext.OwnerForm);
  TTalkMgr* mgr = aContext.TalkMgr;
  TChatRoomListEnv env;
  // The session is asked for its room manager at each call, so the source works with a session
  // that has none yet.
  env.Source = MakeChatRoomMgrSource(
      [mgr]() -> TChatRoomMgr* { return mgr ? mgr->ChatRoomMgr() : nullptr; });
  // Runs only after a reload request has started the timer, by which time the presenter made below
  // exists. Reloaded rows may lack pictures, so the visible ones are scheduled again.
  env.ReloadTimer = MakeQtHomeTimer(this, TReloadCoalescer::kFirstMs, [this] {
    FPresenter->ReloadFired();
    ScrollChanged();
  });
  env.ShowChatRoom = [this](const std::string& aRoomId) { showChatRoom(aRoomId); };
  FPresenter = std::make_unique<TChatRoomListPresenter>(std::move(env));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  lvChatRoomList = NewListView(this, "lvChatRoomList");
  TRowDesign design;
  design.RowHeight = 63;
  design.ImageSize = 54;
  design.ImageX = 5;
  design.TextOffset = QPoint(0, 8);
  design.BottomOffset = QPoint(0, 30);
  design.BottomHeight = 26;
  design.RightY = 2;
  design.RImageY = 6;
  auto* delegate = new TListRowDelegate({rfTalkList, rvPlain}, design, lvChatRoomList);
  delegate->SetEditAppearance(rvDelete);
  // The label is just the holder of the badge sprite: it stays hidden, and the delegate gets it
  // along with the number of pictures stacked in it. A row's RImage picks one, 0 the transparent
  // and 1 the red.
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setPixmap(BadgeSprite());
  Image1->setGeometry(248, 4000, 32, 48);
  Image1->hide();
  delegate->SetRightImage(Image1, 2);
  lvChatRoomList->setItemDelegate(delegate);
  lvChatRoomList->setModel(&FPresenter->Model());
  lvChatRoomList->viewport()->installEventFilter(this);
  lvChatRoomList->installEventFilter(this);
  outer->addWidget(lvChatRoomList);
  // Running the dialog goes through a hook, so its answer can be supplied without showing a
  // window.
  ExecDialog = [](QDialog& aDialog) { return aDialog.exec(); };

  // The note shown once after the database rebuilt the room table.
  auto* note = new QFrame(this);
  note->setObjectName("coutRoomUpd");
  // Placed by hand over the list and in no layout, so the list does not move when the note
  // appears; TabChanged has to raise it above the list.
  note->setGeometry(12, 5, 237, 148);
  note->setStyleSheet(
      "#coutRoomUpd { background: #FFFACD; border: 1px solid #E0D890; border-radius: 4px; }");
  auto* nl = new QVBoxLayout(note);
  nl->setContentsMargins(10, 8, 10, 8);
  auto* head = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("대화방 타이틀 작업 안내"), note);
  title->setStyleSheet("font-weight: bold;");
  auto* close = new QToolButton(note);
  close->setObjectName("Image2");
  close->setText(QStringLiteral("✕"));
  close->setAutoRaise(true);
  close->setCursor(Qt::PointingHandCursor);
  head->addWidget(title, 1);
  head->addWidget(close);
  nl->addLayout(head);
  auto* text = new QLabel(
      QStringLiteral("대화방 데이터 업데이트 작업을 수행했습니다. 대화방 타이틀이 정상적으로 "
                     "출력되지 않으면, 마우스 팝업메뉴에서 \"대화방 타이틀 설정값 모두 "
                     "초기화\"를 수행하여 주시기 바랍니다."),
      note);
  text->setWordWrap(true);
  nl->addWidget(text, 1);
  QObject::connect(close, &QToolButton::clicked, note, &QWidget::hide);
  note->hide();
  coutRoomUpd = note;

  // One picture load 20 ms after the last request. The short wait also lets the view lay out new
  // rows before it is asked which are visible.
  tmUpdList = MakeQtHomeTimer(this, 20, [this] {
    tmUpdList->Stop();
    LoadVisiblePictures();
  });
  QObject::connect(lvChatRoomList->verticalScrollBar(), &QScrollBar::valueChanged, this,
                   [this] { ScrollChanged(); });
  QObject::connect(lvChatRoomList, &QListView::doubleClicked, this, [this](const QModelIndex& i) {
    // The key is copied into a string of its own before opening the room, which may change the
    // rows behind the index.
    const std::string id = i.data(rrKey).toString().trimmed().toStdString();
    if (!id.empty()) showChatRoom(id);
  });
  QObject::connect(lvChatRoomList, &QListView::activated, this, [this](const QModelIndex& i) {
    // Activation can come from the mouse as well, where doubleClicked has already opened the room;
    // without this test one double click could open it twice.
    if (QApplication::mouseButtons() != Qt::NoButton) return;  // Enter only
    const std::string id = i.data(rrKey).toString().trimmed().toStdString();
    if (!id.empty()) showChatRoom(id);
  });
  QObject::connect(lvChatRoomList, &QListView::customContextMenuRequested, this,
                   [this](const QPoint& aPos) {
                     MenuOnRow(lvChatRoomList, aPos, [this](const QPoint& aAt) { ShowMenu(aAt); });
                   });
}

TfmChatRoomList::~TfmChatRoomList() {
  // An id of 0 or more means a subscription is held, which is the case when the tab is destroyed
  // while active.
  if (FRoomTitleChangeMsgSubsID >= 0)
    TIndvSettings::Unsubscribe("rmtitles", FRoomTitleChangeMsgSubsID);
}

void TfmChatRoomList::init() {
  FPresenter->init();
  FMsgRecvTimeUpdateTimer = MakeQtHomeTimer(this, 1800000, [this] {
    // 1800000 ms is 30 minutes. Stopping first and starting last measures each wait from the end
    // of the refresh.
    FMsgRecvTimeUpdateTimer->Stop();
    FPresenter->refreshTimes();
    FMsgRecvTimeUpdateTimer->Start();
  });
  FMsgRecvTimeUpdateTimer->Start();
  ScrollChanged();
}

void TfmChatRoomList::TabChanged(bool aActive) {
  if (aActive) {
    TDbMgr* db = FContext.TalkMgr ? FContext.TalkMgr->DBMgr() : nullptr;
    // exchange reads and clears the mark in one step, so one rebuild of the table brings the note
    // up once, at the next time the tab becomes active.
    if (db && db->FTalkRoomSchemaChanged.exchange(false)) {
      coutRoomUpd->raise();
      coutRoomUpd->show();
    }
    ScrollChanged();
    // Subscribed while the tab is active. The test keeps a repeated activation from adding a
    // second subscription whose id would replace the first, which could then no longer be ended.
    if (FRoomTitleChangeMsgSubsID < 0) {
      QPointer<TfmChatRoomList> self(this);
      // The callback holds a guarded pointer and posts to the application object, because the tab
      // may be gone by the time it runs. Whether the tab still exists is then tested on the main
      // thread, where it is also destroyed.
      FRoomTitleChangeMsgSubsID = TIndvSettings::Subscribe("rmtitles", [self](const auto&) {
        // Delivered after the current event, on the main thread.
        QMetaObject::invokeMethod(
            qApp,
            [self] {
              if (self) self->FPresenter->updateRoomTitles();
            },
            Qt::QueuedConnection);
      });
    }
  } else {
    if (FRoomTitleChangeMsgSubsID >= 0) {
      TIndvSettings::Unsubscribe("rmtitles", FRoomTitleChangeMsgSubsID);
      // Marks the subscription as ended, so that the next activation makes a new one and the
      // destructor does not end it twice.
      FRoomTitleChangeMsgSubsID = -1;
    }
    coutRoomUpd->hide();
  }
}

bool TfmChatRoomList::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // The context-menu key: the menu at 30 % across and 60 % down the
  // selected row.
  if (aWatched == lvChatRoomList && aEvent->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(aEvent)->key() == Qt::Key_Menu &&
      lvChatRoomList->currentIndex().isValid()) {
    // Scrolled first, so that the rectangle read next is the row's final place. For a row 280 wide
    // and 63 high the menu opens at 84 across and 37 down.
    lvChatRoomList->scrollTo(lvChatRoomList->currentIndex());
    const QRect r = lvChatRoomList->visualRect(lvChatRoomList->currentIndex());
    ShowMenu(lvChatRoomList->viewport()->mapToGlobal(
        QPoint(r.left() + r.width() * 3 / 10, r.top() + r.height() * 6 / 10)));
    return true;
  }
  // A click on the selected row's picture opens the room's information,
  // placed at the mouse.
  if (aWatched == lvChatRoomList->viewport() && aEvent->type() == QEvent::MouseButtonRelease) {
    auto* m = static_cast<QMouseEvent*>(aEvent);
    const QPoint at = m->position().toPoint();
    const QModelIndex i = lvChatRoomList->indexAt(at);
    // Position within the row, so the bounds below hold however far the list is scrolled. An
    // invalid index gives an empty rectangle, and the isValid test rejects it.
    const QPoint local = at - lvChatRoomList->visualRect(i).topLeft();
    // The press before this release has normally made the row current already, so a single click
    // on another row's picture is enough.
    if (m->button() == Qt::LeftButton && i.isValid() && lvChatRoomList->currentIndex() == i &&
        local.x() >= 10 && local.x() <= 64 && local.y() >= 4 && local.y() <= 58) {
      const std::string id = i.data(rrKey).toString().toStdString();
      const QPoint global = m->globalPosition().toPoint();
      // Queued so that the list completes the click before a dialog opens. The id and the mouse
      // position are copied, as the row and the event will not last until then.
      QPointer<TfmChatRoomList> self(this);
      QMetaObject::invokeMethod(
          this,
          [self, id, global] {
            if (self && self->FContext.RoomDialogs.ShowRoomInfo)
              self->FContext.RoomDialogs.ShowRoomInfo(id, global);
          },
          Qt::QueuedConnection);
    }
  }
  return THomeTabBase::eventFilter(aWatched, aEvent);
}

void TfmChatRoomList::acClearRoomTitle() {
  TClearRoomTitleDlg dlg(this);
  // Titles are read again only after the answer 1 and a successful clearing; a cancelled dialog or
  // a failed clearing leaves the rows alone.
  if (ExecDialog(dlg) == 1 && TIndvSettings::ClearAllRoomTitle()) FPresenter->updateRoomTitles();
}

// ------------------------------------------------------------ TClearRoomTitleDlg

TClearRoomTitleDlg::TClearRoomTitleDlg(QWidget* aOwner) : QDialog(aOwner) {
  // The dialog ends with 1 for the OK button and with 2 for cancel, the frame's close button and
  // Escape. acClearRoomTitle tests for 1, so these numbers belong together.
  setObjectName("ClearRoomTitleDlg");
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(305, 165);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new TFrameFormSubDefault(this);
  frame->init(this, false, "대화방 타이틀 초기화", false);
  frame->btnFormMin->hide();
  outer->addWidget(frame);
  QObject::connect(frame->btnFormClose, &QAbstractButton::clicked, this, [this] { done(2); });
  // The cast relies on the frame's content area having a vertical box layout; with another kind
  // the additions below would go wrong without a compile error.
  auto* content = static_cast<QVBoxLayout*>(frame->ContentArea()->layout());
  auto* question =
      new QLabel(QStringLiteral("대화방 타이틀 설정값을 모두 초기화시겠습니까?"), this);
  question->setAlignment(Qt::AlignCenter);
  content->addWidget(question, 1);
  auto* buttons = new QHBoxLayout;
  btnOK = new QPushButton(QStringLiteral("확  인"), this);
  btnCancel = new QPushButton(QStringLiteral("취소"), this);
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  buttons->addStretch();
  content->addLayout(buttons);
  QObject::connect(btnOK, &QPushButton::clicked, this, [this] { done(1); });
  QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { done(2); });
}

void TClearRoomTitleDlg::keyPressEvent(QKeyEvent* aEvent) {
  // QDialog's own handling of Escape would reject with 0, so it is caught here to give the same 2
  // as the cancel button.
  if (aEvent->key() == Qt::Key_Escape) {
    done(2);
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

void TfmChatRoomList::onChatRoomModEvent(TChatRoom&) {
  // A changed room may have to move in the list, so no single row is patched; the presenter
  // gathers such requests, deletions included, into one reload.
  FPresenter->doRequestChatRoomListUpdate();
}

void TfmChatRoomList::onChatRoomDelEvent(const std::string&) {
  FPresenter->doRequestChatRoomListUpdate();
}

void TfmChatRoomList::OnMsgUnreadCntEvent(const std::string& aRoomId, int aCount) {
  // An unread count does not affect the order, so it goes to the one row and the total without a
  // reload.
  FPresenter->OnMsgUnreadCntEvent(aRoomId, aCount);
}

void TfmChatRoomList::updateChatRoomTitle(TChatRoom& aChatRoom) {
  FPresenter->updateChatRoomTitle(aChatRoom.RoomId());
}

void TfmChatRoomList::updateBuddyProfile(TBuddy* aBuddy) {
  TBuddyMgr* mgr = FContext.TalkMgr ? FContext.TalkMgr->BuddyMgr() : nullptr;
  // The user's own entry is left out: its talk id can be among the members of many rooms, and each
  // of them would get its title and picture again for nothing. Without a contact manager that test
  // is skipped.
  if (!aBuddy || (mgr && aBuddy == mgr->MyBuddy())) return;
  FPresenter->updateBuddy(aBuddy->TalkId());
}

void TfmChatRoomList::updateBuddyState(TBuddy* aBuddy) {
  // A change of state refreshes the same titles and pictures as a change of profile.
  updateBuddyProfile(aBuddy);
}

void TfmChatRoomList::showChatRoom(const std::string& aRoomId) {
  TChatRoomMgr* mgr = FContext.TalkMgr ? FContext.TalkMgr->ChatRoomMgr() : nullptr;
  // The list is reloaded with a delay, so a row can name a room that has just been deleted; that
  // is logged and nothing opens.
  auto room = mgr ? mgr->getChatRoom(aRoomId) : nullptr;
  if (!room) {
    vorel::AddLog(vorel::lolInfo, "lvChatRoomListDblClick chatroom nil");
    return;
  }
  // Members and names come from the room itself, not from the row. The last argument keeps a
  // secret room secret when it is opened again.
  OpenRoom(FContext.TalkMgr, aRoomId, room->TalkUserIdList(), room->TalkUserIdNameList(),
           room->GetChatRoomType() == rtSecret);
}

void TfmChatRoomList::ScrollChanged() {
  // Restarts the 20 ms, so while the list is moving no pictures are loaded for rows that just pass
  // by.
  tmUpdList->Stop();
  tmUpdList->Start();
}

void TfmChatRoomList::LoadVisiblePictures() {
  const auto [first, last] = RowsInView(lvChatRoomList);
  if (first >= 0) FPresenter->LoadPictures(first, last);
}

std::string TfmChatRoomList::SelectedRoomId() const {
  const QModelIndex i = lvChatRoomList->currentIndex();
  return i.isValid() ? i.data(rrKey).toString().toStdString() : std::string();
}

void TfmChatRoomList::ShowMenu(const QPoint& aGlobal) {
  const THomeRoomDialogs& dialogs = FContext.RoomDialogs;
  pmChatListMenu->clear();
  QMenu& menu = *pmChatListMenu;
  // Gives the selected room's id if the manager still knows that room when the entry is chosen,
  // otherwise an empty string. The menu can stay open while rooms change.
  const auto selected = [this] {
    const std::string id = SelectedRoomId();
    TChatRoomMgr* mgr = FContext.TalkMgr ? FContext.TalkMgr->ChatRoomMgr() : nullptr;
    return !id.empty() && mgr && mgr->getChatRoom(id) ? id : std::string();
  };
  // Entries for the room dialogs appear only when the home frame filled their hooks. The actions
  // reach the hooks through FContext, because the reference above ends with this call.
  if (dialogs.ShowRoomSetting) {
    menu.addAction(QStringLiteral("대화방 설정"), this, [this, selected] {
      if (const std::string id = selected(); !id.empty())
        FContext.RoomDialogs.ShowRoomSetting(id, QCursor::pos());
    });
    menu.addSeparator();
  }
  menu.addAction(QStringLiteral("나가기"), this, [this] {
    const std::string id = SelectedRoomId();
    TChatRoomMgr* mgr = FContext.TalkMgr ? FContext.TalkMgr->ChatRoomMgr() : nullptr;
    // The id is taken before the question and the room is fetched after it, because the room may
    // disappear while the box waits, and then nothing is left to exit.
    if (id.empty() || !mgr || !ConfirmExit(this)) return;
    if (auto room = mgr->getChatRoom(id)) room->tryExit();
  });
  if (dialogs.ExportRoom) {
    menu.addSeparator();
    menu.addAction(QStringLiteral("선택대화방 대화메시지 내보내기"), this, [this] {
      const std::string id = SelectedRoomId();
      if (!id.empty() && FPresenter->Model().rowCount() > 0)
        FContext.RoomDialogs.ExportRoom(id, QCursor::pos());
    });
  }
  if (dialogs.ExportAllRooms) {
    menu.addSeparator();
    menu.addAction(QStringLiteral("모든 대화방 메시지 내보내기"), this, [this] {
      // The row count is tested when the entry is chosen, not when the menu is built, so a list
      // emptied in the meantime exports nothing.
      if (FPresenter->Model().rowCount() > 0) FContext.RoomDialogs.ExportAllRooms(QCursor::pos());
    });
  }
  menu.addSeparator();
  menu.addAction(QStringLiteral("대화방 타이틀 모두 초기화"), this, [this] { acClearRoomTitle(); });
  PopupTabMenu(this, pmChatListMenu, aGlobal);
}

// ============================================================ TfmGW

namespace {

// One groupware menu button: icon, caption, badge, underline.
class TGWButtonDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex&) const override {
    return QSize(aOption.rect.width(), 47);
  }
  void paint(QPainter* p, const QStyleOptionViewItem& aOption,
             const QModelIndex& aIndex) const override {
    // One painter serves all rows of the list, so pen, font and render hints are put back at the
    // end of each.
    p->save();
    // The content keeps 20 pixels free at both sides and 4 below, so a row of 47 has 43 to draw
    // in. The background is filled over the whole row.
    const QRect r = aOption.rect.adjusted(20, 0, -20, -4);
    p->fillRect(aOption.rect, (aOption.state & QStyle::State_Selected) ? QColor(0xE8, 0xF0, 0xFB)
                                                                       : QColor(Qt::white));
    const QImage icon = aIndex.data(rrImage).value<QImage>();
    // In the 43 pixels the icon starts at (43 - 32) / 2 - 2 = 3, a little above the middle because
    // the underline takes the bottom.
    const QRect ir(r.left() + 2, r.top() + (r.height() - 32) / 2 - 2, 32, 32);
    if (!icon.isNull()) p->drawImage(ir, icon);
    QFont f = aOption.font;
    f.setPixelSize(13);
    p->setFont(f);
    p->setPen(QColor(0x23, 0x26, 0x2B));
    p->drawText(QRect(r.left() + 47, r.top(), r.width() - 47, r.height() - 4),
                Qt::AlignVCenter | Qt::AlignLeft, aIndex.data(rrText).toString());
    // The model gives an empty text while the badge is off, so this one test covers both cases.
    const QString badge = aIndex.data(rrTextRightBottom).toString();
    if (!badge.isEmpty()) {
      // Drawn after the icon so that it lies on the icon's upper right part: the badge spans 18 to
      // 40 and the icon 2 to 34, and the caption starts at 47, clear of both.
      const QRect br(r.left() + 18, r.top() + 5, 22, 16);
      p->setRenderHint(QPainter::Antialiasing);
      p->setPen(Qt::NoPen);
      p->setBrush(QColor(0xF0, 0x48, 0x3E));
      p->drawRoundedRect(br, 8, 8);
      f.setPixelSize(11);
      p->setFont(f);
      p->setPen(Qt::white);
      p->drawText(br, Qt::AlignCenter, badge);
    }
    p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), QColor(0xE8, 0xE8, 0xE8));
    p->restore();
  }
};

}  // namespace

TfmGW::TfmGW(const THomeTabContext& aContext) : THomeTabBase(aContext.Parent), FContext(aContext) {
  setObjectName("fmGW");
  SetOwnerForm(aContext.OwnerForm);
  TTalkMgr* mgr = aContext.TalkMgr;
  TGWTabEnv env;
  // Page opening and the mail-count reset ask the session for its chart manager at the time of the
  // call; without one they do nothing.
  env.OpenGWWebPage = [mgr](const std::string& aUrl, const std::string& aParam,
                            const std::string& aMethod, bool aReqDir, const std::string& aFile) {
    if (TOrgChartMgr* chart = mgr ? mgr->OrgChartMgr() : nullptr)
      chart->openGWWebPage(aUrl, aParam, aMethod, aReqDir, aFile);
  };
  env.RemoveMsgCount = [mgr] {
    if (TOrgChartMgr* chart = mgr ? mgr->OrgChartMgr() : nullptr) chart->removeMsgCount();
  };
  // The callback uses the presenter made on the next line. That works because the timer starts
  // only in RequestOpen, after a click or Enter.
  env.ShowTimer = MakeQtHomeTimer(this, 50, [this] { FPresenter->ShowTimerFired(); });
  FPresenter = std::make_unique<TGWTabPresenter>(std::move(env));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 18, 0, 15);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  lbPluginList = NewListView(this, "lbPluginList");
  lbPluginList->setUniformItemSizes(false);
  lbPluginList->setItemDelegate(new TGWButtonDelegate(lbPluginList));
  lbPluginList->setModel(&FPresenter->Model());
  lbPluginList->setMouseTracking(true);
  outer->addWidget(lbPluginList);
  // One user action can bring both clicked and activated. Both end in RequestOpen, whose 50 ms
  // wait merges them into a single opening.
  QObject::connect(lbPluginList, &QListView::clicked, this,
                   [this](const QModelIndex& i) { FPresenter->RequestOpen(i.row()); });
  QObject::connect(lbPluginList, &QListView::activated, this, [this](const QModelIndex& i) {
    if (QApplication::mouseButtons() == Qt::NoButton) FPresenter->RequestOpen(i.row());
  });
}

TfmGW::~TfmGW() = default;

// Carries the rows' Visible flags over to the view, which keeps hidden rows as its own state. A
// model reset clears that state, so this has to follow each rebuild as well as each change of the
// flags.
void TfmGW::ApplyVisibility() {
  for (int i = 0; i < FPresenter->Model().rowCount(); ++i)
    lbPluginList->setRowHidden(i, !FPresenter->Model().Button(i).Visible);
  lbPluginList->viewport()->update();
}

void TfmGW::PluginUpdate(const TGWPlugInItemList& aList) {
  FPresenter->PluginUpdate(aList);
  ApplyVisibility();
}

void TfmGW::UpdateAllItems(const TGWPlugInItemList& aList) {
  FPresenter->UpdateAllItems(aList);
  ApplyVisibility();
}

void TfmGW::GWMsgCountEvent(int aCount) {
  FPresenter->GWMsgCountEvent(aCount);
  // The mail count changes a badge and no Visible flag, so a repaint is enough here.
  lbPluginList->viewport()->update();
}

void TfmGW::setUserId(const std::string& aValue) {
  FPresenter->setUserId(aValue);
}

void TfmGW::setUserPw(const std::string& aValue) {
  FPresenter->setUserPw(aValue);
}

// ============================================================ TfmVAChatRoomList

namespace {

// Paints a meeting row straight from the presenter's model instead of through roles. The index has
// to belong to that model, and the presenter must exist as long as rows are painted.
class TVARowDelegate : public QStyledItemDelegate {
 public:
  TVARowDelegate(TVAChatRoomListPresenter& aPresenter, QObject* aParent)
      : QStyledItemDelegate(aParent), FPresenter(aPresenter) {}
  QSize sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex&) const override {
    return QSize(aOption.rect.width(), 63);
  }
  void paint(QPainter* p, const QStyleOptionViewItem& aOption,
             const QModelIndex& aIndex) const override {
    const TVARow& row = FPresenter.Model().Row(aIndex.row());
    const QRect r = aOption.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->fillRect(
        r, (aOption.state & QStyle::State_Selected) ? QColor(0xE8, 0xF0, 0xFB) : QColor(Qt::white));
    // 1 is the one state drawn as in progress; any other gets the grey disc and the enter button.
    // eventFilter uses the same test to accept clicks on the button.
    const bool doing = row.VAState == 1;
    // The state picture: a camera on a blue (in progress) or grey disc.
    const QRect pic(r.left() + 13, r.top() + 8, 46, 46);
    p->setPen(Qt::NoPen);
    p->setBrush(doing ? QColor(0x11, 0x80, 0xD9) : QColor(0xC4, 0xCA, 0xD1));
    p->drawEllipse(pic);
    p->setBrush(Qt::white);
    p->drawRoundedRect(QRect(pic.left() + 11, pic.top() + 16, 17, 14), 3, 3);
    p->drawPolygon(QPolygon(
        {QPoint(pic.left() + 29, pic.top() + 20), QPoint(pic.left() + 36, pic.top() + 16),
         QPoint(pic.left() + 36, pic.top() + 30), QPoint(pic.left() + 29, pic.top() + 26)}));
    // The right column: the start time over the state label and the button.
    const QRect col(r.right() - 13 - 100, r.top() + 8, 100, 47);
    QFont f = aOption.font;
    f.setFamily(QStringLiteral("맑은 고딕"));
    f.setPixelSize(11);
    p->setFont(f);
    p->setPen(QColor(0xA1, 0xA9, 0xB1));
    p->drawText(QRect(col.left(), col.top(), col.width(), 20), Qt::AlignCenter, VAStartText(row));
    // The state label takes 50 pixels from 8 inside the column; the enter button follows 6 pixels
    // after it, as EnterButtonRect reckons.
    const QRect state(col.left() + 8, col.top() + 24, 50, 18);
    f.setPixelSize(9);
    f.setBold(true);
    p->setFont(f);
    if (doing) {
      p->setPen(Qt::NoPen);
      p->setBrush(QColor(0xE5, 0xEE, 0xFF));
      p->drawRoundedRect(state, 9, 9);
      p->setPen(QColor(0x11, 0x80, 0xD9));
      p->drawText(state, Qt::AlignCenter, VAStateText(row));
    } else {
      p->setPen(QColor(0xA1, 0xA9, 0xB1));
      p->drawText(state, Qt::AlignRight | Qt::AlignVCenter, VAStateText(row));
      // The enter button.
      const QRect enter = TfmVAChatRoomList::EnterButtonRect(r);
      p->setPen(QColor(0x11, 0x80, 0xD9));
      p->setBrush(Qt::NoBrush);
      // The drawn button is 20 x 17 inside the clickable 26 x 19, so a click just beside the frame
      // still counts.
      p->drawRoundedRect(enter.adjusted(3, 1, -3, -1), 3, 3);
      // A line with two short strokes at its right end, an arrow into the room.
      p->drawLine(enter.left() + 9, enter.center().y(), enter.right() - 9, enter.center().y());
      p->drawLine(enter.right() - 12, enter.center().y() - 3, enter.right() - 9,
                  enter.center().y());
      p->drawLine(enter.right() - 12, enter.center().y() + 3, enter.right() - 9,
                  enter.center().y());
    }
    // The title and the owner line.
    const int left = pic.right() + 14;
    // The text gets what is left between the disc and the right column. In a row 300 wide it
    // starts at 72, the column at 186, and 6 pixels stay free, which makes 108.
    const int width = col.left() - left - 6;
    f.setPixelSize(13);
    f.setBold(true);
    // The font is set before the text is shortened, because the painter's metrics are those of its
    // current font.
    p->setFont(f);
    p->setPen(QColor(0x23, 0x26, 0x2B));
    p->drawText(QRect(left, r.top() + 10, width, 20), Qt::AlignLeft | Qt::AlignVCenter,
                p->fontMetrics().elidedText(VATitleText(row), Qt::ElideRight, width));
    f.setBold(false);
    f.setPixelSize(12);
    p->setFont(f);
    p->setPen(QColor(0x6C, 0x6F, 0x78));
    p->drawText(QRect(left, r.top() + 33, width, 20), Qt::AlignLeft | Qt::AlignVCenter,
                p->fontMetrics().elidedText(VAOwnerText(row), Qt::ElideRight, width));
    p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), QColor(0xE8, 0xE8, 0xE8));
    p->restore();
  }

 private:
  TVAChatRoomListPresenter& FPresenter;
};

}  // namespace

// Shared by painting and click handling so that the two agree. It repeats the right column's
// numbers from paint, which have to change along with it. For a row 300 wide at the origin the
// column starts at 186 and the button covers x 250 to 275 and y 32 to 50.
QRect TfmVAChatRoomList::EnterButtonRect(const QRect& aRow) {
  const int colLeft = aRow.right() - 13 - 100;
  return QRect(colLeft + 8 + 50 + 6, aRow.top() + 8 + 24, 26, 19);
}

TfmVAChatRoomList::TfmVAChatRoomList(const THomeTabContext& aContext)
    : THomeTabBase(aContext.Parent), FContext(aContext) {
  setObjectName("fmVAChatRoomList");
  pmChatListMenu = NewTabMenu(this, "pmChatListMenu");
  SetOwnerForm(aContext.OwnerForm);
  TTalkMgr* mgr = aContext.TalkMgr;
  TVAListEnv env;
  env.Rooms = [mgr] {
    std::vector<TVARoomFields> out;
    TChatRoomMgr* rooms = mgr ? mgr->ChatRoomMgr() : nullptr;
    if (!rooms) return out;
    std::vector<TChatRoomMgr::TRoomPtr> list;
    rooms->getChatRoomList(list, nullptr);
    for (const auto& r : list)
      if (r->GetChatRoomType() == rtVM) out.push_back(VAFieldsOf(*r));
    return out;
  };
  env.LastSTID = [mgr] {
    return mgr && mgr->ClientSetting() ? mgr->ClientSetting()->getLastSTID() : std::string();
  };
  env.ExitMeeting = [mgr](const std::string& aRoomId) {
    TChatRoomMgr* rooms = mgr ? mgr->ChatRoomMgr() : nullptr;
    if (auto room = rooms ? rooms->getChatRoom(aRoomId) : nullptr)
      room->VAMeetingExitEventBroadCast();
  };
  env.JoinMeeting = [mgr](const std::string& aRoomId, const std::string& aMeetId,
                          std::string& aErr) {
    // Without a session the join fails and aErr stays as the caller set it.
    return mgr && mgr->ExecutePluginVaMeetingJoinMode(aRoomId, aMeetId, aErr);
  };
  // Uses the main window's popup when the home frame supplied one, otherwise a tooltip at the
  // middle of the row. The list it refers to is made further down, so no message may be raised
  // before the constructor is done.
  env.ShowPopup = [this](int aRow, const std::string& aText) {
    if (FContext.ShowPopupEtc) {
      FContext.ShowPopupEtc(lbVAChatRoomList, aText);
    } else {
      const QRect r = lbVAChatRoomList->visualRect(FPresenter->Model().index(aRow));
      QToolTip::showText(lbVAChatRoomList->viewport()->mapToGlobal(r.center()),
                         QString::fromStdString(aText), lbVAChatRoomList);
    }
  };
  FPresenter = std::make_unique<TVAChatRoomListPresenter>(std::move(env));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  lbVAChatRoomList = NewListView(this, "lbVAChatRoomList");
  // The delegate keeps a reference to the presenter, which therefore has to be made first.
  lbVAChatRoomList->setItemDelegate(new TVARowDelegate(*FPresenter, lbVAChatRoomList));
  lbVAChatRoomList->setModel(&FPresenter->Model());
  lbVAChatRoomList->viewport()->installEventFilter(this);
  outer->addWidget(lbVAChatRoomList, 1);
  auto* bar = new QWidget(this);
  bar->setObjectName("lyBottom");
  bar->setFixedHeight(50);
  bar->setStyleSheet("#lyBottom { background: white; border-top: 1px solid #E8E8E8; }");
  auto* bl = new QHBoxLayout(bar);
  btClose = new QPushButton(QStringLiteral("회의 룸 만들기"), bar);
  btClose->setObjectName("btClose");
  btClose->setFixedSize(190, 33);
  btClose->setStyleSheet(
      "QPushButton { background: #1180D9; color: white; border: none; border-radius: 3px; }");
  bl->addStretch();
  bl->addWidget(btClose);
  bl->addStretch();
  outer->addWidget(bar);

  QObject::connect(btClose, &QPushButton::clicked, this, [mgr] {
    if (mgr) mgr->ExecutePlugInVAMeetingMakeMode();
  });
  QObject::connect(lbVAChatRoomList, &QListView::doubleClicked, this,
                   [this](const QModelIndex& i) { FPresenter->JoinRow(i.row()); });
  QObject::connect(
      lbVAChatRoomList, &QListView::customContextMenuRequested, this, [this](const QPoint& aPos) {
        MenuOnRow(lbVAChatRoomList, aPos, [this](const QPoint& aAt) { ShowMenu(aAt); });
      });
}

TfmVAChatRoomList::~TfmVAChatRoomList() = default;

void TfmVAChatRoomList::init() {
  FPresenter->init();
}

void TfmVAChatRoomList::onChatRoomAddEvent(TChatRoom& aChatRoom) {
  // Added rooms are passed on whatever their type; no test for meeting rooms is made here, unlike
  // in the Rooms hook.
  FPresenter->onChatRoomAddEvent(VAFieldsOf(aChatRoom));
}

void TfmVAChatRoomList::onChatRoomModEvent(TChatRoom& aChatRoom) {
  FPresenter->onChatRoomModEvent(VAFieldsOf(aChatRoom));
  // The delegate takes title, state and time directly from the row, so the whole list is painted
  // again after a change.
  lbVAChatRoomList->viewport()->update();
}

void TfmVAChatRoomList::onChatRoomDelEvent(const std::string& aRoomId) {
  FPresenter->onChatRoomDelEvent(aRoomId);
}

bool TfmVAChatRoomList::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // The enter button of an ended meeting's row joins that row's meeting,
  // whichever row is selected.
  if (aWatched == lbVAChatRoomList->viewport() && aEvent->type() == QEvent::MouseButtonRelease) {
    auto* m = static_cast<QMouseEvent*>(aEvent);
    const QModelIndex i = lbVAChatRoomList->indexAt(m->position().toPoint());
    // The button exists only on rows that are not in progress, so the state is tested along with
    // the place; elsewhere the click stays with the list.
    if (m->button() == Qt::LeftButton && i.isValid() &&
        FPresenter->Model().Row(i.row()).VAState != 1 &&
        EnterButtonRect(lbVAChatRoomList->visualRect(i)).contains(m->position().toPoint())) {
      // Selects the joined row, so that the selection and the menu match the meeting. The release
      // is then swallowed and the list does not handle it a second time.
      lbVAChatRoomList->setCurrentIndex(i);
      FPresenter->JoinRow(i.row());
      return true;
    }
  }
  return THomeTabBase::eventFilter(aWatched, aEvent);
}

void TfmVAChatRoomList::ShowMenu(const QPoint& aGlobal) {
  pmChatListMenu->clear();
  pmChatListMenu->addAction(QStringLiteral("나가기"), this, [this] {
    const QModelIndex i = lbVAChatRoomList->currentIndex();
    if (!i.isValid()) return;
    // The id is copied before the question, since the rows can change while the box is open and
    // the index would then point elsewhere. The room is looked up after the answer for the same
    // reason.
    const std::string id = FPresenter->Model().Row(i.row()).RoomId;
    TChatRoomMgr* mgr = FContext.TalkMgr ? FContext.TalkMgr->ChatRoomMgr() : nullptr;
    if (id.empty() || !mgr || !ConfirmExit(this)) return;
    if (auto room = mgr->getChatRoom(id)) room->tryExit();
  });
  PopupTabMenu(this, pmChatListMenu, aGlobal);
}

}  // namespace talk
