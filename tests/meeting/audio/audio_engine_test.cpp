// The audio engine on the fake sound card: the playback writable state, the
// round trip from the encoder through a speaker channel and the mixer to the
// loudspeaker, the speaker channels (decoding, reception switch, receive
// FIFO), device choice by name and the status reports. What a speaker's
// channel does shows in what the loudspeaker plays, compared with what a
// fresh Speex decoder makes of the same packets, and in the log.
#include <gtest/gtest.h>
#include <speex/speex.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/runtime/logger.h"
#include "meeting/audio/audio_mgr.h"
#include "meeting/audio/dx_ext.h"
#include "meeting/audio/wave_mixer.h"
#include "meeting/voice/spx_codec.h"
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

  // The log so far, and how often it says aPart.
  std::string LogText() const {
    std::string all;
    for (const auto& f : std::filesystem::directory_iterator(LogDir.path()))
      all += vorel::test::ReadBytes(f.path());
    return all;
  }
  static size_t CountIn(const std::string& aText, const std::string& aPart) {
    size_t n = 0;
    for (size_t at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + 1))
      ++n;
    return n;
  }
  size_t LogCount(const std::string& aPart) const { return CountIn(LogText(), aPart); }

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

  using TFrame = std::vector<int16_t>;  // 20 ms: 320 samples
  using TPacket = std::vector<uint8_t>;

  // aCount packets of speech as a peer's encoder sends them (120 ms each).
  static std::vector<TPacket> SpeechPackets(int aCount, uint32_t aSeed) {
    TSpxEncoder enc;
    enc.Open();
    TPacket bytes;
    enc.OnEncData = [&](const void* d, int32_t n, int32_t) {
      bytes.insert(bytes.end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
    };
    test::TSpeechLike talker(9000, 120.0 + 7.0 * aSeed, aSeed);
    std::vector<TPacket> packets;
    TFrame frame(320);
    for (int k = 0; k < aCount; ++k) {
      for (int f = 0; f < 6; ++f) {
        talker(frame.data(), 320);
        enc.EncodeFrame(frame.data());
      }
      EXPECT_EQ(bytes.size(), 252u);
      packets.push_back(std::move(bytes));
      bytes.clear();
    }
    return packets;
  }
  // aPacket with its piece aPiece (of six) made of ones: it does not decode.
  static TPacket Corrupt(TPacket aPacket, int aPiece) {
    std::memset(aPacket.data() + 42 * aPiece, 0xFF, 42);
    return aPacket;
  }
  // What a fresh Speex decoder makes of aPackets in order, straight from
  // the library; a piece that does not decode is silence.
  static std::vector<TFrame> Decoded(const std::vector<TPacket>& aPackets) {
    std::vector<TFrame> frames;
    void* dec = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    SpeexBits bits;
    speex_bits_init(&bits);
    for (const auto& p : aPackets) {
      for (int f = 0; f < 6; ++f) {
        TFrame out(320);
        speex_bits_read_from(&bits, reinterpret_cast<const char*>(p.data() + 42 * f), 42);
        if (speex_decode_int(dec, &bits, out.data()) != 0) std::fill(out.begin(), out.end(), 0);
        frames.push_back(std::move(out));
      }
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(dec);
    return frames;
  }
  static bool Silent(const TFrame& aFrame) {
    return std::all_of(aFrame.begin(), aFrame.end(), [](int16_t v) { return v == 0; });
  }

  // Hands aPacket to speaker aSTID as the UDP pump does and waits until its
  // decoded block is in the speaker's stream, which is empty before.
  void Receive(int32_t aSTID, const TPacket& aPacket) {
    ASSERT_EQ(test::SpeakerStreamBytes(*Mgr, aSTID), 0);
    Mgr->PushAudioRcvData(aSTID, aPacket.data(), static_cast<int32_t>(aPacket.size()));
    ASSERT_TRUE(WaitUntil([&] { return test::SpeakerStreamBytes(*Mgr, aSTID) == 3840; }));
  }
  // Mixes and plays 120 ms, 20 ms at a time.
  void PlayBlock() {
    for (int f = 0; f < 6; ++f) {
      ASSERT_TRUE(Mgr->Mixer().MixOnce());
      TickSync();
    }
  }
  // The 20 ms chunks the loudspeaker played, in order, after the card has
  // played out what is queued; silence left out.
  std::vector<TFrame> PlayedVoice() {
    for (int i = 0; i < 12; ++i) TickSync();
    const std::vector<int16_t> played = Card->Played();
    std::vector<TFrame> voice;
    for (size_t off = 0; off + 320 <= played.size(); off += 320) {
      TFrame chunk(played.begin() + static_cast<long>(off),
                   played.begin() + static_cast<long>(off + 320));
      if (!Silent(chunk)) voice.push_back(std::move(chunk));
    }
    return voice;
  }

  // A remote speaker whose voice is numbered: the n-th 20 ms of what it
  // says (from 0) carries the mark FirstMark + n. The frames are what a
  // fresh decoder makes of its packets, each one loud and unlike the rest.
  struct TSpeaker {
    int32_t STID;
    int16_t FirstMark;
    std::vector<TPacket> Packets;
    std::vector<TFrame> Frames;
    size_t Next = 0;
  };
  TSpeaker& Speaker(int32_t aSTID, int16_t aFirstMark, int aPackets) {
    TSpeaker s{aSTID, aFirstMark, SpeechPackets(aPackets, static_cast<uint32_t>(aSTID)), {}};
    s.Frames = Decoded(s.Packets);
    for (size_t i = 0; i < s.Frames.size(); ++i) {
      EXPECT_GT(test::Power(s.Frames[i].data(), 320), 1e3) << i;
      EXPECT_TRUE(Marks.emplace(s.Frames[i], static_cast<int16_t>(aFirstMark + i)).second) << i;
    }
    Speakers.push_back(std::move(s));
    return Speakers.back();
  }
  // aSpeaker's next 20 ms mixed: its next packet is received when its
  // stream has run dry.
  void MixMarked(TSpeaker& aSpeaker) {
    if (aSpeaker.Next % 6 == 0) Receive(aSpeaker.STID, aSpeaker.Packets.at(aSpeaker.Next / 6));
    ++aSpeaker.Next;
    ASSERT_TRUE(Mgr->Mixer().MixOnce());
  }
  // The marks the loudspeaker played, in order (-1: a chunk no speaker said).
  std::vector<int16_t> PlayedMarks() {
    std::vector<int16_t> marks;
    for (const TFrame& chunk : PlayedVoice()) {
      const auto it = Marks.find(chunk);
      marks.push_back(it == Marks.end() ? int16_t{-1} : it->second);
    }
    return marks;
  }

  vorel::test::TestDir LogDir{"audio_engine"};
  TFakeDuplexBackend* Card = nullptr;
  std::unique_ptr<TAudioMgr> Mgr;
  std::deque<TSpeaker> Speakers;
  std::map<TFrame, int16_t> Marks;
};

// Chunk marks 1 to 16: the device holds 9; a report of more than 8 queued
// stops writing (10 and 11 are dropped); draining to 8 puts writing on
// standby, which drops three more chunks (12 to 14) before writing again.
TEST_F(AudioEngineTest, AnOverfullPlaybackQueueStopsWritingAndThreeChunksAreDroppedAfterItDrains) {
  Mgr->AddUserVoiceChannel(5);  // the mixer mixes only while it has a stream
  Mgr->ActiveUserVoiceCh(5, true);
  TSpeaker& five = Speaker(5, 1, 3);
  Start();
  for (int m = 1; m <= 9; ++m) MixMarked(five);
  TickSync();  // the report finds 10 chunks queued: writing stops
  MixMarked(five);
  MixMarked(five);
  TickSync();  // 9 queued: still stopped
  TickSync();  // 8: standby
  for (int m = 12; m <= 16; ++m) MixMarked(five);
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
  TSpeaker& five = Speaker(5, 1, 2);
  TSpeaker& six = Speaker(6, 21, 1);
  Start();
  for (int m = 1; m <= 9; ++m) MixMarked(five);
  TickSync();  // writing stops
  Mgr->DelUserVoiceChannel(5);
  EXPECT_FALSE(Mgr->Mixer().MixOnce());  // no stream left: nothing to mix
  for (int i = 0; i < 12; ++i) TickSync();
  Mgr->AddUserVoiceChannel(6);
  Mgr->ActiveUserVoiceCh(6, true);
  MixMarked(six);
  MixMarked(six);
  TickSync();  // the first report since the mixer came back: standby
  for (int m = 23; m <= 26; ++m) MixMarked(six);
  EXPECT_EQ(PlayedMarks(), (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 26}));
}

