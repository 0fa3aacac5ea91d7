// The UDP voice transport against a stand-in stream server on loopback: the
// frames the pump sends, the pings, and which datagrams reach the engine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "meeting/audio/audio_mgr.h"
#include "meeting/voice/room_voice.h"
#include "meeting/voice/stream_prc.h"
#include "meeting/voice/stream_sender.h"
#include "meeting/wire/frame.h"
#include "meeting/wire/udp_socket.h"
#include "tests/meeting/audio/voice_test_util.h"
#include "tests/support/audio/fake_backend.h"
#include "tests/support/manual_clock.h"

namespace talk::meet {
namespace {

using vorel::test::TFakeDuplexBackend;

using namespace std::chrono_literals;
using test::WaitUntil;

// A UDP socket on a loopback address: the stream server, or a stranger.
class TUdpPeer {
 public:
  explicit TUdpPeer(const std::string& aAddr) : Addr(aAddr) {
    Fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, aAddr.c_str(), &a.sin_addr);
    EXPECT_EQ(::bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
  }
  ~TUdpPeer() { ::close(Fd); }
  // One datagram, or empty after aWaitMs (10 s: only a broken build).
  std::vector<uint8_t> Recv(int aWaitMs = 10000) {
    pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, aWaitMs) != 1) return {};
    std::vector<uint8_t> b(65536);
    const ssize_t n = ::recv(Fd, b.data(), b.size(), 0);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
  }
  void SendTo(uint16_t aPort, const std::vector<uint8_t>& aData) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(aPort);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ::sendto(Fd, aData.data(), aData.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  std::string Addr;
  int Fd = -1;
  uint16_t Port = 0;
};

// A voice frame as the stream server relays it: from STID aSTID, aSeq.
std::vector<uint8_t> VoiceFrame(uint8_t aSTID, uint8_t aSeq, uint8_t aType = styAudio) {
  TRMsgStreamHeader h;
  h.roomid = PackRoomId(1000, aSTID);
  h.deststid = 63;
  h.seqno = aSeq;
  h.s_type = aType;
  std::vector<uint8_t> body(kStreamHeaderSize + 252, aSeq);
  h.WriteTo(body.data());
  return BuildUdpFrame(body.data(), body.size());
}

class TRoom final : public IStreamRoomOwner {
 public:
  bool StreamRoomActive() const override { return Active.load(); }
  int32_t StreamMeetID() const override { return 1000; }
  uint16_t StreamSTID() const override { return 5; }
  std::atomic<bool> Active{true};
};

class VoiceTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Mgr = std::make_unique<TAudioMgr>(nullptr, std::make_unique<TFakeDuplexBackend>(), false);
    Sender = std::make_unique<TStreamSender>(nullptr, *Mgr);
    Sender->setSrvHost(Server.Addr);
    Sender->setSrvPort(Server.Port);
    Sender->SetActive(true);
    ASSERT_GT(Sender->getLocalBoundPort(), 0);
  }
  void TearDown() override {
    Pump.reset();
    Sender.reset();
    Mgr.reset();
  }
  // Moves the clock on in steps until a datagram arrives: the pump may be
  // anywhere between two waits when the clock moves.
  std::vector<uint8_t> RecvWhileTimePasses() {
    for (int i = 0; i < 200; ++i) {
      Clock.Advance(500ms);
      auto d = Server.Recv(50);
      if (!d.empty()) return d;
    }
    return {};
  }
  void StartPump() { Pump = std::make_unique<TStreamPrc>(Room, *Sender); }
  void Send(uint8_t aFill) {
    std::vector<uint8_t> p(252, aFill);
    Sender->OnAudioSendDataAvailable(p.data(), 252);
  }
  uint16_t ClientPort() { return static_cast<uint16_t>(Sender->getLocalBoundPort()); }
  // Received packets (stream header and payload) that the pump would hand
  // on, up to and including the marker the server sends last.
  std::vector<std::vector<uint8_t>> Collect(uint8_t aMarkerSeq) {
    Server.SendTo(ClientPort(), VoiceFrame(9, aMarkerSeq));
    std::vector<std::vector<uint8_t>> got;
    uint8_t buf[5000];
    EXPECT_TRUE(WaitUntil([&] {
      for (int32_t n; (n = Sender->PopAudioRcvData(buf, sizeof buf)) > 0;)
        got.emplace_back(buf, buf + n);
      return !got.empty() && got.back()[10] == aMarkerSeq;
    }));
    return got;
  }

  vorel::ManualClock Clock{std::chrono::system_clock::now()};
  vorel::ScopedClock Scope{Clock};
  TUdpPeer Server{"127.0.0.2"};
  TRoom Room;
  std::unique_ptr<TAudioMgr> Mgr;
  std::unique_ptr<TStreamSender> Sender;
  std::unique_ptr<TStreamPrc> Pump;
};

