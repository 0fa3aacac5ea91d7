// The meeting voice, per 20 ms frame and end to end:
//
//   encode   one wideband frame through our encoder object (the event, the
//            buffer it fills) beside a bare speex_encode_int call;
//   echo     one frame through our echo stage (reference pairing, echo
//            canceller, noise suppression, gain) beside bare SpeexDSP calls
//            doing the same work;
//   latency  from a sound at one client's microphone to its playout at the
//            other's loudspeaker: two engines on fake cards ticking in real
//            time, one's packets handed straight to the other's channel (no
//            network). The floor is one packet (120 ms) plus one playout
//            frame; the ratio says what the queues add.
//
// Each frame must cost well under its 20 ms; the ratios say what our
// wrapping costs beyond the library's own work.
#include <benchmark/benchmark.h>
#include <speex/speex.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "meeting/audio/audio_mgr.h"
#include "meeting/audio/dx_ext.h"
#include "meeting/audio/echo_processor.h"
#include "meeting/session/main_timer.h"
#include "meeting/voice/spx_codec.h"
#include "tests/support/audio/fake_backend.h"

namespace {

using namespace talk::meet;
using vorel::test::TFakeDuplexBackend;

std::map<std::string, double> gNsPerFrame;

std::vector<int16_t> Speech(int aFrames) {
  std::vector<int16_t> s(static_cast<size_t>(aFrames) * 320);
  double ph = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    ph += 2 * M_PI * (140 + 20 * std::sin(i / 9000.0)) / 16000;
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(h * ph) / h;
    s[i] = static_cast<int16_t>(6000 * v * (0.6 + 0.4 * std::sin(i / 2500.0)));
  }
  return s;
}

// The times per frame reach gNsPerFrame through the reporter below.
void Record(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
}

void BM_EncodeBare(benchmark::State& state) {
  const auto pcm = Speech(50);
  void* enc = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
  spx_int32_t v = 5;
  speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &v);
  v = 3;
  speex_encoder_ctl(enc, SPEEX_SET_COMPLEXITY, &v);
  SpeexBits bits;
  speex_bits_init(&bits);
  char out[200];
  size_t f = 0;
  for (auto _ : state) {
    speex_bits_reset(&bits);
    speex_encode_int(enc, const_cast<spx_int16_t*>(pcm.data() + (f++ % 50) * 320), &bits);
    benchmark::DoNotOptimize(speex_bits_write(&bits, out, sizeof out));
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(enc);
  Record(state);
}
BENCHMARK(BM_EncodeBare);

