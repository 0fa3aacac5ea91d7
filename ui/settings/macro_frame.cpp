/*
 * Lists the macros of a borrowed registry and lets the user look at recipients or delete a macro.
 * Each list item holds the room id as data, and a TMacroItem widget draws it; that id is the key
 * for replacing and removing rows. A row's delete button reports its room to the frame, which
 * remembers it, arms a short timer and in the tick removes the macro from the registry, then the
 * row. Before a click or a tick touches the registry, LiveMgr checks that it still exists and
 * empties the list if not.
 */
#include "ui/settings/macro_frame.h"

#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "core/services/joined_user_items.h"
#include "core/settings/macro_mgr.h"

namespace talk {

namespace {

constexpr int kMacroRoomIdRole = Qt::UserRole + 1;
constexpr int kMacroPopupSide = 225;
constexpr int kMacroDeleteDelayMs = 10;
constexpr const char* kMacroDeleteText = "삭제";

// The popup's list as the registry fills it.
class TMacroRecipientItems : public IJoinedUserItems {
 public:
  explicit TMacroRecipientItems(QListWidget* aList) : FList(aList) {}
  void Clear() override { FList->clear(); }
  void AddItem(const QImage& aPicture, const std::string& aName) override {
    auto* item = new QListWidgetItem(QString::fromStdString(aName), FList);
    if (!aPicture.isNull()) item->setIcon(QIcon(QPixmap::fromImage(aPicture)));
  }

