// The meeting window against the loopback meeting server: a chat window of
// a meeting room joins Bob's meeting (Bob is a second, headless
// controller), assigns its tiles, switches to the expanded layout when Bob
// shares his screen, and, when Bob (the host) leaves, shows
// "[title] 화상회의가 종료되었습니다."; once that is answered the window
// closes after the server's echo of its own exit. And the window on the
// program's own room manager and media: the roster, the rights Bob
// announces, the tiles handed to the roster and the large view.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <filesystem>

#include "meeting/room/meet_user_list.h"
#include "tests/core/rooms/room_fakes.h"
#include "tests/meeting/devices/fake_mixer.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_camera.h"
#include "tests/ui/meeting/meet_fakes.h"
#include "tests/ui/meeting/meet_window_look.h"
#include "tests/ui/qt_test_env.h"
#include "ui/chat/chat_form.h"
#include "ui/meeting/meet_room_bridge.h"
#include "ui/meeting/meet_window.h"
#include "ui/meeting/tiles/video_tiles.h"

namespace talk::testing {
// The application on the private display (xvfb_env.cpp).
void EnsureMeetApp();
namespace {

using namespace std::chrono_literals;

// Each test process binds its own 127.x.y.z (from its pid), so test
// programs run in parallel.
std::string OwnAddress(int aWhich) {
  const uint32_t v = (static_cast<uint32_t>(getpid()) << 2) | static_cast<uint32_t>(aWhich - 1);
  return "127." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) + "." +
         std::to_string(v & 255);
}

QString Shot(const char* aName) {
  QString dir = ScreenshotDir();
  if (dir.isEmpty()) dir = QStringLiteral("/work/shots");
  QDir().mkpath(dir);
  return dir + "/meetwin-" + aName + ".png";
}

class MeetWindowServer : public RoomFixture {
 protected:
  void SetUp() override {
    EnsureMeetApp();
    RoomFixture::SetUp();
    dataDir = std::filesystem::temp_directory_path() / ("meetwin_data_" + std::to_string(getpid()));
    ::setenv("XDG_DATA_HOME", dataDir.c_str(), 1);
    host = OwnAddress(1);
    ASSERT_TRUE(server.StartWithInput(MEETING_SERVER_PATH,
                                      {"--addr", host, "--stream-addr", OwnAddress(2)}));
    QDir().mkpath(QString::fromStdString(env.AppSettingPath));
    env.MakeChatForm = MakeChatForm;
    mgr = std::make_unique<TChatRoomMgr>(env);
    saved = gChatViewFactory;
    gChatViewFactory = nullptr;
    InstallMeetingChatView();
    TMeetWindowEnv& w = gMeetWindowEnv();
    w = PlatformMeetWindowEnv();
    // No sound devices: an empty mixer.
    w.MixerSystems = [] { return std::make_unique<meet::testing::FakeMixerSystem>(); };
    w.MainFormHwnd = [] { return uintptr_t{0x0200002a}; };
    w.RoomMgrFactory = [this](meet::TPluginVAMeeting& aOwner) {
      meeting = &aOwner;
      auto fake = std::make_unique<TFakeMeetRoom>(aOwner);
      room = fake.get();
      return fake;
    };
  }
  void TearDown() override {
    delete window.data();
    bob.reset();
    gChatViewFactory = saved;
    gMeetWindowEnv() = TMeetWindowEnv{};
    std::filesystem::remove_all(dataDir);
    RoomFixture::TearDown();
  }

