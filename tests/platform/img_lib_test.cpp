#include "platform/qt/img_lib.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/foundation/test_support.h"

namespace vorel {
namespace {

namespace fs = std::filesystem;

// A picture whose colour tells where each pixel came from: red grows with x,
// green with y, blue is constant. Sampling a thumbnail then shows which
// source region it was drawn from.
QImage Gradient(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      img.setPixel(x, y, qRgba(x * 255 / (w - 1), y * 255 / (h - 1), 64, 255));
    }
  }
  return img;
}

QImage Solid(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(c);
  return img;
}

QImage DecodeBase64(const std::string& b64) {
  const std::string bytes = TFmxImgLib::Base64ToImageStream(b64);
  QImage img;
  img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
  return img;
}

// Writes the picture into the test's folder and gives the file's path.
std::string Save(const test::TestDir& aDir, const QImage& aImg, const std::string& aName,
                 const char* aFormat = nullptr, int aQuality = -1) {
  const std::string file = (aDir.path() / aName).string();
  EXPECT_TRUE(aImg.save(QString::fromStdString(file), aFormat, aQuality));
  return file;
}

std::string File(const test::TestDir& aDir, const std::string& aName) {
  return (aDir.path() / aName).string();
}

// Channel distance allowing for codec and interpolation error.
void ExpectNear(QRgb actual, QRgb expected, int tolerance, const char* what) {
  EXPECT_NEAR(qRed(actual), qRed(expected), tolerance) << what;
  EXPECT_NEAR(qGreen(actual), qGreen(expected), tolerance) << what;
  EXPECT_NEAR(qBlue(actual), qBlue(expected), tolerance) << what;
  EXPECT_NEAR(qAlpha(actual), qAlpha(expected), tolerance) << what;
}

TEST(ImgThumbnail, CentredSquareOfALandscapePictureFromFileAndStream) {
  const test::TestDir dir("imglib");
  const QImage source = Gradient(300, 200);
  for (const char* format : {"png", "jpg"}) {
    SCOPED_TRACE(format);
    const std::string file = Save(dir, source, std::string("wide.") + format, nullptr, 95);
    const QImage thumb = DecodeBase64(TFmxImgLib::ImgThumbnailFromImageFile(file, 60));
    ASSERT_EQ(thumb.size(), QSize(60, 60));
    // The thumbnail shows source columns 50..250: its left edge has red of
    // about x=50, its right edge about x=250, and the full height of green.
    const int tol = 12;
    ExpectNear(thumb.pixel(0, 30), source.pixel(52, 100), tol, "left edge");
    ExpectNear(thumb.pixel(59, 30), source.pixel(248, 100), tol, "right edge");
    ExpectNear(thumb.pixel(30, 0), source.pixel(150, 2), tol, "top edge");
    ExpectNear(thumb.pixel(30, 59), source.pixel(150, 197), tol, "bottom edge");

    const std::string bytes = test::ReadBytes(file);
    EXPECT_EQ(TFmxImgLib::ImgThumbnailFromStream(bytes, 60),
              TFmxImgLib::ImgThumbnailFromImageFile(file, 60));
  }
}

TEST(ImgThumbnail, PortraitSizeRoundingAndEnlargement) {
  const test::TestDir dir("imglib");
  const std::string file = Save(dir, Gradient(20, 40), "tall.png");
  // Rounded size; a small source is scaled up to fill the thumbnail.
  const QImage thumb = DecodeBase64(TFmxImgLib::ImgThumbnailFromImageFile(file, 57.6));
  ASSERT_EQ(thumb.size(), QSize(58, 58));
  // Centre square of a 20x40 picture is rows 10..30: the top edge is green
  // of about y=10.
  EXPECT_NEAR(qGreen(thumb.pixel(29, 0)), 10 * 255 / 39, 12);
  EXPECT_NEAR(qGreen(thumb.pixel(29, 57)), 29 * 255 / 39, 12);
}

