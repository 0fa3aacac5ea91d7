// Desktop notices: the centre's stacking, lifetimes, repaint after unlock
// and clicks with recording cards; the manager's options, picture copies and
// link rule; and the real cards under Xvfb (place, focus, picture).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "foundation/app/app_option.h"
#include "foundation/time/date_time.h"
#include "platform/qt/popup_accessibility.h"
#include "platform/x11/xcb_connection.h"
#include "tests/support/manual_clock.h"
#include "tests/ui/qt_test_env.h"
#include "tests/ui/widget_find.h"
#include "ui/notice/msg_noti_form.h"
#include "ui/notice/msg_noti_mgr.h"
#include "ui/notice/noti_center.h"

namespace talk {
namespace {

using talk::testing::PumpUntil;

// A card that records what the centre does with it.
class TFakePopup : public INotiPopup {
 public:
  explicit TFakePopup(std::vector<TFakePopup*>* aMade) { aMade->push_back(this); }
  void SetNotice(std::unique_ptr<TNotiCardInfo> aInfo) override { FInfo = std::move(aInfo); }
  const TNotiCardInfo* Notice() const override { return FInfo.get(); }
  void PlaceAt(int aLeft, int aTop) override {
    FPos = QPoint(aLeft, aTop);
    FShown = true;
  }
  QPoint Position() const override { return FPos; }
  void HidePopup() override { FShown = false; }
  void Repaint() override { ++FRepaints; }

  std::unique_ptr<TNotiCardInfo> FInfo;
  QPoint FPos;
  bool FShown = false;
  int FRepaints = 0;
};

// A work area with a panel above and one on the left: cards go by its own
// right and bottom edges.
const QRect kWorkArea(200, 40, 1000, 900);
constexpr int kLeft = 200 + 1000 - 270;
int TopOf(int aIndexFromBottom) {
  return 40 + 900 - 62 - 73 * aIndexFromBottom;
}

// The close timer's period in these tests: no other timer of the test has it.
constexpr int kTickMs = 7;

class NoticeCenter : public ::testing::Test {
 protected:
  NoticeCenter() : FClock(std::chrono::system_clock::now()), FScoped(FClock) {}

  TNotiCenterEnv Env() {
    TNotiCenterEnv env;
    env.MakePopup = [this] { return std::make_unique<TFakePopup>(&FMade); };
    env.WorkArea = [] { return kWorkArea; };
    env.PlaySound = [this](const std::string& aPath) { FSounds.push_back(aPath); };
    env.SoundFolder = "/opt/voreltalk/resource/sound";
    env.Times.CloseTimerMs = kTickMs;
    return env;
  }
  // The cards on screen, the lowest first.
  std::vector<TFakePopup*> Shown() const {
    std::vector<TFakePopup*> shown;
    for (TFakePopup* p : FMade)
      if (p->FShown) shown.push_back(p);
    std::sort(shown.begin(), shown.end(),
              [](TFakePopup* a, TFakePopup* b) { return a->FPos.y() > b->FPos.y(); });
    return shown;
  }
  // Whether the close timer runs: its ticks reach the application while
  // the event loop turns (a timer at rest gives none in half a second,
  // some 70 periods).
  static bool CloseTimerTicks() {
    struct TWatch : QObject {
      bool Ticked = false;
      bool eventFilter(QObject* aObj, QEvent* aEvent) override {
        if (aEvent->type() == QEvent::Timer)
          if (auto* t = qobject_cast<QTimer*>(aObj); t && t->interval() == kTickMs) Ticked = true;
        return false;
      }
    } watch;
    QCoreApplication::instance()->installEventFilter(&watch);
    PumpUntil([&] { return watch.Ticked; }, 500);
    QCoreApplication::instance()->removeEventFilter(&watch);
    return watch.Ticked;
  }
  void Add(TVorelNotiCenter& c, ENotiType aType, const std::string& aId,
           const std::string& aBody = "body", bool aSound = false) {
    c.addNotiMsg(aType, aId, "title " + aId, aBody, "", vorel::Now(), QImage(), aSound, QImage());
  }
  std::vector<std::string> Ids() const {
    std::vector<std::string> ids;
    for (TFakePopup* p : Shown()) ids.push_back(p->Notice()->UniqueId);
    return ids;
  }
  std::vector<int> Tops() const {
    std::vector<int> tops;
    for (TFakePopup* p : Shown()) tops.push_back(p->Position().y());
    return tops;
  }

