// The main window signed in to the loopback talk server, with a second user
// (the session driver, another process) on the other side:
// - a secret-room invitation asks the user through the invitation dialog;
//   accepting ends with the same room key on both sides and a message only
//   the two can read; refusing makes the inviter leave the room;
// - "회의 룸 만들기" asks for the title in the meeting-making dialog and opens
//   the meeting room's window, whose meeting is made with that title;
// - a failure report of the screen-capture program ends the own share;
// - with the organisation's chart on the server, the meeting window's invite
//   dialog shows the chart's people in its chart tab.
// The session runs on the program's main-thread invoker (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comm/agents/agent.h"
#include "core/addons/plugin_app_intf.h"
#include "core/chart/org_chart_mgr.h"
#include "core/contacts/buddy_mgr.h"
#include "core/db/db_mgr.h"
#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/rooms/msg_body_crypto.h"
#include "core/session/talk_mgr.h"
#include "foundation/ipc/my_handle_obj.h"
#include "foundation/ipc/window_endpoint.h"
#include "foundation/system/deploy_settings.h"
#include "tests/foundation/test_support.h"
#include "tests/meeting/devices/fake_mixer.h"
#include "tests/support/peer_process.h"
#include "tests/support/session_driver/driver_protocol.h"
#include "tests/support/test_pictures.h"
#include "tests/ui/chat/chart_tab_reader.h"
#include "tests/ui/meeting/meet_fakes.h"
#include "tests/ui/meeting/one_answer_server.h"
#include "tests/ui/shown_screen.h"
#include "ui/chat/chat_form.h"
#include "ui/chat/confirm_invite_secret_room.h"
#include "ui/home/home_tabs.h"
#include "ui/main/home_frame.h"
#include "ui/mainwin/main_form.h"
#include "ui/meeting/invite_dialog.h"
#include "ui/meeting/make/va_meet_make.h"
#include "ui/meeting/meet_window.h"
#include "ui/orgchart/org_chart_view.h"
#include "ui/orgchart/org_tree_item.h"

namespace talk::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kA = "a@x.com";
constexpr const char* kB = "b@x.com";
constexpr const char* kBNum = "400002";
constexpr int kApiPort = 7088;
constexpr const char* kVAUrl = "http://va.example/auth";

// The capture program's report of a failed screen capture, sent to the
// messenger's window as the capture program sends it. Once the window
// acknowledged it, its handling waits among the main thread's posted events,
// which are then run.
void ReportCaptureError() {
  vorel::TWndFrame frame;
  frame.Kind = vorel::TWndFrameKind::wfkCopyData;
  frame.Code = vorel::CD_CAPTURE_ERROR;
  ASSERT_TRUE(vorel::SendWindowFrame(vorel::kMainWindowClassName, frame));
  QCoreApplication::sendPostedEvents();
}

// Runs the event loop until aDone holds (false after aFor).
bool PumpUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aFor = 20s) {
  QElapsedTimer t;
  t.start();
  while (!aDone()) {
    if (t.elapsed() > aFor.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  return true;
}

// The first widget of class T under aRoot (the classes have no Q_OBJECT).
template <class T>
T* FindWidget(QWidget* aRoot) {
  for (QWidget* w : aRoot->findChildren<QWidget*>())
    if (auto* t = dynamic_cast<T*>(w)) return t;
  return nullptr;
}

template <class T>
T* OpenTopLevel() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = dynamic_cast<T*>(w); t && t->isVisible()) return t;
  return nullptr;
}

