// The main window on Qt's offscreen platform: the first screen, hiding
// instead of closing, the menu and tray entries per screen, the restore hook,
// the crash notice's texts and answers.
#include <gtest/gtest.h>

#include <pulse/simple.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "core/services/macro_room_opener.h"
#include "core/session/talk_mgr.h"
#include "core/settings/macro_mgr.h"
#include "foundation/app/app_option.h"
#include "foundation/app/start_up.h"
#include "foundation/ipc/my_handle_obj.h"
#include "foundation/ipc/window_endpoint.h"
#include "foundation/runtime/logger.h"
#include "foundation/system/install_paths.h"
#include "foundation/time/date_time.h"
#include "platform/qt/main_thread_invoker.h"
#include "tests/support/pulse_server.h"
#include "tests/support/test_pictures.h"
#include "tests/ui/own_menu_check.h"
#include "tests/ui/shown_screen.h"
#include "tests/ui/widget_find.h"
#include "ui/chrome/window_chrome.h"
#include "ui/main/login_frame.h"
#include "ui/mainwin/exception_alarm.h"
#include "ui/mainwin/macro_key.h"
#include "ui/mainwin/main_form.h"
#include "ui/mainwin/talk_application.h"
#include "ui/mainwin/tray_popup.h"
#include "ui/notice/msg_noti_form.h"
#include "ui/notice/msg_noti_mgr.h"

namespace talk {
namespace {

using talk::testing::ShownScreen;

class QtAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // xcb under Xvfb for screenshots when asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    char tmpl[] = "/tmp/vorel_mainform_XXXXXX";
    Home = ::mkdtemp(tmpl);
    ::setenv("VOREL_RUNTIME_DIR", (Home + "/run").c_str(), 1);
    std::filesystem::create_directories(Home + "/run");
    std::filesystem::permissions(Home + "/run", std::filesystem::perms::owner_all);
    // The program's own application object.
    app_ = std::make_unique<TTalkApplication>(argc_, argv_);
    invoker_ = std::make_unique<vorel::TQtMainThreadInvoker>();
  }
  void TearDown() override {
    invoker_.reset();
    app_.reset();
    std::filesystem::remove_all(Home);
  }
  static inline std::string Home;

 private:
  int argc_ = 1;
  char name_[16] = "mainform_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<vorel::TQtMainThreadInvoker> invoker_;
};

[[maybe_unused]] auto* const gEnv = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

void Pump(int aMs) {
  QElapsedTimer t;
  t.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  } while (t.elapsed() < aMs);
}

bool WaitUntil(const std::function<bool()>& aCond, int aMs = 20000) {
  QElapsedTimer t;
  t.start();
  while (!aCond()) {
    if (t.elapsed() > aMs) return false;
    Pump(5);
  }
  return true;
}

class MainForm : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string home = QtAppEnvironment::Home + "/" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    TMainFormEnv env;
    env.TalkEnv.Art = &talk::testing::TestPictures();
    env.SettingFolder = home + "/setting/";
    env.DocumentsFolder = home + "/docs/";
    env.LogDir = home + "/log";
    env.InstallStackTrace = false;
    form = std::make_unique<TfrmMainForm>(env);
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return ShownScreen(*form) != nullptr; }));
  }
  void TearDown() override { form.reset(); }

  std::unique_ptr<TfrmMainForm> form;
};

TEST_F(MainForm, FirstStartWithoutAccountShowsLoginAndTheClassEndpoint) {
  EXPECT_EQ(form->UIMode(), EUIMode::umLogin);
  EXPECT_EQ(ShownScreen(*form)->objectName(), "fmLogin");
  EXPECT_NE(dynamic_cast<TfmLogin&>(*ShownScreen(*form)).edtEMail, nullptr);
  EXPECT_EQ(form->windowTitle(), "QelloTalk");
  EXPECT_GE(form->width(), 320);
  EXPECT_GE(form->height(), 610);
  // Other programs reach the window under its class name.
  EXPECT_TRUE(vorel::WindowExists(kMainFormClassName));
  EXPECT_TRUE(form->miReAuth->isVisible());
  EXPECT_FALSE(form->miLogout->isVisible());
  EXPECT_FALSE(form->miOption->isEnabled());
}

// Without a stored login the login screen is built while the window is
// being shown, so that the window's first paint draws it; no screen change
// is left waiting that would build a second one.
TEST(MainFormStart, TheLoginScreenIsInPlaceForTheFirstPaint) {
  const std::string home = QtAppEnvironment::Home + "/first_paint";
  TMainFormEnv env;
  env.TalkEnv.Art = &talk::testing::TestPictures();
  env.SettingFolder = home + "/setting/";
  env.DocumentsFolder = home + "/docs/";
  env.LogDir = home + "/log";
  env.InstallStackTrace = false;
  TfrmMainForm form(env);
  form.show();
  // No event has been processed yet.
  ASSERT_NE(ShownScreen(form), nullptr);
  EXPECT_EQ(ShownScreen(form)->objectName(), "fmLogin");
  EXPECT_TRUE(ShownScreen(form)->isVisible());
  EXPECT_EQ(talk::testing::FindOne<QSystemTrayIcon>(form), nullptr)
      << "the tray icon waits for the first paint";
  // The tray icon comes after the first paint; then a stray screen change
  // would have had its 10 ms.
  ASSERT_TRUE(WaitUntil([&] { return talk::testing::FindOne<QSystemTrayIcon>(form) != nullptr; }));
  Pump(50);
  EXPECT_EQ(form.findChildren<QWidget*>(QStringLiteral("fmLogin")).size(), 1);
  EXPECT_EQ(form.UIMode(), EUIMode::umLogin);
}

