// The cast connections against an in-process listener standing in for the
// cast host: the connect and registration schedule on a manual clock, what
// the upload connection writes, and how the download reader takes blocks
// apart.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "meeting/cast/cast_channel.h"
#include "meeting/cast/cast_client.h"
#include "meeting/session/main_timer.h"
#include "meeting/streams/stream_pool.h"
#include "meeting/wire/frame.h"
#include "tests/meeting/video/video_test_util.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/manual_clock.h"

namespace talk::meet {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 with a port of the system's choice.
class TListener {
 public:
  TListener() {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FFd, 64);
    socklen_t len = sizeof a;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
  }
  ~TListener() { ::close(FFd); }
  uint16_t Port() const { return FPort; }
  // A connection, or -1 after aWait (real time).
  int Accept(std::chrono::milliseconds aWait = 10s) {
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, int(aWait.count())) <= 0) return -1;
    return ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int FFd = -1;
  uint16_t FPort = 0;
};

// Exactly aLen bytes, or fewer when the peer closed or 10 s passed.
std::vector<uint8_t> ReadBytes(int aFd, size_t aLen) {
  std::vector<uint8_t> out;
  uint8_t buf[8192];
  while (out.size() < aLen) {
    pollfd p{aFd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::recv(aFd, buf, std::min(sizeof buf, aLen - out.size()), 0);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

void WriteAll(int aFd, const std::vector<uint8_t>& aBytes) {
  size_t at = 0;
  while (at < aBytes.size()) {
    const ssize_t n = ::send(aFd, aBytes.data() + at, aBytes.size() - at, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    at += size_t(n);
  }
}

// A port with nothing listening.
uint16_t RefusingPort() {
  TListener l;
  return l.Port();  // closed when l goes
}

// Blocks of a frame: magic, _flen, s_type, then aFill up to whole blocks.
std::vector<uint8_t> Blocks(int32_t aFLen, uint8_t aType, size_t aBlocks, uint8_t aFill = 0x5A) {
  std::vector<uint8_t> b(aBlocks * kFrameBlockSize, aFill);
  PutLE32(b.data(), kFrameMagic);
  PutLE32(b.data() + 4, uint32_t(aFLen));
  b[19] = aType;
  return b;
}

class CastTest : public ::testing::Test {
 protected:
  CastTest() {
    Me._MeetID = 1000;
    Me._STID = 3;
  }
  bool Pump(const std::function<bool()>& aPred, std::chrono::milliseconds aTimeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + aTimeout;
    for (;;) {
      Invoker.PumpAll();
      ProcessMainTimers();
      if (aPred()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
  void Advance(std::chrono::milliseconds aStep) {
    Clock.Advance(aStep);
    Invoker.PumpAll();
    ProcessMainTimers();
    Invoker.PumpAll();
  }

  vorel::THandPumpedInvoker Invoker;
  vorel::ManualClock Clock{std::chrono::system_clock::now()};
  vorel::ScopedClock ClockScope{Clock};
  TAttendMeetUser Me;
};

TEST_F(CastTest, RegistrationFramesHoldTheirFields) {
  const auto up = BuildCastRegFrame(PackRoomId(1000, 3), 63, styCastUpReg);
  ASSERT_EQ(up.size(), 29u);
  EXPECT_EQ(GetLE32(up.data()), kFrameMagic);
  EXPECT_EQ(GetLE32(up.data() + 4), 29u);
  EXPECT_EQ(GetLE32(up.data() + 8), (1000u << 6) | 3u);
  EXPECT_EQ(up[12], 63);
  EXPECT_EQ(up[19], styCastUpReg);
  const auto ping = BuildCastUpPing(PackRoomId(1000, 3));
  ASSERT_EQ(ping.size(), 1024u);
  EXPECT_EQ(GetLE32(ping.data() + 4), 29u);
  EXPECT_EQ(ping[19], styCastUpPing);
  for (size_t i = 29; i < ping.size(); ++i) ASSERT_EQ(ping[i], 0);
}

// Nothing listens: attempts follow 2000 ms apart, 60 in all, then the
// connection stays idle.
TEST_F(CastTest, RefusedConnectsAreTried60TimesThenGivenUp) {
  test::TLogCapture log("cast_refused");
  {
    TCastClient c("127.0.0.1", RefusingPort(), Me);
    c.Connect();
    for (int i = 2; i <= 60; ++i) {
      Advance(2000ms);
      ASSERT_EQ(c.StreamConState(), stconConnecting) << i;
    }
    Advance(2000ms);
    EXPECT_EQ(c.StreamConState(), stconIdle);
    Advance(60s);
    EXPECT_FALSE(c.SocketActive());
  }
  // Each refused attempt is logged: 60 in all, none after the last.
  EXPECT_EQ(test::TLogCapture::Count(log.Text(), "TCastObj.OnClientException. error : "), 60u);
}

// The server never confirms: connect, register 2000 ms later, give up 6000
// ms after that, reconnect 2000 ms later; after the 60th unconfirmed
// registration the connection stays down.
TEST_F(CastTest, UnconfirmedRegistrationsCycleUntilTheSixtieth) {
  TListener server;
  std::atomic<int> registrations{0}, connections{0};
  std::atomic<bool> stop{false};
  std::thread host([&] {
    while (!stop) {
      const int fd = server.Accept(100ms);
      if (fd < 0) continue;
      ++connections;
      const auto reg = ReadBytes(fd, 29);
      if (reg.size() == 29 && GetLE32(reg.data()) == kFrameMagic && reg[19] == styCastUpReg &&
          GetLE32(reg.data() + 8) == PackRoomId(1000, 3))
        ++registrations;
      ReadBytes(fd, 1);  // until the client closes
      ::close(fd);
    }
  });
  {
    TCastClient c("127.0.0.1", server.Port(), Me);
    c.Connect();
    for (int i = 1; i <= 60; ++i) {
      ASSERT_EQ(c.StreamConState(), stconConnected) << i;
      Advance(2000ms);
      ASSERT_EQ(c.StreamConState(), stconWaitAuth);
      ASSERT_TRUE(Pump([&] { return registrations == i; }));
      Advance(5999ms);
      ASSERT_EQ(c.StreamConState(), stconWaitAuth);
      Advance(1ms);
      ASSERT_EQ(c.StreamConState(), stconDisconnected);
      if (i < 60) Advance(2000ms);  // connects again: the next round starts connected
    }
    // After the sixtieth, nothing connects again.
    Advance(60s);
    EXPECT_EQ(c.StreamConState(), stconDisconnected);
  }
  EXPECT_EQ(connections.load(), 60);
  EXPECT_EQ(registrations.load(), 60);
  stop = true;
  host.join();
}

// A confirmed upload connection sends what is queued, whole and in order:
// a frame shorter than a block (logged), a frame of many chunks read in
// small pieces (nothing is sent twice or left out), and a ping block once
// 3 s have passed.
TEST_F(CastTest, UploadSendsQueuedFramesWholeAndPings) {
  test::TLogCapture log("cast_upload");
  TListener server;
  TCastConsts consts;
  consts.ChunkPause = 0ms;
  consts.MismatchPause = 0ms;
  TCastClient c("127.0.0.1", server.Port(), Me, consts);
  c.Connect();
  const int fd = server.Accept();
  ASSERT_GE(fd, 0);
  Advance(2000ms);
  ASSERT_EQ(ReadBytes(fd, 29).size(), 29u);
  TJsonValue refused = TJsonValue::Object();
  TCmdJsonObj::put(refused, fdResult, 11);
  c.MakeCastSession(refused);
  EXPECT_EQ(c.StreamConState(), stconWaitAuth);
  TJsonValue ok = TJsonValue::Object();
  TCmdJsonObj::put(ok, fdResult, 0);
  c.MakeCastSession(ok);
  ASSERT_EQ(c.StreamConState(), stconWorking);
  EXPECT_TRUE(c.SocketActive());

  std::vector<uint8_t> expected;
  auto queue = [&](size_t aLen, uint8_t aSeed) {
    auto s = gStreamPool().GetBinStream(aLen);
    std::vector<uint8_t> bytes(aLen);
    for (size_t i = 0; i < aLen; ++i) bytes[i] = uint8_t(aSeed + i * 7);
    PutLE32(bytes.data(), kFrameMagic);
    s->Write(bytes.data(), bytes.size());
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    c.PushFrame(std::move(s));
  };
  queue(500, 1);
  queue(300 * 1024, 2);
  std::vector<uint8_t> got;
  while (got.size() < expected.size()) {
    auto part = ReadBytes(fd, std::min<size_t>(1000, expected.size() - got.size()));
    ASSERT_FALSE(part.empty());
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_TRUE(got == expected);
  Advance(3000ms);
  const auto ping = ReadBytes(fd, 1024);
  ASSERT_EQ(ping.size(), 1024u);
  EXPECT_EQ(ping[19], styCastUpPing);
  EXPECT_EQ(GetLE32(ping.data() + 8), PackRoomId(1000, 3));
  ::close(fd);
  EXPECT_NE(log.Text().find("Up Start. Invalid Real Size : 500"), std::string::npos);
}

class CastReaderTest : public CastTest {
 protected:
  // A working download channel for STID 7, and the host's end of it.
  void Open() {
    TCastChannelArgs args;
    args.STID = 7;
    args.CastHost = "127.0.0.1";
    args.CastPort = Server.Port();
    args.Me = Me;
    args.CamFrames = &Cam;
    args.ScrFrames = &Scr;
    Channel = std::make_unique<TCastChannel>(args);
    Channel->Connect();
    Fd = Server.Accept();
    ASSERT_GE(Fd, 0);
    Advance(2000ms);
    const auto reg = ReadBytes(Fd, 29);
    ASSERT_EQ(reg.size(), 29u);
    EXPECT_EQ(reg[19], styCastDnReg);
    EXPECT_EQ(reg[12], 7);
    EXPECT_EQ(GetLE32(reg.data() + 8), PackRoomId(1000, 3));
    Channel->AuthSuccess();
    ASSERT_EQ(Channel->StreamConState(), stconWorking);
  }
  void TearDown() override {
    Channel.reset();
    if (Fd >= 0) ::close(Fd);
  }
  // Sends a one-block camera frame of length aMarkerLen and aBytes behind it
  // in one write (one read of the reader's on loopback), and waits until
  // the frame is on the camera list: the reader has then taken aBytes too.
  void SendBehindMarker(int32_t aMarkerLen, const std::vector<uint8_t>& aBytes) {
    ASSERT_LE(kFrameBlockSize + aBytes.size(), 4096u) << "more than one read of the reader's";
    std::vector<uint8_t> bytes = Blocks(aMarkerLen, styVideo, 1);
    bytes.insert(bytes.end(), aBytes.begin(), aBytes.end());
    WriteAll(Fd, bytes);
    ASSERT_TRUE(Pump([&] { return Cam.Count() > 0; }));
    auto marker = Cam.PopStream();
    EXPECT_EQ(GetLE32(marker->Memory() + 4), uint32_t(aMarkerLen));
    gStreamPool().FreeBinStream(marker);
  }

  TListener Server;
  TBinStreamList Cam{20}, Scr{20};
  std::unique_ptr<TCastChannel> Channel;
  int Fd = -1;
};

// Frames go to the list of their kind; pings go without a word, other
// types are logged; a frame announcing a mebibyte or more, or a length that
// cannot hold its own headers, is refused and the blocks behind it are
// dropped up to the next frame start.
TEST_F(CastReaderTest, BlocksBecomeFramesOnTheirLists) {
  test::TLogCapture log("cast_reader");
  Open();
  std::vector<uint8_t> bytes;
  auto add = [&](const std::vector<uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); };
  add(Blocks(1500, styVideo, 2));
  add(Blocks(27, styCastDnPing, 1));
  add(Blocks(29, styCastUpPing, 1));
  add(Blocks(1000, styScreen, 1));
  add(Blocks(300, 1, 1));
  add(Blocks(2 * 1048576, styVideo, 1));
  add(std::vector<uint8_t>(3 * kFrameBlockSize, 0x11));  // its "rest": dropped
  add(Blocks(-5, styVideo, 1));
  add(std::vector<uint8_t>(kFrameBlockSize, 0x22));
  add(Blocks(2100, styVideo, 3));
  WriteAll(Fd, bytes);
  // The last frame is a camera frame: once it is on the list, all before it
  // were handled.
  ASSERT_TRUE(Pump([&] { return Cam.Count() >= 2; }));
  ASSERT_EQ(Cam.Count(), 2u);
  ASSERT_EQ(Scr.Count(), 1u);
  auto first = Cam.PopStream(), second = Cam.PopStream(), screen = Scr.PopStream();
  EXPECT_EQ(GetLE32(first->Memory() + 4), 1500u);
  EXPECT_EQ(first->RealSize(), 2048);
  EXPECT_EQ(GetLE32(second->Memory() + 4), 2100u);
  EXPECT_EQ(second->RealSize(), 3072);
  EXPECT_EQ(screen->Memory()[19], styScreen);
  for (auto* s : {&first, &second, &screen}) gStreamPool().FreeBinStream(*s);
  const std::string text = log.Text();
  EXPECT_EQ(test::TLogCapture::Count(text, "Unknown Stream Type"), 1u);
  EXPECT_NE(text.find("Unknown Stream Type : 1, RealSize : 1024"), std::string::npos);
  EXPECT_NE(text.find("Invalid Stream Size : 2097152"), std::string::npos);
  EXPECT_NE(text.find("Invalid Stream Size : -5"), std::string::npos);
}

// Data that resumes after 3 s of silence first discards the half frame:
// the rest of it is dropped instead of completing a stale picture. Without
// the silence the same rest completes the frame.
TEST_F(CastReaderTest, SilenceDiscardsAHalfFrame) {
  Open();
  const auto frame = Blocks(4000, styVideo, 4);
  const std::vector<uint8_t> head(frame.begin(), frame.begin() + 2048),
      rest(frame.begin() + 2048, frame.end());
  for (const bool silence : {false, true}) {
    SCOPED_TRACE(silence);
    SendBehindMarker(1000, head);
    if (silence) Advance(3000ms);
    WriteAll(Fd, rest);
    WriteAll(Fd, Blocks(1500, styVideo, 2));
    // The last frame sent is on the list once the reader is through.
    std::vector<uint32_t> lengths;
    ASSERT_TRUE(Pump([&] {
      while (auto f = Cam.PopStream()) {
        lengths.push_back(GetLE32(f->Memory() + 4));
        gStreamPool().FreeBinStream(f);
      }
      return !lengths.empty() && lengths.back() == 1500;
    }));
    const std::vector<uint32_t> want =
        silence ? std::vector<uint32_t>{1500} : std::vector<uint32_t>{4000, 1500};
    EXPECT_EQ(lengths, want);
  }
}

// The host closes the connection: the reader's failed read ends its thread,
// which asks the main thread to disconnect; 2000 ms later it connects again.
TEST_F(CastReaderTest, AClosedConnectionIsMadeAgain) {
  Open();
  ::close(Fd);
  Fd = -1;
  ASSERT_TRUE(Pump([&] { return Channel->StreamConState() == stconDisconnected; }));
  Advance(2000ms);
  Fd = Server.Accept();
  ASSERT_GE(Fd, 0);
  EXPECT_EQ(Channel->StreamConState(), stconConnected);
}

}  // namespace
}  // namespace talk::meet
