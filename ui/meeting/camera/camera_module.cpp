// The camera module's entry: the program finds the table by this name.
#include "ui/meeting/camera/qt_camera_source.h"
#include "ui/meeting/camera_link.h"

namespace talk {
namespace {

std::vector<meet::TCameraDevice> ModuleDevices() {
  return TQtCameraSource::CaptureDevices();
}

std::unique_ptr<meet::ICameraSource> CreateModuleCamera() {
  return std::make_unique<TQtCameraSource>();
}

const TCameraModule kCameraModuleTable{&ModuleDevices, &CreateModuleCamera};

}  // namespace
}  // namespace talk

extern "C" __attribute__((visibility("default"))) const talk::TCameraModule* vorel_camera_module() {
  return &talk::kCameraModuleTable;
}