  // Bob's headless controller with its own recording room manager.
  void StartBob() {
    bobInfo->Params.SetValue("vaserverhost", host);
    bob = std::make_unique<meet::TPluginVAMeeting>([this](meet::TPluginVAMeeting& aOwner) {
      auto fake = std::make_unique<TFakeMeetRoom>(aOwner);
      bobRoom = fake.get();
      return fake;
    });
    bob->UserId = "bob@x.com";
    bob->setNickName("Bob");
    bob->PluginAppInfo = bobInfo;
    bob->setMeetTitle("주간회의");
    ASSERT_TRUE(bob->makeMeetingRoom());
    ASSERT_TRUE(PumpUntil([&] { return bobRoom && bobRoom->Me._STID != 0; }, 10000));
  }
  // Bob tells everyone about one of his control states (300/2 to 63).
  void BobSays(ECtrlType aType, bool aOn) {
    TJsonValue o = TJsonValue::Object();
    TCmdJsonObj::put(o, fdCmd, 300);
    TCmdJsonObj::put(o, fdSubCMD, 2);
    TCmdJsonObj::put(o, fdSTID, static_cast<int32_t>(bobRoom->Me._STID));
    TCmdJsonObj::put(o, fdDestSTID, 63);
    TCmdJsonObj::put(o, fdMeetID, bobRoom->Me._MeetID);
    TCmdJsonObj::put(o, fdCtrlInfo, static_cast<int32_t>(aType));
    TCmdJsonObj::put(o, fdMsg, aOn);
    bob->MsgSender().SendTcpData(o);
  }
  TFrameChatViewVM* OpenAndJoin() {
    bool created = false;
    auto form = mgr->showChatRoomForm("VM$AB1220261215", Users({{kLee, "Lee"}}), false, created);
    window = dynamic_cast<TChatFormRef*>(form.get())->Form();
    auto* view = dynamic_cast<TFrameChatViewVM*>(window->FrameChatView());
    auto info = std::make_shared<TPluginAppInfo>();
    info->Params.SetValue("vaserverhost", host);
    view->doJoinMeetRoom(info, bob->MeetId());
    return view;
  }

