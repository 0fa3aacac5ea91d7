/*
 * Decodes, crops, scales, masks and encodes pictures with Qt's image classes. A square thumbnail
 * goes from a device through ReadCentredSquare and SquareCanvas, then ApplyMask if there is a
 * mask, and comes out as Base64 PNG. Encoding runs through Encode, whose EBitmapSavingError the
 * thumbnail functions turn into an empty string, while the stream writers let it pass to the
 * caller. The overlay and merge functions change the caller's picture in place and first bring it
 * to one working format. The calls share no changing state, so their order does not matter.
 */
#include "platform/qt/img_lib.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryFile>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"

namespace vorel {
namespace {

// Has the alpha channel that masks and transparent canvases need, in the premultiplied form
// QPainter blends fastest.
constexpr QImage::Format kWorkFormat = QImage::Format_ARGB32_Premultiplied;
// Largest side a caller may ask for: far above any thumbnail or group
// picture, and it keeps a mistaken size from asking for gigabytes.
constexpr int kMaxSide = 4096;

QString ToQString(std::string_view aText) {
  // The length is passed along because a string_view need not end in a zero byte.
  return QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size()));
}

// Copies by length, so that decoded binary data keeps its zero bytes.
std::string ToStd(const QByteArray& aBytes) {
  return std::string(aBytes.constData(), static_cast<size_t>(aBytes.size()));
}

// The centred square of side min(w, h), corners rounded down to whole pixels.
QRect CentredSquare(const QSize& aSize) {
  const int m = std::min(aSize.width(), aSize.height());
  // A 101 x 60 picture gives m = 60 and the corner (20, 0): the odd pixel left over falls on the
  // right.
  return QRect((aSize.width() - m) / 2, (aSize.height() - m) / 2, m, m);
}

bool IsJpeg(const QImageReader& aReader) {
  const QByteArray format = aReader.format();
  return format == "jpeg" || format == "jpg";
}

// Reads the centred square of the picture. For JPEG the decoder crops and
// scales to about aSide while decoding (libjpeg's DCT scaling), which makes a
// thumbnail of a 12-megapixel photo about twenty times cheaper than decoding it
// whole. Returns a null image when the picture cannot be read.
QImage ReadCentredSquare(QIODevice* aDevice, int aSide) {
  QImageReader reader(aDevice);
  // A stored orientation tag is not applied, so the size below and the decoded pixels share the
  // same axes.
  reader.setAutoTransform(false);
  // Read from the header, before any pixels are decoded. A format handler that cannot tell the
  // size returns an invalid one, and the picture then counts as unreadable.
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) {
    return {};
  }
  const QRect square = CentredSquare(size);
  if (IsJpeg(reader)) {
    // The clip is in source coordinates and is applied before the scaling. For a 4000 x 3000 photo
    // and side 200, the decoder takes the 3000 x 3000 area at (500, 0) and delivers 200 x 200.
    reader.setClipRect(square);
    // Only shrinking is left to the decoder; a smaller square comes back at its own size and
    // SquareCanvas enlarges it.
    if (aSide < square.width()) {
      reader.setScaledSize(QSize(aSide, aSide));
    }
    QImage image;
    return reader.read(&image) ? image : QImage();
  }
  QImage image;
  if (!reader.read(&image)) {
    return {};
  }
  return image.copy(square);
}