class MainFormServer : public ::testing::Test {
 protected:
  void SetUp() override {
    TPlugInAppIntf::Deinit();
    server = vorel::test::StartPeerOnLoopback(
        TALK_SERVER_PATH,
        [this](const std::string& aAddr) {
          std::vector<std::string> args{
              "--address",       aAddr,
              "--login-box-now", "--control",
              "--user",          "talkid=TA;userid=a@x.com;authnum=400001",
              "--user",          std::string("talkid=TB;userid=") + kB + ";authnum=" + kBNum};
          if (withChart) args.insert(args.end(), {"--org-chart", DEMO_ORG_CHART});
          return args;
        },
        addr);
    ASSERT_TRUE(server);
    // The deployment names the loopback server as the login gateway.
    const std::string deploy = (dir.path() / "deploy.ini").string();
    std::ofstream(deploy) << "[talk]\ngatewayhost=" << addr << "\n";
    vorel::ReloadDeploySettings(deploy);
    // The domain turns meetings on; the meeting service answers with a
    // server (where the recording room manager below stands in).
    Control("/test/domainpolicy", {{"domain", "x.com"},
                                   {"policy",
                                    {{"pluginapps", TJson::array({{{"appcode", 1},
                                                                   {"caption", "VA"},
                                                                   {"platform", 1},
                                                                   {"url", kVAUrl},
                                                                   {"apikey", "K-1"}}})}}}});
    Control("/test/bypass",
            {{"url", kVAUrl},
             {"apikey", "K-1"},
             {"reply",
              {{"result", 0}, {"data", {{"vaserverhost", "127.0.0.1"}, {"vaserverport", 9021}}}}}});

    // As the program composes it: chat windows from the rooms, meeting rooms
    // hosting the meeting window.
    savedViews = gChatViewFactory;
    gChatViewFactory = nullptr;
    InstallMeetingChatView();
    TMeetWindowEnv& w = gMeetWindowEnv();
    w = PlatformMeetWindowEnv();
    w.RoomMgrFactory = [this](meet::TPluginVAMeeting& aOwner) {
      auto fake = std::make_unique<TFakeMeetRoom>(aOwner);
      room = fake.get();
      return fake;
    };
    w.Consts.CommandPort = 9;  // nothing listens: the room manager plays the server
    w.MixerSystems = [] { return std::make_unique<meet::testing::FakeMixerSystem>(); };
    w.MonitorLefts = [] { return std::vector<int>{0}; };

    TMainFormEnv env;
    env.TalkEnv.Art = &talk::testing::TestPictures();
    env.SettingFolder = (dir.path() / "setting").string() + "/";
    env.DocumentsFolder = (dir.path() / "docs").string() + "/";
    env.LogDir = (dir.path() / "log").string();
    env.InstallStackTrace = false;
    form = std::make_unique<TfrmMainForm>(env);
    form->FChatFormFactory = &MakeChatForm;
    form->show();
    ASSERT_TRUE(PumpUntil([&] { return ShownScreen(*form) != nullptr; }));

    // a@x.com signs in with the mailed number.
    TTalkMgr& mgr = *form->TalkMgr();
    const int init = mgr.doLoginProcessInit(kA);
    ASSERT_TRUE(init == 0 || init == 1) << init;
    ASSERT_EQ(mgr.doLoginProcess(MailedNumber(kA), "", mgr.ClientSetting()->FUUID, 0, 0), 0);
    ASSERT_TRUE(PumpUntil([&] {
      return mgr.Active() && form->UIMode() == EUIMode::umMain && form->HomeScreen() &&
             mgr.ChatRoomMgr() && mgr.BuddyMgr();
    }));
  }
  void TearDown() override {
    if (driver) driver->Send("quit");
    form.reset();
    gMeetWindowEnv() = TMeetWindowEnv{};
    gChatViewFactory = savedViews;
    TPlugInAppIntf::Deinit();
    vorel::ReloadDeploySettings("");
    if (HasFailure()) {
      for (const auto& l : server->Lines()) std::printf("server: %s\n", l.c_str());
      if (driver)
        for (const auto& l : driver->Lines()) std::printf("driver: %s\n", l.c_str());
    }
  }

  void Control(const std::string& aPath, const TJson& aBody) {
    TAgentRestClient control(addr, kApiPort, aPath);
    ASSERT_TRUE(control.Request(aBody));
  }
  std::string MailedNumber(const std::string& aUser) {
    const std::string prefix = "MAIL " + aUser + " ";
    std::string number;
    server->WaitFor([&](const std::vector<std::string>& aLines) {
      for (const std::string& l : aLines)
        if (l.rfind(prefix, 0) == 0) number = l.substr(prefix.size());
      return !number.empty();
    });
    return number;
  }
  // b@x.com as the session driver, knowing a@x.com; and a's session knowing
  // b, as the server's profiles would bring it.
  void StartB() {
    driver = std::make_unique<vorel::test::PeerProcess>();
    ASSERT_TRUE(driver->StartWithInput(
        SESSION_DRIVER_PATH, {"--home", (dir.path() / "b").string(), "--server", addr}, 20s));
    driver->Send(std::string("login ") + kB + " " + kBNum);
    ASSERT_TRUE(DriverLine("ACTIVE"));
    driver->Send("contact TA a@x.com A");
    const TJson profile = {{"pver", 1}, {"pname", "B"}, {"userid", kB}};
    form->TalkMgr()->BuddyMgr()->parseProfile("TB", fstFriend, &profile, dsOnline, usOnLine);
  }
  bool DriverLine(const std::string& aLine) {
    return PumpUntil([&] { return driver->WaitForLine(aLine, 1ms); }, 30s);
  }
  // The driver's "<aPrefix> ..." line, once printed.
  std::string DriverLineWith(const std::string& aPrefix) {
    std::string found;
    PumpUntil(
        [&] {
          for (const std::string& l : driver->Lines())
            if (l.rfind(aPrefix, 0) == 0) found = l;
          return !found.empty();
        },
        30s);
    return found;
  }
  // The secret room b opens for a under aAlias: its id.
  std::string InviteFromB(const std::string& aAlias) {
    driver->Send("open " + aAlias + " secret TA#a@x.com");
    const auto w = vorel::test::SplitWords(DriverLineWith("ROOM " + aAlias + " "));
    return w.size() == 3 ? w[2] : std::string();
  }

