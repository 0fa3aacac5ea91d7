// The meeting camera module as the program loads it: beside the program,
// with dlopen, on the first meeting. This executable, like the program,
// gives the module the logger; it links no Qt Multimedia itself.
#include <gtest/gtest.h>

#include "meeting/video/video_capture_device.h"
#include "ui/meeting/camera_link.h"

namespace talk {
namespace {

TEST(CameraModuleTest, LoadsAndGivesItsTable) {
  const TCameraModule* module = LoadCameraModule(CAMERA_MODULE_PATH);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(LoadCameraModule(CAMERA_MODULE_PATH), module);  // one table per process
  // No capture device on this machine: an empty list, and a camera that
  // does not start, so the meeting's camera stays off.
  EXPECT_TRUE(module->Devices().empty());
  meet::TVorelCameraComponent cam(MakeMeetingCamera(module));
  EXPECT_TRUE(cam.getCaptureDeviceList().empty());
  cam.ChangeQuality(3);
  EXPECT_FALSE(cam.doActive());
  EXPECT_FALSE(cam.Active());
}

// Without the module (or with a library that is not it) the meeting gets
// the camera without a device.
TEST(CameraModuleTest, FallsBackToNoCameraWithoutTheModule) {
  for (const char* path : {"/nonexistent/libvoreltalk_camera.so", "libm.so.6"}) {
    EXPECT_EQ(LoadCameraModule(path), nullptr) << path;
    meet::TVorelCameraComponent cam(MakeMeetingCamera(LoadCameraModule(path)));
    EXPECT_TRUE(cam.getCaptureDeviceList().empty()) << path;
    EXPECT_FALSE(cam.doActive()) << path;
  }
}

}  // namespace
}  // namespace talk
