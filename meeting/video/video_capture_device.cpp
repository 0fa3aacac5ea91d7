#include "meeting/video/video_capture_device.h"

#include <cmath>

#include "foundation/runtime/logger.h"
#include "foundation/runtime/sync_thread.h"
#include "foundation/time/clock.h"

namespace talk::meet {

using vorel::AddLog;

// ---- synthetic source

TSyntheticCamera::TSyntheticCamera(std::chrono::milliseconds aPeriod) : FPeriod(aPeriod) {}

TSyntheticCamera::~TSyntheticCamera() {
  SetActive(false);
}

void TSyntheticCamera::RenderPattern(uint32_t aIndex, int aWidth, int aHeight,
                                     TVideoPicture& aOut) {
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

std::vector<TCameraDevice> TSyntheticCamera::Devices() const {
  return {{"Synthetic camera", "synthetic:0"}};
}

bool TSyntheticCamera::SelectDevice(const std::string& aUniqueId) {
  std::lock_guard lock(FLock);
  if (aUniqueId != "synthetic:0") return false;
  FDevice = aUniqueId;
  return true;
}

void TSyntheticCamera::SetCaptureSize(int aWidth, int aHeight) {
  std::lock_guard lock(FLock);
  FWidth = aWidth;
  FHeight = aHeight;
}

void TSyntheticCamera::SetSampleHandler(std::function<void()> aHandler) {
  std::lock_guard lock(FLock);
  FHandler = std::move(aHandler);
}

bool TSyntheticCamera::SetActive(bool aActive) {
  if (aActive == FActive.load()) return aActive;
  if (aActive) {
    FActive.store(true);
    if (FPeriod.count() > 0) {
      FStop.store(false);
      FThread = std::thread([this] { Run(); });
    }
    return true;
  }
  FActive.store(false);
  FStop.store(true);
  FStopEvent.Set();
  vorel::JoinOwnedThread(FThread);
  FStopEvent.Reset();
  return false;
}

void TSyntheticCamera::Run() {
  while (!FStop.load()) {
    EmitSample();
    FStopEvent.WaitFor(FPeriod);
  }
}

void TSyntheticCamera::EmitSample() {
  std::function<void()> handler;
  {
    std::lock_guard lock(FLock);
    RenderPattern(FIndex.load(), FWidth, FHeight, FSample);
    handler = FHandler;
  }
  FIndex.fetch_add(1);
  if (handler) handler();
}

bool TSyntheticCamera::CopySample(TVideoPicture& aOut) {
  std::lock_guard lock(FLock);
  if (FSample.Empty()) return false;
  aOut = FSample;
  return true;
}

// ---- quality levels

void TCamBandWidth::init(int32_t aLevel) {
  Level = aLevel;
  struct TRow {
    int32_t W, H, Rate, Quant, Key;
  };
  static constexpr TRow kRows[] = {{320, 240, 5, 2, 100},
                                   {320, 240, 10, 3, 200},
                                   {320, 240, 15, 4, 150},
                                   {640, 480, 24, 6, 240},
                                   {640, 480, 24, 6, 240}};
  if (aLevel < 1 || aLevel > 5) return;
  const TRow& r = kRows[aLevel - 1];
  Width = r.W;
  Height = r.H;
  FrameRate = r.Rate;
  Quantizer = r.Quant;
  KeyFrameInterval = r.Key;
}

// ---- camera component

TVorelCameraComponent::TVorelCameraComponent(std::unique_ptr<ICameraSource> aSource)
    : FSource(std::move(aSource)) {}

TVorelCameraComponent::~TVorelCameraComponent() {
  DetachHandler();
  if (FSource->Active()) FSource->SetActive(false);
}

void TVorelCameraComponent::AttachHandler() {
  FCancel = vorel::TCancelToken();
  FSource->SetSampleHandler([this] { OnSampleBufferReady(); });
}

void TVorelCameraComponent::DetachHandler() {
  // A source thread waiting for the main thread gives up first, so that the
  // source can be stopped from the main thread.
  FCancel.Cancel();
  if (FSource->Active()) FSource->SetActive(false);
  FSource->SetSampleHandler({});
}

void TVorelCameraComponent::ChangeQuality(int32_t aLevel) {
  if (aLevel == FCamBandWidth.Level) return;
  const bool wasActive = FActive;
  DetachHandler();
  FCamBandWidth.init(aLevel);
  if (FCamBandWidth.Width > 0) {
    FCaptureWidth = FCamBandWidth.Width;
    FCaptureHeight = FCamBandWidth.Height;
    // 1000 / rate, halves to even: 200, 100, 67 or 42 ms.
    FFrameRateInterval.store(
        static_cast<int>(std::nearbyint(1000.0 / static_cast<double>(FCamBandWidth.FrameRate))));
  }
  FSource->SetCaptureSize(FCaptureWidth, FCaptureHeight);
  if (wasActive) {
    AttachHandler();
    FActive = FSource->SetActive(true);
  }
  if (OnQualityChangeEvent) OnQualityChangeEvent();
}

void TVorelCameraComponent::ChangeDevice(const std::string& aUniqueId) {
  const bool wasActive = FActive;
  DetachHandler();
  if (!FSource->SelectDevice(aUniqueId))
    AddLog(vorel::lolInfo, "TVorelCameraComponent.ChangeDevice / no device " + aUniqueId);
  if (FCaptureWidth > 0) FSource->SetCaptureSize(FCaptureWidth, FCaptureHeight);
  if (wasActive) {
    AttachHandler();
    FActive = FSource->SetActive(true);
  }
}

bool TVorelCameraComponent::doActive() {
  if (FActive) return true;
  AttachHandler();
  FActive = FSource->SetActive(true);
  return FActive;
}

void TVorelCameraComponent::setActive(bool aActive) {
  if (aActive == FActive) return;
  if (aActive) {
    doActive();
  } else {
    DetachHandler();
    FActive = false;
  }
}

void TVorelCameraComponent::OnSampleBufferReady() {
  const auto now = vorel::Clock().Steady();
  if (FCaptured && now - FLastCatureTime < std::chrono::milliseconds(FFrameRateInterval.load()))
    return;
  FCaptured = true;
  FLastCatureTime = now;
  const vorel::TCancelToken token = FCancel;
  vorel::MainThread().Call([this] { GetImage(); }, token);
}

void TVorelCameraComponent::GetImage() {
  if (!FSource->CopySample(FCaptureBmp) || FCaptureBmp.Empty()) return;
  if (OnCameraExecuteEvent) OnCameraExecuteEvent(FCaptureBmp);
}

}  // namespace talk::meet
