// The meeting window with a recording room manager, in a real chat window
// of the room registry: tiles assigned as attendees come and go, the large
// view's choice, the layouts on a screen share, the top bar's rules and
// menus, remote mouse input, the meeting chat's rows and sending, the
// invite dialog, and pictures drawn into the tiles.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/core/rooms/room_fakes.h"
#include "tests/meeting/devices/fake_mixer.h"
#include "tests/support/encoded_picture.h"
#include "tests/ui/meeting/meet_fakes.h"
#include "tests/ui/meeting/meet_window_look.h"
#include "tests/ui/meeting/one_answer_server.h"
#include "tests/ui/own_menu_check.h"
#include "tests/ui/qt_test_env.h"
#include "tests/ui/widget_find.h"
#include "ui/chat/chat_form.h"
#include "ui/chat/drop_invite.h"
#include "ui/meeting/invite_dialog.h"
#include "ui/meeting/meet_window.h"
#include "ui/meeting/tiles/video_tiles.h"
#include "ui/meeting/vol_frame.h"
#include "ui/orgchart/org_chart_view.h"

namespace talk::testing {
// The application on the private display (xvfb_env.cpp).
void EnsureMeetApp();
namespace {

// A real mouse press (and release) at aPos of the widget.
void Press(QWidget* aWidget, QPoint aPos) {
  QMouseEvent e(QEvent::MouseButtonPress, QPointF(aPos), aWidget->mapToGlobal(QPointF(aPos)),
                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(aWidget, &e);
}
void Click(QWidget* aWidget) {
  const QPoint mid(aWidget->width() / 2, aWidget->height() / 2);
  Press(aWidget, mid);
  QMouseEvent e(QEvent::MouseButtonRelease, QPointF(mid), aWidget->mapToGlobal(QPointF(mid)),
                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(aWidget, &e);
}

// A wheel turn on the widget (positive: upward).
void Wheel(QWidget* aWidget, int aDeltaY) {
  const QPointF at(aWidget->width() / 2.0, aWidget->height() / 2.0);
  QWheelEvent e(at, aWidget->mapToGlobal(at), QPoint(), QPoint(0, aDeltaY), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(aWidget, &e);
}

// Files dragged over the widget and dropped; returns whether the drag was
// taken as a copy.
bool DropFiles(QWidget* aWidget, const std::vector<std::string>& aPaths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& p : aPaths)
    urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
  data.setUrls(urls);
  const QPointF at(5, 5);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
  QApplication::sendEvent(aWidget, &enter);
  const bool taken = enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
  QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(aWidget, &drop);
  return taken;
}

// What the X server shows of the widget, drawn afresh.
QImage ShownOnScreen(QWidget* aWidget) {
  aWidget->repaint();
  QApplication::processEvents();
  const QPoint at = aWidget->mapToGlobal(QPoint(0, 0));
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, at.x(), at.y(), aWidget->width(), aWidget->height())
      .toImage();
}

// Where the pictures of the windows go for people to look at.
QString ShotPath(const char* aName) {
  QString dir = ScreenshotDir();
  if (dir.isEmpty()) dir = QStringLiteral("/work/shots");
  QDir().mkpath(dir);
  return dir + "/meetwin-" + aName + ".png";
}

class MeetWindow : public RoomFixture {
 protected:
  void SetUp() override {
    EnsureMeetApp();
    RoomFixture::SetUp();
    // The meeting folder (the volume frame's "mmdev.ini") under the scratch folder.
    ::setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
    QDir().mkpath(QString::fromStdString(env.AppSettingPath));
    env.MakeChatForm = MakeChatForm;
    mgr = std::make_unique<TChatRoomMgr>(env);
    saved = gChatViewFactory;
    gChatViewFactory = nullptr;
    InstallMeetingChatView();
    TMeetWindowEnv& w = gMeetWindowEnv();
    w = PlatformMeetWindowEnv();
    w.RoomMgrFactory = [this](meet::TPluginVAMeeting& aOwner) {
      auto fake = std::make_unique<TFakeMeetRoom>(aOwner);
      fake->NoSound = fake->NoCamera = noDevices;
      room = fake.get();
      return fake;
    };
    // Nothing listens there: the controller keeps trying while the test
    // plays the server's part through the room manager.
    w.Consts.CommandPort = 9;
    // No sound devices: an empty mixer.
    w.MixerSystems = [] { return std::make_unique<meet::testing::FakeMixerSystem>(); };
    w.ShowMessage = [this](QWidget*, const std::string& aText) { shown.push_back(aText); };
    w.MonitorLefts = [] { return std::vector<int>{0, 1920}; };
    w.ShowInviteDialog = [this](TFrameChatViewVM&) { ++invites; };
  }
  void TearDown() override {
    delete window.data();
    gChatViewFactory = saved;
    gMeetWindowEnv() = TMeetWindowEnv{};
    RoomFixture::TearDown();
  }

  // A meeting room's window, joined as the maker with STID 1.
  TFrameChatViewVM* Open(bool aJoin = true, const std::string& aRoomId = "VM$AB1220261215") {
    bool created = false;
    auto form = mgr->showChatRoomForm(aRoomId, Users({{kLee, "Lee"}}), false, created);
    window = dynamic_cast<TChatFormRef*>(form.get())->Form();
    auto* view = dynamic_cast<TFrameChatViewVM*>(window->FrameChatView());
    if (!aJoin) return view;
    auto info = std::make_shared<TPluginAppInfo>();
    info->Params.SetValue("vaserverhost", "127.0.0.1");
    TJsonValue made = TJsonValue::Object();
    TCmdJsonObj::put(made, fdCmd, 200);
    TCmdJsonObj::put(made, fdResult, 0);
    TCmdJsonObj::put(made, fdUserName, "Kim");
    TCmdJsonObj::put(made, fdUserEmail, "kim@x.com");
    TCmdJsonObj::put(made, fdSTID, 1);
    TCmdJsonObj::put(made, fdMeetID, 1000);
    TCmdJsonObj::put(made, fdMeetTitle, "주간회의");
    // The server's answer to the make request: the controller makes its
    // room manager, which joins as STID 1.
    room = nullptr;
    server = std::make_unique<TOneAnswerServer>(made);
    gMeetWindowEnv().Consts.CommandPort = server->Port();
    view->doMakeMeetRoom(info, "주간회의");
    EXPECT_TRUE(PumpUntil([&] { return room && room->Me._STID == 1 && server->Ended(); }));
    return view;
  }

  TChatViewFactory saved;
  QPointer<TfrmChat> window;
  std::unique_ptr<TOneAnswerServer> server;
  TFakeMeetRoom* room = nullptr;
  // The room manager finds no microphone, speaker or camera.
  bool noDevices = false;
  std::vector<std::string> shown;
  int invites = 0;
};

TEST_F(MeetWindow, JoinAssignsTilesAndAMeetingRoomOpensTheMeetingView) {
  TFrameChatViewVM* view = Open();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(FrameChatViewVM, view);
  EXPECT_EQ(view->CaptionTitle(), "주간회의");
  EXPECT_TRUE(NormalLayout(*view));
  EXPECT_TRUE(ChatClosed(*view));
  // Audio and then the camera went on; the quality is 3.
  EXPECT_EQ(room->Calls, (std::vector<std::string>{"quality 3", "status 1 1", "status 1 3"}));
  EXPECT_EQ(view->MicPicture, "imgMicEnable");
  EXPECT_EQ(view->CamPicture, "imgCamEnable");
  EXPECT_EQ(view->txtCamQuility->text().toStdString(), "320x240. 15fps");
  TFrameCamViewList* strip = TileStrip(*view);
  EXPECT_EQ(strip->Tile(0)->STID(), 1);
  // An assigned tile invites nobody: a screen reader reads no invitation.
  EXPECT_EQ(ReadName(strip->Tile(0)->ImgFrame()), QString());
  // The own tile is where the own camera's pictures go.
  EXPECT_EQ(room->MyTile, strip->Tile(0));
  EXPECT_TRUE(strip->Tile(0)->ImgFrame()->IsPresenter());
  // Own camera on without a share: the large view mirrors tile 0, named
  // over it, and the own camera's pictures reach it.
  EXPECT_EQ(NameBar(*view->LargeView()), "Kim");
  QImage own(64, 48, QImage::Format_RGB32);
  own.fill(QColor(200, 30, 160));
  strip->Tile(0)->ImgFrame()->SetSrcBitmap(own);
  ASSERT_TRUE(PumpUntil(
      [&] { return view->LargeView()->SrcBitmap().pixelColor(5, 5) == QColor(200, 30, 160); }));
  // Four others take tiles 1 to 4; a fifth gets none.
  for (uint16_t s = 2; s <= 6; ++s) room->AddDirect(s, "User" + std::to_string(s));
  for (int i = 1; i < 5; ++i) EXPECT_EQ(strip->Tile(i)->STID(), i + 1) << i;
  EXPECT_EQ(strip->Tiles().IndexOf(6), -1);
  // One leaves: the tile is free again and shows the invite picture.
  room->Remove(3);
  EXPECT_EQ(strip->Tile(2)->STID(), -1);
  EXPECT_EQ(ReadName(strip->Tile(2)->ImgFrame()), QString::fromUtf8("화상회의 대화상대 추가"));
  // A click on it asks to invite.
  Click(strip->Tile(2)->ImgFrame());
  EXPECT_EQ(invites, 1);
  window->show();
  ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
  // The control group (with the host mark) takes no room in the normal
  // layout, so the title beside it is not squeezed to a clipped glyph (the
  // narrow bar may still cut a pixel or two of its end).
  EXPECT_FALSE(view->imgHostIcon->isVisible());
  EXPECT_GE(view->lbTitle->width(), view->lbTitle->sizeHint().width() * 9 / 10);
  window->grab().save(ShotPath("normal"));
}

// The own shared screen's pictures come from the capture reader's thread
// into the large view; a capture failure ends the own share only.
TEST_F(MeetWindow, TheOwnSharedScreenShowsInTheLargeViewAndACaptureErrorEndsIt) {
  TFrameChatViewVM* view = Open();
  ASSERT_TRUE(room->MyScreen);
  const QByteArray bmp = vorel::test::EncodedPicture(1024, 768, "BMP", QColor(20, 90, 200));
  ASSERT_FALSE(bmp.isEmpty());
  std::thread reader([&] {
    room->MyScreen(reinterpret_cast<const uint8_t*>(bmp.constData()), size_t(bmp.size()));
  });
  reader.join();
  ASSERT_TRUE(PumpUntil([&] {
    const QImage shown = view->LargeView()->SrcBitmap();
    return !shown.isNull() && shown.size() == QSize(1024, 768) &&
           shown.pixelColor(512, 384) == QColor(20, 90, 200);
  }));

  struct TCase {
    bool Sharing;
    std::vector<std::string> Calls;
  };
  for (const TCase& c : {TCase{false, {}}, TCase{true, {"screen off 0 0"}}}) {
    room->Me._IsScreenActive = c.Sharing;
    room->Calls.clear();
    view->PluginVAMeetingCaptureError();
    EXPECT_EQ(room->Calls, c.Calls) << c.Sharing;
  }
}

TEST_F(MeetWindow, LargeViewFollowsClicksAndScreenSharesSwitchTheLayout) {
  TFrameChatViewVM* view = Open();
  room->AddDirect(2, "Lee");
  room->AddDirect(3, "Park");
  TFrameCamViewList* strip = TileStrip(*view);
  TImgFrm* large = view->LargeView();
  // Each tile holds a picture of its own colour.
  const QColor colours[] = {QColor(90, 90, 90), QColor(200, 200, 20), QColor(20, 200, 200)};
  for (int i = 0; i < 3; ++i) {
    QImage pic(64, 48, QImage::Format_RGB32);
    pic.fill(colours[i]);
    strip->Tile(i)->ImgFrame()->SetSrcBitmap(pic);
  }
  const auto largeShows = [&](const QColor& aColour) {
    const QImage held = large->SrcBitmap();
    return !held.isNull() && held.pixelColor(5, 5) == aColour;
  };
  // A click on Lee's tile mirrors it: his picture at once and his name over
  // it; a second click clears the large view.
  Click(strip->Tile(1)->ImgFrame());
  EXPECT_TRUE(largeShows(colours[1]));
  EXPECT_EQ(NameBar(*large), "Lee");
  Click(strip->Tile(1)->ImgFrame());
  EXPECT_TRUE(large->SrcBitmap().isNull());
  EXPECT_EQ(NameBar(*large), "");
  Click(strip->Tile(2)->ImgFrame());
  EXPECT_TRUE(largeShows(colours[2]));
  EXPECT_EQ(NameBar(*large), "Park");
  // Park's camera picture reaches the large view through the mirror.
  QImage cam(64, 48, QImage::Format_RGB32);
  cam.fill(QColor(10, 200, 30));
  strip->Tile(2)->ImgFrame()->SetSrcBitmap(cam);
  ASSERT_TRUE(PumpUntil(
      [&] { return view->LargeView()->SrcBitmap().pixelColor(5, 5) == QColor(10, 200, 30); }));

  // Lee shares a screen: expanded layout, his name drawn, the mirror ends
  // (a picture Park's tile gets now stays out of the large view), clicks do
  // nothing.
  room->Change(2, atyScreen, true);
  EXPECT_TRUE(view->IsScreenActive());
  EXPECT_TRUE(Expanded(*view));
  EXPECT_EQ(view->ModePicture, "btnNormalMode");
  EXPECT_EQ(NameBar(*large), "Lee");
  EXPECT_EQ(strip->parentWidget(), view->lyBottomCamList);
  EXPECT_EQ(strip->Tile(0)->width(), 96);
  QImage later(64, 48, QImage::Format_RGB32);
  later.fill(QColor(250, 250, 0));
  strip->Tile(2)->ImgFrame()->SetSrcBitmap(later);
  QImage screen(1280, 720, QImage::Format_RGB32);
  screen.fill(QColor(40, 90, 200));
  view->LargeView()->SetSrcBitmap(screen);
  window->show();
  // Samples: the shared picture in the middle of the large view, the name
  // bar at its top.
  QImage shot;
  EXPECT_TRUE(PumpUntil([&] {
    shot = view->LargeView()->grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() / 2) == QColor(40, 90, 200);
  })) << shot.width()
      << "x" << shot.height();
  Click(strip->Tile(1)->ImgFrame());
  EXPECT_TRUE(largeShows(QColor(40, 90, 200)));
  EXPECT_EQ(NameBar(*large), "Lee");
  window->grab().save(ShotPath("expanded-share"));
  EXPECT_NE(shot.pixelColor(shot.width() / 2, 12), QColor(40, 90, 200));

  // The share ends: normal layout, Park's camera mirrored again, its
  // current picture at once (in place of the shared screen).
  room->Change(2, atyScreen, false);
  EXPECT_TRUE(NormalLayout(*view));
  EXPECT_EQ(NameBar(*large), "Park");
  EXPECT_TRUE(largeShows(QColor(250, 250, 0)));
  EXPECT_EQ(strip->parentWidget(), view->Layout3);
  EXPECT_EQ(strip->Tile(0)->width(), 62);
  // The chat window follows the layouts' size requests.
  EXPECT_EQ(window->size(), QSize(410, 429));
  view->btnModeClick();
  EXPECT_EQ(window->size(), QSize(930, 608));
  view->btnMsgClick();
  EXPECT_EQ(window->size(), QSize(930, 608 + 140));
  EXPECT_EQ(window->minimumSize(), QSize(930, 608 + 140));
  view->btnModeClick();
  EXPECT_EQ(window->size(), QSize(410, 429 + 185));
  view->btnMsgClick();
  EXPECT_EQ(window->size(), QSize(410, 429));
  // Park's camera goes off while mirrored: the mirroring ends.
  room->Change(3, atyVideo, false);
  EXPECT_TRUE(large->SrcBitmap().isNull());
  EXPECT_EQ(NameBar(*large), "");
}

// A share that ends takes its picture off the large view, also when a
// picture came from the roster's thread just before the end and its redraw
// is still pending: the default picture shows and stays.
TEST_F(MeetWindow, TheSharedPictureLeavesTheLargeViewWhenTheShareEnds) {
  TFrameChatViewVM* view = Open();
  room->AddDirect(2, "Lee");
  window->show();
  ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
  const QColor shared(40, 90, 200);
  const QByteArray bmp = vorel::test::EncodedPicture(1280, 720, "BMP", shared);
  ASSERT_FALSE(bmp.isEmpty());
  meet::IVideoTile* large = view->LargeTile();
  const auto put = [&] {
    std::thread roster([&] {
      large->PutSrcBitmap(reinterpret_cast<const uint8_t*>(bmp.constData()),
                          static_cast<size_t>(bmp.size()));
    });
    roster.join();
  };
  const auto centre = [&] {
    const QImage shown = view->LargeView()->grab().toImage();
    return shown.pixelColor(shown.width() / 2, shown.height() / 2);
  };
  // No camera mirrored before the share (the own one is, after the join).
  ASSERT_EQ(NameBar(*view->LargeView()), "Kim");
  Click(TileStrip(*view)->Tile(0)->ImgFrame());
  ASSERT_EQ(NameBar(*view->LargeView()), "");
  room->Change(2, atyScreen, true);
  put();
  ASSERT_TRUE(PumpUntil([&] { return centre() == shared; }));
  put();  // drawn on the main thread's next turn
  room->Change(2, atyScreen, false);
  EXPECT_TRUE(view->LargeView()->SrcBitmap().isNull());
  // The pending redraw runs now.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_NE(centre(), shared);
}

TEST_F(MeetWindow, TopBarRulesMenusAndRemoteInput) {
  TFrameChatViewVM* view = Open();
  room->AddDirect(2, "Lee");
  room->AddDirect(3, "Park");
  window->show();
  // The maker is host and presenter: share enabled, presenter button shown.
  EXPECT_TRUE(view->btnShare->isEnabled());
  EXPECT_FALSE(view->btnPresenterWithDrawal->isHidden());
  EXPECT_TRUE(view->btnMouseWithDrawal->isHidden());  // not sharing
  EXPECT_TRUE(view->btnMouseWithDrawal2->isHidden());
  // Sharing, the presenter hands the remote-control right over from the top
  // bar, from the button under the picture or by the action.
  room->Change(1, atyScreen, true);
  EXPECT_FALSE(view->btnMouseWithDrawal->isHidden());
  EXPECT_FALSE(view->btnMouseWithDrawal2->isHidden());
  auto* handOver = view->findChild<QMenu*>("PopupMenu");
  ASSERT_NE(handOver, nullptr);
  for (const auto& start : std::vector<std::function<void()>>{
           [&] { view->btnMouseWithDrawal2->click(); }, [&] { view->acGiveMouse->trigger(); }}) {
    start();
    ASSERT_TRUE(PumpUntil([&] { return handOver->isVisible(); }));
    ASSERT_EQ(handOver->actions().size(), 4);
    EXPECT_EQ(handOver->actions()[0]->text().toStdString(), "원격 제어 권한주기");
    EXPECT_FALSE(handOver->actions()[0]->isEnabled());
    EXPECT_EQ(handOver->actions()[2]->text().toStdString(), "Lee");
    window->grab().save(ShotPath("mouse-handover"));
    handOver->actions()[2]->trigger();
    EXPECT_EQ(room->Calls.back(), "control 2 7 on");
    handOver->hide();
  }
  EXPECT_EQ(view->acGiveMouse->toolTip().toStdString(), "Mouse Giver permission");
  room->Change(1, atyScreen, false);
  EXPECT_TRUE(view->btnMouseWithDrawal2->isHidden());
  const auto monitors = view->MonitorMenu();
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].Text, "Main Monitor Screen 1");
  view->onWindowListMenuClick(monitors[1]);
  EXPECT_EQ(room->Calls.back(), "screen on 1 0");
  // Hand the presenter role to Park, then take it back as the host.
  view->onChangePresenterListMenuClick(3);
  EXPECT_EQ(room->Calls.back(), "control 3 6 on");
  room->Change(1, atyPresenter, false);
  room->Change(3, atyPresenter, true);
  EXPECT_FALSE(view->btnShare->isEnabled());
  const auto menu = view->PresenterMenu();
  ASSERT_GE(menu.size(), 3u);
  EXPECT_EQ(menu[2].Text, "권한 가져오기");
  view->onChangePresenterListMenuClick(menu[2].STID);
  EXPECT_EQ(room->Calls.back(), "control 3 6 off");
  // The microphone switch and the track bar's texts.
  view->btnMicOnOff->click();
  EXPECT_EQ(room->Calls.back(), "status 1 1");
  EXPECT_EQ(view->MicPicture, "imgMicDisable");
  view->TrackBar1Change(0);
  EXPECT_EQ(view->txtMicVol->text().toStdString(), "Off 0%");
  EXPECT_EQ(view->VolFrame1->trVol->value(), 0);
  view->TrackBar1->setValue(70);
  EXPECT_EQ(view->txtMicVol->text().toStdString(), "On 70%");
  EXPECT_EQ(view->VolFrame1->trVol->value(), 70);
  view->tbCamQuilityChange(5);
  EXPECT_EQ(view->txtCamQuility->text().toStdString(), "640x480. 24fps");

