/*
 * Turns the packets of each remote speaker into sound for the mixer. The list finds the channel by
 * STID and puts the packet into its FIFO; a signal wakes that channel's thread, which takes one
 * packet, decodes its six pieces and writes the block to the channel's mixer stream. A new channel
 * drops packets until ActiveChange turns it on. The decoder and the stream must exist before the
 * thread and outlast it, as it uses both.
 */
#include "meeting/voice/user_voice_ch.h"

#include <algorithm>
#include <cstring>

#include "foundation/runtime/logger.h"
#include "meeting/audio/audio_mgr.h"
#include "meeting/audio/audio_setting.h"
#include "meeting/voice/spx_codec.h"
#include "meeting/wire/cmd_json.h"

namespace talk::meet {

namespace {
// Nine frames: a stream never holds 180 ms of audio or more.
constexpr int32_t kUserWaveStreamLimit = 9 * kVoiceFrameBytes;
// The receive FIFO holds three packets (360 ms).
constexpr int32_t kRcvBufferSize = 3 * kVoicePacketBytes;

std::chrono::milliseconds DecodeWait() {
  return std::chrono::milliseconds(10 * GetMaxWaitTimeForNextAudioFrame(6, 20));
}
}  // namespace

// --- TUserWaveStream ---

TUserWaveStream::TUserWaveStream(TUserVoiceCh& aOwner)
    : TWaveStream(kUserWaveStreamLimit), FSTID(aOwner.STID()) {
  vorel::AddLog(vorel::lolDebug, "TUserWaveStream.Create. STID : " + std::to_string(FSTID));
}

TUserWaveStream::~TUserWaveStream() {
  vorel::AddLog(vorel::lolDebug, "TUserWaveStream.Destroy. STID : " + std::to_string(FSTID));
}

// --- TUserVoiceChThread ---

TUserVoiceChThread::TUserVoiceChThread(TUserVoiceCh& aOwner)
    : TSyncThread(false, false, "VoiceDec"), FOwner(aOwner), FpDecoder(aOwner.Decoder()) {
  FpDecoder.OnDecData = [this](const int16_t* s, int32_t n) {
    // Cut to one slot of 640 bytes: slot 2 starts at sample 640, and a longer frame would run into
    // slot 3, or from slot 5 past the end of FDecBuf.
    const int32_t len = std::min<int32_t>(n, kVoiceFrameBytes);
    std::memcpy(FDecBuf + std::ptrdiff_t{FFrameIndex} * kVoiceFrameSamples, s,
                static_cast<size_t>(len));
  };
  FpDecoder.Open();
}

TUserVoiceChThread::~TUserVoiceChThread() {
  Stop();
}

void TUserVoiceChThread::BeforeDestroy() {
  // The decoder belongs to the channel and outlives this thread object, so the handler that
  // captures this must go.
  FpDecoder.OnDecData = nullptr;
}

void TUserVoiceChThread::Execute() {
  while (!FFreeFlag.load() && !Terminated()) {
    if (FOwner.PopEncededData(FRcvBuf, kVoicePacketBytes) == 0) {
      WaitSig(DecodeWait());
      continue;
    }
    {
      // Held for all six decodes but not for the write to the stream; other speakers' decodes wait
      // meanwhile. Piece 5 is read at byte 210 and lands at sample 1600.
      std::lock_guard lock(gUserChDecSyncObjForSpeex);
      for (int i = 0; i < kVoiceFramesPerPacket; ++i) {
        FFrameIndex = i;
        // A piece that does not decode plays as silence, never as the
        // previous block's audio left in the slot.
        if (!FpDecoder.DecodeFrame(FRcvBuf + std::ptrdiff_t{i} * kSpeexFrameBytes,
                                   kSpeexFrameBytes)) {
          std::memset(FDecBuf + std::ptrdiff_t{i} * kVoiceFrameSamples, 0, kVoiceFrameBytes);
          vorel::AddLog(vorel::lolDebug, "TUserVoiceChThread piece not decoded. STID : " +
                                             std::to_string(FOwner.STID()) +
                                             " piece : " + std::to_string(i));
        }
      }
    }
    // A stream that holds 40 ms or more refuses the whole block: the
    // attendee's voice skips 120 ms.
    if (!FOwner.FWaveStream->Write(FDecBuf, kVoiceBlockBytes))
      vorel::AddLog(vorel::lolDebug, "TUserVoiceChThread stream full, block dropped. STID : " +
                                         std::to_string(FOwner.STID()));
  }
  SendExitSig();
}

// --- TUserVoiceCh ---

TUserVoiceCh::TUserVoiceCh(TUserVoiceChList& aOwner, int32_t aSTID)
    : FSTID(aSTID), FOwner(aOwner), FRcvBuffer(kRcvBufferSize) {
  f_decoder = std::make_unique<TSpxDecoder>(kSpeexModeWideband);
  FWaveStream = static_cast<TUserWaveStream*>(
      aOwner.Mixer().AddStream(std::make_unique<TUserWaveStream>(*this)));
  FDecThread = vorel::MakeThread<TUserVoiceChThread>(*this);
}

TUserVoiceCh::~TUserVoiceCh() {
  FDecThread.reset();
  if (FOwner.Mixer().RemoveStream(FWaveStream) == 0) FOwner.Owner().SetMixerOutputStarted(false);
  FWaveStream = nullptr;
  f_decoder.reset();
}

void TUserVoiceCh::PushEncodedData(const void* aData, int32_t aLen) {
  {
    std::lock_guard lock(FRcvBufferSync);
    if (!FActive.load()) return;
    if (!FRcvBuffer.Put(aData, aLen)) {
      // With three packets waiting, a fourth of 252 bytes does not fit in 756: the three are lost
      // and only the newest stays, which keeps the delay short.
      FRcvBuffer.Clear();
      FRcvBuffer.Put(aData, aLen);
    }
  }
  FDecThread->SendSig();
}

int32_t TUserVoiceCh::PopEncededData(void* aData, int32_t aLen) {
  std::lock_guard lock(FRcvBufferSync);
  return FRcvBuffer.Get(aData, aLen) ? aLen : 0;
}

void TUserVoiceCh::setActive(bool aValue) {
  std::lock_guard lock(FRcvBufferSync);
  // Only the change from off to on empties the FIFO; a repeated on keeps what waits. Packets
  // queued before switching off are still decoded.
  if (aValue && !FActive.load()) FRcvBuffer.Clear();
  FActive.store(aValue);
}

void TUserVoiceCh::Clear() {
  {
    std::lock_guard lock(FRcvBufferSync);
    FRcvBuffer.Clear();
  }
  FWaveStream->Clear();
}

void TUserVoiceCh::GetCurBufferStatus(TJsonValue& aJson) {
  TCmdJsonObj::put(aJson, fdUserChSTID, FSTID);
  TCmdJsonObj::put(aJson, fdUserChBuf, FRcvBuffer.Size());
  TCmdJsonObj::put(aJson, fdUserChStreamGetSz, FWaveStream->GetSize());
  TCmdJsonObj::put(aJson, fdUserChStreamAvailSz, FWaveStream->GetAvailSize());
}

// --- TUserVoiceChList ---

TUserVoiceChList::TUserVoiceChList(TAudioMgr& aOwner, TWaveMixer& aWaveMixer)
    : FOwner(aOwner), FWaveMixer(aWaveMixer) {}

TUserVoiceChList::~TUserVoiceChList() {
  // Each channel's destructor ends its thread while this lock is held, so the decoding loop must
  // not take the list's lock.
  std::lock_guard lock(FItemsLocker);
  while (!FItems.empty()) FItems.pop_back();
}

void TUserVoiceChList::AddUser(int32_t aSTID) {
  std::lock_guard lock(FItemsLocker);
  if (TUserVoiceCh* ch = FindUser(aSTID)) {
    vorel::AddLog(vorel::lolDebug,
                  "TMultiVoiceDecoder.AddUser Already exists. STID : " + std::to_string(aSTID));
    // A repeated add keeps the channel with its active state and drops only its waiting audio.
    ch->Clear();
    return;
  }
  FItems.push_back(std::make_unique<TUserVoiceCh>(*this, aSTID));
  vorel::AddLog(vorel::lolDebug, "TMultiVoiceDecoder.AddUser STID : " + std::to_string(aSTID));
}

void TUserVoiceChList::DelUser(int32_t aSTID) {
  std::unique_ptr<TUserVoiceCh> gone;
  {
    std::lock_guard lock(FItemsLocker);
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
      if ((*it)->STID() == aSTID) {
        gone = std::move(*it);
        // The base of a reverse iterator is one element further on: with it at the second of three
        // channels, it.base() is the third and next(it).base() the second, the one to erase.
        FItems.erase(std::next(it).base());
        break;
      }
    }
    // Freed under the list lock, as the list frees its items, so that a
    // status report never meets a half-freed channel.
    gone.reset();
  }
}