TEST_F(VoiceTransportTest, QueuedPacketsAllLeaveOnOneWakeUpAndAFourthIsDropped) {
  for (uint8_t i = 1; i <= 4; ++i) Send(i);  // three wait, the fourth finds the queue full
  StartPump();  // the clock stands still: no time-out wakes the pump again
  for (uint8_t i = 1; i <= 3; ++i) {
    const auto d = Server.Recv();
    ASSERT_EQ(d.size(), 8u + 19 + 252);
    EXPECT_EQ(GetLE32(d.data()), kFrameMagic);
    EXPECT_EQ(GetLE32(d.data() + 4), 279u);
    const auto h = TRMsgStreamHeader::ReadFrom(d.data() + 8);
    EXPECT_EQ(h.roomid, PackRoomId(1000, 5));
    EXPECT_EQ(h.deststid, 63);
    EXPECT_EQ(h.seqno, i);
    EXPECT_EQ(h.s_type, styAudio);
    EXPECT_EQ(d[27], i) << "payload of packet " << int(i);
  }
  Send(5);
  const auto next = Server.Recv();
  ASSERT_EQ(next.size(), 279u);
  EXPECT_EQ(next[27], 5) << "the fourth packet never went";
  EXPECT_EQ(next[8 + 10], 4) << "sequence numbers count sent packets";
}

TEST_F(VoiceTransportTest, SequenceNumbersWrapAndPingsComeEveryThreeSeconds) {
  StartPump();
  std::vector<uint8_t> seqs;
  for (int i = 0; i < 257; ++i) {
    Send(static_cast<uint8_t>(i));
    const auto d = Server.Recv();
    ASSERT_EQ(d.size(), 279u);
    seqs.push_back(d[18]);
  }
  EXPECT_EQ(seqs[0], 1);
  EXPECT_EQ(seqs[254], 255);
  EXPECT_EQ(seqs[255], 0);
  EXPECT_EQ(seqs[256], 1);

  Clock.Advance(2999ms);
  Send(0xAB);
  EXPECT_EQ(Server.Recv().size(), 279u) << "no ping before 3,000 ms";
  // The pump sleeps at most 2,000 ms, so a later wake-up finds the ping due.
  const auto ping = RecvWhileTimePasses();
  ASSERT_EQ(ping.size(), 31u);
  const auto h = TRMsgStreamHeader::ReadFrom(ping.data() + 8);
  EXPECT_EQ(h.s_type, styUDPPing);
  EXPECT_EQ(h.seqno, 3) << "the next voice number, not advanced";
  EXPECT_EQ(GetLE32(ping.data() + 27), PackRoomId(1000, 5));
  EXPECT_EQ(RecvWhileTimePasses().size(), 31u) << "idle: still a ping every 3 s";
  EXPECT_FALSE(Pump->Thread().UdpErrFlag());
}

TEST_F(VoiceTransportTest, OnlyWholeVoiceFramesFromTheStreamServerAreAccepted) {
  TUdpPeer stranger("127.0.0.3");
  TUdpPeer sameHostOtherPort("127.0.0.2");
  TUdpPeer local("127.0.0.1");
  const auto frame = VoiceFrame(7, 40);
  std::vector<uint8_t> huge = VoiceFrame(7, 41);
  PutLE32(huge.data() + 4, 1000000);  // announces a megabyte
  const std::vector<uint8_t> garbage(100, 0x5A);
  const std::vector<uint8_t> firstHalf(frame.begin(), frame.begin() + 100);
  const std::vector<uint8_t> secondHalf(frame.begin() + 100, frame.end());

  const struct {
    const char* Name;
    TUdpPeer* From;
    std::vector<std::vector<uint8_t>> Datagrams;
    bool Accepted;
  } cases[] = {
      {"voice from the server", &Server, {frame}, true},
      {"a frame in two datagrams", &Server, {firstHalf, secondHalf}, true},
      {"a ping", &Server, {VoiceFrame(7, 40, styUDPPing)}, false},
      {"voice from a stranger", &stranger, {frame}, false},
      {"voice from another port of the server's host", &sameHostOtherPort, {frame}, false},
      {"voice from 127.0.0.1", &local, {frame}, false},
      {"bytes that begin no frame, then a frame", &Server, {garbage, frame}, true},
      {"an unfinished frame, then a new one", &Server, {firstHalf, frame}, true},
      {"a frame that announces a megabyte", &Server, {huge}, false},
  };
  uint8_t marker = 100;
  for (const auto& c : cases) {
    for (const auto& d : c.Datagrams) c.From->SendTo(ClientPort(), d);
    const auto got = Collect(++marker);
    size_t voice = 0;
    for (const auto& g : got) {
      if (g[10] != 40) continue;
      ++voice;
      EXPECT_EQ(g.size(), 19u + 252) << c.Name;
      EXPECT_EQ(g[0] & 63, 7) << c.Name;
    }
    EXPECT_EQ(voice, c.Accepted ? 1u : 0u) << c.Name;
  }
  EXPECT_EQ(Sender->UdpSvr().Refused(), 2u);
  EXPECT_EQ(Sender->LastSEQ(), marker);
}

