// The voice engine of one meeting (TAudioMgr): the duplex sound device, the
// software mixer of the remote speakers, the voice encoder and the speaker
// channels. The room manager creates one with the room and frees it with
// the room; the UDP voice transport sets OnSendDataAvailable and pushes the
// received voice payloads.
//
// Threads: onWaveInDataAvailable runs on the duplex device's capture thread,
// onWaveMixerDataAvaliable on the mixer thread, OnWaveOutFeedDone on the
// device's playback thread, PushAudioRcvData on the UDP pump; everything else
// on the main thread. The writable-state values are single atomics shared by
// the mixer and playback threads without a lock (a lost update costs at
// most one chunk).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "meeting/audio/audio_setting.h"

namespace talk {
class TJsonValue;
}

namespace talk::meet {

class IDuplexBackend;
class TunaDxWaveDuplex;
class TWaveMixer;
class TVoiceEncoder;
class TUserVoiceChList;
struct TEchoOptions;

enum EDxWritableState : uint8_t { dxwDisabled = 0, dxwStandby = 1, dxwEnabled = 2, dxwMaxCount };

using TAudioSendDataAvailableEvent = std::function<void(const void* AData, int32_t ALen)>;

class TAudioMgr {
 public:
  // aBackend: the sound card (PulseAudio in the program, a test card in
  // tests). aRealTimeMixer false leaves the mixer without its thread, for
  // tests that mix chunk by chunk (Mixer().MixOnce()).
  TAudioMgr(void* aOwner, std::unique_ptr<IDuplexBackend> aBackend, bool aRealTimeMixer = true);
  ~TAudioMgr();
  TAudioMgr(const TAudioMgr&) = delete;
  TAudioMgr& operator=(const TAudioMgr&) = delete;

  // Switching on opens the duplex device; when that fails the engine stays
  // off (Active() false).
  void SetActive(bool aValue);
  bool Active() const { return FActive.load(); }

  void SetMixerNameOfCapture(const std::string& aName);
  void SetMixerNameOfRender(const std::string& aName);
  const std::string& MixerNameOfCapture() const { return FMixerNameOfCapture; }
  const std::string& MixerNameOfRender() const { return FMixerNameOfRender; }

  void AddUserVoiceChannel(int32_t aSTID);
  void DelUserVoiceChannel(int32_t aSTID);
  void ActiveUserVoiceCh(int32_t aSTID, bool aValue);
  // A received voice payload; dropped while the engine is inactive.
  void PushAudioRcvData(int32_t aSTID, const void* aData, int32_t aLen);

  // Set by the voice transport; called on the encoder thread per packet.
  void SetOnSendDataAvailable(TAudioSendDataAvailableEvent aEvent);
  void SendData(const void* aData, int32_t aLen);  // the encoder's way out

  uint16_t VoiceLogvolLimit() const { return FVoiceLogvolLimit.load(); }
  void SetVoiceLogvolLimit(uint16_t aValue) { FVoiceLogvolLimit.store(aValue); }
  uint16_t VoiceVolLimit() const { return FVoiceVolLimit.load(); }
  void SetVoiceVolLimit(uint16_t aValue) { FVoiceVolLimit.store(aValue); }

  void GetBufferCurStatus(TJsonValue& aJson);
  uint32_t getAudioCaptureTick() const;
  bool GetAECState() const;
  bool GetNSState() const;
  bool GetAgcState() const;

  // The playback writable-state machine.
  bool RealTimePlay() const { return FRealTimePlay.load(); }
  void SetRealTimePlay(bool aValue);
  EDxWritableState DxWritableState() const { return FDxWritableState.load(); }
  void SetDxWritableState(EDxWritableState aValue);
  bool MixerOutputStarted() const { return FMixerOutputStarted.load(); }
  void SetMixerOutputStarted(bool aValue) { FMixerOutputStarted.store(aValue); }

  // Device and mixer events (public so the device and mixer can be wired).
  void onWaveInDataAvailable(const void* aData, int32_t aLen);
  void onWaveMixerDataAvaliable(const void* aData, int32_t aLen);
  void OnWaveOutFeedDone(int32_t aLen);

  void* Owner() const { return FOwner; }
  TunaDxWaveDuplex& Duplex() { return *FDuplex; }
  TWaveMixer& Mixer() { return *FMixer; }
  TUserVoiceChList& Channels() { return *FUserVoiceChList; }
  TVoiceEncoder& Encoder() { return *FVoiceEncoder; }
  // Mixed chunks written to the device and dropped by the writable state.
  int64_t ChunksWritten() const { return FChunksWritten.load(); }
  int64_t ChunksDropped() const { return FChunksDropped.load(); }
  // Playback reports received (one per chunk the device took).
  int64_t FeedReports() const { return FFeedReports.load(); }

 private:
  void* FOwner;
  std::string FMixerNameOfCapture;
  std::string FMixerNameOfRender;
  std::atomic<bool> FActive{false};
  std::atomic<uint16_t> FVoiceLogvolLimit{7};
  std::atomic<uint16_t> FVoiceVolLimit{6};
  std::atomic<uint32_t> FAudioCapturedTick{0};
  std::atomic<bool> FRealTimePlay{true};
  std::atomic<EDxWritableState> FDxWritableState{dxwEnabled};
  std::atomic<int32_t> FDxIgnoreCount{0};
  std::atomic<bool> FMixerOutputStarted{false};
  std::atomic<int64_t> FChunksWritten{0};
  std::atomic<int64_t> FChunksDropped{0};
  std::atomic<int64_t> FFeedReports{0};
  std::mutex FSendLock;
  TAudioSendDataAvailableEvent FOnSendDataAvailable;
  std::unique_ptr<TunaDxWaveDuplex> FDuplex;
  std::unique_ptr<TWaveMixer> FMixer;
  std::unique_ptr<TUserVoiceChList> FUserVoiceChList;
  std::unique_ptr<TVoiceEncoder> FVoiceEncoder;
};

}  // namespace talk::meet