// The offscreen platform has no tray: closing and Esc minimise the window
// (with a tray they hide it: main_form_xvfb_test.cpp).
TEST_F(MainForm, CloseAndEscapeMinimiseWithoutATrayUntilCloseMode) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  form->close();
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->isMinimized());
  // A second start's message brings it back.
  ASSERT_TRUE(vorel::ForegroundThisApp());
  EXPECT_TRUE(WaitUntil([&] { return !form->isMinimized(); }));
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(form.get(), &esc);
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->isMinimized());
  ASSERT_TRUE(vorel::ForegroundThisApp());
  EXPECT_TRUE(WaitUntil([&] { return !form->isMinimized(); }));
  EXPECT_TRUE(form->isVisible());
  form->setUIMode(EUIMode::umClose);
  ASSERT_TRUE(WaitUntil([&] { return !form->isVisible(); }));
  EXPECT_FALSE(form->close() && form->isVisible());
}

// The tray shows the program's icon; without one (not installed) the
// style's computer icon, drawn only when a picture is asked for.
TEST_F(MainForm, TheTrayWearsTheProgramsIconElseTheStylesComputerIcon) {
  ASSERT_TRUE(QApplication::windowIcon().isNull());
  // The tray icon comes once the first screen has been drawn.
  ASSERT_TRUE(WaitUntil([&] { return talk::testing::FindOne<QSystemTrayIcon>(*form) != nullptr; }));
  const QIcon fallback = talk::testing::FindOne<QSystemTrayIcon>(*form)->icon();
  ASSERT_FALSE(fallback.isNull());
  const QImage drawn = fallback.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage style = QApplication::style()
                           ->standardIcon(QStyle::SP_ComputerIcon)
                           .pixmap(32, 32)
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(drawn.isNull());
  EXPECT_EQ(drawn, style);

  QPixmap own(32, 32);
  own.fill(QColor(0x20, 0x60, 0xF0));
  QApplication::setWindowIcon(QIcon(own));
  TfrmTrayPopup tray;
  ASSERT_NE(talk::testing::FindOne<QSystemTrayIcon>(tray), nullptr);
  EXPECT_EQ(
      talk::testing::FindOne<QSystemTrayIcon>(tray)->icon().pixmap(32, 32).toImage().pixel(16, 16),
      qRgb(0x20, 0x60, 0xF0));
  QApplication::setWindowIcon(QIcon());
}

TEST_F(MainForm, HomeScreenMenusAndTrayLogoutEntry) {
  // The tray icon comes once the first screen has been drawn.
  ASSERT_TRUE(WaitUntil([&] { return talk::testing::FindOne<TfrmTrayPopup>(*form) != nullptr; }));
  auto* tray = talk::testing::FindOne<TfrmTrayPopup>(*form);
  tray->PrepareMenu();
  EXPECT_FALSE(tray->Action(tmiLogout)->isEnabled()) << "login screen";
  EXPECT_EQ(tray->Action(tmiOpen)->text(), QString::fromUtf8(" 열 기"));
  EXPECT_EQ(tray->Action(tmiExit)->text(), QString::fromUtf8(" 종 료"));
  form->ChangeAsyncUIMode(EUIMode::umMain);
  ASSERT_TRUE(WaitUntil(
      [&] { return ShownScreen(*form) && ShownScreen(*form)->objectName() == "fmMain"; }));
  tray->PrepareMenu();
  EXPECT_TRUE(tray->Action(tmiLogout)->isEnabled()) << "home screen";
  EXPECT_TRUE(form->miLogout->isVisible());
  EXPECT_FALSE(form->miReAuth->isVisible());
  EXPECT_TRUE(form->miOption->isEnabled());
  // Two entries stay hidden on every screen.
  EXPECT_EQ(form->miWriteStateLog->text(), QString::fromUtf8("상태로깅"));
  EXPECT_EQ(form->miSTLogDir->text(), QString::fromUtf8("스택로그 폴더열기"));
  EXPECT_FALSE(form->miWriteStateLog->isVisible());
  EXPECT_FALSE(form->miSTLogDir->isVisible());
  // The tray's open entry shows a hidden window.
  form->hide();
  tray->IconClicked();
  EXPECT_TRUE(form->isVisible());
}

// The tray on its own: each click of a double click opens; a click on the
// title row does nothing, a click on an entry closes the menu and reports it.
static void SendMouse(QWidget* aTo, QEvent::Type aType, const QPoint& aAt,
                      Qt::MouseButtons aButtons) {
  QMouseEvent e(aType, aAt, aTo->mapToGlobal(aAt),
                aType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, aButtons,
                Qt::NoModifier);
  QApplication::sendEvent(aTo, &e);
}

