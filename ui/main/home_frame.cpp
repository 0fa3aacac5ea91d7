#include "ui/main/home_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "comm/account/client_setting.h"
#include "core/addons/plugin_app_intf.h"
#include "core/chart/gw_plugin.h"
#include "core/chart/org_chart_mgr.h"
#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/session/talk_mgr.h"
#include "core/settings/indv_settings.h"
#include "foundation/runtime/logger.h"
#include "platform/qt/screen_place.h"
#include "ui/chat/chat_room_info.h"
#include "ui/chat/export_dialogs.h"
#include "ui/chat/room_dialogs.h"
#include "ui/home/chat_room_list.h"
#include "ui/home/home_tabs.h"
#include "ui/main/main_images.h"

namespace talk {

namespace {

struct THomeIcon {
  const char* Name;
  const char* Hint;
  const char* Image;
  int Width;
};
// Left to right, indexed by ETabMenu.
constexpr THomeIcon kHomeIcons[tmMaxCount] = {
    {"btnUserList", "친구", "userlist", 60},     {"btnOrganizationChart", "조직도", "orgchart", 60},
    {"btnChatList", "대화목록", "chatlist", 60}, {"btnGW", "그룹웨어", "gw", 60},
    {"btnVAChatList", "화상회의", "va", 60},     {"btnMore", "더보기", "more", 50},
};
constexpr const char* kHomeLayoutNames[tmMaxCount] = {"lyUserList", "lyOrgChart",   "lyChatList",
                                                      "lyGW",       "lyVAChatList", "lyMore"};
constexpr QRgb kHomeBarFill = 0xFFF0F0F0;
constexpr QRgb kHomeBarTopLine = 0xFFC7C5C5;
constexpr QRgb kHomeBarBottomLine = 0xFFDFDADB;
constexpr int kHomeBarHeight = 42;

QLabel* NewBadge(QWidget* aIcon) {
  auto* badge = new QLabel(aIcon);
  badge->setGeometry(30, 2, 22, 16);
  badge->setAlignment(Qt::AlignCenter);
  badge->setAttribute(Qt::WA_TransparentForMouseEvents);
  badge->setStyleSheet(
      "QLabel { background: #F0483E; color: white; border-radius: 8px; font-size: 11px; "
      "font-family: \"맑은 고딕\"; }");
  badge->hide();
  return badge;
}

}  // namespace

std::string BadgeText(int aCount) {
  if (aCount <= 0) return {};
  if (aCount >= 100) return "99+";
  return std::to_string(aCount);
}

ETabMenu NextTabMenu(ETabMenu aCurrent, bool aOrgVisible, bool aGWVisible, bool aVAVisible) {
  switch (aCurrent) {
    case tmUserList:
      return aOrgVisible ? tmOrgChart : tmChatList;
    case tmOrgChart:
      return tmChatList;
    case tmChatList:
      return aGWVisible ? tmGW : aVAVisible ? tmVAChatList : tmMore;
    case tmGW:
      return aVAVisible ? tmVAChatList : tmMore;
    case tmVAChatList:
      return tmMore;
    default:
      return tmUserList;
  }
}

int MenuStripWidth(bool aGWVisible, bool aVAVisible) {
  return 60 * (4 + (aGWVisible ? 1 : 0) + (aVAVisible ? 1 : 0));
}

// ------------------------------------------------------------ TFrameListTab

TFrameListTab::TFrameListTab(const THomeTabContext& aContext) : THomeTabBase(aContext.Parent) {
  SetOwnerForm(aContext.OwnerForm);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  ListView = new QListWidget(this);
  ListView->setFrameShape(QFrame::NoFrame);
  layout->addWidget(ListView);
}

// ------------------------------------------------------------ TfmMain

TfmMain::TfmMain(QWidget* aParent) : QWidget(aParent) {
  setObjectName("fmMain");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  Layout1 = new QWidget(this);
  Layout1->setObjectName("Layout1");
  Layout1->setFixedHeight(41);
  auto* bar = new QHBoxLayout(Layout1);
  bar->setContentsMargins(0, 1, 0, 1);
  lyMenuIcons = new QWidget(Layout1);
  auto* icons = new QHBoxLayout(lyMenuIcons);
  icons->setContentsMargins(0, 0, 0, 0);
  icons->setSpacing(0);
  for (int i = 0; i < tmMaxCount; ++i) {
    auto* b = new QToolButton(lyMenuIcons);
    b->setObjectName(kHomeIcons[i].Name);
    b->setFixedSize(kHomeIcons[i].Width, 40);
    b->setIconSize(QSize(60, 40));
    b->setAutoRaise(true);
    b->setProperty("Tag", i);
    b->setStyleSheet("QToolButton { border: none; background: transparent; }");
    icons->addWidget(b);
    MenuIcons[i] = b;
  }
  imgBadgeChat = NewBadge(MenuIcons[tmChatList]);
  lbMsgTotalBadge = imgBadgeChat;
  imgBadgeGW = NewBadge(MenuIcons[tmGW]);
  lbGWTotalBadge = imgBadgeGW;
  bar->addStretch();
  bar->addWidget(lyMenuIcons);
  bar->addStretch();
  outer->addWidget(Layout1);
  for (int i = 0; i < tmMaxCount; ++i) {
    auto* ly = new QWidget(this);
    ly->setObjectName(kHomeLayoutNames[i]);
    auto* l = new QVBoxLayout(ly);
    l->setContentsMargins(0, 0, 0, 0);
    ly->hide();
    outer->addWidget(ly, 1);
    TabLayouts[i] = ly;
    SetIconImage(static_cast<ETabMenu>(i), false);
  }
}

TfmMain::~TfmMain() {
  // Unbind what init bound: the managers outlive this screen. Only the
  // managers bound at init, and only while the session still holds them (a
  // later session's managers belong to a later home screen).
  if (FBoundChart && FTalkMgr && FTalkMgr->OrgChartMgr() == FBoundChart) {
    TOrgChartMgr* chart = FBoundChart;
    chart->FOnGWMsgCountEvent = nullptr;
    chart->FOnGWPlugInItemUpdate = nullptr;
    chart->FOnPluginUpdateEvent = nullptr;
    chart->FOnPluginApiUpdateEvent = nullptr;
    chart->FOnOrgChartUpdateEvent = nullptr;
  }
  if (FBoundRooms && FTalkMgr && FTalkMgr->ChatRoomMgr() == FBoundRooms) {
    FBoundRooms->FOnChatRoomAddEvent = nullptr;
    FBoundRooms->FOnChatRoomModEvent = nullptr;
    FBoundRooms->FOnChatRoomDelEvent = nullptr;
    FBoundRooms->FOnMsgUnreadCntEvent = nullptr;
    FBoundRooms->FOnChatRoomTitleUpdateEvent = nullptr;
  }
  try {
    if (TfmChatRoomList* rooms = FrameChatRoomList())
      rooms->Presenter().FMsgUnreadTotalCntEvent = nullptr;
    for (auto& frame : FTabFrames) {
      delete frame;
      frame = nullptr;
    }
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string("TfmMain Destroy Exception:") + e.what());
  }
}