  // Remote input: Park shares, the user gets the mouse; a press on the
  // large view goes out in the shared picture's points.
  room->Change(3, atyScreen, true);
  view->setIsMouseOwner(true);
  QImage screen(1280, 720, QImage::Format_RGB32);
  screen.fill(Qt::gray);
  TImgFrm* large = view->LargeView();
  large->SetSrcBitmap(screen);
  ASSERT_TRUE(PumpUntil([&] {
    const QImage shown = large->grab().toImage();
    return shown.pixelColor(shown.width() / 2, shown.height() / 2) == QColor(Qt::gray);
  }));
  large->resize(640, 480);
  large->repaint();
  const size_t before = room->Calls.size();
  Press(large, QPoint(320, 240));
  ASSERT_GT(room->Calls.size(), before);
  EXPECT_EQ(room->Calls.back(), "down 0 640,360");
  // Keys go out only while the user owns the mouse.
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  view->FrameKeyDown(&key);
  EXPECT_EQ(room->Calls.back(), "key 65 0");
  view->setIsMouseOwner(false);
  const size_t after = room->Calls.size();
  view->FrameKeyDown(&key);
  Press(large, QPoint(10, 10));
  EXPECT_EQ(room->Calls.size(), after);
}

// The camera popup lists the capture devices by description; the join
// picks the first before the quality, and a choice or a level goes to the
// room manager's camera.
// The top bar's buttons keep their labels readable under the pointer and
// while pressed, in their plain white and in the status colours of the
// microphone and the camera: the screen's own pixels of each button, in
// each state, hold the label's strokes against the button's face.
TEST_F(MeetWindow, TopBarButtonsKeepTheirLabelsOnHoverAndPress) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no Xvfb";
  TFrameChatViewVM* view = Open();
  room->Change(1, atyVideo, false);  // the camera off: its label in the off colour
  window->move(40, 40);
  window->show();
  ASSERT_TRUE(PumpUntil([&] {
    return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
  }));
  const auto shot = [](QToolButton* b) { return ShownOnScreen(b); };
  // Inner pixels (3 px in from the edges, past any panel outline) whose
  // brightness stands out from the button's face (the median): the label.
  const auto inked = [](const QImage& aImg) {
    std::vector<int> lum;
    for (int y = 3; y < aImg.height() - 3; ++y)
      for (int x = 3; x < aImg.width() - 3; ++x) lum.push_back(qGray(aImg.pixel(x, y)));
    if (lum.empty()) return 0;
    std::vector<int> sorted = lum;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const int face = sorted[sorted.size() / 2];
    return static_cast<int>(
        std::count_if(lum.begin(), lum.end(), [&](int l) { return std::abs(l - face) > 50; }));
  };
  const QPoint away = window->mapToGlobal(QPoint(window->width() / 2, window->height() - 5));
  struct State {
    const char* Name;
    std::function<void(QToolButton*)> Enter, Leave;
  };
  const State states[] = {
      {"normal", [](QToolButton*) {}, [](QToolButton*) {}},
      {"hover",
       [&](QToolButton* b) {
         QCursor::setPos(b->mapToGlobal(QPoint(b->width() / 2, b->height() / 2)));
         EXPECT_TRUE(PumpUntil([&] { return b->underMouse(); })) << "the pointer over the button";
       },
       [&](QToolButton* b) {
         QCursor::setPos(away);
         PumpUntil([&] { return !b->underMouse(); });
       }},
      {"pressed", [](QToolButton* b) { b->setDown(true); },
       [](QToolButton* b) { b->setDown(false); }},
  };
  QToolButton* buttons[] = {view->btnMicOnOff, view->btnCamOnOff, view->btnMsg,
                            view->btnShare,    view->btnMode,     view->btnClose};
  // Every state of every button, side by side, for people to look at.
  QImage sheet(3 * 140, static_cast<int>(std::size(buttons)) * 40, QImage::Format_RGB32);
  sheet.fill(Qt::gray);
  QPainter p(&sheet);
  for (size_t i = 0; i < std::size(buttons); ++i) {
    QToolButton* b = buttons[i];
    for (size_t k = 0; k < std::size(states); ++k) {
      states[k].Enter(b);
      // Until the X server shows the label (a busy server shows it later).
      QImage img;
      PumpUntil([&] {
        img = shot(b);
        return inked(img) >= 12;
      });
      EXPECT_GE(inked(img), 12) << b->objectName().toStdString() << " " << states[k].Name
                                << ": the label is not readable";
      p.drawImage(QPoint(static_cast<int>(k) * 140 + 4, static_cast<int>(i) * 40 + 4), img);
      states[k].Leave(b);
    }
  }
  p.end();
  sheet.save(ShotPath("topbar-states"));
}

