/*
 * A mutex and one condition variable tie the test's thread to the duplex device's workers. Write
 * puts a chunk in FPending; Tick takes it out, adds its echo to the near-end signal and appends
 * the result to FCapture, from which Read takes it. Interrupt and Close raise a flag that ends the
 * waits of Read, Write and Tick, and it stays up until the next Open.
 */
#include "tests/support/audio/fake_backend.h"
#include "foundation/runtime/vorel_error.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace vorel::test {

using talk::meet::TAudioSetting;

TFakeDuplexBackend::TFakeDuplexBackend(TEchoPath aPath) : FPath(std::move(aPath)) {}

std::vector<std::string> TFakeDuplexBackend::CaptureDevices() {
  return DeviceNames;
}

std::vector<std::string> TFakeDuplexBackend::RenderDevices() {
  return DeviceNames;
}

void TFakeDuplexBackend::Open(const TAudioSetting& aFormat, int aCaptureDevice, int aRenderDevice) {
  std::lock_guard lock(FLock);
  // Refused before anything changes, so the open count and the previous state stay as they were.
  if (FailOpen) throw vorel::EVorelError("fake device refuses to open");
  FFormat = aFormat;
  FOpen = true;
  FInterrupted = false;
  ++FOpenCount;
  FCaptureDevice = aCaptureDevice;
  FRenderDevice = aRenderDevice;
  // Only the queues are emptied: FPlayed, FCaptured, FHistory and FChunksWritten run on across a
  // reopen.
  FPending.clear();
  FCapture.clear();
  FWriteEntries = FBlockedEntry = FEntriesAtPlay = 0;
}

void TFakeDuplexBackend::Interrupt() {
  {
    // Set under the lock, so that a waiter between testing its condition and falling asleep cannot
    // miss the wake-up.
    std::lock_guard lock(FLock);
    FInterrupted = true;
  }
  FCv.notify_all();
}

void TFakeDuplexBackend::Close() {
  {
    std::lock_guard lock(FLock);
    FOpen = false;
    FInterrupted = true;
    FPending.clear();
    FCapture.clear();
  }
  FCv.notify_all();
}

bool TFakeDuplexBackend::Read(void* aData, int aBytes) {
  const size_t samples = static_cast<size_t>(aBytes) / 2;
  std::unique_lock lock(FLock);
  FCv.wait(lock, [&] { return FInterrupted || FCapture.size() >= samples; });
  // An interruption wins even when enough samples are queued.
  if (FInterrupted) return false;
  auto* out = static_cast<int16_t*>(aData);
  std::copy_n(FCapture.begin(), samples, out);
  FCapture.erase(FCapture.begin(), FCapture.begin() + static_cast<long>(samples));
  return true;
}

bool TFakeDuplexBackend::Write(const void* aData, int aBytes) {
  std::unique_lock lock(FLock);
  // Counted before the wait, so that Tick and WaitForWriter can tell a writer that is already
  // inside from one still to come.
  const int64_t entry = ++FWriteEntries;
  if (!FInterrupted && !FPending.empty()) {
    FBlockedEntry = entry;
    FCv.notify_all();
  }
  // The card holds one chunk: a writer waits until the last one was played.
  FCv.wait(lock, [&] { return FInterrupted || FPending.empty(); });
  if (FInterrupted) return false;
  const auto* in = static_cast<const int16_t*>(aData);
  FPending.emplace_back(in, in + aBytes / 2);
  ++FChunksWritten;
  lock.unlock();
  FCv.notify_all();
  return true;
}

int TFakeDuplexBackend::PlaybackLatencyBytes() {
  std::lock_guard lock(FLock);
  int n = 0;
  for (const auto& c : FPending) n += static_cast<int>(c.size()) * 2;
  return n;
}

void TFakeDuplexBackend::SetNearSource(std::function<void(int16_t*, int)> aSource) {
  std::lock_guard lock(FLock);
  FNear = std::move(aSource);
}

