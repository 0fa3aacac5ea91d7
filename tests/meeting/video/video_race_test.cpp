// Where the video threads meet: the caster against the main thread
// switching camera and screen on and off and the capture reader handing
// screens over; the upload connection's queue against a connection that
// comes and goes; the camera's source thread against the main thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "foundation/time/clock.h"
#include "meeting/cast/cast_client.h"
#include "meeting/room/room_media.h"
#include "meeting/session/main_timer.h"
#include "meeting/streams/stream_pool.h"
#include "meeting/video/announcer.h"
#include "meeting/video/xvid_bmp.h"
#include "meeting/video_media/video_media.h"
#include "meeting/wire/frame.h"
#include "tests/meeting/video/video_test_util.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk::meet {
namespace {

using namespace std::chrono_literals;

class TCountingSink final : public ICastSink {
 public:
  bool SocketActive() const override { return true; }
  void PushFrame(std::unique_ptr<TBinStream> aFrame) override {
    if (GetLE32(aFrame->Memory()) == kFrameMagic && aFrame->RealSize() % kFrameBlockSize == 0)
      ++Good;
    else
      ++Bad;
    gStreamPool().FreeBinStream(aFrame);
  }
  std::atomic<int> Good{0}, Bad{0};
};

std::unique_ptr<TMemStream> RaceBmp(const TBmpMemoryStream& aBmp, bool aLarge) {
  auto s = aLarge ? gStreamPool().GetLargeStream() : gStreamPool().GetSmallStream();
  s->SetSize(0);
  s->SetPosition(0);
  s->Write(aBmp.Memory(), aBmp.Size());
  return s;
}

TEST(AnnouncerRace, CasterKeepsUpWithSwitchingAndTwoSources) {
  vorel::THandPumpedInvoker invoker;
  TxvidCore core;
  ASSERT_NO_THROW(core.init());
  TCountingSink sink;
  {
    TAnnouncer a(core, TRVideoEncParam{4, 4, 50}, TRVideoEncParam{15, 4, 150},
                 std::make_unique<TSyntheticCamera>());
    a.SetMyInfo(1000, 1);
    a.SetCastClient(&sink);
    a.StartScreenEncoder();
    std::atomic<bool> stop{false};
    // The capture reader: screens as fast as it can.
    std::thread reader([&] {
      const auto screen = test::ToBmp(test::Pattern(1, 320, 256));
      while (!stop) {
        a.putAnnouncerScreenImgStream(RaceBmp(*screen, true));
        std::this_thread::sleep_for(1ms);
      }
    });
    // The main thread: camera pictures, and switching both kinds.
    const TVideoPicture cam = test::Pattern(2, 320, 240);
    for (int round = 0; round < 40; ++round) {
      if (round % 8 == 0) a.SetCamActive(true);
      if (round % 8 == 5) a.SetCamActive(false);
      if (round == 13) a.StopScreenEncoder();
      if (round == 16) a.StartScreenEncoder();
      a.onVideoCamExecute(cam);
      std::this_thread::sleep_for(2ms);
    }
    // Until the caster has produced something of each kind at least once.
    a.SetCamActive(true);
    a.StartScreenEncoder();
    for (int i = 0; i < 5000 && sink.Good < 4; ++i) {
      a.onVideoCamExecute(cam);
      std::this_thread::sleep_for(1ms);
    }
    stop = true;
    reader.join();
  }
  EXPECT_GE(sink.Good.load(), 4);
  EXPECT_EQ(sink.Bad.load(), 0);
}

// The window's receiver of the own shared screen is swapped and freed on the
// main thread while the capture reader hands pictures over: once the swap
// returns, the old receiver (and what it points to) is never touched again.
TEST(AnnouncerRace, TheOwnScreenReceiverIsSwappedWhileTheReaderHandsPicturesOver) {
  vorel::THandPumpedInvoker invoker;
  auto core = std::make_shared<TxvidCore>();
  ASSERT_NO_THROW(core->init());
  TRoomMediaFactory factory;
  InstallVideoMedia(factory, core,
                    TVideoMediaOptions{{}, [] { return std::make_unique<TSyntheticCamera>(); }});
  auto announcer = factory.Announcer(TRVideoEncParam{15, 4, 150}, TRVideoEncParam{4, 4, 50});
  announcer->StartScreenEncoder();
  std::atomic<bool> stop{false};
  std::atomic<int> handed{0};
  std::thread reader([&] {
    const auto screen = test::ToBmp(test::Pattern(1, 320, 256));
    while (!stop) {
      announcer->putAnnouncerScreenImgStream(RaceBmp(*screen, true));
      ++handed;
    }
  });
  int seen = 0;
  for (int round = 0; round < 300 || (seen == 0 && round < 3000); ++round) {
    auto count = std::make_unique<std::atomic<int>>(0);
    announcer->SetMyScreenEvent([c = count.get()](const uint8_t* aBmp, size_t aLen) {
      if (aLen > 2 && aBmp[0] == 'B' && aBmp[1] == 'M') ++*c;
    });
    const int until = handed.load() + 2;
    while (handed.load() < until) std::this_thread::yield();
    announcer->SetMyScreenEvent(nullptr);
    seen += count->load();
    count.reset();  // a call after the swap would touch freed memory
  }
  stop = true;
  reader.join();
  EXPECT_GT(seen, 0);
  announcer.reset();
}

// A cast host that accepts, drains and, when told, closes the connection.
class TDrainingHost {
 public:
  TDrainingHost() {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FFd, 16);
    socklen_t len = sizeof a;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~TDrainingHost() {
    FStop = true;
    FThread.join();
    ::close(FFd);
  }
  void Drop() { FDrop = true; }
  uint16_t Port = 0;
  std::atomic<int> Accepted{0};
  std::atomic<uint64_t> Received{0};  // bytes, over every connection