THomeTabContext TfmMain::TabContext(ETabMenu aTab) const {
  THomeTabContext ctx;
  ctx.Parent = TabLayouts[aTab];
  ctx.OwnerForm = FOwnerForm;
  ctx.TalkMgr = FTalkMgr;
  ctx.ShowPopupEtc = FEnv.ShowPopupEtc;
  ctx.RoomDialogs = FEnv.RoomDialogs;
  return ctx;
}

TfmChatRoomList* TfmMain::FrameChatRoomList() const {
  return dynamic_cast<TfmChatRoomList*>(FTabFrames[tmChatList]);
}
TfmGW* TfmMain::FrameGW() const {
  return dynamic_cast<TfmGW*>(FTabFrames[tmGW]);
}
TfmVAChatRoomList* TfmMain::FrameVAChatRoomList() const {
  return dynamic_cast<TfmVAChatRoomList*>(FTabFrames[tmVAChatList]);
}

void TfmMain::LogError(const std::string& aText) {
  if (FEnv.LogError)
    FEnv.LogError(aText);
  else
    vorel::AddLog(vorel::lolError, aText);
}

void TfmMain::init(THomeEnv aEnv) {
  FEnv = std::move(aEnv);
  TOrgChartMgr* chart = FTalkMgr ? FTalkMgr->OrgChartMgr() : nullptr;
  if (!FEnv.IsExistGWPlugin)
    FEnv.IsExistGWPlugin = [chart] { return chart && chart->IsExistGWPlugin(); };
  if (!FEnv.IsMeetingEnabled)
    FEnv.IsMeetingEnabled = [] {
      return TPlugInAppIntf::getPluginAppInfo(TPluginAppType::patVA) != nullptr;
    };
  const THomeTabFactory builtIn[tmMaxCount] = {
      MakeHomeTab<TfmUserList>, MakeHomeTab<TFrameListTab>,     MakeHomeTab<TfmChatRoomList>,
      MakeHomeTab<TfmGW>,       MakeHomeTab<TfmVAChatRoomList>, MakeHomeTab<TFrameListTab>};
  for (int i = 0; i < tmMaxCount; ++i)
    if (!FEnv.Tabs[i]) FEnv.Tabs[i] = builtIn[i];
  FillRoomDialogs(FEnv.RoomDialogs);

  // 1. Slots cleared, the groupware badge hidden, the icons bound.
  FTabFrames.fill(nullptr);
  imgBadgeGW->hide();
  for (int i = 0; i < tmMaxCount; ++i)
    QObject::connect(MenuIcons[i], &QToolButton::clicked, this, [this, i] { onTabMenuClick(i); });
  // 2. The room manager's events.
  BindRoomEvents(FTalkMgr ? FTalkMgr->ChatRoomMgr() : nullptr);
  auto place = [this](ETabMenu aTab) {
    THomeTabBase* tab = FEnv.Tabs[aTab](TabContext(aTab));
    TabLayouts[aTab]->layout()->addWidget(tab);
    FTabFrames[aTab] = tab;
    return tab;
  };
  // 3. Contacts.
  place(tmUserList)->init();
  // 4. The organisation chart and the chart manager's events.
  place(tmOrgChart)->init();
  if (chart) {
    chart->FOnOrgChartUpdateEvent = [this](const TJson* aDoc, bool aIsCustom) {
      onOrgChartUpdateEvent(aDoc, aIsCustom);
    };
    chart->FOnPluginApiUpdateEvent = [this](const TGWPluginApis& aApis) {
      if (FTabFrames[tmOrgChart]) FTabFrames[tmOrgChart]->OrgChartApisUpdate(aApis);
    };
    chart->FOnGWMsgCountEvent = [this](int aCount) { onGWMsgCountEvent(aCount); };
    chart->FOnGWPlugInItemUpdate = [this](TGWPlugInItemList& aList) {
      OnGWMenuItemAllUpdate(aList.GetTotalBadgeCount());
      if (TfmGW* gw = FrameGW()) gw->UpdateAllItems(aList);
    };
    FBoundChart = chart;
    if (chart->OrgChartJson()) FTabFrames[tmOrgChart]->OrgChartApisUpdate(chart->GWPluginApis());
  }
  // 5. Chat rooms: the total unread count goes to the badge.
  THomeTabBase* chat = place(tmChatList);
  if (TfmChatRoomList* rooms = FrameChatRoomList())
    rooms->Presenter().FMsgUnreadTotalCntEvent = [this](int aCnt) {
      onMsgUnreadTotalCntEvent(aCnt);
    };
  chat->init();
  // 6. Groupware.
  place(tmGW);
  if (TfmGW* gw = FrameGW(); gw && FTalkMgr && FTalkMgr->ClientSetting()) {
    gw->setUserId(FTalkMgr->ClientSetting()->getUserId());
    gw->setUserPw(FTalkMgr->ClientSetting()->getUserPw());
  }
  FTabFrames[tmGW]->init();
  if (chart) {
    chart->FOnPluginUpdateEvent = [this](TGWPlugInItemList& aList) {
      if (TfmGW* gw = FrameGW()) gw->PluginUpdate(aList);
      doMenuEnableCheck();
    };
    if (TfmGW* gw = FrameGW()) gw->PluginUpdate(chart->GWPluginList());
    onGWMsgCountEvent(chart->GWMailCnt());
  }
  // 7, 8. Meetings, more.
  place(tmVAChatList)->init();
  place(tmMore)->init();
  // 9. Icons, layouts, the contact tab, the hints.
  doMenuEnableCheck();
  for (QWidget* ly : TabLayouts) ly->hide();
  setTabMenu(tmUserList);
  // The icons show pictures only: their hints name them for screen readers.
  for (int i = 0; i < tmMaxCount; ++i) {
    MenuIcons[i]->setToolTip(QString::fromUtf8(kHomeIcons[i].Hint));
    MenuIcons[i]->setAccessibleName(QString::fromUtf8(kHomeIcons[i].Hint));
  }
}