  // The server holds the demo organisation's chart.
  bool withChart = false;
  vorel::test::TestDir dir{"mainform_server"};
  std::string addr;
  std::unique_ptr<vorel::test::PeerProcess> server;
  std::unique_ptr<vorel::test::PeerProcess> driver;
  std::unique_ptr<TfrmMainForm> form;
  TChatViewFactory savedViews;
  TFakeMeetRoom* room = nullptr;
};

TEST_F(MainFormServer, ASecretRoomInvitationIsAnsweredThroughTheDialog) {
  StartB();
  TChatRoomMgr& rooms = *form->TalkMgr()->ChatRoomMgr();
  struct TCase {
    const char* Alias;
    const char* Button;  // the dialog's button the user presses
    bool Accepted;
  };
  for (const TCase& c : {TCase{"s", "수락", true}, TCase{"r", "거절", false}}) {
    SCOPED_TRACE(c.Button);
    const std::string roomId = InviteFromB(c.Alias);
    ASSERT_EQ(roomId.rfind("SM$TB", 0), 0u) << roomId;
    // The question comes up, with the inviter's name and a countdown.
    TfrmComfirmInviteSecretRoom* dialog = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (dialog = OpenTopLevel<TfrmComfirmInviteSecretRoom>()); }));
    EXPECT_EQ(dialog->RoomId, roomId);
    // The sender's name as it sent it (b has set none: its address).
    EXPECT_EQ(dialog->Text1->text().toStdString(),
              "b@x.com님이 비밀대화방에 초대하였습니다. 수락하시겠습니까?");
    EXPECT_EQ(dialog->lbBeLeftTime->text().toStdString(), "30초");
    EXPECT_TRUE(dialog->isModal());
    EXPECT_TRUE(form->isVisible());
    QPushButton* button = c.Accepted ? dialog->btnOK : dialog->btnCancel;
    ASSERT_EQ(button->text().toStdString(), c.Button);
    QPointer<TfrmComfirmInviteSecretRoom> gone(dialog);
    button->click();
    ASSERT_TRUE(PumpUntil([&] { return gone.isNull(); }));

    if (c.Accepted) {
      // The key exchange runs: the inviter makes the key, a receives it.
      ASSERT_TRUE(DriverLine("KEY " + roomId));
      ASSERT_TRUE(PumpUntil([&] {
        auto r = rooms.getChatRoom(roomId);
        return r && r->SecretKey().size() == 16;
      }));
      const std::string key = rooms.getChatRoom(roomId)->SecretKey();
      // A message from b reads with the room key, and not without it.
      driver->Send(std::string("send ") + c.Alias + " 둘만 읽는 메시지");
      const auto queued = vorel::test::SplitWords(DriverLineWith("QUEUED " + roomId + " "));
      ASSERT_EQ(queued.size(), 4u);
      std::optional<TJson> stored;
      ASSERT_TRUE(PumpUntil([&] {
        return (stored = form->TalkMgr()->DBMgr()->getMsgByMsgId(queued[2])).has_value();
      }));
      EXPECT_EQ(DecryptJsonBodyField(*stored, key), "둘만 읽는 메시지");
      EXPECT_NE(DecryptJsonBodyField(*stored, ""), "둘만 읽는 메시지");
    } else {
      // The inviter leaves the refused room; a never made it.
      ASSERT_TRUE(PumpUntil([&] {
        driver->Send(std::string("has ") + c.Alias);
        return driver->WaitForLine("HAS " + roomId + " 0", 200ms);
      }));
      EXPECT_EQ(rooms.getChatRoom(roomId), nullptr);
    }
  }
}

