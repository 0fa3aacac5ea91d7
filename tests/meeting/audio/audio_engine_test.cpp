// The audio engine on the fake sound card: the playback writable state, the
// round trip from the encoder through a speaker channel and the mixer to the
// loudspeaker, device choice by name and the status reports.
#include <gtest/gtest.h>
#include <speex/speex.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/runtime/logger.h"
#include "meeting/audio/audio_mgr.h"
#include "meeting/audio/dx_ext.h"
#include "meeting/audio/wave_mixer.h"
#include "meeting/voice/user_voice_ch.h"
#include "meeting/voice/voice_encoder.h"
#include "meeting/wire/cmd_json.h"
#include "tests/foundation/test_support.h"
#include "tests/meeting/audio/voice_test_util.h"
#include "tests/support/audio/fake_backend.h"

namespace talk::meet {
namespace {

using vorel::test::TFakeDuplexBackend;

using test::WaitUntil;

class AudioEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vorel::InitLogger(LogDir.path().string() + "/", 10, 0, 0, vorel::lolDebug);
    auto fake = std::make_unique<TFakeDuplexBackend>();
    Card = fake.get();
    Mgr = std::make_unique<TAudioMgr>(nullptr, std::move(fake), /*aRealTimeMixer=*/false);
  }
  void TearDown() override {
    Mgr.reset();
    vorel::DeinitLogger();
  }

  // The engine's threads call into a test's locals: a test that hands some
  // out declares this after them, so the engine stops before they go, also
  // when an ASSERT returns early.
  struct TStopBeforeLocals {
    std::unique_ptr<TAudioMgr>& Engine;
    ~TStopBeforeLocals() { Engine.reset(); }
  };

  // How often the log says aPart so far.
  size_t LogCount(const std::string& aPart) const {
    size_t n = 0;
    for (const auto& f : std::filesystem::directory_iterator(LogDir.path())) {
      const std::string text = vorel::test::ReadBytes(f.path());
      for (size_t at = text.find(aPart); at != std::string::npos; at = text.find(aPart, at + 1))
        ++n;
    }
    return n;
  }

  // Switches the engine on and waits until the device has really started
  // playing (the log tells its ready state reaching enabled on the
  // main-thread timer) and its playback side waits on the card with the
  // next chunk.
  void Start() {
    const size_t enabled = LogCount("TunaDxWaveDuplex enabled");
    Mgr->SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return LogCount("TunaDxWaveDuplex enabled") > enabled; }));
    ASSERT_TRUE(Card->WaitForWriter());
  }
  // One 20 ms period of the card, and all the playback side does after it
  // (the playback report included).
  void TickSync() { ASSERT_TRUE(Card->TickAndWaitForWriter()); }

  // Speaker aSTID's next 20 ms: every sample aMark, then one chunk mixed.
  void MixMarked(int32_t aSTID, int16_t aMark) {
    const std::vector<int16_t> chunk(320, aMark);
    ASSERT_TRUE(Mgr->Channels().FindUser(aSTID)->WaveStream().Write(chunk.data(), 640));
    ASSERT_TRUE(Mgr->Mixer().MixOnce());
  }
  // The marks the loudspeaker played, in order, after the card has played
  // out what is queued (silence left out).
  std::vector<int16_t> PlayedMarks() {
    for (int i = 0; i < 12; ++i) TickSync();
    const std::vector<int16_t> played = Card->Played();
    std::vector<int16_t> marks;
    for (size_t off = 0; off + 320 <= played.size(); off += 320) {
      const int16_t first = played[off];
      for (size_t i = off; i < off + 320; ++i) EXPECT_EQ(played[i], first) << "chunk at " << off;
      if (first != 0) marks.push_back(first);
    }
    return marks;
  }

  vorel::test::TestDir LogDir{"audio_engine"};
  TFakeDuplexBackend* Card = nullptr;
  std::unique_ptr<TAudioMgr> Mgr;
};

// Chunk marks 1 to 16: the device holds 9; a report of more than 8 queued
// stops writing (10 and 11 are dropped); draining to 8 puts writing on
// standby, which drops three more chunks (12 to 14) before writing again.
TEST_F(AudioEngineTest, AnOverfullPlaybackQueueStopsWritingAndThreeChunksAreDroppedAfterItDrains) {
  Mgr->AddUserVoiceChannel(5);  // the mixer mixes only while it has a stream
  Mgr->ActiveUserVoiceCh(5, true);
  Start();
  for (int16_t m = 1; m <= 9; ++m) MixMarked(5, m);
  TickSync();  // the report finds 10 chunks queued: writing stops
  MixMarked(5, 10);
  MixMarked(5, 11);
  TickSync();  // 9 queued: still stopped
  TickSync();  // 8: standby
  for (int16_t m = 12; m <= 16; ++m) MixMarked(5, m);
  EXPECT_EQ(PlayedMarks(), (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16}));
}

