// The session controller and its command channel against the loopback
// meeting server, with a recording room manager behind them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/net/net_socket.h"
#include "foundation/runtime/main_thread.h"
#include "meeting/session/plugin_va_meeting.h"
#include "meeting/wire/frame.h"
#include "meeting/wire/udp_socket.h"
#include "tests/meeting/integration/meeting_test_support.h"
#include "tests/meeting/video/video_test_util.h"
#include "tests/support/manual_clock.h"
#include "tests/support/peer_process.h"
#include "tests/support/tcp_listener.h"

namespace talk::meet {
namespace {

using namespace std::chrono_literals;
using TClient = test::TTestClient;

// A stop signal takes effect thread by thread: true once every thread of
// the process is stopped (state 'T').
bool AllThreadsStopped(pid_t aPid) {
  namespace fs = std::filesystem;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    bool all = true;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(aPid) + "/task")) {
      std::ifstream in(t.path() / "stat");
      std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto close = stat.rfind(')');
      if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T')
        all = false;
    }
    if (all) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

class MeetingSessionTest : public test::TMeetingManualClockTest {
 protected:
  void SetUp() override {
    UseDataDir("meeting_data");
    ASSERT_TRUE(StartServer({"--seat-hold-ms", "30000"}));
  }
};

TEST_F(MeetingSessionTest, MakeAndJoinAreAccepted) {
  TClient a("alice@example.com", Host);
  ASSERT_TRUE(a.Meeting->makeMeetingRoom());
  ASSERT_TRUE(Pump([&] { return a.Joined(); }));
  EXPECT_TRUE(Server.WaitForLine("MAKE alice@example.com 1000 1"));
  EXPECT_EQ(a.Meeting->MeetId(), "1000");
  EXPECT_EQ(a.Meeting->MeetTitle(), "No Title");
  EXPECT_TRUE(a.Mgr->Active);
  EXPECT_EQ(a.Mgr->Me._StreamSvrIP, Address(2));

  TClient b("bob@example.com", Host);
  ASSERT_TRUE(b.Meeting->joinMeetingRoom(Host, "1000"));
  ASSERT_TRUE(Pump([&] { return b.Joined(); }));
  EXPECT_TRUE(Server.WaitForLine("JOIN bob@example.com 1000 2"));
  EXPECT_EQ(b.Mgr->Me._STID, 2);
  // Alice hears of Bob (a 202 notice) and both get lists without themselves.
  ASSERT_TRUE(Pump([&] { return a.Mgr->Count(202) == 1 && b.Mgr->Count(203) >= 1; }));
  const TJsonValue& list = b.Mgr->Got.back();
  ASSERT_EQ(TCmdJsonObj::getInt(list, fdCmd), 203);
  const TJsonValue* joined = TCmdJsonObj::getJSONValue(list, fdJoinList);
  ASSERT_NE(joined, nullptr);
  ASSERT_TRUE(joined->IsArray());
  ASSERT_EQ(joined->Items().size(), 1u);
  EXPECT_EQ(TCmdJsonObj::GetUserEmail(joined->Items()[0]), "alice@example.com");
}

TEST_F(MeetingSessionTest, RefusalTexts) {
  const struct {
    int code;
    const char* text;
  } rows[] = {{1, "Unknown problems occurred."},
              {2, "Duplicate ID exists."},
              {14, "The corresponding meeting room cannot be found."},
              {15, "A meeting room cannot be created."},
              {16, "The meeting room connection problem occurred."},
              {17, "The maximum number of meeting rooms is exceeded."},
              {18, "The maximum number of participants is exceeded."},
              {19, "Meeting room that can not be found."},
              {3, ""}};
  for (const auto& r : rows) {
    ASSERT_TRUE(Server.Send("refuse " + std::to_string(r.code)));
    ASSERT_TRUE(Server.WaitForLine("REFUSE-NEXT " + std::to_string(r.code)));
    TClient c("carol@example.com", Host);
    c.Meeting->makeMeetingRoom();
    ASSERT_TRUE(Pump([&] { return !c.Messages.empty(); })) << r.code;
    EXPECT_EQ(c.Messages, std::vector<std::string>{r.text});
    EXPECT_TRUE(c.Meeting->CloseReqFlag());
    EXPECT_EQ(c.Meeting->RoomMgr(), nullptr);  // not made for a refusal
    EXPECT_EQ(c.Inits, std::vector<bool>{false});
  }
  // A real refusal of the server: the same user joining twice.
  TClient a("dave@example.com", Host);
  a.Meeting->makeMeetingRoom();
  ASSERT_TRUE(Pump([&] { return a.Joined(); }));
  TClient again("dave@example.com", Host);
  again.Meeting->joinMeetingRoom(Host, "1000");
  ASSERT_TRUE(Pump([&] { return !again.Messages.empty(); }));
  EXPECT_EQ(again.Messages, std::vector<std::string>{"Duplicate ID exists."});
  // A join of a meeting that does not exist.
  TClient lost("erin@example.com", Host);
  lost.Meeting->joinMeetingRoom(Host, "999999");
  ASSERT_TRUE(Pump([&] { return !lost.Messages.empty(); }));
  EXPECT_EQ(lost.Messages[0], "The corresponding meeting room cannot be found.");
}

TEST_F(MeetingSessionTest, GivesUpAtTheTenthDelayTickWithoutHammering) {
  test::TLogCapture log("meeting_gives_up");
  {
    TClient c("frank@example.com", Address(3));  // nothing listens there: refused
    c.Meeting->makeMeetingRoom();
    ASSERT_TRUE(Pump([&] { return !c.Meeting->MsgSender().Active(); }));
    for (int tick = 1; tick < 10; ++tick) {
      // However long we pump between ticks, a refusal is not retried at once.
      Pump([] { return false; }, 30ms);
      Advance(6000ms);
      ASSERT_TRUE(Pump([&] { return !c.Meeting->MsgSender().Active(); }));
    }
    EXPECT_TRUE(c.Inits.empty());
    Advance(6000ms);
    EXPECT_EQ(c.Inits, std::vector<bool>{false});
    EXPECT_TRUE(c.Meeting->CloseReqFlag());
  }
  // One refused attempt per tick: ten in all, the retries numbered 1 to 9.
  const std::string text = log.Text();
  EXPECT_EQ(test::TLogCapture::Count(text, "Tmain.onMsgSenderServerException. error : "), 10u);
  EXPECT_EQ(test::TLogCapture::Count(text, "MsgSender Invaild Disconnected, Try ReConnect : "), 9u);
  EXPECT_NE(text.find("Try ReConnect : 9"), std::string::npos);
  EXPECT_EQ(test::TLogCapture::Count(text, "MsgSender Invaild Disconnected, Try Fail"), 1u);
}

TEST_F(MeetingSessionTest, RejoinsAfterTheServerDropsTheConnection) {
  TClient a("gina@example.com", Host);
  a.Meeting->makeMeetingRoom();
  ASSERT_TRUE(Pump([&] { return a.Joined(); }));
  ASSERT_TRUE(Server.Send("drop"));
  ASSERT_TRUE(Server.WaitForLine("LOST 1 1000"));
  ASSERT_TRUE(Pump([&] { return a.Mgr->CtlInfosReqs == 1; }));
  EXPECT_TRUE(Server.WaitForLine("REJOIN gina@example.com 1000 1"));
  EXPECT_EQ(a.Mgr->Count(210), 1);
  // The pings go on over the new connection.
  Advance(5000ms);
  EXPECT_TRUE(Server.WaitForLine("PING 1 1000"));
}

// With a state folder the meetings outlive a restart of the server: the
// participant whose connection the restart cut rejoins its seat, and a new
// meeting gets an id of its own, never one a meeting had before.
TEST_F(MeetingSessionTest, MeetingsOutliveARestartOfTheServer) {
  Server.Stop();
  const std::string data = (DataDir / "site").string();
  const std::vector<std::string> args = {"--addr",         Host,    "--stream-addr", Address(2),
                                         "--seat-hold-ms", "30000", "--data",        data};
  vorel::test::PeerProcess first, second;
  ASSERT_TRUE(first.StartWithInput(MEETING_SERVER_PATH, args));
  EXPECT_TRUE(first.HasLine("STATE NEW " + data + "/meeting_server.json"));
  TClient a("kate@example.com", Host);
  a.Meeting->makeMeetingRoom();
  ASSERT_TRUE(Pump([&] { return a.Joined(); }));
  ASSERT_TRUE(first.WaitForLine("MAKE kate@example.com 1000 1"));
  first.Stop();
  ASSERT_TRUE(second.StartWithInput(MEETING_SERVER_PATH, args));
  EXPECT_TRUE(second.HasLine("STATE LOADED " + data + "/meeting_server.json meetings 1"));
  // The controller tries again on its clock.
  bool rejoined = false;
  for (int i = 0; i < 40 && !rejoined; ++i) {
    Advance(500ms);
    rejoined = Pump([&] { return second.HasLine("REJOIN kate@example.com 1000 1"); }, 300ms);
  }
  EXPECT_TRUE(rejoined);
  EXPECT_FALSE(second.HasLine("REJOIN-REFUSED kate@example.com"));
  TClient b("liam@example.com", Host);
  b.Meeting->makeMeetingRoom();
  ASSERT_TRUE(Pump([&] { return b.Joined(); }));
  EXPECT_TRUE(second.WaitForLine("MAKE liam@example.com 1001 1"));
}

TEST_F(MeetingSessionTest, PingsEveryFiveSeconds) {
  TClient a("hank@example.com", Host);
  a.Meeting->makeMeetingRoom();
  ASSERT_TRUE(Pump([&] { return a.Joined(); }));
  for (int n = 1; n <= 3; ++n) {
    Advance(4999ms);
    Advance(1ms);
    EXPECT_TRUE(Server.WaitFor([&](const std::vector<std::string>& aLines) {
      return std::count(aLines.begin(), aLines.end(), "PING 1 1000") == n;
    })) << n;
  }
  // Not a ping early: still three after 4.9 s more (a fourth comes at 5 s).
  Advance(4900ms);
  Advance(100ms);
  EXPECT_TRUE(Server.WaitFor([&](const std::vector<std::string>& aLines) {
    return std::count(aLines.begin(), aLines.end(), "PING 1 1000") == 4;
  }));
}

TEST_F(MeetingSessionTest, CloseWaitsForTheEchoOrSixSeconds) {
  TClient a("ida@example.com", Host);
  a.Meeting->makeMeetingRoom();
  ASSERT_TRUE(Pump([&] { return a.Joined(); }));
  a.Meeting->closeMeetRoom();
  EXPECT_FALSE(a.Meeting->CloseReqFlag());
  EXPECT_FALSE(a.Mgr->Active);
  ASSERT_TRUE(Pump([&] { return a.Meeting->CloseReqFlag(); }));  // the echo, no clock moved
  EXPECT_TRUE(Server.WaitForLine("EXIT ida@example.com 1000 1"));

  // A server that stays silent: the 6 s fallback.
  TClient b("jack@example.com", Host);
  b.Meeting->makeMeetingRoom();
  ASSERT_TRUE(Pump([&] { return b.Joined(); }));
  ASSERT_EQ(::kill(Server.Pid(), SIGSTOP), 0);
  ASSERT_TRUE(AllThreadsStopped(Server.Pid()));
  b.Meeting->closeMeetRoom();
  Pump([] { return false; }, 100ms);
  Advance(5999ms);
  EXPECT_FALSE(b.Meeting->CloseReqFlag());
  Advance(1ms);
  EXPECT_TRUE(b.Meeting->CloseReqFlag());
  ::kill(Server.Pid(), SIGCONT);

  // Closing while the connection is down: no exit command, closable at once.
  TClient c("kate@example.com", Address(3));
  c.Meeting->makeMeetingRoom();
  c.Meeting->closeMeetRoom();
  EXPECT_TRUE(c.Meeting->CloseReqFlag());
}

TEST_F(MeetingSessionTest, DefaultDisplayAndMakeCommandDetails) {
  TClient a("", Host);
  a.Meeting->UserId = "olga@example.com";
  a.Meeting->setNickName("   ");  // a blank nick name goes out as "UnKnown"
  std::vector<int> lefts = {-1920, 0};
  a.Meeting->MonitorLefts = [&] { return lefts; };
  EXPECT_EQ(a.Meeting->getDefaultMonitorNum(), 1);
  lefts = {-1920, 1920};  // none at 0: the stored index stays
  EXPECT_EQ(a.Meeting->getDefaultMonitorNum(), 1);
  a.Meeting->makeMeetingRoom();
  ASSERT_TRUE(Pump([&] { return a.Joined(); }));
  EXPECT_EQ(a.Mgr->Me._UName, "UnKnown");
  EXPECT_EQ(a.Meeting->getNickName(), "UnKnown");
  EXPECT_NE(a.Meeting->AppDataLocalPath.find("/Vorel/QelloTalk/VAMeeting/"), std::string::npos);
}

// The server's cast host and stream server, spoken to with our own frames.
TEST_F(MeetingSessionTest, CastAndVoiceAreRelayedBetweenParticipants) {
  TClient a("nina@example.com", Host);
  a.Meeting->makeMeetingRoom();
  ASSERT_TRUE(Pump([&] { return a.Joined(); }));
  TClient b("otto@example.com", Host);
  b.Meeting->joinMeetingRoom(Host, "1000");
  ASSERT_TRUE(Pump([&] { return b.Joined(); }));
  const uint8_t two[2] = {};
  auto reg = [&](uint8_t aType, uint16_t aStid, uint8_t aDest) {
    TRMsgStreamHeader h;
    h.roomid = PackRoomId(1000, aStid);
    h.deststid = aDest;
    h.s_type = aType;
    return BuildFrame(h, two, sizeof two, false);
  };
  vorel::TTcpSocket down, up;
  down.Connect(Host, CST_TCP_SVR_CAST_PORT, 2s);
  const auto dnReg = reg(styCastDnReg, 2, 1);  // Otto wants Nina's pictures
  ASSERT_EQ(dnReg.size(), 29u);
  down.SendAll(dnReg.data(), dnReg.size(), 2s);
  up.Connect(Host, CST_TCP_SVR_CAST_PORT, 2s);
  const auto upReg = reg(styCastUpReg, 1, 0);
  up.SendAll(upReg.data(), upReg.size(), 2s);
  ASSERT_TRUE(Pump([&] { return a.Mgr->Count(220) == 1 && b.Mgr->Count(221) == 1; }));
  for (const auto& j : b.Mgr->Got)
    if (TCmdJsonObj::getInt(j, fdCmd) == 221) {
      EXPECT_EQ(TCmdJsonObj::GetDestSTID(j), 1);
    }

  TRMsgStreamHeader pic;
  pic.roomid = PackRoomId(1000, 1);
  pic.deststid = 63;
  pic.s_type = styVideo;
  const std::vector<uint8_t> payload(1500, 0x42);
  const auto frame = BuildFrame(pic, payload.data(), payload.size(), true);
  up.SendAll(frame.data(), frame.size(), 2s);
  // Otto's download connection: ping blocks, then Nina's picture.
  TTCPStream in;
  const int fd = down.Fd();
  bool gotPicture = false;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!gotPicture && std::chrono::steady_clock::now() < end) {
    down.WaitReadable(100ms);
    while (in.RcvFrame(fd)) {
      if (in.GetStreamType() == styVideo) {
        gotPicture = in.FrameLength() == 27 + 1500 && in.Data()[27] == 0x42;
      } else {
        EXPECT_EQ(in.GetStreamType(), styCastDnPing);
      }
      in.Clear();
    }
  }
  EXPECT_TRUE(gotPicture);

