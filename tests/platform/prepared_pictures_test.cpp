// Pictures drawn on the start-up worker: the same pixels as drawn on the main
// thread (text included, in the program's fonts), kept and handed out again,
// and a drawer that fails leaves the caller to draw its own.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/fonts.h"
#include "platform/qt/prepared_picture_label.h"
#include "platform/qt/prepared_pictures.h"

namespace vorel {
namespace {

QImage DrawLabel() {
  QImage picture(120, 30, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::white);
  QPainter p(&picture);
  QFont font(QStringLiteral("NanumGothic"));
  font.setPixelSize(13);
  p.setFont(font);
  p.drawText(picture.rect(), Qt::AlignCenter, QString::fromUtf8("QelloTalk 인증"));
  return picture;
}

QImage DrawDisc() {
  QImage picture(40, 40, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x32, 0x95, 0xE6));
  p.drawEllipse(QRectF(4, 4, 32, 32));
  return picture;
}

QImage Fail() {
  throw std::bad_alloc();
}

TEST(PreparedPictures, DrawnOnTheWorkerAsOnTheMainThreadAndKept) {
  InstallProgramFonts();
  StartPreparedPictures({{"label", &DrawLabel}, {"fails", &Fail}, {"disc", &DrawDisc}});
  const QImage label = PreparedPicture("label");
  ASSERT_FALSE(label.isNull());
  const QImage here = DrawLabel();
  // Text was drawn at all, and pixel for pixel as here.
  QImage blank(here.size(), here.format());
  blank.fill(Qt::white);
  EXPECT_NE(here, blank);
  EXPECT_EQ(label, here);
  EXPECT_EQ(PreparedPicture("disc"), DrawDisc());
  EXPECT_TRUE(PreparedPicture("fails").isNull());
  EXPECT_TRUE(PreparedPicture("never asked for").isNull());
  // Kept for later callers; a second start meanwhile changes nothing.
  StartPreparedPictures({{"label", &DrawDisc}});
  EXPECT_EQ(PreparedPicture("label"), here);
  StopPreparedPictures();
  EXPECT_TRUE(PreparedPicture("label").isNull());
  // Started again after a stop.
  StartPreparedPictures({{"disc", &DrawDisc}});
  EXPECT_EQ(PreparedPicture("disc"), DrawDisc());
  StopPreparedPictures();
}

// Held until the test lets it go: a picture still being drawn.
std::atomic<bool> gReleaseSlow{false};
QImage DrawSlowly() {
  while (!gReleaseSlow.load()) std::this_thread::yield();
  return DrawDisc();
}

TEST(PreparedPictures, ALabelTakesAPictureStillBeingDrawnAtItsFirstPaint) {
  gReleaseSlow = false;
  StartPreparedPictures({{"slow", &DrawSlowly}, {"disc", &DrawDisc}});
  TPreparedPictureLabel waiting, notAsked;
  waiting.resize(40, 40);
  // Given without waiting; the picture comes with the first paint.
  waiting.SetPreparedPicture("slow", &DrawDisc);
  EXPECT_TRUE(waiting.pixmap().isNull());
  gReleaseSlow = true;
  waiting.grab();
  EXPECT_EQ(waiting.pixmap().toImage(), DrawDisc());
  // One the worker was not asked for is drawn here, at once.
  notAsked.SetPreparedPicture("other", &DrawDisc);
  EXPECT_EQ(notAsked.pixmap().toImage(), DrawDisc());
  StopPreparedPictures();
}

// A library may end the program with exit() (Qt's X11 plugin does when the
// X server goes) while the worker's thread is still held, drawing or done:
// the program ends with that exit, not with std::terminate.
TEST(PreparedPicturesDeathTest, ExitWithoutAStopEndsThroughExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    bool waitForPictures;
  } cases[] = {{"all drawn", true}, {"while drawing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Any exit status: the leak checker of a sanitizer build may change it.
    EXPECT_EXIT(
        {
          std::vector<TPreparedPictureJob> jobs;
          for (int i = 0; i < 50; ++i) jobs.push_back({std::to_string(i), &DrawDisc});
          StartPreparedPictures(std::move(jobs));
          if (c.waitForPictures) PreparedPicture("49");
          std::exit(1);
        },
        [](int aStatus) { return WIFEXITED(aStatus); }, "");
  }
}

}  // namespace
}  // namespace vorel
