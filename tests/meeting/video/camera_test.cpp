// The camera component: quality levels, the throttle at the source, and the
// hand-off of each kept picture to the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "meeting/video/video_capture_device.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/manual_clock.h"
#include "tests/support/synthetic_camera.h"

namespace talk::meet {
namespace {

using namespace std::chrono_literals;
using vorel::test::TSyntheticCamera;

TEST(CamBandWidthTest, LevelsFillTheirRow) {
  struct Row {
    int Level, W, H, Rate, Quant, Key;
  };
  const Row rows[] = {{1, 320, 240, 5, 2, 100},  {2, 320, 240, 10, 3, 200},
                      {3, 320, 240, 15, 4, 150}, {4, 640, 480, 24, 6, 240},
                      {5, 640, 480, 24, 6, 240}, {0, 0, 0, 0, 0, 0},
                      {6, 0, 0, 0, 0, 0}};
  for (const Row& r : rows) {
    TCamBandWidth b;
    b.init(r.Level);
    EXPECT_EQ(b.Level, r.Level);
    EXPECT_EQ(b.Width, r.W) << r.Level;
    EXPECT_EQ(b.Height, r.H) << r.Level;
    EXPECT_EQ(b.FrameRate, r.Rate) << r.Level;
    EXPECT_EQ(b.Quantizer, r.Quant) << r.Level;
    EXPECT_EQ(b.KeyFrameInterval, r.Key) << r.Level;
  }
}

class CameraTest : public ::testing::Test {
 protected:
  CameraTest() {
    auto source = std::make_unique<TSyntheticCamera>();
    Source = source.get();
    Cam = std::make_unique<TVorelCameraComponent>(std::move(source));
    Cam->OnCameraExecuteEvent = [this](const TVideoPicture& aPic) {
      EXPECT_TRUE(vorel::MainThread().IsMainThread());
      Pictures.push_back(aPic);
    };
  }
  // Emits one sample from a thread of its own (the source's), pumping the
  // main thread until the emit returns.
  void EmitFromSourceThread() {
    std::atomic<bool> done{false};
    std::thread t([&] {
      Source->EmitSample();
      done = true;
    });
    Invoker.PumpUntil([&] { return done.load(); }, 10s);
    t.join();
  }

  vorel::THandPumpedInvoker Invoker;
  vorel::ManualClock Clock{std::chrono::system_clock::now()};
  vorel::ScopedClock ClockScope{Clock};
  TSyntheticCamera* Source = nullptr;
  std::unique_ptr<TVorelCameraComponent> Cam;
  std::vector<TVideoPicture> Pictures;
};

// A level takes effect in what the camera hands on: the pictures' size and
// the least time between two of them.
TEST_F(CameraTest, QualityLevelsSetSizeAndInterval) {
  Cam->ChangeQuality(3);
  EXPECT_EQ(Cam->CamBandWidth().Level, 3);
  Cam->ChangeQuality(6);  // no such level: only the level is stored
  EXPECT_EQ(Cam->CamBandWidth().Level, 6);
  ASSERT_TRUE(Cam->doActive());
  Source->EmitSample();
  ASSERT_EQ(Pictures.size(), 1u);
  EXPECT_EQ(Pictures[0].Width, 320);
  EXPECT_EQ(Pictures[0].Height, 240);
  // Level 3's interval of 67 ms still holds.
  Clock.Advance(66ms);
  Source->EmitSample();
  EXPECT_EQ(Pictures.size(), 1u);
  Clock.Advance(1ms);
  Source->EmitSample();
  EXPECT_EQ(Pictures.size(), 2u);
  // Changing the level of an active camera keeps it active at the new size
  // and rate.
  struct Row {
    int Level, Interval, Width, Height;
  } const rows[] = {{1, 200, 320, 240},
                    {4, 42, 640, 480},
                    {2, 100, 320, 240},
                    {5, 42, 640, 480},
                    {3, 67, 320, 240}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Level);
    Cam->ChangeQuality(r.Level);
    EXPECT_TRUE(Cam->Active());
    Clock.Advance(1s);
    Source->EmitSample();
    ASSERT_FALSE(Pictures.empty());
    EXPECT_EQ(Pictures.back().Width, r.Width);
    EXPECT_EQ(Pictures.back().Height, r.Height);
    // The next sample is kept once the level's interval has passed.
    const size_t kept = Pictures.size();
    Clock.Advance(std::chrono::milliseconds(r.Interval - 1));
    Source->EmitSample();
    EXPECT_EQ(Pictures.size(), kept);
    Clock.Advance(1ms);
    Source->EmitSample();
    EXPECT_EQ(Pictures.size(), kept + 1);
  }
}

// Pictures closer together than the level's interval never leave the
// source's thread; the kept ones arrive on the main thread.
TEST_F(CameraTest, ThrottlesAtTheSourceAndDeliversOnTheMainThread) {
  Cam->ChangeQuality(3);
  ASSERT_TRUE(Cam->doActive());
  const std::chrono::milliseconds steps[] = {0ms, 30ms, 36ms, 1ms, 70ms};
  const size_t expected[] = {1, 1, 1, 2, 3};  // at 0, 67 and 137 ms
  for (size_t i = 0; i < std::size(steps); ++i) {
    Clock.Advance(steps[i]);
    EmitFromSourceThread();
    EXPECT_EQ(Pictures.size(), expected[i]) << i;
  }
  EXPECT_EQ(Source->SamplesEmitted(), 5u);
  TVideoPicture want;
  TSyntheticCamera::RenderPattern(4, 320, 240, want);
  EXPECT_EQ(Pictures.back().Bgra, want.Bgra);
}

// A source thread that waits for the main thread while the camera is
// switched off there gives up instead of holding the main thread.
TEST_F(CameraTest, SwitchingOffReleasesAWaitingSourceThread) {
  Cam->ChangeQuality(3);
  ASSERT_TRUE(Cam->doActive());
  std::thread t([&] { Source->EmitSample(); });
  // Wait (without pumping) until its call to the main thread is queued.
  for (int i = 0; i < 10000 && Invoker.Pending() == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_GT(Invoker.Pending(), 0u);
  Cam->setActive(false);
  t.join();
  Invoker.PumpAll();
  EXPECT_TRUE(Pictures.empty());
  EXPECT_FALSE(Cam->Active());
  EXPECT_FALSE(Source->Active());
}

TEST(SyntheticCameraTest, RunsItsOwnThreadWithAPeriod) {
  vorel::THandPumpedInvoker invoker;
  auto source = std::make_unique<TSyntheticCamera>(5ms);
  TSyntheticCamera* raw = source.get();
  TVorelCameraComponent cam(std::move(source));
  cam.ChangeQuality(5);
  int pictures = 0;
  cam.OnCameraExecuteEvent = [&](const TVideoPicture& aPic) {
    EXPECT_EQ(aPic.Width, 640);
    ++pictures;
  };
  ASSERT_TRUE(cam.doActive());
  ASSERT_TRUE(invoker.PumpUntil([&] { return pictures >= 3; }, 20s));
  cam.setActive(false);
  const uint32_t emitted = raw->SamplesEmitted();
  invoker.PumpAll();
  EXPECT_EQ(raw->SamplesEmitted(), emitted);  // stopped for good
  EXPECT_EQ(cam.getCaptureDeviceList().size(), 1u);
}

}  // namespace
}  // namespace talk::meet
