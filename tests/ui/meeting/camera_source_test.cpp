// The meeting camera on Qt Multimedia: frames in the formats capture
// devices give, turned into the pictures the announcer takes (size,
// orientation, colours), and the source's hand-over to the camera
// component, whose throttle keeps the quality level's rate.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <atomic>
#include <cstring>
#include <functional>

#include "meeting/video/video_capture_device.h"
#include "tests/support/manual_clock.h"
#include "tests/ui/qt_test_env.h"
#include "ui/meeting/camera/frame_picture.h"
#include "ui/meeting/camera/qt_camera_source.h"

namespace talk::testing {
void EnsureMeetApp();
namespace {

using namespace std::chrono_literals;
using PF = QVideoFrameFormat::PixelFormat;

struct TRgb {
  int R, G, B;
};

// Four quadrants, so that a flipped or mirrored picture shows: top left
// red, top right green, bottom left blue, bottom right light grey.
constexpr TRgb kQuadrants[4] = {{220, 30, 30}, {30, 200, 40}, {30, 40, 210}, {230, 230, 230}};

TRgb QuadrantAt(int x, int y, int w, int h) {
  return kQuadrants[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
}

// BT.601, video range, as cameras send it.
void ToYuv(TRgb c, uint8_t& y, uint8_t& u, uint8_t& v) {
  y = uint8_t(16 + ((66 * c.R + 129 * c.G + 25 * c.B + 128) >> 8));
  u = uint8_t(128 + ((-38 * c.R - 74 * c.G + 112 * c.B + 128) >> 8));
  v = uint8_t(128 + ((112 * c.R - 94 * c.G - 18 * c.B + 128) >> 8));
}

using TPixelFn = std::function<TRgb(int x, int y)>;

QImage PatternImage(int w, int h, const TPixelFn& aPixel) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRgb c = aPixel(x, y);
      image.setPixel(x, y, qRgb(c.R, c.G, c.B));
    }
  return image;
}

// A frame of aFormat holding the picture (chroma taken at the even pixel of
// each pair or block, where the quadrants never split).
QVideoFrame MakeFrame(PF aFormat, int w, int h, const TPixelFn& aPixel,
                      QVideoFrameFormat::Direction aRows = QVideoFrameFormat::TopToBottom) {
  QVideoFrameFormat format(QSize(w, h), aFormat);
  format.setScanLineDirection(aRows);
  QVideoFrame frame(format);
  EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
  const auto px = [&](int x, int y) {
    return aPixel(x, aRows == QVideoFrameFormat::TopToBottom ? y : h - 1 - y);
  };
  auto yuv = [&](int x, int y, int aWhich) {
    uint8_t c[3];
    ToYuv(px(x, y), c[0], c[1], c[2]);
    return c[aWhich];
  };
  uchar* p0 = frame.bits(0);
  const int s0 = frame.bytesPerLine(0);
  switch (aFormat) {
    case PF::Format_YUYV:
    case PF::Format_UYVY:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
          uchar* q = p0 + y * s0 + x * 2;
          const uint8_t a[4] = {yuv(x, y, 0), yuv(x, y, 1), yuv(x + 1, y, 0), yuv(x, y, 2)};
          if (aFormat == PF::Format_YUYV) {
            std::memcpy(q, a, 4);
          } else {
            q[0] = a[1], q[1] = a[0], q[2] = a[3], q[3] = a[2];
          }
        }
      break;
    case PF::Format_NV12:
    case PF::Format_NV21:
    case PF::Format_YUV420P:
    case PF::Format_YV12: {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p0[y * s0 + x] = yuv(x, y, 0);
      const bool semi = aFormat == PF::Format_NV12 || aFormat == PF::Format_NV21;
      const bool vFirst = aFormat == PF::Format_NV21 || aFormat == PF::Format_YV12;
      for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
          const uint8_t u = yuv(x * 2, y * 2, 1), v = yuv(x * 2, y * 2, 2);
          if (semi) {
            uchar* q = frame.bits(1) + y * frame.bytesPerLine(1) + x * 2;
            q[0] = vFirst ? v : u;
            q[1] = vFirst ? u : v;
          } else {
            frame.bits(vFirst ? 2 : 1)[y * frame.bytesPerLine(1) + x] = u;
            frame.bits(vFirst ? 1 : 2)[y * frame.bytesPerLine(2) + x] = v;
          }
        }
      break;
    }
    case PF::Format_P010:
    case PF::Format_P016:  // 16-bit samples, the value in the top bits
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          reinterpret_cast<uint16_t*>(p0 + y * s0)[x] = uint16_t(yuv(x, y, 0) << 8);
      for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
          auto* q = reinterpret_cast<uint16_t*>(frame.bits(1) + y * frame.bytesPerLine(1)) + x * 2;
          q[0] = uint16_t(yuv(x * 2, y * 2, 1) << 8);
          q[1] = uint16_t(yuv(x * 2, y * 2, 2) << 8);
        }
      break;
    case PF::Format_Y8:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p0[y * s0 + x] = uint8_t(px(x, y).G);
      break;
    default: {
      // 32-bit RGB: where blue, green and red sit in each pixel's 4 bytes.
      int b = 0, g = 1, r = 2;
      if (aFormat == PF::Format_RGBX8888) b = 2, g = 1, r = 0;
      if (aFormat == PF::Format_ARGB8888 || aFormat == PF::Format_XRGB8888) b = 3, g = 2, r = 1;
      if (aFormat == PF::Format_XBGR8888) b = 1, g = 2, r = 3;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uchar* q = p0 + y * s0 + x * 4;
          const TRgb c = px(x, y);
          q[b] = uint8_t(c.B), q[g] = uint8_t(c.G), q[r] = uint8_t(c.R);
          q[6 - (b + g + r)] = 0xFF;  // the byte none of them uses
        }
      break;
    }
  }
  frame.unmap();
  return frame;
}

