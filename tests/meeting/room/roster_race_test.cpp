// Where the roster meets the media threads: receive threads look
// participants up and queue frames while the main thread adds, removes and
// swaps tiles, and the picture threads decode; and the buffer status
// logger's thread asking the main thread for snapshots on a moved clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "meeting/room/cur_status_logger.h"
#include "meeting/room/room_mgr.h"
#include "tests/meeting/room/room_fakes.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/manual_clock.h"

namespace talk::meet {
namespace {

using namespace std::chrono_literals;

TEST(RoomRosterRace, ReceiveThreadsMeetAddRemoveAndTileSwaps) {
  vorel::THandPumpedInvoker invoker;
  test::TRecTile tiles[2];  // outlive the room manager
  test::TRecLog log;
  test::TRecOwner owner(log,
                        (std::filesystem::temp_directory_path() / "roster_race_none").string());
  auto mgr = std::make_unique<TcRoomMgr>(owner, test::RecordingMedia(log));
  mgr->SetScreenLarge(&tiles[0]);
  mgr->setActive(true);
  mgr->onGetMsgProcess(TJsonValue::Parse(
      R"({"Result":0,"CMD":200,"UName":"Me","UEmail":"me@x","MeetID":1000,"STID":1})"));
  TcMeetUserList& list = *mgr->cMeetUserList();

  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::vector<std::thread> receivers;
  for (int t = 0; t < 2; ++t) {
    receivers.emplace_back([&, t] {
      uint8_t seq = 0;
      while (!stop) {
        for (uint16_t stid = 2; stid <= 5; ++stid) {
          const bool found = list.WithMeetUser(stid, [&](TcMeetUser& u) {
            test::DownloadOf(u).Receive(test::MakeFrame(static_cast<uint8_t>(1 + t), seq, 30, 15));
          });
          delivered += found;
        }
        list.ScrFrmList().PushStream(test::ScreenFrame(9, seq));
        ++seq;
        std::this_thread::yield();
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    const int stid = 2 + i % 4;
    const std::string email = "p" + std::to_string(stid) + (i % 8 < 4 ? "@x" : "@y");
    mgr->onGetMsgProcess(TJsonValue::Parse(R"({"Result":0,"CMD":202,"UEmail":")" + email +
                                           R"(","STID":)" + std::to_string(stid) + "}"));
    if (TcMeetUser* u = list.MeetUserGet(stid)) u->SetVideoFrame(&tiles[i % 2]);
    if (i % 7 == 0)
      mgr->onGetMsgProcess(TJsonValue::Parse(R"({"CMD":204,"STID":)" + std::to_string(stid) +
                                             R"(,"UEmail":")" + email + R"("})"));
    mgr->SetScreenLarge(&tiles[(i + 1) % 2]);
    invoker.PumpAll();
  }
  stop = true;
  for (auto& r : receivers) r.join();
  EXPECT_GT(delivered.load(), 0);
  mgr.reset();
  EXPECT_EQ(log.Downloads, 0);
  EXPECT_EQ(log.VoiceChannels, 0);
  EXPECT_EQ(log.Decoders, 0);
}

// The end of a share against the screen thread drawing while frames keep
// coming: once the end's command has been handled, no picture reaches the
// large tile until the next share starts.
TEST(RoomRosterRace, NoScreenPictureReachesTheLargeTileOnceTheShareHasEnded) {
  class TWatchTile final : public IVideoTile {
   public:
    int STID() const override { return -1; }
    void SetSTID(int) override {}
    void PutSrcBitmap(const uint8_t*, size_t) override {
      ++Pictures;
      if (Ended) ++Late;
    }
    void DrawWaitTime(uint8_t) override {}
    void SetIsMouseOwner(bool) override {}
    std::atomic<bool> Ended{false};
    std::atomic<int> Pictures{0}, Late{0};
  };
  vorel::THandPumpedInvoker invoker;
  TWatchTile tile;  // outlives the room manager
  test::TRecLog log;
  test::TRecOwner owner(log,
                        (std::filesystem::temp_directory_path() / "roster_race_none").string());
  auto mgr = std::make_unique<TcRoomMgr>(owner, test::RecordingMedia(log));
  mgr->SetScreenLarge(&tile);
  mgr->setActive(true);
  mgr->onGetMsgProcess(TJsonValue::Parse(
      R"({"Result":0,"CMD":200,"UName":"Me","UEmail":"me@x","MeetID":1000,"STID":1})"));
  mgr->onGetMsgProcess(
      TJsonValue::Parse(R"({"Result":0,"CMD":202,"UEmail":"p2@x","UName":"P","STID":2})"));
  TcMeetUserList& list = *mgr->cMeetUserList();
  test::TRecDownload& sharer = test::DownloadOf(*list.MeetUserGet(2));
  const auto share = [&](bool aOn) {
    mgr->onGetMsgProcess(TJsonValue::Parse(
        std::string(R"({"CMD":300,"SubCMD":2,"STID":2,"DestSTID":63,"UName":"P","UEmail":"p2@x",)"
                    R"("MeetID":1000,"CtrlInfo":)") +
        std::to_string(atyScreen) + R"(,"Msg":)" + (aOn ? "true" : "false") + R"(,"Result":0})"));
  };

  std::atomic<bool> stop{false};
  std::atomic<int> pushed{0};
  std::thread receiver([&] {
    uint8_t seq = 0;
    // One frame at a time: the next comes once the screen thread took the
    // last from the queue (and so had done with the one before).
    while (!stop) {
      if (list.ScrFrmList().Count() == 0) {
        sharer.Receive(test::ScreenFrame(9, seq++));
        ++pushed;
      }
      std::this_thread::yield();
    }
  });
  const auto until = [](const std::function<bool()>& aPred) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!aPred() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    return aPred();
  };
  for (int round = 0; round < 50; ++round) {
    tile.Ended = false;
    share(true);
    const int drawn = tile.Pictures.load();
    ASSERT_TRUE(until([&] { return tile.Pictures.load() > drawn; })) << round;
    share(false);
    tile.Ended = true;
    // Frames go on coming and being drawn or dropped meanwhile.
    const int sent = pushed.load();
    ASSERT_TRUE(until([&] { return pushed.load() > sent + 3; })) << round;
    invoker.PumpAll();
  }
  stop = true;
  receiver.join();
  EXPECT_EQ(tile.Late.load(), 0);
  mgr.reset();
}

class CurStatusLoggerRace : public ::testing::Test {
 protected:
  bool PumpUntil(const std::function<bool()>& aPred) { return Invoker.PumpUntil(aPred, 10s); }
  vorel::THandPumpedInvoker Invoker;
  vorel::ManualClock Clock{std::chrono::system_clock::now()};
  vorel::ScopedClock Scope{Clock};
  std::atomic<int> Fills{0};
};

TEST_F(CurStatusLoggerRace, SnapshotAtOnceThenEveryIntervalAndNoneAfterFreeing) {
  auto logger = std::make_unique<TCurStatusLogger>(
      [&](TJsonValue& j) { TCmdJsonObj::put(j, fdUsers, ++Fills); });
  EXPECT_EQ(logger->GetLogStr(), "");  // nothing before the first snapshot
  logger->Start(5000);
  ASSERT_TRUE(PumpUntil([&] { return Fills.load() == 1; }));
  EXPECT_EQ(logger->GetLogStr(), R"({"Users":1})");
  logger->Start(100);  // already active: the interval stays
  // The clock moves in steps (the thread may not be waiting yet when one
  // is taken); each interval of 5000 ms gives exactly one snapshot.
  for (int n = 2; n <= 3; ++n) {
    int steps = 0;
    while (Fills.load() < n && steps < 1000) {
      Clock.Advance(500ms);
      ++steps;
      Invoker.PumpUntil([&] { return Fills.load() >= n; }, 20ms);
    }
    EXPECT_EQ(Fills.load(), n);
    EXPECT_GE(steps, 2);  // not before the interval has run (at least 1000 ms here)
  }
  EXPECT_EQ(logger->GetLogStr(), R"({"Users":3})");
  // Stopped: the thread sleeps; started again: a snapshot at once.
  logger->Stop();
  logger->SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return Fills.load() == 4; }));
  // Freed while active, with a snapshot due: none is taken.
  Clock.Advance(5000ms);
  logger.reset();
  Invoker.PumpAll();
  EXPECT_EQ(Fills.load(), 4);
}

}  // namespace
}  // namespace talk::meet
