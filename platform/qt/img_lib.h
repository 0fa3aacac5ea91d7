// Picture operations for profile pictures, room pictures, emoticons and
// attached images: square thumbnails as Base64 PNG, proportional JPEG and PNG
// thumbnails, square resizing to a file for upload, badge overlays, the group
// picture of up to four members, and conversions between pictures, Base64 and
// byte streams.
//
// Built on QtGui's QImage, QPainter and the image codecs only, so it runs
// without a display (no QGuiApplication needed) and on any thread; every call
// allocates its own pictures. Byte streams are std::string buffers.
//
// Base64 here is the standard alphabet with padding and without line breaks.
// Sizes asked of these operations are limited to 4096 pixels; larger ones
// (or sizes below 1) fail like an unreadable picture.
#pragma once

#include <QImage>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorel {

// Raised by the encoders when the codec cannot write the picture.
class EBitmapSavingError : public std::runtime_error {
 public:
  EBitmapSavingError() : std::runtime_error("saving failure") {}
};

// The file extensions recognised as pictures, lower case, without the dot.
inline const std::vector<std::string> cstFmxImgType = {"jpg", "jpeg", "png", "gif", "bmp"};

// A picture with two extra operations: loading from a file and taking
// another picture over through a PNG round trip (which keeps alpha exactly).
class TVorelPngBitmap : public QImage {
 public:
  using QImage::QImage;
  TVorelPngBitmap() = default;
  explicit TVorelPngBitmap(const QImage& aImage) : QImage(aImage) {}

  // Loads the file; throws std::runtime_error when it is missing or is not a
  // picture the codecs know. (The spelling is the established name.)
  void AssginFromFile(const std::string& aFilePath);
  // When aBitmap holds a picture, encodes it as PNG in memory and loads this
  // picture from those bytes. A failure is logged and leaves this unchanged.
  void AssignToPng(const QImage* aBitmap);
};

class TFmxImgLib {
 public:
  // A square thumbnail of aThumbnailSize (rounded) pixels: the centred square
  // of the source scaled to the whole thumbnail on a transparent start. With a
  // mask, the mask's alpha channel (scaled to the thumbnail) sets the
  // thumbnail's transparency, which makes round pictures. Returns Base64 PNG,
  // or "" when the picture cannot be loaded or encoded.
  static std::string ImgThumbnailFromImageFile(const std::string& aImagePath, double aThumbnailSize,
                                               const QImage* aMaskBitmap = nullptr);
  // The same from encoded picture bytes (read from their start).
  static std::string ImgThumbnailFromStream(std::string_view aStream, double aThumbnailSize,
                                            const QImage* aMaskBitmap = nullptr);

  // Writes the centred square of the picture, resized to side
  // min(min(w, h), aSize) (never enlarged), to a new file in the temporary
  // folder with the source's extension, and returns its path. "" when the
  // file is missing or anything fails (no file is left behind then).
  static std::string ImgFileResize(const std::string& aImagePath, int aSize);

  // The picture scaled to fit aThumbnailSize x aThumbnailSize keeping its
  // proportions, as Base64 JPEG of quality aQuality; "" on any error.
  static std::string JpegThumbnailFromImageFile(const std::string& aImagePath, int aThumbnailSize,
                                                int aQuality);

  // Base64 of the picture encoded as PNG; throws EBitmapSavingError.
  static std::string BitmapToPngBase64(const QImage& aBitmap);
  // The bytes that the Base64 text encodes. Characters outside the alphabet
  // are skipped, as lenient Base64 readers do.
  static std::string Base64ToImageStream(std::string_view aBase64Img);
  // aExtname becomes the path's extension in lower case without its dot;
  // true when it is one of cstFmxImgType.
  static bool IsImageFormat(const std::string& aFilePath, std::string& aExtname);

  // Append the picture encoded as JPEG (given quality) or PNG (defaults) to
  // aStream; throw EBitmapSavingError when the codec fails.
  static void saveJpegtoStream(const QImage& aBitmap, std::string& aStream, int aJpegQuality);
  static void savePngtoStream(const QImage& aBitmap, std::string& aStream);

  // Draws the overlay stretched over the whole picture at opacity aAlpah (0..1).
  static void ImgOverlay(QImage& aBitmap, const QImage& aOverlayBitmap, double aAlpah);
  // Resizes the picture (scaling its content) to aResizeSize square, then
  // draws the overlay at its own size with its top-left at (aLeftOffset, 0).
  static void ImgOverlayLeftTop(QImage& aBitmap, const QImage& aOverlayBitmap, int aResizeSize,
                                int aLeftOffset);
  // Resizes as above, then draws the overlay at its own size in the
  // bottom-right corner. aOverlaySize is accepted for callers and unused.
  static void ImgOverlayRightBottom(QImage& aBitmap, const QImage& aOverlayBitmap, int aResizeSize,
                                    int aOverlaySize);

  // The group picture of aImgSize square from 1 to 4 member pictures:
  //   1: the whole picture;
  //   2: the middle half (columns w/4..3w/4) of each, side by side;
  //   3: the first as in 2 on the left half, the centre thirds (1/6..5/6) of
  //      the others in the right quarters, top then bottom;
  //   4: the centre thirds of each in the quarters, left to right, top to bottom;
  // with 1-pixel opaque white dividing lines in column floor(S/2) (and row
  // floor(S/2) across the divided halves). Any other count draws nothing.
  // aHighSpeed draws without interpolation.
  static void ImgMerge(QImage& aBitmap, const std::vector<QImage>& aImageList, bool aHighSpeed,
                       int aImgSize);
};

}  // namespace vorel
