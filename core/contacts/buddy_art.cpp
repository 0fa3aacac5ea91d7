/*
 * Paints the contact artwork with QPainter and keeps the results for the life of the process. The
 * helpers in the unnamed namespace draw simple shapes into fresh images; the public functions call
 * them with fixed sizes and colours and hold the result in a function-local static, which C++
 * initialises once even when several threads arrive together. SystemPicturePng paints again on
 * each call, while SystemPictureBase64 keeps its texts in one table. No order of calls is needed:
 * PaintAll merely triggers the same statics early.
 */
#include "core/contacts/buddy_art.h"

#include <QPainter>
#include <QPainterPath>

#include <array>
#include <stdexcept>

#include "platform/qt/img_lib.h"

namespace talk::buddy_art {

namespace {

// A new QImage has uninitialised pixels, so without the fill the parts that no shape covers would
// show random memory.
QImage BuddyArtBlank(int aW, int aH) {
  QImage img(aW, aH, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

QImage BuddyArtRoundRect(int aSize, double aRadius) {
  QImage img = BuddyArtBlank(aSize, aSize);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, aSize, aSize), aRadius, aRadius);
  p.fillPath(path, QColor(255, 255, 255));
  return img;
}

QImage BuddyArtDisc(int aSize, QColor aColour) {
  QImage img = BuddyArtBlank(aSize, aSize);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(aColour);
  p.drawEllipse(QRectF(0, 0, aSize, aSize));
  return img;
}

// A ribbon in the top-left corner of a picture of the given size.
QImage BuddyArtBadge(int aW, int aH) {
  QImage img = BuddyArtBlank(aW, aH);
  QPainter p(&img);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xE5, 0x39, 0x35));
  // A third of the shorter side, but at least 6 pixels: 58 x 58 gives 19, while 40 x 16 would give
  // 5 and is raised to 6.
  const int side = std::max(6, std::min(aW, aH) / 3);
  const QPointF tri[3] = {QPointF(0, 0), QPointF(side, 0), QPointF(0, side)};
  p.drawPolygon(tri, 3);
  return img;
}

// A head and shoulders on a coloured square.
QImage BuddyArtPerson(int aSize, QColor aBack, QColor aFore) {
  QImage img(aSize, aSize, QImage::Format_ARGB32_Premultiplied);
  img.fill(aBack);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(aFore);
  const double s = aSize;
  p.drawEllipse(QRectF(s * 0.32, s * 0.16, s * 0.36, s * 0.36));
  // The shoulders' ellipse reaches below the image, which clips it to a rounded top: at 58 pixels
  // it spans from about 33.6 to 74.2 vertically.
  p.drawEllipse(QRectF(s * 0.14, s * 0.58, s * 0.72, s * 0.7));
  return img;
}

std::string BuddyArtPng(const QImage& aImage) {
  std::string bytes;
  vorel::TFmxImgLib::savePngtoStream(aImage, bytes);
  return bytes;
}

}  // namespace

const std::string& DefaultPictureBase64() {
  static const std::string text = vorel::TFmxImgLib::BitmapToPngBase64(
      BuddyArtPerson(58, QColor(0xC8, 0xCD, 0xD3), QColor(0xF4, 0xF5, 0xF7)));
  return text;
}

const QImage& RoundMask36() {
  static const QImage img = BuddyArtRoundRect(36, 5);
  return img;
}
const QImage& RoundMask54() {
  static const QImage img = BuddyArtRoundRect(54, 7);
  return img;
}
const QImage& RoundMask58() {
  static const QImage img = BuddyArtRoundRect(58, 8);
  return img;
}
const QImage& CircleMask36() {
  static const QImage img = BuddyArtDisc(36, QColor(255, 255, 255));
  return img;
}

const QImage& StateOffline() {
  static const QImage img = BuddyArtDisc(14, QColor(0x9E, 0x9E, 0x9E));
  return img;
}
const QImage& StateLeftSeat() {
  static const QImage img = BuddyArtDisc(14, QColor(0xFB, 0x8C, 0x00));
  return img;
}
const QImage& StateShortTime() {
  static const QImage img = BuddyArtDisc(14, QColor(0xFD, 0xD8, 0x35));
  return img;
}

const QImage& BadgeRc36() {
  static const QImage img = BuddyArtBadge(36, 36);
  return img;
}
const QImage& BadgeRc58() {
  static const QImage img = BuddyArtBadge(58, 58);
  return img;
}
const QImage& BadgePrOrg() {
  static const QImage img = BuddyArtBadge(40, 16);
  return img;
}
const QImage& BadgePrDetail() {
  static const QImage img = BuddyArtBadge(60, 24);
  return img;
}

std::string SystemPicturePng(ESystemPicture aKind, int aSize) {
  QColor back;
  switch (aKind) {
    case ESystemPicture::spAdmin:
      back = QColor(0x1E, 0x88, 0xE5);
      break;
    case ESystemPicture::spMemo:
      back = QColor(0x43, 0xA0, 0x47);
      break;
    case ESystemPicture::spNotice:
      back = QColor(0xF4, 0x51, 0x1E);
      break;
  }
  return BuddyArtPng(BuddyArtPerson(aSize, back, QColor(255, 255, 255)));
}

const std::string& SystemPictureBase64(ESystemPicture aKind, int aSize) {
  static constexpr int kSizes[3] = {36, 54, 58};
  // The order must match the enumerators' values, because the lookup at the end indexes by the
  // numeric value of aKind.
  static constexpr ESystemPicture kKinds[3] = {ESystemPicture::spAdmin, ESystemPicture::spMemo,
                                               ESystemPicture::spNotice};
  static const std::array<std::string, 9> texts = [] {
    std::array<std::string, 9> out;
    for (int k = 0; k < 3; ++k)
      for (int z = 0; z < 3; ++z) {
        const std::string png = SystemPicturePng(kKinds[k], kSizes[z]);
        // fromRawData wraps the bytes of png without copying them; toBase64 then makes an array of
        // its own, so nothing refers to png once this turn of the loop ends.
        const QByteArray text =
            QByteArray::fromRawData(png.data(), static_cast<qsizetype>(png.size())).toBase64();
        out[static_cast<size_t>(k * 3 + z)].assign(text.constData(),
                                                   static_cast<size_t>(text.size()));
      }
    return out;
  }();
  int z = 0;
  while (z < 3 && kSizes[z] != aSize) ++z;
  // Checked before indexing, as z is 3 for an unlisted size. A valid call such as spMemo with 58
  // reads slot 1 * 3 + 2 = 5.
  if (z == 3) throw std::invalid_argument("no system picture of that size");
  return texts[static_cast<size_t>(static_cast<int>(aKind) * 3 + z)];
}

void PaintAll() {
  DefaultPictureBase64();
  for (auto kept :
       {&RoundMask36, &RoundMask54, &RoundMask58, &CircleMask36, &StateOffline, &StateLeftSeat,
        &StateShortTime, &BadgeRc36, &BadgeRc58, &BadgePrOrg, &BadgePrDetail})
    kept();
  // One call with a listed size is enough, since it fills the table for all nine pictures.
  SystemPictureBase64(ESystemPicture::spAdmin, 58);
}

}  // namespace talk::buddy_art