// A camera's MJPEG frame: the compressed picture at the start of plane 0.
QVideoFrame MakeJpegFrame(const QImage& aImage, const QByteArray* aBytes = nullptr) {
  QByteArray jpeg;
  if (aBytes != nullptr) {
    jpeg = *aBytes;
  } else {
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(aImage.save(&buffer, "JPEG", 95));
  }
  QVideoFrame frame(QVideoFrameFormat(aImage.size(), PF::Format_Jpeg));
  EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
  EXPECT_GE(frame.mappedBytes(0), jpeg.size());
  std::memset(frame.bits(0), 0, size_t(frame.mappedBytes(0)));
  std::memcpy(frame.bits(0), jpeg.constData(),
              size_t(std::min<qsizetype>(jpeg.size(), frame.mappedBytes(0))));
  frame.unmap();
  return frame;
}

TRgb PixelOf(const meet::TVideoPicture& aPic, int x, int y) {
  const uint8_t* p = aPic.Bgra.data() + (size_t(y) * size_t(aPic.Width) + size_t(x)) * 4;
  EXPECT_EQ(p[3], 255);
  return {p[2], p[1], p[0]};
}

// Each quadrant's middle has its colour (within aTolerance per channel).
void ExpectQuadrants(const meet::TVideoPicture& aPic, int aTolerance, const std::string& aWhat) {
  const int w = aPic.Width, h = aPic.Height;
  const int xs[2] = {w / 4, w * 3 / 4}, ys[2] = {h / 4, h * 3 / 4};
  for (int qy = 0; qy < 2; ++qy)
    for (int qx = 0; qx < 2; ++qx) {
      const TRgb want = kQuadrants[qy * 2 + qx], got = PixelOf(aPic, xs[qx], ys[qy]);
      EXPECT_NEAR(got.R, want.R, aTolerance) << aWhat << " quadrant " << qy * 2 + qx;
      EXPECT_NEAR(got.G, want.G, aTolerance) << aWhat << " quadrant " << qy * 2 + qx;
      EXPECT_NEAR(got.B, want.B, aTolerance) << aWhat << " quadrant " << qy * 2 + qx;
    }
}