// The share button of the compact layout shows the share's colour while
// the own screen is shared and its resting look again once the share ends,
// whichever way it ends: "종료", "화면 공유" pressed again, or the shared
// window closing (the capture's error). Read from the screen's pixels.
TEST_F(MeetWindow, TheShareButtonRestsAgainWhenTheShareEnds) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no Xvfb";
  TFrameChatViewVM* view = Open();
  room->ShareTold = true;
  window->move(40, 40);
  window->show();
  ASSERT_TRUE(PumpUntil([&] {
    return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
  }));
  ASSERT_TRUE(NormalLayout(*view));
  // The pixels in a label colour (each channel within 24).
  const auto inked = [](const QImage& aImg, const char* aColour) {
    const QColor c(QString::fromLatin1(aColour));
    int n = 0;
    for (int y = 0; y < aImg.height(); ++y)
      for (int x = 0; x < aImg.width(); ++x) {
        const QColor p = aImg.pixelColor(x, y);
        n += std::abs(p.red() - c.red()) <= 24 && std::abs(p.green() - c.green()) <= 24 &&
             std::abs(p.blue() - c.blue()) <= 24;
      }
    return n;
  };
  QImage resting;
  ASSERT_TRUE(PumpUntil([&] {
    resting = ShownOnScreen(view->btnShare);
    return inked(resting, kBarButtonColour) >= 12;
  })) << "the compact share button's label";
  struct TWay {
    const char* Name;
    std::function<void()> End;
  };
  const TWay ways[] = {
      {"종료", [&] { view->btnPresentStop->click(); }},
      {"화면 공유 again", [&] { view->btnShare->click(); }},
      {"the shared window closed", [&] { view->PluginVAMeetingCaptureError(); }},
  };
  for (const TWay& way : ways) {
    SCOPED_TRACE(way.Name);
    view->btnShare->click();
    ASSERT_TRUE(room->IsMyScreenShow());
    ASSERT_TRUE(Expanded(*view));
    EXPECT_TRUE(PumpUntil([&] { return inked(ShownOnScreen(view->btnShare), kOwnOnColour) > 0; }))
        << "sharing shows in the button";
    way.End();
    ASSERT_FALSE(room->IsMyScreenShow());
    ASSERT_TRUE(NormalLayout(*view));
    QImage now;
    EXPECT_TRUE(PumpUntil([&] {
      now = ShownOnScreen(view->btnShare);
      return inked(now, kOwnOffColour) == 0 && inked(now, kOwnOnColour) == 0 &&
             inked(now, kBarButtonColour) == inked(resting, kBarButtonColour);
    })) << "the button keeps a look of its own: "
        << inked(now, kOwnOffColour) << " pixels in the off colour, " << inked(now, kOwnOnColour)
        << " in the on colour, " << inked(now, kBarButtonColour) << " in the resting one ("
        << inked(resting, kBarButtonColour) << " before)";
  }
}

