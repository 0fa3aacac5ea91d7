// Pictures and measures shared by the video tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "foundation/runtime/logger.h"
#include "meeting/streams/stream_pool.h"
#include "meeting/video/video_capture_device.h"
#include "tests/foundation/test_support.h"
#include "tests/support/synthetic_camera.h"

namespace talk::meet {
// The tests of the meeting code take the synthetic camera by its short name.
using vorel::test::TSyntheticCamera;
}  // namespace talk::meet

namespace talk::meet::test {

// A BMP file image (32-bit, rows bottom-up) of a top-down picture.
inline std::unique_ptr<TBmpMemoryStream> ToBmp(const TVideoPicture& aPic) {
  auto bmp = std::make_unique<TBmpMemoryStream>();
  bmp->SetBitmapSize(aPic.Width, aPic.Height, 4);
  const size_t row = static_cast<size_t>(aPic.Width) * 4;
  for (int y = 0; y < aPic.Height; ++y)
    std::copy_n(aPic.Bgra.data() + row * static_cast<size_t>(aPic.Height - 1 - y), row,
                bmp->GetDataPtr() + row * static_cast<size_t>(y));
  return bmp;
}

inline TVideoPicture Pattern(uint32_t aIndex, int aWidth, int aHeight) {
  TVideoPicture p;
  TSyntheticCamera::RenderPattern(aIndex, aWidth, aHeight, p);
  return p;
}

inline TVideoPicture Noise(int aWidth, int aHeight, uint32_t aSeed) {
  TVideoPicture p;
  p.Width = aWidth;
  p.Height = aHeight;
  p.Bgra.resize(static_cast<size_t>(aWidth) * static_cast<size_t>(aHeight) * 4);
  std::mt19937 rng(aSeed);
  // Grey noise: every sample of the luma plane differs, and the colour
  // planes (kept at a quarter of the resolution) carry no loss of their own.
  for (size_t i = 0; i < p.Bgra.size(); i += 4) {
    const auto v = static_cast<uint8_t>(rng());
    p.Bgra[i] = p.Bgra[i + 1] = p.Bgra[i + 2] = v;
    p.Bgra[i + 3] = 255;
  }
  return p;
}

// PSNR over the colour channels of two BMP pixel areas of the same size.
inline double Psnr(const uint8_t* aA, const uint8_t* aB, size_t aPixels) {
  double se = 0;
  for (size_t i = 0; i < aPixels; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = double(aA[i * 4 + c]) - double(aB[i * 4 + c]);
      se += d * d;
    }
  const double mse = se / double(aPixels * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Logs at the debug level into a folder of the test's own, with the ring the
// program sets (so that no line is dropped); Text() stops the logger and
// returns everything written.
class TLogCapture {
 public:
  explicit TLogCapture(const std::string& aName) : FDir(aName) {
    vorel::InitLogger(FDir.path().string() + "/", 10, 0, 0, vorel::lolDebug);
    vorel::ReSizeLoggerBuffer(10485760);
  }
  ~TLogCapture() { vorel::DeinitLogger(); }
  std::string Text() {
    vorel::DeinitLogger();
    std::string all;
    for (const auto& f : std::filesystem::directory_iterator(FDir.path()))
      all += vorel::test::ReadBytes(f.path());
    return all;
  }
  static size_t Count(const std::string& aText, const std::string& aPart) {
    size_t n = 0;
    for (size_t at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + 1))
      ++n;
    return n;
  }

 private:
  vorel::test::TestDir FDir;
};

}  // namespace talk::meet::test
