/*
 * Runs a sound card with one capture and one playback thread. Captured frames pass through the
 * echo processor to OnDataAvailable; Write only queues chunks, which the playback thread shows to
 * the echo processor and then hands to the card. Open starts both threads in standby, and a timer
 * enables the device once a first playback write has succeeded. TunaDxExt turns mixer names into
 * device IDs, which take effect at the next Open.
 */
#include "meeting/audio/dx_ext.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "foundation/runtime/logger.h"
#include "foundation/text/utf16.h"
#include "meeting/session/main_timer.h"

namespace talk::meet {

namespace {
// A Windows mixer name holds at most 31 characters; names are compared over
// that many UTF-16 units.
constexpr size_t kMixerNameUnits = 31;
}  // namespace

TunaDxWaveDuplex::TunaDxWaveDuplex(std::unique_ptr<IDuplexBackend> aBackend,
                                   const TAudioSetting& aFormat)
    : FBackend(std::move(aBackend)),
      FFormat(aFormat),
      FStateMonTimer(std::make_unique<TMainTimer>([this] { OnStateMonTimer(); })) {}

// Close must join both threads here, since destroying a joinable std::thread ends the program.
TunaDxWaveDuplex::~TunaDxWaveDuplex() {
  FStateMonTimer->Stop();
  Close();
}

void TunaDxWaveDuplex::SetReadyState(TDxReadyState aState) {
  const TDxReadyState old = FReadyState.load();
  if (old == aState) return;
  if (old == dxrStandby) FStateMonTimer->Stop();
  FReadyState.store(aState);
  switch (aState) {
    case dxrDisable:
      vorel::AddLog(vorel::lolInfo, "TunaDxWaveDuplex disabled");
      break;
    case dxrStandby:
      FStateMonTimer->Start(std::chrono::milliseconds(50));
      break;
    case dxrEnabled:
      vorel::AddLog(vorel::lolDebug, "TunaDxWaveDuplex enabled");
      break;
  }
}

// Polls every 50 ms while in standby, so the playback thread only sets a flag and never changes
// the ready state itself.
void TunaDxWaveDuplex::OnStateMonTimer() {
  FStateMonTimer->Stop();
  if (FReadyState.load() != dxrStandby) return;
  if (!FActive.load())
    SetReadyState(dxrDisable);
  else if (FRenderSignaled.load())
    SetReadyState(dxrEnabled);
  else
    FStateMonTimer->Start(std::chrono::milliseconds(50));
}

bool TunaDxWaveDuplex::Open() {
  if (FActive.load()) return true;
  try {
    // Both loops use the echo processor without a null check, so it must exist before they start.
    // It copies no later change of the device IDs or format into a running device; those wait for
    // the next Open.
    FEcho = std::make_unique<TEchoProcessor>(FFormat, Echo);
    FBackend->Open(FFormat, CaptureDeviceID, RenderDeviceID);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string("TunaDxWaveDuplex open failed : ") + e.what());
    return false;
  }
  FStop.store(false);
  FRenderSignaled.store(false);
  {
    std::lock_guard lock(FQueueLock);
    FPlayQueue.clear();
  }
  // Set before the threads start, because Write refuses chunks while it is false.
  FActive.store(true);
  FCaptureThread = std::thread([this] { CaptureLoop(); });
  FPlaybackThread = std::thread([this] { PlaybackLoop(); });
  SetReadyState(dxrStandby);
  return true;
}

// The order matters: Interrupt wakes a thread blocked in Read or Write, the joins wait for both to
// leave the backend, and only then may it close. Calling this from a device callback would make a
// thread join itself.
void TunaDxWaveDuplex::Close() {
  SetReadyState(dxrDisable);
  if (!FActive.load() && !FCaptureThread.joinable() && !FPlaybackThread.joinable()) return;
  FStop.store(true);
  FBackend->Interrupt();
  if (FCaptureThread.joinable()) FCaptureThread.join();
  if (FPlaybackThread.joinable()) FPlaybackThread.join();
  FBackend->Close();
  {
    std::lock_guard lock(FQueueLock);
    FPlayQueue.clear();
  }
  FActive.store(false);
}

bool TunaDxWaveDuplex::Write(const void* aData, int32_t aLen) {
  if (!FActive.load() || aLen <= 0) return false;
  const auto* p = static_cast<const uint8_t*>(aData);
  std::lock_guard lock(FQueueLock);
  // A full queue refuses the new chunk and keeps the older ones.
  if (static_cast<int>(FPlayQueue.size()) >= MaxChunks) return false;
  FPlayQueue.emplace_back(p, p + aLen);
  return true;
}

// The caller holds FQueueLock. The card's backlog counts in whole frames: 5 queued entries and
// 2,000 unplayed bytes give 5 + 2000 / 640 = 8.
int32_t TunaDxWaveDuplex::QueuedChunksLocked() const {
  const int32_t chunk = FFormat.GetFrameBufferSize();
  return static_cast<int32_t>(FPlayQueue.size()) + FBackend->PlaybackLatencyBytes() / chunk;
}

