// The announcer with a recording cast sink: which pictures are encoded,
// how frames are numbered and padded, and the encoder parameters' bounds.
// The caster's steps run on the test's thread (the caster is not started).
#include <gtest/gtest.h>

#include <mutex>

#include "foundation/runtime/main_thread.h"
#include "meeting/cast/cast_client.h"
#include "meeting/room/room_media.h"
#include "meeting/streams/stream_pool.h"
#include "meeting/video/announcer.h"
#include "meeting/video/xvid_bmp.h"
#include "meeting/wire/frame.h"
#include "tests/meeting/video/video_test_util.h"

namespace talk::meet {
namespace {

using test::Pattern;
using test::ToBmp;

class TRecordingSink final : public ICastSink {
 public:
  bool SocketActive() const override { return Active.load(); }
  void PushFrame(std::unique_ptr<TBinStream> aFrame) override {
    std::lock_guard lock(FLock);
    Frames.push_back(std::move(aFrame));
  }
  std::vector<std::unique_ptr<TBinStream>> Take() {
    std::lock_guard lock(FLock);
    return std::move(Frames);
  }
  size_t Count() {
    std::lock_guard lock(FLock);
    return Frames.size();
  }
  std::atomic<bool> Active{true};

 private:
  std::mutex FLock;
  std::vector<std::unique_ptr<TBinStream>> Frames;
};

// A picture of this size as a BMP in a pooled stream of the given kind.
std::unique_ptr<TMemStream> PooledBmp(const TVideoPicture& aPic, bool aLarge) {
  auto s = aLarge ? gStreamPool().GetLargeStream() : gStreamPool().GetSmallStream();
  auto bmp = ToBmp(aPic);
  s->SetSize(0);
  s->SetPosition(0);
  s->Write(bmp->Memory(), bmp->Size());
  return s;
}

TVideoPicture Blank(int aWidth, int aHeight) {
  TVideoPicture p;
  p.Width = aWidth;
  p.Height = aHeight;
  p.Bgra.assign(size_t(aWidth) * size_t(aHeight) * 4, 128);
  return p;
}

class AnnouncerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(Core.init());
    auto source = std::make_unique<TSyntheticCamera>();
    Camera = source.get();
    A = std::make_unique<TAnnouncer>(Core, TRVideoEncParam{4, 4, 50}, TRVideoEncParam{15, 4, 150},
                                     std::move(source), false);
    A->SetMyInfo(1234, 5);
    A->SetCastClient(&Sink);
  }
  void TearDown() override { A.reset(); }
  TCasterThread& Caster() { return A->Caster().Thread(); }
  // Decodes a frame's bitstream with a fresh decoder of its size.
  double PsnrAgainst(const TBinStream& aFrame, const TVideoPicture& aWant) {
    const auto head = TRMsgStreamHeader::ReadFrom(aFrame.Memory() + kMsgHeaderSize);
    TXvidBmpDecoder dec(Core, head.s_type == styScreen ? xmemLarge : xmemSmall);
    dec.init(head.v_width, head.v_Height, head.v_fps, head.v_quant);
    const auto flen = static_cast<int32_t>(GetLE32(aFrame.Memory() + 4));
    TBmpMemoryStream out;
    if (!dec.DecodeBmp(aFrame.Memory() + kFrameHeadSize, size_t(flen - kFrameHeadSize), out))
      return 0;
    return test::Psnr(ToBmp(aWant)->GetDataPtr(), out.GetDataPtr(),
                      size_t(aWant.Width) * size_t(aWant.Height));
  }

  vorel::THandPumpedInvoker Invoker;
  TxvidCore Core;
  TRecordingSink Sink;
  TSyntheticCamera* Camera = nullptr;
  std::unique_ptr<TAnnouncer> A;
};

