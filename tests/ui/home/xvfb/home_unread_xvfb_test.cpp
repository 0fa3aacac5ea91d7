// The home screen of a real session under a private Xvfb, against the
// loopback talk server with the demo organisation: a second session (the
// session driver, another process) writes to the signed-in user, and the
// home screen's total unread badge and the room's row follow; the screens of
// the contact, chat-room and groupware tabs are saved and sampled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QToolButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "foundation/runtime/string_concat_warnings.h"
#include "platform/qt/fonts.h"
#include "tests/core/integration/talk_mgr_session.h"
#include "tests/foundation/test_support.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/peer_process.h"
#include "tests/support/xvfb.h"
#include "tests/ui/widget_find.h"
#include "ui/home/chat_room_list.h"
#include "ui/home/gw_tab.h"
#include "ui/home/home_tabs.h"
#include "ui/home/user_list.h"
#include "ui/main/home_frame.h"

// Qt's X11 platform reaches D-Bus, whose library keeps an allocation to the
// end of the process.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace talk::testing {
namespace {

using namespace std::chrono_literals;

std::string Tail(const std::vector<std::string>& aLines) {
  std::string out;
  for (size_t i = aLines.size() > 15 ? aLines.size() - 15 : 0; i < aLines.size(); ++i)
    out += aLines[i] + "\n";
  return out;
}

std::string RoomsOf(TTalkMgr& aMgr) {
  std::string out;
  if (TChatRoomMgr* rooms = aMgr.ChatRoomMgr())
    for (const auto& [id, room] : rooms->Rooms())
      out += id + ":" + std::to_string(room->MsgUnreadCnt()) + " ";
  return out;
}

// Xvfb and the application for the whole program (xcb on the private
// display; offscreen when Xvfb cannot start).
class XvfbQtEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    xvfb_ = std::make_unique<vorel::test::TXvfb>("1280x1024x24");
    if (!xvfb_->Display().empty()) {
      setenv("DISPLAY", xvfb_->Display().c_str(), 1);
      qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    app_ = std::make_unique<QApplication>(argc_, argv_);
    vorel::InstallProgramFonts();
    vorel::UseProgramFace();
  }
  void TearDown() override {
    app_.reset();
    xvfb_.reset();
  }

 private:
  int argc_ = 1;
  char name_[24] = "ui_home_xvfb_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<vorel::test::TXvfb> xvfb_;
  std::unique_ptr<QApplication> app_;
};
[[maybe_unused]] auto* const gHomeXvfbEnv = ::testing::AddGlobalTestEnvironment(new XvfbQtEnv);

constexpr const char* kA = "a@x.com";
constexpr const char* kANum = "400001";
constexpr const char* kB = "b@x.com";
constexpr const char* kBNum = "400002";

QRgb Pixel(const QImage& aShot, QPoint aAt) {
  return aShot.pixel(aAt) | 0xFF000000u;
}
bool Reddish(QRgb aRgb) {
  return qRed(aRgb) > 200 && qGreen(aRgb) < 120 && qBlue(aRgb) < 120;
}
void Save(const QImage& aShot, const char* aName) {
  const QString dir = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
  if (!dir.isEmpty()) aShot.save(dir + "/homelists-" + aName + ".png");
}

// The talk server with the demo organisation and the two users.
VOREL_STRING_CONCAT_WARNINGS_OFF
std::vector<std::string> ServerArgs(const std::string& aAddr) {
  return {"--address",
          aAddr,
          "--login-box-now",
          "--org-chart",
          DEMO_ORG_CHART,
          "--user",
          std::string("talkid=TA;userid=") + kA + ";authnum=" + kANum,
          "--user",
          std::string("talkid=TB;userid=") + kB + ";authnum=" + kBNum};
}
VOREL_STRING_CONCAT_WARNINGS_ON

