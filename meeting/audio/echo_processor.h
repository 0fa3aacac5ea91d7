// Echo cancellation, noise suppression and gain control of the captured
// voice, on SpeexDSP: the echo canceller learns from every frame the
// loudspeaker plays and takes that echo out of the frame the microphone
// captures; the preprocessor then suppresses noise and the residual echo
// and levels the gain, each switched by its flag.
//
// Threads: Playback runs on the duplex device's playback thread, Capture on
// its capture thread; one lock keeps them apart (SpeexDSP's state is not
// shared-safe).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "meeting/audio/audio_setting.h"

namespace talk::meet {

struct TEchoOptions {
  bool AEC = true;
  bool NS = true;
  bool AGC = true;
  // The echo tail the filter covers; 200 ms holds a room's reverberation.
  int TailMs = 200;
};

class TEchoProcessor {
 public:
  TEchoProcessor(const TAudioSetting& aFormat, const TEchoOptions& aOptions);
  ~TEchoProcessor();
  TEchoProcessor(const TEchoProcessor&) = delete;
  TEchoProcessor& operator=(const TEchoProcessor&) = delete;

  // One frame handed to the loudspeaker (kept as the reference of the
  // capture that comes with it).
  void Playback(const int16_t* aFrame);
  // One captured frame in, the cleaned frame out (aIn may equal aOut).
  void Capture(const int16_t* aIn, int16_t* aOut);
  // Forgets what the filter learnt (a new device pair).
  void Reset();

 private:
  struct TState;
  TEchoOptions FOptions;
  int FFrame;
  std::mutex FLock;
  std::unique_ptr<TState> FState;
};

}  // namespace talk::meet