// Reads the picture scaled to fit aFit x aFit, keeping its proportions.
QImage ReadFitted(QIODevice* aDevice, int aFit, QString* aError) {
  QImageReader reader(aDevice);
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty() || aFit < 1 || aFit > kMaxSide) {
    *aError = reader.errorString();
    return {};
  }
  // 4000 x 3000 fitted to 200 gives 200 x 150. Small pictures are enlarged: 100 x 50 becomes 200 x
  // 100.
  QSize fitted = size.scaled(aFit, aFit, Qt::KeepAspectRatio);
  // A very narrow picture can round down to nothing: 5000 x 10 fitted to 100 gives 100 x 0, which
  // becomes 100 x 1 here.
  fitted = fitted.expandedTo(QSize(1, 1));
  if (IsJpeg(reader)) {
    reader.setScaledSize(fitted);
  }
  QImage image;
  if (!reader.read(&image)) {
    *aError = reader.errorString();
    return {};
  }
  // Formats other than JPEG were decoded at full size and are scaled here. The target already
  // carries the proportions, so the aspect ratio can be ignored to hit it exactly.
  if (image.size() != fitted) {
    image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

// Draws aSource scaled onto a fresh transparent aSide x aSide picture.
QImage SquareCanvas(const QImage& aSource, int aSide) {
  QImage canvas(aSide, aSide, kWorkFormat);
  // A new QImage has undefined pixels, and drawing blends over them; without the fill they would
  // show through the transparent parts of the source.
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(0, 0, aSide, aSide), aSource);
  return canvas;
}

// The mask's alpha channel, stretched to the picture, becomes a factor of
// the picture's own alpha.
void ApplyMask(QImage& aImage, const QImage& aMask) {
  // The result is stored in the picture's alpha, so a format without an alpha channel has to be
  // converted first.
  if (aImage.format() != kWorkFormat) {
    aImage = aImage.convertToFormat(kWorkFormat);
  }
  QPainter painter(&aImage);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // This mode multiplies what is already there by the drawn alpha and ignores the mask's colours:
  // alpha 255 under a mask value of 128 becomes 128, and an opaque mask changes nothing.
  painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  painter.drawImage(aImage.rect(), aMask);
}

std::string Thumbnail(QIODevice* aDevice, double aThumbnailSize, const QImage* aMaskBitmap) {
  // Must come before the rounding, as lround has no defined result for NaN or infinity.
  if (!std::isfinite(aThumbnailSize)) {
    return {};
  }
  const long side = std::lround(aThumbnailSize);
  // Works on the rounded value: 0.4 becomes 0 and is refused, 99.5 becomes 100. At the upper limit
  // the canvas takes 4096 x 4096 x 4 bytes, which is 64 MiB.
  if (side < 1 || side > kMaxSide) {
    return {};
  }
  const QImage square = ReadCentredSquare(aDevice, static_cast<int>(side));
  if (square.isNull()) {
    return {};
  }
  TVorelPngBitmap thumbnail(SquareCanvas(square, static_cast<int>(side)));
  if (aMaskBitmap != nullptr && !aMaskBitmap->isNull()) {
    // Shares its pixels with thumbnail until ApplyMask paints on it; Qt then gives it a copy of
    // its own, so thumbnail changes only through AssignToPng.
    QImage masked = thumbnail;
    ApplyMask(masked, *aMaskBitmap);
    thumbnail.AssignToPng(&masked);
  }
  try {
    return TFmxImgLib::BitmapToPngBase64(thumbnail);
  } catch (const EBitmapSavingError&) {
    return {};
  }
}

