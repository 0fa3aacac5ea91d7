/*
 * Builds the member list dialog, fills it from a room and passes a removal request back to that
 * room. The constructor lays out the parts and wires the signals, and init then loads the rows and
 * decides whether the context menu is available. Each row carries the two ids of its member as
 * item data, and miForceExitClick reads them back from the selected row. The dialog shares
 * ownership of the room until the next init or its own destruction.
 */
#include "ui/chat/chat_room_info.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QVBoxLayout>

#include "core/rooms/chat_room.h"
#include "ui/chrome/window_chrome.h"
#include "ui/home/list_rows.h"

namespace talk {

namespace {

constexpr const char* kRoomInfoCaption =
    "\xEB\x8C\x80\xED\x99\x94\xEB\xB0\xA9 \xEC\xA0\x95\xEB\xB3\xB4";
constexpr const char* kRoomInfoParticipants =
    "\xEC\xB0\xB8\xEC\x97\xAC\xEC\x9E\x90 \xEC\xA0\x95\xEB\xB3\xB4";
constexpr const char* kRoomInfoForceExit = "\xEA\xB0\x95\xEC\xA0\x9C \xED\x87\xB4\xEC\x9E\xA5 ";
// Item data roles for the two ids; they must stay distinct from each other and from the roles the
// row delegate reads, such as rrImage.
constexpr int kRoomInfoTalkIdRole = Qt::UserRole + 1;
constexpr int kRoomInfoUserIdRole = Qt::UserRole + 2;

}  // namespace

TfrmChatRoomInfo::TfrmChatRoomInfo(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName("frmChatRoomInfo");
  setFixedSize(334, 339);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setStyleSheet(
      "#rectParticipants { background: #F2F4F6; color: #333; padding-left: 10px; }"
      "QListWidget { border: none; }");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  // The dialog title bar: caption, no logo, not resizable; the close button
  // closes the dialog.
  FrameFormSubDefault1 = new TFrameFormSubDefault(this);
  FrameFormSubDefault1->init(this, false, kRoomInfoCaption, false);
  outer->addWidget(FrameFormSubDefault1);
  FrameCaption = FrameFormSubDefault1->lbCaption;
  FrameCloseButton = FrameFormSubDefault1->btnFormClose;
  QObject::connect(FrameCloseButton, &QAbstractButton::clicked, this, [this] { reject(); });
  // The cast is unchecked, so the content area's layout has to be a QVBoxLayout.
  auto* root = static_cast<QVBoxLayout*>(FrameFormSubDefault1->ContentArea()->layout());

  ParticipantsLabel = new QLabel(QString::fromUtf8(kRoomInfoParticipants), this);
  ParticipantsLabel->setObjectName("rectParticipants");
  ParticipantsLabel->setAttribute(Qt::WA_StyledBackground);
  ParticipantsLabel->setFixedHeight(30);
  root->addWidget(ParticipantsLabel);

  // Member rows: a 36-pixel picture, the bold name and the "more"
  // accessory at the right.
  ListView1 = new QListWidget(this);
  // The view may measure one row and use its size for the rest, so every row must keep the same
  // height.
  ListView1->setUniformItemSizes(true);
  TRowDesign design;
  design.RowHeight = RowDefaultHeight(rfChatRoomInfo);
  design.ImageSize = 36;
  design.ImageX = 10;
  design.Accessory = true;
  // A view does not take ownership of its delegate; the parent argument is what frees it with the
  // list.
  ListView1->setItemDelegate(new TListRowDelegate({rfChatRoomInfo, rvPlain}, design, ListView1));
  root->addWidget(ListView1, 1);

  PopupMenu1 = new QMenu(this);
  miForceExit = PopupMenu1->addAction(QString::fromUtf8(kRoomInfoForceExit));
  QObject::connect(miForceExit, &QAction::triggered, this, [this] { miForceExitClick(); });
  // Qt emits this signal only under the CustomContextMenu policy, which init sets. The point is in
  // viewport coordinates, so it suits itemAt directly and is mapped through the viewport. A click
  // below the last row finds no item and opens nothing.
  QObject::connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    if (FPopupAttached && ListView1->itemAt(p))
      PopupMenu1->popup(ListView1->viewport()->mapToGlobal(p));
  });
}

void TfrmChatRoomInfo::init(std::shared_ptr<TChatRoom> aChatRoom) {
  FChatRoom = std::move(aChatRoom);
  // The reset comes before the null check, so a null room leaves an empty list without a menu, and
  // nothing from an earlier room survives.
  FPopupAttached = false;
  ListView1->setContextMenuPolicy(Qt::NoContextMenu);
  ListView1->clear();
  if (!FChatRoom) return;
  std::vector<TChatRoom::TListRow> rows;
  FChatRoom->GetJoinedUserInfo(rows);
  for (const auto& row : rows) {
    // Passing the list as parent appends the item and gives the list ownership.
    auto* item = new QListWidgetItem(QString::fromStdString(row.Text), ListView1);
    if (!row.Picture.isNull()) item->setData(rrImage, row.Picture);
    // A missing key yields an empty string, which miForceExitClick later refuses to act on.
    auto data = [&row](const char* aKey) {
      auto it = row.Data.find(aKey);
      return QString::fromStdString(it == row.Data.end() ? std::string() : it->second);
    };
    item->setData(kRoomInfoTalkIdRole, data("talkid"));
    item->setData(kRoomInfoUserIdRole, data("userid"));
  }
  if (FChatRoom->GetChatRoomType() == rtGroup) {
    FPopupAttached = true;
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  }
}

void TfrmChatRoomInfo::miForceExitClick() {
  QListWidgetItem* item = ListView1->currentItem();
  // The current item can be unselected, so both conditions are checked before a member is removed.
  if (!FChatRoom || !item || !item->isSelected()) return;
  const std::string talkId = item->data(kRoomInfoTalkIdRole).toString().toStdString();
  const std::string userId = item->data(kRoomInfoUserIdRole).toString().toStdString();
  if (talkId.empty() || userId.empty()) return;
  FChatRoom->tryForceExit(talkId, userId, item->text().trimmed().toStdString());
  // Ends the dialog with Accepted, whereas Escape and the close button end it with Rejected.
  accept();
}

void TfrmChatRoomInfo::keyPressEvent(QKeyEvent* aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

}  // namespace talk
