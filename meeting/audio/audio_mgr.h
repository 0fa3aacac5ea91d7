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
  // aBackend: the sound card (PulseAudio in the program). aRealTimeMixer
  // false leaves the mixer without its thread: its owner then mixes chunk by
  // chunk (Mixer().MixOnce()).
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

  // Whether the mixer has given a chunk since the last speaker channel went:
  // only then do the device's playback reports steer the writable state. A
  // speaker channel clears it when it removes the mixer's last stream.
  void SetMixerOutputStarted(bool aValue) { FMixerOutputStarted.store(aValue); }

  // Device and mixer events (public so the device and mixer can be wired).
  void onWaveInDataAvailable(const void* aData, int32_t aLen);
  void onWaveMixerDataAvaliable(const void* aData, int32_t aLen);
  void OnWaveOutFeedDone(int32_t aLen);

  void* Owner() const { return FOwner; }
  TWaveMixer& Mixer() { return *FMixer; }
  TUserVoiceChList& Channels() { return *FUserVoiceChList; }
  TVoiceEncoder& Encoder() { return *FVoiceEncoder; }

 private:
  // The playback writable-state machine: real-time play is off while the
  // device reports more than 8 chunks queued; writing is disabled then, on
  // standby (dropping chunks) after it, and enabled again.
  void SetRealTimePlay(bool aValue);
  void SetDxWritableState(EDxWritableState aValue);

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
  std::mutex FSendLock;
  TAudioSendDataAvailableEvent FOnSendDataAvailable;
  std::unique_ptr<TunaDxWaveDuplex> FDuplex;
  std::unique_ptr<TWaveMixer> FMixer;
  std::unique_ptr<TUserVoiceChList> FUserVoiceChList;
  std::unique_ptr<TVoiceEncoder> FVoiceEncoder;
};

}  // namespace talk::meet