TEST_F(AnnouncerTest, CameraPicturesUpTo640x480AreEncoded) {
  test::TLogCapture log("announcer_cam");
  ASSERT_TRUE(A->SetCamActive(true));
  EXPECT_EQ(Core.EncoderCount(), 1u);
  A->putAnnouncerImgStream(PooledBmp(Pattern(0, 641, 480), false));
  Caster().CamProcess();
  EXPECT_EQ(Sink.Count(), 0u);
  const TVideoPicture pic = Pattern(1, 640, 480);
  A->putAnnouncerImgStream(PooledBmp(pic, false));
  Caster().CamProcess();
  auto frames = Sink.Take();
  ASSERT_EQ(frames.size(), 1u);
  const uint8_t* f = frames[0]->Memory();
  const auto head = TRMsgStreamHeader::ReadFrom(f + kMsgHeaderSize);
  EXPECT_EQ(GetLE32(f), kFrameMagic);
  EXPECT_EQ(head.roomid, PackRoomId(1234, 5));
  EXPECT_EQ(head.deststid, 63);
  EXPECT_EQ(head.s_type, styVideo);
  EXPECT_EQ(head.seqno, 0);
  EXPECT_EQ(head.keyint, 150);
  EXPECT_EQ(head.v_width, 640);
  EXPECT_EQ(head.v_Height, 480);
  EXPECT_EQ(head.v_fps, 15);
  EXPECT_EQ(head.v_quant, 4);
  const auto flen = static_cast<int32_t>(GetLE32(f + 4));
  EXPECT_EQ(frames[0]->RealSize(), (flen / 1024 + 1) * 1024);  // padded to whole blocks
  EXPECT_GT(PsnrAgainst(*frames[0], pic), 30.0);
  gStreamPool().FreeBinStream(frames[0]);
  EXPECT_EQ(test::TLogCapture::Count(log.Text(), "CAM Encode Size over! Width : 641, Heigth : 480"),
            1u);
  // Off: the encoder goes, pictures go back to the pool.
  EXPECT_FALSE(A->SetCamActive(false));
  EXPECT_EQ(Core.EncoderCount(), 0u);
  A->putAnnouncerImgStream(PooledBmp(pic, false));
  Caster().CamProcess();
  EXPECT_EQ(Sink.Count(), 0u);
}

// Only the newest picture is encoded: one that arrives before the caster
// took the previous one replaces it.
TEST_F(AnnouncerTest, OnlyTheNewestCameraPictureIsEncoded) {
  ASSERT_TRUE(A->SetCamActive(true));
  const TVideoPicture older = Pattern(0, 320, 240), newer = Pattern(40, 320, 240);
  A->putAnnouncerImgStream(PooledBmp(older, false));
  A->putAnnouncerImgStream(PooledBmp(newer, false));
  Caster().CamProcess();
  Caster().CamProcess();  // nothing left
  auto frames = Sink.Take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_GT(PsnrAgainst(*frames[0], newer), 30.0);
  EXPECT_LT(PsnrAgainst(*frames[0], older), 25.0);
  gStreamPool().FreeBinStream(frames[0]);
}

// Frames are produced only while the upload connection works; the picture
// is lost, not kept for later.
TEST_F(AnnouncerTest, NothingIsEncodedWhileTheConnectionIsDown) {
  ASSERT_TRUE(A->SetCamActive(true));
  Sink.Active = false;
  A->putAnnouncerImgStream(PooledBmp(Pattern(0, 320, 240), false));
  Caster().CamProcess();
  Sink.Active = true;
  Caster().CamProcess();
  EXPECT_EQ(Sink.Count(), 0u);
  A->SetCastClient(nullptr);
  A->putAnnouncerImgStream(PooledBmp(Pattern(0, 320, 240), false));
  Caster().CamProcess();
  EXPECT_EQ(Sink.Count(), 0u);
}

// With a key interval of 2 the encoder alternates key and other frames:
// seqno is 0 on every key frame after another frame and counts from there.
TEST_F(AnnouncerTest, FrameCountersStartAgainAtKeyFrames) {
  Caster().setCamKeyInt(2);
  ASSERT_TRUE(A->SetCamActive(true));
  std::vector<int> seqs;
  for (uint32_t i = 0; i < 5; ++i) {
    A->putAnnouncerImgStream(PooledBmp(Pattern(i, 320, 240), false));
    Caster().CamProcess();
  }
  for (auto& f : Sink.Take()) {
    seqs.push_back(f->Memory()[18]);
    gStreamPool().FreeBinStream(f);
  }
  EXPECT_EQ(seqs, (std::vector<int>{0, 1, 0, 1, 0}));
}

