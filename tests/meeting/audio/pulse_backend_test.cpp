// The PulseAudio backend against a PulseAudio server of the test's own
// (TPulseServer: a private runtime folder and socket, a null sink and a null
// source). What the backend plays into the sink comes back on the sink's
// monitor, which the server also offers as a source of its own ("Loopback").
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "meeting/audio/duplex_backend.h"
#include "meeting/audio/dx_ext.h"
#include "tests/meeting/audio/voice_test_util.h"
#include "tests/support/pulse_server.h"

namespace talk::meet {
namespace {

class PulseBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Pulse.Address().empty()) GTEST_SKIP() << Pulse.Error();
    Server = Pulse.Address();
  }

  // The monitor of the null sink as a source that the device lists show
  // (they leave monitors out).
  vorel::test::TPulseServer Pulse{
      {"module-remap-source source_name=vorel_loop "
       "master=vorel_sink.monitor "
       "source_properties=device.description=Loopback"}};
  std::string Server;
};

TEST_F(PulseBackendTest, WhatIsPlayedIsCapturedFromTheSinksMonitor) {
  auto backend = MakePulseDuplexBackend(Server);
  const auto renders = backend->RenderDevices();
  ASSERT_GE(renders.size(), 2u) << "the default entry and the null sink";
  EXPECT_EQ(renders[0], "Default");
  const auto captures = backend->CaptureDevices();
  EXPECT_EQ(captures.at(0), "Default");
  const auto loop = std::find(captures.begin(), captures.end(), "Loopback");
  ASSERT_NE(loop, captures.end());

  // Entry i of the list is device i - 1 (entry 0 is the default).
  backend->Open(kMeetingAudioSetting, static_cast<int>(loop - captures.begin()) - 1, 0);
  // Play a 1 kHz tone for a second while capturing.
  std::vector<int16_t> tone(320), in(320);
  double peak = 0;
  int64_t n = 0;
  std::thread player([&] {
    for (int f = 0; f < 50; ++f) {
      for (int i = 0; i < 320; ++i, ++n)
        tone[static_cast<size_t>(i)] = static_cast<int16_t>(
            12000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(n) / 16000.0));
      if (!backend->Write(tone.data(), 640)) break;
    }
  });
  for (int f = 0; f < 60; ++f) {
    ASSERT_TRUE(backend->Read(in.data(), 640));
    peak = std::max(peak, test::Power(in.data(), in.size()));
  }
  player.join();
  EXPECT_GE(backend->PlaybackLatencyBytes(), 0);
  backend->Interrupt();
  EXPECT_FALSE(backend->Read(in.data(), 640));
  backend->Close();
  // A 12,000-peak sine has a power of 7.2e7; the monitor gives it back
  // resampled, so a tenth of it is plenty to tell it from silence.
  EXPECT_GT(peak, 7.2e6);
}

TEST_F(PulseBackendTest, TheDuplexDeviceRunsOnPulseAudio) {
  TunaDxWaveDuplex device(MakePulseDuplexBackend(Server), kMeetingAudioSetting);
  std::atomic<int> captured{0}, reports{0};
  device.OnDataAvailable = [&](const void*, int32_t n) {
    EXPECT_EQ(n, 640);
    captured.fetch_add(1);
  };
  device.OnFeedDone = [&](int32_t) { reports.fetch_add(1); };
  EXPECT_EQ(TunaDxExt(device).RenderDevIDForDX("No Such Sink"), -1);
  ASSERT_TRUE(device.Open());
  // Playback may be fed only once the monitor timer has seen the device
  // play: not yet, as that timer runs on this thread.
  EXPECT_TRUE(device.Active());
  EXPECT_FALSE(device.Enabled());
  ASSERT_TRUE(test::WaitUntil([&] { return device.Enabled() && captured > 5 && reports > 5; }));
  device.Close();
  EXPECT_FALSE(device.Enabled());
  EXPECT_FALSE(device.Active());
}

TEST(PulseBackend, AServerThatIsNotThereFailsTheOpenWithAText) {
  auto backend = MakePulseDuplexBackend("unix:/nonexistent/vorel/native");
  EXPECT_EQ(backend->CaptureDevices().size(), 1u);  // only the default entry
  EXPECT_THROW(backend->Open(kMeetingAudioSetting, -1, -1), std::runtime_error);
  TunaDxWaveDuplex device(MakePulseDuplexBackend("unix:/nonexistent/vorel/native"),
                          kMeetingAudioSetting);
  EXPECT_FALSE(device.Open());
  EXPECT_FALSE(device.Active());
  EXPECT_FALSE(device.Enabled());
}

}  // namespace
}  // namespace talk::meet
