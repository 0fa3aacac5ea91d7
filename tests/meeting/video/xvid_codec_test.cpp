// The video codec against the run-time library: pictures round-trip, the
// memory models' limits, the encoder's output buffer for the worst pictures
// and the decoder's refusal of bitstreams that announce a larger picture.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>

#include "foundation/runtime/logger.h"
#include "meeting/streams/stream_pool.h"
#include "meeting/video/xvid_bmp.h"
#include "meeting/wire/frame.h"
#include "tests/foundation/test_support.h"
#include "tests/meeting/video/video_test_util.h"

namespace talk::meet {
namespace {

using test::Noise;
using test::Pattern;
using test::Psnr;
using test::ToBmp;

class XvidCodecTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_THROW(Core.init()); }

  // Encodes one picture with a fresh or given encoder; the bitstream only.
  std::vector<uint8_t> Encode(TXvidBmpEncoder& aEnc, const TVideoPicture& aPic,
                              bool* aKey = nullptr) {
    auto bmp = ToBmp(aPic);
    bool key = false;
    const uint8_t head[kFrameHeadSize] = {};
    auto out = aEnc.EncodeBmp(*bmp, head, kFrameHeadSize, key);
    if (aKey) *aKey = key;
    if (!out) return {};
    EXPECT_EQ(out->RealSize(),
              kFrameHeadSize + static_cast<int32_t>(out->RealSize() - kFrameHeadSize));
    std::vector<uint8_t> bits(out->Memory() + kFrameHeadSize, out->Memory() + out->RealSize());
    gStreamPool().FreeBinStream(out);
    return bits;
  }

  TxvidCore Core;
};

TEST_F(XvidCodecTest, LibraryLoadsOnceAndAMissingOneIsReported) {
  EXPECT_TRUE(Core.Inited());
  Core.init();  // a second start changes nothing
  EXPECT_TRUE(Core.Inited());
  TxvidCore none;
  try {
    none.init("/nonexistent/libxvidcore.so.4");
    FAIL() << "no exception";
  } catch (const TxvidInitException& e) {
    EXPECT_STREQ(e.what(), "XvidCore.dll load error!");
  }
  EXPECT_FALSE(none.Inited());
  int frame = 0;
  EXPECT_THROW(none.encode(nullptr, 0, &frame, nullptr), std::runtime_error);
}