  // Voice: each side pings the stream server from its own address, then
  // Nina speaks and Otto hears her STID.
  ThxUDPSocket na, ot;
  na.LocalBindAddress = Address(3);
  ot.LocalBindAddress = Address(4);
  std::atomic<int> heardFrom{-1};
  ot.OnDataRead = [&](ThxUDPSocket& aSocket, const TPeerInfo&) {
    uint8_t buf[9000];
    TPeerInfo from;
    const int n = aSocket.RecvBuf(buf, sizeof buf, from);
    if (n >= 27 && buf[19] == styAudio && from.PeerIP == Address(2))
      heardFrom = RoomIdSTID(GetLE32(buf + 8));
  };
  na.SetActive(true);
  ot.SetActive(true);
  auto send = [&](ThxUDPSocket& aSock, uint16_t aStid, uint8_t aType, size_t aLen) {
    std::vector<uint8_t> body(19 + aLen, 0);
    TRMsgStreamHeader h;
    h.roomid = PackRoomId(1000, aStid);
    h.deststid = 63;
    h.s_type = aType;
    h.WriteTo(body.data());
    SendBinary(aSock, body.data(), body.size(), 9023, Address(2));
  };
  send(ot, 2, styUDPPing, 4);
  send(na, 1, styUDPPing, 4);
  EXPECT_TRUE(Pump(
      [&] {
        send(na, 1, styAudio, 60);  // voice is not retransmitted: keep talking
        return heardFrom.load() == 1;
      },
      5s));
}