void BM_EncodeOurs(benchmark::State& state) {
  const auto pcm = Speech(50);
  TSpxEncoder enc;
  enc.Open();
  std::vector<uint8_t> sink;
  sink.reserve(64);
  enc.OnEncData = [&](const void* d, int32_t n, int32_t) {
    sink.assign(static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
  };
  size_t f = 0;
  for (auto _ : state) benchmark::DoNotOptimize(enc.EncodeFrame(pcm.data() + (f++ % 50) * 320));
  Record(state);
}
BENCHMARK(BM_EncodeOurs);

void BM_EchoBare(benchmark::State& state) {
  const auto far = Speech(50);
  std::vector<int16_t> mic(far.size()), out(320);
  for (size_t i = 0; i < far.size(); ++i)
    mic[i] = static_cast<int16_t>(far[(i + 16000 - 96) % far.size()] / 2);
  SpeexEchoState* echo = speex_echo_state_init(320, 3200);
  int rate = 16000;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  SpeexPreprocessState* pre = speex_preprocess_state_init(320, 16000);
  int on = 1;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  size_t f = 0;
  for (auto _ : state) {
    const size_t k = (f++ % 50) * 320;
    speex_echo_cancellation(echo, mic.data() + k, far.data() + k, out.data());
    speex_preprocess_run(pre, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
  Record(state);
}
BENCHMARK(BM_EchoBare);

void BM_EchoOurs(benchmark::State& state) {
  const auto far = Speech(50);
  std::vector<int16_t> mic(far.size()), out(320);
  for (size_t i = 0; i < far.size(); ++i)
    mic[i] = static_cast<int16_t>(far[(i + 16000 - 96) % far.size()] / 2);
  TEchoProcessor echo(kMeetingAudioSetting, TEchoOptions{});
  size_t f = 0;
  for (auto _ : state) {
    const size_t k = (f++ % 50) * 320;
    echo.Playback(far.data() + k);
    echo.Capture(mic.data() + k, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  Record(state);
}
BENCHMARK(BM_EchoOurs);

// Real time: both cards tick every 20 ms. Returns the ms from the first
// loud frame at A's microphone to the first sound out of B's loudspeaker.
double MeasureLatencyMs() {
  auto cardA = std::make_unique<TFakeDuplexBackend>();
  auto cardB = std::make_unique<TFakeDuplexBackend>();
  TFakeDuplexBackend* a = cardA.get();
  TFakeDuplexBackend* b = cardB.get();
  TAudioMgr engA(nullptr, std::move(cardA), true);
  TAudioMgr engB(nullptr, std::move(cardB), true);
  engA.AddUserVoiceChannel(2);  // someone to talk to
  engB.AddUserVoiceChannel(1);
  engB.ActiveUserVoiceCh(1, true);
  engA.SetOnSendDataAvailable([&](const void* d, int32_t n) { engB.PushAudioRcvData(1, d, n); });
  engA.SetActive(true);
  engB.SetActive(true);

  std::atomic<int64_t> tick{0}, talkFrom{-1};
  const auto speech = Speech(100);
  a->SetNearSource([&](int16_t* f, int n) {
    const int64_t t = tick.load();
    if (t < 25) return;  // half a second of silence first
    if (talkFrom.load() < 0) talkFrom.store(t);
    for (int i = 0; i < n; ++i) f[i] = speech[static_cast<size_t>((t * 320 + i) % 32000)];
  });
  auto due = std::chrono::steady_clock::now();
  int64_t heardAt = -1;
  for (int64_t t = 0; t < 150 && heardAt < 0; ++t) {
    tick.store(t);
    ProcessMainTimers();  // the devices' ready state
    a->Tick();
    b->Tick();
    const auto played = b->Played();
    for (size_t i = played.size() >= 320 ? played.size() - 320 : 0; i < played.size(); ++i)
      if (played[i] != 0) {
        heardAt = t;
        break;
      }
    due += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(due);
  }
  engA.SetActive(false);
  engB.SetActive(false);
  return heardAt < 0 || talkFrom.load() < 0 ? -1
                                            : 20.0 * static_cast<double>(heardAt - talkFrom.load());
}

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      const std::string name = r.benchmark_name();
      const double ns = r.GetAdjustedRealTime();
      if (name.find("EncodeBare") != std::string::npos) gNsPerFrame["encode_bare"] = ns;
      if (name.find("EncodeOurs") != std::string::npos) gNsPerFrame["encode_ours"] = ns;
      if (name.find("EchoBare") != std::string::npos) gNsPerFrame["echo_bare"] = ns;
      if (name.find("EchoOurs") != std::string::npos) gNsPerFrame["echo_ours"] = ns;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [](double ours, double bare) { return bare > 0 ? ours / bare : 0.0; };
  std::printf("\nper 20 ms frame      ours (us)   bare libspeex (us)   ratio   share of 20 ms\n");
  std::printf("encode             %10.1f   %18.1f   %5.2f   %5.2f %%\n",
              gNsPerFrame["encode_ours"] / 1e3, gNsPerFrame["encode_bare"] / 1e3,
              ratio(gNsPerFrame["encode_ours"], gNsPerFrame["encode_bare"]),
              gNsPerFrame["encode_ours"] / 2e5);
  std::printf("echo + preprocess  %10.1f   %18.1f   %5.2f   %5.2f %%\n",
              gNsPerFrame["echo_ours"] / 1e3, gNsPerFrame["echo_bare"] / 1e3,
              ratio(gNsPerFrame["echo_ours"], gNsPerFrame["echo_bare"]),
              gNsPerFrame["echo_ours"] / 2e5);
  const double latency = MeasureLatencyMs();
  const double floor = 120.0 + 20.0;
  std::printf(
      "\ncapture to playout latency: %.0f ms (floor: one packet and one playout frame, %.0f ms; "
      "ratio %.2f)\n",
      latency, floor, latency > 0 ? latency / floor : 0.0);
  benchmark::Shutdown();
  return latency > 0 ? 0 : 1;
}