TEST(TrayPopup, DoubleClickOpensTwiceAndAChosenEntryIsReported) {
  TfrmTrayPopup tray;
  std::vector<TTrayMenuType> got;
  tray.OnTrayMenu = [&](TTrayMenuType t) { got.push_back(t); };
  tray.OnLoginState = [] { return true; };
  QSystemTrayIcon* icon = talk::testing::FindOne<QSystemTrayIcon>(tray);
  QTimer* hide = talk::testing::FindOne<QTimer>(tray, QStringLiteral("tmHide"));
  ASSERT_TRUE(icon && hide);
  for (auto r : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::Context,
                 QSystemTrayIcon::MiddleClick})
    emit icon->activated(r);
  EXPECT_EQ(got, (std::vector<TTrayMenuType>{tmiOpen, tmiOpen}));
  got.clear();

  QMenu* menu = tray.Popup();
  menu->popup(QPoint(40, 40));
  ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
  EXPECT_TRUE(hide->isActive());
  EXPECT_TRUE(tray.Action(tmiLogout)->isEnabled());
  const auto click = [&](TTrayMenuType aRow) {
    const QPoint at = menu->actionGeometry(tray.Action(aRow)).center();
    SendMouse(menu, QEvent::MouseMove, at, Qt::NoButton);
    SendMouse(menu, QEvent::MouseButtonPress, at, Qt::LeftButton);
    SendMouse(menu, QEvent::MouseButtonRelease, at, Qt::NoButton);
  };
  click(tmiCaption);
  EXPECT_TRUE(got.empty());
  // (A click beside the entries may close the menu, as menus do.)
  menu->popup(QPoint(40, 40));
  ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
  click(tmiLogout);
  EXPECT_EQ(got, (std::vector<TTrayMenuType>{tmiLogout}));
  EXPECT_TRUE(WaitUntil([&] { return !menu->isVisible(); }));
  EXPECT_FALSE(hide->isActive());
}

// The menu hides by itself a while after the last mouse movement over it,
// also when the movement stays on one entry.
TEST(TrayPopup, HidesAWhileAfterTheLastMouseMove) {
  constexpr int kHideMs = 1500;
  TfrmTrayPopup tray(TTrayTimings{kHideMs});
  bool chosen = false;
  tray.OnTrayMenu = [&](TTrayMenuType) { chosen = true; };
  QMenu* menu = tray.Popup();
  QTimer* hide = talk::testing::FindOne<QTimer>(tray, QStringLiteral("tmHide"));
  ASSERT_NE(hide, nullptr);
  menu->popup(QPoint(40, 40));
  ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
  const QPoint at = menu->actionGeometry(tray.Action(tmiOpen)).center();
  SendMouse(menu, QEvent::MouseMove, at, Qt::NoButton);
  ASSERT_TRUE(WaitUntil([&] { return hide->remainingTime() < kHideMs / 2; }));
  EXPECT_TRUE(menu->isVisible());
  // A move within the highlighted entry starts the time anew.
  SendMouse(menu, QEvent::MouseMove, at + QPoint(2, 1), Qt::NoButton);
  EXPECT_GT(hide->remainingTime(), kHideMs * 3 / 4);
  EXPECT_TRUE(WaitUntil([&] { return !menu->isVisible(); }, kHideMs * 4));
  EXPECT_FALSE(chosen);
}

TEST_F(MainForm, MenuButtonProfilePictureAndPresenceMenu) {
  // The main menu's button: the title bar's picture button at its right end.
  TBitmapButton* menu = talk::testing::FindOne<TBitmapButton>(*form, QStringLiteral("btnMainMenu"));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->ShownImage(), "btnSysMenuW");
  EXPECT_EQ(menu->size(), QSize(50, 20));
  const QPoint right = menu->mapTo(form.get(), QPoint(menu->width(), menu->height() / 2));
  EXPECT_GE(right.x(), form->width() - 12);
  EXPECT_LT(right.y(), 28) << "in the title bar";

  // The profile strip's picture with the EE badge over its top-left.
  QLabel* picture = form->findChild<QLabel*>(QStringLiteral("retUserImg"));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->size(), QSize(58, 58));
  EXPECT_EQ(form->EEBadge()->parentWidget(), picture);
  EXPECT_EQ(form->EEBadge()->geometry(), QRect(0, 0, 11, 15));

  // The presence menu: its items with their states, opened by a right press
  // on the picture.
  struct TItem {
    const char* Text;
    int State;
  };
  const TItem items[] = {{"온라인", 0}, {"자리비움", 1}, {"다른 용무중", 2}, {"회의중", 3}};
  const auto StatusMenu = [&] { return form->findChild<QMenu*>(QStringLiteral("pmStatus")); };
  ASSERT_NE(StatusMenu(), nullptr);
  QList<QAction*> shown;
  for (QAction* a : StatusMenu()->actions())
    if (!a->isSeparator()) shown.push_back(a);
  ASSERT_EQ(shown.size(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(shown[i]->text(), QString::fromUtf8(items[i].Text));
    EXPECT_EQ(shown[i]->data().toInt(), items[i].State);
  }
  form->ChangeAsyncUIMode(EUIMode::umMain);
  ASSERT_TRUE(WaitUntil([&] { return picture->isVisible(); }));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20),
                    picture->mapToGlobal(QPointF(20, 20)), Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(picture, &press);
  EXPECT_TRUE(WaitUntil([&] { return StatusMenu()->isVisible(); }));
  StatusMenu()->hide();
  // The program's own popup instead, when the option asks for it.
  talk::testing::ExpectMenuFollowsOwnMenuOption(
      StatusMenu(), QtAppEnvironment::Home + "/option.ini",
      [&] { QCoreApplication::sendEvent(picture, &press); });
}

