/*
 * Sums one chunk from each input stream, clamps the result to 16 bits and passes it to a callback.
 * Writers fill the streams' FIFOs from their own threads; MixOnce drains them, called by Loop on
 * the schedule or by the owner. The list lock is taken before a stream's lock. Mixing starts
 * inactive, so the callback must be set before SetActive(true).
 */
#include "meeting/audio/wave_mixer.h"

#include <algorithm>
#include <chrono>

#include "foundation/runtime/event.h"
#include "foundation/time/clock.h"

namespace talk::meet {

// --- TWaveStream ---

TWaveStream::TWaveStream(int32_t aLimit) : FLimit(aLimit), FData(aLimit) {}

bool TWaveStream::Write(const void* aData, int32_t aLen) {
  std::lock_guard lock(FLock);
  if (aLen <= 0) return true;
  // One byte always stays free: with a limit of 1000 and 360 held, 639 bytes are accepted and 640
  // refused.
  if (FData.Count() + aLen >= FLimit) return false;
  return FData.Put(aData, aLen);
}

int32_t TWaveStream::Read(void* aData, int32_t aLen) {
  std::lock_guard lock(FLock);
  // Rounds down to whole 16-bit samples: of 641 bytes 640 are read, and the odd one waits for its
  // other half.
  const int32_t n = std::min(aLen, FData.Count()) & ~1;
  if (n > 0) FData.Get(aData, n);
  return n;
}

void TWaveStream::Clear() {
  std::lock_guard lock(FLock);
  FData.Clear();
}

int32_t TWaveStream::GetSize() const {
  std::lock_guard lock(FLock);
  return FData.Count();
}

int32_t TWaveStream::GetAvailSize() const {
  std::lock_guard lock(FLock);
  return FLimit - FData.Count();
}

// --- TWaveMixer ---

TWaveMixer::TWaveMixer(const TAudioSetting& aFormat, bool aRealTime)
    : FFormat(aFormat),
      FChunk(aFormat.GetFrameBufferSize()),
      FSum(static_cast<size_t>(aFormat.GetFrameSize() * aFormat._ch)),
      FOut(FSum.size()),
      FIn(FSum.size()),
      FWake(std::make_unique<vorel::TAutoResetEvent>()) {
  if (aRealTime) FThread = std::thread([this] { Loop(); });
}

TWaveMixer::~TWaveMixer() {
  FStop.store(true);
  FWake->Set();
  if (FThread.joinable()) FThread.join();
}

void TWaveMixer::SetActive(bool aActive) {
  FActive.store(aActive);
}

TWaveStream* TWaveMixer::AddStream(std::unique_ptr<TWaveStream> aStream) {
  std::lock_guard lock(FStreamsLock);
  FStreams.push_back(std::move(aStream));
  return FStreams.back().get();
}

int TWaveMixer::RemoveStream(TWaveStream* aStream) {
  // The lock waits out a mix that is reading the stream. The pointer is dead afterwards, so its
  // writer must have stopped.
  std::lock_guard lock(FStreamsLock);
  FStreams.erase(std::remove_if(FStreams.begin(), FStreams.end(),
                                [&](const auto& s) { return s.get() == aStream; }),
                 FStreams.end());
  return static_cast<int>(FStreams.size());
}

int32_t TWaveMixer::AvailableIn() const {
  std::lock_guard lock(FStreamsLock);
  int32_t n = 0;
  for (const auto& s : FStreams) n += s->GetSize();
  return n;
}

bool TWaveMixer::MixOnce() {
  if (!FActive.load()) return false;
  {
    std::lock_guard lock(FStreamsLock);
    if (FStreams.empty()) return false;
    std::fill(FSum.begin(), FSum.end(), 0);
    for (const auto& s : FStreams) {
      std::fill(FIn.begin(), FIn.end(), 0);  // a stream that lacks data adds silence
      // FChunk is in bytes and must match FIn's size: 640 bytes fill 320 samples.
      s->Read(FIn.data(), FChunk);
      for (size_t i = 0; i < FSum.size(); ++i) FSum[i] += FIn[i];
    }
    for (size_t i = 0; i < FSum.size(); ++i)
      FOut[i] = static_cast<int16_t>(std::clamp(FSum[i], -32768, 32767));
  }
  // Called outside the lock, so the callback may add or remove streams. The next mix overwrites
  // FOut.
  if (OnDataAvailable) OnDataAvailable(FOut.data(), FChunk);
  return true;
}

void TWaveMixer::Loop() {
  // One chunk per 20 ms against a fixed schedule, so the period does not
  // drift with the time the mixing takes; a late wake-up catches up at once.
  auto due = vorel::Clock().Steady();
  while (!FStop.load()) {
    due += std::chrono::milliseconds(20);
    FWake->WaitUntil(due);
    if (FStop.load()) break;
    const auto now = vorel::Clock().Steady();
    // A wake-up 300 ms late would otherwise send about 15 chunks in one burst.
    if (now - due > std::chrono::milliseconds(200)) due = now;  // after a stall, start over
    MixOnce();
  }
}

}  // namespace talk::meet