 private:
  QListWidget* FList;
};

}  // namespace

// ---- One row

TMacroItem::TMacroItem(QWidget* aParent, const TMacroInfo& aMacroInfo)
    : QWidget(aParent), FRoomId(aMacroInfo.FRoomId) {
  setFixedHeight(kHeight);
  setAttribute(Qt::WA_StyledBackground);
  setObjectName("MacroItem");
  setStyleSheet("#MacroItem { background: white; }");
  FLbMacroName = new QLabel(QString::fromStdString(aMacroInfo.FMacroName), this);
  FLbMacroName->setStyleSheet("font-weight: bold; color: #222;");
  FLbToList = new QLabel(QString::fromStdString(aMacroInfo.FToNameList), this);
  FLbToList->setWordWrap(true);
  FLbToList->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FLbToList->setStyleSheet("color: #5E5F64; font-size: 11px;");
  FLbShortCut = new QLabel(QString::fromStdString(aMacroInfo.FShortKey), this);
  FLbShortCut->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FLbShortCut->setStyleSheet("color: #222;");
  FBtnDelete = new QPushButton(QString::fromUtf8(kMacroDeleteText), this);
  FBtnDelete->setFixedSize(41, 22);
  FBtnDelete->setCursor(Qt::PointingHandCursor);
  FBtnDelete->setStyleSheet(
      "QPushButton { background: white; border: 1px solid #C9D1D8; border-radius: 3px;"
      " color: #8998A5; font-size: 11px; }"
      "QPushButton:hover { background: #F2F4F6; }");
  FBottomLine = new QWidget(this);
  FBottomLine->setAttribute(Qt::WA_StyledBackground);
  FBottomLine->setStyleSheet("background: #DFDFDF;");
  QObject::connect(FBtnDelete, &QPushButton::clicked, this, [this] {
    if (FOnMacroItemDeleteEvent) FOnMacroItemDeleteEvent(FRoomId);
  });
}

void TMacroItem::resizeEvent(QResizeEvent* aEvent) {
  QWidget::resizeEvent(aEvent);
  // Padding 10 left and right; the name at (10, 7), the recipients below it
  // in 130 x 28, the delete button and the shortcut at the right, a little
  // above the middle.
  const int w = width();
  FLbMacroName->setGeometry(10, 7, std::max(0, w - 130), 16);
  FLbToList->setGeometry(10, 22, 130, 28);
  // In a row 300 wide the button lands at x = 300 - 10 - 1 - 41 = 248 and y = 15 - 5 = 10; the
  // shortcut runs from 168 to 240, 8 short of the button.
  const int btnX = w - 10 - 1 - FBtnDelete->width();
  const int btnY = (kHeight - FBtnDelete->height()) / 2 - 5;
  FBtnDelete->move(btnX, btnY);
  FLbShortCut->setGeometry(btnX - 80, btnY, 80 - 8, FBtnDelete->height());
  FBottomLine->setGeometry(0, kHeight - 1, w, 1);
}

// ---- The list

TFrameMacro::TFrameMacro(QWidget* aParent) : QWidget(aParent) {
  setObjectName("FrameMacro");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  lbMacroList = new QListWidget(this);
  lbMacroList->setObjectName("lbMacroList");
  lbMacroList->setSelectionMode(QAbstractItemView::SingleSelection);
  lbMacroList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  lbMacroList->setStyleSheet(
      "QListWidget { border: none; background: white; }"
      "QListWidget::item { padding: 0px; }");
  layout->addWidget(lbMacroList);

  tmMacroDelete = new QTimer(this);
  tmMacroDelete->setSingleShot(true);
  tmMacroDelete->setInterval(kMacroDeleteDelayMs);
  QObject::connect(tmMacroDelete, &QTimer::timeout, this, [this] { tmMacroDeleteTimer(); });

  // Qt::Popup makes this a window of its own that closes on a click outside it; the frame still
  // owns it.
  Popup1 = new QFrame(this, Qt::Popup);
  Popup1->setObjectName("Popup1");
  Popup1->setFixedSize(kMacroPopupSide, kMacroPopupSide);
  Popup1->setStyleSheet("#Popup1 { background: white; border: 1px solid #C9D1D8; }");
  auto* popupLayout = new QVBoxLayout(Popup1);
  popupLayout->setContentsMargins(1, 1, 1, 1);
  ListView1 = new QListWidget(Popup1);
  ListView1->setIconSize(QSize(36, 36));
  ListView1->setStyleSheet("QListWidget { border: none; }");
  popupLayout->addWidget(ListView1);

  QObject::connect(lbMacroList, &QListWidget::itemClicked, this,
                   [this](QListWidgetItem* aItem) { ShowRecipients(lbMacroList->row(aItem)); });
}

// The body runs while the child widgets and RegistryAlive still exist, so the tick can be called
// as usual; a delete with time left on its timer is dropped.
TFrameMacro::~TFrameMacro() {
  // A delete whose 10 ms have passed still runs.
  if (tmMacroDelete->isActive() && tmMacroDelete->remainingTime() == 0) tmMacroDeleteTimer();
}

void TFrameMacro::init(TMacroMgr* aMacroMgr) {
  FMacroMgr = aMacroMgr;
  lbMacroList->setUpdatesEnabled(false);
  lbMacroList->clear();
  if (FMacroMgr)
    for (const auto& [key, info] : FMacroMgr->MacroList())
      if (info) addMacro(*info);
  lbMacroList->setUpdatesEnabled(true);
}

void TFrameMacro::addMacro(const TMacroInfo& aMacroInfo) {
  // The registry keeps one macro a room: a new one replaces the room's row.
  delMacro(aMacroInfo.FRoomId);
  auto* item = new QListWidgetItem(lbMacroList);
  item->setData(kMacroRoomIdRole, QString::fromStdString(aMacroInfo.FRoomId));
  // The item takes its height from this hint, not from the row widget set below.
  item->setSizeHint(QSize(0, TMacroItem::kHeight));
  // The row is drawn by its widget; screen readers read the row's text.
  item->setData(Qt::AccessibleTextRole,
                QString::fromStdString(aMacroInfo.FMacroName + ", " + aMacroInfo.FToNameList +
                                       ", " + aMacroInfo.FShortKey));
  auto* row = new TMacroItem(lbMacroList, aMacroInfo);
  row->FOnMacroItemDeleteEvent = [this](const std::string& aRoomId) { OnDeleteRequest(aRoomId); };
  // The list takes ownership of the row widget, which goes when its item is removed.
  lbMacroList->setItemWidget(item, row);
}

void TFrameMacro::delMacro(const std::string& aRoomId) {
  const QString id = QString::fromStdString(aRoomId);
  for (int i = 0; i < lbMacroList->count(); ++i) {
    if (lbMacroList->item(i)->data(kMacroRoomIdRole).toString() == id) {
      // takeItem hands the item over to the caller, so it must be deleted here.
      delete lbMacroList->takeItem(i);
      return;
    }
  }
}

int TFrameMacro::Count() const {
  return lbMacroList->count();
}

TMacroItem* TFrameMacro::Item(int aIndex) const {
  QListWidgetItem* item = lbMacroList->item(aIndex);
  // An index out of range gives a null item and so a null row. The cast holds because addMacro
  // alone sets the row widgets.
  return item ? static_cast<TMacroItem*>(lbMacroList->itemWidget(item)) : nullptr;
}

TMacroMgr* TFrameMacro::LiveMgr() {
  // The pointer is tested but not followed, as the registry may already be freed. Once found dead
  // it is forgotten, and later calls return null until init gives a new one.
  if (FMacroMgr && RegistryAlive && !RegistryAlive()) {
    FMacroMgr = nullptr;
    lbMacroList->clear();
  }
  return FMacroMgr;
}

void TFrameMacro::ShowRecipients(int aIndex) {
  if (Popup1->isVisible()) Popup1->hide();
  TMacroItem* row = Item(aIndex);
  // LiveMgr may clear the list and with it this row, but it then returns null, so the row is not
  // used afterwards.
  if (!row || !LiveMgr()) return;
  const std::string roomId = row->RoomId();
  const TMacroInfo* info = nullptr;
  for (const auto& [key, m] : FMacroMgr->MacroList())
    if (m && m->FRoomId == roomId) info = m.get();
  if (!info) return;
  TMacroRecipientItems items(ListView1);
  FMacroMgr->GetJoinedUserInfo(*info, items);
  // Left of the row, its top at the row's top, kept on the screen.
  QPoint at = row->mapToGlobal(QPoint(-kMacroPopupSide, 0));
  if (QScreen* screen = row->screen()) {
    const QRect area = screen->availableGeometry();
    // A row at x = 100 asks for -125 and gets the screen's left edge, 0. The inner max keeps the
    // upper bound from falling below the lower one, which std::clamp does not allow, on an area
    // smaller than the popup.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - kMacroPopupSide)));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - kMacroPopupSide)));
  }
  Popup1->move(at);
  Popup1->show();
}

void TFrameMacro::OnDeleteRequest(const std::string& aRoomId) {
  FDeleteMacroRoomId = aRoomId;
  tmMacroDelete->start();
}

void TFrameMacro::tmMacroDeleteTimer() {
  // Needed when the destructor calls this directly while the timer is still active.
  tmMacroDelete->stop();
  if (FDeleteMacroRoomId.empty()) return;
  const std::string roomId = std::move(FDeleteMacroRoomId);
  // A moved-from string has no promised content; clearing it makes the empty test above hold for a
  // later call.
  FDeleteMacroRoomId.clear();
  // If the registry is gone, LiveMgr has already emptied the list, so no row is left to remove.
  if (!LiveMgr()) return;
  FMacroMgr->delMacro(roomId);
  delMacro(roomId);
}

}  // namespace talk
