// A sound card on files, for tests that run the meeting's voice without
// sound hardware: the microphone plays a WAV file (16 kHz mono 16-bit PCM;
// after its end, silence) and the loudspeaker records into one (a recorded
// voice in, the voices of the others out).
//
// With RealTime (the default) both directions move one chunk per 20 ms of
// the process clock, as a card would; without it they never wait.
//
// Threads: Read and Write run on the duplex device's two workers, each with
// its own file; Interrupt may come from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "meeting/audio/duplex_backend.h"

namespace vorel {
class TEvent;
}

namespace vorel::test {

class TFileDuplexBackend final : public talk::meet::IDuplexBackend {
 public:
  // An empty path: that side is silent (capture) or discarded (playback).
  TFileDuplexBackend(std::string aCapturePath, std::string aPlaybackPath);
  ~TFileDuplexBackend() override;

  bool RealTime = true;

  std::vector<std::string> CaptureDevices() override { return {"Default", "WAV file"}; }
  std::vector<std::string> RenderDevices() override { return {"Default", "WAV file"}; }
  // Throws with a short text when the capture file is not a 16 kHz mono
  // 16-bit PCM WAV or a file cannot be opened.
  void Open(const talk::meet::TAudioSetting& aFormat, int aCaptureDevice,
            int aRenderDevice) override;
  void Interrupt() override;
  // Finishes the recorded WAV (its sizes in the header).
  void Close() override;
  bool Read(void* aData, int aBytes) override;
  bool Write(const void* aData, int aBytes) override;
  int PlaybackLatencyBytes() override { return 0; }

 private:
  // Waits until the clock reaches the time of aBytes more on that side.
  bool Pace(int64_t& aBytesDone, int aBytes);

  const std::string FCapturePath, FPlaybackPath;
  std::vector<int16_t> FCapture;  // the whole capture file's samples
  size_t FCapturePos = 0;
  std::ofstream FOut;
  uint32_t FOutBytes = 0;
  std::atomic<bool> FInterrupted{false};
  std::unique_ptr<vorel::TEvent> FWake;
  std::chrono::steady_clock::time_point FStart{};
  int64_t FReadBytes = 0, FWriteBytes = 0;
  int64_t FBytesPerSecond = 32000;
};

}  // namespace vorel::test