// What a screen reader reads for a widget: its name on the accessibility
// bus.
std::string AccessibleName(QWidget* aWidget) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(aWidget);
  return a ? a->text(QAccessible::Name).toStdString() : std::string();
}

// Every button the window shows has a name in words on the accessibility
// bus, in both layouts and with the chat open or closed: the ones that show only
// a mark or a picture are named by what they do, and the names of the
// layout and chat switches follow what a press does next.
TEST_F(MeetWindow, EveryButtonIsNamedByWhatItDoes) {
  TFrameChatViewVM* view = Open();
  window->show();
  ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
  const auto unnamed = [&] {
    std::vector<std::string> out;
    for (QAbstractButton* b : view->findChildren<QAbstractButton*>()) {
      if (!b->isVisibleTo(view)) continue;
      const QString n = QString::fromStdString(AccessibleName(b));
      if (std::none_of(n.begin(), n.end(), [](QChar c) { return c.isLetter(); }))
        out.push_back(b->objectName().toStdString() + " \"" + n.toStdString() + "\"");
    }
    return out;
  };
  struct TState {
    TVAMainUIMode Main;
    TVABottomUIMode Bottom;
    const char *Mode, *Chat;
  };
  const TState states[] = {{vmuNormal, vbuHide, "크게 보기", "채팅 열기"},
                           {vmuNormal, vbuShow, "크게 보기", "채팅 닫기"},
                           {vmuExpand, vbuShow, "작게 보기", "채팅 닫기"},
                           {vmuExpand, vbuHide, "작게 보기", "채팅 열기"}};
  for (const TState& st : states) {
    view->setVAMainUIMode(st.Main);
    view->setVABottomUIMode(st.Bottom);
    SCOPED_TRACE(st.Mode + std::string(" / ") + st.Chat);
    EXPECT_EQ(unnamed(), std::vector<std::string>{});
    EXPECT_EQ(AccessibleName(view->btnMode), st.Mode);
    for (const char* chat : {"btnShowChat", "btnShowBottom"})
      EXPECT_EQ(AccessibleName(view->findChild<QToolButton*>(chat)), st.Chat) << chat;
  }
  EXPECT_EQ(AccessibleName(view->btnClose), "회의 나가기");
  EXPECT_EQ(AccessibleName(view->comShare), "공유 대상 선택");
  EXPECT_EQ(AccessibleName(view->comCamSet), "카메라 설정");
}

// Opening the chat grows the window downward by the chat's height; a
// window low on its screen moves up so that all of it stays on the screen.
TEST_F(MeetWindow, TheChatKeepsTheWindowOnItsScreen) {
  TFrameChatViewVM* view = Open();
  window->show();
  ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
  const QRect area = window->screen()->availableGeometry();
  const int height = window->frameGeometry().height();
  // Its bottom 40 px above the screen's.
  window->move(area.left() + 100, area.bottom() + 1 - 40 - height);
  ASSERT_TRUE(PumpUntil([&] { return window->frameGeometry().bottom() == area.bottom() - 40; }));
  view->btnMsg->click();
  ASSERT_TRUE(ChatOpen(*view));
  EXPECT_EQ(window->frameGeometry().height(), height + 185);
  EXPECT_TRUE(area.contains(window->frameGeometry()))
      << "window " << window->frameGeometry().y() << "+" << window->frameGeometry().height()
      << " on a screen of " << area.y() << "+" << area.height();
  EXPECT_EQ(window->frameGeometry().left(), area.left() + 100);
  // As the X server has it, once it has taken the change.
  EXPECT_TRUE(PumpUntil([&] {
    QWindow* w = window->windowHandle();
    return w && area.contains(QRect(w->framePosition(), w->frameGeometry().size()));
  }));
}

TEST_F(MeetWindow, CameraPopupListsTheDevicesAndTheJoinPicksTheFirst) {
  gMeetWindowEnv().CameraDevices = [] {
    return std::vector<std::string>{"USB Camera", "Integrated Camera"};
  };
  TFrameChatViewVM* view = Open();
  ASSERT_EQ(view->comCamDevList->count(), 2);
  // Cameras and a working microphone: no note.
  EXPECT_FALSE(view->lyDeviceNote->isVisibleTo(view));
  EXPECT_FALSE(view->lbCamPopNote->isVisibleTo(view->popCamSet));
  EXPECT_EQ(room->Calls, (std::vector<std::string>{"camera USB Camera", "quality 3", "status 1 1",
                                                   "status 1 3"}));
  window->show();
  ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
  view->comCamSet->click();
  ASSERT_TRUE(PumpUntil([&] { return view->popCamSet->isVisible(); }));
  // Just below its button.
  const QPoint under = view->comCamSet->mapToGlobal(QPoint(0, view->comCamSet->height() - 1));
  EXPECT_EQ(view->popCamSet->pos(), under);
  view->comCamDevList->setCurrentIndex(1);
  EXPECT_EQ(room->Calls.back(), "camera Integrated Camera");
  view->tbCamQuility->setValue(4);
  EXPECT_EQ(room->Calls.back(), "quality 4");
  EXPECT_EQ(view->txtCamQuility->text().toStdString(), "640x480. 24fps");
  window->grab().save(ShotPath("camera-topbar"));
  view->popCamSet->grab().save(ShotPath("camera-popup"));
  view->popCamSet->hide();
}

