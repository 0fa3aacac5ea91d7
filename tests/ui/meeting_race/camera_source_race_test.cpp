// The meeting camera where the multimedia backend's thread meets the
// source's delivery thread and the main thread: frames handed to the
// source's video sink up to the moment the device stops, while the camera
// is switched on and off and pictures are taken.
#include <gtest/gtest.h>

#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <atomic>
#include <cstring>
#include <thread>

#include "meeting/video/video_capture_device.h"
#include "ui/meeting/camera/qt_camera_source.h"

namespace talk {
namespace {

// A frame of its own (a sink passes a frame on only when it changes).
QVideoFrame GreyFrame() {
  QVideoFrame frame(QVideoFrameFormat(QSize(64, 48), QVideoFrameFormat::Format_NV12));
  EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
  std::memset(frame.bits(0), 120, size_t(frame.mappedBytes(0)));
  std::memset(frame.bits(1), 128, size_t(frame.mappedBytes(1)));
  frame.unmap();
  return frame;
}

// A device whose backend thread hands frames to the source's sink for as
// long as it runs, up to the moment it is stopped.
class TRaceCamera final : public TQtCameraSource {
 public:
  ~TRaceCamera() override { SetActive(false); }

 protected:
  bool OpenDevice(QVideoSink& aSink) override {
    FStop = false;
    FBackend = std::thread([this, &aSink, a = GreyFrame(), b = GreyFrame()] {
      for (bool odd = false; !FStop.load(); odd = !odd) aSink.setVideoFrame(odd ? a : b);
    });
    return true;
  }
  void CloseDevice() override {
    FStop = true;
    if (FBackend.joinable()) FBackend.join();
  }

 private:
  std::atomic<bool> FStop{false};
  std::thread FBackend;
};

TEST(QtCameraSourceRace, BackendFramesWhileTheCameraSwitchesAndPicturesAreTaken) {
  TRaceCamera cam;
  cam.SetCaptureSize(32, 24);
  std::atomic<int> handled{0};
  cam.SetSampleHandler([&] { handled.fetch_add(1); });
  int pictures = 0;
  for (int round = 0; round < 40; ++round) {
    ASSERT_TRUE(cam.SetActive(true));
    const int before = handled.load();
    while (handled.load() == before) std::this_thread::yield();
    meet::TVideoPicture pic;
    if (cam.CopySample(pic)) {
      ++pictures;
      EXPECT_EQ(pic.Width, 32);
      EXPECT_EQ(pic.Bgra.size(), size_t(32 * 24 * 4));
    }
    EXPECT_FALSE(cam.SetActive(false));
  }
  EXPECT_GE(handled.load(), 40);
  EXPECT_GT(pictures, 0);
}

}  // namespace
}  // namespace talk
