// The home screen (TfmMain): a tab bar of up to six icons (contacts,
// organisation chart, chat rooms, groupware, meetings, more) with the unread
// badges of the chat-room and groupware icons, and under it the frame of the
// chosen tab. The groupware icon shows only when the organisation has a
// groupware plug-in, the meeting icon only when the meeting add-on is
// enabled. The home frame binds the room manager's and the chart manager's
// events and hands each to the tabs that show the data. Tabs come from
// factories (THomeEnv::Tabs): a tab whose content is not built yet is a
// TFrameListTab, an empty list. Adding a tab is one line where the home
// screen is made: env.Tabs[tmMore] = MakeHomeTab<TfmMore>; (the class
// derives from THomeTabBase and takes a THomeTabContext). Main thread only.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/export/export_work.h"
#include "ui/home/home_tab.h"

class QLabel;
class QListWidget;
class QToolButton;

namespace talk {

class TBuddy;
class TChatRoom;
class TChatRoomMgr;
class TOrgChartMgr;
class TTalkMgr;
class TfmChatRoomList;
class TfmGW;
class TfmUserList;
class TfmVAChatRoomList;

enum ETabMenu : uint8_t {
  tmUserList = 0,
  tmOrgChart = 1,
  tmChatList = 2,
  tmGW = 3,
  tmVAChatList = 4,
  tmMore = 5,
  tmMaxCount = 6
};

// A badge's text for a count: "" hides it (0 or less), "99+" from 100.
std::string BadgeText(int aCount);
// The tab after aCurrent (Tab key), skipping the icons that are hidden.
ETabMenu NextTabMenu(ETabMenu aCurrent, bool aOrgVisible, bool aGWVisible, bool aVAVisible);
// The icon strip's width: 60 for each visible icon.
int MenuStripWidth(bool aGWVisible, bool aVAVisible);

// A tab showing one list (empty until its content is built).
class TFrameListTab : public THomeTabBase {
 public:
  explicit TFrameListTab(const THomeTabContext& aContext);
  QListWidget* ListView = nullptr;
};

// Where the home frame reads what it shows; init fills the unset ones from
// the session manager (TalkMgr) and the add-on registry.
using THomeTabFactory = std::function<THomeTabBase*(const THomeTabContext&)>;

struct THomeEnv {
  std::function<bool()> IsExistGWPlugin;
  std::function<bool()> IsMeetingEnabled;
  std::function<void(const std::string&)> LogError;
  // The main window's small popup next to a control.
  std::function<void(QWidget* aTarget, const std::string& aText)> ShowPopupEtc;
  // The tab of each slot; unset slots get the built-in tabs (contacts, chat
  // rooms, groupware, meetings) or an empty list (chart, more).
  std::array<THomeTabFactory, tmMaxCount> Tabs;
  // The chat-room list's room dialogs; unset ones are the chat window
  // layer's dialogs over the session.
  THomeRoomDialogs RoomDialogs;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("IsExistGWPlugin", IsExistGWPlugin);
    aVisit("IsMeetingEnabled", IsMeetingEnabled);
    aVisit("LogError", LogError);
    aVisit("ShowPopupEtc", ShowPopupEtc);
    aVisit("Tabs", Tabs);
  }
};

// The export dialogs' environment over the session aMgr (its database,
// account and personal room titles), made for each export.
TExportEnv SessionExportEnv(TTalkMgr& aMgr);

class TfmMain : public QWidget {
 public:
  explicit TfmMain(QWidget* aParent = nullptr);
  ~TfmMain() override;

  void SetTalkMgr(TTalkMgr* aTalkMgr) { FTalkMgr = aTalkMgr; }
  void SetOwnerForm(QWidget* aForm) { FOwnerForm = aForm; }
  // Builds the tabs, binds the organisation chart manager's groupware
  // events and opens the contact tab. Once.
  void init(THomeEnv aEnv = {});
  // The environment init completed (the unset members given their
  // defaults).
  const THomeEnv& Env() const { return FEnv; }

  void setTabMenu(ETabMenu Value);
  void showNextTabMenu();
  void onTabMenuClick(int aTag);
  void doMenuEnableCheck();

  // Badges.
  void onMsgUnreadTotalCntEvent(int aCnt);
  void onGWMsgCountEvent(int aMsgCount);
  void OnGWMenuItemAllUpdate(int aTotalBadgeCount);

  // Contact changes from the main window, handed to every tab.
  void updateBuddyProfile(TBuddy* aBuddy);
  void updateBuddyState(TBuddy* aBuddy);

  THomeTabBase* TabFrame(ETabMenu aTab) const { return FTabFrames[aTab]; }
  // What the tab in aTab's slot is made with (init's environment given).
  THomeTabContext TabContext(ETabMenu aTab) const;
  // The built-in tabs (null where a slot holds another class).
  TfmChatRoomList* FrameChatRoomList() const;
  TfmGW* FrameGW() const;
  TfmVAChatRoomList* FrameVAChatRoomList() const;

  QWidget* Layout1 = nullptr;  // the tab bar
  QWidget* lyMenuIcons = nullptr;
  std::array<QToolButton*, tmMaxCount> MenuIcons{};
  QLabel* imgBadgeChat = nullptr;
  QLabel* lbMsgTotalBadge = nullptr;
  QLabel* imgBadgeGW = nullptr;
  QLabel* lbGWTotalBadge = nullptr;
  std::array<QWidget*, tmMaxCount> TabLayouts{};

 protected:
  void paintEvent(QPaintEvent* aEvent) override;

 private:
  void SetIconImage(ETabMenu aTab, bool aChosen);
  void ShowBadge(QLabel* aBadge, int aCount);
  void LogError(const std::string& aText);
  void BindRoomEvents(TChatRoomMgr* aRooms);
  void FillRoomDialogs(THomeRoomDialogs& aDialogs);
  void onOrgChartUpdateEvent(const TJson* aOrgChartJson, bool aIsCustom);

  TTalkMgr* FTalkMgr = nullptr;
  QWidget* FOwnerForm = nullptr;
  std::array<THomeTabBase*, tmMaxCount> FTabFrames{};
  ETabMenu FTabMenu = tmUserList;
  THomeEnv FEnv;
  TOrgChartMgr* FBoundChart = nullptr;
  TChatRoomMgr* FBoundRooms = nullptr;
};

}  // namespace talk