// No sound server and no camera: the meeting still joins, and the window
// says under its top bar and in both popups that the devices are missing;
// a device that comes to work takes its note away.
TEST_F(MeetWindow, WithoutSoundDevicesOrCameraTheWindowSaysSo) {
  noDevices = true;
  gMeetWindowEnv().CameraDevices = [] { return std::vector<std::string>{}; };
  TFrameChatViewVM* view = Open();
  window->show();
  ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
  EXPECT_FALSE(view->HasCamera());
  EXPECT_NE(view->MicPicture, "imgMicEnable");
  ASSERT_TRUE(view->lyDeviceNote->isVisible());
  EXPECT_TRUE(view->lbNoSoundNote->isVisible());
  EXPECT_TRUE(view->lbNoCamNote->isVisible());
  EXPECT_EQ(view->lbNoSoundNote->text().toStdString(),
            "마이크/스피커를 찾을 수 없습니다. 음성 없이 회의에 참여합니다.");
  EXPECT_EQ(view->lbNoCamNote->text().toStdString(),
            "카메라를 찾을 수 없습니다. 영상 없이 회의에 참여합니다.");
  // Between the top bar and the large view, in the note's colour, with the
  // text drawn in it.
  EXPECT_EQ(view->lyDeviceNote->y(), view->lyTop->y() + view->lyTop->height());
  const QImage note = view->lyDeviceNote->grab().toImage();
  EXPECT_EQ(note.pixelColor(2, 2), QColor(0xFF, 0xF4, 0xCE));
  int ink = 0;
  for (int y = 0; y < note.height(); ++y)
    for (int x = 0; x < note.width(); ++x) ink += note.pixelColor(x, y).lightness() < 128;
  EXPECT_GT(ink, 50);
  window->grab().save(ShotPath("no-devices"));
  // A click on Mic changes nothing and the note stays.
  view->btnMicOnOff->click();
  EXPECT_EQ(room->Calls.back(), "status 1 1");
  EXPECT_TRUE(view->lbNoSoundNote->isVisible());
  // The popups tell the same, the camera's in place of an empty list and
  // with its level in words.
  view->comCamSet->click();
  ASSERT_TRUE(PumpUntil([&] { return view->popCamSet->isVisible(); }));
  EXPECT_TRUE(view->lbCamPopNote->isVisible());
  EXPECT_FALSE(view->comCamDevList->isVisible());
  EXPECT_EQ(view->lbCamQuality->text().toStdString(), "320x240. 15fps");
  view->popCamSet->grab().save(ShotPath("no-camera-popup"));
  view->popCamSet->hide();
  EXPECT_TRUE(view->lbMicPopNote->isVisibleTo(view->popMicSet));
  // The microphone comes to work: its note goes, the camera's stays.
  room->NoSound = false;
  view->btnMicOnOff->click();
  EXPECT_EQ(view->MicPicture, "imgMicEnable");
  EXPECT_FALSE(view->lbNoSoundNote->isVisible());
  EXPECT_TRUE(view->lbNoCamNote->isVisible());
  EXPECT_TRUE(view->lyDeviceNote->isVisible());
}

// With one of the two sound devices there, the notes name the one that is
// missing, under the top bar and in the microphone's popup.
TEST_F(MeetWindow, TheSoundNoteNamesTheMissingDevice) {
  using meet::testing::FakeLine;
  using meet::testing::FakeMixerSystem;
  FakeLine speakers;
  speakers.Line = {0x100, meet::MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, 0, "Speakers"};
  speakers.Controls = {meet::testing::Volume(1), meet::testing::Mute(2)};
  FakeLine mic;
  mic.Line = {0x301, meet::MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1, 0, "Mic"};
  mic.Controls = {meet::testing::Volume(22)};
  FakeLine capture;
  capture.Line = {0x300, meet::MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 1, 0, "Capture"};
  capture.Controls = {meet::testing::Volume(20), meet::testing::Mute(21)};
  capture.Sources = {mic};
  FakeMixerSystem speakerOnly;
  speakerOnly.WaveOut = {"Realtek Audio"};
  speakerOnly.Mixers = {{"Realtek Audio", {speakers}}};
  speakerOnly.Values = {{{0, 1}, {32767, 32767}}, {{0, 2}, {0}}};
  FakeMixerSystem micOnly;
  micOnly.WaveIn = {"USB Headset"};
  micOnly.Mixers = {{"USB Headset", {capture}}};
  micOnly.Values = {{{0, 20}, {5000}}, {{0, 21}, {0}}, {{0, 22}, {5000}}};
  const struct {
    const char* Case;
    const char* Room;
    FakeMixerSystem System;
    const char* Note;
  } cases[] = {
      {"a speaker, no microphone", "VM$AB12nomic", speakerOnly,
       "마이크를 찾을 수 없습니다. 음성 없이 회의에 참여합니다."},
      {"a microphone, no speaker", "VM$AB12nospeaker", micOnly,
       "스피커를 찾을 수 없습니다. 음성 없이 회의에 참여합니다."},
  };
  noDevices = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    gMeetWindowEnv().MixerSystems = [&c] { return std::make_unique<FakeMixerSystem>(c.System); };
    TFrameChatViewVM* view = Open(true, c.Room);
    window->show();
    ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
    ASSERT_TRUE(view->lbNoSoundNote->isVisible());
    EXPECT_EQ(view->lbNoSoundNote->text().toStdString(), c.Note);
    EXPECT_EQ(view->lbMicPopNote->text().toStdString(), c.Note);
    window->grab().save(ShotPath(c.System.WaveIn.empty() ? "no-mic" : "no-speaker"));
    delete window.data();
    ASSERT_TRUE(PumpUntil([&] { return window.isNull(); }));
  }
}

TEST_F(MeetWindow, CloseButtonSwitchesOffTheCameraAndTheShareThenClosesTheWindow) {
  TFrameChatViewVM* view = Open();
  room->Me._IsScreenActive = true;
  ASSERT_TRUE(room->IsMyCamActive());
  const size_t before = room->Calls.size();
  view->btnClose->click();
  ASSERT_GE(room->Calls.size(), before + 2);
  EXPECT_EQ(room->Calls[before], "status 1 3");
  EXPECT_EQ(room->Calls[before + 1], "screen off 0 0");
  // The window goes, closing and freeing the controller with it (the exit
  // cannot reach a server here, so nothing is waited for).
  ASSERT_TRUE(PumpUntil([&] { return window.isNull(); }));
  EXPECT_EQ(FrameChatViewVM, nullptr);
}

TEST_F(MeetWindow, CommandsBeforeTheServerAcceptsDoNothing) {
  TFrameChatViewVM* view = Open(false);
  view->btnMicOnOff->click();
  view->btnCamOnOff->click();
  view->btnShare->click();
  EXPECT_EQ(view->WindowRoom(), nullptr);
  EXPECT_TRUE(view->PresenterMenu().empty());
  // Chat-only: no media area, input disabled, the title from "vatitle".
  view->doMsgOnlyViewMode();
  EXPECT_TRUE(view->lyMain->isHidden());
  EXPECT_FALSE(view->edtMsgInput->isEnabled());
  EXPECT_EQ(view->CaptionTitle(), "No Title");
}

