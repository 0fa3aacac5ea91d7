/*
 * Wires a meeting's voice path both ways. Captured blocks go from the duplex device to the
 * encoder, whose packets leave through SendData; received payloads go to the speaker channels,
 * which feed the mixer, and its output is written to the device. Playback reports close the loop:
 * when the device's backlog grows, mixed chunks are dropped until it drains and a short standby
 * has passed. The mixer is active from construction on, while SetActive opens and closes only the
 * device.
 */
#include "meeting/audio/audio_mgr.h"

#include <cstdio>

#include "foundation/runtime/logger.h"
#include "meeting/audio/duplex_backend.h"
#include "meeting/audio/dx_ext.h"
#include "meeting/audio/wave_mixer.h"
#include "meeting/voice/user_voice_ch.h"
#include "meeting/voice/voice_encoder.h"
#include "meeting/wire/cmd_json.h"

namespace talk::meet {

TAudioMgr::TAudioMgr(void* aOwner, std::unique_ptr<IDuplexBackend> aBackend, bool aRealTimeMixer)
    : FOwner(aOwner) {
  vorel::AddLog(vorel::lolDebug, "TAudioMgr.Create Start");
  FDuplex = std::make_unique<TunaDxWaveDuplex>(std::move(aBackend), kMeetingAudioSetting);
  FDuplex->Echo.AEC = true;
  FDuplex->Echo.AGC = true;
  FDuplex->Echo.NS = true;
  FDuplex->CaptureDeviceID = -1;
  FDuplex->RenderDeviceID = -1;
  // Playback takes one entry per 20 ms frame, so nine entries last at most 180 ms; further writes
  // are refused.
  FDuplex->MaxChunks = 9;
  FDuplex->MinCaptureBlock = kVoiceFrameBytes;
  FDuplex->OnDataAvailable = [this](const void* d, int32_t n) { onWaveInDataAvailable(d, n); };
  FDuplex->OnFeedDone = [this](int32_t n) { OnWaveOutFeedDone(n); };
  FMixer = std::make_unique<TWaveMixer>(kMeetingAudioSetting, aRealTimeMixer);
  FMixer->OnDataAvailable = [this](const void* d, int32_t n) { onWaveMixerDataAvaliable(d, n); };
  FMixer->SetActive(true);
  FUserVoiceChList = std::make_unique<TUserVoiceChList>(*this, *FMixer);
  FVoiceEncoder = std::make_unique<TVoiceEncoder>(*this);
  vorel::AddLog(vorel::lolDebug, "TAudioMgr.Create End");
  char line[80];
  std::snprintf(line, sizeof line, "Audio DS State. AEC : %d, NS : %d, AGC : %d",
                GetAECState() ? 1 : 0, GetNSState() ? 1 : 0, GetAgcState() ? 1 : 0);
  vorel::AddLog(vorel::lolDebug, line);
}

// Closing the device first joins its threads, so neither can call into the encoder or channels
// once they are freed. The channels were given a reference to the mixer and must go before it.
TAudioMgr::~TAudioMgr() {
  vorel::AddLog(vorel::lolDebug, "TAudioMgr.Destroy");
  SetActive(false);
  FVoiceEncoder.reset();
  FUserVoiceChList.reset();
  FMixer.reset();  // stops the mixer thread before the device goes
  FDuplex.reset();
}

void TAudioMgr::SetActive(bool aValue) {
  if (FActive.load() == aValue) return;
  if (aValue) {
    // A device that does not open leaves the engine off (the open failure
    // is logged), rather than reporting a capture that never comes.
    if (!FDuplex->Open()) return;
    // This may move the state to standby, so enabling comes second; otherwise the first chunks
    // after a start would be dropped.
    SetRealTimePlay(true);
    SetDxWritableState(dxwEnabled);
    FActive.store(true);
  } else {
    // Cleared first so that PushAudioRcvData takes no new payloads while the device closes and the
    // buffers are emptied.
    FActive.store(false);
    FDuplex->Close();
    FUserVoiceChList->ClearBuffer();
  }
}

// An empty name is remembered but leaves the device choice alone. The ID is read only when the
// device opens, so a running engine is restarted around the change and stays off if that open
// fails.
void TAudioMgr::SetMixerNameOfCapture(const std::string& aName) {
  if (aName == FMixerNameOfCapture) return;
  FMixerNameOfCapture = aName;
  if (aName.empty()) return;
  const bool was = Active();
  if (was) SetActive(false);
  TunaDxExt(*FDuplex).SetCaptureDeviceID(aName);
  if (was) SetActive(true);
}

void TAudioMgr::SetMixerNameOfRender(const std::string& aName) {
  if (aName == FMixerNameOfRender) return;
  FMixerNameOfRender = aName;
  if (aName.empty()) return;
  const bool was = Active();
  if (was) SetActive(false);
  TunaDxExt(*FDuplex).SetRenderDeviceID(aName);
  if (was) SetActive(true);
}

void TAudioMgr::AddUserVoiceChannel(int32_t aSTID) {
  FUserVoiceChList->AddUser(aSTID);
}

void TAudioMgr::DelUserVoiceChannel(int32_t aSTID) {
  FUserVoiceChList->DelUser(aSTID);
}

void TAudioMgr::ActiveUserVoiceCh(int32_t aSTID, bool aValue) {
  FUserVoiceChList->ActiveChange(aSTID, aValue);
}

void TAudioMgr::PushAudioRcvData(int32_t aSTID, const void* aData, int32_t aLen) {
  if (!FActive.load()) return;
  FUserVoiceChList->PushAudioRcvData(aSTID, aData, aLen);
}

void TAudioMgr::SetOnSendDataAvailable(TAudioSendDataAvailableEvent aEvent) {
  std::lock_guard lock(FSendLock);
  FOnSendDataAvailable = std::move(aEvent);
}

// The handler runs under the lock, so once SetOnSendDataAvailable returns, the old handler is no
// longer running. A handler must not replace itself from inside the call, as the mutex is not
// recursive.
void TAudioMgr::SendData(const void* aData, int32_t aLen) {
  std::lock_guard lock(FSendLock);
  if (FOnSendDataAvailable) FOnSendDataAvailable(aData, aLen);
}

void TAudioMgr::GetBufferCurStatus(TJsonValue& aJson) {
  if (Active()) {
    TCmdJsonObj::put(aJson, fdCapActive, "Y");
    FVoiceEncoder->GetCurBufferStatus(aJson);
  } else {
    TCmdJsonObj::put(aJson, fdCapActive, "N");
  }
  if (FMixer->Active()) {
    TCmdJsonObj::put(aJson, fdMixer, "Y");
    TCmdJsonObj::put(aJson, fdMixAvIn, FMixer->AvailableIn());
    TCmdJsonObj::put(aJson, fdMixAvOut, FMixer->AvailableOut());
  } else {
    TCmdJsonObj::put(aJson, fdMixer, "N");
  }
  if (FDuplex->Active()) {
    TCmdJsonObj::put(aJson, fdDX, "Y");
    TCmdJsonObj::put(aJson, fdDXIn, FDuplex->CaptureAvailableBytes());
    TCmdJsonObj::put(aJson, fdDXOut, FDuplex->PlaybackAvailableBytes());
  } else {
    TCmdJsonObj::put(aJson, fdDX, "N");
  }
  FUserVoiceChList->GetCurBufferStatus(aJson);
}

// Milliseconds since the last capture block went to the encoder. Unsigned subtraction survives the
// clock's wrap: captured at 4294967290 and read at 10 gives 16.
uint32_t TAudioMgr::getAudioCaptureTick() const {
  return MediaTick() - FAudioCapturedTick.load();
}

bool TAudioMgr::GetAECState() const {
  return FDuplex->Echo.AEC;
}

bool TAudioMgr::GetNSState() const {
  return FDuplex->Echo.NS;
}

bool TAudioMgr::GetAgcState() const {
  return FDuplex->Echo.AGC;
}

void TAudioMgr::SetRealTimePlay(bool aValue) {
  if (FRealTimePlay.exchange(aValue) == aValue) return;
  SetDxWritableState(aValue ? dxwStandby : dxwDisabled);
}

void TAudioMgr::SetDxWritableState(EDxWritableState aValue) {
  if (FDxWritableState.exchange(aValue) == aValue) return;
  if (aValue == dxwStandby) FDxIgnoreCount.store(0);
}

void TAudioMgr::onWaveInDataAvailable(const void* aData, int32_t aLen) {
  if (FUserVoiceChList->Count() < 1 || !FVoiceEncoder) return;
  FAudioCapturedTick.store(MediaTick());
  FVoiceEncoder->PushCaptureData(aData, aLen);
}

void TAudioMgr::onWaveMixerDataAvaliable(const void* aData, int32_t aLen) {
  if (!FMixerOutputStarted.load()) FMixerOutputStarted.store(true);
  if (!FDuplex->Enabled()) return;
  // A chunk that is not written is dropped.
  switch (FDxWritableState.load()) {
    case dxwStandby:
      // The first two chunks raise the count to 2; the third finds 2, enables writing and is
      // itself dropped, so the fourth is the first one written.
      if (FDxIgnoreCount.load() > 1)
        SetDxWritableState(dxwEnabled);
      else
        FDxIgnoreCount.fetch_add(1);
      break;
    case dxwEnabled:
      FDuplex->Write(aData, aLen);
      break;
    default:
      break;
  }
}

void TAudioMgr::OnWaveOutFeedDone(int32_t aLen) {
  // The device passes 0 for a backlog of up to 8 chunks and 1 above that, so 1 disables writing
  // and the next 0 starts standby.
  if (FMixerOutputStarted.load()) SetRealTimePlay(aLen == 0);
}

}  // namespace talk::meet
