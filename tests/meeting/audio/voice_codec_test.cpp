// The voice encoder (loudness, gate, packet layout) and the mixer's streams.
// The speaker channels are AudioEngineTest's: what they do shows in what the
// loudspeaker plays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "meeting/audio/audio_mgr.h"
#include "meeting/audio/wave_mixer.h"
#include "meeting/voice/spx_codec.h"
#include "meeting/voice/voice_encoder.h"
#include "tests/meeting/audio/voice_test_util.h"
#include "tests/support/audio/fake_backend.h"
#include "tests/support/manual_clock.h"

namespace talk::meet {
namespace {

using vorel::test::TFakeDuplexBackend;

using namespace std::chrono_literals;
using test::WaitUntil;

// A block of six frames at a constant level (RMS = |aLevel|).
std::vector<int16_t> Block(int16_t aLevel) {
  std::vector<int16_t> b(1920);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<int16_t>(i % 2 ? aLevel : -aLevel);
  return b;
}

TEST(VoiceLoudness, LogVolumeScale) {
  const struct {
    int16_t Level;
    int32_t Volume;
  } cases[] = {
      {0, 0},     {31, 0},                // 31 or less is silence
      {32, 0},    {51, 6},      {52, 7},  // 52 is the first level the default limit 7 lets through
      {1000, 49}, {32767, 100},
  };
  for (const auto& c : cases) {
    const auto b = Block(c.Level);
    EXPECT_EQ(CalcLogVolume(b.data(), static_cast<int32_t>(b.size())), c.Volume) << c.Level;
  }
}

TEST(VoiceCodec, EveryWidebandFrameIsFortyTwoBytes) {
  TSpxEncoder enc;
  enc.Open();
  std::vector<int32_t> sizes;
  enc.OnEncData = [&](const void*, int32_t n, int32_t frames) {
    EXPECT_EQ(frames, 1);
    sizes.push_back(n);
  };
  test::TSpeechLike speech(12000, 180, 3);
  std::vector<int16_t> frame(320);
  for (int i = 0; i < 50; ++i) {
    if (i < 10)
      std::fill(frame.begin(), frame.end(), 0);  // silence
    else if (i < 20)
      for (size_t k = 0; k < 320; ++k)
        frame[k] = static_cast<int16_t>((k * 7919 + i * 31) % 65536 - 32768);  // loud noise
    else
      speech(frame.data(), 320);
    enc.EncodeFrame(frame.data());
  }
  ASSERT_EQ(sizes.size(), 50u);
  for (int32_t n : sizes) EXPECT_EQ(n, kSpeexFrameBytes);
}

class VoiceEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Mgr = std::make_unique<TAudioMgr>(nullptr, std::make_unique<TFakeDuplexBackend>(), false);
    Mgr->SetOnSendDataAvailable([this](const void* d, int32_t n) {
      const auto* p = static_cast<const uint8_t*>(d);
      std::lock_guard g(Lock);
      Packets.emplace_back(p, p + n);
    });
  }
  void TearDown() override { Mgr.reset(); }
  // Hands one block to the encoder (its FIFO holds three).
  void Push(int16_t aLevel) {
    const auto b = Block(aLevel);
    Mgr->Encoder().PushCaptureData(b.data(), 3840);
  }
  size_t Sent() {
    std::lock_guard g(Lock);
    return Packets.size();
  }
  // Waits until aCount packets have gone out. The encoder takes blocks in
  // order, so every block pushed before the one that made the last packet
  // has been gated by then.
  void WaitSent(size_t aCount) {
    ASSERT_TRUE(WaitUntil([&] { return Sent() >= aCount; }));
  }
  // The packets a fresh encoder makes of blocks of these levels: what the
  // engine sends when it sends exactly those blocks, in that order.
  static std::vector<std::vector<uint8_t>> Encoded(const std::vector<int16_t>& aLevels) {
    TSpxEncoder enc;
    enc.Open();
    std::vector<uint8_t> bytes;
    enc.OnEncData = [&](const void* d, int32_t n, int32_t) {
      bytes.insert(bytes.end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
    };
    std::vector<std::vector<uint8_t>> packets;
    for (const int16_t level : aLevels) {
      const auto b = Block(level);
      for (int f = 0; f < 6; ++f) enc.EncodeFrame(b.data() + 320 * f);
      packets.push_back(std::move(bytes));
      bytes.clear();
    }
    return packets;
  }

  vorel::ManualClock Clock{std::chrono::system_clock::now()};
  vorel::ScopedClock Scope{Clock};
  std::unique_ptr<TAudioMgr> Mgr;
  std::mutex Lock;
  std::vector<std::vector<uint8_t>> Packets;
};

TEST_F(VoiceEngineTest, TheGateSendsQuietBlocksForThreeSecondsAfterTheLastLoudOne) {
  Push(0);
  Push(20);  // nothing before the first loud block
  Push(1000);
  WaitSent(1);
  Clock.Advance(2999ms);
  Push(0);  // 2,999 ms after the loud block: sent
  WaitSent(2);
  Clock.Advance(1ms);
  Push(0);   // 3,000 ms after the loud block: not sent
  Push(52);  // exactly the limit: loud
  WaitSent(3);
  Mgr->SetVoiceLogvolLimit(8);
  Clock.Advance(5000ms);
  Push(52);    // below the server's new limit: not sent
  Push(1000);  // loud: its packet comes last
  WaitSent(4);

  // A block sent that should not have been, or one missing, shows as a
  // packet of another block (and changes the encoder's state for the rest).
  std::lock_guard g(Lock);
  for (const auto& p : Packets) EXPECT_EQ(p.size(), 252u);
  EXPECT_TRUE(Packets == Encoded({1000, 0, 52, 1000}));
}

TEST(WaveStream, AWriteThatWouldReachTheLimitIsRefusedWhole) {
  TWaveStream s(5760);
  std::vector<uint8_t> block(3840, 1);
  EXPECT_TRUE(s.Write(block.data(), 3840));
  EXPECT_FALSE(s.Write(block.data(), 1920));  // 5,760: reaches the limit
  EXPECT_TRUE(s.Write(block.data(), 1918));
  EXPECT_EQ(s.GetSize(), 5758);
  EXPECT_EQ(s.GetAvailSize(), 2);
}

TEST(AudioFormat, FrameSizesAndWaits) {
  EXPECT_EQ(kMeetingAudioSetting.GetFrameSize(), 320);
  EXPECT_EQ(kMeetingAudioSetting.GetFrameBufferSize(), 640);
  EXPECT_EQ(GetMaxWaitTimeForNextAudioFrame(6, 20), 100);
  EXPECT_EQ(GetMaxWaitTimeForNextAudioFrame(1, 20), 10);
  EXPECT_EQ(GetMaxWaitTimeForNextAudioFrame(1, 1), 1);  // 0 becomes 1
}

}  // namespace
}  // namespace talk::meet
