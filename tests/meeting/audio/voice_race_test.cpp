// Where the voice threads meet: the capture thread and the encoder, the UDP
// pump and the speaker channels, the mixer thread and the channel list, all
// while the main thread adds and removes speakers and asks for status.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "meeting/audio/audio_mgr.h"
#include "meeting/audio/wave_mixer.h"
#include "meeting/voice/spx_codec.h"
#include "meeting/wire/cmd_json.h"
#include "tests/meeting/audio/voice_test_util.h"
#include "tests/support/audio/fake_backend.h"

namespace talk::meet {
namespace {

using vorel::test::TEchoPath;
using vorel::test::TFakeDuplexBackend;

TEST(VoiceRace, SpeakersComeAndGoWhileVoiceFlowsBothWays) {
  auto fake = std::make_unique<TFakeDuplexBackend>(TEchoPath{40, 0.3, {}});
  TFakeDuplexBackend* card = fake.get();
  TAudioMgr mgr(nullptr, std::move(fake), /*aRealTimeMixer=*/true);
  std::atomic<int> sent{0};
  mgr.SetOnSendDataAvailable([&](const void*, int32_t n) {
    EXPECT_EQ(n, 252);
    sent.fetch_add(1);
  });
  test::TSpeechLike talker(8000, 170, 9);
  card->SetNearSource([&](int16_t* f, int n) { talker(f, n); });
  mgr.AddUserVoiceChannel(1);
  mgr.ActiveUserVoiceCh(1, true);
  mgr.SetActive(true);

  // A real packet to feed the channels.
  std::vector<uint8_t> packet;
  {
    TSpxEncoder enc;
    enc.Open();
    enc.OnEncData = [&](const void* d, int32_t n, int32_t) {
      packet.insert(packet.end(), static_cast<const uint8_t*>(d),
                    static_cast<const uint8_t*>(d) + n);
    };
    std::vector<int16_t> frame(320);
    test::TSpeechLike s(9000, 130, 10);
    for (int i = 0; i < 6; ++i) {
      s(frame.data(), 320);
      enc.EncodeFrame(frame.data());
    }
  }

  std::atomic<bool> stop{false};
  std::thread clock([&] {
    while (!stop.load()) card->Tick();
  });
  std::thread pump([&] {
    for (int32_t stid = 1; !stop.load(); stid = stid % 4 + 1)
      mgr.PushAudioRcvData(stid, packet.data(), static_cast<int32_t>(packet.size()));
  });
  for (int round = 0; round < 60; ++round) {
    const int32_t stid = round % 4 + 1;
    mgr.AddUserVoiceChannel(stid);
    mgr.ActiveUserVoiceCh(stid, round % 3 != 0);
    TJsonValue status = TJsonValue::Object();
    mgr.GetBufferCurStatus(status);
    // What the answer to a debug-information request reads.
    (void)mgr.getAudioCaptureTick();
    (void)mgr.GetAECState();
    if (round % 5 == 4) mgr.DelUserVoiceChannel(round % 4 + 1);
    if (round == 30) {
      mgr.SetActive(false);
      mgr.SetActive(true);
    }
    std::this_thread::yield();
  }
  ASSERT_TRUE(test::WaitUntil([&] { return sent.load() > 0; }));
  stop.store(true);
  pump.join();
  mgr.SetActive(false);  // wakes a Tick waiting for the playback side
  clock.join();
}

TEST(VoiceRace, ManyChannelsDecodeUnderTheOneProcessWideLock) {
  const test::TLogSoFar log("voice_race");
  TAudioMgr mgr(nullptr, std::make_unique<TFakeDuplexBackend>(), false);
  mgr.SetActive(true);
  std::vector<uint8_t> packet(252, 0);  // decodes (zero bits) to near silence
  for (int32_t stid = 1; stid <= 8; ++stid) {
    mgr.AddUserVoiceChannel(stid);
    mgr.ActiveUserVoiceCh(stid, true);
  }
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) mgr.PushAudioRcvData(1 + (i + t) % 8, packet.data(), 252);
    });
  std::thread mixer([&] {
    for (int i = 0; i < 400; ++i) mgr.Mixer().MixOnce();
  });
  for (auto& s : senders) s.join();
  mixer.join();
  // One more packet for the first channel: with the mixer stopped, its
  // block (or the block that filled the stream before it) stays there.
  mgr.PushAudioRcvData(1, packet.data(), 252);
  ASSERT_TRUE(test::WaitUntil([&] { return test::SpeakerStreamBytes(mgr, 1) > 0; }));
  EXPECT_EQ(log.Count("piece not decoded"), 0u);
}

}  // namespace
}  // namespace talk::meet