TEST_F(VoiceTransportTest, ThePumpHandsReceivedVoiceToTheSpeakersChannel) {
  Mgr->SetActive(true);
  Mgr->AddUserVoiceChannel(7);
  Mgr->ActiveUserVoiceCh(7, true);
  auto& ch = *Mgr->Channels().FindUser(7);
  StartPump();
  Server.SendTo(ClientPort(), VoiceFrame(7, 1));
  Server.SendTo(ClientPort(), VoiceFrame(8, 2));  // nobody's channel: dropped
  ASSERT_TRUE(WaitUntil([&] { return Pump->Thread().VoiceReceived() == 2; }));
  EXPECT_TRUE(WaitUntil([&] { return ch.Thread().BlocksDecoded() == 1; }));
}

TEST_F(VoiceTransportTest, ASendErrorIsLoggedOnceAndTheNextGoodPassRecovers) {
  Sender->setSrvHost("255.255.255.255");  // no address a datagram can go to
  StartPump();
  Send(1);
  ASSERT_TRUE(WaitUntil([&] { return Pump->Thread().UdpErrFlag(); }));
  Sender->setSrvHost(Server.Addr);
  Send(2);
  const auto d = Server.Recv();
  ASSERT_EQ(d.size(), 279u);
  EXPECT_EQ(d[27], 2);
  // The pass that follows its wait (at most 2 s) notes the recovery.
  EXPECT_TRUE(WaitUntil([&] {
    Clock.Advance(100ms);
    return !Pump->Thread().UdpErrFlag();
  }));
}

TEST_F(VoiceTransportTest, AReceiveErrorIsClearedSoReceptionGoesOn) {
  // What the socket's receive thread does with an error: the transport
  // clears it, so RecvBuf returns instead of raising and ending the thread.
  auto& socket = Sender->UdpSvr().Socket();
  int code = ECONNREFUSED;
  socket.OnSocketError(utRecv, code);
  EXPECT_EQ(code, 0);
  int sendCode = ENETUNREACH;
  socket.OnSocketError(utSend, sendCode);
  EXPECT_EQ(sendCode, ENETUNREACH) << "send errors still raise, for the pump to report";
  const auto got = Collect(77);
  EXPECT_EQ(got.back()[10], 77);
}

TEST(RoomVoice, TheRoomManagersFactoryMakesTheRealEngineAndTransport) {
  TUdpPeer server("127.0.0.2");
  TStreamRoomFns room;
  room.Active = [] { return true; };
  room.MeetID = [] { return 1234; };
  room.STID = [] { return 3; };
  TRoomMediaFactory factory;
  InstallVoiceMedia(factory, room, [] { return std::make_unique<TFakeDuplexBackend>(); });
  auto audio = factory.Audio();
  ASSERT_NE(RoomAudioEngine(*audio), nullptr);
  auto link = factory.Voice(server.Addr, server.Port, *audio);
  EXPECT_GT(link->LocalUdpPort(), 0);
  EXPECT_EQ(link->Host(), server.Addr);
  EXPECT_EQ(link->Port(), server.Port);

  // The engine's packets leave through the link with the room's identity.
  std::vector<uint8_t> p(252, 7);
  RoomAudioEngine(*audio)->SendData(p.data(), 252);
  const auto d = server.Recv();
  ASSERT_EQ(d.size(), 279u);
  EXPECT_EQ(TRMsgStreamHeader::ReadFrom(d.data() + 8).roomid, PackRoomId(1234, 3));
  link->Stop();
  link.reset();

  // An engine made elsewhere cannot carry a link; a card that does not open
  // is reported when the audio is switched on.
  auto null = MakeNullRoomAudio();
  EXPECT_THROW(MakeVoiceLink(server.Addr, server.Port, *null, room), std::invalid_argument);
  auto broken = std::make_unique<TFakeDuplexBackend>();
  broken->FailOpen = true;
  auto dead = MakeRoomAudio(std::move(broken), false);
  EXPECT_THROW(dead->SetActive(true), std::runtime_error);
  EXPECT_FALSE(dead->Active());
}

}  // namespace
}  // namespace talk::meet
