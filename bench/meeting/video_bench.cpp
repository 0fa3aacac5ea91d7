// The meeting video, per 640 x 480 camera picture:
//
//   encode  one picture through our encoder object (BMP in, frame header in
//           front, a pooled output stream) beside a bare xvid_encore call on
//           the same pixels into a plain buffer;
//   decode  one picture through our decoder object (the bitstream's size
//           check, the padded copy, the BMP out) beside a bare xvid_decore
//           call into a plain buffer.
//
// Both sides use the same library, settings (quality level 4: 24 fps,
// quantiser 6, key frame every 240) and a moving synthetic pattern. After
// the runs a table gives pictures per second and the ratio ours / bare; a
// camera needs 24 per second.
#include <benchmark/benchmark.h>
#include <xvid.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "meeting/streams/stream_pool.h"
#include "meeting/video/video_capture_device.h"
#include "meeting/video/xvid_bmp.h"
#include "meeting/wire/frame.h"
#include "tests/support/synthetic_camera.h"

namespace {

using namespace talk::meet;
using vorel::test::TSyntheticCamera;

constexpr int kW = 640, kH = 480, kPictures = 24;
std::map<std::string, double> gNsPerPicture;

// kPictures BMP files of the moving pattern.
const std::vector<std::unique_ptr<talk::TBmpMemoryStream>>& Pictures() {
  static const auto pics = [] {
    std::vector<std::unique_ptr<talk::TBmpMemoryStream>> v;
    TVideoPicture p;
    for (uint32_t i = 0; i < kPictures; ++i) {
      TSyntheticCamera::RenderPattern(i * 2, kW, kH, p);
      auto bmp = std::make_unique<talk::TBmpMemoryStream>();
      bmp->SetBitmapSize(kW, kH, 4);
      const size_t row = size_t(kW) * 4;
      for (int y = 0; y < kH; ++y)
        std::memcpy(bmp->GetDataPtr() + row * size_t(y), p.Bgra.data() + row * size_t(kH - 1 - y),
                    row);
      v.push_back(std::move(bmp));
    }
    return v;
  }();
  return pics;
}

TxvidCore& Core() {
  static TxvidCore core;
  static const bool inited = (core.init(), true);
  (void)inited;
  return core;
}

void* BareEncoder() {
  xvid_enc_create_t c;
  std::memset(&c, 0, sizeof c);
  c.version = XVID_VERSION;
  c.profile = XVID_PROFILE_ARTS_L1;
  c.width = kW;
  c.height = kH;
  c.max_key_interval = 240;
  c.fincr = 1;
  c.fbase = 24;
  xvid_encore(nullptr, XVID_ENC_CREATE, &c, nullptr);
  return c.handle;
}

int BareEncode(void* aHandle, const talk::TBmpMemoryStream& aBmp, std::vector<uint8_t>& aOut) {
  xvid_enc_frame_t f;
  std::memset(&f, 0, sizeof f);
  f.version = XVID_VERSION;
  f.vol_flags = 13;
  f.vop_flags = 20;
  f.motion = 20;
  f.quant = 6;
  f.bitstream = aOut.data();
  f.length = int(aOut.size());
  f.input.csp = XVID_CSP_BGRA;
  f.input.plane[0] = const_cast<uint8_t*>(aBmp.Memory() + 54);
  f.input.stride[0] = kW * 4;
  return xvid_encore(aHandle, XVID_ENC_ENCODE, &f, nullptr);
}

// The bitstreams of the pictures, encoded once.
const std::vector<std::vector<uint8_t>>& Bitstreams() {
  static const auto streams = [] {
    std::vector<std::vector<uint8_t>> v;
    void* h = BareEncoder();
    std::vector<uint8_t> out(EncoderOutputCapacity(xmemSmall));
    for (const auto& p : Pictures()) {
      const int n = BareEncode(h, *p, out);
      v.emplace_back(out.begin(), out.begin() + std::max(n, 0));
    }
    xvid_encore(h, XVID_ENC_DESTROY, nullptr, nullptr);
    return v;
  }();
  return streams;
}

void BM_EncodeOurs(benchmark::State& state) {
  auto* enc = Core().AddEncoder(std::make_unique<TXvidBmpEncoder>(Core(), xmemSmall));
  enc->init(kW, kH, 24, 6, 240);
  const uint8_t head[talk::kFrameHeadSize] = {};
  Pictures();  // rendered before the clock runs
  size_t i = 0;
  for (auto _ : state) {
    bool key = false;
    auto out = enc->EncodeBmp(*Pictures()[i++ % kPictures], head, talk::kFrameHeadSize, key);
    benchmark::DoNotOptimize(out.get());
    talk::gStreamPool().FreeBinStream(out);
  }
  state.SetItemsProcessed(state.iterations());
  Core().RemoveEncoder(enc);
}
BENCHMARK(BM_EncodeOurs)->Unit(benchmark::kMillisecond);

void BM_EncodeBare(benchmark::State& state) {
  Core();  // the library initialised the same way
  void* h = BareEncoder();
  std::vector<uint8_t> out(EncoderOutputCapacity(xmemSmall));
  Pictures();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(BareEncode(h, *Pictures()[i++ % kPictures], out));
  state.SetItemsProcessed(state.iterations());
  xvid_encore(h, XVID_ENC_DESTROY, nullptr, nullptr);
}
BENCHMARK(BM_EncodeBare)->Unit(benchmark::kMillisecond);

// Decoding restarts with the key frame at the start of each round.
void BM_DecodeOurs(benchmark::State& state) {
  TXvidBmpDecoder dec(Core(), xmemSmall);
  dec.init(kW, kH, 24, 6);
  Bitstreams();  // encoded before the clock runs
  size_t i = 0;
  for (auto _ : state) {
    const auto& bits = Bitstreams()[i++ % kPictures];
    benchmark::DoNotOptimize(dec.Decode(bits.data(), bits.size()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeOurs)->Unit(benchmark::kMillisecond);

void BM_DecodeBare(benchmark::State& state) {
  Core();
  xvid_dec_create_t c;
  std::memset(&c, 0, sizeof c);
  c.version = XVID_VERSION;
  c.width = kW;
  c.height = kH;
  xvid_decore(nullptr, XVID_DEC_CREATE, &c, nullptr);
  std::vector<uint8_t> picture(size_t(kW) * kH * 4);
  Bitstreams();
  size_t i = 0;
  for (auto _ : state) {
    auto& bits = const_cast<std::vector<uint8_t>&>(Bitstreams()[i++ % kPictures]);
    xvid_dec_frame_t f;
    std::memset(&f, 0, sizeof f);
    f.version = XVID_VERSION;
    f.bitstream = bits.data();
    f.length = int(bits.size());
    f.output.csp = XVID_CSP_BGRA;
    f.output.plane[0] = picture.data();
    f.output.stride[0] = kW * 4;
    benchmark::DoNotOptimize(xvid_decore(c.handle, XVID_DEC_DECODE, &f, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
  xvid_decore(c.handle, XVID_DEC_DESTROY, nullptr, nullptr);
}
BENCHMARK(BM_DecodeBare)->Unit(benchmark::kMillisecond);

class TVideoRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      const std::string name = r.benchmark_name();
      const double ns = r.GetAdjustedRealTime() * 1e6;  // reported in ms
      for (const char* k : {"EncodeOurs", "EncodeBare", "DecodeOurs", "DecodeBare"})
        if (name.find(k) != std::string::npos) gNsPerPicture[k] = ns;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TVideoRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto fps = [](double ns) { return ns > 0 ? 1e9 / ns : 0.0; };
  auto ratio = [](double ours, double bare) { return bare > 0 ? ours / bare : 0.0; };
  std::printf("\n640 x 480 picture   ours (fps)   bare xvidcore (fps)   time ratio ours / bare\n");
  for (const char* what : {"Encode", "Decode"}) {
    const double ours = gNsPerPicture[std::string(what) + "Ours"];
    const double bare = gNsPerPicture[std::string(what) + "Bare"];
    std::printf("%-18s %10.1f   %19.1f   %5.2f\n", what, fps(ours), fps(bare), ratio(ours, bare));
  }
  benchmark::Shutdown();
  return Core().Inited() ? 0 : 1;
}
