// The meeting camera where the multimedia backend's threads meet the
// source's delivery thread and the main thread: frames handed over from
// several threads while the camera is switched on and off and pictures are
// taken.
#include <gtest/gtest.h>

#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "meeting/video/video_capture_device.h"
#include "ui/meeting/camera/qt_camera_source.h"

namespace talk {
namespace {

class TRaceCamera final : public TQtCameraSource {
 public:
  ~TRaceCamera() override { SetActive(false); }

 protected:
  bool OpenDevice() override { return true; }
  void CloseDevice() override {}
};

TEST(QtCameraSourceRace, BackendFramesWhileTheCameraSwitchesAndPicturesAreTaken) {
  QVideoFrame frame(QVideoFrameFormat(QSize(64, 48), QVideoFrameFormat::Format_NV12));
  ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
  std::memset(frame.bits(0), 120, size_t(frame.mappedBytes(0)));
  std::memset(frame.bits(1), 128, size_t(frame.mappedBytes(1)));
  frame.unmap();

  TRaceCamera cam;
  cam.SetCaptureSize(32, 24);
  std::atomic<int> handled{0};
  cam.SetSampleHandler([&] { handled.fetch_add(1); });
  std::atomic<bool> stop{false};
  std::vector<std::thread> backends;
  for (int i = 0; i < 3; ++i)
    backends.emplace_back([&, frame] {
      while (!stop.load()) cam.OnVideoFrame(frame);
    });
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
  stop = true;
  for (std::thread& t : backends) t.join();
  EXPECT_GE(handled.load(), 40);
  EXPECT_GT(pictures, 0);
  EXPECT_GT(cam.FramesSeen(), 0u);
}

}  // namespace
}  // namespace talk