TEST(ImgThumbnail, MaskSetsTransparency) {
  const test::TestDir dir("imglib");
  const std::string file = Save(dir, Solid(100, 100, Qt::red), "red.png");
  // A mask whose left half is opaque and right half transparent, at a size
  // other than the thumbnail's: it is stretched to the thumbnail.
  QImage mask(10, 10, QImage::Format_ARGB32);
  mask.fill(Qt::transparent);
  QPainter(&mask).fillRect(0, 0, 5, 10, Qt::white);
  const QImage thumb = DecodeBase64(TFmxImgLib::ImgThumbnailFromImageFile(file, 40, &mask));
  ASSERT_EQ(thumb.size(), QSize(40, 40));
  EXPECT_EQ(thumb.pixel(5, 20), qRgba(255, 0, 0, 255));
  EXPECT_EQ(qAlpha(thumb.pixel(35, 20)), 0);
}

TEST(ImgThumbnail, UnreadableInputGivesEmptyText) {
  const test::TestDir dir("imglib");
  std::ofstream(File(dir, "junk.png")) << "not a picture";
  const std::string good = Save(dir, Gradient(10, 10), "ok.png");
  EXPECT_EQ(TFmxImgLib::ImgThumbnailFromImageFile(File(dir, "missing.png"), 60), "");
  EXPECT_EQ(TFmxImgLib::ImgThumbnailFromImageFile(File(dir, "junk.png"), 60), "");
  EXPECT_EQ(TFmxImgLib::ImgThumbnailFromStream("", 60), "");
  EXPECT_EQ(TFmxImgLib::ImgThumbnailFromStream(std::string("\x89PNG\r\n\x1a\n", 8), 60), "");
  EXPECT_EQ(TFmxImgLib::ImgThumbnailFromImageFile(good, 0), "");
  EXPECT_EQ(TFmxImgLib::ImgThumbnailFromImageFile(good, -5), "");
  EXPECT_EQ(TFmxImgLib::JpegThumbnailFromImageFile(File(dir, "junk.png"), 120, 50), "");
  EXPECT_EQ(TFmxImgLib::JpegThumbnailFromImageFile(File(dir, "missing.png"), 120, 50), "");
}

TEST(ImgFileResize, CentredSquareNeverEnlarged) {
  const test::TestDir dir("imglib");
  const QImage source = Gradient(100, 80);
  struct Case {
    const char* name;
    int size;
    int expected;
  };
  for (const Case c : {Case{"a.png", 640, 80}, Case{"b.png", 40, 40}, Case{"c.JPG", 640, 80},
                       Case{"d.bmp", 80, 80}}) {
    SCOPED_TRACE(c.name);
    const std::string file = Save(dir, source, c.name, nullptr, 95);
    const std::string out = TFmxImgLib::ImgFileResize(file, c.size);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(fs::path(out).parent_path(), fs::temp_directory_path());
    EXPECT_EQ(fs::path(out).extension(), fs::path(file).extension());
    QImage result(QString::fromStdString(out));
    EXPECT_EQ(result.size(), QSize(c.expected, c.expected));
    // Centred square: source columns 10..90.
    if (c.size >= 80) {
      EXPECT_NEAR(qRed(result.pixel(0, 40)), 10 * 255 / 99, 8);
      EXPECT_NEAR(qRed(result.pixel(79, 40)), 89 * 255 / 99, 8);
    }
    fs::remove(out);
  }
}