// When the last speaker leaves, the playback reports no longer steer
// writing until the mixer gives a chunk again: the queue drains without
// writing going to standby, so the next speaker's first chunks (21, 22)
// are dropped as stopped, and after the next report three more (23 to 25)
// as standby.
TEST_F(AudioEngineTest, AfterTheLastSpeakerLeavesTheReportsWaitForTheMixer) {
  Mgr->AddUserVoiceChannel(5);
  Mgr->ActiveUserVoiceCh(5, true);
  Start();
  for (int16_t m = 1; m <= 9; ++m) MixMarked(5, m);
  TickSync();  // writing stops
  Mgr->DelUserVoiceChannel(5);
  EXPECT_FALSE(Mgr->Mixer().MixOnce());  // no stream left: nothing to mix
  for (int i = 0; i < 12; ++i) TickSync();
  Mgr->AddUserVoiceChannel(6);
  Mgr->ActiveUserVoiceCh(6, true);
  MixMarked(6, 21);
  MixMarked(6, 22);
  TickSync();  // the first report since the mixer came back: standby
  for (int16_t m = 23; m <= 26; ++m) MixMarked(6, m);
  EXPECT_EQ(PlayedMarks(), (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 26}));
}

TEST_F(AudioEngineTest, VoiceRoundTripPlaysExactlyWhatADirectSpeexDecodeGives) {
  Mgr->AddUserVoiceChannel(7);
  Mgr->ActiveUserVoiceCh(7, true);
  std::mutex lock;
  std::vector<std::vector<uint8_t>> packets;
  Mgr->SetOnSendDataAvailable([&](const void* d, int32_t n) {
    const auto* p = static_cast<const uint8_t*>(d);
    std::lock_guard g(lock);
    packets.emplace_back(p, p + n);
  });
  test::TSpeechLike talker(9000, 140, 1);
  const TStopBeforeLocals stop{Mgr};
  Card->SetNearSource([&](int16_t* f, int n) { talker(f, n); });
  Start();

  // 1.2 s of speech at the microphone: ten packets of 120 ms.
  // The card runs faster than real time, so the test waits for each block
  // to be encoded before it plays the next.
  const int kPackets = 10;
  for (int k = 1; k <= kPackets; ++k) {
    for (int i = 0; i < 6; ++i) TickSync();
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard g(lock);
      return packets.size() >= static_cast<size_t>(k);
    }));
  }
  Card->SetNearSource({});
  std::vector<std::vector<uint8_t>> sent;
  {
    std::lock_guard g(lock);
    sent.assign(packets.begin(), packets.begin() + kPackets);
  }
  for (const auto& p : sent) ASSERT_EQ(p.size(), 252u);

  // Back in through the speaker channel, out through the mixer and the card.
  auto& channel = *Mgr->Channels().FindUser(7);
  for (const auto& p : sent) {
    const uint64_t decoded = channel.Thread().BlocksDecoded();
    Mgr->PushAudioRcvData(7, p.data(), static_cast<int32_t>(p.size()));
    ASSERT_TRUE(WaitUntil([&] { return channel.Thread().BlocksDecoded() > decoded; }));
    for (int f = 0; f < 6; ++f) {
      ASSERT_TRUE(Mgr->Mixer().MixOnce());
      TickSync();
    }
  }
  for (int i = 0; i < 12; ++i) TickSync();

  // The reference: the same packets through libspeex directly.
  std::vector<int16_t> expected;
  {
    void* dec = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    SpeexBits bits;
    speex_bits_init(&bits);
    for (const auto& p : sent) {
      for (int f = 0; f < 6; ++f) {
        int16_t out[320];
        speex_bits_read_from(&bits, reinterpret_cast<const char*>(p.data() + 42 * f), 42);
        ASSERT_EQ(speex_decode_int(dec, &bits, out), 0);
        expected.insert(expected.end(), out, out + 320);
      }
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(dec);
  }
  // What the loudspeaker played, without the silence the card filled in.
  const std::vector<int16_t> played = Card->Played();
  std::vector<int16_t> voice;
  for (size_t off = 0; off + 320 <= played.size(); off += 320) {
    if (std::all_of(played.begin() + static_cast<long>(off),
                    played.begin() + static_cast<long>(off + 320),
                    [](int16_t s) { return s == 0; }))
      continue;
    voice.insert(voice.end(), played.begin() + static_cast<long>(off),
                 played.begin() + static_cast<long>(off + 320));
  }
  ASSERT_EQ(voice.size(), expected.size());
  EXPECT_TRUE(voice == expected);
  EXPECT_GT(test::Power(voice.data(), voice.size()), 1e5);  // real speech came through
}

