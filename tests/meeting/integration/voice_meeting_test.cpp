// Voice between two clients through the loopback meeting server: each has
// the real audio engine on a fake sound card and the real UDP transport;
// what one says reaches the other's speaker channel by way of the stream
// server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/runtime/main_thread.h"
#include "meeting/audio/audio_mgr.h"
#include "meeting/session/plugin_va_meeting.h"
#include "meeting/voice/stream_prc.h"
#include "meeting/voice/stream_sender.h"
#include "tests/meeting/audio/voice_test_util.h"
#include "tests/meeting/integration/meeting_test_support.h"
#include "tests/support/audio/fake_backend.h"
#include "tests/support/manual_clock.h"
#include "tests/support/peer_process.h"

namespace talk::meet {
namespace {

using vorel::test::TFakeDuplexBackend;

using namespace std::chrono_literals;

// A participant: the session, and its voice engine and transport.
struct TVoiceClient : test::TTestClient {
  using TTestClient::TTestClient;
  ~TVoiceClient() {
    Pump.reset();
    Sender.reset();
    Engine.reset();
  }

  // The voice path, once joined: the engine hears aOther.
  void StartVoice(uint16_t aOther) {
    auto card = std::make_unique<TFakeDuplexBackend>();
    Card = card.get();
    Engine = std::make_unique<TAudioMgr>(nullptr, std::move(card), false);
    Engine->AddUserVoiceChannel(aOther);
    Engine->ActiveUserVoiceCh(aOther, true);
    Engine->SetActive(true);
    Room.Active = [this] { return Mgr->Active.load(); };
    Room.MeetID = [this] { return Mgr->Me._MeetID; };
    Room.STID = [this] { return Mgr->Me._STID; };
    Sender = std::make_unique<TStreamSender>(nullptr, *Engine);
    Sender->setSrvHost(Mgr->Me._StreamSvrIP);
    Sender->setSrvPort(Mgr->Me._StreamSvrPort ? Mgr->Me._StreamSvrPort : 9023);
    Sender->SetActive(true);
    Pump = std::make_unique<TStreamPrc>(Room, *Sender);
  }

  TFakeDuplexBackend* Card = nullptr;
  std::unique_ptr<TAudioMgr> Engine;
  TStreamRoomFns Room;
  std::unique_ptr<TStreamSender> Sender;
  std::unique_ptr<TStreamPrc> Pump;
};

class VoiceMeetingTest : public test::TMeetingManualClockTest {
 protected:
  void SetUp() override {
    UseDataDir("voice_data");
    ASSERT_TRUE(StartServer());
  }
};

TEST_F(VoiceMeetingTest, WhatOneClientSaysIsDecodedAtTheOther) {
  TVoiceClient a("vera@example.com", Host);
  ASSERT_TRUE(a.Meeting->makeMeetingRoom());
  ASSERT_TRUE(Pump([&] { return a.Joined(); }));
  TVoiceClient b("walt@example.com", Host);
  ASSERT_TRUE(b.Meeting->joinMeetingRoom(Host, "1000"));
  ASSERT_TRUE(Pump([&] { return b.Joined(); }));
  ASSERT_EQ(a.Mgr->Me._StreamSvrIP, Address(2));

  a.StartVoice(b.Mgr->Me._STID);
  b.StartVoice(a.Mgr->Me._STID);
  // Time moves on until both pumps have pinged (every 3 s), so the stream
  // server knows where each client listens.
  const std::string pingA = "UDPPING " + std::to_string(a.Mgr->Me._STID) + " 1000",
                    pingB = "UDPPING " + std::to_string(b.Mgr->Me._STID) + " 1000";
  ASSERT_TRUE(Pump([&] {
    Clock.Advance(500ms);
    return Server.HasLine(pingA) && Server.HasLine(pingB);
  }));

  // Vera talks into her microphone; Walt's channel for her decodes it,
  // his engine mixes it and his loudspeaker plays speech. Voice is not
  // retransmitted, so she keeps talking. Walt's device starts playing once
  // his card has played a chunk and the device's 50 ms check has seen it.
  test::TSpeechLike talker(9000, 150, 21);
  a.Card->SetNearSource([&](int16_t* f, int n) { talker(f, n); });
  const int32_t vera = a.Mgr->Me._STID;
  size_t voiced = 0;
  double loudest = 0;
  ASSERT_TRUE(Pump([&] {
    a.Card->Tick(6);  // 120 ms of speech
    Clock.Advance(120ms);
    while (test::SpeakerStreamBytes(*b.Engine, vera) >= 640) {
      b.Engine->Mixer().MixOnce();
      b.Card->Tick();
    }
    b.Card->Tick();
    // The 120 ms pieces of what he heard that are not silence.
    const std::vector<int16_t> played = b.Card->Played();
    voiced = 0;
    loudest = 0;
    for (size_t off = 0; off + 1920 <= played.size(); off += 1920) {
      const double power = test::Power(played.data() + off, 1920);
      if (power > 0) ++voiced;
      loudest = std::max(loudest, power);
    }
    return voiced >= 3 && loudest > 1e5;
  })) << "voiced "
      << voiced << ", loudest " << loudest;
  // The stream server relayed Vera's voice to Walt.
  EXPECT_TRUE(Server.WaitForLine("VOICE " + std::to_string(vera) + " 1000 1"));
  // Walt said nothing: Vera's channel for him has decoded nothing (her
  // engine mixes nothing, so a decoded block would wait in its stream).
  EXPECT_EQ(test::SpeakerStreamBytes(*a.Engine, b.Mgr->Me._STID), 0);
}

}  // namespace
}  // namespace talk::meet