// The channel's reader thread meets the main thread: bursts of commands and
// connections closed while their connect is still under way.
class MeetingChannelRace : public MeetingSessionTest {};

TEST_F(MeetingChannelRace, ABurstOfRelayedCommandsArrivesWholeAndInOrder) {
  TClient a("lena@example.com", Host);
  a.Meeting->makeMeetingRoom();
  ASSERT_TRUE(Pump([&] { return a.Joined(); }));
  TClient b("mike@example.com", Host);
  b.Meeting->joinMeetingRoom(Host, "1000");
  ASSERT_TRUE(Pump([&] { return b.Joined(); }));
  for (int i = 0; i < 60; ++i) {
    TJsonValue o = TJsonValue::Object();
    TCmdJsonObj::put(o, fdCmd, 300);
    TCmdJsonObj::put(o, fdSubCMD, 2);
    TCmdJsonObj::put(o, fdSTID, 2);
    TCmdJsonObj::put(o, fdDestSTID, 63);
    TCmdJsonObj::put(o, fdMsg, std::string(400 + i, 'm'));  // one or two blocks each
    ASSERT_TRUE(b.Meeting->MsgSender().SendTcpData(o));
  }
  ASSERT_TRUE(Pump([&] { return a.Mgr->Count(300) == 60; }));
  int i = 0;
  for (const auto& j : a.Mgr->Got) {
    if (TCmdJsonObj::getInt(j, fdCmd) != 300) continue;
    EXPECT_EQ(TCmdJsonObj::getString(j, fdMsg).size(), static_cast<size_t>(400 + i++));
  }
  EXPECT_EQ(b.Mgr->Count(300), 0);  // 63 is everybody but the sender
}