TEST_F(AudioEngineTest, DeviceNamesSelectDevicesAndRestartAnActiveEngineOnce) {
  // The fake's devices: "Default", "Fake Microphone Array (Built-in)",
  // "Fake Headset"; the default entry is never matched.
  const std::vector<std::string> names = Card->DeviceNames;
  const struct {
    std::string Name;
    int Index;
  } cases[] = {
      {"Fake Headset", 1},
      {"Fake Microphone Array (Built-in)", 0},
      {"Fake Microphone Array (Built-i", -1},             // 30 characters: too short
      {"Fake Microphone Array (Built-in) USB Audio", 0},  // longer: its first 31 match
      {"fake headset", -1},                               // case counts
      {"Default", -1},
      {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(TunaDxExt::FindDevice(names, c.Name), c.Index) << c.Name;

  Start();
  const int opens = Card->OpenCount();
  Mgr->SetMixerNameOfCapture("Fake Headset");
  EXPECT_EQ(Card->OpenCount(), opens + 1);
  EXPECT_EQ(Card->LastCaptureDevice(), 1);
  Mgr->SetMixerNameOfCapture("Fake Headset");  // unchanged: nothing happens
  Mgr->SetMixerNameOfCapture("");              // empty: stored, device kept
  EXPECT_EQ(Card->OpenCount(), opens + 1);
  EXPECT_EQ(Mgr->MixerNameOfCapture(), "");
  Mgr->SetActive(true);  // already on: no restart
  EXPECT_EQ(Card->OpenCount(), opens + 1);
  Mgr->SetMixerNameOfRender("No Such Device");  // no match: the system default
  EXPECT_EQ(Card->LastRenderDevice(), -1);
}

TEST_F(AudioEngineTest, StatusReportsListEverySpeakerAndTheCaptureState) {
  Mgr->AddUserVoiceChannel(3);
  Mgr->AddUserVoiceChannel(4);
  Mgr->AddUserVoiceChannel(3);  // twice: still one channel
  TJsonValue json = TJsonValue::Object();
  Mgr->GetBufferCurStatus(json);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.Members()) keys.push_back(k);
  const std::vector<std::string> want = {
      "CapActive",  "Mixer",      "MixAvIn",           "MixAvOut",           "DX",
      "Users",      "UserChSTID", "UserChBuf",         "UserChStreamGetSz",  "UserChStreamAvailSz",
      "UserChSTID", "UserChBuf",  "UserChStreamGetSz", "UserChStreamAvailSz"};
  EXPECT_EQ(keys, want);
  EXPECT_EQ(TCmdJsonObj::getInt(json, fdUsers), 2);
  EXPECT_EQ(TCmdJsonObj::getString(json, fdCapActive), "N");
  EXPECT_EQ(TCmdJsonObj::getInt(json, fdUserChBuf), 756);

  Start();
  TJsonValue on = TJsonValue::Object();
  Mgr->GetBufferCurStatus(on);
  EXPECT_EQ(TCmdJsonObj::getString(on, fdCapActive), "Y");
  ASSERT_GE(on.Members().size(), 3u);
  EXPECT_EQ(on.Members()[1].first, "CapBuf");
  EXPECT_EQ(on.Members()[2].first, "EncBuf");
  EXPECT_TRUE(Mgr->GetAECState());
}

TEST_F(AudioEngineTest, WithoutSpeakersNothingIsEncodedAndSwitchingOffEmptiesTheChannels) {
  int sent = 0;
  Mgr->SetOnSendDataAvailable([&](const void*, int32_t) { ++sent; });
  test::TSpeechLike talker(9000, 150, 2);
  const TStopBeforeLocals stop{Mgr};
  Card->SetNearSource([&](int16_t* f, int n) { talker(f, n); });
  Start();
  const uint32_t idleBefore = Mgr->getAudioCaptureTick();
  for (int i = 0; i < 18; ++i) TickSync();
  EXPECT_EQ(Mgr->Encoder().CapBufCount(), 0);  // dropped before the encoder
  EXPECT_GE(Mgr->getAudioCaptureTick(), idleBefore);
  EXPECT_EQ(sent, 0);

  // A speaker's buffered voice goes when the engine is switched off.
  Mgr->AddUserVoiceChannel(9);
  Mgr->ActiveUserVoiceCh(9, true);
  auto& ch = *Mgr->Channels().FindUser(9);
  std::vector<uint8_t> silencePacket(252, 0);
  ch.WaveStream().Write(std::vector<uint8_t>(640, 1).data(), 640);
  Mgr->SetActive(false);
  EXPECT_EQ(ch.WaveStream().GetSize(), 0);
  EXPECT_EQ(ch.RcvBufCount(), 0);
  Mgr->PushAudioRcvData(9, silencePacket.data(), 252);  // inactive engine: dropped
  EXPECT_EQ(ch.RcvBufCount(), 0);
}

}  // namespace
}  // namespace talk::meet