  vorel::ManualClock FClock;
  vorel::ScopedClock FScoped;
  std::vector<TFakePopup*> FMade;
  std::vector<std::string> FSounds;
};

TEST_F(NoticeCenter, SixCardsStackUpwardsFromTheWorkAreasCornerAndTheSixthIsMadeOnDemand) {
  TVorelNotiCenter c(Env());
  EXPECT_EQ(FMade.size(), 5u);
  EXPECT_FALSE(CloseTimerTicks());
  for (int i = 1; i <= 6; ++i) Add(c, ENotiType::ntMsg, "room" + std::to_string(i));
  EXPECT_EQ(FMade.size(), 6u);
  EXPECT_EQ(Shown().size(), 6u);  // none idle
  EXPECT_EQ(Tops(), (std::vector<int>{TopOf(0), TopOf(1), TopOf(2), TopOf(3), TopOf(4), TopOf(5)}));
  for (TFakePopup* p : Shown()) EXPECT_EQ(p->Position().x(), kLeft);
  // The top card stands 62 + 5 x 73 = 427 above the work area's bottom.
  EXPECT_EQ(40 + 900 - Shown().back()->Position().y(), 427);
  EXPECT_TRUE(CloseTimerTicks());  // the cards are young: its ticks close none
  EXPECT_EQ(Shown().size(), 6u);

  // Closing all but one leaves five idle cards to reuse; a seventh notice
  // makes no new window.
  for (int i = 1; i <= 5; ++i) c.closeMsgNoti("room" + std::to_string(i));
  EXPECT_EQ(Ids(), std::vector<std::string>{"room6"});
  EXPECT_EQ(Tops(), std::vector<int>{TopOf(0)});
  Add(c, ENotiType::ntMsg, "room7");
  EXPECT_EQ(FMade.size(), 6u);
}

TEST_F(NoticeCenter, ARoomKeepsOneCardWhileGroupwareNoticesWithOneIdStack) {
  TVorelNotiCenter c(Env());
  Add(c, ENotiType::ntMsg, "roomA", "first");
  Add(c, ENotiType::ntMsg, "roomB");
  Add(c, ENotiType::ntMsg, "roomA", "second");
  EXPECT_EQ(Ids(), (std::vector<std::string>{"roomB", "roomA"}));
  EXPECT_EQ(Shown().back()->Notice()->MsgBody, "second");
  EXPECT_EQ(Tops(), (std::vector<int>{TopOf(0), TopOf(1)}));

  Add(c, ENotiType::ntNotice, "gw", "one");
  Add(c, ENotiType::ntNotice, "gw", "two");
  ASSERT_EQ(Shown().size(), 4u);
  c.closeMsgNoti("gw");  // the upper one only
  ASSERT_EQ(Shown().size(), 3u);
  EXPECT_EQ(Shown().back()->Notice()->MsgBody, "one");
  c.closeMsgNoti("no such id");
  EXPECT_EQ(Shown().size(), 3u);
}

TEST_F(NoticeCenter, ClosingALowerCardMovesTheCardsAboveItDown) {
  TVorelNotiCenter c(Env());
  for (const char* id : {"a", "b", "c", "d"}) Add(c, ENotiType::ntAlarm, id);
  c.closeMsgNoti("b");
  EXPECT_EQ(Ids(), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(Tops(), (std::vector<int>{TopOf(0), TopOf(1), TopOf(2)}));
  // The close button closes by the card's id.
  TFakePopup* top = Shown().back();
  top->OnClose(top);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(top->FShown);
  EXPECT_EQ(top->Notice(), nullptr);
}

TEST_F(NoticeCenter, CardsCloseByAgeInvitationsAfter300SecondsOthersAfter1200) {
  TVorelNotiCenter c(Env());
  Add(c, ENotiType::ntInvite, "VM$1");
  Add(c, ENotiType::ntMsg, "room");
  c.addNotiMsg(ENotiType::ntNotice, "old", "t", "b", "", vorel::Now() - 1300.0 / 86400, QImage(),
               false, QImage());
  struct Step {
    int advanceSec;
    std::vector<std::string> left;
  };
  const Step steps[] = {
      {0, {"VM$1", "room"}},    // the old one goes at the first tick
      {299, {"VM$1", "room"}},  //
      {2, {"room"}},            // 301 s
      {898, {"room"}},          // 1,199 s
      {2, {}},                  // 1,201 s
  };
  for (const Step& s : steps) {
    FClock.Advance(std::chrono::seconds(s.advanceSec));
    c.OnCloseTimer();
    EXPECT_EQ(Ids(), s.left) << "after +" << s.advanceSec;
  }
  EXPECT_FALSE(CloseTimerTicks());  // runs only while cards are shown
}

TEST_F(NoticeCenter, AfterAnUnlockTheNextThreeTicksRepaintTheCards) {
  TVorelNotiCenter c(Env());
  Add(c, ENotiType::ntMsg, "a");
  Add(c, ENotiType::ntMsg, "b");
  c.OnCloseTimer();
  EXPECT_EQ(FMade[0]->FRepaints + FMade[1]->FRepaints, 0);
  c.OnSessionChange(true);
  c.OnCloseTimer();  // locked: nothing to draw again
  EXPECT_EQ(FMade[0]->FRepaints + FMade[1]->FRepaints, 0);
  c.OnSessionChange(false);
  for (int tick = 1; tick <= 5; ++tick) {
    c.OnCloseTimer();
    const int want = std::min(tick, 3);
    EXPECT_EQ(FMade[0]->FRepaints, want) << tick;
    EXPECT_EQ(FMade[1]->FRepaints, want) << tick;
  }
}

TEST_F(NoticeCenter, ASoundFlagPlaysTheNoticeWave) {
  TVorelNotiCenter c(Env());
  Add(c, ENotiType::ntMsg, "a", "b", false);
  Add(c, ENotiType::ntMsg, "b", "b", true);
  EXPECT_EQ(FSounds, std::vector<std::string>{"/opt/voreltalk/resource/sound/noti.wav"});
}

TEST_F(NoticeCenter, AClickHandsACopyThatOutlivesTheCardAndThenClosesIt) {
  TVorelNotiCenter c(Env());
  c.addNotiMsg(ENotiType::ntP2PRDC, "join-1", "원격제어요청", "x", "http://x", vorel::Now(),
               QImage(), false, QImage());
  Add(c, ENotiType::ntMsg, "room");
  std::vector<std::string> seen;
  c.OnMsgNotiOKClickEvent = [&](const TMsgNotiInfo& aInfo) {
    // The remote-control handler closes its card first and reads on.
    aInfo.OnCloseFunc(aInfo.UniqueId);
    seen.push_back(aInfo.UniqueId + " " + aInfo.LinkUrl);
  };
  TFakePopup* card = Shown().front();
  card->OnClick(card);
  EXPECT_EQ(seen, std::vector<std::string>{"join-1 http://x"});
  EXPECT_EQ(Ids(), std::vector<std::string>{"room"});
  EXPECT_EQ(Tops(), std::vector<int>{TopOf(0)});

  // Without a handler nothing happens and the card stays.
  c.OnMsgNotiOKClickEvent = nullptr;
  Shown().front()->OnClick(Shown().front());
  EXPECT_EQ(Ids(), std::vector<std::string>{"room"});
}

TEST_F(NoticeCenter, AHandlerMayEndTheCentreAndKeepItsCloseCallback) {
  auto c = std::make_unique<TVorelNotiCenter>(Env());
  Add(*c, ENotiType::ntMsg, "room");
  std::function<void(const std::string&)> kept;
  c->OnMsgNotiOKClickEvent = [&](const TMsgNotiInfo& aInfo) {
    kept = aInfo.OnCloseFunc;
    c.reset();  // a logout from inside the click
  };
  TFakePopup* card = Shown().front();
  card->OnClick(card);
  EXPECT_EQ(c, nullptr);
  kept("room");  // the centre is gone: nothing happens
}

// ---- The manager

class NoticeManager : public NoticeCenter {
 protected:
  void SetUp() override {
    FOptionFile = std::filesystem::temp_directory_path() /
                  ("noti_option_" + std::to_string(::getpid()) + ".ini");
    std::filesystem::remove(FOptionFile);
    FOptions = std::make_unique<vorel::TAppOption>(FOptionFile.string());
  }
  void TearDown() override {
    FOptions.reset();
    std::filesystem::remove(FOptionFile);
  }
  std::filesystem::path FOptionFile;
  std::unique_ptr<vorel::TAppOption> FOptions;
};

TEST_F(NoticeManager, OptionsSwitchNoticesAndTheirSound) {
  TMsgNotiMgr m(ENotiCenterType::nctAuto, Env(), FOptions.get());
  m.addNotiMsg(ENotiType::ntMsg, "a", "t", "b", "", vorel::Now(), nullptr, nullptr);
  EXPECT_EQ(Shown().size(), 1u);
  EXPECT_EQ(FSounds.size(), 1u);  // both options default to on

  FOptions->setOption(vorel::aotNoticeSoundEnable, false);
  m.addNotiMsg(ENotiType::ntMsg, "b", "t", "b", "", vorel::Now(), nullptr, nullptr);
  EXPECT_EQ(Shown().size(), 2u);
  EXPECT_EQ(FSounds.size(), 1u);

  FOptions->setOption(vorel::aotNoticeEnable, false);
  m.addNotiMsg(ENotiType::ntMsg, "c", "t", "b", "", vorel::Now(), nullptr, nullptr);
  EXPECT_EQ(Shown().size(), 2u);
  m.closeMsgNoti("a");
  EXPECT_EQ(Shown().size(), 1u);
}

TEST_F(NoticeManager, PicturesAreCopiedSoTheCallerKeepsItsOwn) {
  TMsgNotiMgr m(ENotiCenterType::nctVorelTalk, Env(), FOptions.get());
  QImage pic(36, 36, QImage::Format_RGB32);
  pic.fill(Qt::red);
  QImage badge(12, 12, QImage::Format_ARGB32);
  badge.fill(Qt::blue);
  m.addNotiMsg(ENotiType::ntMsg, "a", "t", "b", "", vorel::Now(), &pic, &badge);
  pic.fill(Qt::green);  // the caller's own, changed afterwards
  const TNotiCardInfo* n = Shown().front()->Notice();
  EXPECT_EQ(n->SenderImg.pixelColor(5, 5), QColor(Qt::red));
  EXPECT_EQ(n->EE36Img.pixelColor(1, 1), QColor(Qt::blue));
}

TEST_F(NoticeManager, OnlyHttpAndHttpsLinksOfGroupwareNoticesReachTheHandler) {
  TMsgNotiMgr m(ENotiCenterType::nctAuto, Env(), FOptions.get());
  std::vector<std::string> links;
  m.OnMsgNotiOKClickEvent = [&](const TMsgNotiInfo& aInfo) { links.push_back(aInfo.LinkUrl); };
  const std::pair<ENotiType, std::string> cases[] = {
      {ENotiType::ntNotice, "https://gw.example/mail?id=1"},
      {ENotiType::ntNotice, "HTTP://gw.example/"},
      {ENotiType::ntNotice, "file:///etc/passwd"},
      {ENotiType::ntNotice, "javascript:alert(1)"},
      {ENotiType::ntNotice, "mailto:a@b.c"},
      {ENotiType::ntInvite, "meeting-7"},  // a meeting id, not an address
  };
  for (const auto& [type, link] : cases) {
    m.addNotiMsg(type, "id", "t", "b", link, vorel::Now(), nullptr, nullptr);
    TFakePopup* card = Shown().back();
    card->OnClick(card);
  }
  EXPECT_EQ(links, (std::vector<std::string>{"https://gw.example/mail?id=1", "HTTP://gw.example/",
                                             "", "", "", "meeting-7"}));
  EXPECT_TRUE(Shown().empty());  // each click closed its card
}

// ---- The real cards under Xvfb

// The card windows on screen, the lowest first.
std::vector<TfrmMsgNoti*> CardsOnScreen() {
  std::vector<TfrmMsgNoti*> cards;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* card = dynamic_cast<TfrmMsgNoti*>(w); card && card->isVisible())
      cards.push_back(card);
  std::sort(cards.begin(), cards.end(),
            [](TfrmMsgNoti* a, TfrmMsgNoti* b) { return a->y() > b->y(); });
  return cards;
}

// The card inside a card window, as the window's widget tree holds it.
TFrameMsgNoti* CardOf(TfrmMsgNoti* aWindow) {
  return talk::testing::FindOne<TFrameMsgNoti>(*aWindow);
}

// The X input focus (the window that gets the keys).
uint32_t XFocus() {
  vorel::TXcbConnection x;
  if (!x.Ok()) return 0;
  vorel::TXcbReply<xcb_get_input_focus_reply_t> r(
      xcb_get_input_focus_reply(x.Conn(), xcb_get_input_focus(x.Conn()), nullptr), &std::free);
  return r ? r->focus : 0;
}

TEST(NoticeCards, CardsShowAtTheCornerWithoutTakingTheFocusFromTheUsersWindow) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs Xvfb";
  QLineEdit typing;
  typing.setWindowTitle("typing");
  typing.setGeometry(100, 100, 300, 40);
  typing.show();
  typing.activateWindow();
  typing.setFocus();
  ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &typing; }, 5000));
  const uint32_t focusBefore = XFocus();
  ASSERT_NE(focusBefore, 0u);

  TNotiCenterEnv env;
  env.PlaySound = [](const std::string&) {};
  TMsgNotiMgr m(ENotiCenterType::nctAuto, env);
  QImage pic(36, 36, QImage::Format_RGB32);
  pic.fill(QColor(0x32, 0x95, 0xE6));
  for (int i = 1; i <= 6; ++i)
    m.addNotiMsg(i == 6 ? ENotiType::ntInvite : ENotiType::ntMsg, "room" + std::to_string(i),
                 "보낸사람 " + std::to_string(i), "새 메시지가 도착했습니다. 확인해 주세요.", "",
                 vorel::Now(), &pic, nullptr);
  ASSERT_TRUE(PumpUntil(
      [&] {
        const auto cards = CardsOnScreen();
        for (TfrmMsgNoti* w : cards)
          if (!w->windowHandle() || !w->windowHandle()->isExposed()) return false;
        return cards.size() == 6;
      },
      5000));
  QApplication::processEvents();

  const QRect wa = QGuiApplication::primaryScreen()->availableGeometry();
  int i = 0;
  ASSERT_EQ(CardsOnScreen().size(), 6u);
  for (TfrmMsgNoti* w : CardsOnScreen()) {
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->geometry(),
              QRect(wa.right() + 1 - 270, TVorelNotiCenter::CardTop(wa, i), 270, 62));
    EXPECT_TRUE(PumpUntil(
        [&] { return w->grab().toImage().pixelColor(100, 5) != QColor(Qt::white); }, 5000))
        << "the card blinks";
    ++i;
  }
  EXPECT_EQ(QApplication::activeWindow(), &typing);
  EXPECT_EQ(XFocus(), focusBefore);
  EXPECT_TRUE(typing.hasFocus());

  // The card's picture: the outline, the sender picture, the title.
  TfrmMsgNoti* top = CardsOnScreen().back();
  EXPECT_EQ(top->Notice()->UniqueId, "room6");
  CardOf(top)->doStopAlarmAnimation();
  QApplication::processEvents();
  const QImage shot = top->grab().toImage();
  EXPECT_EQ(shot.pixelColor(0, 0), QColor(0x5C, 0x5B, 0x69));
  EXPECT_EQ(shot.pixelColor(100, 5), QColor(Qt::white));
  EXPECT_EQ(shot.pixelColor(31, 31), QColor(0x32, 0x95, 0xE6));
  int dark = 0;
  for (int x = 56; x < 200; ++x)
    for (int y = 16; y < 33; ++y)
      if (shot.pixelColor(x, y).lightness() < 100) ++dark;
  EXPECT_GT(dark, 40) << "the title is drawn";
  if (!talk::testing::ScreenshotDir().isEmpty()) {
    QDir().mkpath(talk::testing::ScreenshotDir());
    shot.save(talk::testing::ScreenshotDir() + "/notices-card.png");
    QGuiApplication::primaryScreen()->grabWindow(0).save(talk::testing::ScreenshotDir() +
                                                         "/notices-stack.png");
  }
  // A click closes the card, and the focus still stays.
  m.OnMsgNotiOKClickEvent = [](const TMsgNotiInfo&) {};
  CardOf(top)->OnClick();
  EXPECT_TRUE(PumpUntil([&] { return !top->isVisible(); }));
  EXPECT_EQ(CardsOnScreen().size(), 5u);
  QApplication::processEvents();
  EXPECT_EQ(XFocus(), focusBefore);
}