TExportEnv SessionExportEnv(TTalkMgr& aMgr) {
  TExportEnv env;
  env.Db = aMgr.DBMgr();
  if (aMgr.ClientSetting()) env.MyUserID = aMgr.ClientSetting()->getUserId();
  if (aMgr.BuddyMgr() && aMgr.BuddyMgr()->MyBuddy())
    env.MyTalkUserID = aMgr.BuddyMgr()->MyBuddy()->getTalkUserId();
  env.RoomTitle = [](const std::string& aRoomId) { return TIndvSettings::getRoomTitle(aRoomId); };
  return env;
}

void TfmMain::FillRoomDialogs(THomeRoomDialogs& aDialogs) {
  TTalkMgr* mgr = FTalkMgr;
  if (!mgr) return;
  // Placed at the mouse: the left edge half the tab's width left of it.
  // Kept wholly on the screen of the window.
  const auto place = [this](QDialog& aDialog, QPoint aAt) {
    const int half = FTabFrames[tmChatList] ? FTabFrames[tmChatList]->width() / 2 : 0;
    vorel::PlaceOnParentScreen(aDialog, QPoint(aAt.x() - half, aAt.y()), this);
  };
  const auto exportEnv = [mgr] { return SessionExportEnv(*mgr); };
  if (!aDialogs.ShowRoomInfo)
    aDialogs.ShowRoomInfo = [this, mgr, place](const std::string& aRoomId, QPoint aAt) {
      auto room = mgr->ChatRoomMgr() ? mgr->ChatRoomMgr()->getChatRoom(aRoomId) : nullptr;
      if (!room) return;
      TfrmChatRoomInfo dlg(FOwnerForm);
      dlg.init(room);
      place(dlg, aAt);
      dlg.exec();
    };
  if (!aDialogs.ShowRoomSetting)
    aDialogs.ShowRoomSetting = [this, mgr, place](const std::string& aRoomId, QPoint aAt) {
      auto room = mgr->ChatRoomMgr() ? mgr->ChatRoomMgr()->getChatRoom(aRoomId) : nullptr;
      if (!room) return;
      TfrmChatRoomSetting dlg(FOwnerForm);
      dlg.edtRoomTitle->setText(QString::fromStdString(room->GetRoomTitle()));
      place(dlg, aAt);
      const int result = dlg.exec();
      // The room again: it may have gone while the dialog was open.
      room = mgr->ChatRoomMgr() ? mgr->ChatRoomMgr()->getChatRoom(aRoomId) : nullptr;
      if (room) ApplyRoomTitleDialog(*room, result, dlg.edtRoomTitle->text().toStdString());
    };
  if (!aDialogs.ExportRoom)
    aDialogs.ExportRoom = [this, mgr, place, exportEnv](const std::string& aRoomId, QPoint aAt) {
      if (!mgr->DBMgr()) return;
      auto info = mgr->DBMgr()->getChatRoomInfoWithRoomID(aRoomId);
      if (!info) return;
      TfrmExportRoomMsg dlg(FOwnerForm);
      dlg.ExportEnv = exportEnv();
      dlg.DefaultExportDir = mgr->DefaultExportDir();
      dlg.ChatRoomInfo = std::move(info);
      place(dlg, aAt);
      dlg.exec();
    };
  if (!aDialogs.ExportAllRooms)
    aDialogs.ExportAllRooms = [this, mgr, place, exportEnv](QPoint aAt) {
      if (!mgr->DBMgr()) return;
      TFrmExportAllRoomMsg dlg(FOwnerForm);
      dlg.ExportEnv = exportEnv();
      dlg.DefaultExportDir = mgr->DefaultExportDir();
      place(dlg, aAt);
      dlg.exec();
    };
}