TEST(HomeScreenXvfb, ASecondSessionsMessagesReachTheUnreadBadges) {
  vorel::test::TestDir dir("home_unread_xvfb");
  std::string addr;
  auto server = vorel::test::StartPeerOnLoopback(TALK_SERVER_PATH, ServerArgs, addr);
  ASSERT_TRUE(server);

  // a@x.com signs in here.
  vorel::THandPumpedInvoker mainThread;
  FakeMainWindow window;
  auto mgr = std::make_unique<TTalkMgr>(HeadlessEnv((dir.path() / "a").string(), addr, &window));
  const auto pump = [&](const std::function<bool()>& aDone, std::chrono::milliseconds aFor) {
    return mainThread.PumpUntil(
        [&] {
          QApplication::processEvents();
          return aDone();
        },
        aFor);
  };
  ASSERT_EQ(DeviceLogin(*mgr, *server, kA), 0);
  ASSERT_TRUE(pump([&] { return mgr->Active(); }, 20s));

  // b@x.com is the session driver.
  vorel::test::PeerProcess b;
  ASSERT_TRUE(b.StartWithInput(SESSION_DRIVER_PATH,
                               {"--home", (dir.path() / "b").string(), "--server", addr}, 20s));
  const auto line = [&](const std::string& aLine) {
    return pump([&] { return b.WaitForLine(aLine, 5ms); }, 30s);
  };
  b.Send(std::string("login ") + kB + " " + kBNum);
  ASSERT_TRUE(line("ACTIVE"));

  QWidget win;
  win.resize(380, 640);
  win.setWindowTitle("home");
  auto* home = new TfmMain(&win);
  home->setGeometry(0, 0, 380, 640);
  home->SetTalkMgr(mgr.get());
  home->init();
  win.show();
  ASSERT_TRUE(pump([&] { return win.isVisible(); }, 5s));
  TfmChatRoomList* rooms = home->FrameChatRoomList();
  ASSERT_NE(rooms, nullptr);
  EXPECT_TRUE(home->imgBadgeChat->isHidden());

  // One message: the room appears with its badge, the total is 1.
  b.Send("open a one TA#a@x.com");
  ASSERT_TRUE(line("ROOM a TA#a@x.com"));
  b.Send("send a 안녕하세요, 회의 자료 보냈습니다");
  ASSERT_TRUE(pump([&] { return home->lbMsgTotalBadge->text() == "1"; }, 30s))
      << home->lbMsgTotalBadge->text().toStdString() << " rooms " << RoomsOf(*mgr) << " active "
      << mgr->Active() << "\n"
      << Tail(b.Lines()) << Tail(server->Lines());
  EXPECT_FALSE(home->imgBadgeChat->isHidden());
  // Two more: 3, on the badge and on the room's row (after the coalesced
  // reload that the new room asked for).
  b.Send("send a 확인 부탁드려요");
  b.Send("send a 오후 3시에 뵙겠습니다");
  ASSERT_TRUE(pump([&] { return home->lbMsgTotalBadge->text() == "3"; }, 30s))
      << home->lbMsgTotalBadge->text().toStdString();
  auto& model = rooms->Presenter().Model();
  ASSERT_TRUE(pump(
      [&] {
        const int r = model.FindRoom("TB#b@x.com");
        // The room's row after the coalesced reload that its changes asked for.
        return r >= 0 && model.Row(r).RightBottom == "3" &&
               model.Row(r).Bottom == QStringLiteral("오후 3시에 뵙겠습니다");
      },
      10s));
  const TRoomRow& row = model.Row(model.FindRoom("TB#b@x.com"));
  EXPECT_EQ(row.RImage, 1);
  EXPECT_EQ(row.Bottom.toStdString(), "오후 3시에 뵙겠습니다");

  // Grabs the window until aShows holds for the picture (or the limit runs
  // out) and gives the last picture.
  const auto shotWhen = [&](const std::function<bool(const QImage&)>& aShows) {
    QImage shot;
    pump(
        [&] {
          shot = win.grab().toImage();
          return aShows(shot);
        },
        20s);
    return shot;
  };

  // The chat-room tab: the home badge over the icon, the row's red badge and
  // the row's picture (pictures load 20 ms after a change).
  home->setTabMenu(tmChatList);
  const auto badgeAt = [&] { return home->imgBadgeChat->mapTo(&win, QPoint(4, 8)); };
  const auto rowRect = [&] {
    return rooms->lvChatRoomList->visualRect(model.index(model.FindRoom("TB#b@x.com")));
  };
  const auto rowBadgeAt = [&] {
    const QRect r = rowRect();
    return rooms->lvChatRoomList->viewport()->mapTo(
        &win, QPoint(r.right() - 10 - 32 + 5, r.top() + 20 + 6 + 12));
  };
  const auto picAt = [&] {
    const QRect r = rowRect();
    return rooms->lvChatRoomList->viewport()->mapTo(&win, QPoint(r.left() + 5 + 27, r.top() + 31));
  };
  QImage shot = shotWhen([&](const QImage& aShot) {
    return Reddish(Pixel(aShot, badgeAt())) && Reddish(Pixel(aShot, rowBadgeAt())) &&
           Pixel(aShot, picAt()) != 0xFFFFFFFFu;
  });
  Save(shot, "chatlist");
  const QPoint badge = badgeAt();
  EXPECT_TRUE(Reddish(Pixel(shot, badge))) << std::hex << Pixel(shot, badge);
  const QPoint rowBadge = rowBadgeAt();
  EXPECT_TRUE(Reddish(Pixel(shot, rowBadge))) << std::hex << Pixel(shot, rowBadge);
  // The row's picture was loaded (not the white background).
  EXPECT_NE(Pixel(shot, picAt()), 0xFFFFFFFFu);

  // The contact tab and the groupware tab of the demo organisation.
  home->setTabMenu(tmUserList);
  TfmUserList* users = talk::testing::FindOne<TfmUserList>(*home);
  ASSERT_NE(users, nullptr);
  const auto listAt = [&] { return users->lvUserList->mapTo(&win, QPoint(200, 200)); };
  shot = shotWhen([&](const QImage& aShot) {
    return users->Presenter().Model().rowCount() > 0 && Pixel(aShot, listAt()) == 0xFFFFFFFFu;
  });
  Save(shot, "contacts");
  EXPECT_GT(users->Presenter().Model().rowCount(), 0);
  // The search box's frame line and the white list under it.
  EXPECT_EQ(Pixel(shot, listAt()), 0xFFFFFFFFu);
  if (!home->MenuIcons[tmGW]->isHidden()) {
    home->setTabMenu(tmGW);
    shot = shotWhen(
        [&](const QImage&) { return home->FrameGW()->Presenter().Model().rowCount() > 0; });
    Save(shot, "groupware");
    EXPECT_GT(home->FrameGW()->Presenter().Model().rowCount(), 0);
  }

  b.Send("quit");
  EXPECT_TRUE(line("BYE"));
  delete home;
  mgr.reset();
  mainThread.PumpAll();
}

}  // namespace
}  // namespace talk::testing
