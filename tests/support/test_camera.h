// A camera for tests that hand the meeting a capture device where the
// program hands it the Qt camera: one device ("Test camera"), pictures of
// one solid colour at the size asked, from its own thread every period while
// active. Header only: the test_support library links no meeting code.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "meeting/video/video_capture_device.h"

namespace vorel::test {

class TTestCamera final : public talk::meet::ICameraSource {
 public:
  // The colour as blue, green, red (the pictures' byte order).
  TTestCamera(uint8_t aBlue, uint8_t aGreen, uint8_t aRed,
              std::chrono::milliseconds aPeriod = std::chrono::milliseconds(40))
      : FBgra{aBlue, aGreen, aRed, 255}, FPeriod(aPeriod) {}
  ~TTestCamera() override { SetActive(false); }

  std::vector<talk::meet::TCameraDevice> Devices() const override {
    return {{"Test camera", "test-0"}};
  }
  bool SelectDevice(const std::string& aUniqueId) override { return aUniqueId == "test-0"; }
  void SetCaptureSize(int aWidth, int aHeight) override {
    std::lock_guard lock(FLock);
    FWidth = aWidth;
    FHeight = aHeight;
  }
  void SetSampleHandler(std::function<void()> aHandler) override {
    std::lock_guard lock(FLock);
    FHandler = std::move(aHandler);
  }
  bool SetActive(bool aActive) override {
    if (aActive == FActive.load()) return aActive;
    if (aActive) {
      FStop = false;
      FActive = true;
      FThread = std::thread([this] { Run(); });
      return true;
    }
    {
      std::lock_guard lock(FLock);
      FStop = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
    FActive = false;
    return false;
  }
  bool Active() const override { return FActive.load(); }
  bool CopySample(talk::meet::TVideoPicture& aOut) override {
    std::lock_guard lock(FLock);
    if (FWidth <= 0 || FHeight <= 0) return false;
    aOut.Width = FWidth;
    aOut.Height = FHeight;
    aOut.Bgra.resize(static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight) * 4);
    for (size_t i = 0; i < aOut.Bgra.size(); i += 4)
      for (size_t c = 0; c < 4; ++c) aOut.Bgra[i + c] = FBgra[c];
    return true;
  }

 private:
  void Run() {
    std::unique_lock lock(FLock);
    while (!FStop) {
      std::function<void()> handler = FHandler;
      lock.unlock();
      if (handler) handler();
      lock.lock();
      FWake.wait_for(lock, FPeriod, [this] { return FStop; });
    }
  }

  const uint8_t FBgra[4];
  const std::chrono::milliseconds FPeriod;
  std::mutex FLock;  // guards the size, the handler and FStop
  std::condition_variable FWake;
  std::function<void()> FHandler;
  int FWidth = 320, FHeight = 240;
  bool FStop = false;
  std::atomic<bool> FActive{false};
  std::thread FThread;
};

}  // namespace vorel::test
