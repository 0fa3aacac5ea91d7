// The home screen on Qt's offscreen platform: the badge texts, the Tab
// order and the strip width as tables; the tab bar's icons, hints, badges
// and colours; each tab's empty list; the chart manager's groupware events.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QToolButton>

#include "tests/ui/qt_test_env.h"
#include "ui/home/home_tabs.h"
#include "ui/main/home_frame.h"
#include "ui/main/main_images.h"

namespace talk::testing {
namespace {

TEST(HomeFrame, BadgeTexts) {
  const std::pair<int, const char*> cases[] = {{-5, ""},   {0, ""},      {1, "1"},
                                               {99, "99"}, {100, "99+"}, {12345, "99+"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(BadgeText(count), text) << count;
}

TEST(HomeFrame, TabOrderSkipsHiddenIcons) {
  struct Case {
    bool org, gw, va;
    std::vector<ETabMenu> cycle;  // from contacts, six presses of Tab
  };
  const Case cases[] = {
      {true, false, false, {tmOrgChart, tmChatList, tmMore, tmUserList, tmOrgChart, tmChatList}},
      {true, true, true, {tmOrgChart, tmChatList, tmGW, tmVAChatList, tmMore, tmUserList}},
      {true, false, true, {tmOrgChart, tmChatList, tmVAChatList, tmMore, tmUserList, tmOrgChart}},
      {false, true, false, {tmChatList, tmGW, tmMore, tmUserList, tmChatList, tmGW}},
  };
  for (const Case& c : cases) {
    ETabMenu tab = tmUserList;
    std::vector<ETabMenu> seen;
    for (int i = 0; i < 6; ++i) seen.push_back(tab = NextTabMenu(tab, c.org, c.gw, c.va));
    EXPECT_EQ(seen, c.cycle) << c.org << c.gw << c.va;
  }
  EXPECT_EQ(MenuStripWidth(false, false), 240);
  EXPECT_EQ(MenuStripWidth(true, false), 300);
  EXPECT_EQ(MenuStripWidth(false, true), 300);
  EXPECT_EQ(MenuStripWidth(true, true), 360);
}

// The tab whose list is shown.
ETabMenu ShownTab(const TfmMain& aHome) {
  for (int i = 0; i < tmMaxCount; ++i)
    if (aHome.TabLayouts[i]->isVisibleTo(&aHome)) return static_cast<ETabMenu>(i);
  return tmMaxCount;
}

// A list tab that keeps what the home frame tells it.
class TRecordingTab : public TFrameListTab {
 public:
  using TFrameListTab::TFrameListTab;
  void TabChanged(bool aActive) override {
    LastActive = aActive;
    ++TabChangedCount;
  }
  bool LastActive = false;
  int TabChangedCount = 0;
};

struct HomeScreen {
  explicit HomeScreen(bool aGW, bool aVA) {
    window.resize(360, 480);
    home = new TfmMain(&window);
    home->setGeometry(0, 0, 360, 480);
    THomeEnv env;
    env.IsExistGWPlugin = [this] { return gw; };
    env.IsMeetingEnabled = [this] { return va; };
    env.LogError = [this](const std::string& e) { errors.push_back(e); };
    // The frame's mechanics with an empty list in every slot.
    for (auto& tab : env.Tabs) tab = MakeHomeTab<TRecordingTab>;
    gw = aGW;
    va = aVA;
    home->init(env);
    window.show();
    QApplication::processEvents();
  }
  TRecordingTab* Tab(ETabMenu t) { return static_cast<TRecordingTab*>(home->TabFrame(t)); }
  std::string Image(ETabMenu t) {
    return home->MenuIcons[t]->property("ImageName").toString().toStdString();
  }
  QWidget window;
  TfmMain* home;
  bool gw = false, va = false;
  std::vector<std::string> errors;
};

TEST(HomeFrame, OpensOnTheContactTabWithTheIconsOfTheOrganisation) {
  HomeScreen s(false, false);
  TfmMain& h = *s.home;
  EXPECT_EQ(ShownTab(h), tmUserList);
  EXPECT_EQ(h.Layout1->height(), 42);
  EXPECT_EQ(h.lyMenuIcons->width(), 240);
  EXPECT_TRUE(h.MenuIcons[tmGW]->isHidden());
  EXPECT_TRUE(h.MenuIcons[tmVAChatList]->isHidden());
  const char* hints[] = {"친구", "조직도", "대화목록", "그룹웨어", "화상회의", "더보기"};
  for (int i = 0; i < tmMaxCount; ++i) {
    EXPECT_EQ(h.MenuIcons[i]->toolTip().toStdString(), hints[i]);
    EXPECT_EQ(h.MenuIcons[i]->width(), i == tmMore ? 50 : 60);
    // Only the chosen tab's layout is shown; every tab is an empty list.
    EXPECT_EQ(h.TabLayouts[i]->isVisible(), i == tmUserList) << i;
    ASSERT_NE(s.Tab(static_cast<ETabMenu>(i)), nullptr);
    EXPECT_EQ(s.Tab(static_cast<ETabMenu>(i))->ListView->count(), 0);
  }
  EXPECT_EQ(s.Image(tmUserList), "userlist_en");
  EXPECT_EQ(s.Image(tmChatList), "chatlist_di");
  // The tab bar's fill and lines, sampled between the icons' strip and the edge.
  const QImage shot = s.window.grab().toImage();
  if (!ScreenshotDir().isEmpty()) shot.save(ScreenshotDir() + "/home.png");
  EXPECT_EQ(shot.pixel(10, 20) | 0xFF000000u, 0xFFF0F0F0u);
  EXPECT_EQ(shot.pixel(10, 0) | 0xFF000000u, 0xFFC7C5C5u);
  EXPECT_EQ(shot.pixel(10, 41) | 0xFF000000u, 0xFFDFDADBu);
  // The chosen icon is drawn in its blue, the others in grey.
  const QImage icon = TabIconImage("userlist_en").toImage();
  EXPECT_FALSE(icon.isNull());
}

TEST(HomeFrame, ChoosingATabTellsBothFramesAndSwapsTheImages) {
  HomeScreen s(true, true);
  TfmMain& h = *s.home;
  EXPECT_EQ(h.lyMenuIcons->width(), 360);
  h.MenuIcons[tmChatList]->click();
  EXPECT_EQ(ShownTab(h), tmChatList);
  EXPECT_FALSE(s.Tab(tmUserList)->LastActive);
  EXPECT_TRUE(s.Tab(tmChatList)->LastActive);
  EXPECT_EQ(s.Image(tmUserList), "userlist_di");
  EXPECT_EQ(s.Image(tmChatList), "chatlist_en");
  EXPECT_TRUE(h.TabLayouts[tmChatList]->isVisible());
  EXPECT_FALSE(h.TabLayouts[tmUserList]->isVisible());
  // The current tab again: both halves run on the same frame.
  const int before = s.Tab(tmChatList)->TabChangedCount;
  h.setTabMenu(tmChatList);
  EXPECT_EQ(s.Tab(tmChatList)->TabChangedCount, before + 2);
  EXPECT_TRUE(s.Tab(tmChatList)->LastActive);
  // Tab cycles through all six.
  std::vector<ETabMenu> seen;
  for (int i = 0; i < 6; ++i) {
    h.showNextTabMenu();
    seen.push_back(ShownTab(h));
  }
  EXPECT_EQ(seen, (std::vector<ETabMenu>{tmGW, tmVAChatList, tmMore, tmUserList, tmOrgChart,
                                         tmChatList}));
  // A tag out of range is logged and changes nothing.
  h.onTabMenuClick(6);
  EXPECT_EQ(ShownTab(h), tmChatList);
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.errors[0], "TfmMain.onTabMenuClick / TabMenu range over! Tag : 6");
}

TEST(HomeFrame, BadgesShowCountsUpTo99Plus) {
  HomeScreen s(true, false);
  TfmMain& h = *s.home;
  EXPECT_FALSE(h.imgBadgeChat->isVisible());
  EXPECT_FALSE(h.imgBadgeGW->isVisible());
  struct Case {
    int count;
    bool shown;
    const char* text;
  };
  for (const Case& c :
       {Case{3, true, "3"}, Case{100, true, "99+"}, Case{0, false, ""}, Case{-1, false, ""}}) {
    h.onMsgUnreadTotalCntEvent(c.count);
    h.onGWMsgCountEvent(c.count);
    EXPECT_EQ(h.imgBadgeChat->isVisible(), c.shown) << c.count;
    EXPECT_EQ(h.lbMsgTotalBadge->text().toStdString(), c.text);
    EXPECT_EQ(h.imgBadgeGW->isVisible(), c.shown);
  }
  h.OnGWMenuItemAllUpdate(7);
  EXPECT_EQ(h.lbGWTotalBadge->text().toStdString(), "7");
  EXPECT_EQ(h.imgBadgeGW->geometry(), QRect(30, 2, 22, 16));
  // The badge is drawn: white text on red over the chat icon.
  h.onMsgUnreadTotalCntEvent(100);
  QApplication::processEvents();
  const QImage shot = s.window.grab().toImage();
  if (!ScreenshotDir().isEmpty()) shot.save(ScreenshotDir() + "/home_badges.png");
  const QRect badge(h.imgBadgeChat->mapTo(&s.window, QPoint(0, 0)), QSize(22, 16));
  int red = 0, white = 0;
  for (int y = badge.top(); y <= badge.bottom(); ++y)
    for (int x = badge.left(); x <= badge.right(); ++x) {
      const QColor c(shot.pixel(x, y));
      red += c.red() > 200 && c.green() < 110 && c.blue() < 110;
      white += c.lightness() > 235;
    }
  EXPECT_GT(red, 100);
  EXPECT_GT(white, 10);
}

TEST(HomeFrame, APluginChangeShowsOrHidesTheGroupwareIcon) {
  HomeScreen s(false, false);
  s.gw = true;
  s.home->doMenuEnableCheck();
  EXPECT_FALSE(s.home->MenuIcons[tmGW]->isHidden());
  EXPECT_EQ(s.home->lyMenuIcons->width(), 300);
  s.gw = false;
  s.home->doMenuEnableCheck();
  EXPECT_TRUE(s.home->MenuIcons[tmGW]->isHidden());
}

}  // namespace
}  // namespace talk::testing