// The colour most of the title strip shows, as drawn.
static QRgb TitleColour(TfrmMainForm& aForm) {
  const QImage strip =
      aForm.Chrome()->retTop->grab().toImage().convertToFormat(QImage::Format_RGB32);
  std::map<QRgb, int> count;
  for (int y = 0; y < strip.height(); ++y)
    for (int x = 0; x < strip.width(); ++x) ++count[strip.pixel(x, y)];
  return std::max_element(count.begin(), count.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

TEST_F(MainForm, LeavingMinimisedStateActivatesTheChrome) {
  const TFormThemeLook blue = FormThemeLook(ftBlue);
  // The window is active once shown; a deactivation greys the title.
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == form.get(); }));
  ASSERT_TRUE(WaitUntil([&] { return TitleColour(*form) == blue.TitleFill; }));
  form->Chrome()->setFormActive(false);
  ASSERT_TRUE(WaitUntil([&] { return TitleColour(*form) == blue.InactiveFill; }));
  form->setWindowState(Qt::WindowMinimized);
  Pump(10);
  form->setWindowState(Qt::WindowNoState);
  ASSERT_TRUE(WaitUntil([&] { return TitleColour(*form) == blue.TitleFill; }));
}

TEST_F(MainForm, TheSessionsNoticesAreTheDesktopCardsAndTheUpdateIconWaits) {
  std::unique_ptr<IMsgNotiMgr> noti = form->CreateMsgNotiMgr(ENotiCenterType::nctAuto);
  auto* cards = dynamic_cast<TMsgNotiMgr*>(noti.get());
  ASSERT_NE(cards, nullptr);
  // The card windows on screen.
  const auto shown = [] {
    std::vector<TfrmMsgNoti*> cards;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* card = dynamic_cast<TfrmMsgNoti*>(w); card && card->isVisible())
        cards.push_back(card);
    return cards;
  };
  cards->addNotiMsg(ENotiType::ntMsg, "room1", "title", "body", "", 0, nullptr, nullptr);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown().front()->Notice()->UniqueId, "room1");
  cards->closeMsgNoti("room1");
  EXPECT_TRUE(shown().empty());
  noti.reset();
  ASSERT_NE(form->findChild<QPushButton*>(QStringLiteral("imgUpdate")), nullptr);
  EXPECT_FALSE(form->findChild<QPushButton*>(QStringLiteral("imgUpdate"))->isVisibleTo(form.get()));
}

// What a private PulseAudio server's null sink plays, read from its monitor
// in 10 ms blocks as it is played.
class TSinkMonitor {
 public:
  explicit TSinkMonitor(const std::string& aServer) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = kBlock * 2;
    int err = 0;
    FRec = pa_simple_new(aServer.c_str(), "mainform_tests", PA_STREAM_RECORD, "vorel_sink.monitor",
                         "monitor", &spec, nullptr, &attr, &err);
    if (!FRec) {
      FError = "monitor: error " + std::to_string(err);
      return;
    }
    // The first block comes once the sink runs at this stream's latency: an
    // idle null sink sleeps up to 2 s before it takes a new stream's request
    // (a sound card's sink starts at once), and the wait for the sound must
    // not count that.
    std::vector<int16_t> block(kBlock);
    if (pa_simple_read(FRec, block.data(), block.size() * 2, &err) < 0)
      FError = "monitor read: error " + std::to_string(err);
  }
  ~TSinkMonitor() {
    if (FRec) pa_simple_free(FRec);
  }
  const std::string& Error() const { return FError; }
  // Reads what the sink plays until aUntil has passed on aSince (or, with
  // aStopOnSound, until a block holds sound); the time at which the first
  // block with sound was read, or -1.
  qint64 FirstSoundMs(const QElapsedTimer& aSince, qint64 aUntil, bool aStopOnSound) {
    qint64 first = -1;
    std::vector<int16_t> block(kBlock);
    while (aSince.elapsed() < aUntil) {
      int err = 0;
      if (pa_simple_read(FRec, block.data(), block.size() * 2, &err) < 0) {
        ADD_FAILURE() << "monitor read: error " << err;
        return first;
      }
      int peak = 0;
      for (int16_t v : block) peak = std::max(peak, std::abs(static_cast<int>(v)));
      // -30 dBFS: the null sink plays exact zeros when nothing sounds.
      if (peak >= 1024 && first < 0) {
        first = aSince.elapsed();
        if (aStopOnSound) break;
      }
    }
    return first;
  }

 private:
  static constexpr size_t kBlock = 160;  // 10 ms at 16 kHz
  pa_simple* FRec = nullptr;
  std::string FError;
};

