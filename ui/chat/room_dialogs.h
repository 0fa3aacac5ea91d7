// The room dialogs that the talk view opens from its room menu:
// - TfrmChatRoomAddUser "대화상대 추가": contacts picked from the friends list
//   or the organisation chart, up to 100 members, handed back as ";"-joined
//   talk ids;
// - TfrmChatRoomMsgForward "메시지 전달": one message forwarded to picked
//   contacts or picked rooms;
// - TfrmChatRoomSetting "대화방 설정": the room title;
// - TfrmChatRoomMacro "매크로 추가": the room's shortcut macro, with the macro
//   list frame of the settings dialog.
// Every dialog wears the dialog title bar; its close button closes it. Main
// thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "ui/chat/invite_base_form.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace talk {

class TChatRoom;
class TChatRoomMgr;
class TFrameFormSubDefault;
class TFrameMacro;
class TMacroMgr;
class TfmOrgChart;
class TOrgChartTreeViewItem;
class TBitmapButton;

// The most members a room may have; the fixed members count too.
inline constexpr int kMaxRoomMembers = 100;

// One chosen member of the add-members dialog.
class TInviteItem : public QWidget {
 public:
  TInviteItem(QWidget* aParent, const std::string& aUserName, const std::string& aTalkId,
              bool aIsCanCancel, const QImage& aPicture);
  const std::string& UserName() const { return FUserName; }
  const std::string& TalkId() const { return FTalkId; }
  bool isCanCancel() const { return FIsCanCancel; }
  QRgb BackgroundFill() const;

  // The remove button's click, with the item.
  std::function<void(TInviteItem* aItem)> FCanBtnClick;
  TBitmapButton* FCancelBtn = nullptr;
  QLabel* FUserNameLabel = nullptr;

 protected:
  void paintEvent(QPaintEvent* aEvent) override;

 private:
  std::string FUserName, FTalkId;
  bool FIsCanCancel;
  QImage FPicture;
};

// The friends list shared by both pickers: rows with check boxes, the data
// "talkid" and "userid", pictures drawn for the rows in view.
class TPickerUserList;

class TfrmChatRoomAddUser : public TInviteBaseForm {
 public:
  explicit TfrmChatRoomAddUser(QWidget* aOwner = nullptr);
  ~TfrmChatRoomAddUser() override;

  void init(std::shared_ptr<TChatRoom> aChatRoom);
  // False when the list already holds kMaxRoomMembers items (aLimitOver) or
  // the contact is already there.
  bool addInviteUser(const std::string& aTalkId, bool aCanCancel, bool& aLimitOver);
  // Removes the first removable item of the talk id; fixed items stay.
  void delInviteUser(const std::string& aTalkId);
  void ShowPopWarn();
  // The organisation chart view of the room's session, made on first need.
  TfmOrgChart* OrgChart();
  void btnOKClick();

  // The chosen talk ids (";"-joined; empty when nobody was picked).
  std::function<void(const std::string& aInviteUserList)> OnConfirmBtnClickEvent;

  // The chosen list's items, in order.
  TInviteItem* InviteItem(int aIndex) const;
  // The friends row of a talk id, or null.
  QListWidgetItem* UserRow(const std::string& aTalkId) const;

  TFrameFormSubDefault* FrameFormSubDefault1 = nullptr;
  QTabWidget* TabControl1 = nullptr;
  QWidget* tabUser = nullptr;
  QWidget* tabOrg = nullptr;
  QLineEdit* edtSearch = nullptr;
  QToolButton* btnSearchClear = nullptr;
  QListWidget* lvUserList = nullptr;
  QFrame* Rectangle4 = nullptr;
  QListWidget* lbInviteList = nullptr;
  QPushButton* btnOK = nullptr;
  QFrame* popWarn = nullptr;
  QLabel* txtPopup = nullptr;