TEST(ImgFileResize, FailuresGiveEmptyTextAndLeaveNoFile) {
  const test::TestDir dir("imglib");
  // A temporary folder of this test's own, so that parallel tests' files do
  // not disturb the count (Qt reads TMPDIR on every call).
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string savedTmp = oldTmp != nullptr ? oldTmp : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  const auto countTemp = [&] {
    return std::distance(fs::directory_iterator(tmp), fs::directory_iterator());
  };
  const int before = countTemp();
  std::ofstream(File(dir, "junk.jpg")) << "not a picture";
  EXPECT_EQ(TFmxImgLib::ImgFileResize(File(dir, "missing.png"), 100), "");
  EXPECT_EQ(TFmxImgLib::ImgFileResize(File(dir, "junk.jpg"), 100), "");
  EXPECT_EQ(TFmxImgLib::ImgFileResize(Save(dir, Gradient(10, 10), "ok.png"), 0), "");
  // A picture whose extension names no writable format.
  const std::string noExt = Save(dir, Gradient(10, 10), "noext", "png");
  EXPECT_EQ(TFmxImgLib::ImgFileResize(noExt, 100), "");
  EXPECT_EQ(countTemp(), before);
  // A successful resize does land there.
  const std::string made = TFmxImgLib::ImgFileResize(Save(dir, Gradient(10, 10), "ok2.png"), 5);
  EXPECT_EQ(fs::path(made).parent_path(), tmp);
  if (oldTmp != nullptr) {
    setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST(ProportionalThumbnails, FitInsideTheSquare) {
  const test::TestDir dir("imglib");
  const std::string file = Save(dir, Gradient(400, 100), "wide.jpg", nullptr, 90);
  const QImage jpeg = DecodeBase64(TFmxImgLib::JpegThumbnailFromImageFile(file, 120, 50));
  EXPECT_EQ(jpeg.size(), QSize(120, 30));
  // Scaled, not cut: left column dark red, right bright (JPEG's error aside).
  EXPECT_LT(qRed(jpeg.pixel(0, 15)), 40);
  EXPECT_GT(qRed(jpeg.pixel(119, 15)), 215);
}

TEST(Base64Forms, RoundTripsKeepEveryPixel) {
  // Alpha included: PNG keeps it exactly.
  QImage source = Gradient(37, 23);
  source.setPixel(3, 4, qRgba(10, 20, 30, 0));
  source.setPixel(5, 6, qRgba(200, 100, 50, 128));
  const std::string b64 = TFmxImgLib::BitmapToPngBase64(source);
  EXPECT_EQ(b64.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(b64.size() % 4, 0u);
  const QImage back = DecodeBase64(b64);
  ASSERT_EQ(back.size(), source.size());
  for (int y = 0; y < source.height(); ++y) {
    for (int x = 0; x < source.width(); ++x) {
      ASSERT_EQ(back.pixel(x, y), source.pixel(x, y)) << x << "," << y;
    }
  }
  // The receiver of AssignToPng gets the same pixels.
  TVorelPngBitmap copy;
  copy.AssignToPng(&source);
  EXPECT_EQ(copy.convertToFormat(QImage::Format_ARGB32), source);
  // A null picture leaves the receiver as it was.
  copy.AssignToPng(nullptr);
  const QImage none;
  copy.AssignToPng(&none);
  EXPECT_EQ(copy.size(), source.size());
}

TEST(Base64Forms, Decoding) {
  EXPECT_EQ(TFmxImgLib::Base64ToImageStream("aGVsbG8="), "hello");
  EXPECT_EQ(TFmxImgLib::Base64ToImageStream(""), "");
}

TEST(Encoders, JpegQualityAndFailures) {
  const QImage source = Gradient(64, 64);
  std::string low, high;
  TFmxImgLib::saveJpegtoStream(source, low, 10);
  TFmxImgLib::saveJpegtoStream(source, high, 95);
  EXPECT_EQ(low.substr(0, 2), "\xFF\xD8");
  EXPECT_LT(low.size(), high.size());
  std::string png = "prefix";
  TFmxImgLib::savePngtoStream(source, png);
  EXPECT_EQ(png.substr(6, 4), "\x89PNG");
  std::string none;
  try {
    TFmxImgLib::savePngtoStream(QImage(), none);
    FAIL() << "no exception";
  } catch (const EBitmapSavingError& e) {
    EXPECT_STREQ(e.what(), "saving failure");
  }
  EXPECT_THROW(TFmxImgLib::BitmapToPngBase64(QImage()), EBitmapSavingError);
}

TEST(IsImageFormat, ExtensionsAreCaseInsensitive) {
  struct Case {
    const char* path;
    bool image;
    const char* ext;
  };
  for (const Case c : {Case{"/a/b/Photo.JPEG", true, "jpeg"}, Case{"x.png", true, "png"},
                       Case{"x.GiF", true, "gif"}, Case{"scan.tif", false, "tif"},
                       Case{"/dir.png/noext", false, ""}, Case{"archive.tar.bmp", true, "bmp"}}) {
    std::string ext = "stale";
    EXPECT_EQ(TFmxImgLib::IsImageFormat(c.path, ext), c.image) << c.path;
    EXPECT_EQ(ext, c.ext) << c.path;
  }
}

TEST(Overlays, OpacityAndCorners) {
  QImage base = Solid(20, 20, Qt::black);
  TFmxImgLib::ImgOverlay(base, Solid(5, 5, Qt::white), 0.5);
  EXPECT_EQ(base.size(), QSize(20, 20));
  EXPECT_NEAR(qRed(base.pixel(0, 0)), 128, 2);
  EXPECT_NEAR(qRed(base.pixel(19, 19)), 128, 2);

  // The overlay covers exactly aRect: white at its corners, black just
  // outside its top-left and bottom-right.
  const auto expectStamp = [](const QImage& img, QRect aRect) {
    for (const QPoint p :
         {aRect.topLeft(), aRect.topRight(), aRect.bottomLeft(), aRect.bottomRight()}) {
      EXPECT_EQ(img.pixel(p), qRgb(255, 255, 255)) << p.x() << "," << p.y();
    }
    for (const QPoint p :
         {aRect.topLeft() - QPoint(1, 0), aRect.topLeft() - QPoint(0, 1),
          aRect.bottomRight() + QPoint(1, 0), aRect.bottomRight() + QPoint(0, 1)}) {
      if (img.rect().contains(p)) {
        EXPECT_EQ(img.pixel(p), qRgb(0, 0, 0)) << p.x() << "," << p.y();
      }
    }
  };
  QImage left = Solid(100, 100, Qt::black);
  TFmxImgLib::ImgOverlayLeftTop(left, Solid(10, 8, Qt::white), 36, 2);
  ASSERT_EQ(left.size(), QSize(36, 36));
  expectStamp(left, QRect(2, 0, 10, 8));

  QImage right = Solid(10, 10, Qt::black);
  TFmxImgLib::ImgOverlayRightBottom(right, Solid(10, 8, Qt::white), 26, 99);
  ASSERT_EQ(right.size(), QSize(26, 26));
  expectStamp(right, QRect(16, 18, 10, 8));
}

// Four pictures whose columns are coloured in quarters make it visible which
// band of each reached the merged picture.
QImage Columns(QColor a, QColor b, QColor c, QColor d) {
  QImage img(120, 120, QImage::Format_ARGB32);
  QPainter p(&img);
  p.fillRect(0, 0, 30, 120, a);
  p.fillRect(30, 0, 30, 120, b);
  p.fillRect(60, 0, 30, 120, c);
  p.fillRect(90, 0, 30, 120, d);
  return img;
}

TEST(ImgMerge, TwoPicturesShowTheirMiddleHalvesAndAWhiteLine) {
  const QImage first = Columns(Qt::black, Qt::red, Qt::green, Qt::black);
  const QImage second = Columns(Qt::black, Qt::blue, Qt::yellow, Qt::black);
  for (const bool highSpeed : {false, true}) {
    QImage merged;
    TFmxImgLib::ImgMerge(merged, {first, second}, highSpeed, 54);
    ASSERT_EQ(merged.size(), QSize(54, 54));
    // Columns 30..90 of each source fill its half; no black outer quarter shows.
    EXPECT_EQ(merged.pixel(1, 10), qRgb(255, 0, 0));
    EXPECT_EQ(merged.pixel(25, 10), qRgb(0, 255, 0));
    EXPECT_EQ(merged.pixel(28, 40), qRgb(0, 0, 255));
    EXPECT_EQ(merged.pixel(52, 40), qRgb(255, 255, 0));
    for (int y = 0; y < 54; ++y) {
      ASSERT_EQ(merged.pixel(27, y), qRgb(255, 255, 255)) << y;
    }
    EXPECT_EQ(merged.pixel(26, 20), qRgb(0, 255, 0));
  }
}

TEST(ImgMerge, FourPicturesFillTheQuartersInOrder) {
  // Each picture: a coloured centre third on a black frame, so any of the
  // frame showing would be caught.
  const auto framed = [](QColor c) {
    QImage img(60, 60, QImage::Format_ARGB32);
    img.fill(Qt::black);
    QPainter(&img).fillRect(10, 10, 40, 40, c);
    return img;
  };
  const QColor colours[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
  QImage merged = Solid(10, 10, Qt::magenta);
  TFmxImgLib::ImgMerge(
      merged, {framed(colours[0]), framed(colours[1]), framed(colours[2]), framed(colours[3])},
      false, 54);
  ASSERT_EQ(merged.size(), QSize(54, 54));
  const QPoint corners[4] = {{0, 0}, {28, 0}, {0, 28}, {28, 28}};
  for (int q = 0; q < 4; ++q) {
    for (const QPoint d : {QPoint(0, 0), QPoint(25, 0), QPoint(0, 25), QPoint(25, 25)}) {
      const QPoint p = corners[q] + d;
      EXPECT_EQ(merged.pixel(p), colours[q].rgba()) << q << " at " << p.x() << "," << p.y();
    }
  }
  for (int i = 0; i < 54; ++i) {
    EXPECT_EQ(merged.pixel(27, i), qRgb(255, 255, 255));
    EXPECT_EQ(merged.pixel(i, 27), qRgb(255, 255, 255));
  }
}

TEST(ImgMerge, ThreePicturesAndCountsOutsideOneToFour) {
  const QImage red = Solid(30, 30, Qt::red);
  const QImage green = Solid(30, 30, Qt::green);
  const QImage blue = Solid(30, 30, Qt::blue);
  QImage merged;
  TFmxImgLib::ImgMerge(merged, {red, green, blue}, true, 40);
  ASSERT_EQ(merged.size(), QSize(40, 40));
  EXPECT_EQ(merged.pixel(5, 35), qRgb(255, 0, 0));
  EXPECT_EQ(merged.pixel(30, 5), qRgb(0, 255, 0));
  EXPECT_EQ(merged.pixel(30, 35), qRgb(0, 0, 255));
  EXPECT_EQ(merged.pixel(20, 5), qRgb(255, 255, 255));
  EXPECT_EQ(merged.pixel(30, 20), qRgb(255, 255, 255));
  EXPECT_EQ(merged.pixel(10, 20), qRgb(255, 0, 0));  // no line across the left half

  QImage one;
  TFmxImgLib::ImgMerge(one, {red}, false, 30);
  EXPECT_EQ(one.pixel(15, 15), qRgb(255, 0, 0));

  // Five pictures or none: an untouched (transparent) S x S picture.
  for (const size_t n : {size_t{0}, size_t{5}}) {
    QImage none;
    TFmxImgLib::ImgMerge(none, std::vector<QImage>(n, red), false, 54);
    ASSERT_EQ(none.size(), QSize(54, 54));
    EXPECT_EQ(qAlpha(none.pixel(27, 27)), 0);
  }
}

}  // namespace
}  // namespace vorel