// The notice sound as the program makes it: the session's notice manager
// from the main window plays "noti.wav" from the folder the notice centre
// names (the build puts it there, as the package puts it in the data
// folder). With both notice options on it sounds on the default sink within
// a second of the card; with either off, the sink stays silent.
TEST_F(MainForm, ANoticeSoundsOnTheSinkWhileNoticesAndTheirSoundAreOn) {
  vorel::test::TPulseServer server;
  ASSERT_FALSE(server.Address().empty()) << server.Error();
  ::setenv("PULSE_SERVER", server.Address().c_str(), 1);
  vorel::gAppOption =
      std::make_unique<vorel::TAppOption>(QtAppEnvironment::Home + "/notice_sound_option.ini");
  const auto cardsShown = [] {
    size_t n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (dynamic_cast<TfrmMsgNoti*>(w) && w->isVisible()) ++n;
    return n;
  };
  struct Case {
    const char* Name;
    bool Notices;
    bool Sound;
  };
  // The sounding case last, so that no sound of it can reach a silent one.
  const Case cases[] = {
      {"sound off", true, false}, {"notices off", false, true}, {"both on", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    vorel::gAppOption->setOption(vorel::aotNoticeEnable, c.Notices);
    vorel::gAppOption->setOption(vorel::aotNoticeSoundEnable, c.Sound);
    std::unique_ptr<IMsgNotiMgr> noti = form->CreateMsgNotiMgr(ENotiCenterType::nctAuto);
    auto* cards = dynamic_cast<TMsgNotiMgr*>(noti.get());
    ASSERT_NE(cards, nullptr);
    const std::string sound =
        vorel::ProgramFilePath(vorel::TProgramFileKind::pfkData, "resource/sound") + "/noti.wav";
    ASSERT_TRUE(std::filesystem::is_regular_file(sound)) << "no notice sound at " << sound;
    TSinkMonitor sink(server.Address());
    ASSERT_TRUE(sink.Error().empty()) << sink.Error();
    cards->addNotiMsg(ENotiType::ntMsg, "room1", "title", "body", "", vorel::Now(), nullptr,
                      nullptr);
    QElapsedTimer since;
    since.start();
    ASSERT_EQ(cardsShown(), c.Notices ? 1u : 0u);
    if (c.Notices && c.Sound) {
      const qint64 heard = sink.FirstSoundMs(since, 3000, true);
      ASSERT_GE(heard, 0) << "nothing heard in 3 s";
      EXPECT_LE(heard, 1000);
    } else {
      EXPECT_EQ(sink.FirstSoundMs(since, 2000, false), -1);
    }
    noti.reset();
  }
  vorel::gAppOption.reset();
  ::unsetenv("PULSE_SERVER");
}

// The session's notice of a store that failed: the popup beside the main
// menu, with the text, without a modal dialog.
TEST_F(MainForm, SessionNoticeIsThePopupBesideTheMainMenu) {
  const std::string text = "디스크 공간이 부족합니다.";
  IMainWindow& window = *form;
  window.ShowNotice(text);
  auto* popup = form->findChild<QLabel*>("popSetNameNoti");
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->isVisible());
  EXPECT_EQ(popup->text().toStdString(), text);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The session's event that the user has no name, which the session manager
// offers and raises nowhere: the main window answers it with the callout
// beside the main menu, on the first notice and then on every eleventh.
TEST_F(MainForm, NoNameNoticeIsTheCalloutBesideTheMainMenuFirstAndEveryEleventh) {
  ASSERT_NE(form->TalkMgr(), nullptr);
  ASSERT_TRUE(form->TalkMgr()->NoUserNameNotify);
  auto* popup = form->findChild<QLabel*>("popSetNameNoti");
  ASSERT_NE(popup, nullptr);
  std::vector<int> shown;
  for (int i = 1; i <= 12; ++i) {
    popup->hide();
    form->TalkMgr()->NoUserNameNotify();
    if (popup->isVisible()) shown.push_back(i);
  }
  EXPECT_EQ(shown, (std::vector<int>{1, 12}));
  EXPECT_EQ(popup->text().toStdString(),
            "이름이 설정되지 않았습니다. 원할한 메신저 사용을 위해 이름을 설정해주세요. 메뉴-> "
            "환경설정에서 이름을 변경 할 수 있습니다.");
}

// The remote-control question: at the mouse, with its text and both answers;
// the request it holds lives until either answer or the window's close.
TEST_F(MainForm, RemoteControlQuestionHoldsTheRequestUntilItCloses) {
  const QPoint mouse(310, 240);
  for (const auto button : {QMessageBox::Yes, QMessageBox::No, QMessageBox::NoButton}) {
    SCOPED_TRACE(int(button));
    QCursor::setPos(mouse);
    form->ConfirmRDCRequest(
        std::make_unique<TRDCNotiData>(TRDCNotiData{"http://rdc.example/j/7", "Kim"}));
    QPointer<QMessageBox> dialog = form->findChild<QMessageBox*>();
    ASSERT_NE(dialog, nullptr);
    QMessageBox* box = dialog.data();
    EXPECT_TRUE(WaitUntil([&] { return box->isVisible(); }));
    EXPECT_EQ(box->text(), QString::fromUtf8("원격제어 요청에 수락하시겠습니까?"));
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box->button(QMessageBox::Yes)->text(), QString::fromUtf8("예"));
    EXPECT_EQ(box->button(QMessageBox::No)->text(), QString::fromUtf8("아니요"));
    EXPECT_EQ(box->frameGeometry().topLeft(), mouse);
    if (const QString shots = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
        !shots.isEmpty() && button == QMessageBox::Yes)
      box->grab().save(shots + "/mainwin-rdc-question.png");
    if (button == QMessageBox::NoButton)
      box->close();
    else
      box->button(button)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(WaitUntil([&] { return dialog.isNull(); }));
  }
}