// On the accessibility bus a notice is a frame named by its title, and its
// card reads the title and the body.
TEST(NoticeCards, ANoticeIsANamedFrameOnTheAccessibilityBus) {
  vorel::InstallWindowAccessibility();  // as the program does once its application exists
  TNotiCenterEnv env;
  env.PlaySound = [](const std::string&) {};
  TMsgNotiMgr m(ENotiCenterType::nctAuto, env);
  m.addNotiMsg(ENotiType::ntMsg, "room1", "이준호", "회의 자료 보냈습니다.", "", vorel::Now(),
               nullptr, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return CardsOnScreen().size() == 1; }, 5000));
  TfrmMsgNoti* shown = CardsOnScreen().front();
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(shown);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->role(), QAccessible::Window);
  EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("이준호"));
  QAccessibleInterface* card = QAccessible::queryAccessibleInterface(CardOf(shown));
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->text(QAccessible::Name), QStringLiteral("이준호"));
  EXPECT_EQ(card->text(QAccessible::Description), QStringLiteral("회의 자료 보냈습니다."));
}

// The check alarm's card: its text whole on one line, set like its title
// and clear of the card's right edge.
TEST(NoticeCards, TheCheckAlarmsTextFitsItsCard) {
  TFrameMsgNoti card(nullptr);
  auto info = std::make_unique<TNotiCardInfo>();
  info->NotiType = ENotiType::ntAlarm;
  info->MsgTitle = "체크알람";
  info->MsgBody = "아직 출근체크를 하지 않으셨습니다.";
  card.SetMsgNotiInfo(std::move(info));
  card.doStopAlarmAnimation();
  EXPECT_EQ(card.lbMsg->text().toStdString(), "아직 출근체크를 하지 않으셨습니다.") << "cut short";
  EXPECT_EQ(card.lbMsg->font().family(), card.lbSender->font().family());
  EXPECT_LE(card.lbMsg->geometry().right(), kNotiCardWidth - 13);
  const QImage shot = card.grab().toImage();
  int right = 0;
  for (int y = 33; y < 52; ++y)
    for (int x = 56; x < shot.width() - 1; ++x)
      if (shot.pixelColor(x, y).lightness() < 120) right = std::max(right, x);
  EXPECT_GT(right, 100) << "the text is drawn";
  EXPECT_LT(right, kNotiCardWidth - 13) << "the text runs to the card's edge";
  if (!talk::testing::ScreenshotDir().isEmpty()) {
    QDir().mkpath(talk::testing::ScreenshotDir());
    shot.save(talk::testing::ScreenshotDir() + "/notices-check-alarm.png");
  }
}

TEST(NoticeCards, AClickWhoseHandlerEndsTheSessionFreesTheCardsSafely) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs Xvfb";
  TNotiCenterEnv env;
  env.PlaySound = [](const std::string&) {};
  auto m = std::make_unique<TMsgNotiMgr>(ENotiCenterType::nctAuto, env);
  m->addNotiMsg(ENotiType::ntMsg, "room", "t", "b", "", vorel::Now(), nullptr, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return CardsOnScreen().size() == 1; }));
  TfrmMsgNoti* card = CardsOnScreen().front();
  std::string clicked;
  m->OnMsgNotiOKClickEvent = [&](const TMsgNotiInfo& aInfo) {
    m.reset();  // a logout from inside the click frees every card
    clicked = aInfo.UniqueId;
  };
  // A real press and release on the card's text.
  const QPoint at(100, 40);
  QMouseEvent press(QEvent::MouseButtonPress, at, CardOf(card)->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, CardOf(card)->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(CardOf(card), &press);
  QApplication::sendEvent(CardOf(card), &release);
  EXPECT_TRUE(PumpUntil([&] { return m == nullptr; }));
  EXPECT_EQ(clicked, "room");
}

}  // namespace
}  // namespace talk
