/*
 * Paints small pictures into premultiplied ARGB images and keeps them in function-local statics.
 * The Art functions do the drawing, and the TDrawnPictures getters wrap them, each painting at its
 * first call and returning a reference to the same object from then on. C++ initialises such a
 * static once even if several threads arrive together, so a getter may run while PaintAll works
 * through the list on another thread. DefaultPicture, StateIcon and SystemPicturePng keep nothing
 * and paint anew at each call.
 */
#include "ui/art/drawn_pictures.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "platform/qt/img_lib.h"

namespace talk {

namespace {

// A new QImage holds undefined pixels, so the fill is needed before anything is drawn over part of
// it.
QImage ArtBlank(int aW, int aH) {
  QImage img(aW, aH, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

QImage ArtRoundRect(int aSize, double aRadius) {
  QImage img = ArtBlank(aSize, aSize);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, aSize, aSize), aRadius, aRadius);
  // When the picture serves as a mask only its alpha counts, so the white has no effect on the
  // result.
  p.fillPath(path, QColor(255, 255, 255));
  return img;
}

QImage ArtDisc(int aSize, QColor aColour) {
  QImage img = ArtBlank(aSize, aSize);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(aColour);
  p.drawEllipse(QRectF(0, 0, aSize, aSize));
  return img;
}

// A ribbon in the top-left corner of a picture of the given size.
QImage ArtBadge(int aW, int aH) {
  QImage img = ArtBlank(aW, aH);
  QPainter p(&img);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xE5, 0x39, 0x35));
  // A third of the shorter side, but at least 6: 36 x 36 gives 12, 58 x 58 gives 19, 60 x 24 gives
  // 8, and 40 x 16 would give 5 and is raised to 6.
  const int side = std::max(6, std::min(aW, aH) / 3);
  const QPointF tri[3] = {QPointF(0, 0), QPointF(side, 0), QPointF(0, side)};
  p.drawPolygon(tri, 3);
  return img;
}

// A head and shoulders on a coloured square.
QImage ArtPerson(int aSize, QColor aBack, QColor aFore) {
  QImage img(aSize, aSize, QImage::Format_ARGB32_Premultiplied);
  img.fill(aBack);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(aFore);
  const double s = aSize;
  p.drawEllipse(QRectF(s * 0.32, s * 0.16, s * 0.36, s * 0.36));
  // The shoulders run past the lower edge (0.58 + 0.7 = 1.28 of the size) and the image clips
  // them. At 58 pixels the ellipse starts at about y = 34 and would end at about 74.
  p.drawEllipse(QRectF(s * 0.14, s * 0.58, s * 0.72, s * 0.7));
  return img;
}

// The default group picture: two grey heads and shoulders on a light disc.
QImage ArtGroup() {
  QImage img(54, 54, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xE3, 0xE6, 0xEA));
  p.drawEllipse(0, 0, 54, 54);
  p.setBrush(QColor(0x9A, 0xA3, 0xAE));
  p.drawEllipse(12, 13, 13, 13);
  p.drawEllipse(29, 13, 13, 13);
  // Angles are in sixteenths of a degree, so this is the upper half of the ellipse, closed by a
  // flat edge at y = 40, the middle of its rectangle.
  p.drawChord(6, 28, 25, 24, 0, 180 * 16);
  p.drawChord(23, 28, 25, 24, 0, 180 * 16);
  return img;
}

// The secret-room mark: a small lock in the lower right corner of a
// 58-pixel transparent square.
QImage ArtSecretRoom() {
  QImage img(58, 58, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x33, 0x33, 0x33));
  p.drawEllipse(36, 36, 22, 22);
  p.setBrush(Qt::white);
  p.drawRect(41, 46, 12, 8);
  QPen pen(Qt::white, 2);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // The shackle is the upper half of the ellipse. Its ends lie at y = 45 and the pen is 2 wide, so
  // they meet the body, which starts at y = 46.
  p.drawArc(43, 39, 8, 12, 0, 180 * 16);
  return img;
}

std::string ArtPng(const QImage& aImage) {
  std::string bytes;
  vorel::TFmxImgLib::savePngtoStream(aImage, bytes);
  return bytes;
}

}  // namespace

const std::string& TDrawnPictures::DefaultPictureBase64() const {
  static const std::string text = vorel::TFmxImgLib::BitmapToPngBase64(DefaultPicture(58));
  return text;
}

QImage TDrawnPictures::DefaultPicture(int aSize) const {
  return ArtPerson(aSize, QColor(0xC8, 0xCD, 0xD3), QColor(0xF4, 0xF5, 0xF7));
}

const QImage& TDrawnPictures::RoundMask36() const {
  static const QImage img = ArtRoundRect(36, 5);
  return img;
}
const QImage& TDrawnPictures::RoundMask54() const {
  static const QImage img = ArtRoundRect(54, 7);
  return img;
}
const QImage& TDrawnPictures::RoundMask58() const {
  static const QImage img = ArtRoundRect(58, 8);
  return img;
}
const QImage& TDrawnPictures::CircleMask36() const {
  static const QImage img = ArtDisc(36, QColor(255, 255, 255));
  return img;
}

