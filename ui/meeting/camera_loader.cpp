// The program's side of the meeting camera: the module beside the program,
// loaded when a meeting first asks for its camera, and the camera without a
// device in its place.
#include <dlfcn.h>

#include "foundation/runtime/logger.h"
#include "foundation/system/install_paths.h"
#include "ui/meeting/camera_link.h"

namespace talk {

namespace {

class TNoCameraSource final : public meet::ICameraSource {
 public:
  std::vector<meet::TCameraDevice> Devices() const override { return {}; }
  bool SelectDevice(const std::string&) override { return false; }
  void SetCaptureSize(int, int) override {}
  void SetSampleHandler(std::function<void()>) override {}
  bool SetActive(bool) override { return false; }
  bool Active() const override { return false; }
  bool CopySample(meet::TVideoPicture&) override { return false; }
};

}  // namespace

const TCameraModule* LoadCameraModule(const std::string& aPath) {
  // Kept loaded for the life of the process: cameras made by it may live
  // until the last meeting window goes.
  void* module = ::dlopen(aPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    vorel::AddLog(vorel::lolError, "Meeting camera: the camera module cannot be loaded from " +
                                       aPath + ": " + (why ? why : "unknown error"));
    return nullptr;
  }
  const auto entry = reinterpret_cast<TCameraModuleEntry>(::dlsym(module, kCameraModuleEntry));
  const TCameraModule* table = entry ? entry() : nullptr;
  if (table == nullptr || table->Devices == nullptr || table->CreateCamera == nullptr) {
    vorel::AddLog(vorel::lolError, "Meeting camera: " + aPath + " is not the camera module");
    return nullptr;
  }
  return table;
}

const TCameraModule* ProgramCameraModule() {
  static const TCameraModule* const module =
      LoadCameraModule(vorel::ProgramFilePath(vorel::TProgramFileKind::pfkModule, kCameraModule));
  return module;
}

std::unique_ptr<meet::ICameraSource> MakeNoCamera() {
  return std::make_unique<TNoCameraSource>();
}

std::unique_ptr<meet::ICameraSource> MakeMeetingCamera(const TCameraModule* aModule) {
  if (aModule == nullptr) {
    vorel::AddLog(vorel::lolInfo, "Meeting camera: no camera module, the camera stays off");
    return MakeNoCamera();
  }
  return aModule->CreateCamera();
}

}  // namespace talk
