#include "ui/meeting/camera/frame_picture.h"

#include <QImage>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "meeting/video/video_capture_device.h"

namespace talk {

namespace {

using PF = QVideoFrameFormat::PixelFormat;

// Larger frames than any camera gives are refused before anything is
// allocated for them.
constexpr int kMaxFrameSide = 8192;

// One sample channel of a mapped frame: the byte of pixel (x, y) is
// Base[Offset + (y >> YShift) * Stride + (x >> XShift) * Step].
struct TChannel {
  const uint8_t* Base = nullptr;
  qsizetype Size = 0;  // mapped bytes of its plane
  int Offset = 0, Stride = 0, Step = 1, XShift = 0, YShift = 0;
};

TChannel ChannelOf(const QVideoFrame& aFrame, int aPlane, int aOffset, int aStep, int aXShift,
                   int aYShift) {
  TChannel c;
  if (aPlane >= aFrame.planeCount()) return c;
  c.Base = aFrame.bits(aPlane);
  c.Size = aFrame.mappedBytes(aPlane);
  c.Stride = aFrame.bytesPerLine(aPlane);
  c.Offset = aOffset;
  c.Step = aStep;
  c.XShift = aXShift;
  c.YShift = aYShift;
  return c;
}

// Whether every pixel of a aWidth x aHeight frame lies inside the plane.
bool Fits(const TChannel& c, int aWidth, int aHeight) {
  if (c.Base == nullptr || c.Stride <= 0) return false;
  const qsizetype last = qsizetype(c.Offset) + qsizetype((aHeight - 1) >> c.YShift) * c.Stride +
                         qsizetype((aWidth - 1) >> c.XShift) * c.Step;
  return last < c.Size;
}

inline uint8_t At(const TChannel& c, int x, int y) {
  return c.Base[c.Offset + qsizetype(y >> c.YShift) * c.Stride + qsizetype(x >> c.XShift) * c.Step];
}

inline uint8_t Clamp(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// YUV to RGB in 8.8 fixed point: R = Y' + Rv E, G = Y' - Gu D - Gv E,
// B = Y' + Bu D with Y' = Ys (Y - Y0), D = U - 128, E = V - 128.
struct TYuvMatrix {
  int Ys, Y0, Rv, Gu, Gv, Bu;
};

TYuvMatrix MatrixOf(const QVideoFrameFormat& aFormat) {
  const bool full = aFormat.colorRange() == QVideoFrameFormat::ColorRange_Full;
  const bool bt709 = aFormat.colorSpace() == QVideoFrameFormat::ColorSpace_BT709;
  // Cameras that say nothing give BT.601 in the video range (16 to 235).
  if (bt709)
    return full ? TYuvMatrix{256, 0, 403, 48, 120, 475} : TYuvMatrix{298, 16, 459, 55, 136, 541};
  return full ? TYuvMatrix{256, 0, 359, 88, 183, 454} : TYuvMatrix{298, 16, 409, 100, 208, 516};
}

bool ConvertYuv(const TChannel& aY, const TChannel& aU, const TChannel& aV, const TYuvMatrix& m,
                QImage& aOut, std::string& aWhy) {
  const int w = aOut.width(), h = aOut.height();
  if (!Fits(aY, w, h) || !Fits(aU, w, h) || !Fits(aV, w, h)) {
    aWhy = "the frame's planes are shorter than its size";
    return false;
  }
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(aOut.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const int c = m.Ys * (At(aY, x, y) - m.Y0) + 128;
      const int d = At(aU, x, y) - 128, e = At(aV, x, y) - 128;
      row[x] = 0xFF000000u | uint32_t(Clamp((c + m.Rv * e) >> 8)) << 16 |
               uint32_t(Clamp((c - m.Gu * d - m.Gv * e) >> 8)) << 8 |
               uint32_t(Clamp((c + m.Bu * d) >> 8));
    }
  }
  return true;
}

bool ConvertGrey(const TChannel& aY, QImage& aOut, std::string& aWhy) {
  const int w = aOut.width(), h = aOut.height();
  if (!Fits(aY, w, h)) {
    aWhy = "the frame's plane is shorter than its size";
    return false;
  }
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(aOut.scanLine(y));
    for (int x = 0; x < w; ++x) row[x] = 0xFF000000u | 0x010101u * At(aY, x, y);
  }
  return true;
}

// 32-bit RGB: the byte positions of blue, green and red in a pixel.
bool ConvertRgb32(const QVideoFrame& aFrame, int aB, int aG, int aR, QImage& aOut,
                  std::string& aWhy) {
  const TChannel b = ChannelOf(aFrame, 0, aB, 4, 0, 0), g = ChannelOf(aFrame, 0, aG, 4, 0, 0),
                 r = ChannelOf(aFrame, 0, aR, 4, 0, 0);
  const int w = aOut.width(), h = aOut.height();
  if (!Fits(b, w, h) || !Fits(g, w, h) || !Fits(r, w, h)) {
    aWhy = "the frame's plane is shorter than its size";
    return false;
  }
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(aOut.scanLine(y));
    for (int x = 0; x < w; ++x)
      row[x] = 0xFF000000u | uint32_t(At(r, x, y)) << 16 | uint32_t(At(g, x, y)) << 8 | At(b, x, y);
  }
  return true;
}