TEST_F(AudioEngineTest, VoiceRoundTripPlaysExactlyWhatADirectSpeexDecodeGives) {
  Mgr->AddUserVoiceChannel(7);
  Mgr->ActiveUserVoiceCh(7, true);
  std::mutex lock;
  std::vector<TPacket> packets;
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
  std::vector<TPacket> sent;
  {
    std::lock_guard g(lock);
    sent.assign(packets.begin(), packets.begin() + kPackets);
  }
  for (const auto& p : sent) ASSERT_EQ(p.size(), 252u);

  // Back in through the speaker channel, out through the mixer and the card.
  for (const auto& p : sent) {
    Receive(7, p);
    PlayBlock();
  }
  // The loudspeaker played the same packets through libspeex directly.
  const std::vector<TFrame> expected = Decoded(sent);
  for (const TFrame& f : expected) ASSERT_FALSE(Silent(f));
  const std::vector<TFrame> voice = PlayedVoice();
  ASSERT_EQ(voice.size(), expected.size());
  EXPECT_TRUE(voice == expected);
  double power = 0;
  for (const TFrame& f : voice) power += test::Power(f.data(), f.size());
  EXPECT_GT(power / static_cast<double>(voice.size()), 1e5);  // real speech came through
}

TEST_F(AudioEngineTest, APieceThatDoesNotDecodePlaysAsSilenceNotAsTheLastBlock) {
  Mgr->AddUserVoiceChannel(4);
  Mgr->ActiveUserVoiceCh(4, true);
  Start();
  // Speech, then a block whose third piece is corrupt.
  std::vector<TPacket> packets = SpeechPackets(2, 4);
  packets[1] = Corrupt(packets[1], 2);
  const std::vector<TFrame> frames = Decoded(packets);
  ASSERT_TRUE(Silent(frames[8]));
  for (const TPacket& p : packets) {
    Receive(4, p);
    PlayBlock();
  }
  // Every other piece plays, and in the corrupt one's place the previous
  // block's third piece (left in the decode buffer) does not.
  std::vector<TFrame> expected;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i == 8) continue;
    ASSERT_FALSE(Silent(frames[i])) << i;
    expected.push_back(frames[i]);
  }
  EXPECT_TRUE(PlayedVoice() == expected);
  ASSERT_TRUE(WaitUntil([&] { return LogCount("piece not decoded. STID : 4 piece : 2") == 1; }));
  EXPECT_EQ(LogCount("piece not decoded"), 1u);
}