// Another device of the user answered: the question goes without an answer
// from here; a question asked twice for one room is withdrawn by its newest.
TEST_F(MainFormServer, AWithdrawnInvitationClosesItsQuestionUnanswered) {
  TTalkMgr& mgr = *form->TalkMgr();
  const std::string roomId = "SM$TB20261215100000000";
  mgr.OnConfirmSecretRoomInviteEvent("B님이 비밀대화방에 초대하였습니다. 수락하시겠습니까?", roomId,
                                     "TB", "B", kB);
  mgr.OnConfirmSecretRoomInviteEvent("again", roomId, "TB", "B", kB);
  std::vector<QPointer<TfrmComfirmInviteSecretRoom>> open;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = dynamic_cast<TfrmComfirmInviteSecretRoom*>(w); d && d->isVisible())
      open.emplace_back(d);
  ASSERT_EQ(open.size(), 2u);
  QPointer<TfrmComfirmInviteSecretRoom> newest =
      open[0]->Text1->text() == "again" ? open[0] : open[1];
  QPointer<TfrmComfirmInviteSecretRoom> older = newest == open[0] ? open[1] : open[0];
  mgr.OnConfirmSecretRoomInviteCancelEvent("SM$other");
  mgr.OnConfirmSecretRoomInviteCancelEvent(roomId);
  ASSERT_TRUE(PumpUntil([&] { return newest.isNull(); }));
  ASSERT_FALSE(older.isNull());
  EXPECT_TRUE(older->isVisible());
  // Nothing was answered: no room, no request went out.
  EXPECT_EQ(mgr.ChatRoomMgr()->getChatRoom(roomId), nullptr);
}

TEST_F(MainFormServer, TheMeetingMenuMakesAMeetingRoomAndACaptureFailureEndsTheShare) {
  // No meeting window yet: a capture failure report changes nothing.
  ASSERT_NO_FATAL_FAILURE(ReportCaptureError());
  EXPECT_EQ(form->TalkMgr()->ChatRoomMgr()->getVAMeetingRoomForm(), nullptr);
  // The meeting tab is there, for the domain turned meetings on.
  TfmMain* home = form->HomeScreen();
  ASSERT_NE(home, nullptr);
  home->setTabMenu(tmVAChatList);
  TfmVAChatRoomList* meetings = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    meetings = FindWidget<TfmVAChatRoomList>(form.get());
    return meetings && meetings->btClose->isVisible();
  }));
  ASSERT_EQ(meetings->btClose->text().toStdString(), "회의 룸 만들기");

  // The meeting server answers the make request: the controller makes its
  // room manager, which joins as STID 1.
  TJsonValue made = TJsonValue::Object();
  TCmdJsonObj::put(made, fdCmd, 200);
  TCmdJsonObj::put(made, fdResult, 0);
  TCmdJsonObj::put(made, fdUserName, "A");
  TCmdJsonObj::put(made, fdUserEmail, kA);
  TCmdJsonObj::put(made, fdSTID, 1);
  TCmdJsonObj::put(made, fdMeetID, 1000);
  TCmdJsonObj::put(made, fdMeetTitle, "주간 회의");
  TOneAnswerServer meetingServer(made);
  gMeetWindowEnv().Consts.CommandPort = meetingServer.Port();

  // The dialog is modal: it is answered from the event loop it runs, first
  // with "취소" (nothing is asked of the meeting service), then with a title
  // and "생성".
  struct TAnswer {
    bool Make;
    std::string Title;
  };
  std::vector<TAnswer> answers = {{false, "버려질 제목"}, {true, "주간 회의"}};
  std::vector<std::string> seen;
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* dialog = dynamic_cast<TfrmVAMeetMake*>(QApplication::activeModalWidget());
    if (!dialog || answers.empty()) return;
    seen.push_back(dialog->windowTitle().toStdString() + "|" +
                   dialog->Label1->text().toStdString() + "|" + std::to_string(dialog->width()) +
                   "x" + std::to_string(dialog->height()));
    EXPECT_EQ(dialog->focusWidget(), dialog->edtMeetTitle);
    const TAnswer a = answers.front();
    answers.erase(answers.begin());
    dialog->edtMeetTitle->setText(QString::fromStdString(a.Title));
    (a.Make ? dialog->btnMake : dialog->btnCancel)->click();
  });
  answer.start();
  meetings->btClose->click();
  for (const std::string& l : server->Lines()) EXPECT_NE(l.rfind("BYPASS ", 0), 0u) << l;
  EXPECT_EQ(room, nullptr);
  meetings->btClose->click();
  answer.stop();
  EXPECT_EQ(seen, (std::vector<std::string>(2, "회의룸 생성|방 제목|304x144")));
  EXPECT_TRUE(server->WaitForLine("BYPASS POST " + std::string(kVAUrl) + " a@x.com apikey ok 0"));

  // The meeting room's window came up and makes the meeting titled so.
  TChatRoomMgr& rooms = *form->TalkMgr()->ChatRoomMgr();
  auto meetingForm = rooms.getVAMeetingRoomForm();
  ASSERT_TRUE(meetingForm);
  auto* view = dynamic_cast<TFrameChatViewVM*>(form->MeetingViewOf(*meetingForm));
  ASSERT_NE(view, nullptr);
  const meet::TPluginVAMeeting* meeting = view->MeetingWhileOpen()();
  ASSERT_NE(meeting, nullptr);
  EXPECT_EQ(meeting->MeetTitle(), "주간 회의");
  ASSERT_TRUE(PumpUntil([&] { return room && room->Me._STID == 1 && meetingServer.Ended(); }));
  ASSERT_EQ(view->CaptionTitle(), "주간 회의");

  // The capture program's failure report reaches the meeting window: a
  // share ends, and without one nothing is asked.
  struct TCase {
    bool Sharing;
    std::vector<std::string> Calls;
  };
  for (const TCase& c : {TCase{false, {}}, TCase{true, {"screen off 0 0"}}}) {
    room->Me._IsScreenActive = c.Sharing;
    room->Calls.clear();
    ASSERT_NO_FATAL_FAILURE(ReportCaptureError());
    EXPECT_TRUE(PumpUntil([&] { return room->Calls == c.Calls; }, 5s)) << c.Sharing;
    EXPECT_EQ(room->Calls, c.Calls) << c.Sharing;
  }
}

