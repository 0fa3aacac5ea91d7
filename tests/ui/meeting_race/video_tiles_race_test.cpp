// The video tiles where the media threads meet the main thread: pictures,
// BMP images and waiting times handed in from several workers while the
// main thread draws; the newest picture and time win.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QLabel>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/encoded_picture.h"
#include "ui/meeting/tiles/video_tiles.h"

// Qt is not built with ThreadSanitizer: its own threads (the painter's image
// pool) reach the sanitizer only through the allocation and copy
// interceptors, without the locks that order them. Those calls made from
// inside Qt are not reported; every access of our own code still is.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\ncalled_from_lib:libQt6Multimedia.so.6\n";
}

namespace talk {
namespace {

class TilesQtEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[24] = "ui_meeting_race_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};
[[maybe_unused]] auto* const gTilesQtEnv = ::testing::AddGlobalTestEnvironment(new TilesQtEnv);

bool PumpUntil(const std::function<bool()>& aDone) {
  QElapsedTimer t;
  t.start();
  while (!aDone()) {
    if (t.elapsed() > 10000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

TEST(VideoTileRace, PicturesAndWaitTimesFromWorkersWhileTheMainThreadDraws) {
  TVideoFrame tile;
  tile.resize(96, 91);
  tile.setSTID(4);
  tile.ImgFrame()->setisCamActive(true);
  tile.show();
  const QByteArray bmp = vorel::test::EncodedPicture(64, 48, "BMP", QColor(200, 0, 0));
  ASSERT_FALSE(bmp.isEmpty());

  constexpr int kWorkers = 4;
  constexpr int kRounds = 150;
  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      meet::IVideoTile* asTile = &tile;
      QImage img(64, 48, QImage::Format_RGB32);
      for (int i = 0; i < kRounds; ++i) {
        img.fill(QColor(0, w * 40, i % 200));
        tile.ImgFrame()->SetSrcBitmap(img);
        asTile->PutSrcBitmap(reinterpret_cast<const uint8_t*>(bmp.constData()),
                             static_cast<size_t>(bmp.size()));
        asTile->DrawWaitTime(static_cast<uint8_t>(1 + (i % 9)));
      }
      ++done;
    });
  }
  // The main thread draws while the workers hand in.
  while (done.load() < kWorkers) QApplication::processEvents(QEventLoop::AllEvents, 1);
  for (auto& t : workers) t.join();
  // Every worker ended with the same BMP picture and a time from 1 to 9.
  tile.DrawWaitTime(5);
  ASSERT_TRUE(PumpUntil([&] { return tile.txtUserName->text() == "waiting...5"; }));
  ASSERT_TRUE(PumpUntil([&] {
    const QImage shown = tile.ImgFrame()->grab().toImage();
    return shown.pixelColor(shown.width() / 2, shown.height() / 2) == QColor(200, 0, 0);
  }));
}

}  // namespace
}  // namespace talk
