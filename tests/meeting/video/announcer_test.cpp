// The announcer with a recording cast sink: which pictures are encoded,
// how frames are numbered and padded, and the encoder parameters' bounds.
// The caster thread runs as in the program; the tests wait on the frames
// that reach the sink (the upload connection's side).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "meeting/cast/cast_client.h"
#include "meeting/room/room_media.h"
#include "meeting/streams/stream_pool.h"
#include "meeting/video/announcer.h"
#include "meeting/video/xvid_bmp.h"
#include "meeting/wire/frame.h"
#include "tests/foundation/wait_until.h"
#include "tests/meeting/video/video_test_util.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk::meet {
namespace {

using test::Pattern;
using test::ToBmp;

// The upload connection as the caster sees it: it records the frames, and
// how often the caster asked whether it is up (once for each picture it
// took). Held, a frame's push waits until it is released, which keeps the
// caster inside its step.
class TRecordingSink final : public ICastSink {
 public:
  bool SocketActive() const override {
    Asked.fetch_add(1);
    return Active.load();
  }
  void PushFrame(std::unique_ptr<TBinStream> aFrame) override {
    std::unique_lock lock(FLock);
    Frames.push_back(std::move(aFrame));
    FChanged.wait(lock, [&] { return !FHeld; });
  }
  std::vector<std::unique_ptr<TBinStream>> Take() {
    std::lock_guard lock(FLock);
    return std::move(Frames);
  }
  size_t Count() {
    std::lock_guard lock(FLock);
    return Frames.size();
  }
  void Hold(bool aHeld) {
    {
      std::lock_guard lock(FLock);
      FHeld = aHeld;
    }
    FChanged.notify_all();
  }
  std::atomic<bool> Active{true};
  mutable std::atomic<int> Asked{0};

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FHeld = false;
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
                                     std::move(source));
    A->SetMyInfo(1234, 5);
    A->SetCastClient(&Sink);
  }
  void TearDown() override {
    Sink.Hold(false);
    A.reset();
  }
  // Waits until the sink holds n frames (and no more).
  bool SinkHolds(size_t n) {
    return vorel::WaitUntilTrue([&] { return Sink.Count() >= n; }) && Sink.Count() == n;
  }
  // A camera picture in, its frame out.
  std::unique_ptr<TBinStream> CamFrame(const TVideoPicture& aPic) {
    const size_t before = Sink.Count();
    A->putAnnouncerImgStream(PooledBmp(aPic, false));
    if (!SinkHolds(before + 1)) return nullptr;
    auto frames = Sink.Take();
    auto last = std::move(frames.back());
    frames.pop_back();
    for (auto& f : frames) gStreamPool().FreeBinStream(f);
    return last;
  }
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

  // Decodes frames in order with one decoder (so that frames after a key
  // frame decode too): each one's PSNR against its picture.
  std::vector<double> PsnrInOrder(const std::vector<std::unique_ptr<TBinStream>>& aFrames,
                                  const std::vector<const TVideoPicture*>& aWant) {
    std::vector<double> out;
    const auto first = TRMsgStreamHeader::ReadFrom(aFrames[0]->Memory() + kMsgHeaderSize);
    TXvidBmpDecoder dec(Core, xmemSmall);
    dec.init(first.v_width, first.v_Height, first.v_fps, first.v_quant);
    for (size_t i = 0; i < aFrames.size() && i < aWant.size(); ++i) {
      const auto flen = static_cast<int32_t>(GetLE32(aFrames[i]->Memory() + 4));
      TBmpMemoryStream bmp;
      if (!dec.DecodeBmp(aFrames[i]->Memory() + kFrameHeadSize, size_t(flen - kFrameHeadSize),
                         bmp)) {
        out.push_back(0);
        continue;
      }
      out.push_back(test::Psnr(ToBmp(*aWant[i])->GetDataPtr(), bmp.GetDataPtr(),
                               size_t(aWant[i]->Width) * size_t(aWant[i]->Height)));
    }
    return out;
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
  // Too wide: dropped on the way in, so the next picture's frame is the
  // first one.
  A->putAnnouncerImgStream(PooledBmp(Pattern(0, 641, 480), false));
  const TVideoPicture pic = Pattern(1, 640, 480);
  auto frame = CamFrame(pic);
  ASSERT_TRUE(frame);
  const uint8_t* f = frame->Memory();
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
  EXPECT_EQ(frame->RealSize(), (flen / 1024 + 1) * 1024);  // padded to whole blocks
  EXPECT_GT(PsnrAgainst(*frame, pic), 30.0);
  gStreamPool().FreeBinStream(frame);
  EXPECT_EQ(test::TLogCapture::Count(log.Text(), "CAM Encode Size over! Width : 641, Heigth : 480"),
            1u);
  // Off: the encoder goes, pictures go back to the pool. Once the caster
  // has stopped, nothing was sent for them.
  EXPECT_FALSE(A->SetCamActive(false));
  A->putAnnouncerImgStream(PooledBmp(pic, false));
  A.reset();
  EXPECT_EQ(Sink.Count(), 0u);
}