void TfmMain::BindRoomEvents(TChatRoomMgr* aRooms) {
  if (!aRooms) return;
  FBoundRooms = aRooms;
  const auto isVM = [](const std::string& aRoomId) { return getRoomType(aRoomId) == rtVM; };
  aRooms->FOnChatRoomAddEvent = [this, isVM](TChatRoom& aRoom) {
    if (isVM(aRoom.RoomId())) {
      if (auto* va = FrameVAChatRoomList()) va->onChatRoomAddEvent(aRoom);
    } else if (auto* chat = FrameChatRoomList()) {
      chat->onChatRoomModEvent(aRoom);
    }
  };
  aRooms->FOnChatRoomModEvent = [this, isVM](TChatRoom& aRoom) {
    if (isVM(aRoom.RoomId())) {
      if (auto* va = FrameVAChatRoomList()) va->onChatRoomModEvent(aRoom);
    } else if (auto* chat = FrameChatRoomList()) {
      chat->onChatRoomModEvent(aRoom);
    }
  };
  aRooms->FOnChatRoomDelEvent = [this, isVM](const std::string& aRoomId) {
    if (isVM(aRoomId)) {
      if (auto* va = FrameVAChatRoomList()) va->onChatRoomDelEvent(aRoomId);
    } else if (auto* chat = FrameChatRoomList()) {
      chat->onChatRoomDelEvent(aRoomId);
    }
  };
  aRooms->FOnMsgUnreadCntEvent = [this, isVM](const std::string& aRoomId, int aCnt) {
    // The meeting tab shows no unread counts.
    if (isVM(aRoomId)) return;
    if (auto* chat = FrameChatRoomList()) chat->OnMsgUnreadCntEvent(aRoomId, aCnt);
  };
  aRooms->FOnChatRoomTitleUpdateEvent = [this](TChatRoom& aRoom) {
    if (auto* chat = FrameChatRoomList()) chat->updateChatRoomTitle(aRoom);
  };
}