// The main window's keys and the shortcut macros: Ctrl with a digit of the
// keyboard's row opens that shortcut's room (Ctrl+1 to Ctrl+9, Ctrl+0);
// other modifiers, the numeric pad's digits and Ctrl alone open nothing.
class RecordingMacroOpener : public IMacroRoomOpener {
 public:
  void showChatRoomFormByMacro(const std::string& aRoomId, const std::string& aToList) override {
    Opened.push_back(aRoomId + "|" + aToList);
  }
  std::vector<std::string> Opened;
};

TEST(MacroKeys, CtrlWithARowDigitOpensItsShortcutsRoom) {
  TMacroMgr macros;
  RecordingMacroOpener opener;
  macros.ChatRoomMgr = &opener;
  // Ten rooms take Ctrl+1 to Ctrl+9, then Ctrl+0.
  for (int i = 1; i <= 10; ++i)
    ASSERT_NE(macros.addMacro("RM$" + std::to_string(i), "T" + std::to_string(i) + "#u@x.com"),
              nullptr);
  const struct {
    int key;
    Qt::KeyboardModifiers mods;
    const char* opened;  // null: nothing
  } cases[] = {
      {Qt::Key_1, Qt::ControlModifier, "RM$1|T1#u@x.com"},
      {Qt::Key_9, Qt::ControlModifier, "RM$9|T9#u@x.com"},
      {Qt::Key_0, Qt::ControlModifier, "RM$10|T10#u@x.com"},
      {Qt::Key_1, Qt::AltModifier, nullptr},
      {Qt::Key_1, Qt::ShiftModifier, nullptr},
      {Qt::Key_1, Qt::NoModifier, nullptr},
      {Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier, nullptr},
      {Qt::Key_Control, Qt::ControlModifier, nullptr},
      {Qt::Key_F1, Qt::ControlModifier, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + " with " + std::to_string(c.mods.toInt()));
    opener.Opened.clear();
    const QKeyEvent press(QEvent::KeyPress, c.key, c.mods);
    DoMacroKey(macros, press);
    EXPECT_EQ(opener.Opened,
              c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
  }
}

// Without a session the main window's keys reach no macros.
TEST_F(MainForm, MacroKeysWithoutASessionOpenNothing) {
  ASSERT_TRUE(form->TalkMgr() == nullptr || form->TalkMgr()->MacroMgr() == nullptr);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier);
  QApplication::sendEvent(form.get(), &press);
  EXPECT_EQ(form->UIMode(), EUIMode::umLogin);
}

