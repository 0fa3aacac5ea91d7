// The speaker channels of the meeting voice: one per remote attendee, keyed
// by STID. Each buffers that attendee's voice packets (three at most),
// decodes them with Speex on its own thread and feeds the audio to the
// engine's mixer through its stream (below nine frames, 180 ms).
//
// Threads: the list changes on the main thread; PushAudioRcvData comes from
// the UDP pump; each channel's thread decodes; the mixer thread reads the
// streams. Locks: the list's, each channel's receive FIFO's, each stream's
// own, and the process-wide decode lock around every block's six decodes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/runtime/buffer.h"
#include "foundation/runtime/simple_locker.h"
#include "foundation/runtime/sync_thread.h"
#include "meeting/audio/wave_mixer.h"

namespace talk {
class TJsonValue;
}

namespace talk::meet {

class TAudioMgr;
class TSpxDecoder;
class TUserVoiceCh;
class TUserVoiceChList;

// A channel's input stream of the mixer: nine frames (5,760 bytes) at most.
class TUserWaveStream final : public TWaveStream {
 public:
  explicit TUserWaveStream(TUserVoiceCh& aOwner);
  ~TUserWaveStream() override;

 private:
  int32_t FSTID;
};

// Decodes the channel's packets, one block of six pieces at a time. A piece
// that does not decode plays as silence, and a block the stream refuses is
// dropped; the log says both (debug).
class TUserVoiceChThread final : public vorel::TSyncThread {
 public:
  explicit TUserVoiceChThread(TUserVoiceCh& aOwner);
  ~TUserVoiceChThread() override;

 protected:
  void Execute() override;
  void BeforeDestroy() override;

 private:
  TUserVoiceCh& FOwner;
  TSpxDecoder& FpDecoder;
  int FFrameIndex = 0;
  uint8_t FRcvBuf[3840] = {};
  int16_t FDecBuf[1920] = {};
};

class TUserVoiceCh {
 public:
  TUserVoiceCh(TUserVoiceChList& aOwner, int32_t aSTID);
  ~TUserVoiceCh();
  TUserVoiceCh(const TUserVoiceCh&) = delete;
  TUserVoiceCh& operator=(const TUserVoiceCh&) = delete;

  // Dropped while inactive; when it does not fit, the FIFO is emptied and
  // the packet put again. Signals the decoding thread.
  void PushEncodedData(const void* aData, int32_t aLen);
  // Exactly aLen bytes, or nothing (0).
  int32_t PopEncededData(void* aData, int32_t aLen);
  void setActive(bool aValue);
  bool Active() const { return FActive.load(); }
  void Clear();
  void GetCurBufferStatus(TJsonValue& aJson);

  int32_t STID() const { return FSTID; }
  TSpxDecoder& Decoder() { return *f_decoder; }
  TUserVoiceChThread& Thread() { return *FDecThread; }
  TUserVoiceChList& Owner() { return FOwner; }

 private:
  friend class TUserVoiceChThread;
  const int32_t FSTID;
  TUserVoiceChList& FOwner;
  std::atomic<bool> FActive{false};
  vorel::TBuffer FRcvBuffer{756};
  vorel::TSimpleLocker FRcvBufferSync;
  TUserWaveStream* FWaveStream = nullptr;  // owned by the mixer
  std::unique_ptr<TSpxDecoder> f_decoder;
  vorel::TThreadPtr<TUserVoiceChThread> FDecThread;
};

class TUserVoiceChList {
 public:
  TUserVoiceChList(TAudioMgr& aOwner, TWaveMixer& aWaveMixer);
  ~TUserVoiceChList();
  TUserVoiceChList(const TUserVoiceChList&) = delete;
  TUserVoiceChList& operator=(const TUserVoiceChList&) = delete;

  void AddUser(int32_t aSTID);
  void DelUser(int32_t aSTID);
  // The channel or nullptr; valid while the caller holds Lock() or is the
  // main thread (only the main thread removes channels).
  TUserVoiceCh* FindUser(int32_t aSTID);
  void ActiveChange(int32_t aSTID, bool aValue);
  void ClearBuffer();
  void PushAudioRcvData(int32_t aSTID, const void* aData, int32_t aLen);
  void GetCurBufferStatus(TJsonValue& aJson);
  int Count();

  TAudioMgr& Owner() { return FOwner; }
  TWaveMixer& Mixer() { return FWaveMixer; }
  vorel::TSimpleLocker& Lock() { return FItemsLocker; }

 private:
  TAudioMgr& FOwner;
  TWaveMixer& FWaveMixer;
  vorel::TSimpleLocker FItemsLocker;
  std::vector<std::unique_ptr<TUserVoiceCh>> FItems;
};

}  // namespace talk::meet