void TfmMain::onOrgChartUpdateEvent(const TJson* aOrgChartJson, bool aIsCustom) {
  TBuddyMgr* buddies = FTalkMgr ? FTalkMgr->BuddyMgr() : nullptr;
  const std::string myName =
      buddies && buddies->MyBuddy() ? buddies->MyBuddy()->getUserName() : std::string();
  std::string orgName;
  if (aOrgChartJson && FTabFrames[tmOrgChart])
    orgName = FTabFrames[tmOrgChart]->doOrgChartUpdate(*aOrgChartJson, aIsCustom);
  if (FTabFrames[tmMore]) FTabFrames[tmMore]->onOrgChartOptionChangeEvent();
  doMenuEnableCheck();
  if (!aIsCustom && !orgName.empty() && orgName != myName && FTalkMgr) {
    vorel::AddLog(vorel::lolDebug, "Talk UserName : " + myName + ", Org UserName : " + orgName);
    FTalkMgr->GWOrgChartUpdated(orgName);
  }
}

void TfmMain::updateBuddyProfile(TBuddy* aBuddy) {
  for (ETabMenu t : {tmUserList, tmOrgChart, tmChatList, tmVAChatList, tmMore})
    if (FTabFrames[t]) FTabFrames[t]->updateBuddyProfile(aBuddy);
}

