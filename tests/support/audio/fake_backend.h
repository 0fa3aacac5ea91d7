// A sound card for tests, driven by the test's own clock: nothing moves until
// the test calls Tick. Each tick plays one 20 ms chunk (the one the duplex
// device wrote, or silence) and captures one: the near-end signal the test
// queued plus the echo of what was played, through a configurable echo path
// (delay, gain, an optional FIR).
//
// Threads: Read and Write block on the duplex device's worker threads; Tick,
// SetNearSource and the inspectors are called from the test's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "meeting/audio/duplex_backend.h"

namespace vorel::test {

// The acoustic path from the loudspeaker to the microphone: the played
// signal delayed by DelaySamples, filtered by Taps (a single tap of Gain
// when empty) and added to the near-end signal, saturated to 16 bits.
struct TEchoPath {
  int DelaySamples = 0;
  double Gain = 0.0;  // 0: no echo
  std::vector<double> Taps;
};

class TFakeDuplexBackend final : public talk::meet::IDuplexBackend {
 public:
  explicit TFakeDuplexBackend(TEchoPath aPath = {});

  std::vector<std::string> CaptureDevices() override;
  std::vector<std::string> RenderDevices() override;
  void Open(const talk::meet::TAudioSetting& aFormat, int aCaptureDevice,
            int aRenderDevice) override;
  void Interrupt() override;
  void Close() override;
  bool Read(void* aData, int aBytes) override;
  bool Write(const void* aData, int aBytes) override;
  int PlaybackLatencyBytes() override;

  // Device names the fake offers (the default entry first).
  std::vector<std::string> DeviceNames{"Default", "Fake Microphone Array (Built-in)",
                                       "Fake Headset"};
  // A failing Open, for the error paths.
  bool FailOpen = false;

  // The near-end (talker) signal, asked for one frame at a time; silence
  // when unset.
  void SetNearSource(std::function<void(int16_t* aFrame, int aSamples)> aSource);
  // Plays and captures aChunks periods of 20 ms; waits for the playback
  // side to hand over each chunk it has queued (at most one is held).
  void Tick(int aChunks = 1);
  // Waits until the playback side, since the last chunk played, has come
  // back blocked handing over its next one: everything it did after its
  // last chunk (the playback report included) is done. False after 10 s.
  bool WaitForWriter();
  // One Tick, then WaitForWriter.
  bool TickAndWaitForWriter();
  // What the loudspeaker played and the microphone heard, in order.
  std::vector<int16_t> Played() const;
  std::vector<int16_t> Captured() const;
  int OpenCount() const;
  int LastCaptureDevice() const;
  int LastRenderDevice() const;
  // Chunks the device was given, including silence it wrote itself.
  int64_t ChunksWritten() const;

 private:
  mutable std::mutex FLock;
  std::condition_variable FCv;
  TEchoPath FPath;
  talk::meet::TAudioSetting FFormat;
  std::function<void(int16_t*, int)> FNear;
  std::deque<std::vector<int16_t>> FPending;  // written, not played yet (at most one)
  std::deque<int16_t> FCapture;               // captured, not read yet
  std::vector<int16_t> FPlayed, FCaptured;
  std::vector<int16_t> FHistory;  // the played signal, for the echo path
  bool FOpen = false;
  bool FInterrupted = false;
  int FOpenCount = 0;
  int FCaptureDevice = -2;
  int FRenderDevice = -2;
  int64_t FChunksWritten = 0;
  int64_t FWriteEntries = 0;   // Write calls since the last open
  int64_t FBlockedEntry = 0;   // the last of them that found the card full
  int64_t FEntriesAtPlay = 0;  // FWriteEntries when a chunk was last played
};

}  // namespace vorel::test