// Only the newest picture is encoded: one that arrives before the caster
// took the previous one replaces it.
TEST_F(AnnouncerTest, OnlyTheNewestCameraPictureIsEncoded) {
  ASSERT_TRUE(A->SetCamActive(true));
  // The caster stays in the first picture's step (its frame's push waits)
  // while two more arrive.
  Sink.Hold(true);
  const TVideoPicture first = Pattern(80, 320, 240);
  A->putAnnouncerImgStream(PooledBmp(first, false));
  ASSERT_TRUE(SinkHolds(1));
  const TVideoPicture older = Pattern(0, 320, 240), newer = Pattern(40, 320, 240);
  A->putAnnouncerImgStream(PooledBmp(older, false));
  A->putAnnouncerImgStream(PooledBmp(newer, false));
  Sink.Hold(false);
  ASSERT_TRUE(SinkHolds(2));
  // A last picture: had the older one been kept, its frame would come first.
  const TVideoPicture last = Pattern(120, 320, 240);
  A->putAnnouncerImgStream(PooledBmp(last, false));
  ASSERT_TRUE(SinkHolds(3));
  auto frames = Sink.Take();
  const auto asSent = PsnrInOrder(frames, {&first, &newer, &last});
  ASSERT_EQ(asSent.size(), 3u);
  EXPECT_GT(asSent[0], 30.0);
  EXPECT_GT(asSent[1], 30.0);
  EXPECT_GT(asSent[2], 30.0);
  EXPECT_LT(PsnrInOrder(frames, {&first, &older})[1], 25.0);
  for (auto& f : frames) gStreamPool().FreeBinStream(f);
}

// Frames are produced only while the upload connection works; the picture
// is lost, not kept for later.
TEST_F(AnnouncerTest, NothingIsEncodedWhileTheConnectionIsDown) {
  ASSERT_TRUE(A->SetCamActive(true));
  Sink.Active = false;
  const TVideoPicture lost = Pattern(0, 320, 240), next = Pattern(60, 320, 240);
  A->putAnnouncerImgStream(PooledBmp(lost, false));
  // The caster took it and found the connection down.
  ASSERT_TRUE(vorel::WaitUntilTrue([&] { return Sink.Asked.load() >= 1; }));
  Sink.Active = true;
  auto frame = CamFrame(next);
  ASSERT_TRUE(frame);
  EXPECT_GT(PsnrAgainst(*frame, next), 30.0);
  EXPECT_LT(PsnrAgainst(*frame, lost), 25.0);
  gStreamPool().FreeBinStream(frame);
  // No connection at all: once the caster has stopped, nothing was sent.
  A->SetCastClient(nullptr);
  A->putAnnouncerImgStream(PooledBmp(lost, false));
  A.reset();
  EXPECT_EQ(Sink.Count(), 0u);
}

// With a key interval of 2 the encoder alternates key and other frames:
// seqno is 0 on every key frame after another frame and counts from there.
TEST_F(AnnouncerTest, FrameCountersStartAgainAtKeyFrames) {
  A->ChangeCamEncParams(TRVideoEncParam{15, 4, 2});
  ASSERT_TRUE(A->SetCamActive(true));
  std::vector<int> seqs;
  for (uint32_t i = 0; i < 5; ++i) {
    auto f = CamFrame(Pattern(i, 320, 240));
    ASSERT_TRUE(f) << i;
    seqs.push_back(f->Memory()[18]);
    gStreamPool().FreeBinStream(f);
  }
  EXPECT_EQ(seqs, (std::vector<int>{0, 1, 0, 1, 0}));
}