// Every format a camera gives comes out upright, in its colours, at the
// asked size (here half the frame's).
TEST(CameraFrameTest, DeviceFormatsBecomeUprightPicturesOfTheAskedSize) {
  constexpr int kW = 64, kH = 48;
  const TPixelFn quad = [](int x, int y) { return QuadrantAt(x, y, kW, kH); };
  struct Row {
    const char* Name;
    QVideoFrame Frame;
    int Tolerance;
  };
  const Row rows[] = {
      {"YUYV", MakeFrame(PF::Format_YUYV, kW, kH, quad), 4},
      {"UYVY", MakeFrame(PF::Format_UYVY, kW, kH, quad), 4},
      {"NV12", MakeFrame(PF::Format_NV12, kW, kH, quad), 4},
      {"NV21", MakeFrame(PF::Format_NV21, kW, kH, quad), 4},
      {"YUV420P (MJPEG decoded)", MakeFrame(PF::Format_YUV420P, kW, kH, quad), 4},
      {"YV12", MakeFrame(PF::Format_YV12, kW, kH, quad), 4},
      {"P010", MakeFrame(PF::Format_P010, kW, kH, quad), 4},
      {"P016", MakeFrame(PF::Format_P016, kW, kH, quad), 4},
      {"BGRX (RGB32)", MakeFrame(PF::Format_BGRX8888, kW, kH, quad), 0},
      {"BGRA", MakeFrame(PF::Format_BGRA8888, kW, kH, quad), 0},
      {"RGBX", MakeFrame(PF::Format_RGBX8888, kW, kH, quad), 0},
      {"ARGB", MakeFrame(PF::Format_ARGB8888, kW, kH, quad), 0},
      {"XBGR", MakeFrame(PF::Format_XBGR8888, kW, kH, quad), 0},
      {"BGRX bottom-up",
       MakeFrame(PF::Format_BGRX8888, kW, kH, quad, QVideoFrameFormat::BottomToTop), 0},
      {"MJPEG", MakeJpegFrame(PatternImage(kW, kH, quad)), 10},
  };
  for (const Row& r : rows) {
    meet::TVideoPicture pic;
    std::string why;
    ASSERT_TRUE(VideoFrameToPicture(r.Frame, kW / 2, kH / 2, pic, why)) << r.Name << ": " << why;
    EXPECT_EQ(pic.Width, kW / 2) << r.Name;
    EXPECT_EQ(pic.Height, kH / 2) << r.Name;
    ASSERT_EQ(pic.Bgra.size(), size_t(kW / 2 * kH / 2 * 4)) << r.Name;
    ExpectQuadrants(pic, r.Tolerance, r.Name);
  }
  // A grey camera: every channel carries the brightness.
  meet::TVideoPicture grey;
  std::string why;
  ASSERT_TRUE(VideoFrameToPicture(MakeFrame(PF::Format_Y8, kW, kH, quad), 0, 0, grey, why)) << why;
  EXPECT_EQ(grey.Width, kW);
  const TRgb g = PixelOf(grey, kW * 3 / 4, kH / 4);
  EXPECT_EQ(g.R, 200);
  EXPECT_EQ(g.B, 200);
}

// A frame of another shape gives its middle in the picture's shape, scaled
// without distortion: the bands outside it never show.
TEST(CameraFrameTest, OtherShapesAreCutToTheMiddleThenScaled) {
  struct Row {
    const char* Name;
    int W, H;            // the frame
    int X0, Y0, CW, CH;  // the part that is 4:3
  };
  const Row rows[] = {{"16:9", 128, 72, 16, 0, 96, 72}, {"tall", 64, 72, 0, 12, 64, 48}};
  for (const Row& r : rows) {
    const TPixelFn banded = [&](int x, int y) {
      if (x < r.X0 || x >= r.X0 + r.CW || y < r.Y0 || y >= r.Y0 + r.CH) return TRgb{255, 0, 255};
      return QuadrantAt(x - r.X0, y - r.Y0, r.CW, r.CH);
    };
    meet::TVideoPicture pic;
    std::string why;
    ASSERT_TRUE(
        VideoFrameToPicture(MakeFrame(PF::Format_YUYV, r.W, r.H, banded), 320, 240, pic, why))
        << why;
    ASSERT_EQ(pic.Width, 320);
    ASSERT_EQ(pic.Height, 240);
    ExpectQuadrants(pic, 6, r.Name);
    // The corners are the quadrants' colours, not the band's.
    const int xs[2] = {1, 318}, ys[2] = {1, 238};
    for (int qy = 0; qy < 2; ++qy)
      for (int qx = 0; qx < 2; ++qx) {
        const TRgb got = PixelOf(pic, xs[qx], ys[qy]), want = kQuadrants[qy * 2 + qx];
        EXPECT_NEAR(got.R, want.R, 12) << r.Name << " corner " << qy * 2 + qx;
        EXPECT_NEAR(got.B, want.B, 12) << r.Name << " corner " << qy * 2 + qx;
      }
  }
}

