// The start-up picture worker against the threads that take its pictures:
// several takers waiting for pictures still being drawn, and a stop while
// one of them waits.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/prepared_pictures.h"

namespace vorel {
namespace {

// Small pictures, as the program's: the raster engine hands large fills to
// Qt's own thread pool, whose synchronisation the race checker cannot see.
template <int Shade>
QImage DrawBlock() {
  QImage picture(100, 100, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < 40; ++i) p.fillRect(QRectF(i, i, 50, 50), QColor(Shade, 0, 0, 40));
  return picture;
}

std::vector<TPreparedPictureJob> Jobs() {
  return {
      {"a", &DrawBlock<10>}, {"b", &DrawBlock<20>}, {"c", &DrawBlock<30>}, {"d", &DrawBlock<40>}};
}

class PreparedPicturesRace : public ::testing::Test {
 protected:
  int FArgc = 1;
  char FName[24] = "prepared_pictures_race";
  char* FArgv[2] = {FName, nullptr};
  QGuiApplication FApp{FArgc, FArgv};
};

TEST_F(PreparedPicturesRace, TakersWaitForPicturesBeingDrawn) {
  for (int round = 0; round < 5; ++round) {
    StartPreparedPictures(Jobs());
    std::atomic<int> seen{0};
    std::vector<std::thread> takers;
    for (const char* id : {"d", "a", "c", "b", "d"})
      takers.emplace_back([id, &seen] {
        const QImage picture = PreparedPicture(id);
        if (!picture.isNull() && picture.width() == 100) seen.fetch_add(1);
      });
    EXPECT_EQ(PreparedPicture("b").pixel(45, 45), DrawBlock<20>().pixel(45, 45));
    for (auto& t : takers) t.join();
    EXPECT_EQ(seen.load(), 5);
    StopPreparedPictures();
  }
}

TEST_F(PreparedPicturesRace, StopWhileATakerWaits) {
  for (int round = 0; round < 5; ++round) {
    StartPreparedPictures(Jobs());
    // The taker gets the last picture or, once the stop has forgotten the
    // pictures, none; it never waits for ever.
    std::thread taker([] {
      const QImage picture = PreparedPicture("d");
      EXPECT_TRUE(picture.isNull() || picture.width() == 100);
    });
    StopPreparedPictures();
    taker.join();
    EXPECT_TRUE(PreparedPicture("a").isNull());
  }
}

}  // namespace
}  // namespace vorel