// A packet's block waits in the stream until it is played, and the stream
// refuses the next block meanwhile: the blocks a channel decodes while its
// stream is full are the blocks the log says it dropped. A packet with a
// corrupt piece shows when the channel has come to it.
TEST_F(AudioEngineTest, ChannelsReceiveOnlyWhenSwitchedOnAndKeepAtMostThreePackets) {
  Mgr->AddUserVoiceChannel(6);
  Start();
  const std::vector<TPacket> p = SpeechPackets(9, 6);
  const TPacket probe = Corrupt(p[8], 2);
  const std::string dropped = "stream full, block dropped. STID : 6";
  const std::string failed = "piece not decoded. STID : 6";
  // Sends the probe and waits until the channel has decoded it (and
  // dropped it): all sent before it has been decoded by then. Gives the
  // blocks dropped so far, the probe's own included.
  size_t probes = 0;
  auto droppedWithProbe = [&] {
    Mgr->PushAudioRcvData(6, probe.data(), 252);
    ++probes;
    size_t n = 0;
    EXPECT_TRUE(WaitUntil([&] {
      const std::string text = LogText();
      const size_t last = text.rfind(failed);
      if (CountIn(text, failed) != probes || text.find(dropped, last) == std::string::npos)
        return false;
      n = CountIn(text, dropped);
      return true;
    }));
    return n;
  };

  // Created inactive: dropped. A packet taken would be decoded before the
  // next, and change what the decoder makes of it.
  for (int i = 0; i < 3; ++i) Mgr->PushAudioRcvData(6, p[0].data(), 252);
  Mgr->PushAudioRcvData(99, p[0].data(), 252);  // nobody: dropped
  Mgr->ActiveUserVoiceCh(6, true);
  Receive(6, p[1]);  // fills the stream until it is played
  // Switched off: dropped.
  Mgr->ActiveUserVoiceCh(6, false);
  for (int i = 0; i < 3; ++i) Mgr->PushAudioRcvData(6, p[0].data(), 252);
  Mgr->ActiveUserVoiceCh(6, true);
  EXPECT_EQ(droppedWithProbe(), 1u);

  // The decoding thread waits on the decode lock after taking at most one
  // packet. Of five packets the FIFO keeps three, empties itself for the
  // fourth and then takes the fifth: two are decoded, the first and the
  // fifth or the fourth and the fifth.
  {
    std::lock_guard hold(gUserChDecSyncObjForSpeex);
    for (int i = 2; i <= 6; ++i) Mgr->PushAudioRcvData(6, p[static_cast<size_t>(i)].data(), 252);
  }
  EXPECT_EQ(droppedWithProbe(), 1u + 2u + 1u);

  // Switching on empties the FIFO: of two packets before and one after,
  // only the thread's own (if it took one) and the last are decoded.
  {
    std::lock_guard hold(gUserChDecSyncObjForSpeex);
    Mgr->PushAudioRcvData(6, p[2].data(), 252);
    Mgr->PushAudioRcvData(6, p[3].data(), 252);
    Mgr->ActiveUserVoiceCh(6, false);
    Mgr->ActiveUserVoiceCh(6, true);
    Mgr->PushAudioRcvData(6, p[4].data(), 252);
  }
  const size_t now = droppedWithProbe() - 4;
  EXPECT_TRUE(now == 1 + 1 || now == 2 + 1) << now;

  // The stream still holds the first packet switched on, decoded by a
  // fresh decoder: nothing that came before reached the channel.
  PlayBlock();
  EXPECT_TRUE(PlayedVoice() == Decoded({p[1]}));

  // Adding the same STID again keeps the one channel and clears it.
  TUserVoiceCh* const ch = Mgr->Channels().FindUser(6);
  Receive(6, p[5]);
  Mgr->AddUserVoiceChannel(6);
  EXPECT_EQ(Mgr->Channels().Count(), 1);
  EXPECT_EQ(Mgr->Channels().FindUser(6), ch);
  EXPECT_EQ(test::SpeakerStreamBytes(*Mgr, 6), 0);

  // Each channel's stream is mixed while it is there.
  Mgr->AddUserVoiceChannel(7);
  Mgr->DelUserVoiceChannel(6);
  EXPECT_TRUE(Mgr->Mixer().MixOnce());  // channel 7's stream is mixed
  Mgr->DelUserVoiceChannel(7);
  EXPECT_FALSE(Mgr->Mixer().MixOnce());  // no stream left: nothing to mix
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

  // A speaker's buffered voice goes when the engine is switched off, and
  // what comes while it is off is dropped.
  Mgr->AddUserVoiceChannel(9);
  Mgr->ActiveUserVoiceCh(9, true);
  const std::vector<TPacket> p = SpeechPackets(3, 9);
  Receive(9, p[0]);
  Mgr->SetActive(false);
  EXPECT_EQ(test::SpeakerStreamBytes(*Mgr, 9), 0);
  Mgr->PushAudioRcvData(9, p[1].data(), 252);  // inactive engine: dropped
  Start();
  Receive(9, p[2]);
  PlayBlock();
  const std::vector<TFrame> frames = Decoded({p[0], p[2]});
  EXPECT_TRUE(PlayedVoice() == std::vector<TFrame>(frames.begin() + 6, frames.end()));
}

}  // namespace
}  // namespace talk::meet