TEST_F(MeetWindow, ChatRowsAreSentAndReceived) {
  TFrameChatViewVM* view = Open();
  view->setVABottomUIMode(vbuShow);
  EXPECT_FALSE(view->lyBottom->isHidden());
  auto chatRoom = view->ChatRoom();
  // Sending: the row shows at once and the message goes to the publisher.
  const size_t published0 = published.size();
  view->edtMsgInput->setText("안녕하세요 <b>");
  view->btnMsgSend->click();
  EXPECT_EQ(view->edtMsgInput->text(), QString());
  ASSERT_EQ(ChatRows(*view).size(), 1u);
  EXPECT_EQ(ChatRows(*view)[0], "Kim : 안녕하세요 &lt;b&gt;");
  EXPECT_GT(published.size(), published0);
  // A blank input sends nothing and adds no row.
  view->edtMsgInput->setText("   ");
  view->btnMsgSend->click();
  EXPECT_EQ(ChatRows(*view).size(), 1u);

  // Receiving: rows come in sorted order, at the bottom or at the top.
  const std::string id = chatRoom->RoomId();
  TDbMsgList bottom{
      {"2026-12-15 10:00:02.000", Incoming(id, "L2", kLee, "2026-12-15 10:00:02.000")},
      {"2026-12-15 10:00:01.000", Incoming(id, "L1", kLee, "2026-12-15 10:00:01.000")},
      {"2026-12-15 10:00:03.000", Incoming(id, "R1", kLee, "2026-12-15 10:00:03.000", "rd")}};
  chatRoom->onGetMsgs(bottom, swBottom);
  TDbMsgList top{{"2026-12-15 09:00:02.000", Incoming(id, "O2", kLee, "2026-12-15 09:00:02.000")},
                 {"2026-12-15 09:00:01.000", Incoming(id, "O1", kLee, "2026-12-15 09:00:01.000")}};
  chatRoom->onGetMsgs(top, swTop);
  EXPECT_EQ(ChatRows(*view),
            (std::vector<std::string>{"Lee : hi O1", "Lee : hi O2", "Kim : 안녕하세요 &lt;b&gt;",
                                      "Lee : hi L1", "Lee : hi L2"}));
  // A file row gets a button and is 10 taller than a text row of one line.
  TJson file = Incoming(id, "F1", kLee, "2026-12-15 10:00:04.000");
  file["type"] = "BIN";
  file["attach"] = "보고서.pdf";
  TDbMsgList files{{"2026-12-15 10:00:04.000", file}};
  chatRoom->onGetMsgs(files, swBottom);
  QListWidget* list = view->lbChat;
  const int n = list->count();
  EXPECT_EQ(ChatRows(*view).back(), "Lee : 보고서.pdf");
  EXPECT_NE(list->itemWidget(list->item(n - 1))->findChild<QToolButton*>("FBtnFileExecute"),
            nullptr);
  EXPECT_EQ(list->item(n - 1)->sizeHint().height() - list->item(n - 2)->sizeHint().height(), 10);
  window->show();
  window->resize(410, 429 + 185);
  ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
  window->grab().save(ShotPath("chat"));
}

TEST_F(MeetWindow, ChatPagesBackCopiesRowsSendsDroppedFilesAndPreviewsPictures) {
  // 23 stored messages: the window shows the newest 20, older ones exist.
  const std::string id = "VM$AB1220261215";
  std::vector<std::pair<std::string, TJson>> stored;
  char date[32];
  for (int i = 0; i < 23; ++i) {
    std::snprintf(date, sizeof date, "2026-12-15 09:00:%02d.000", i);
    stored.emplace_back(id, Incoming(id, "P" + std::to_string(i), kLee, date));
  }
  ASSERT_TRUE(dir.db->insertTalkMsgPage(stored, msSendOK));
  TFrameChatViewVM* view = Open();
  view->setVABottomUIMode(vbuShow);
  window->show();
  window->resize(410, 429 + 185);
  ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
  QListWidget* list = view->lbChat;
  ASSERT_EQ(list->count(), 20);
  EXPECT_EQ(ChatRows(*view).front(), "Lee : hi P3");

  // The wheel asks for older rows only turning upward at the very top.
  QScrollBar* bar = list->verticalScrollBar();
  ASSERT_GT(bar->maximum(), bar->minimum());
  bar->setValue(bar->maximum());
  Wheel(list->viewport(), 120);
  bar->setValue(bar->minimum());
  Wheel(list->viewport(), -120);
  bar->setValue(bar->minimum());
  EXPECT_EQ(list->count(), 20);
  Wheel(list->viewport(), 120);
  ASSERT_EQ(list->count(), 23);
  EXPECT_EQ(ChatRows(*view).front(), "Lee : hi P0");
  EXPECT_EQ(ChatRows(*view)[3], "Lee : hi P3");
  // None left: the wheel at the top asks no more.
  bar->setValue(bar->minimum());
  Wheel(list->viewport(), 120);
  EXPECT_EQ(list->count(), 23);

  // Ctrl+C copies the selected row's text; without a selection nothing.
  QClipboard* clip = QGuiApplication::clipboard();
  auto ctrlC = [&] {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "\x03");
    QApplication::sendEvent(list, &key);
  };
  clip->setText("before");
  list->clearSelection();
  ctrlC();
  EXPECT_EQ(clip->text().toStdString(), "before");
  list->setCurrentRow(1);
  ctrlC();
  EXPECT_EQ(clip->text().toStdString(), "hi P1");

  // Dropped files are sent in the order given, on the list and the input;
  // an empty file is refused and the rest still go.
  const std::string a = dir.Path() + "a.txt", b = dir.Path() + "b.txt",
                    empty = dir.Path() + "empty.txt";
  std::ofstream(a) << "aaa";
  std::ofstream(b) << "bbb";
  std::ofstream(empty).flush();
  EXPECT_TRUE(DropFiles(list->viewport(), {a}));
  EXPECT_EQ(ChatRows(*view).back(), "Kim : a.txt");
  EXPECT_TRUE(DropFiles(view->edtMsgInput, {empty, b, a}));
  const auto rows = ChatRows(*view);
  ASSERT_GE(rows.size(), 26u);
  EXPECT_EQ(std::vector<std::string>(rows.end() - 3, rows.end()),
            (std::vector<std::string>{"Kim : a.txt", "Kim : b.txt", "Kim : a.txt"}));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("파일선택 오류 : ", 0), 0u) << shown[0];
  EXPECT_EQ(view->edtMsgInput->text(), QString());  // the input took no text

  // A received picture: its button and a finished download preview it; a
  // failed download shows nothing.
  std::vector<std::string> previews;
  gMeetWindowEnv().PreviewAttachImg = [&](QWidget*, const std::string&, const std::string& aPath) {
    previews.push_back(aPath);
  };
  TJson pic = Incoming(id, "G1", kLee, "2026-12-15 10:00:00.000");
  pic["type"] = "IMG";
  pic["attach"] = "photo.png";
  pic["fileurl"] = "http://files.example/G1";
  dir.db->insertTalkMsg(id, pic, msSendOK);
  std::filesystem::create_directories(env.FileStorePath);
  const std::string saved = env.FileStorePath + "photo.png";
  QImage img(8, 8, QImage::Format_RGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(QString::fromStdString(saved)));
  dir.db->SaveMetaInfoOfFile("G1", "photo.png", saved, id);
  TDbMsgList pics{{"2026-12-15 10:00:00.000", pic}};
  view->ChatRoom()->onGetMsgs(pics, swBottom);
  ASSERT_EQ(ChatRows(*view).back(), "Lee : photo.png");
  auto* fileBtn =
      list->itemWidget(list->item(list->count() - 1))->findChild<QToolButton*>("FBtnFileExecute");
  ASSERT_NE(fileBtn, nullptr);
  EXPECT_EQ(AccessibleName(fileBtn), "열기");
  fileBtn->click();
  EXPECT_EQ(previews, std::vector<std::string>{saved});
  TRoomFileStatus status;
  status.MsgID = "G1";
  status.TalkID = kLee;
  // A running transfer shows a bar over the file button, gone at 100.
  for (const int percent : {40, 70}) {
    status.Progress = percent;
    view->onChatRoomFileDownloadStatusEvent(status);
    auto* bar = fileBtn->findChild<QProgressBar*>("FFileProgress");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), percent);
    EXPECT_EQ(bar->geometry(), fileBtn->rect());
  }
  EXPECT_EQ(fileBtn->findChildren<QProgressBar*>().size(), 1);
  window->grab().save(ShotPath("chat-progress"));
  EXPECT_EQ(previews.size(), 1u);  // not ended: nothing opens
  status.Ended = true;
  status.Progress = 100;
  status.Success = false;
  view->onChatRoomFileDownloadStatusEvent(status);
  EXPECT_EQ(previews.size(), 1u);
  EXPECT_EQ(fileBtn->findChild<QProgressBar*>(), nullptr);
  status.Success = true;
  status.PostFileWork = ERoomPostFileWork::pfwFileOpen;
  view->onChatRoomFileDownloadStatusEvent(status);
  EXPECT_EQ(previews, (std::vector<std::string>{saved, saved}));
  window->grab().save(ShotPath("chat-files"));
}

TEST_F(MeetWindow, MenusOpenThroughTheProgramsOwnPopupWhenTheOptionIsOn) {
  TFrameChatViewVM* view = Open();
  room->AddDirect(2, "Lee");
  window->show();
  ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
  auto* popup = view->findChild<QMenu*>("PopupMenu");
  ASSERT_NE(popup, nullptr);
  ExpectMenuFollowsOwnMenuOption(popup, dir.Path() + "option.ini",
                                 [&] { view->btnPresenterWithDrawal->click(); });
}