 private:
  void Run() {
    while (!FStop) {
      pollfd p{FFd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++Accepted;
      char buf[8192];
      while (!FStop && !FDrop) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 20) <= 0) continue;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        Received += static_cast<uint64_t>(n);
      }
      FDrop = false;
      ::close(c);
    }
  }
  int FFd = -1;
  std::atomic<bool> FStop{false}, FDrop{false};
  std::thread FThread;
};

TEST(CastClientRace, FramesQueuedWhileTheConnectionComesAndGoes) {
  vorel::THandPumpedInvoker invoker;
  TDrainingHost host;
  TAttendMeetUser me;
  me._MeetID = 1000;
  me._STID = 2;
  TCastConsts consts;
  consts.RetryInterval = 5ms;
  consts.ReconnectDelay = 5ms;
  consts.ChunkPause = 0ms;
  TCastClient c("127.0.0.1", host.Port, me, consts);
  std::atomic<bool> stop{false};
  std::atomic<int> pushed{0};
  std::thread caster([&] {
    std::vector<uint8_t> bytes(3000, 1);
    PutLE32(bytes.data(), kFrameMagic);
    while (!stop) {
      if (c.SocketActive()) {
        auto s = gStreamPool().GetBinStream(bytes.size());
        s->Write(bytes.data(), bytes.size());
        c.PushFrame(std::move(s));
        ++pushed;
      }
      std::this_thread::sleep_for(200us);
    }
  });
  TJsonValue ok = TJsonValue::Object();
  TCmdJsonObj::put(ok, fdResult, 0);
  auto pump = [&](const std::function<bool()>& aPred) {
    for (int i = 0; i < 20000 && !aPred(); ++i) {
      invoker.PumpAll();
      ProcessMainTimers();
      std::this_thread::sleep_for(200us);
    }
    return aPred();
  };
  c.Connect();
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(pump([&] { return c.StreamConState() == stconWaitAuth; })) << round;
    c.MakeCastSession(ok);
    const int before = pushed;
    ASSERT_TRUE(pump([&] { return pushed > before + 20; }));
    host.Drop();  // the next write fails: the thread ends and asks to disconnect
    ASSERT_TRUE(pump([&] { return c.StreamConState() != stconWorking; }));
  }
  stop = true;
  caster.join();
  EXPECT_GE(host.Accepted.load(), 4);
  // Frames went out, not only the registrations (29 bytes each).
  EXPECT_GE(host.Received.load(), 3000u);
}

TEST(CameraRace, SourceThreadAgainstSwitchingOnTheMainThread) {
  vorel::THandPumpedInvoker invoker;
  TVorelCameraComponent cam(std::make_unique<TSyntheticCamera>(1ms));
  std::atomic<int> pictures{0};
  cam.OnCameraExecuteEvent = [&](const TVideoPicture&) { ++pictures; };
  for (int round = 0; round < 20; ++round) {
    cam.ChangeQuality(1 + round % 5);
    ASSERT_TRUE(cam.doActive());
    invoker.PumpUntil([&] { return false; }, 3ms);
    cam.setActive(round % 3 != 0);
  }
  cam.setActive(false);
  invoker.PumpAll();
  EXPECT_FALSE(cam.Active());
}

}  // namespace
}  // namespace talk::meet
