// The camera: a picture source behind ICameraSource (the program's device
// backend, or a test's camera), and TVorelCameraComponent,
// which throttles the source's pictures to the frame rate of a quality
// level and hands each kept picture to its handler on the main thread.
//
// Threads: a source calls its sample handler on its own thread; the
// component throttles there and then runs the picture handler on the main
// thread synchronously (MainThread().Call), so the handler always runs on
// the main thread while the source's thread waits. Everything else is main
// thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/runtime/main_thread.h"

namespace talk::meet {

// A picture: 32-bit BGRA, rows top-down, no padding.
struct TVideoPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Bgra;
  bool Empty() const { return Width <= 0 || Height <= 0; }
};

struct TCameraDevice {
  std::string Name;
  std::string UniqueId;
};

class ICameraSource {
 public:
  virtual ~ICameraSource() = default;
  virtual std::vector<TCameraDevice> Devices() const = 0;
  // False when there is no such device.
  virtual bool SelectDevice(const std::string& aUniqueId) = 0;
  // The picture size asked of the device.
  virtual void SetCaptureSize(int aWidth, int aHeight) = 0;
  // Called on the source's thread each time a sample is ready; set and
  // cleared only while the source is inactive.
  virtual void SetSampleHandler(std::function<void()> aHandler) = 0;
  // Starts or stops delivery; whether the source is active afterwards.
  virtual bool SetActive(bool aActive) = 0;
  virtual bool Active() const = 0;
  // Copies the newest sample; false when there is none. Any thread.
  virtual bool CopySample(TVideoPicture& aOut) = 0;
};

// One camera quality level.
struct TCamBandWidth {
  int32_t Level = 0, Width = 0, Height = 0, FrameRate = 0, Quantizer = 0, KeyFrameInterval = 0;
  // Levels 1 to 5; any other level stores only Level.
  void init(int32_t aLevel);
};

class TVorelCameraComponent {
 public:
  using TCameraExecuteEvent = std::function<void(const TVideoPicture& aBitmap)>;

  explicit TVorelCameraComponent(std::unique_ptr<ICameraSource> aSource);
  // Stops the source (its thread may be waiting for the main thread: the
  // wait is cancelled first).
  ~TVorelCameraComponent();
  TVorelCameraComponent(const TVorelCameraComponent&) = delete;
  TVorelCameraComponent& operator=(const TVorelCameraComponent&) = delete;

  // The source's devices (name and unique id).
  std::vector<TCameraDevice> getCaptureDeviceList() const { return FSource->Devices(); }
  void ChangeQuality(int32_t aLevel);
  void ChangeDevice(const std::string& aUniqueId);
  bool doActive();
  void setActive(bool aActive);
  bool Active() const { return FActive; }
  const TCamBandWidth& CamBandWidth() const { return FCamBandWidth; }

  TCameraExecuteEvent OnCameraExecuteEvent;

 private:
  void AttachHandler();
  void DetachHandler();
  void OnSampleBufferReady();  // the source's thread
  void GetImage();             // the main thread

  std::unique_ptr<ICameraSource> FSource;
  bool FActive = false;
  TCamBandWidth FCamBandWidth;
  int FCaptureWidth = 0, FCaptureHeight = 0;
  std::atomic<int> FFrameRateInterval{67};
  std::chrono::steady_clock::time_point FLastCatureTime{};  // the source's thread
  bool FCaptured = false;                                   // the source's thread
  TVideoPicture FCaptureBmp;                                // the main thread
  vorel::TCancelToken FCancel;
};

}  // namespace talk::meet