TEST_F(MeetWindow, TilesAndInviteRowsShowTheContactsProfilePictures) {
  buddies.Add("PK99", "Park@x.com", "Park");
  TFrameChatViewVM* view = Open();
  room->AddDirect(2, "Park");   // a contact
  room->AddDirect(3, "Ghost");  // no contact: the default picture
  window->show();
  window->resize(410, 429 + 185);
  ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
  TFrameCamViewList* strip = TileStrip(*view);
  // The colour in the middle of a tile's circle.
  auto middle = [&](int aIndex) {
    TImgFrm* img = strip->Tile(aIndex)->ImgFrame();
    return img->grab().toImage().pixelColor(img->width() / 2, img->height() / 2).rgb();
  };
  const QRgb park = buddies.getBuddyPic("PK99", 58).pixelColor(0, 0).rgb();
  const QRgb fallback = buddies.DefaultPic(58).pixelColor(0, 0).rgb();
  ASSERT_EQ(strip->Tiles().IndexOf(2), 1);
  ASSERT_EQ(strip->Tiles().IndexOf(3), 2);
  EXPECT_EQ(middle(1), park);
  EXPECT_EQ(middle(2), fallback);
  // The user's own picture shows once the camera is off.
  view->btnCamOnOff->click();
  EXPECT_EQ(middle(0), buddies.getBuddyPic("AB12", 58).pixelColor(0, 0).rgb());
  window->grab().save(ShotPath("profiles"));

  // The invite dialog's friend rows carry the friends' pictures.
  TfrmChatRoomVAInviteUser dlg;
  dlg.init(view->ChatRoom(), view->MeetingWhileOpen());
  bool seen = false;
  for (int i = 0; i < dlg.lvUserList->count(); ++i) {
    QListWidgetItem* item = dlg.lvUserList->item(i);
    const std::string talkId = item->data(kDropTalkIdRole).toString().toStdString();
    SCOPED_TRACE(talkId);
    ASSERT_FALSE(item->icon().isNull());
    const QImage icon = item->icon().pixmap(36, 36).toImage();
    EXPECT_EQ(icon.pixelColor(18, 18).rgb(),
              buddies.getBuddyPic(talkId, 58).pixelColor(0, 0).rgb());
    seen = seen || talkId == "PK99";
  }
  EXPECT_TRUE(seen);
  dlg.show();
  ASSERT_TRUE(PumpUntil([&] { return dlg.isVisible(); }));
  dlg.grab().save(ShotPath("invite-pictures"));
}

TEST_F(MeetWindow, ASingleMemberRoomOnlyShowsTheMemberMessage) {
  bool created = false;
  auto form = mgr->showChatRoomForm("VM$AB12alone", Users({}), false, created);
  window = dynamic_cast<TChatFormRef*>(form.get())->Form();
  auto* view = dynamic_cast<TFrameChatViewVM*>(window->FrameChatView());
  ASSERT_NE(view, nullptr);
  view->edtMsgInput->setText("hello");
  view->btnMsgSend->click();
  EXPECT_EQ(shown, (std::vector<std::string>{"참여자가 존재하지 않습니다."}));
  EXPECT_TRUE(ChatRows(*view).empty());
  EXPECT_EQ(view->edtMsgInput->text(), QString());
}

TEST_F(MeetWindow, InviteDialogCountsAttendeesAndTakesTheTabInFront) {
  TFrameChatViewVM* view = Open();
  room->AddDirect(2, "Lee");
  room->AddDirect(3, "Park");
  bool meetingGone = false;
  TfrmChatRoomVAInviteUser dlg;
  dlg.init(view->ChatRoom(),
           [&, open = view->MeetingWhileOpen()]() -> const meet::TPluginVAMeeting* {
             return meetingGone ? nullptr : open();
           });
  EXPECT_EQ(dlg.lbVAState->text().toStdString(), "화상회의 실행 대기중.");
  EXPECT_FALSE(dlg.TMSFMXBitmap1->isEnabled());
  dlg.CheckVA();
  EXPECT_EQ(dlg.lbVAState->text().toStdString(), "화상회의 실행중. Meet ID : 1000(3/5)");
  EXPECT_TRUE(dlg.TMSFMXBitmap1->isEnabled());
  ASSERT_GE(dlg.lvUserList->count(), 2);
  dlg.show();
  ASSERT_TRUE(PumpUntil([&] { return dlg.isVisible(); }));
  dlg.grab().save(ShotPath("invite"));
  // Friends checked, then "확인" on the organisation tab: only the chart
  // counts (nothing checked there).
  dlg.lvUserList->item(0)->setCheckState(Qt::Checked);
  dlg.TabControl1->setCurrentIndex(1);
  ASSERT_EQ(talk::testing::FindAll<TfmOrgChart>(dlg).size(), 1u);
  TfmOrgChart* chart = talk::testing::FindOne<TfmOrgChart>(dlg);
  EXPECT_TRUE(chart->isVisible());
  dlg.TabControl1->setCurrentIndex(0);
  dlg.TabControl1->setCurrentIndex(1);
  ASSERT_EQ(talk::testing::FindAll<TfmOrgChart>(dlg).size(), 1u);  // made once
  EXPECT_EQ(talk::testing::FindOne<TfmOrgChart>(dlg), chart);
  std::vector<std::string> confirmed;
  dlg.OnConfirmBtnClickEvent = [&](const std::string& s) { confirmed.push_back(s); };
  dlg.btnOKClick();
  EXPECT_EQ(confirmed, (std::vector<std::string>{""}));
  // The friends tab in front: the checked rows in list order.
  TfrmChatRoomVAInviteUser again;
  again.init(view->ChatRoom(),
             [&, open = view->MeetingWhileOpen()]() -> const meet::TPluginVAMeeting* {
               return meetingGone ? nullptr : open();
             });
  again.OnConfirmBtnClickEvent = [&](const std::string& s) { confirmed.push_back(s); };
  again.lvUserList->item(1)->setCheckState(Qt::Checked);
  again.lvUserList->item(0)->setCheckState(Qt::Checked);
  const std::string id0 = again.lvUserList->item(0)->data(kDropTalkIdRole).toString().toStdString();
  const std::string id1 = again.lvUserList->item(1)->data(kDropTalkIdRole).toString().toStdString();
  again.btnOKClick();
  EXPECT_EQ(confirmed.back(), id0 + ";" + id1);
  // The meeting gone while the dialog is open: the check leaves it as it
  // was instead of reading a freed controller.
  meetingGone = true;
  TfrmChatRoomVAInviteUser late;
  late.init(view->ChatRoom(),
            [&, open = view->MeetingWhileOpen()]() -> const meet::TPluginVAMeeting* {
              return meetingGone ? nullptr : open();
            });
  late.CheckVA();
  EXPECT_FALSE(late.TMSFMXBitmap1->isEnabled());
  EXPECT_EQ(late.lbVAState->text().toStdString(), "화상회의 실행 대기중.");
}

// Runs aAnswer on the first modal widget that shows, from the event loop
// the modal widget runs.
void AnswerModal(std::function<void(QWidget*)> aAnswer) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, aAnswer] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    aAnswer(w);
  });
  timer->start();
}

// The desktop's invite dialog and message box as the program binds them:
// each opens modal over the window; the dialog reads the window's meeting,
// and what it keeps of the window does nothing once the window is gone.
TEST_F(MeetWindow, TheDesktopsInviteDialogAndBoxOpenModallyForTheWindow) {
  TFrameChatViewVM* view = Open();
  window->show();
  ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
  const TMeetWindowEnv desktop = PlatformMeetWindowEnv();
  gMeetWindowEnv().ShowInviteDialog = desktop.ShowInviteDialog;
  std::string state;
  bool answered = false;
  QRect placed;
  QSize size;
  AnswerModal([&](QWidget* aModal) {
    auto* dlg = dynamic_cast<TfrmChatRoomVAInviteUser*>(aModal);
    if (dlg) {
      dlg->CheckVA();
      state = dlg->lbVAState->text().toStdString();
      placed = dlg->geometry();
      size = dlg->size();
    }
    answered = true;
    aModal->close();
  });
  view->acInviteExecute();
  ASSERT_TRUE(answered);
  EXPECT_EQ(state, "화상회의 실행중. Meet ID : 1000(1/5)");
  const QRect d = window->screen()->geometry();
  const TRectI r =
      InviteDialogPlace({d.x(), d.y(), d.width(), d.height()}, {size.width(), size.height()});
  EXPECT_EQ(placed.topLeft(), QPoint(r.X, r.Y));
  EXPECT_EQ(invites, 0);  // the fixture's stand-in was not asked

  std::string text;
  QWidget* over = nullptr;
  AnswerModal([&](QWidget* aModal) {
    auto* box = qobject_cast<QMessageBox*>(aModal);
    if (box && box->objectName() == "meetMessageBox") {
      text = box->text().toStdString();
      over = box->parentWidget();
    }
    aModal->close();
  });
  desktop.ShowMessage(view, "회의가 종료되었습니다.");
  EXPECT_EQ(text, "회의가 종료되었습니다.");
  EXPECT_EQ(over, window.data());

  // What a dialog keeps of the window: the meeting while the window lives,
  // nothing after.
  const auto meeting = view->MeetingWhileOpen();
  const auto invite = view->InviteWhileOpen();
  ASSERT_NE(meeting(), nullptr);
  EXPECT_EQ(meeting()->MeetId(), "1000");
  delete window.data();
  EXPECT_EQ(meeting(), nullptr);
  invite("lee@x.com");
}