// Frames that cannot be read are refused with a reason; the last picture
// stays as it was.
TEST(CameraFrameTest, UnreadableFramesAreRefusedWithAReason) {
  const QByteArray garbage(300, 'x');
  struct Row {
    const char* Name;
    QVideoFrame Frame;
    const char* Reason;
  };
  const Row rows[] = {
      {"no frame", QVideoFrame(), "empty or oversized"},
      {"AYUV", QVideoFrame(QVideoFrameFormat(QSize(32, 24), PF::Format_AYUV)), "is not read"},
      {"too large", QVideoFrame(QVideoFrameFormat(QSize(9000, 8), PF::Format_Y8)), "oversized"},
      {"broken JPEG", MakeJpegFrame(QImage(32, 24, QImage::Format_RGB32), &garbage),
       "does not decode"},
  };
  for (const Row& r : rows) {
    meet::TVideoPicture pic;
    pic.Width = 1;
    pic.Height = 1;
    pic.Bgra = {1, 2, 3, 4};
    std::string why;
    EXPECT_FALSE(VideoFrameToPicture(r.Frame, 320, 240, pic, why)) << r.Name;
    EXPECT_NE(why.find(r.Reason), std::string::npos) << r.Name << ": " << why;
    EXPECT_EQ(pic.Width, 1) << r.Name;
    EXPECT_EQ(pic.Bgra, (std::vector<uint8_t>{1, 2, 3, 4})) << r.Name;
  }
}

// The source with its device replaced: frames go into the video sink the
// source gives the device, as the multimedia backend hands them over there.
class TDeviceLessCamera final : public TQtCameraSource {
 public:
  ~TDeviceLessCamera() override { SetActive(false); }
  bool OpenResult = true;
  int Opens = 0, Closes = 0;
  QVideoSink* Sink = nullptr;  // the running device's
  // A frame the device hands over as it fails to start or as it stops.
  QVideoFrame LastFrame;
  // Sample handler calls finished (the camera component's handler wrapped).
  std::atomic<uint64_t> Delivered{0};

  void SetSampleHandler(std::function<void()> aHandler) override {
    if (!aHandler) return TQtCameraSource::SetSampleHandler({});
    TQtCameraSource::SetSampleHandler([this, handler = std::move(aHandler)] {
      handler();
      Delivered.fetch_add(1);
    });
  }

 protected:
  bool OpenDevice(QVideoSink& aSink) override {
    ++Opens;
    if (!OpenResult) {
      if (LastFrame.isValid()) aSink.setVideoFrame(LastFrame);
      return false;
    }
    Sink = &aSink;
    return true;
  }
  void CloseDevice() override {
    ++Closes;
    if (Sink != nullptr && LastFrame.isValid()) Sink->setVideoFrame(LastFrame);
    Sink = nullptr;
  }
};

class QtCameraSourceTest : public ::testing::Test {
 protected:
  QtCameraSourceTest() {
    EnsureMeetApp();
    auto source = std::make_unique<TDeviceLessCamera>();
    Source = source.get();
    Cam = std::make_unique<meet::TVorelCameraComponent>(std::move(source));
    Cam->OnCameraExecuteEvent = [this](const meet::TVideoPicture& aPic) {
      Pictures.push_back(aPic);
    };
  }
  // Hands one frame to the sink from a backend thread of its own and waits
  // until the source has passed it on (and the main thread has taken a
  // kept one).
  void Feed(const QVideoFrame& aFrame) {
    ASSERT_NE(Source->Sink, nullptr);
    const uint64_t passed = Source->Delivered.load();
    std::thread backend([&] { Source->Sink->setVideoFrame(aFrame); });
    backend.join();
    ASSERT_TRUE(PumpUntil([&] { return Source->Delivered.load() > passed; }, 10000));
  }
  // What the source gives the camera component now.
  bool HasSample() {
    meet::TVideoPicture pic;
    return Source->CopySample(pic);
  }

  vorel::ManualClock Clock{std::chrono::system_clock::now()};
  vorel::ScopedClock ClockScope{Clock};
  TDeviceLessCamera* Source = nullptr;
  std::unique_ptr<meet::TVorelCameraComponent> Cam;
  std::vector<meet::TVideoPicture> Pictures;
};