void Encode(const QImage& aBitmap, std::string& aStream, const char* aFormat, int aQuality) {
  if (aBitmap.isNull()) {
    throw EBitmapSavingError();
  }
  // The picture is encoded into a local buffer first, so a codec that fails half way leaves
  // aStream as it was.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, aFormat);
  // A negative quality means the codec's own default.
  if (aQuality >= 0) {
    writer.setQuality(aQuality);
  }
  if (!writer.write(aBitmap)) {
    throw EBitmapSavingError();
  }
  aStream.append(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Scales the picture's content to aSize square; a null picture becomes a
// transparent one.
void ResizeSquare(QImage& aBitmap, int aSize) {
  if (aBitmap.isNull()) {
    aBitmap = QImage(aSize, aSize, kWorkFormat);
    aBitmap.fill(Qt::transparent);
    return;
  }
  // The sides are scaled independently, so 200 x 100 resized to 100 is squeezed to half its width.
  if (aBitmap.size() != QSize(aSize, aSize)) {
    aBitmap = aBitmap.scaled(aSize, aSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  // Done after the scaling, which may return another format; callers paint on the result and rely
  // on this one.
  if (aBitmap.format() != kWorkFormat) {
    aBitmap = aBitmap.convertToFormat(kWorkFormat);
  }
}

// Scales the picture to aSize square, then draws the overlay opaque at its
// own size with its top-left at aAt.
void ResizeThenStamp(QImage& aBitmap, const QImage& aOverlay, int aSize, QPoint aAt) {
  // A refused size leaves the picture untouched, whereas a null overlay still gets it resized.
  if (aSize < 1 || aSize > kMaxSide) {
    return;
  }
  ResizeSquare(aBitmap, aSize);
  if (!aOverlay.isNull()) {
    // The temporary painter ends with this statement, so the picture is free for use again at
    // once.
    QPainter(&aBitmap).drawImage(aAt, aOverlay);
  }
}

}  // namespace

void TVorelPngBitmap::AssginFromFile(const std::string& aFilePath) {
  QFile file(ToQString(aFilePath));
  if (!file.open(QIODevice::ReadOnly)) {
    throw vorel::EVorelError("cannot open picture file");
  }
  QImageReader reader(&file);
  reader.setAutoTransform(false);
  // Decoded into a local picture, so that this one keeps its content when the read throws.
  QImage image;
  if (!reader.read(&image)) {
    throw vorel::EVorelError("cannot read picture: " + reader.errorString().toStdString());
  }
  QImage::operator=(image);
}

void TVorelPngBitmap::AssignToPng(const QImage* aBitmap) {
  if (aBitmap == nullptr || aBitmap->isNull()) {
    return;
  }
  // Declared outside the try block so that the log line can report how many bytes had been
  // encoded.
  std::string stream;
  try {
    TFmxImgLib::savePngtoStream(*aBitmap, stream);
    QImage decoded;
    if (!decoded.loadFromData(reinterpret_cast<const uchar*>(stream.data()),
                              static_cast<int>(stream.size()), "png")) {
      throw vorel::EVorelError("PNG decoding failed");
    }
    QImage::operator=(decoded);
  } catch (const std::exception& e) {
    AddLog(lolError, "TVorelPngBitmap.AssignToPng / Exception : " + std::string(e.what()) +
                         ", vStream.Size : " + std::to_string(stream.size()));
  }
}

std::string TFmxImgLib::ImgThumbnailFromImageFile(const std::string& aImagePath,
                                                  double aThumbnailSize,
                                                  const QImage* aMaskBitmap) {
  QFile file(ToQString(aImagePath));
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  return Thumbnail(&file, aThumbnailSize, aMaskBitmap);
}

std::string TFmxImgLib::ImgThumbnailFromStream(std::string_view aStream, double aThumbnailSize,
                                               const QImage* aMaskBitmap) {
  // Wraps the caller's bytes without copying them, which holds because the buffer is read only
  // within this call.
  QByteArray bytes =
      QByteArray::fromRawData(aStream.data(), static_cast<qsizetype>(aStream.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  return Thumbnail(&buffer, aThumbnailSize, aMaskBitmap);
}

std::string TFmxImgLib::ImgFileResize(const std::string& aImagePath, int aSize) {
  std::error_code ec;
  // The error_code overload reports a missing or unreachable path as false instead of throwing;
  // folders are refused too.
  if (!std::filesystem::is_regular_file(aImagePath, ec)) {
    return {};
  }
  try {
    TVorelPngBitmap source;
    source.AssginFromFile(aImagePath);
    const QRect square = CentredSquare(source.size());
    // A 640 x 480 picture has a square of 480: aSize 200 gives side 200, aSize 1000 gives 480, and
    // aSize 0 ends in an empty result.
    const int side = std::min(square.width(), aSize);
    if (side < 1) {
      return {};
    }
    QImage resized = source.copy(square);
    if (side != square.width()) {
      resized = resized.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    const QString suffix = QFileInfo(ToQString(aImagePath)).suffix();
    // mkstemp-style creation: the name is fresh and the file is ours (0600),
    // already carrying the source's extension.
    QTemporaryFile file(QDir::tempPath() + "/vorelimg_XXXXXX" +
                        (suffix.isEmpty() ? QString() : "." + suffix));
    // Stays on until the picture is fully written, so that each early return or exception deletes
    // the file.
    file.setAutoRemove(true);
    if (!file.open()) {
      return {};
    }
    // The output format follows the file name's extension, not the content that was decoded. An
    // extension Qt has no writer for makes the write fail.
    QImageWriter writer(&file, suffix.toLower().toLatin1());
    if (!writer.write(resized)) {
      return {};
    }
    // Closing passes the buffered bytes on to the file before its path is handed out. From the
    // next line on, deleting the file is up to the caller.
    file.close();
    file.setAutoRemove(false);
    return file.fileName().toStdString();
  } catch (const std::exception&) {
    return {};
  }
}

std::string TFmxImgLib::JpegThumbnailFromImageFile(const std::string& aImagePath,
                                                   int aThumbnailSize, int aQuality) {
  QFile file(ToQString(aImagePath));
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  QString error;
  const QImage image = ReadFitted(&file, aThumbnailSize, &error);
  if (image.isNull()) {
    return {};
  }
  try {
    std::string jpeg;
    saveJpegtoStream(image, jpeg, aQuality);
    // The raw wrapper only borrows the bytes of jpeg, which outlives the statement; the Base64
    // result owns its own.
    return ToStd(
        QByteArray::fromRawData(jpeg.data(), static_cast<qsizetype>(jpeg.size())).toBase64());
  } catch (const EBitmapSavingError&) {
    return {};
  }
}

std::string TFmxImgLib::BitmapToPngBase64(const QImage& aBitmap) {
  std::string png;
  savePngtoStream(aBitmap, png);
  return ToStd(QByteArray::fromRawData(png.data(), static_cast<qsizetype>(png.size())).toBase64());
}

std::string TFmxImgLib::Base64ToImageStream(std::string_view aBase64Img) {
  const QByteArray text =
      QByteArray::fromRawData(aBase64Img.data(), static_cast<qsizetype>(aBase64Img.size()));
  return ToStd(QByteArray::fromBase64(text));
}

bool TFmxImgLib::IsImageFormat(const std::string& aFilePath, std::string& aExtname) {
  const std::filesystem::path path(aFilePath);
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') {
    ext.erase(0, 1);
  }
  // Lowers ASCII letters only, so the result does not depend on the locale.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  // Set even when the answer is false: "a/B.JPG" gives "jpg" and true, "x.tar.gz" gives "gz" and
  // false. Only the name is judged; the file is not opened.
  aExtname = ext;
  return std::find(cstFmxImgType.begin(), cstFmxImgType.end(), ext) != cstFmxImgType.end();
}

void TFmxImgLib::saveJpegtoStream(const QImage& aBitmap, std::string& aStream, int aJpegQuality) {
  // Quality 150 becomes 100 and -5 becomes 0; unclamped, a negative value would select the codec's
  // default in Encode.
  Encode(aBitmap, aStream, "jpeg", std::clamp(aJpegQuality, 0, 100));
}

void TFmxImgLib::savePngtoStream(const QImage& aBitmap, std::string& aStream) {
  Encode(aBitmap, aStream, "png", -1);
}

void TFmxImgLib::ImgOverlay(QImage& aBitmap, const QImage& aOverlayBitmap, double aAlpah) {
  if (aBitmap.isNull() || aOverlayBitmap.isNull()) {
    return;
  }
  // QPainter cannot paint on an indexed picture, such as one with a colour palette, so it is
  // converted first.
  if (aBitmap.format() != kWorkFormat) {
    aBitmap = aBitmap.convertToFormat(kWorkFormat);
  }
  QPainter painter(&aBitmap);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // 1.5 counts as 1 and -0.2 as 0; NaN or infinity draws the overlay fully opaque.
  painter.setOpacity(std::isfinite(aAlpah) ? std::clamp(aAlpah, 0.0, 1.0) : 1.0);
  painter.drawImage(aBitmap.rect(), aOverlayBitmap);
}

void TFmxImgLib::ImgOverlayLeftTop(QImage& aBitmap, const QImage& aOverlayBitmap, int aResizeSize,
                                   int aLeftOffset) {
  ResizeThenStamp(aBitmap, aOverlayBitmap, aResizeSize, QPoint(aLeftOffset, 0));
}

void TFmxImgLib::ImgOverlayRightBottom(QImage& aBitmap, const QImage& aOverlayBitmap,
                                       int aResizeSize, int /*aOverlaySize*/) {
  // With aResizeSize 100, a 30 x 20 overlay lands at (70, 80). One wider than the picture gets a
  // negative left edge and loses its left part: 120 wide starts at -20.
  ResizeThenStamp(
      aBitmap, aOverlayBitmap, aResizeSize,
      QPoint(aResizeSize - aOverlayBitmap.width(), aResizeSize - aOverlayBitmap.height()));
}

void TFmxImgLib::ImgMerge(QImage& aBitmap, const std::vector<QImage>& aImageList, bool aHighSpeed,
                          int aImgSize) {
  if (aImgSize < 1 || aImgSize > kMaxSide) {
    return;
  }
  // The old content stays as the background and shows through transparent parts of the member
  // pictures. This runs for an unsupported count too.
  ResizeSquare(aBitmap, aImgSize);
  const double S = aImgSize;
  // Kept fractional so that odd sizes split evenly: for 101, H is 50.5 and the halves meet inside
  // pixel column 50, which the white line covers.
  const double H = S / 2;
  // Source bands: the middle half of the width, or the centre third.
  const auto band = [](const QImage& img) {
    // A 200 x 200 picture gives the 100 x 200 strip from x = 50, the same 1:2 shape as the half it
    // fills, so square members are not distorted.
    return QRectF(img.width() / 4.0, 0, img.width() / 2.0, img.height());
  };
  const auto centre = [](const QImage& img) {
    // Runs from 1/6 to 5/6 of each side: a 300 x 300 picture gives the 200 x 200 area at (50, 50).
    return QRectF(img.width() / 6.0, img.height() / 6.0, img.width() * 4.0 / 6.0,
                  img.height() * 4.0 / 6.0);
  };
  QPainter painter(&aBitmap);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, !aHighSpeed);
  const int line = aImgSize / 2;  // the pixel column or row the line at H covers
  const QColor white(255, 255, 255, 255);
  switch (aImageList.size()) {
    case 1:
      painter.drawImage(QRectF(0, 0, S, S), aImageList[0]);
      break;
    case 2:
      painter.drawImage(QRectF(0, 0, H, S), aImageList[0], band(aImageList[0]));
      painter.drawImage(QRectF(H, 0, H, S), aImageList[1], band(aImageList[1]));
      // The lines are filled after the pictures, otherwise the right half would cover them.
      painter.fillRect(QRect(line, 0, 1, aImgSize), white);
      break;
    case 3:
      painter.drawImage(QRectF(0, 0, H, S), aImageList[0], band(aImageList[0]));
      painter.drawImage(QRectF(H, 0, H, H), aImageList[1], centre(aImageList[1]));
      painter.drawImage(QRectF(H, H, H, H), aImageList[2], centre(aImageList[2]));
      painter.fillRect(QRect(line, 0, 1, aImgSize), white);
      // Divides only the right half: for size 100 it covers x = 50 to 99 in row 50.
      painter.fillRect(QRect(line, line, aImgSize - line, 1), white);
      break;
    case 4:
      painter.drawImage(QRectF(0, 0, H, H), aImageList[0], centre(aImageList[0]));
      painter.drawImage(QRectF(H, 0, H, H), aImageList[1], centre(aImageList[1]));
      painter.drawImage(QRectF(0, H, H, H), aImageList[2], centre(aImageList[2]));
      painter.drawImage(QRectF(H, H, H, H), aImageList[3], centre(aImageList[3]));
      painter.fillRect(QRect(line, 0, 1, aImgSize), white);
      painter.fillRect(QRect(0, line, aImgSize, 1), white);
      break;
    default:
      break;
  }
}

}  // namespace vorel
