// A camera for tests and benchmarks that need moving pictures: a smooth
// colour gradient with a bright square that moves a few pixels per picture,
// the same for the same picture number. With a period it runs its own thread;
// with period 0 a test calls EmitSample itself. Header only: the
// test_support library links no meeting code.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "meeting/video/video_capture_device.h"

namespace vorel::test {

class TSyntheticCamera final : public talk::meet::ICameraSource {
 public:
  explicit TSyntheticCamera(std::chrono::milliseconds aPeriod = std::chrono::milliseconds{0})
      : FPeriod(aPeriod) {}
  ~TSyntheticCamera() override { SetActive(false); }

  // Picture number aIndex of the pattern at this size.
  static void RenderPattern(uint32_t aIndex, int aWidth, int aHeight,
                            talk::meet::TVideoPicture& aOut) {
    aOut.Width = aWidth;
    aOut.Height = aHeight;
    aOut.Bgra.resize(static_cast<size_t>(aWidth) * static_cast<size_t>(aHeight) * 4);
    // A soft gradient drifting one pixel per picture, and a 1/5-size bright
    // square moving 3 pixels right and 2 down per picture (wrapping).
    const int side = std::max(1, std::min(aWidth, aHeight) / 5);
    const int sx = static_cast<int>((aIndex * 3) % static_cast<uint32_t>(std::max(1, aWidth)));
    const int sy = static_cast<int>((aIndex * 2) % static_cast<uint32_t>(std::max(1, aHeight)));
    uint8_t* p = aOut.Bgra.data();
    for (int y = 0; y < aHeight; ++y) {
      for (int x = 0; x < aWidth; ++x, p += 4) {
        const int dx = (x - sx + aWidth) % aWidth, dy = (y - sy + aHeight) % aHeight;
        if (dx < side && dy < side) {
          p[0] = 40;
          p[1] = 220;
          p[2] = 240;
        } else {
          p[0] = static_cast<uint8_t>(((x + static_cast<int>(aIndex)) * 255) / std::max(1, aWidth));
          p[1] = static_cast<uint8_t>((y * 255) / std::max(1, aHeight));
          p[2] = static_cast<uint8_t>(128 + 60 * std::sin((x + y) / 40.0));
        }
        p[3] = 255;
      }
    }
  }

  std::vector<talk::meet::TCameraDevice> Devices() const override {
    return {{"Synthetic camera", "synthetic:0"}};
  }
  bool SelectDevice(const std::string& aUniqueId) override { return aUniqueId == "synthetic:0"; }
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
      FActive.store(true);
      if (FPeriod.count() > 0) {
        {
          std::lock_guard lock(FLock);
          FStop = false;
        }
        FThread = std::thread([this] { Run(); });
      }
      return true;
    }
    FActive.store(false);
    {
      std::lock_guard lock(FLock);
      FStop = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
    return false;
  }
  bool Active() const override { return FActive.load(); }
  bool CopySample(talk::meet::TVideoPicture& aOut) override {
    std::lock_guard lock(FLock);
    if (FSample.Empty()) return false;
    aOut = FSample;
    return true;
  }

  // Renders the next picture and calls the sample handler on the calling
  // thread (manual mode; also what the thread does each period).
  void EmitSample() {
    std::function<void()> handler;
    {
      std::lock_guard lock(FLock);
      RenderPattern(FIndex.load(), FWidth, FHeight, FSample);
      handler = FHandler;
    }
    FIndex.fetch_add(1);
    if (handler) handler();
  }
  uint32_t SamplesEmitted() const { return FIndex.load(); }

 private:
  void Run() {
    for (;;) {
      EmitSample();
      std::unique_lock lock(FLock);
      if (FWake.wait_for(lock, FPeriod, [this] { return FStop; })) return;
    }
  }

  const std::chrono::milliseconds FPeriod;
  std::atomic<bool> FActive{false};
  std::atomic<uint32_t> FIndex{0};
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  int FWidth = 320, FHeight = 240;
  talk::meet::TVideoPicture FSample;
  std::function<void()> FHandler;
  std::thread FThread;
};

}  // namespace vorel::test
