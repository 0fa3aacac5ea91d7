/*
 * Connects one room to the window that hosts the view. Room events arrive through the binding made
 * in setChatRoom, and requests for the window leave through optional callbacks that are skipped
 * when unset. The note bubble is separate from both and needs no room.
 */
#include "ui/chat/chat_view.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>

#include "core/rooms/chat_room.h"

namespace talk {

TFrameChatView::TFrameChatView(QWidget* aOwner) : QWidget(aOwner) {
  // The ToolTip flag makes the bubble a top-level window, so it can extend past the view and is
  // positioned in screen coordinates; the view still owns it.
  popNoti = new QFrame(this, Qt::ToolTip);
  popNoti->setObjectName("popNoti");
  popNoti->setFixedSize(220, 92);
  popNoti->setStyleSheet(
      "#popNoti { background: #FAFAD2; border: 1px solid #D3D3D3; border-radius: 5px; }");
  txtPopup = new QLabel(popNoti);
  txtPopup->setWordWrap(true);
  txtPopup->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  txtPopup->setGeometry(8, 16, 204, 70);
  // QLabel has no clicked signal, so eventFilter watches for the press.
  txtPopup->installEventFilter(this);
  popNoti->hide();
}

TFrameChatView::~TFrameChatView() {
  // The window unbinds the room before it frees the view; whatever is left
  // is only forgotten here, the room is not touched.
  FChatRoom.reset();
}

void TFrameChatView::setChatRoom(std::shared_ptr<TChatRoom> Value) {
  if (Value == FChatRoom) return;
  // Unbinding needs the old room, so it comes before the pointer is overwritten.
  if (!Value && FChatRoom) UnbindChatViewEvents(*FChatRoom);
  FChatRoom = std::move(Value);
  if (FChatRoom) BindChatViewEvents(*FChatRoom, *this);
}

void TFrameChatView::setCaptionTitle(const std::string& Value) {
  FCaptionTitle = Value;
  UpdateTitle();
}

void TFrameChatView::UpdateTitle() {
  if (OnTitleUpdateEvent) OnTitleUpdateEvent();
}

void TFrameChatView::DoInitComplete() {
  if (OnInitComplete) OnInitComplete();
  // Tested after the callback, so a room that the callback binds is refreshed too.
  if (FChatRoom) FChatRoom->UpdateProfThumbmailImg();
}

void TFrameChatView::ShowPopupNoti(QWidget* aTarget, const std::string& aMsg) {
  txtPopup->setText(QString::fromStdString(aMsg));
  QWidget* target = aTarget ? aTarget : this;
  const QPoint bottomCentre = target->mapToGlobal(QPoint(target->width() / 2, target->height()));
  // The bubble's centre lies 10 pixels right of the target's: for a target 100 wide at screen x
  // 500, the left edge is 550 - 110 + 10 = 450.
  popNoti->move(bottomCentre.x() - popNoti->width() / 2 + 10, bottomCentre.y());
  popNoti->show();
  popNoti->raise();
}

bool TFrameChatView::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == txtPopup && aEvent->type() == QEvent::MouseButtonPress) popNoti->hide();
  return QWidget::eventFilter(aWatched, aEvent);
}

}  // namespace talk