static QColor StateColour(IPictureArt::EStateIcon aIcon) {
  switch (aIcon) {
    case IPictureArt::EStateIcon::siOffline:
      return QColor(0x9E, 0x9E, 0x9E);
    case IPictureArt::EStateIcon::siLeftSeat:
      return QColor(0xFB, 0x8C, 0x00);
    case IPictureArt::EStateIcon::siShortTime:
      break;
  }
  // siShortTime leaves the switch by its break and gets this yellow, as would a value that has no
  // case.
  return QColor(0xFD, 0xD8, 0x35);
}

const QImage& TDrawnPictures::StateOffline() const {
  static const QImage img = StateIcon(EStateIcon::siOffline, 14);
  return img;
}
const QImage& TDrawnPictures::StateLeftSeat() const {
  static const QImage img = StateIcon(EStateIcon::siLeftSeat, 14);
  return img;
}
const QImage& TDrawnPictures::StateShortTime() const {
  static const QImage img = StateIcon(EStateIcon::siShortTime, 14);
  return img;
}

QImage TDrawnPictures::StateIcon(EStateIcon aIcon, int aSize) const {
  return ArtDisc(aSize, StateColour(aIcon));
}

const QImage& TDrawnPictures::BadgeRc36() const {
  static const QImage img = ArtBadge(36, 36);
  return img;
}
const QImage& TDrawnPictures::BadgeRc58() const {
  static const QImage img = ArtBadge(58, 58);
  return img;
}
const QImage& TDrawnPictures::BadgePrOrg() const {
  static const QImage img = ArtBadge(40, 16);
  return img;
}
const QImage& TDrawnPictures::BadgePrDetail() const {
  static const QImage img = ArtBadge(60, 24);
  return img;
}

std::string TDrawnPictures::SystemPicturePng(ESystemPicture aKind, int aSize) {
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
  return ArtPng(ArtPerson(aSize, back, QColor(255, 255, 255)));
}

// Gives the Base64 text of a system account's picture, for the sizes 36, 54 and 58 only. The
// reference points into a static array and stays valid.
const std::string& TDrawnPictures::SystemPictureBase64(ESystemPicture aKind, int aSize) const {
  static constexpr int kSizes[3] = {36, 54, 58};
  static constexpr ESystemPicture kKinds[3] = {ESystemPicture::spAdmin, ESystemPicture::spMemo,
                                               ESystemPicture::spNotice};
  // The first call paints all nine pictures, whichever one was asked for. They lie kind by kind,
  // three sizes each, so spMemo at 58 is entry 1 * 3 + 2 = 5.
  static const std::array<std::string, 9> texts = [] {
    std::array<std::string, 9> out;
    for (int k = 0; k < 3; ++k)
      for (int z = 0; z < 3; ++z) {
        const std::string png = SystemPicturePng(kKinds[k], kSizes[z]);
        // fromRawData does not copy, so png has to live until toBase64 has built its own array.
        const QByteArray text =
            QByteArray::fromRawData(png.data(), static_cast<qsizetype>(png.size())).toBase64();
        out[static_cast<size_t>(k) * 3 + static_cast<size_t>(z)].assign(
            text.constData(), static_cast<size_t>(text.size()));
      }
    return out;
  }();
  // Looks for the size's column: 36 is 0, 54 is 1, 58 is 2. Another size ends at 3 and throws, as
  // there is no entry to return.
  int z = 0;
  while (z < 3 && kSizes[z] != aSize) ++z;
  if (z == 3) throw std::invalid_argument("no system picture of that size");
  // The enum's numeric value picks the row here, while kKinds set the order when filling; the two
  // must stay in the same order.
  return texts[static_cast<size_t>(aKind) * 3 + static_cast<size_t>(z)];
}

const QImage& TDrawnPictures::DefaultGroupPicture() const {
  static const QImage img = ArtGroup();
  return img;
}

const QImage& TDrawnPictures::SecretRoomMark() const {
  static const QImage img = ArtSecretRoom();
  return img;
}

void TDrawnPictures::ApplyMask(QImage& aPicture, const QImage& aMask) const {
  QPainter p(&aPicture);
  // DestinationIn keeps the picture's own colours and multiplies them by the mask's alpha, so what
  // lies outside the mask's shape becomes transparent.
  p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  // The mask is stretched over the whole picture, and its corners with it: the 36-pixel mask of
  // radius 5 on a 72-pixel picture rounds it by 10.
  p.drawImage(QRect(0, 0, aPicture.width(), aPicture.height()), aMask);
}

void TDrawnPictures::PaintAll() const {
  DefaultPictureBase64();
  // The list of member pointers works because these getters share one signature. A new kept
  // picture has to be added here, or it is painted only when first asked for.
  for (auto kept :
       {&TDrawnPictures::RoundMask36, &TDrawnPictures::RoundMask54, &TDrawnPictures::RoundMask58,
        &TDrawnPictures::CircleMask36, &TDrawnPictures::StateOffline,
        &TDrawnPictures::StateLeftSeat, &TDrawnPictures::StateShortTime, &TDrawnPictures::BadgeRc36,
        &TDrawnPictures::BadgeRc58, &TDrawnPictures::BadgePrOrg, &TDrawnPictures::BadgePrDetail,
        &TDrawnPictures::DefaultGroupPicture, &TDrawnPictures::SecretRoomMark})
    (this->*kept)();
  // One kind and size is enough, since the first call fills the table for all of them.
  SystemPictureBase64(ESystemPicture::spAdmin, 58);
}

}  // namespace talk
