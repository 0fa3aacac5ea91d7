// The meeting camera on a capture device. The device backend (Qt
// Multimedia) lives in a module beside the program that is loaded when a
// meeting first asks for its camera, so that starting the messenger does not
// load the multimedia libraries. Without the module, or without a device,
// the meeting's camera is one that lists no device and never starts. No Qt
// Multimedia here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "meeting/video/video_capture_device.h"

namespace talk {

// What the module offers; one table per process.
struct TCameraModule {
  // The capture devices (description and unique id), main thread.
  std::vector<meet::TCameraDevice> (*Devices)();
  // A camera on the devices (made and used on the main thread).
  std::unique_ptr<meet::ICameraSource> (*CreateCamera)();
};

// The file name of the module, beside the program or in the installed
// modules folder (foundation/system/install_paths.h).
inline constexpr char kCameraModule[] = "libvoreltalk_camera.so";
// The module's one exported function: returns its table.
inline constexpr char kCameraModuleEntry[] = "vorel_camera_module";
using TCameraModuleEntry = const TCameraModule* (*)();

// Loads the module at aPath and returns its table; null when it cannot be
// loaded or is not the camera module (the reason is logged).
const TCameraModule* LoadCameraModule(const std::string& aPath);
// The module beside the program, loaded on the first call (null when it
// cannot be; tried once).
const TCameraModule* ProgramCameraModule();

// The camera that lists no device and never starts.
std::unique_ptr<meet::ICameraSource> MakeNoCamera();
// The meeting's camera: the module's, or the camera without a device when
// the module is missing (logged).
std::unique_ptr<meet::ICameraSource> MakeMeetingCamera(const TCameraModule* aModule);

}  // namespace talk

// The module's entry (kCameraModuleEntry).
extern "C" const talk::TCameraModule* vorel_camera_module();
