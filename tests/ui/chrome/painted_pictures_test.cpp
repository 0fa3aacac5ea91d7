// The program's painted pictures on a 2x screen: each is painted anew for
// the ratio, not a 1x picture scaled up (which is either soft, smoothly
// scaled, or stepped, pixel-doubled), and the button pictures show at 1x.
#include <gtest/gtest.h>

#include <QIcon>
#include <QPainter>

#include <functional>
#include <string>

#include "platform/qt/prepared_pictures.h"
#include "tests/ui/qt_test_env.h"
#include "ui/art/painted_icons.h"
#include "ui/chrome/window_chrome.h"
#include "ui/main/main_images.h"

namespace talk::testing {
namespace {

QImage Argb(const QImage& aImage) {
  return aImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Pixels where two pictures of the same size differ by more than a little.
int Differing(const QImage& aA, const QImage& aB) {
  const QImage a = Argb(aA), b = Argb(aB);
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (std::abs(qAlpha(p) - qAlpha(q)) + std::abs(qRed(p) - qRed(q)) +
              std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) >
          48)
        ++n;
    }
  return n;
}

// Pixels with clear ink (alpha over a half).
int Ink(const QImage& aImage) {
  const QImage img = Argb(aImage);
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 128;
  return n;
}

// A picture at 2x carries twice the pixels and the ratio 2, and is neither
// the 1x picture pixel-doubled nor smoothly scaled up.
void ExpectPaintedAnew(const std::string& aWhat, const QImage& a1x, const QImage& a2x) {
  SCOPED_TRACE(aWhat);
  ASSERT_FALSE(a1x.isNull());
  ASSERT_FALSE(a2x.isNull());
  EXPECT_EQ(a2x.size(), a1x.size() * 2);
  EXPECT_DOUBLE_EQ(a2x.devicePixelRatio(), 2.0);
  EXPECT_EQ(a2x.deviceIndependentSize(), QSizeF(a1x.size()));
  QImage plain1x = a1x;
  plain1x.setDevicePixelRatio(1);
  const QImage doubled = plain1x.scaled(a2x.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
  const QImage smooth = plain1x.scaled(a2x.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // A diagonal or a curve re-painted gives new edge pixels on every row
  // it crosses: at least a dozen for the smallest picture here.
  EXPECT_GT(Differing(a2x, doubled), 12);
  EXPECT_GT(Differing(a2x, smooth), 12);
}

TEST(PaintedPictures, AtTwiceTheRatioEachIsPaintedAnewNotScaledUp) {
  for (const char* name : {"btnSearchNormal", "btnExpandMode", "btnNormalMode", "btnEmoticon"})
    ExpectPaintedAnew(name, ButtonPicture(name, 1).toImage(), ButtonPicture(name, 2).toImage());
  for (const char* name : {"btnSysCloseB", "btnSysCloseWOver", "btnSysMaxB"})
    ExpectPaintedAnew(name, SysButtonImage(name, 1).toImage(), SysButtonImage(name, 2).toImage());
  for (const char* name : {"userlist_en", "chatlist_di", "va_en"})
    ExpectPaintedAnew(name, TabIconImage(name, 1).toImage(), TabIconImage(name, 2).toImage());
  // The chat window's menu button: its bars lie on whole pixels, so the 2x
  // picture has twice the pixels and the same look.
  const QImage menu2x = ButtonPicture("btnMenuNormal", 2).toImage();
  EXPECT_EQ(menu2x.size(), QSize(36, 36));
  EXPECT_EQ(Ink(menu2x), 4 * Ink(ButtonPicture("btnMenuNormal", 1).toImage()));
}

// The logos drawn on the worker at start follow the ratio set before it
// starts (the densest screen's).
TEST(PaintedPictures, TheLogosAreDrawnForThePreparedRatio) {
  ASSERT_DOUBLE_EQ(vorel::PreparedPictureRatio(), 1.0);
  const QImage title1 = DrawTitleLogo(), logo1 = DrawProgramLogo();
  vorel::SetPreparedPictureRatio(2);
  const QImage title2 = DrawTitleLogo(), logo2 = DrawProgramLogo();
  vorel::SetPreparedPictureRatio(1);
  EXPECT_EQ(title1.size(), QSize(62, 26));
  EXPECT_EQ(logo1.size(), QSize(200, 70));
  ExpectPaintedAnew("title logo", title1, title2);
  ExpectPaintedAnew("program logo", logo1, logo2);
}

// The icons a button shows ask for the ratio of the screen they are on: the
// icon paints that many pixels (and the 1x size at 1x), in its hover picture
// when the mouse is over the button.
TEST(PaintedPictures, ButtonIconsPaintForTheRatioAskedFor) {
  const QIcon icon = ButtonIcon("btnMenuNormal", "btnMenuMouseOn");
  const QPixmap at1 = icon.pixmap(QSize(18, 18), 1.0);
  const QPixmap at2 = icon.pixmap(QSize(18, 18), 2.0);
  EXPECT_EQ(at1.size(), QSize(18, 18));
  EXPECT_EQ(at2.size(), QSize(36, 36));
  EXPECT_DOUBLE_EQ(at2.devicePixelRatio(), 2.0);
  EXPECT_EQ(Differing(at2.toImage(), ButtonPicture("btnMenuNormal", 2).toImage()), 0);
  const QPixmap hover = icon.pixmap(QSize(18, 18), 2.0, QIcon::Active);
  EXPECT_EQ(Differing(hover.toImage(), ButtonPicture("btnMenuMouseOn", 2).toImage()), 0);
  EXPECT_GT(Differing(hover.toImage(), at2.toImage()), 20);
  // A larger request centres the picture at its own size; the icon fills
  // what it was asked for, so that the icon keeps the ratio.
  const QPixmap large = icon.pixmap(QSize(24, 24), 2.0);
  EXPECT_EQ(large.size(), QSize(48, 48));
  EXPECT_DOUBLE_EQ(large.devicePixelRatio(), 2.0);
  EXPECT_EQ(Ink(large.toImage()), Ink(at2.toImage()));
  const QIcon tab = TabIcon("orgchart_en");
  ExpectPaintedAnew("tab icon", tab.pixmap(QSize(60, 40), 1.0).toImage(),
                    tab.pixmap(QSize(60, 40), 2.0).toImage());
  EXPECT_TRUE(TabIcon("nothing_en").isNull());
}

// Every button picture has ink at 1x (the text glyphs they replace, "≡"
// above all, lost theirs in the font's hinting), and the hover pictures
// differ from the normal ones.
TEST(PaintedPictures, EveryButtonPictureShowsAt1x) {
  for (const char* name :
       {"btnMenuNormal", "btnMenuMouseOn", "btnSearchNormal", "btnSearchMouseOn",
        "btnZoomOutNormal", "btnZoomOutMouseOn", "btnZoomInNormal", "btnZoomInMouseOn",
        "btnExpandMode", "btnNormalMode", "btnFileExecuteNormal", "btnDepartAdd", "btnDepartDel",
        "btnDepartMenu", "btnFileTrans", "btnAttach", "btnEmoticon"}) {
    const QPixmap pix = ButtonPicture(name, 1);
    ASSERT_FALSE(pix.isNull()) << name;
    EXPECT_EQ(pix.size(), ButtonPictureSize(name)) << name;
    EXPECT_GE(Ink(pix.toImage()), 12) << name;
  }
  for (const char* kind : {"Menu", "Search", "ZoomOut", "ZoomIn"})
    EXPECT_GT(Differing(ButtonPicture(std::string("btn") + kind + "Normal", 1).toImage(),
                        ButtonPicture(std::string("btn") + kind + "MouseOn", 1).toImage()),
              6)
        << kind;
  EXPECT_TRUE(ButtonPicture("btnMenu", 1).isNull());
  EXPECT_TRUE(ButtonIcon("nothing", "").isNull());
  // Three bars: ink on three separate rows of pixels, blank between them.
  const QImage menu = Argb(ButtonPicture("btnMenuNormal", 1).toImage());
  int bars = 0;
  bool inBar = false;
  for (int y = 0; y < menu.height(); ++y) {
    bool ink = false;
    for (int x = 0; x < menu.width(); ++x) ink = ink || qAlpha(menu.pixel(x, y)) > 200;
    if (ink && !inBar) ++bars;
    inBar = ink;
  }
  EXPECT_EQ(bars, 3);
}

}  // namespace
}  // namespace talk::testing