// Qt's Korean catalogue, read the way the program reads it.
QString QtCatalogue(const char* aContext, const char* aSource) {
  QTranslator catalogue;
  if (!catalogue.load(QStringLiteral("qtbase_ko"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return {};
  return catalogue.translate(aContext, aSource);
}

// Every box built from Qt's standard buttons (the message boxes' static
// calls, button boxes) shows the program's Korean captions; Qt's other
// texts, the file picker's among them, come from Qt's Korean catalogue.
TEST(StandardButtons, HaveKoreanCaptions) {
  QMessageBox box(QMessageBox::Information, QString(), QStringLiteral("text"),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                           QDialogButtonBox::Help);
  const QString help = QtCatalogue("QPlatformTheme", "Help");
  ASSERT_FALSE(help.isEmpty()) << "Qt's Korean catalogue (qt6-translations-l10n) is missing";
  const struct {
    QAbstractButton* button;
    QString text;
  } cases[] = {
      {box.button(QMessageBox::Yes), "예"},
      {box.button(QMessageBox::No), "아니요"},
      {box.button(QMessageBox::Ok), "확인"},
      {box.button(QMessageBox::Cancel), "취소"},
      {buttons.button(QDialogButtonBox::Ok), "확인"},
      {buttons.button(QDialogButtonBox::Cancel), "취소"},
      {buttons.button(QDialogButtonBox::Help), help},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    ASSERT_NE(c.button, nullptr);
    EXPECT_EQ(c.button->text(), c.text);
  }
  // Qt's own file picker: none of its English texts is left.
  QFileDialog picker(nullptr, QString(), QDir::homePath());
  picker.setOption(QFileDialog::DontUseNativeDialog);
  for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
    SCOPED_TRACE(name);
    auto* label = picker.findChild<QLabel*>(name);
    ASSERT_NE(label, nullptr);
    // Less the access keys ("파일 이름(&N):").
    const QString text = label->text().remove(QRegularExpression("\\(&.\\)|&"));
    EXPECT_FALSE(text.isEmpty());
    EXPECT_FALSE(std::any_of(text.begin(), text.end(), [](QChar c) {
      return c.isLetter() && c.unicode() < 0x80;
    })) << text.toStdString();
  }
  EXPECT_EQ(picker.nameFilters().value(0), QtCatalogue("QFileDialog", "All Files (*)"));
  if (const QString shots = qEnvironmentVariable("VOREL_SCREENSHOT_DIR"); !shots.isEmpty()) {
    picker.show();
    WaitUntil([&] { return picker.isVisible(); });
    picker.grab().save(shots + "/file_picker.png");
  }
}

// The window's place and size are stored when it hides and taken at the
// next start.
TEST_F(MainForm, ThePlaceAndSizeAreKeptForTheNextStart) {
  const std::string home = QtAppEnvironment::Home + "/place";
  TMainFormEnv env;
  env.TalkEnv.Art = &talk::testing::TestPictures();
  env.SettingFolder = home + "/setting/";
  env.DocumentsFolder = home + "/docs/";
  env.LogDir = home + "/log";
  env.InstallStackTrace = false;
  form.reset();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect placed(area.left() + 120, area.top() + 60, 420, 650);
  {
    TfrmMainForm first(env);
    first.show();
    first.resize(placed.size());
    first.move(placed.topLeft());
    ASSERT_TRUE(WaitUntil([&] { return first.geometry() == placed; }));
    first.close();  // hides: the program keeps running
  }
  // As stored, where the screen has room for it (Qt's offscreen screen is
  // small: there it is moved wholly onto it).
  QList<QRect> areas;
  for (const QScreen* s : QGuiApplication::screens()) areas.push_back(s->availableGeometry());
  const QRect expected = RestoredFormPlace(placed, areas, QSize(320, 610));
  ASSERT_TRUE(expected.isValid());
  if (area.contains(placed)) {
    EXPECT_EQ(expected, placed);
  }
  TfrmMainForm second(env);
  EXPECT_EQ(second.geometry(), expected);
}

// A window placed partly or wholly off the screen before it is first shown
// (the command line's -geometry at twice the scale, a place from a larger
// desktop) is moved wholly onto the screen as it shows.
TEST_F(MainForm, AWindowPlacedOffTheScreenIsMovedOntoItAsItShows) {
  const std::string home = QtAppEnvironment::Home + "/offscreen";
  TMainFormEnv env;
  env.TalkEnv.Art = &talk::testing::TestPictures();
  env.SettingFolder = home + "/setting/";
  env.DocumentsFolder = home + "/docs/";
  env.LogDir = home + "/log";
  env.InstallStackTrace = false;
  form.reset();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char* What;
    QPoint At;
  } cases[] = {
      {"mostly past the right edge", QPoint(area.right() - 80, area.top() + 20)},
      {"past the bottom", QPoint(area.left() + 10, area.bottom() - 40)},
      {"wholly off, above and left", QPoint(area.left() - 3000, area.top() - 3000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TfrmMainForm placed(env);
    placed.move(c.At);
    placed.show();
    const auto onScreen = [&] {
      const QRect g = placed.frameGeometry();
      // As much of it as the screen has room for.
      return g.left() >= area.left() && g.top() >= area.top() &&
             (g.right() <= area.right() || g.left() == area.left()) &&
             (g.bottom() <= area.bottom() || g.top() == area.top());
    };
    EXPECT_TRUE(WaitUntil(onScreen, 5000))
        << placed.frameGeometry().x() << "," << placed.frameGeometry().y() << " " << placed.width()
        << "x" << placed.height();
    placed.hide();
  }
}

TEST(MainFormPlace, AStoredPlaceIsMovedOntoTheScreensThereAreNow) {
  const QList<QRect> one{QRect(0, 0, 1920, 1040)};
  const QList<QRect> two{QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1000)};
  const QSize min(320, 610);
  struct Case {
    const char* What;
    QRect Stored;
    QList<QRect> Screens;
    QRect Placed;
  } cases[] = {
      {"inside", QRect(100, 50, 380, 612), one, QRect(100, 50, 380, 612)},
      {"on the second screen", QRect(2000, 100, 400, 700), two, QRect(2000, 100, 400, 700)},
      {"the second screen gone", QRect(2000, 100, 400, 700), one, QRect(1520, 100, 400, 700)},
      {"past the bottom", QRect(100, 900, 380, 612), one, QRect(100, 1040 - 612, 380, 612)},
      {"mostly on the second", QRect(1800, 0, 400, 700), two, QRect(1920, 0, 400, 700)},
      {"below the minimum", QRect(10, 10, 100, 100), one, QRect(10, 10, 320, 610)},
      {"taller than the screen", QRect(0, 0, 400, 3000), one, QRect(0, 0, 400, 1040)},
      {"nothing stored", QRect(0, 0, 0, 0), one, QRect()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(RestoredFormPlace(c.Stored, c.Screens, min), c.Placed);
  }
}

// A message box without a title of its own wears the program's; its icon
// is a flat disc in the kind's colour, its buttons carry no pictures.
TEST(MessageBoxes, WearTheProgramsTitleAndFlatIcons) {
  const struct {
    QMessageBox::Icon Kind;
    QRgb Disc;
  } kinds[] = {{QMessageBox::Question, 0xFF3295E6},
               {QMessageBox::Information, 0xFF3295E6},
               {QMessageBox::Warning, 0xFFF0A01E},
               {QMessageBox::Critical, 0xFFE04545}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.Kind);
    QMessageBox box(k.Kind, QString(),
                    QStringLiteral("로그아웃하시면, 인증을 새롭게 받으셔야 합니다."),
                    QMessageBox::Yes | QMessageBox::No);
    box.show();
    ASSERT_TRUE(WaitUntil([&] { return box.isVisible(); }));
    EXPECT_EQ(box.windowTitle(), QStringLiteral("QelloTalk"));
    EXPECT_EQ(box.icon(), k.Kind) << "the box keeps its kind";
    const QImage icon = box.iconPixmap().toImage();
    ASSERT_FALSE(icon.isNull());
    // Left of the sign, inside the disc.
    const QPoint inDisc(icon.width() * 5 / 36, icon.height() / 2);
    EXPECT_EQ(icon.pixel(inDisc), k.Disc);
    for (QAbstractButton* b : box.buttons())
      EXPECT_TRUE(b->icon().isNull()) << b->text().toStdString();
    if (k.Kind == QMessageBox::Question && !qEnvironmentVariableIsEmpty("VOREL_SCREENSHOT_DIR"))
      box.grab().save(qEnvironmentVariable("VOREL_SCREENSHOT_DIR") + "/message_box.png");
  }
  // A title of the box's own stays.
  QMessageBox titled(QMessageBox::Warning, QStringLiteral("환경설정"), QStringLiteral("text"));
  titled.show();
  ASSERT_TRUE(WaitUntil([&] { return titled.isVisible(); }));
  EXPECT_EQ(titled.windowTitle(), QStringLiteral("환경설정"));
}

// Qt's messages go into the program's log; the informational ones (the page
// engine's GL dump) are not printed on the terminal, warnings still are.
TEST(QtMessages, GoIntoTheProgramsLog) {
  const std::string dir = QtAppEnvironment::Home + "/qtlog";
  vorel::InitLogger(dir, 10, 0, 0, vorel::lolDebug);
  char errPath[] = "/tmp/vorel_qtmsg_XXXXXX";
  const int errFd = ::mkstemp(errPath);
  ASSERT_GE(errFd, 0);
  const int savedErr = ::dup(2);
  ::dup2(errFd, 2);
  {
    const QLoggingCategory engine("qt.webenginecontext");
    qCInfo(engine) << "GL Type: desktop";
    qWarning("a warning of Qt's");
  }
  std::fflush(stderr);
  ::dup2(savedErr, 2);
  ::close(savedErr);
  ::close(errFd);
  vorel::DeinitLogger();
  std::string log;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(f.path());
    log.append(std::istreambuf_iterator<char>(in), {});
  }
  std::ifstream errIn(errPath);
  const std::string err((std::istreambuf_iterator<char>(errIn)), {});
  ::unlink(errPath);
  EXPECT_NE(log.find("INFO,Qt qt.webenginecontext : GL Type: desktop"), std::string::npos) << log;
  EXPECT_NE(log.find("WARN,Qt default : a warning of Qt's"), std::string::npos) << log;
  EXPECT_EQ(err.find("GL Type"), std::string::npos) << err;
  EXPECT_NE(err.find("a warning of Qt's"), std::string::npos) << err;
}

TEST(ExceptionAlarm, TextsAndAnswers) {
  struct {
    std::function<void(TfrmExceptionAlarm&)> press;
    int result;
  } cases[] = {
      {[](TfrmExceptionAlarm& a) { a.btnOK->click(); }, kAlarmReportRestart},
      {[](TfrmExceptionAlarm& a) { a.btnExit->click(); }, kAlarmExit},
      {[](TfrmExceptionAlarm& a) { a.FrameCloseButton->click(); }, 0},
  };
  for (auto& c : cases) {
    TfrmExceptionAlarm alarm;
    EXPECT_EQ(alarm.size(), QSize(450, 280));
    EXPECT_EQ(alarm.FrameCaption->text(), QString::fromUtf8("QelloTalk 오류 안내"));
    EXPECT_EQ(alarm.btnOK->text(), QString::fromUtf8("확 인( 오류보고후 재시작 )"));
    EXPECT_EQ(alarm.btnExit->text(), QString::fromUtf8("종 료"));
    QStringList texts;
    for (auto* l : alarm.findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(
        QString::fromUtf8("보렐톡에서 문제가 발생하여 프로그램을 다시 시작해야 합니다.")));
    EXPECT_TRUE(texts.contains(QString::fromUtf8("오류 메시지")));
    alarm.mmExceptionMessage->setPlainText("boom");
    QTimer::singleShot(0, &alarm, [&] { c.press(alarm); });
    EXPECT_EQ(alarm.exec(), c.result);
  }
}

}  // namespace
}  // namespace talk