void TfmMain::updateBuddyState(TBuddy* aBuddy) {
  for (ETabMenu t : {tmUserList, tmOrgChart, tmChatList, tmVAChatList})
    if (FTabFrames[t]) FTabFrames[t]->updateBuddyState(aBuddy);
}

void TfmMain::doMenuEnableCheck() {
  const bool gw = FEnv.IsExistGWPlugin && FEnv.IsExistGWPlugin();
  const bool va = FEnv.IsMeetingEnabled && FEnv.IsMeetingEnabled();
  MenuIcons[tmGW]->setVisible(gw);
  MenuIcons[tmVAChatList]->setVisible(va);
  lyMenuIcons->setFixedWidth(MenuStripWidth(gw, va));
}

void TfmMain::SetIconImage(ETabMenu aTab, bool aChosen) {
  const std::string name = std::string(kHomeIcons[aTab].Image) + (aChosen ? "_en" : "_di");
  MenuIcons[aTab]->setIcon(TabIcon(name));
  MenuIcons[aTab]->setProperty("ImageName", QString::fromStdString(name));
}

void TfmMain::setTabMenu(ETabMenu Value) {
  Layout1->setFixedHeight(kHomeBarHeight);
  if (Value >= tmMaxCount) return;
  if (!FTabFrames[FTabMenu]) {
    LogError("TfmMain.setTabMenu / FTabFrams[FTabMenu] is nil! FTabMenu : " +
             std::to_string(FTabMenu));
    return;
  }
  if (!FTabFrames[Value]) {
    LogError("TfmMain.setTabMenu / FTabFrams[Value] is nil! Value : " + std::to_string(Value));
    return;
  }
  FTabFrames[FTabMenu]->TabChanged(false);
  SetIconImage(FTabMenu, false);
  TabLayouts[FTabMenu]->hide();
  FTabMenu = Value;
  SetIconImage(FTabMenu, true);
  TabLayouts[FTabMenu]->show();
  FTabFrames[FTabMenu]->TabChanged(true);
}

void TfmMain::onTabMenuClick(int aTag) {
  if (aTag >= 0 && aTag < tmMaxCount)
    setTabMenu(static_cast<ETabMenu>(aTag));
  else
    LogError("TfmMain.onTabMenuClick / TabMenu range over! Tag : " + std::to_string(aTag));
}

void TfmMain::showNextTabMenu() {
  setTabMenu(NextTabMenu(FTabMenu, !MenuIcons[tmOrgChart]->isHidden(), !MenuIcons[tmGW]->isHidden(),
                         !MenuIcons[tmVAChatList]->isHidden()));
}

void TfmMain::ShowBadge(QLabel* aBadge, int aCount) {
  const std::string text = BadgeText(aCount);
  aBadge->setText(QString::fromStdString(text));
  aBadge->setVisible(!text.empty());
  // A screen reader hears the count with the tab's name.
  aBadge->parentWidget()->setAccessibleDescription(QString::fromStdString(text));
}

void TfmMain::onMsgUnreadTotalCntEvent(int aCnt) {
  ShowBadge(imgBadgeChat, aCnt);
}

void TfmMain::onGWMsgCountEvent(int aMsgCount) {
  ShowBadge(imgBadgeGW, aMsgCount);
  if (TfmGW* gw = FrameGW()) gw->GWMsgCountEvent(aMsgCount);
}

void TfmMain::OnGWMenuItemAllUpdate(int aTotalBadgeCount) {
  ShowBadge(imgBadgeGW, aTotalBadgeCount);
}

void TfmMain::paintEvent(QPaintEvent*) {
  // The tab bar: its fill between a top and a bottom line.
  QPainter p(this);
  const QRect bar = Layout1->geometry();
  p.fillRect(bar, QColor::fromRgba(kHomeBarFill));
  p.fillRect(QRect(bar.left(), bar.top(), bar.width(), 1), QColor::fromRgba(kHomeBarTopLine));
  p.fillRect(QRect(bar.left(), bar.bottom(), bar.width(), 1), QColor::fromRgba(kHomeBarBottomLine));
}

}  // namespace talk
