// Echo cancellation on the fake card's echo path: the far end's voice, played
// and heard back through a delayed, filtered path, is taken out of the
// microphone signal by at least 20 dB, while a near-end talker speaking at
// the same time keeps their level within 6 dB.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "meeting/audio/dx_ext.h"
#include "tests/meeting/audio/voice_test_util.h"
#include "tests/support/audio/fake_backend.h"

namespace talk::meet {
namespace {

using vorel::test::TEchoPath;
using vorel::test::TFakeDuplexBackend;

using test::WaitUntil;

class EchoCancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TEchoPath path;
    path.DelaySamples = 96;  // 6 ms from loudspeaker to microphone
    path.Taps = {0.45, 0.2, -0.1, 0.05, 0.02};
    auto card = std::make_unique<TFakeDuplexBackend>(path);
    Card = card.get();
    Device = std::make_unique<TunaDxWaveDuplex>(std::move(card), kMeetingAudioSetting);
    Device->Echo.AEC = true;
    Device->Echo.NS = true;
    Device->Echo.AGC = false;  // levels are what this test measures
    Device->OnDataAvailable = [this](const void* d, int32_t n) {
      const auto* s = static_cast<const int16_t*>(d);
      std::lock_guard g(Lock);
      Out.insert(Out.end(), s, s + n / 2);
    };
    ASSERT_TRUE(Device->Open());
  }
  void TearDown() override { Device.reset(); }

  // Plays aFrames frames of the far end's voice while the near end says
  // what aNear says; returns the cleaned capture of those frames.
  std::vector<int16_t> Run(int aFrames, test::TSpeechLike& aFar, bool aNearTalks,
                           std::vector<int16_t>* aNearOut = nullptr) {
    test::TSpeechLike near(7000, 210, 77);
    Card->SetNearSource([&](int16_t* f, int n) {
      if (aNearTalks) {
        near(f, n);
        if (aNearOut) aNearOut->insert(aNearOut->end(), f, f + n);
      }
    });
    size_t start;
    {
      std::lock_guard g(Lock);
      start = Out.size();
    }
    std::vector<int16_t> frame(320);
    for (int i = 0; i < aFrames; ++i) {
      aFar(frame.data(), 320);
      EXPECT_TRUE(Device->Write(frame.data(), 640));
      Card->Tick();
      const size_t want = start + static_cast<size_t>(i + 1) * 320;
      EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard g(Lock);
        return Out.size() >= want;
      }));
    }
    Card->SetNearSource({});
    std::lock_guard g(Lock);
    return {Out.begin() + static_cast<long>(start), Out.end()};
  }

  TFakeDuplexBackend* Card = nullptr;
  std::unique_ptr<TunaDxWaveDuplex> Device;
  std::mutex Lock;
  std::vector<int16_t> Out;
};

TEST_F(EchoCancelTest, EchoIsReducedByTwentyDecibelsAndDoubleTalkKeepsItsLevel) {
  test::TSpeechLike far(10000, 120, 5);
  // 8 s for the filter to converge, then 2 s measured.
  Run(400, far, false);
  const size_t capturedBefore = Card->Captured().size();
  const auto cleaned = Run(100, far, false);
  const auto heard = Card->Captured();
  const double pMic = test::Power(heard.data() + capturedBefore, heard.size() - capturedBefore);
  const double pOut = test::Power(cleaned.data(), cleaned.size());
  const double erle = 10 * std::log10(pMic / std::max(pOut, 1e-3));
  RecordProperty("erle_db", std::to_string(erle));
  EXPECT_GE(erle, 20.0) << "mic " << pMic << " out " << pOut;

  // Both talk: the near end's voice comes through within 6 dB.
  std::vector<int16_t> nearSaid;
  const auto both = Run(150, far, true, &nearSaid);
  const size_t skip = 50 * 320;  // the first second: the filter meets the new talker
  const double pNear = test::Power(nearSaid.data() + skip, nearSaid.size() - skip);
  const double pBoth = test::Power(both.data() + skip, both.size() - skip);
  const double change = 10 * std::log10(pBoth / pNear);
  RecordProperty("double_talk_db", std::to_string(change));
  EXPECT_LE(std::fabs(change), 6.0) << "near " << pNear << " out " << pBoth;
}

}  // namespace
}  // namespace talk::meet
