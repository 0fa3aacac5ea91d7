// The UDP voice transport against a stand-in stream server on loopback: the
// frames the pump sends, the pings, which datagrams reach the engine, and
// what the transport does when the system fails a send or a receive.
#include <arpa/inet.h>
#include <dlfcn.h>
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

namespace {

// Errors the system gives the next calls on the UDP socket bound to Port
// (0: none armed), for datagrams of Size bytes (0: any).
struct TArmedErrors {
  std::atomic<int> Port{0};
  std::atomic<int> Left{0};
  std::atomic<int> Code{0};
  std::atomic<size_t> Size{0};
  void Arm(int aPort, int aCalls, int aCode, size_t aSize = 0) {
    Code = aCode;
    Left = aCalls;
    Size = aSize;
    Port = aPort;
  }
  // True (errno set) when this call on aFd is to fail.
  bool Take(int aFd, size_t aLen) {
    const int port = Port.load();
    if (port == 0 || (Size.load() != 0 && aLen != Size.load())) return false;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(aFd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET ||
        ntohs(a.sin_port) != port)
      return false;
    if (Left.fetch_sub(1) <= 0) {
      Port = 0;
      return false;
    }
    errno = Code.load();
    return true;
  }
};
TArmedErrors gRecvErrors, gSendErrors;

}  // namespace

// Every recvfrom and sendto of this process comes here first (the product's
// calls bind to the executable's definitions); unarmed, they are the
// system's.
extern "C" ssize_t recvfrom(int aFd, void* __restrict aBuf, size_t aLen, int aFlags,
                            sockaddr* __restrict aFrom, socklen_t* __restrict aFromLen) {
  using TRecvFrom = ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*);
  static const auto real = reinterpret_cast<TRecvFrom>(::dlsym(RTLD_NEXT, "recvfrom"));
  if (gRecvErrors.Take(aFd, aLen)) return -1;
  return real(aFd, aBuf, aLen, aFlags, aFrom, aFromLen);
}

extern "C" ssize_t sendto(int aFd, const void* aBuf, size_t aLen, int aFlags, const sockaddr* aTo,
                          socklen_t aToLen) {
  using TSendTo = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
  static const auto real = reinterpret_cast<TSendTo>(::dlsym(RTLD_NEXT, "sendto"));
  if (gSendErrors.Take(aFd, aLen)) return -1;
  return real(aFd, aBuf, aLen, aFlags, aTo, aToLen);
}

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
    gRecvErrors.Arm(0, 0, 0);
    gSendErrors.Arm(0, 0, 0);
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

  test::TLogSoFar Log{"voice_transport"};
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
  EXPECT_EQ(Log.Count("Udp Sending Error"), 0u);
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
}

TEST_F(VoiceTransportTest, ThePumpHandsReceivedVoiceToTheSpeakersChannel) {
  Mgr->SetActive(true);
  Mgr->AddUserVoiceChannel(7);
  Mgr->ActiveUserVoiceCh(7, true);
  StartPump();
  Server.SendTo(ClientPort(), VoiceFrame(8, 2));  // nobody's channel: dropped
  Server.SendTo(ClientPort(), VoiceFrame(7, 1));
  // One packet's six frames, decoded, wait in the speaker's stream.
  EXPECT_TRUE(WaitUntil([&] { return test::SpeakerStreamBytes(*Mgr, 7) == 3840; }));
  EXPECT_EQ(test::SpeakerStreamBytes(*Mgr, 8), -1);
}

TEST_F(VoiceTransportTest, ASendErrorIsLoggedOnceAndTheNextGoodPassRecovers) {
  const struct {
    const char* Name;
    int Failing;  // packets whose sends fail, one after the other
    const char* Logged;
  } cases[] = {
      {"no address a datagram can go to", 1, "in_addr error : 255.255.255.255"},
      {"the system refuses two voice datagrams", 2, "Snd Socket Error : 101"},
  };
  StartPump();
  uint8_t fill = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t errors = Log.Count("Udp Sending Error!!!");
    if (c.Failing == 1)
      Sender->setSrvHost("255.255.255.255");
    else
      gSendErrors.Arm(ClientPort(), c.Failing, ENETUNREACH, 279);
    Send(++fill);
    ASSERT_TRUE(WaitUntil([&] { return Log.Count("Udp Sending Error!!!") > errors; }));
    // The pump waits for the next packet; its send fails too.
    for (int i = 1; i < c.Failing; ++i) Send(++fill);
    ASSERT_TRUE(WaitUntil([&] { return gSendErrors.Left.load() <= 0; }));
    Sender->setSrvHost(Server.Addr);
    Send(++fill);
    std::vector<uint8_t> d;
    do d = Server.Recv();
    while (d.size() == 31);  // pings of the time that passed
    ASSERT_EQ(d.size(), 279u);
    EXPECT_EQ(d[27], fill) << "the failed packets are gone, the next one goes";
    // The pass that follows its wait (at most 2 s) notes the recovery.
    EXPECT_TRUE(WaitUntil([&] {
      Clock.Advance(100ms);
      return Log.Count("Udp Sending Success.") > errors;
    }));
    EXPECT_EQ(Log.Count("Udp Sending Error!!!"), errors + 1) << "logged once, not per pass";
    EXPECT_EQ(Log.Count(c.Logged), 1u);
  }
}

TEST_F(VoiceTransportTest, AReceiveErrorIsLoggedOnceAndClearedSoReceptionGoesOn) {
  // The system fails the next two reads of the socket (as a "port
  // unreachable" for an earlier send does): the transport clears each, so
  // the receive thread goes on and takes the datagram on the next read.
  gRecvErrors.Arm(ClientPort(), 2, ECONNREFUSED);
  const auto got = Collect(77);
  ASSERT_FALSE(got.empty()) << "reception ended";
  ASSERT_TRUE(WaitUntil([&] { return Log.Count("TIdUdpSvr receive error : 111") > 0; }));
  Sender.reset();  // its last lines come after any of the receive thread's
  ASSERT_TRUE(WaitUntil([&] { return Log.Count("TStreamSender.Destroy end") > 0; }));
  EXPECT_EQ(Log.Count("TIdUdpSvr receive error : 111"), 1u) << "logged once";
  EXPECT_EQ(Log.Count("ThxUDPRecvThread"), 0u) << "the receive thread ended";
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