// The window signed in where the server holds the demo organisation's chart.
class MainFormServerChart : public MainFormServer {
 protected:
  MainFormServerChart() { withChart = true; }
};

// The meeting window's invite dialog ("화상회의 대화상대 추가") shows the
// session's chart in its "조직도" tab.
TEST_F(MainFormServerChart, TheMeetingInviteDialogShowsTheSessionsChartInItsChartTab) {
  TTalkMgr& mgr = *form->TalkMgr();
  ASSERT_TRUE(
      PumpUntil([&] { return mgr.OrgChartMgr() && mgr.OrgChartMgr()->OrgChartJson(); }, 30s))
      << "the chart never loaded";
  // A meeting room made from the meeting tab, its window up.
  TfmMain* home = form->HomeScreen();
  ASSERT_NE(home, nullptr);
  home->setTabMenu(tmVAChatList);
  TfmVAChatRoomList* meetings = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    meetings = FindWidget<TfmVAChatRoomList>(form.get());
    return meetings && meetings->btClose->isVisible();
  }));
  QTimer make;
  make.setInterval(10);
  QObject::connect(&make, &QTimer::timeout, [&] {
    auto* dialog = dynamic_cast<TfrmVAMeetMake*>(QApplication::activeModalWidget());
    if (!dialog) return;
    dialog->edtMeetTitle->setText(QStringLiteral("조직 회의"));
    dialog->btnMake->click();
  });
  make.start();
  meetings->btClose->click();
  make.stop();
  auto meetingForm = mgr.ChatRoomMgr()->getVAMeetingRoomForm();
  ASSERT_TRUE(meetingForm);
  auto* view = dynamic_cast<TFrameChatViewVM*>(form->MeetingViewOf(*meetingForm));
  ASSERT_NE(view, nullptr);

  // The dialog is modal: read from the event loop it runs, with its chart
  // tab in front, then closed.
  const TChartTabSeen seen =
      ReadChartTab<TfrmChatRoomVAInviteUser>([&] { view->acInviteExecute(); }, {"TA", "TB", "TC"});
  ASSERT_TRUE(seen.Opened);
  EXPECT_TRUE(seen.ChartMade);
  // The chart's people, the user (김민지, TA) left out as a pick.
  EXPECT_EQ(seen.People, (std::vector<std::string>{"이준호", "박서연"}));
}

}  // namespace
}  // namespace talk::testing
