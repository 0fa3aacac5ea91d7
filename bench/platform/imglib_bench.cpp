// Thumbnails of a 12-megapixel camera photo (4000 x 3000 JPEG), the largest
// picture users commonly attach. Reported as items_per_second (thumbnails/s).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QImage>
#include <QPainter>
#include <filesystem>
#include <string>

#include "platform/qt/img_lib.h"

namespace {

// A photo-like picture: smooth gradients with some detail, so the JPEG is of
// realistic size (a flat picture would decode unrealistically fast).
const std::string& PhotoPath() {
  static const std::string path = [] {
    QImage img(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < img.width(); ++x) {
        line[x] = qRgb((x / 16 + y / 9) & 0xFF, (x * y / 4000) & 0xFF, ((x ^ y) >> 3) & 0xFF);
      }
    }
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("imglib_bench_" + std::to_string(getpid()) + ".jpg"))
                                 .string();
    img.save(QString::fromStdString(file), "jpeg", 90);
    return file;
  }();
  return path;
}

template <typename Make>
void RunThumbnails(benchmark::State& state, Make aMake) {
  const std::string& path = PhotoPath();
  for (auto _ : state) {
    std::string b64 = aMake(path);
    if (b64.empty()) {
      state.SkipWithError("thumbnail failed");
      break;
    }
    benchmark::DoNotOptimize(b64);
  }
  state.SetItemsProcessed(state.iterations());
}

// The profile-picture thumbnail (square, 58 px, Base64 PNG).
void BM_SquareThumbnail58(benchmark::State& state) {
  RunThumbnails(state, [](const std::string& path) {
    return vorel::TFmxImgLib::ImgThumbnailFromImageFile(path, 58);
  });
}
BENCHMARK(BM_SquareThumbnail58)->Unit(benchmark::kMillisecond);

// The image-message preview (fit in 120 px, JPEG quality 50).
void BM_JpegThumbnail120(benchmark::State& state) {
  RunThumbnails(state, [](const std::string& path) {
    return vorel::TFmxImgLib::JpegThumbnailFromImageFile(path, 120, 50);
  });
}
BENCHMARK(BM_JpegThumbnail120)->Unit(benchmark::kMillisecond);

// The same square thumbnail through a full decode, for comparison with the
// decoder-side scaling used above.
void BM_FullDecodeThenScale(benchmark::State& state) {
  const std::string& path = PhotoPath();
  for (auto _ : state) {
    QImage img(QString::fromStdString(path));
    const int m = std::min(img.width(), img.height());
    QImage thumb = img.copy((img.width() - m) / 2, (img.height() - m) / 2, m, m)
                       .scaled(58, 58, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    benchmark::DoNotOptimize(thumb);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullDecodeThenScale)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove(PhotoPath(), ec);
  return 0;
}