void TFakeDuplexBackend::Tick(int aChunks) {
  for (int c = 0; c < aChunks; ++c) {
    std::unique_lock lock(FLock);
    // An open device's playback worker always has a chunk (or silence) on
    // its way; wait for it so that playback and capture stay in step.
    FCv.wait(lock, [&] { return !FOpen || FInterrupted || !FPending.empty(); });
    const int n = FFormat.GetFrameSize();
    std::vector<int16_t> play(static_cast<size_t>(n), 0);
    if (!FPending.empty()) {
      const auto& p = FPending.front();
      // A short chunk is filled up with silence, a long one cut to the period.
      std::copy_n(p.begin(), std::min<size_t>(p.size(), play.size()), play.begin());
      FPending.pop_front();
      FEntriesAtPlay = FWriteEntries;
    }
    std::vector<int16_t> mic(static_cast<size_t>(n), 0);
    // Runs with FLock held, so the source must not call a method of this object that takes the
    // lock.
    if (FNear) FNear(mic.data(), n);
    // Added before the echo is computed, so with a delay of 0 the microphone hears this very
    // period.
    FHistory.insert(FHistory.end(), play.begin(), play.end());
    const std::vector<double> taps =
        FPath.Taps.empty() ? std::vector<double>{FPath.Gain} : FPath.Taps;
    const bool echo = !FPath.Taps.empty() || FPath.Gain != 0.0;
    const long base = static_cast<long>(FHistory.size()) - n;
    for (int i = 0; i < n && echo; ++i) {
      double acc = 0;
      for (size_t k = 0; k < taps.size(); ++k) {
        // With 640 samples of history and n = 320, base is 320; for i = 0, k = 0 and a delay of
        // 100 this reads sample 220. A negative index lies before the first sample and adds
        // nothing.
        const long idx = base + i - FPath.DelaySamples - static_cast<long>(k);
        if (idx >= 0) acc += taps[k] * FHistory[static_cast<size_t>(idx)];
      }
      const double v = mic[static_cast<size_t>(i)] + acc;
      mic[static_cast<size_t>(i)] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    // Keep only what the echo path can still reach.
    const size_t keep =
        static_cast<size_t>(FPath.DelaySamples) + taps.size() + static_cast<size_t>(n);
    // With a delay of 100, one tap and n = 320, keep is 421, and the history is cut only once it
    // exceeds 1684 samples, not on each tick.
    if (FHistory.size() > 4 * keep)
      FHistory.erase(FHistory.begin(), FHistory.end() - static_cast<long>(keep));
    FPlayed.insert(FPlayed.end(), play.begin(), play.end());
    FCaptured.insert(FCaptured.end(), mic.begin(), mic.end());
    // Without an open, uninterrupted device the period is still recorded in FCaptured but not
    // queued for Read.
    if (FOpen && !FInterrupted) FCapture.insert(FCapture.end(), mic.begin(), mic.end());
    lock.unlock();
    FCv.notify_all();
  }
}

// Entry 1 finds the card empty and entry 2 blocks; the tick then sets FEntriesAtPlay to 2, which
// releases entry 2. Only when entry 3 blocks is 3 > 2 and the wait over, so the block from before
// the tick does not count.
bool TFakeDuplexBackend::WaitForWriter() {
  std::unique_lock lock(FLock);
  return FCv.wait_for(lock, std::chrono::seconds(10),
                      [&] { return FBlockedEntry > FEntriesAtPlay; });
}

bool TFakeDuplexBackend::TickAndWaitForWriter() {
  Tick();
  return WaitForWriter();
}

std::vector<int16_t> TFakeDuplexBackend::Played() const {
  std::lock_guard lock(FLock);
  return FPlayed;
}

std::vector<int16_t> TFakeDuplexBackend::Captured() const {
  std::lock_guard lock(FLock);
  return FCaptured;
}

int TFakeDuplexBackend::OpenCount() const {
  std::lock_guard lock(FLock);
  return FOpenCount;
}

int TFakeDuplexBackend::LastCaptureDevice() const {
  std::lock_guard lock(FLock);
  return FCaptureDevice;
}

int TFakeDuplexBackend::LastRenderDevice() const {
  std::lock_guard lock(FLock);
  return FRenderDevice;
}

int64_t TFakeDuplexBackend::ChunksWritten() const {
  std::lock_guard lock(FLock);
  return FChunksWritten;
}

}  // namespace vorel::test