  std::filesystem::path dataDir;
  std::string host;
  vorel::test::PeerProcess server;
  TChatViewFactory saved;
  QPointer<TfrmChat> window;
  TFakeMeetRoom* room = nullptr;
  // The window's meeting, as its controller hands itself to the room
  // manager it makes.
  meet::TPluginVAMeeting* meeting = nullptr;
  TPluginAppInfoPtr bobInfo = std::make_shared<TPluginAppInfo>();
  std::unique_ptr<meet::TPluginVAMeeting> bob;
  TFakeMeetRoom* bobRoom = nullptr;
};

TEST_F(MeetWindowServer, JoinsAssignsTilesAndSwitchesLayoutOnAScreenShare) {
  StartBob();
  TFrameChatViewVM* view = OpenAndJoin();
  ASSERT_TRUE(PumpUntil([&] { return room && room->Me._STID != 0; }, 10000));
  // A display share leaves the meeting window and the main window out.
  ASSERT_NE(meeting, nullptr);
  EXPECT_EQ(meeting->OwnerFormHwnd, static_cast<uint32_t>(window->winId()));
  EXPECT_NE(meeting->OwnerFormHwnd, 0u);
  EXPECT_EQ(meeting->MainFormHwnd, 0x0200002au);
  EXPECT_TRUE(server.WaitForLine("JOIN kim@x.com " + bob->MeetId() + " 2"));
  // The participant list brings Bob: tile 0 is Kim's own, tile 1 Bob's.
  TFrameCamViewList* strip = TileStrip(*view);
  ASSERT_TRUE(PumpUntil([&] { return strip->Tile(1)->STID() == 1; }, 10000));
  EXPECT_EQ(strip->Tile(0)->STID(), 2);
  EXPECT_EQ(view->CaptionTitle(), "주간회의");
  // Bob is the presenter: his tile wears the badge once he says so.
  BobSays(atyPresenter, true);
  ASSERT_TRUE(PumpUntil([&] { return strip->Tile(1)->ImgFrame()->IsPresenter(); }, 10000));
  EXPECT_FALSE(strip->Tile(0)->ImgFrame()->IsPresenter());
  window->show();
  ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
  window->grab().save(Shot("server-joined"));

  // Bob shares his screen: the window expands and names him.
  BobSays(atyScreen, true);
  ASSERT_TRUE(PumpUntil([&] { return Expanded(*view); }, 10000));
  EXPECT_TRUE(view->IsScreenActive());
  EXPECT_EQ(NameBar(*view->LargeView()), "Bob");
  QImage screen(1280, 800, QImage::Format_RGB32);
  screen.fill(QColor(30, 120, 80));
  view->LargeView()->SetSrcBitmap(screen);
  view->setVABottomUIMode(vbuShow);
  ASSERT_TRUE(PumpUntil([&] {
    const QImage shown = view->LargeView()->grab().toImage();
    return shown.pixelColor(shown.width() / 2, shown.height() / 2) == QColor(30, 120, 80);
  }));
  // The strip sits beside the chat in the expanded layout.
  EXPECT_EQ(TileStrip(*view)->parentWidget(), view->lyBottomCamList);
  EXPECT_TRUE(TileStrip(*view)->isVisible());
  window->grab().save(Shot("server-share"));
  BobSays(atyScreen, false);
  ASSERT_TRUE(PumpUntil([&] { return NormalLayout(*view); }, 10000));
  EXPECT_FALSE(view->IsScreenActive());
  EXPECT_TRUE(server.WaitForLine("RELAY 2 1 63"));
}

TEST_F(MeetWindowServer, HostExitIsShownAndTheWindowClosesAfterTheEcho) {
  StartBob();
  TFrameChatViewVM* view = OpenAndJoin();
  ASSERT_TRUE(PumpUntil([&] { return TileStrip(*view)->Tile(1)->STID() == 1; }, 10000));
  BobSays(atyHost, true);
  ASSERT_TRUE(
      PumpUntil([&] { return room->AttendeeOf(1) && room->AttendeeOf(1)->_IsHost; }, 10000));
  window->show();
  // The message box is answered as a user would: once it is up.
  std::string boxText;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    boxText = box->text().toStdString();
    box->grab().save(Shot("host-exit"));
    answer.stop();
    box->accept();
  });
  answer.start();
  // Bob, the host, leaves.
  bob->closeMeetRoom();
  EXPECT_TRUE(server.WaitForLine("EXIT bob@x.com " + bob->MeetId() + " 1"));
  ASSERT_TRUE(PumpUntil([&] { return window.isNull(); }, 15000));
  EXPECT_EQ(boxText, "[주간회의] 화상회의가 종료되었습니다.");
  // The window's own exit went out, and its echo came back before it closed.
  EXPECT_TRUE(server.WaitForLine("EXIT kim@x.com " + bob->MeetId() + " 2"));
  EXPECT_EQ(mgr->getChatRoomForm("VM$AB1220261215"), nullptr);
}