int32_t TunaDxWaveDuplex::CaptureAvailableBytes() const {
  return FCapturePending.load();
}

int32_t TunaDxWaveDuplex::PlaybackAvailableBytes() const {
  std::lock_guard lock(FQueueLock);
  int32_t n = 0;
  for (const auto& c : FPlayQueue) n += static_cast<int32_t>(c.size());
  return n + (FActive.load() ? FBackend->PlaybackLatencyBytes() : 0);
}

void TunaDxWaveDuplex::ResetEcho() {
  if (FEcho) FEcho->Reset();
}

void TunaDxWaveDuplex::CaptureLoop() {
  const int32_t frame = FFormat.GetFrameBufferSize();
  // Rounds down to whole frames but never below one: with 640-byte frames, 1,500 becomes 1,280 and
  // 100 becomes 640.
  const int32_t block = std::max(frame, MinCaptureBlock / frame * frame);
  std::vector<int16_t> buf(static_cast<size_t>(block / 2));
  while (!FStop.load()) {
    if (!FBackend->Read(buf.data(), block)) break;
    FCapturePending.store(block);
    // Offsets count 16-bit samples, hence the halving; each frame is processed in place.
    for (int32_t off = 0; off < block / 2; off += frame / 2)
      FEcho->Capture(buf.data() + off, buf.data() + off);
    FCapturePending.store(0);
    // An exception leaving a thread function would end the program, so a failing handler costs
    // only this block.
    try {
      if (OnDataAvailable) OnDataAvailable(buf.data(), block);
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolWarn, std::string("TunaDxWaveDuplex capture : ") + e.what());
    }
  }
}

void TunaDxWaveDuplex::PlaybackLoop() {
  const int32_t frame = FFormat.GetFrameBufferSize();
  std::vector<uint8_t> chunk(static_cast<size_t>(frame));
  while (!FStop.load()) {
    {
      // Held only while taking a chunk, so that Write is not kept waiting during the card's
      // blocking write below.
      std::lock_guard lock(FQueueLock);
      if (!FPlayQueue.empty()) {
        const auto& c = FPlayQueue.front();
        // An entry fills exactly one frame: 400 bytes are followed by 240 zeros, and anything
        // beyond 640 is cut off.
        std::fill(chunk.begin(), chunk.end(), 0);
        std::copy_n(c.begin(), std::min(c.size(), chunk.size()), chunk.begin());
        FPlayQueue.pop_front();
      } else {
        // Nothing to play: the card plays silence, as a looping buffer would.
        std::fill(chunk.begin(), chunk.end(), 0);
      }
    }
    // The echo processor gets the frame before the card does, so it knows the sound before the
    // microphone can pick it up.
    FEcho->Playback(reinterpret_cast<const int16_t*>(chunk.data()));
    if (!FBackend->Write(chunk.data(), frame)) break;
    FRenderSignaled.store(true);
    int32_t queued;
    {
      std::lock_guard lock(FQueueLock);
      queued = QueuedChunksLocked();
    }
    try {
      // The argument is a flag, not a length: 9 queued chunks give 1, 8 give 0.
      if (OnFeedDone) OnFeedDone(queued > 8 ? 1 : 0);
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolWarn, std::string("TunaDxWaveDuplex playback : ") + e.what());
    }
  }
}

// --- TunaDxExt ---

int TunaDxExt::FindDevice(const std::vector<std::string>& aNames, const std::string& aMixerName) {
  // Names that agree in their first 31 units count as equal, and the first match wins. Entry 0 is
  // skipped as the system default, so a match at entry 3 returns 2.
  const std::u16string want = vorel::Utf8ToUtf16(aMixerName).substr(0, kMixerNameUnits);
  for (size_t i = 1; i < aNames.size(); ++i) {
    if (vorel::Utf8ToUtf16(aNames[i]).substr(0, kMixerNameUnits) == want)
      return static_cast<int>(i) - 1;
  }
  return -1;
}

int TunaDxExt::CapureDevIDForDX(const std::string& aMixerName) {
  return FindDevice(FDevice.Backend().CaptureDevices(), aMixerName);
}

int TunaDxExt::RenderDevIDForDX(const std::string& aMixerName) {
  return FindDevice(FDevice.Backend().RenderDevices(), aMixerName);
}

// An unknown name returns false but still stores -1, so the next Open uses the system default.
bool TunaDxExt::SetCaptureDeviceID(const std::string& aMixerName) {
  FDevice.CaptureDeviceID = CapureDevIDForDX(aMixerName);
  return FDevice.CaptureDeviceID >= 0;
}

bool TunaDxExt::SetRenderDeviceID(const std::string& aMixerName) {
  FDevice.RenderDeviceID = RenderDevIDForDX(aMixerName);
  return FDevice.RenderDeviceID >= 0;
}

}  // namespace talk::meet