// The whole frame as 0xffRRGGBB (Format_RGB32), rows as the frame stores
// them; null with aWhy set when it cannot be read.
QImage FrameImage(const QVideoFrame& aMapped, std::string& aWhy) {
  const QVideoFrameFormat format = aMapped.surfaceFormat();
  const int w = aMapped.width(), h = aMapped.height();
  const PF pf = format.pixelFormat();
  if (pf == PF::Format_Jpeg) {
    QImage decoded;
    if (aMapped.planeCount() < 1 || aMapped.mappedBytes(0) <= 0 ||
        !decoded.loadFromData(aMapped.bits(0), int(aMapped.mappedBytes(0)), "JPEG")) {
      aWhy = "a JPEG frame that does not decode";
      return {};
    }
    return decoded.convertToFormat(QImage::Format_RGB32);
  }
  QImage out(w, h, QImage::Format_RGB32);
  if (out.isNull()) {
    aWhy = "no memory for the frame";
    return {};
  }
  const TYuvMatrix m = MatrixOf(format);
  bool ok = false;
  switch (pf) {
    case PF::Format_YUYV:  // Y0 U Y1 V
      ok = ConvertYuv(ChannelOf(aMapped, 0, 0, 2, 0, 0), ChannelOf(aMapped, 0, 1, 4, 1, 0),
                      ChannelOf(aMapped, 0, 3, 4, 1, 0), m, out, aWhy);
      break;
    case PF::Format_UYVY:  // U Y0 V Y1
      ok = ConvertYuv(ChannelOf(aMapped, 0, 1, 2, 0, 0), ChannelOf(aMapped, 0, 0, 4, 1, 0),
                      ChannelOf(aMapped, 0, 2, 4, 1, 0), m, out, aWhy);
      break;
    case PF::Format_NV12:
    case PF::Format_NV21: {
      const int u = pf == PF::Format_NV12 ? 0 : 1;
      ok = ConvertYuv(ChannelOf(aMapped, 0, 0, 1, 0, 0), ChannelOf(aMapped, 1, u, 2, 1, 1),
                      ChannelOf(aMapped, 1, 1 - u, 2, 1, 1), m, out, aWhy);
      break;
    }
    case PF::Format_YUV420P:
    case PF::Format_YV12: {
      const int u = pf == PF::Format_YUV420P ? 1 : 2;
      ok = ConvertYuv(ChannelOf(aMapped, 0, 0, 1, 0, 0), ChannelOf(aMapped, u, 0, 1, 1, 1),
                      ChannelOf(aMapped, 3 - u, 0, 1, 1, 1), m, out, aWhy);
      break;
    }
    case PF::Format_YUV422P:
      ok = ConvertYuv(ChannelOf(aMapped, 0, 0, 1, 0, 0), ChannelOf(aMapped, 1, 0, 1, 1, 0),
                      ChannelOf(aMapped, 2, 0, 1, 1, 0), m, out, aWhy);
      break;
    case PF::Format_P010:
    case PF::Format_P016:  // NV12 with 16-bit little-endian samples, value at the top
      ok = ConvertYuv(ChannelOf(aMapped, 0, 1, 2, 0, 0), ChannelOf(aMapped, 1, 1, 4, 1, 1),
                      ChannelOf(aMapped, 1, 3, 4, 1, 1), m, out, aWhy);
      break;
    case PF::Format_Y8:
      ok = ConvertGrey(ChannelOf(aMapped, 0, 0, 1, 0, 0), out, aWhy);
      break;
    case PF::Format_Y16:  // little-endian: the high byte second
      ok = ConvertGrey(ChannelOf(aMapped, 0, 1, 2, 0, 0), out, aWhy);
      break;
    // The names give the byte order in memory.
    case PF::Format_BGRA8888:
    case PF::Format_BGRA8888_Premultiplied:
    case PF::Format_BGRX8888:
      ok = ConvertRgb32(aMapped, 0, 1, 2, out, aWhy);
      break;
    case PF::Format_RGBA8888:
    case PF::Format_RGBX8888:
      ok = ConvertRgb32(aMapped, 2, 1, 0, out, aWhy);
      break;
    case PF::Format_ARGB8888:
    case PF::Format_ARGB8888_Premultiplied:
    case PF::Format_XRGB8888:
      ok = ConvertRgb32(aMapped, 3, 2, 1, out, aWhy);
      break;
    case PF::Format_ABGR8888:
    case PF::Format_XBGR8888:
      ok = ConvertRgb32(aMapped, 1, 2, 3, out, aWhy);
      break;
    default:
      aWhy = "pixel format " + std::to_string(int(pf)) + " is not read";
      break;
  }
  return ok ? out : QImage();
}

}  // namespace

