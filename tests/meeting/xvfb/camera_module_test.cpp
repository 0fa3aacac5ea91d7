// The meeting camera module as the program loads it: beside the program,
// with dlopen, on the first meeting. This executable, like the program,
// gives the module the logger; it links no Qt Multimedia itself.
#include <gtest/gtest.h>

#include "meeting/video/video_capture_device.h"
#include "tests/meeting/video/video_test_util.h"
#include "ui/meeting/camera_link.h"

namespace talk {
namespace {

using meet::test::TLogCapture;

TEST(CameraModuleTest, LoadsAndGivesItsTable) {
  TLogCapture log("camera_module");
  const TCameraModule* module = LoadCameraModule(CAMERA_MODULE_PATH);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(LoadCameraModule(CAMERA_MODULE_PATH), module);  // one table per process
  // No capture device on this machine: an empty list, and a camera that
  // does not start, so the meeting's camera stays off. The module writes
  // why into the program's log.
  EXPECT_TRUE(module->Devices().empty());
  {
    meet::TVorelCameraComponent cam(MakeMeetingCamera(module));
    EXPECT_TRUE(cam.getCaptureDeviceList().empty());
    cam.ChangeQuality(3);
    EXPECT_FALSE(cam.doActive());
    EXPECT_FALSE(cam.Active());
  }
  EXPECT_EQ(
      TLogCapture::Count(log.Text(), "Meeting camera: no capture device, the camera stays off"),
      1u);
}

// Without the module (or with a library that is not it) the meeting gets
// the camera without a device, and the log says why.
TEST(CameraModuleTest, FallsBackToNoCameraWithoutTheModule) {
  struct Row {
    const char* Path;
    const char* Why;
  };
  const Row rows[] = {
      {"/nonexistent/libvoreltalk_camera.so",
       "the camera module cannot be loaded from /nonexistent/libvoreltalk_camera.so"},
      {"libm.so.6", "libm.so.6 is not the camera module"}};
  for (const Row& r : rows) {
    TLogCapture log("camera_module");
    const TCameraModule* module = LoadCameraModule(r.Path);
    EXPECT_EQ(module, nullptr) << r.Path;
    {
      meet::TVorelCameraComponent cam(MakeMeetingCamera(module));
      EXPECT_TRUE(cam.getCaptureDeviceList().empty()) << r.Path;
      EXPECT_FALSE(cam.doActive()) << r.Path;
    }
    const std::string text = log.Text();
    EXPECT_EQ(TLogCapture::Count(text, r.Why), 1u) << text;
    EXPECT_EQ(TLogCapture::Count(text, "no camera module, the camera stays off"), 1u) << text;
  }
}

}  // namespace
}  // namespace talk