TEST_F(AnnouncerTest, ScreenPicturesOutsideTheBoundsAreDroppedAndLoggedOnce) {
  test::TLogCapture log("announcer_scr");
  A->StartScreenEncoder();
  for (const auto& [w, h] : {std::pair{163, 600}, std::pair{1937, 800}}) {
    A->putAnnouncerScreenImgStream(PooledBmp(Blank(w, h), true));
    EXPECT_TRUE(A->ScrSizeError());
    Caster().ScrPorcess();
  }
  EXPECT_EQ(Sink.Count(), 0u);
  int shown = 0;
  A->OnMyScreenEvent = [&](TMemStream& aStream) {
    EXPECT_EQ(aStream.Position(), 0u);
    ++shown;
  };
  const TVideoPicture screen = Pattern(3, 1024, 768);
  A->putAnnouncerScreenImgStream(PooledBmp(screen, true));
  EXPECT_FALSE(A->ScrSizeError());
  EXPECT_EQ(shown, 1);
  Caster().ScrPorcess();
  auto frames = Sink.Take();
  ASSERT_EQ(frames.size(), 1u);
  const auto head = TRMsgStreamHeader::ReadFrom(frames[0]->Memory() + kMsgHeaderSize);
  EXPECT_EQ(head.s_type, styScreen);
  EXPECT_EQ(head.keyint, 50);
  EXPECT_EQ(head.v_fps, 4);
  EXPECT_EQ(head.v_width, 1024);
  EXPECT_GT(PsnrAgainst(*frames[0], screen), 30.0);
  gStreamPool().FreeBinStream(frames[0]);
  const std::string text = log.Text();
  EXPECT_EQ(test::TLogCapture::Count(text, "Screen Encoding Size Error!"), 1u);
  EXPECT_EQ(test::TLogCapture::Count(text, "Screen Encoding Size Error! Width : 163, Heigth : 600"),
            1u);
  // Sharing off: pictures are not taken.
  A->StopScreenEncoder();
  A->putAnnouncerScreenImgStream(PooledBmp(screen, true));
  EXPECT_EQ(shown, 1);
}

TEST(CastFramePaddingTest, FramesEndOnWholeBlocksWithAtLeastOneZeroByte) {
  const struct {
    int32_t Real, Padded;
  } rows[] = {{27, 1024}, {1027, 2048}, {1023, 1024}, {2048, 3072}, {1024, 2048}};
  for (const auto& r : rows) {
    auto s = gStreamPool().GetBinStream(size_t(r.Real));
    std::vector<uint8_t> bytes(size_t(r.Real), 0xAB);
    s->Write(bytes.data(), bytes.size());
    PadCastFrame(*s);
    EXPECT_EQ(s->RealSize(), r.Padded) << r.Real;
    EXPECT_EQ(int32_t(GetLE32(s->Memory() + 4)), r.Real);
    for (int32_t i = r.Real; i < r.Padded; ++i) ASSERT_EQ(s->Memory()[i], 0) << r.Real;
    gStreamPool().FreeBinStream(s);
  }
}

TEST_F(AnnouncerTest, EncoderParametersOutsideTheirBoundsAreIgnored) {
  struct Row {
    void (TCasterThread::*Set)(int32_t);
    int32_t (*Get)(TCasterThread&);
    int32_t Value, Expect;
  };
  auto camFps = [](TCasterThread& t) { return t.CamFPS(); };
  auto camQuant = [](TCasterThread& t) { return t.CamQuant(); };
  auto camKey = [](TCasterThread& t) { return int32_t(t.CamKeyInt()); };
  auto scrFps = [](TCasterThread& t) { return t.ScreenFPS(); };
  auto scrQuant = [](TCasterThread& t) { return t.ScreenQuant(); };
  auto scrKey = [](TCasterThread& t) { return int32_t(t.ScreenKeyInt()); };
  const Row rows[] = {
      {&TCasterThread::setCamFPS, camFps, 0, 15},
      {&TCasterThread::setCamFPS, camFps, 30, 30},
      {&TCasterThread::setCamFPS, camFps, 31, 30},
      {&TCasterThread::setCamQuant, camQuant, 1, 4},
      {&TCasterThread::setCamQuant, camQuant, 16, 16},
      {&TCasterThread::setCamQuant, camQuant, 17, 16},
      {&TCasterThread::setCamKeyInt, camKey, 1, 150},
      {&TCasterThread::setCamKeyInt, camKey, 257, 150},
      {&TCasterThread::setCamKeyInt, camKey, 300, 44},
      {&TCasterThread::setScreenFPS, scrFps, 6, 4},
      {&TCasterThread::setScreenFPS, scrFps, 5, 5},
      {&TCasterThread::setScreenQuant, scrQuant, 3, 4},
      {&TCasterThread::setScreenQuant, scrQuant, 16, 16},
      {&TCasterThread::setScreenKeyInt, scrKey, 2, 2},
  };
  for (const Row& r : rows) {
    (Caster().*r.Set)(r.Value);
    EXPECT_EQ(r.Get(Caster()), r.Expect) << r.Value;
  }
}

}  // namespace
}  // namespace talk::meet