bool VideoFrameToPicture(const QVideoFrame& aFrame, int aWidth, int aHeight,
                         meet::TVideoPicture& aOut, std::string& aWhy) {
  QVideoFrame frame(aFrame);  // shares the buffer; mapping it does not touch aFrame's state
  if (!frame.isValid() || frame.width() <= 0 || frame.height() <= 0 ||
      frame.width() > kMaxFrameSide || frame.height() > kMaxFrameSide) {
    aWhy = "an empty or oversized frame (" + std::to_string(frame.width()) + " x " +
           std::to_string(frame.height()) + ")";
    return false;
  }
  const QVideoFrameFormat::PixelFormat pf = frame.pixelFormat();
  const bool bottomUp = frame.surfaceFormat().scanLineDirection() == QVideoFrameFormat::BottomToTop;
  QImage image;
  if (frame.handleType() != QVideoFrame::NoHandle) {
    // A texture: the library's own reading. Frames in memory are never read
    // that way: it would make an OpenGL context on the main thread.
    image = frame.toImage();
    if (image.isNull()) {
      aWhy = "pixel format " + std::to_string(int(pf)) + " cannot be read";
      return false;
    }
    image = image.convertToFormat(QImage::Format_RGB32);
  } else {
    if (!frame.map(QVideoFrame::ReadOnly)) {
      aWhy = "the frame cannot be mapped";
      return false;
    }
    image = FrameImage(frame, aWhy);
    frame.unmap();
    if (image.isNull()) return false;
    if (bottomUp) image = image.mirrored(false, true);
  }

  int w = image.width(), h = image.height();
  const int tw = aWidth > 0 && aHeight > 0 ? aWidth : w;
  const int th = aWidth > 0 && aHeight > 0 ? aHeight : h;
  // The middle of the frame in the picture's shape.
  if (qint64(w) * th > qint64(h) * tw) {
    const int cw = std::max(1, int(qint64(h) * tw / th));
    image = image.copy((w - cw) / 2, 0, cw, h);
  } else if (qint64(w) * th < qint64(h) * tw) {
    const int ch = std::max(1, int(qint64(w) * th / tw));
    image = image.copy(0, (h - ch) / 2, w, ch);
  }
  if (image.width() != tw || image.height() != th)
    image = image.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_RGB32);
  if (image.isNull()) {
    aWhy = "no memory for the picture";
    return false;
  }
  aOut.Width = tw;
  aOut.Height = th;
  aOut.Bgra.resize(size_t(tw) * size_t(th) * 4);
  for (int y = 0; y < th; ++y)
    std::memcpy(aOut.Bgra.data() + size_t(y) * size_t(tw) * 4, image.constScanLine(y),
                size_t(tw) * 4);
  return true;
}

}  // namespace talk