TEST_F(AnnouncerTest, ScreenPicturesOutsideTheBoundsAreDroppedAndLoggedOnce) {
  test::TLogCapture log("announcer_scr");
  A->StartScreenEncoder();
  int shown = 0;
  A->OnMyScreenEvent = [&](TMemStream& aStream) {
    EXPECT_EQ(aStream.Position(), 0u);
    ++shown;
  };
  for (const auto& [w, h] : {std::pair{163, 600}, std::pair{1937, 800}})
    A->putAnnouncerScreenImgStream(PooledBmp(Blank(w, h), true));
  EXPECT_EQ(shown, 0);
  // Dropped on the way in: the next picture's frame is the first one.
  const TVideoPicture screen = Pattern(3, 1024, 768);
  A->putAnnouncerScreenImgStream(PooledBmp(screen, true));
  EXPECT_EQ(shown, 1);
  ASSERT_TRUE(SinkHolds(1));
  auto frames = Sink.Take();
  const auto head = TRMsgStreamHeader::ReadFrom(frames[0]->Memory() + kMsgHeaderSize);
  EXPECT_EQ(head.s_type, styScreen);
  EXPECT_EQ(head.keyint, 50);
  EXPECT_EQ(head.v_fps, 4);
  EXPECT_EQ(head.v_width, 1024);
  EXPECT_GT(PsnrAgainst(*frames[0], screen), 30.0);
  gStreamPool().FreeBinStream(frames[0]);
  // A good picture ends the error: the next bad one is logged again.
  A->putAnnouncerScreenImgStream(PooledBmp(Blank(100, 300), true));
  const std::string text = log.Text();
  EXPECT_EQ(test::TLogCapture::Count(text, "Screen Encoding Size Error!"), 2u);
  EXPECT_EQ(test::TLogCapture::Count(text, "Screen Encoding Size Error! Width : 163, Heigth : 600"),
            1u);
  EXPECT_EQ(test::TLogCapture::Count(text, "Screen Encoding Size Error! Width : 100, Heigth : 300"),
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

// The parameters reach the frames' headers: a value outside its bounds
// leaves the one before.
TEST_F(AnnouncerTest, EncoderParametersOutsideTheirBoundsAreIgnored) {
  struct Row {
    TRVideoEncParam Set;
    int Fps, Quant, KeyInt;
  };
  const Row cam[] = {
      {{0, 4, 150}, 15, 4, 150},  {{30, 4, 150}, 30, 4, 150},   {{31, 4, 150}, 15, 4, 150},
      {{15, 1, 150}, 15, 4, 150}, {{15, 16, 150}, 15, 16, 150}, {{15, 17, 150}, 15, 4, 150},
      {{15, 4, 1}, 15, 4, 150},   {{15, 4, 257}, 15, 4, 150},   {{15, 4, 300}, 15, 4, 44},
  };
  ASSERT_TRUE(A->SetCamActive(true));
  int i = 0;
  for (const Row& r : cam) {
    A->ChangeCamEncParams(TRVideoEncParam{15, 4, 150});
    A->ChangeCamEncParams(r.Set);
    auto f = CamFrame(Pattern(uint32_t(i++), 320, 240));
    ASSERT_TRUE(f) << r.Set._fps << " " << r.Set._quant << " " << r.Set._keyint;
    const auto head = TRMsgStreamHeader::ReadFrom(f->Memory() + kMsgHeaderSize);
    EXPECT_EQ(head.v_fps, r.Fps) << r.Set._fps;
    EXPECT_EQ(head.v_quant, r.Quant) << r.Set._quant;
    EXPECT_EQ(head.keyint, r.KeyInt) << r.Set._keyint;
    gStreamPool().FreeBinStream(f);
  }
  const Row screen[] = {
      {{6, 4, 50}, 4, 4, 50},   {{5, 4, 50}, 5, 4, 50}, {{4, 3, 50}, 4, 4, 50},
      {{4, 16, 50}, 4, 16, 50}, {{4, 4, 2}, 4, 4, 2},
  };
  A->StartScreenEncoder();
  for (const Row& r : screen) {
    A->ChangeScrEncParams(TRVideoEncParam{4, 4, 50});
    A->ChangeScrEncParams(r.Set);
    const size_t before = Sink.Count();
    A->putAnnouncerScreenImgStream(PooledBmp(Blank(1024, 768), true));
    ASSERT_TRUE(SinkHolds(before + 1)) << r.Set._fps << " " << r.Set._quant;
    auto frames = Sink.Take();
    const auto head = TRMsgStreamHeader::ReadFrom(frames.back()->Memory() + kMsgHeaderSize);
    EXPECT_EQ(head.s_type, styScreen);
    EXPECT_EQ(head.v_fps, r.Fps) << r.Set._fps;
    EXPECT_EQ(head.v_quant, r.Quant) << r.Set._quant;
    EXPECT_EQ(head.keyint, r.KeyInt) << r.Set._keyint;
    for (auto& f : frames) gStreamPool().FreeBinStream(f);
  }
}

}  // namespace
}  // namespace talk::meet