TEST_F(MeetWindowServer, TheProgramsRoomManagerFeedsTheWindow) {
  // The window's meeting runs on the program's room manager and media (no
  // sound server here: the voice engine stays off, which is logged).
  gMeetWindowEnv().RoomMgrFactory = MakeMeetingRoomMgrFactory();
  StartBob();
  TFrameChatViewVM* view = OpenAndJoin();
  TFrameCamViewList* strip = TileStrip(*view);
  ASSERT_TRUE(PumpUntil([&] { return strip->Tile(1)->STID() == 1; }, 15000));
  auto* real = dynamic_cast<TMeetWindowRoomMgr*>(view->WindowRoom());
  ASSERT_NE(real, nullptr);
  ASSERT_EQ(real->Roster().size(), 1u);
  EXPECT_EQ(real->Roster()[0]._UName, "Bob");
  EXPECT_EQ(real->MyInfo()._STID, 2);
  EXPECT_TRUE(real->MediaStarted());
  // No capture device: the camera does not start (no made-up picture).
  ASSERT_NE(real->Announcer(), nullptr);
  EXPECT_FALSE(real->Announcer()->SetCamActive(true));
  // Bob's tile is where his pictures go; the large view takes shared screens.
  meet::IVideoTile* bobTile = nullptr;
  real->cMeetUserList()->WithMeetUser(1, [&](meet::TcMeetUser& u) { bobTile = u.VideoFrame(); });
  EXPECT_EQ(bobTile, strip->Tile(1));
  EXPECT_EQ(real->ScreenLarge(), view->LargeTile());

  // What Bob says of himself reaches the window through the room manager's
  // checks: presenter, then a shared screen.
  BobSays(atyPresenter, true);
  ASSERT_TRUE(PumpUntil([&] { return strip->Tile(1)->ImgFrame()->IsPresenter(); }, 10000));
  EXPECT_EQ(real->PresenterSTID(), 1);
  BobSays(atyScreen, true);
  ASSERT_TRUE(PumpUntil([&] { return Expanded(*view); }, 10000));
  EXPECT_EQ(NameBar(*view->LargeView()), "Bob");
  BobSays(atyScreen, false);
  ASSERT_TRUE(PumpUntil([&] { return NormalLayout(*view); }, 10000));

  // A click on Bob's tile: the large view mirrors his camera.
  TImgFrm* bobFrame = strip->Tile(1)->ImgFrame();
  const QPoint mid(bobFrame->width() / 2, bobFrame->height() / 2);
  for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(t, QPointF(mid), bobFrame->mapToGlobal(QPointF(mid)), Qt::LeftButton,
                  t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bobFrame, &e);
  }
  // Bob's tile's picture at once, and his name over it.
  ASSERT_EQ(NameBar(*view->LargeView()), "Bob");
  const QImage mirrored = view->LargeView()->SrcBitmap();
  EXPECT_FALSE(mirrored.isNull());
  EXPECT_EQ(mirrored, bobFrame->SrcBitmap());

  // Bob leaves (not as the host): the roster frees his tile and the
  // controller tells the window (OnVAMemberDEL), which lets the large view
  // go back to its default picture; the roster empties.
  bob->closeMeetRoom();
  ASSERT_TRUE(PumpUntil([&] { return strip->Tile(1)->STID() != 1; }, 10000));
  EXPECT_EQ(NameBar(*view->LargeView()), "");
  EXPECT_TRUE(view->LargeView()->SrcBitmap().isNull());
  EXPECT_TRUE(real->Roster().empty());
}

// The own camera's pictures reach the own tile (tile 0) through the
// program's room manager and media, with a test camera where the program has
// the capture device; the large view mirrors the own camera once it is on.
TEST_F(MeetWindowServer, TheOwnCameraIsPreviewedInTheOwnTile) {
  const QColor camColour(200, 60, 30);
  gMeetWindowEnv().RoomMgrFactory = MakeMeetingRoomMgrFactory([camColour] {
    return std::make_unique<vorel::test::TTestCamera>(camColour.blue(), camColour.green(),
                                                      camColour.red());
  });
  StartBob();
  TFrameChatViewVM* view = OpenAndJoin();
  TFrameCamViewList* strip = TileStrip(*view);
  ASSERT_TRUE(PumpUntil([&] { return strip->Tile(0)->STID() == 2; }, 15000));
  auto* real = dynamic_cast<TMeetWindowRoomMgr*>(view->WindowRoom());
  ASSERT_NE(real, nullptr);
  // The join switched the camera on.
  ASSERT_TRUE(PumpUntil([&] { return real->IsMyCamActive(); }, 10000));
  const auto centre = [](const QImage& aImage) {
    return aImage.isNull() ? QColor() : aImage.pixelColor(aImage.width() / 2, aImage.height() / 2);
  };
  ASSERT_TRUE(PumpUntil(
      [&] { return centre(strip->Tile(0)->ImgFrame()->SrcBitmap()) == camColour; }, 10000));
  EXPECT_EQ(strip->Tile(0)->ImgFrame()->SrcBitmap().size(), QSize(320, 240));
  ASSERT_TRUE(
      PumpUntil([&] { return centre(view->LargeView()->SrcBitmap()) == camColour; }, 10000));
  // Bob's tile shows none of it.
  EXPECT_NE(centre(strip->Tile(1)->ImgFrame()->SrcBitmap()), camColour);
  window->show();
  ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
  window->grab().save(Shot("own-camera"));
}

}  // namespace
}  // namespace talk::testing