TUserVoiceCh* TUserVoiceChList::FindUser(int32_t aSTID) {
  // Other methods of the list call this with the lock already held, so it must let the same thread
  // enter again.
  std::lock_guard lock(FItemsLocker);
  for (auto& ch : FItems)
    if (ch->STID() == aSTID) return ch.get();
  return nullptr;
}

void TUserVoiceChList::ActiveChange(int32_t aSTID, bool aValue) {
  std::lock_guard lock(FItemsLocker);
  if (TUserVoiceCh* ch = FindUser(aSTID)) ch->setActive(aValue);
}

void TUserVoiceChList::ClearBuffer() {
  std::lock_guard lock(FItemsLocker);
  for (auto& ch : FItems) ch->Clear();
}

void TUserVoiceChList::PushAudioRcvData(int32_t aSTID, const void* aData, int32_t aLen) {
  std::lock_guard lock(FItemsLocker);
  // An unknown STID drops the packet. The list lock is kept through the push, so DelUser cannot
  // free the channel meanwhile.
  if (TUserVoiceCh* ch = FindUser(aSTID)) ch->PushEncodedData(aData, aLen);
}

void TUserVoiceChList::GetCurBufferStatus(TJsonValue& aJson) {
  // One hold of the lock covers the number and the channels, so both describe the same list.
  std::lock_guard lock(FItemsLocker);
  TCmdJsonObj::put(aJson, fdUsers, static_cast<int32_t>(FItems.size()));
  for (auto& ch : FItems) ch->GetCurBufferStatus(aJson);
}

int TUserVoiceChList::Count() {
  std::lock_guard lock(FItemsLocker);
  return static_cast<int>(FItems.size());
}

}  // namespace talk::meet