// A camera sending faster than the level: only pictures the level's interval
// apart are taken, at the level's size.
TEST_F(QtCameraSourceTest, PicturesFollowTheLevelsRateAndSize) {
  struct Row {
    int Level;
    std::chrono::milliseconds Step;
    int Frames;
    size_t Pictures;
    int W;
  };
  // 200 ms at 40 ms steps: 0, 200, ... 800; 100 ms at 50: every second;
  // 67 ms at 33: every third (66 is short); 42 ms at 20: every third.
  const Row rows[] = {{1, 40ms, 25, 5, 320},
                      {2, 50ms, 20, 10, 320},
                      {3, 33ms, 30, 10, 320},
                      {4, 20ms, 50, 17, 640}};
  for (const Row& r : rows) {
    Cam->ChangeQuality(r.Level);
    ASSERT_TRUE(Cam->doActive());
    Pictures.clear();
    for (int i = 0; i < r.Frames; ++i) {
      // A new frame each time, as a camera sends (the sink passes on a
      // frame only when it changes).
      Feed(MakeFrame(PF::Format_YUYV, 64, 48,
                     [](int x, int y) { return QuadrantAt(x, y, 64, 48); }));
      Clock.Advance(r.Step);
    }
    EXPECT_EQ(Pictures.size(), r.Pictures) << "level " << r.Level;
    for (const meet::TVideoPicture& p : Pictures) {
      EXPECT_EQ(p.Width, r.W) << "level " << r.Level;
      EXPECT_EQ(p.Height, r.W * 3 / 4) << "level " << r.Level;
    }
    if (!Pictures.empty()) ExpectQuadrants(Pictures.back(), 6, "level " + std::to_string(r.Level));
    Cam->setActive(false);
    Clock.Advance(1s);
  }
  EXPECT_EQ(Source->Opens, 4);
  EXPECT_EQ(Source->Closes, 4);
}

// Frames that arrive while the delivery thread is busy collapse into the
// newest; once the camera is off, the source has no frame to give.
TEST_F(QtCameraSourceTest, TakesTheNewestFrameAndNothingWhenOff) {
  Cam->ChangeQuality(3);
  ASSERT_TRUE(Cam->doActive());
  const QVideoFrame red =
      MakeFrame(PF::Format_NV12, 32, 24, [](int, int) { return kQuadrants[0]; });
  const QVideoFrame blue =
      MakeFrame(PF::Format_NV12, 32, 24, [](int, int) { return kQuadrants[2]; });
  // The main thread is not pumped: the first hand-over waits there while
  // the next two frames come in.
  Source->Sink->setVideoFrame(red);
  Source->Sink->setVideoFrame(
      MakeFrame(PF::Format_NV12, 32, 24, [](int, int) { return kQuadrants[0]; }));
  Source->Sink->setVideoFrame(blue);
  ASSERT_TRUE(PumpUntil([&] { return !Pictures.empty(); }, 10000));
  const TRgb got = PixelOf(Pictures.back(), 160, 120);
  EXPECT_NEAR(got.B, kQuadrants[2].B, 6);
  EXPECT_NEAR(got.R, kQuadrants[2].R, 6);
  EXPECT_TRUE(HasSample());
  // A frame the device hands over as it stops is not kept.
  Source->LastFrame = red;
  Cam->setActive(false);
  EXPECT_FALSE(Source->Active());
  EXPECT_FALSE(HasSample());
  // Nor one from a device that does not start: the camera stays off.
  Source->OpenResult = false;
  Source->LastFrame = blue;
  EXPECT_FALSE(Cam->doActive());
  EXPECT_FALSE(Cam->Active());
  EXPECT_FALSE(HasSample());
}

// On this machine there is no capture device: the list is empty and the
// camera does not start (logged), so the meeting's camera stays off.
TEST(QtCameraDeviceTest, WithoutADeviceTheCameraStaysOff) {
  EnsureMeetApp();
  EXPECT_TRUE(TQtCameraSource::CaptureDevices().empty());
  meet::TVorelCameraComponent cam(std::make_unique<TQtCameraSource>());
  EXPECT_TRUE(cam.getCaptureDeviceList().empty());
  cam.ChangeQuality(3);
  cam.ChangeDevice("/dev/video0");
  EXPECT_FALSE(cam.doActive());
  EXPECT_FALSE(cam.Active());
}

}  // namespace
}  // namespace talk::testing
