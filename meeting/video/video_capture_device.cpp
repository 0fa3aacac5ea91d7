/*
 * Turns a camera source's stream of samples into a throttled run of pictures handed over on the
 * main thread. A sample passes the interval check on the source's thread, which then waits while
 * the main thread copies the newest picture and calls the handler. Changing quality or device
 * stops delivery first and restarts it only if it was running. Each start takes a new cancel
 * token, since stopping cancels the old one.
 */
#include "meeting/video/video_capture_device.h"

#include <cmath>
#include <stdexcept>

#include "foundation/runtime/logger.h"
#include "foundation/time/clock.h"

namespace talk::meet {

using vorel::AddLog;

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
  // Level 3 picks kRows[2]: 320 x 240 at 15 frames a second, quantiser 4, key interval 150.
  const TRow& r = kRows[aLevel - 1];
  Width = r.W;
  Height = r.H;
  FrameRate = r.Rate;
  Quantizer = r.Quant;
  KeyFrameInterval = r.Key;
}

// ---- camera component

TVorelCameraComponent::TVorelCameraComponent(std::unique_ptr<ICameraSource> aSource)
    : FSource(std::move(aSource)) {
  // No made-up pictures: a meeting without a device has a source that lists none.
  if (!FSource) throw std::invalid_argument("TVorelCameraComponent: no camera source");
}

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
  // The source must be inactive before its handler is cleared, as ICameraSource requires.
  if (FSource->Active()) FSource->SetActive(false);
  FSource->SetSampleHandler({});
}

void TVorelCameraComponent::ChangeQuality(int32_t aLevel) {
  // Only the level number is compared, so going from 4 to 5 restarts the source although both rows
  // are equal.
  if (aLevel == FCamBandWidth.Level) return;
  // DetachHandler leaves FActive alone; a failed restart below sets it to false.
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
}

void TVorelCameraComponent::ChangeDevice(const std::string& aUniqueId) {
  const bool wasActive = FActive;
  DetachHandler();
  if (!FSource->SelectDevice(aUniqueId))
    AddLog(vorel::lolInfo, "TVorelCameraComponent.ChangeDevice / no device " + aUniqueId);
  // The width is 0 until a valid level has been chosen, and then no size is asked of the device.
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
  // Time counts from the last kept sample: at 67 ms, one arriving after 40 ms is dropped, one
  // after 80 ms is kept. FCaptured lets the very first through.
  if (FCaptured && now - FLastCatureTime < std::chrono::milliseconds(FFrameRateInterval.load()))
    return;
  FCaptured = true;
  FLastCatureTime = now;
  const vorel::TCancelToken token = FCancel;
  vorel::MainThread().Call([this] { GetImage(); }, token);
}

void TVorelCameraComponent::GetImage() {
  // This copies the newest sample at the time the main thread gets here, which may be later than
  // the one that triggered the call.
  if (!FSource->CopySample(FCaptureBmp) || FCaptureBmp.Empty()) return;
  if (OnCameraExecuteEvent) OnCameraExecuteEvent(FCaptureBmp);
}

}  // namespace talk::meet