TEST_F(MeetingChannelRace, AConnectThatCompletesAfterCloseSendsNothing) {
  vorel::test::TTcpListener listener;
  listener.Listen(Address(4), 0);
  for (int round = 0; round < 20; ++round) {
    int connects = 0;
    TMsgSender sender([](const TJsonValue&) {});
    sender.OnTcpConnect = [&] {
      ++connects;
      sender.SendTcpDataStr("{\"CMD\":700}");
    };
    sender.SetHost(Address(4));
    sender.SetPort(listener.Port());
    sender.Open();
    vorel::TTcpSocket peer = listener.Accept(2s);
    ASSERT_TRUE(peer.IsOpen());
    if (round % 2) std::this_thread::sleep_for(1ms);  // let the poller report first
    sender.Close();
    Pump([] { return false; }, 20ms);
    EXPECT_EQ(connects, 0);
    char buf[16];
    EXPECT_EQ(peer.Recv(buf, sizeof buf, 2s), 0u);  // closed, nothing sent
  }
}

TEST_F(MeetingChannelRace, AResetConnectionIsReportedNotLeftOpenAndDeaf) {
  vorel::test::TTcpListener listener;
  listener.Listen(Address(4), 0);
  int connects = 0, disconnects = 0;
  TMsgSender sender([](const TJsonValue&) {});
  sender.OnTcpConnect = [&] { ++connects; };
  sender.OnTcpDisConnect = [&] { ++disconnects; };
  sender.SetHost(Address(4));
  sender.SetPort(listener.Port());
  sender.Open();
  vorel::TTcpSocket peer = listener.Accept(2s);
  ASSERT_TRUE(Pump([&] { return connects == 1; }));
  vorel::test::ResetConnection(peer);  // a reset: the reader's next read fails
  ASSERT_TRUE(Pump([&] { return disconnects == 1; }));
  EXPECT_FALSE(sender.Active());
  // A new connection gets a new reader that hears the next command.
  std::vector<std::string> got;
  TMsgSender again([&](const TJsonValue& aJson) { got.push_back(aJson.Dump()); });
  again.OnTcpConnect = [&] { ++connects; };
  again.SetHost(Address(4));
  again.SetPort(listener.Port());
  again.Open();
  vorel::TTcpSocket peer2 = listener.Accept(2s);
  ASSERT_TRUE(Pump([&] { return connects == 2; }));
  const std::vector<uint8_t> frame = BuildJsonFrame(R"({"CMD":203})");
  peer2.SendAll(frame.data(), frame.size(), 2s);
  ASSERT_TRUE(Pump([&] { return got.size() == 1; }));
  EXPECT_EQ(got[0], R"({"CMD":203})");
}

}  // namespace
}  // namespace talk::meet
