// The home screen's list tabs as widgets: the contact list, the chat-room
// list, the groupware menus and the meeting list. Each is a thin view over
// its presenter (user_list.h, chat_room_list.h, gw_tab.h, va_list.h): a list
// view with its row delegate, the search box or bottom bar, the menus and
// the timers. Main thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "comm/protocol/cmd.h"
#include "ui/home/home_tab.h"

class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPixmap;
class QPushButton;
class QToolButton;

namespace talk {

class IHomeTimer;
class TChatRoom;
class TChatRoomListPresenter;
class TGWPlugInItemList;
class TGWTabPresenter;
class TListRowDelegate;
class TUserListPresenter;
class TVAChatRoomListPresenter;
struct TUserListEnv;
struct TVARoomFields;

// A tab factory for the home frame: a tab class whose constructor takes
// the context.
template <class T>
THomeTabBase* MakeHomeTab(const THomeTabContext& aContext) {
  return new T(aContext);
}

// ---------------------------------------------------------------- contacts

class TfmUserList : public THomeTabBase {
 public:
  explicit TfmUserList(const THomeTabContext& aContext);
  // With its own surroundings (the custom chart's editor, tests, benchmarks).
  TfmUserList(const THomeTabContext& aContext, TUserListEnv aEnv);
  ~TfmUserList() override;

  void init() override { init(tvuView); }
  void init(EUserUIMode aMode);
  void TabChanged(bool aActive) override;
  void updateBuddyProfile(TBuddy* aBuddy) override;
  void updateBuddyState(TBuddy* aBuddy) override;
  void doSearch(const QString& aText);
  void doSelectedItemShowChatRoom();
  std::string getSelectedUserId() const;
  void doDeleteUserItem(const std::string& aTalkId);
  TUserListPresenter& Presenter() { return *FPresenter; }
  // What the home frame handed to the tab.

  QLineEdit* edtSearch = nullptr;
  QToolButton* btnSearchClear = nullptr;
  QListView* lvUserList = nullptr;
  // Opens a contact's profile window (the picture of a row was clicked).
  std::function<void(TBuddy* aBuddy)> ShowProfile;
  // The talk id of the selected row; empty when none.
  std::string getSelectedTalkId() const;
  // Starts the platform's drag of a contact row (Ctrl held, left button,
  // home tab only) with the row's picture; a chat window's input or page
  // takes the drag's source as an invitation of the selected contact.
  std::function<void(QWidget* aSource, const QPixmap& aImage)> BeginComponentDrag;
  // "직급 변경" of the custom chart's editor (mode tvuMake): the editor
  // asks for the contact's new position.
  std::function<void(TBuddy* aBuddy)> ChangePosition;
  // The context menus: the home tab's, and the chart editor's.
  QMenu* pmUserListMenu = nullptr;
  QMenu* pmMakeMode = nullptr;

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  int SelectedRow() const;
  void ScrollChanged();
  void RequestThumbnails();
  void ShowMenu(const QPoint& aGlobal);
  void StartRowDrag();

  std::unique_ptr<TUserListPresenter> FPresenter;
  TListRowDelegate* FDelegate = nullptr;
  std::unique_ptr<IHomeTimer> tmProfDnDelay;
};

// ---------------------------------------------------------------- chat rooms

// The question before all custom room titles are reset: "확  인" closes it
// with 1, "취소" and Escape with 2.
class TClearRoomTitleDlg : public QDialog {
 public:
  explicit TClearRoomTitleDlg(QWidget* aOwner);
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;
};

class TfmChatRoomList : public THomeTabBase {
 public:
  explicit TfmChatRoomList(const THomeTabContext& aContext);
  ~TfmChatRoomList() override;

  void init() override;
  void TabChanged(bool aActive) override;
  void onChatRoomModEvent(TChatRoom& aChatRoom);
  void onChatRoomDelEvent(const std::string& aRoomId);
  void OnMsgUnreadCntEvent(const std::string& aRoomId, int aCount);
  void updateChatRoomTitle(TChatRoom& aChatRoom);
  void updateBuddyProfile(TBuddy* aBuddy) override;
  void updateBuddyState(TBuddy* aBuddy) override;
  void showChatRoom(const std::string& aRoomId);
  TChatRoomListPresenter& Presenter() { return *FPresenter; }

  QListView* lvChatRoomList = nullptr;
  QLabel* Image1 = nullptr;         // the badge sprite: transparent, red badge
  QWidget* coutRoomUpd = nullptr;   // the note after the room table was rebuilt
  QMenu* pmChatListMenu = nullptr;  // rebuilt at each opening
  // Runs a dialog of the tab modally (tests replace it); its result.
  std::function<int(QDialog&)> ExecDialog;
  // "대화방 타이틀 모두 초기화": the question, then the reset and the titles.
  void acClearRoomTitle();

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  void ScrollChanged();
  void LoadVisiblePictures();
  std::string SelectedRoomId() const;
  void ShowMenu(const QPoint& aGlobal);

  THomeTabContext FContext;
  std::unique_ptr<TChatRoomListPresenter> FPresenter;
  std::unique_ptr<IHomeTimer> tmUpdList;
  std::unique_ptr<IHomeTimer> FMsgRecvTimeUpdateTimer;
  int FRoomTitleChangeMsgSubsID = -1;
};

// ---------------------------------------------------------------- groupware

class TfmGW : public THomeTabBase {
 public:
  explicit TfmGW(const THomeTabContext& aContext);
  ~TfmGW() override;

  void PluginUpdate(const TGWPlugInItemList& aList);
  void UpdateAllItems(const TGWPlugInItemList& aList);
  void GWMsgCountEvent(int aCount);
  void setUserId(const std::string& aValue);
  void setUserPw(const std::string& aValue);
  TGWTabPresenter& Presenter() { return *FPresenter; }

  QListView* lbPluginList = nullptr;

 private:
  void ApplyVisibility();
  THomeTabContext FContext;
  std::unique_ptr<TGWTabPresenter> FPresenter;
};

// ---------------------------------------------------------------- meetings

class TfmVAChatRoomList : public THomeTabBase {
 public:
  explicit TfmVAChatRoomList(const THomeTabContext& aContext);
  ~TfmVAChatRoomList() override;

  void init() override;
  void onChatRoomAddEvent(TChatRoom& aChatRoom);
  void onChatRoomModEvent(TChatRoom& aChatRoom);
  void onChatRoomDelEvent(const std::string& aRoomId);
  TVAChatRoomListPresenter& Presenter() { return *FPresenter; }
  // The enter button's place in a row of this width (in row coordinates).
  static QRect EnterButtonRect(const QRect& aRow);

  QListView* lbVAChatRoomList = nullptr;
  QPushButton* btClose = nullptr;
  QMenu* pmChatListMenu = nullptr;  // "나가기"

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  void ShowMenu(const QPoint& aGlobal);
  THomeTabContext FContext;
  std::unique_ptr<TVAChatRoomListPresenter> FPresenter;
};

}  // namespace talk
