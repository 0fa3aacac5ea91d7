// The member-list dialog of a room (TfrmChatRoomInfo): a title bar with the
// caption "대화방 정보" and a close button, the label "참여자 정보", and the
// list of the room's members other than the user (picture, name, talk id and
// user id). In a group room a member's context menu offers "강제 퇴장 "
// (forced exit), which asks the room to remove that member and closes the
// dialog. Escape closes it. Main thread only.
#pragma once

#include <QDialog>

#include <memory>

class QLabel;
class QListWidget;
class QMenu;
class QAction;
class QAbstractButton;

namespace talk {

class TChatRoom;
class TFrameFormSubDefault;

class TfrmChatRoomInfo : public QDialog {
 public:
  explicit TfrmChatRoomInfo(QWidget* AOwner = nullptr);

  // Shows aChatRoom's members; the popup menu only in a group room.
  void init(std::shared_ptr<TChatRoom> aChatRoom);
  // The forced exit of the selected member.
  void miForceExitClick();

  // The parts, made and laid out by the constructor.
  TFrameFormSubDefault* FrameFormSubDefault1 = nullptr;
  QLabel* FrameCaption = nullptr;
  QAbstractButton* FrameCloseButton = nullptr;
  QLabel* ParticipantsLabel = nullptr;
  QListWidget* ListView1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* miForceExit = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;

 private:
  std::shared_ptr<TChatRoom> FChatRoom;
  bool FPopupAttached = false;
};

}  // namespace talk