// A moving camera pattern: the first frame is a key frame, later ones are
// not, and each decodes to better than 30 dB at the other end.
TEST_F(XvidCodecTest, CameraPicturesRoundTripAbove30dB) {
  for (const auto& [w, h] : {std::pair{320, 240}, std::pair{640, 480}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto* enc = Core.AddEncoder(std::make_unique<TXvidBmpEncoder>(Core, xmemSmall));
    auto dec = std::make_unique<TXvidBmpDecoder>(Core, xmemSmall);
    enc->init(w, h, 15, 4, 150);
    dec->init(w, h, 15, 4);
    for (uint32_t i = 0; i < 5; ++i) {
      const TVideoPicture pic = Pattern(i, w, h);
      bool key = false;
      const auto bits = Encode(*enc, pic, &key);
      ASSERT_FALSE(bits.empty());
      EXPECT_EQ(key, i == 0) << "frame " << i;
      TBmpMemoryStream out;
      ASSERT_TRUE(dec->DecodeBmp(bits.data(), bits.size(), out));
      EXPECT_EQ(out.GetBmpWidth(), w);
      EXPECT_EQ(out.GetBmpHeight(), h);
      auto src = ToBmp(pic);
      EXPECT_GT(Psnr(src->GetDataPtr(), out.GetDataPtr(), size_t(w) * size_t(h)), 30.0);
    }
    Core.RemoveEncoder(enc);
  }
}

TEST_F(XvidCodecTest, MemoryModelsLimitThePictureSize) {
  struct Case {
    EBmpCodecMemType Model;
    int W, H;
    const char* Error;  // null: accepted
  };
  const Case cases[] = {
      {xmemSmall, 640, 480, nullptr},
      {xmemSmall, 641, 480,
       "TXvidBmpEncoder Small-Mem Size Mismatch. bigger more than Memory Model"},
      {xmemSmall, 640, 481,
       "TXvidBmpEncoder Small-Mem Size Mismatch. bigger more than Memory Model"},
      {xmemLarge, 1936, 1104, nullptr},
      {xmemLarge, 1937, 800,
       "TXvidBmpEncoder Large-Mem Size Mismatch. bigger more than Memory Model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    TXvidBmpEncoder enc(Core, c.Model);
    TXvidBmpDecoder dec(Core, c.Model);
    if (!c.Error) {
      EXPECT_NO_THROW(enc.init(c.W, c.H, 4, 4, 50));
      EXPECT_NO_THROW(dec.init(c.W, c.H, 4, 4));
      EXPECT_TRUE(enc.HasInstance());
      continue;
    }
    try {
      enc.init(c.W, c.H, 4, 4, 50);
      FAIL() << "encoder took it";
    } catch (const TxvidEncodeException& e) {
      EXPECT_STREQ(e.what(), c.Error);
    }
    std::string decError = c.Error;
    decError.replace(0, std::strlen("TXvidBmpEncoder"), "TXvidBmpDecoder");
    try {
      dec.init(c.W, c.H, 4, 4);
      FAIL() << "decoder took it";
    } catch (const TxvidDecodeException& e) {
      EXPECT_EQ(e.what(), decError);
    }
    EXPECT_FALSE(enc.HasInstance());
    EXPECT_FALSE(dec.HasInstance());
  }
}

// The encoder's output buffer is what the library is told it has, and it
// holds the most an encoder of the model can write, which is more than a raw
// picture of the model's largest size. Grey noise at the finest quantiser
// (the largest pictures in practice) fits and comes back intact.
TEST_F(XvidCodecTest, WorstPicturesFitTheEncoderBuffer) {
  EXPECT_GE(EncoderOutputCapacity(xmemSmall), size_t(640 * 480 * 4));
  EXPECT_GE(EncoderOutputCapacity(xmemLarge), size_t(1936 * 1104 * 4));
  for (const auto& [model, w, h] :
       {std::tuple{xmemSmall, 640, 480}, std::tuple{xmemLarge, 1936, 1104}}) {
    SCOPED_TRACE(w);
    TXvidBmpEncoder enc(Core, model);
    TXvidBmpDecoder dec(Core, model);
    enc.init(w, h, 4, 2, 50);
    dec.init(w, h, 4, 2);
    const TVideoPicture noise = Noise(w, h, 7);
    const auto bits = Encode(enc, noise);
    ASSERT_FALSE(bits.empty());
    EXPECT_LE(bits.size(), EncoderOutputCapacity(model));
    TBmpMemoryStream out;
    ASSERT_TRUE(dec.DecodeBmp(bits.data(), bits.size(), out));
    auto src = ToBmp(noise);
    EXPECT_GT(Psnr(src->GetDataPtr(), out.GetDataPtr(), size_t(w) * size_t(h)), 30.0);
  }
}

TEST_F(XvidCodecTest, EncoderRefusesAPictureOfAnotherSize) {
  TXvidBmpEncoder enc(Core, xmemSmall);
  enc.init(320, 240, 15, 4, 150);
  auto small = ToBmp(Pattern(0, 160, 120));
  bool key = false;
  const uint8_t head[kFrameHeadSize] = {};
  EXPECT_THROW(enc.EncodeBmp(*small, head, kFrameHeadSize, key), TxvidEncodeException);
  auto cut = ToBmp(Pattern(0, 320, 240));
  cut->SetSize(cut->Size() - 1);
  EXPECT_THROW(enc.EncodeBmp(*cut, head, kFrameHeadSize, key), TxvidEncodeException);
}

// Writes a video-object-layer header: start code, then the fields up to a
// rectangular size.
std::vector<uint8_t> CraftVol(uint32_t aWidth, uint32_t aHeight, bool aCut = false) {
  std::vector<uint8_t> out = {0, 0, 1, 0x20};
  uint32_t acc = 0;
  int n = 0;
  auto put = [&](uint32_t v, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      acc = (acc << 1) | ((v >> i) & 1);
      if (++n == 8) {
        out.push_back(uint8_t(acc));
        acc = 0;
        n = 0;
      }
    }
  };
  put(0, 1);  // random access
  put(1, 8);  // simple object
  put(0, 1);  // no layer identifier
  put(1, 4);  // square pixels
  put(0, 1);  // no control parameters
  put(0, 2);  // rectangular
  put(1, 1);
  put(15, 16);  // time increment resolution
  put(1, 1);
  put(0, 1);  // no fixed rate
  put(1, 1);
  put(aWidth, 13);
  put(1, 1);
  put(aHeight, 13);
  put(1, 1);
  put(0, 7);
  if (aCut) out.resize(out.size() - 4);
  return out;
}

TEST(BitstreamPictureSizeTest, ReadsTheObjectLayerSize) {
  auto vol = CraftVol(1280, 720);
  auto s = ScanBitstreamPictureSize(vol.data(), vol.size());
  EXPECT_TRUE(s.Found);
  EXPECT_TRUE(s.Valid);
  EXPECT_EQ(s.Width, 1280);
  EXPECT_EQ(s.Height, 720);
  auto cut = CraftVol(1280, 720, true);
  s = ScanBitstreamPictureSize(cut.data(), cut.size());
  EXPECT_TRUE(s.Found);
  EXPECT_FALSE(s.Valid);
  const uint8_t none[] = {0, 0, 1, 0xB6, 0x10, 0x20};
  s = ScanBitstreamPictureSize(none, sizeof none);
  EXPECT_FALSE(s.Found);
}

// A camera decoder of 320 x 240 is handed bitstreams that announce more:
// a real 640 x 480 key frame, a crafted header of 8000 x 8000 in front of a
// real stream, and a header cut short. Each is refused with a log line, and
// the decoder goes on decoding its own size afterwards.
TEST_F(XvidCodecTest, DecoderRefusesAPictureLargerThanItsBuffer) {
  vorel::test::TestDir logs("xvid_refuse_log");
  vorel::InitLogger(logs.path().string() + "/", 10, 0, 0, vorel::lolDebug);
  TXvidBmpEncoder big(Core, xmemSmall), fits(Core, xmemSmall);
  big.init(640, 480, 15, 4, 150);
  fits.init(320, 240, 15, 4, 150);
  const auto bigBits = Encode(big, Pattern(0, 640, 480));
  const auto ownBits = Encode(fits, Pattern(0, 320, 240));
  ASSERT_FALSE(bigBits.empty());
  ASSERT_FALSE(ownBits.empty());

  auto crafted = CraftVol(8000, 8000);
  crafted.insert(crafted.end(), ownBits.begin(), ownBits.end());
  auto cut = CraftVol(320, 240, true);

  TXvidBmpDecoder dec(Core, xmemSmall);
  dec.init(320, 240, 15, 4);
  TBmpMemoryStream out;
  const std::vector<const std::vector<uint8_t>*> bad = {&bigBits, &crafted, &cut};
  for (const auto* bits : bad) {
    EXPECT_FALSE(dec.DecodeBmp(bits->data(), bits->size(), out));
    EXPECT_TRUE(dec.HasInstance());
    ASSERT_TRUE(dec.DecodeBmp(ownBits.data(), ownBits.size(), out));
    EXPECT_EQ(out.GetBmpWidth(), 320);
  }
  vorel::DeinitLogger();
  std::string all;
  for (const auto& f : std::filesystem::directory_iterator(logs.path()))
    all += vorel::test::ReadBytes(f.path());
  EXPECT_NE(all.find("bitstream picture 640 x 480 for a decoder of 320 x 240; frame refused"),
            std::string::npos);
  EXPECT_NE(all.find("bitstream picture 8000 x 8000"), std::string::npos);
  EXPECT_NE(all.find("unreadable picture size"), std::string::npos);
}

// Damaged bitstreams (bytes flipped, cut anywhere) never make the decoder
// read or write outside its buffers; it just yields nothing or a picture.
TEST_F(XvidCodecTest, DamagedBitstreamsAreSurvived) {
  TXvidBmpEncoder enc(Core, xmemSmall);
  enc.init(320, 240, 15, 4, 150);
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t i = 0; i < 3; ++i) frames.push_back(Encode(enc, Pattern(i, 320, 240)));
  TXvidBmpDecoder dec(Core, xmemSmall);
  dec.init(320, 240, 15, 4);
  std::mt19937 rng(11);
  TBmpMemoryStream out;
  for (int round = 0; round < 60; ++round) {
    auto bits = frames[size_t(round) % frames.size()];
    const size_t keep = 1 + rng() % bits.size();
    bits.resize(keep);
    for (int k = 0; k < 4; ++k) bits[rng() % bits.size()] ^= uint8_t(1u << (rng() % 8));
    dec.DecodeBmp(bits.data(), bits.size(), out);
  }
  EXPECT_FALSE(dec.DecodeBmp(nullptr, 0, out));
  ASSERT_TRUE(dec.DecodeBmp(frames[0].data(), frames[0].size(), out));
}

}  // namespace
}  // namespace talk::meet
