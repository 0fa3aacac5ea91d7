// The room manager's media factory with the video makers installed: the
// objects it gets are the real ones behind the room's interfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "meeting/streams/stream_pool.h"
#include "meeting/video/xvid_bmp.h"
#include "meeting/video_media/video_media.h"
#include "meeting/wire/frame.h"
#include "tests/meeting/video/video_test_util.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk::meet {
namespace {

TEST(VideoMediaTest, FactoryMakesWorkingVideoObjects) {
  vorel::THandPumpedInvoker invoker;
  auto core = std::make_shared<TxvidCore>();
  ASSERT_NO_THROW(core->init());
  TRoomMediaFactory factory;
  TVideoMediaOptions options;
  options.Camera = [] { return std::make_unique<TSyntheticCamera>(); };
  InstallVideoMedia(factory, core, options);
  ASSERT_TRUE(factory.Announcer && factory.CastUpload && factory.DownloadChannel &&
              factory.Decoder);

  // A camera decoder decodes what a camera encoder made, and refuses a
  // bitstream of a larger picture than its size.
  TXvidBmpEncoder enc(*core, xmemSmall);
  enc.init(320, 240, 15, 4, 150);
  auto bmp = test::ToBmp(test::Pattern(0, 320, 240));
  const uint8_t head[kFrameHeadSize] = {};
  bool key = false;
  auto frame = enc.EncodeBmp(*bmp, head, kFrameHeadSize, key);
  ASSERT_TRUE(frame);
  auto small = factory.Decoder(EDecoderModel::Small, 320, 240, 15, 4);
  EXPECT_TRUE(small->EqualFrameSize(320, 240, 15, 4));
  TBmpMemoryStream out;
  ASSERT_TRUE(small->DecodeBmp(frame->Memory() + kFrameHeadSize,
                               size_t(frame->RealSize() - kFrameHeadSize), out));
  EXPECT_GT(test::Psnr(bmp->GetDataPtr(), out.GetDataPtr(), 320 * 240), 30.0);
  auto tiny = factory.Decoder(EDecoderModel::Small, 160, 120, 15, 4);
  EXPECT_FALSE(tiny->DecodeBmp(frame->Memory() + kFrameHeadSize,
                               size_t(frame->RealSize() - kFrameHeadSize), out));
  gStreamPool().FreeBinStream(frame);
  // A size beyond the model (from a peer's frame header) leaves a decoder
  // that yields nothing, and a valid size makes it work again.
  auto oversized = factory.Decoder(EDecoderModel::Small, 1024, 768, 4, 4);
  enc.reset(320, 240, 15, 4, 150);  // a key frame again
  frame = enc.EncodeBmp(*bmp, head, kFrameHeadSize, key);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(oversized->DecodeBmp(frame->Memory() + kFrameHeadSize,
                                    size_t(frame->RealSize() - kFrameHeadSize), out));
  oversized->reset(320, 240, 15, 4);
  EXPECT_TRUE(oversized->DecodeBmp(frame->Memory() + kFrameHeadSize,
                                   size_t(frame->RealSize() - kFrameHeadSize), out));
  gStreamPool().FreeBinStream(frame);

  // The announcer takes its sender field from the upload connection it is
  // given, and its camera starts.
  TAttendMeetUser me;
  me._MeetID = 1000;
  me._STID = 4;
  auto upload = factory.CastUpload("127.0.0.1", 1, me);
  auto announcer = factory.Announcer(TRVideoEncParam{15, 4, 150}, TRVideoEncParam{4, 4, 50});
  announcer->SetCastClient(upload.get());
  EXPECT_TRUE(announcer->SetCamActive(true));
  announcer->StartScreenEncoder();
  announcer->StopScreenEncoder();
  EXPECT_FALSE(announcer->SetCamActive(false));
  announcer->SetCastClient(nullptr);
  announcer.reset();
  upload.reset();
}

// A tile that keeps the pictures it is given.
class TRecordingTile final : public IVideoTile {
 public:
  int STID() const override { return 1; }
  void SetSTID(int) override {}
  void PutSrcBitmap(const uint8_t* aBmp, size_t aLen) override {
    Pictures.emplace_back(aBmp, aBmp + aLen);
  }
  void DrawWaitTime(uint8_t) override {}
  void SetIsMouseOwner(bool) override {}
  std::vector<std::vector<uint8_t>> Pictures;
};

// The own pictures: each camera picture is shown in the own tile as a BMP of
// the picture; each screen picture accepted for sending reaches the screen
// receiver, and nothing reaches a receiver once it is replaced.
// A caller that names no camera gets no video makers (the room then uses its
// null objects), never a made-up picture source.
TEST(VideoMediaTest, WithoutACameraNoVideoMakerIsInstalled) {
  auto core = std::make_shared<TxvidCore>();
  ASSERT_NO_THROW(core->init());
  TRoomMediaFactory factory;
  EXPECT_THROW(InstallVideoMedia(factory, core, TVideoMediaOptions{}), std::invalid_argument);
  EXPECT_FALSE(factory.Announcer || factory.CastUpload || factory.DownloadChannel ||
               factory.Decoder);
}

TEST(VideoMediaTest, TheOwnCameraAndScreenReachTheirViews) {
  vorel::THandPumpedInvoker invoker;
  auto core = std::make_shared<TxvidCore>();
  ASSERT_NO_THROW(core->init());
  TRoomMediaFactory factory;
  TSyntheticCamera* camera = nullptr;
  InstallVideoMedia(
      factory, core,
      TVideoMediaOptions{{}, [&camera] {
                           auto c = std::make_unique<TSyntheticCamera>();  // emits when told
                           camera = c.get();
                           return c;
                         }});
  auto announcer = factory.Announcer(TRVideoEncParam{15, 4, 150}, TRVideoEncParam{4, 4, 50});
  ASSERT_NE(camera, nullptr);
  TRecordingTile tile;
  announcer->SetMyVideoTile(&tile);
  ASSERT_TRUE(announcer->SetCamActive(true));
  // The sample is fetched on the main thread.
  std::thread source([&] { camera->EmitSample(); });
  ASSERT_TRUE(invoker.PumpUntil([&] { return !tile.Pictures.empty(); }, std::chrono::seconds(10)));
  source.join();
  TVideoPicture shot;
  ASSERT_TRUE(camera->CopySample(shot));
  const auto expected = test::ToBmp(shot);
  ASSERT_EQ(tile.Pictures[0].size(), expected->Size());
  EXPECT_TRUE(std::equal(tile.Pictures[0].begin(), tile.Pictures[0].end(), expected->Memory()));
  announcer->SetMyVideoTile(nullptr);
  announcer->SetCamActive(false);

  std::vector<size_t> screens;
  announcer->StartScreenEncoder();
  announcer->SetMyScreenEvent([&](const uint8_t*, size_t aLen) { screens.push_back(aLen); });
  struct TCase {
    int W, H;
    bool Shown;
  };
  for (const TCase& c : {TCase{320, 256, true}, TCase{100, 100, false}, TCase{1024, 768, true}}) {
    screens.clear();
    auto s = gStreamPool().GetLargeStream();
    const auto bmp = test::ToBmp(test::Pattern(0, c.W, c.H));
    s->SetSize(0);
    s->SetPosition(0);
    s->Write(bmp->Memory(), bmp->Size());
    announcer->putAnnouncerScreenImgStream(std::move(s));
    EXPECT_EQ(screens, c.Shown ? std::vector<size_t>{bmp->Size()} : std::vector<size_t>{})
        << c.W << "x" << c.H;
  }
  announcer->SetMyScreenEvent(nullptr);
  screens.clear();
  auto s = gStreamPool().GetLargeStream();
  const auto bmp = test::ToBmp(test::Pattern(0, 320, 256));
  s->SetSize(0);
  s->Write(bmp->Memory(), bmp->Size());
  announcer->putAnnouncerScreenImgStream(std::move(s));
  EXPECT_TRUE(screens.empty());
  announcer->StopScreenEncoder();
  announcer.reset();
}

// A camera that records what it is asked.
class TRecordingCamera final : public ICameraSource {
 public:
  explicit TRecordingCamera(std::vector<std::string>& aLog) : FLog(aLog) {}
  std::vector<TCameraDevice> Devices() const override {
    return {{"Front camera", "cam-0"}, {"USB camera", "cam-1"}};
  }
  bool SelectDevice(const std::string& aUniqueId) override {
    FLog.push_back("device " + aUniqueId);
    return true;
  }
  void SetCaptureSize(int aWidth, int aHeight) override {
    FLog.push_back("size " + std::to_string(aWidth) + "x" + std::to_string(aHeight));
  }
  void SetSampleHandler(std::function<void()>) override {}
  bool SetActive(bool aActive) override { return FActive = aActive; }
  bool Active() const override { return FActive; }
  bool CopySample(TVideoPicture&) override { return false; }

 private:
  std::vector<std::string>& FLog;
  bool FActive = false;
};

TEST(VideoMediaTest, TheWindowsCameraChoicesReachTheAnnouncersCamera) {
  vorel::THandPumpedInvoker invoker;
  auto core = std::make_shared<TxvidCore>();
  ASSERT_NO_THROW(core->init());
  std::vector<std::string> log;
  TRoomMediaFactory factory;
  TVideoMediaOptions options;
  options.Camera = [&log] { return std::make_unique<TRecordingCamera>(log); };
  InstallVideoMedia(factory, core, options);
  auto announcer = factory.Announcer(TRVideoEncParam{15, 4, 150}, TRVideoEncParam{4, 4, 50});
  log.clear();
  // Level 4 asks 640 x 480 of the device; a device is chosen by its
  // description; an unknown description changes nothing.
  announcer->SetCamQuality(4);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "size 640x480");
  announcer->SetCamDevice("USB camera");
  EXPECT_NE(std::find(log.begin(), log.end(), "device cam-1"), log.end());
  const size_t before = log.size();
  announcer->SetCamDevice("No such camera");
  EXPECT_EQ(log.size(), before);
}

}  // namespace
}  // namespace talk::meet
