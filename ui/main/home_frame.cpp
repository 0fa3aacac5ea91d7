#include "ui/main/home_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/addons/plugin_app_intf.h"
#include "core/chart/gw_plugin.h"
#include "core/chart/org_chart_mgr.h"
#include "core/session/talk_mgr.h"
#include "foundation/runtime/logger.h"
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

TFrameListTab::TFrameListTab(QWidget* aParent) : TFrameTabBase(aParent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  ListView = new QListWidget(this);
  ListView->setFrameShape(QFrame::NoFrame);
  layout->addWidget(ListView);
}

void TFrameListTab::TabChanged(bool aActive) {
  FLastActive = aActive;
  ++FTabChangedCount;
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
  // Unbind what init bound: the managers outlive this screen.
  // Only the manager bound at init, and only while the session still holds
  // it (a later session's manager belongs to a later home screen).
  if (FBoundChart && FTalkMgr && FTalkMgr->OrgChartMgr() == FBoundChart) {
    TOrgChartMgr* chart = FBoundChart;
    chart->FOnGWMsgCountEvent = nullptr;
    chart->FOnGWPlugInItemUpdate = nullptr;
    chart->FOnPluginUpdateEvent = nullptr;
  }
  for (auto& frame : FTabFrames) {
    delete frame;
    frame = nullptr;
  }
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

  // 1. Slots cleared, the groupware badge hidden, the icons bound.
  FTabFrames.fill(nullptr);
  imgBadgeGW->hide();
  for (int i = 0; i < tmMaxCount; ++i)
    QObject::connect(MenuIcons[i], &QToolButton::clicked, this, [this, i] { onTabMenuClick(i); });
  // 2-8. The tabs (each an empty list until its content is built).
  for (int i = 0; i < tmMaxCount; ++i) {
    auto* tab = new TFrameListTab(TabLayouts[i]);
    tab->SetOwnerForm(FOwnerForm);
    TabLayouts[i]->layout()->addWidget(tab);
    FTabFrames[i] = tab;
  }
  if (chart) {
    chart->FOnGWMsgCountEvent = [this](int aCount) { onGWMsgCountEvent(aCount); };
    chart->FOnGWPlugInItemUpdate = [this](TGWPlugInItemList& aList) {
      OnGWMenuItemAllUpdate(aList.GetTotalBadgeCount());
    };
    chart->FOnPluginUpdateEvent = [this](TGWPlugInItemList&) { doMenuEnableCheck(); };
    FBoundChart = chart;
    onGWMsgCountEvent(chart->GWMailCnt());
  }
  // 9. Icons, layouts, the contact tab, the hints.
  doMenuEnableCheck();
  for (QWidget* ly : TabLayouts) ly->hide();
  setTabMenu(tmUserList);
  for (int i = 0; i < tmMaxCount; ++i)
    MenuIcons[i]->setToolTip(QString::fromUtf8(kHomeIcons[i].Hint));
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
  MenuIcons[aTab]->setIcon(QIcon(TabIconImage(name)));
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
}

void TfmMain::onMsgUnreadTotalCntEvent(int aCnt) {
  ShowBadge(imgBadgeChat, aCnt);
}

void TfmMain::onGWMsgCountEvent(int aMsgCount) {
  ShowBadge(imgBadgeGW, aMsgCount);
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