 protected:
  void UpdateProfDLImage(const std::string& aTalkID, int aItemIndex) override;
  void TmUpdListTimer() override;

 private:
  void ProcessVisibleRows();
  void OnUserRowChanged(QListWidgetItem* aItem);
  void OnOrgCheckChange(TOrgChartTreeViewItem* aNode);
  void OnInviteItemCancel(TInviteItem* aItem);
  void OnTabChanged(int aIndex);
  void SetRowChecked(QListWidgetItem* aRow, bool aChecked);
  void SetNodeChecked(const std::string& aTalkId, bool aChecked);

  std::shared_ptr<TChatRoom> FChatRoom;
  TfmOrgChart* FFrameOrgChart = nullptr;
  bool FSyncing = false;
};

class TfrmChatRoomMsgForward : public TInviteBaseForm {
 public:
  explicit TfrmChatRoomMsgForward(QWidget* aOwner = nullptr);

  void init(std::shared_ptr<TChatRoom> aChatRoom);
  std::string ForwardMsgId;
  void btnOKClick();
  // A click on a friends row: that row keeps its state, every other is
  // unchecked.
  void UserRowClicked(QListWidgetItem* aItem);

  TFrameFormSubDefault* FrameFormSubDefault1 = nullptr;
  QTabWidget* tabForwardList = nullptr;
  QWidget* tabUser = nullptr;
  QWidget* tabChatRoom = nullptr;
  QLineEdit* edtSearch = nullptr;
  QToolButton* btnSearchClear = nullptr;
  QCheckBox* chkUsers = nullptr;
  QListWidget* lvUserList = nullptr;
  QListWidget* lstChatRoom = nullptr;
  QPushButton* btnOK = nullptr;

 protected:
  void UpdateProfDLImage(const std::string& aTalkID, int aItemIndex) override;
  void TmUpdListTimer() override;

 private:
  void ProcessVisibleRows();
  void ProcessRoomPictures();
  void ColourTabs();

  std::shared_ptr<TChatRoom> FChatRoom;
  TChatRoomMgr* FChatRoomMgr = nullptr;
};

class TfrmChatRoomSetting : public QDialog {
 public:
  explicit TfrmChatRoomSetting(QWidget* aOwner = nullptr);
  TFrameFormSubDefault* FrameFormSubDefault1 = nullptr;
  QLabel* lbMent = nullptr;
  QLineEdit* edtRoomTitle = nullptr;
  QPushButton* btnOK = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;
};

// The caller's half of the title dialog: stores the trimmed new title when
// it differs from the old one. True when it was stored.
bool ApplyRoomTitleDialog(TChatRoom& aChatRoom, int aModalResult, const std::string& aEdited);

class TfrmChatRoomMacro : public QDialog {
 public:
  explicit TfrmChatRoomMacro(QWidget* aOwner = nullptr);
  void init(std::shared_ptr<TChatRoom> aChatRoom, TMacroMgr* aMacroMgr);
  // Adds the room's macro; a room already there is refused in a message
  // box.
  void btnAddClick();

  TFrameFormSubDefault* FrameFormSubDefault1 = nullptr;
  QLabel* lbMent = nullptr;
  TFrameMacro* TFrameMacro1 = nullptr;
  QPushButton* btnAdd = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;

 private:
  std::shared_ptr<TChatRoom> FChatRoom;
  TMacroMgr* FMacroMgr = nullptr;
};

// Places a dialog that the talk view opens from its room menu: its left edge
// half the view's width left of aMouse and its top at aMouse, moved wholly
// onto the screen of the view's window where that would cross an edge (a
// view near the screen's right edge would otherwise open the 500-wide
// add-members dialog partly past it), there kRoomDialogScreenGap pixels off
// the edges.
inline constexpr int kRoomDialogScreenGap = 8;
void PlaceRoomDialog(QWidget& aDialog, const QWidget& aView, QPoint aMouse);

}  // namespace talk
