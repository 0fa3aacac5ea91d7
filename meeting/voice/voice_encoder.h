// The voice encoder of the meeting (TVoiceEncoder with its thread
// TVoiceEncThread): collects the echo-cancelled microphone audio, drops
// silence with a loudness gate and a 3-second hang-over, encodes 120 ms at a
// time with Speex and hands each 252-byte packet to the audio engine's
// send callback.
//
// Threads: PushCaptureData runs on the duplex device's capture thread, the
// rest of the work on the encoder thread; the capture FIFO has its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/runtime/buffer.h"
#include "foundation/runtime/simple_locker.h"
#include "foundation/runtime/sync_thread.h"

namespace talk {
class TJsonValue;
}

namespace talk::meet {

class TAudioMgr;
class TSpxEncoder;
class TVoiceEncoder;

// The loudness of a block of samples on the 0..100 scale of the gate: the
// RMS level (rounded half to even) as 100 x log10(level / 32) (0 at 31 or
// less, 300 above 32,767), rounded half to even, divided by 3.
int32_t CalcLogVolume(const int16_t* aSamples, int32_t aCount);

// A block is sent when it is loud (CalcLogVolume >= the limit) or when less
// than 3,000 ms (unsigned difference) passed since the last loud block.
inline constexpr uint32_t kVoiceHangOverMs = 3000;

class TVoiceEncThread final : public vorel::TSyncThread {
 public:
  explicit TVoiceEncThread(TVoiceEncoder& aOwner);
  ~TVoiceEncThread() override;

  int32_t EncBufCount();
  bool EncErrFlag() const { return FEncErrFlag.load(); }
  bool LogVolErrFlag() const { return FLogVolErrFlag.load(); }

 protected:
  void Execute() override;
  void BeforeDestroy() override;

 private:
  void onEncDataAvailable(const void* aData, int32_t aLen, int32_t aFrmNum);
  void SetEncErrFlag(bool aValue);
  void SetLogVolErrFlag(bool aValue);
  void ProcessBlock(uint32_t& aLastLoudTick);

  TVoiceEncoder& FOwner;
  int16_t FBuffer[1920] = {};  // six frames; also the outgoing packet
  const int32_t FEncDataChunkSize = 42;
  TSpxEncoder& FpEncoder;
  vorel::TBuffer FWavEncBuffer{756};  // 18 Speex frames
  vorel::TSimpleLocker FWavEncBufferSync;
  std::atomic<bool> FLogVolErrFlag{false};
  std::atomic<bool> FEncErrFlag{false};
};

class TVoiceEncoder {
 public:
  explicit TVoiceEncoder(TAudioMgr& aOwner);
  ~TVoiceEncoder();
  TVoiceEncoder(const TVoiceEncoder&) = delete;
  TVoiceEncoder& operator=(const TVoiceEncoder&) = delete;

  // A captured block into the capture FIFO (18 frames); when it does not
  // fit, every whole frame held is dropped first. Signals the thread at six
  // frames.
  void PushCaptureData(const void* AData, int32_t ALen);
  // Takes exactly aLen bytes, or nothing (0).
  int32_t PopAudioData(void* aData, int32_t aLen);
  // "CapBuf", then "EncBuf".
  void GetCurBufferStatus(TJsonValue& aJson);
  int32_t CapBufCount();

  TAudioMgr& Owner() { return FOwner; }
  TSpxEncoder& SpeexEncoder() { return *f_encoder; }
  TVoiceEncThread& Thread() { return *FVoiceEncThread; }

 private:
  TAudioMgr& FOwner;
  const int32_t FLawDataChunkSize = 640;
  vorel::TBuffer FWavLawBuffer{640 * 18};
  vorel::TSimpleLocker FWavLawBufferSync;
  std::unique_ptr<TSpxEncoder> f_encoder;
  vorel::TThreadPtr<TVoiceEncThread> FVoiceEncThread;
};

}  // namespace talk::meet