TEST_F(MeetWindow, TilesShowWaitingAndDrawPicturesHandedInFromWorkers) {
  TFrameChatViewVM* view = Open();
  room->AddDirect(2, "Lee");
  TVideoFrame* tile = TileStrip(*view)->Tile(1);
  tile->showLoadingTime(5);
  ASSERT_TRUE(PumpUntil([&] { return !tile->txtUserName->isHidden(); }));
  EXPECT_EQ(tile->txtUserName->text().toStdString(), "waiting...5");
  tile->showLoadingTime(0);
  ASSERT_TRUE(PumpUntil([&] { return tile->txtUserName->isHidden(); }));
  tile->showLoadingTime(3);
  ASSERT_TRUE(PumpUntil([&] { return !tile->txtUserName->isHidden(); }));
  EXPECT_EQ(tile->txtUserName->text().toStdString(), "waiting...3");
  // A camera picture from a worker thread, drawn in the circle.
  room->Change(2, atyVideo, true);
  QImage cam(320, 240, QImage::Format_RGB32);
  cam.fill(QColor(220, 40, 40));
  std::thread worker([&] { tile->ImgFrame()->SetSrcBitmap(cam); });
  worker.join();
  ASSERT_TRUE(PumpUntil([&] {
    const QImage drawn = tile->ImgFrame()->grab().toImage();
    return drawn.pixelColor(drawn.width() / 2, drawn.height() / 2) == QColor(220, 40, 40);
  }));
  // The roster's path: a BMP file image and the waiting time through the
  // tile interface, from a worker thread.
  QImage blue(160, 120, QImage::Format_RGB32);
  blue.fill(QColor(20, 60, 230));
  QByteArray bmp;
  QBuffer buf(&bmp);
  buf.open(QIODevice::WriteOnly);
  ASSERT_TRUE(blue.save(&buf, "BMP"));
  meet::IVideoTile* asTile = tile;
  std::thread roster([&] {
    asTile->PutSrcBitmap(reinterpret_cast<const uint8_t*>(bmp.constData()),
                         static_cast<size_t>(bmp.size()));
    asTile->DrawWaitTime(7);
  });
  roster.join();
  ASSERT_TRUE(PumpUntil([&] {
    const QImage shown = tile->ImgFrame()->grab().toImage();
    return shown.pixelColor(shown.width() / 2, shown.height() / 2) == QColor(20, 60, 230);
  }));
  ASSERT_TRUE(PumpUntil([&] { return tile->txtUserName->text() == "waiting...7"; }));
  EXPECT_EQ(view->LargeTile()->STID(), -1);
  cam.fill(QColor(20, 60, 230));
  // A BMP that does not load is logged and changes nothing.
  const uint8_t junk[] = {1, 2, 3};
  tile->ImgFrame()->PutSrcBitmap(junk, sizeof junk);
  EXPECT_EQ(tile->ImgFrame()->SrcBitmap().pixelColor(1, 1), QColor(20, 60, 230));
  // An empty picture in the large view: no division by zero anywhere.
  view->LargeView()->SetSrcBitmap(QImage());
  int x = -1, y = -1;
  ASSERT_TRUE(PumpUntil([&] {
    view->LargeView()->getReadXY(10, 10, x, y);
    return x == 0 && y == 0;
  }));
}

// The share menus from the X server itself: two RandR monitors made with
// xrandr, and the program's own top-level windows by their titles.
// The share menu button opens the share popup; its two entries list the
// program windows or the monitors, and an entry shares what it names.
TEST_F(MeetWindow, ShareMenuOffersAProgramOrAMonitor) {
  gMeetWindowEnv().TopWindows = [] {
    return std::vector<TTopWindow>{{77, "회의 자료", true}, {78, "", true}};
  };
  TFrameChatViewVM* view = Open();
  window->show();
  ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
  auto* share = view->findChild<QMenu*>("popShare");
  auto* popup = view->findChild<QMenu*>("PopupMenu");
  ASSERT_NE(share, nullptr);
  ASSERT_NE(popup, nullptr);
  const auto texts = [](QMenu* aMenu) {
    std::vector<std::string> out;
    for (QAction* a : aMenu->actions()) out.push_back(a->text().toStdString());
    return out;
  };
  const struct {
    const char* Entry;
    std::vector<std::string> Items;
    const char* Call;
    const char* Shot;
  } kCases[] = {
      {"모니터 공유",
       {"모니터 공유", "", "Main Monitor Screen 1", "Monitor Screen 2"},
       "screen on 1 0",
       "share-monitors"},
      {"프로그램 공유", {"프로그램 공유", "", "회의 자료"}, "screen on 1 77", "share-programs"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Entry);
    view->comShare->click();
    ASSERT_TRUE(PumpUntil([&] { return share->isVisible(); }));
    EXPECT_EQ(texts(share), (std::vector<std::string>{"프로그램 공유", "모니터 공유"}));
    QAction* entry = nullptr;
    for (QAction* a : share->actions())
      if (a->text().toStdString() == c.Entry) entry = a;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    EXPECT_EQ(texts(popup), c.Items);
    EXPECT_FALSE(popup->actions().front()->isEnabled()) << "the heading";
    ASSERT_TRUE(popup->isVisible());
    popup->grab().save(ShotPath(c.Shot));
    // Triggered as assistive technology does it: both menus close.
    popup->actions().back()->trigger();
    EXPECT_EQ(room->Calls.back(), c.Call);
    EXPECT_FALSE(share->isVisible());
    EXPECT_FALSE(popup->isVisible());
  }
}

TEST_F(MeetWindow, ShareMenusListTheXServersMonitorsAndWindows) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no Xvfb";
  gMeetWindowEnv().MonitorLefts = PlatformMeetWindowEnv().MonitorLefts;
  ASSERT_EQ(QProcess::execute("xrandr", {"--setmonitor", "LEFT", "800/211x1000/264+0+0", "screen"}),
            0);
  ASSERT_EQ(
      QProcess::execute("xrandr", {"--setmonitor", "RIGHT", "800/211x1000/264+800+0", "none"}), 0);
  TFrameChatViewVM* view = Open();
  const auto monitors = view->MonitorMenu();
  QProcess::execute("xrandr", {"--delmonitor", "RIGHT"});
  QProcess::execute("xrandr", {"--delmonitor", "LEFT"});
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].Text, "Main Monitor Screen 1");
  EXPECT_EQ(monitors[1].Text, "Monitor Screen 2");
  EXPECT_EQ(monitors[1].DesktopNumber, 1);

  QWidget notes, same, longer;
  notes.setWindowTitle(QString::fromUtf8("회의 자료"));
  same.setWindowTitle(QString::fromStdString(view->CaptionTitle()));
  longer.setWindowTitle(QString::fromStdString(view->CaptionTitle() + " 메모"));
  for (QWidget* w : {&notes, &same, &longer}) {
    w->resize(200, 100);
    w->show();
  }
  std::vector<std::string> titles;
  ASSERT_TRUE(PumpUntil([&] {
    titles.clear();
    for (const TShareMenuItem& item : view->WindowMenu()) titles.push_back(item.Text);
    return std::count(titles.begin(), titles.end(), "회의 자료") == 1;
  }));
  EXPECT_EQ(std::count(titles.begin(), titles.end(), view->CaptionTitle()), 0);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), view->CaptionTitle() + " 메모"), 1);
  // A window item shares that window.
  for (const TShareMenuItem& item : view->WindowMenu())
    if (item.Text == "회의 자료") view->onWindowListMenuClick(item);
  EXPECT_EQ(room->Calls.back(), "screen on 1 " + std::to_string(notes.winId()));
}

}  // namespace
}  // namespace talk::testing
