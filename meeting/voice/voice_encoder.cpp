/*
 * Turns microphone audio into Speex packets across two threads joined by a locked FIFO. The
 * capture side pushes samples and signals; the encoder thread pops one block at a time, gates it
 * by loudness, encodes it frame by frame, collects the output in a second FIFO through a callback,
 * and sends one packet from there. The thread borrows the encoder object from its owner, so the
 * encoder must be built before the thread and outlive it.
 */
#include "meeting/voice/voice_encoder.h"

#include <cmath>
#include <exception>
#include <sstream>
#include <thread>

#include "foundation/runtime/logger.h"
#include "meeting/audio/audio_mgr.h"
#include "meeting/audio/audio_setting.h"
#include "meeting/voice/spx_codec.h"
#include "meeting/wire/cmd_json.h"

namespace talk::meet {

namespace {
// 1,000 ms: ten times the longest wait for the next block of six frames.
std::chrono::milliseconds VoiceWait() {
  return std::chrono::milliseconds(10 * GetMaxWaitTimeForNextAudioFrame(6, 20));
}

std::string EncThreadIdText() {
  std::ostringstream s;
  s << std::this_thread::get_id();
  return s.str();
}
}  // namespace

// The sum is kept in double because squares of full-scale samples would soon overflow 32 bits. For
// example, an RMS level of 320 gives 100 x log10(10) = 100, and integer division by 3 returns 33;
// levels at the top of the range return 100.
int32_t CalcLogVolume(const int16_t* aSamples, int32_t aCount) {
  if (aCount <= 0) return 0;
  double sum = 0;
  for (int32_t i = 0; i < aCount; ++i) sum += static_cast<double>(aSamples[i]) * aSamples[i];
  // nearbyint rounds half to even in the default rounding mode.
  const double level = std::nearbyint(std::sqrt(sum / aCount));
  int32_t vol;
  if (level <= 31)
    vol = 0;
  else if (level > 32767)
    vol = 300;
  else
    vol = static_cast<int32_t>(std::nearbyint(100.0 * std::log10(level / 32.0)));
  return vol / 3;
}

// --- TVoiceEncThread ---

TVoiceEncThread::TVoiceEncThread(TVoiceEncoder& aOwner)
    : TSyncThread(false, false, "VoiceEnc"), FOwner(aOwner), FpEncoder(aOwner.SpeexEncoder()) {
  // The callback is in place before Open, so no encoded frame can arrive without a receiver.
  FpEncoder.OnEncData = [this](const void* d, int32_t n, int32_t f) {
    onEncDataAvailable(d, n, f);
  };
  FpEncoder.Open();
}

TVoiceEncThread::~TVoiceEncThread() {
  Stop();
}

void TVoiceEncThread::BeforeDestroy() {
  FpEncoder.Close();
  // The callback captures this, so it is removed before the thread object goes away; the encoder
  // itself belongs to TVoiceEncoder and lives on.
  FpEncoder.OnEncData = nullptr;
}

int32_t TVoiceEncThread::EncBufCount() {
  std::lock_guard lock(FWavEncBufferSync);
  return FWavEncBuffer.Count();
}

void TVoiceEncThread::onEncDataAvailable(const void* aData, int32_t aLen, int32_t aFrmNum) {
  if (aFrmNum <= 0) return;
  std::lock_guard lock(FWavEncBufferSync);
  // A refused Put means the FIFO is full; clearing in 42-byte steps keeps what remains aligned to
  // whole Speex frames before the second try.
  if (!FWavEncBuffer.Put(aData, aLen)) {
    FWavEncBuffer.ClearChunk(FEncDataChunkSize);
    FWavEncBuffer.Put(aData, aLen);
  }
}

void TVoiceEncThread::SetEncErrFlag(bool aValue) {
  // exchange returns the previous state, so a run of failures logs once, and again only after a
  // success has cleared the flag.
  if (FEncErrFlag.exchange(aValue) == aValue) return;
  if (aValue) vorel::AddLog(vorel::lolDebug, "ERR / TVoiceEncThread.SetEncErrFlag");
}

void TVoiceEncThread::SetLogVolErrFlag(bool aValue) {
  if (FLogVolErrFlag.exchange(aValue) == aValue) return;
  if (aValue) vorel::AddLog(vorel::lolDebug, "ERR / TVoiceEncThread.SetLogVolErrFlag");
}

void TVoiceEncThread::ProcessBlock(uint32_t& aLastLoudTick) {
  int32_t vol;
  try {
    vol = CalcLogVolume(FBuffer, 1920);
    SetLogVolErrFlag(false);
  } catch (const std::exception&) {
    // 100 is the top of the scale, so a block that cannot be measured passes the gate for any
    // limit up to 100.
    vol = 100;
    SetLogVolErrFlag(true);
  }
  const uint32_t now = MediaTick();
  bool send;
  if (vol >= FOwner.Owner().VoiceLogvolLimit()) {
    aLastLoudTick = now;
    send = true;
  } else {
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 0x00000100 gives
    // 512 ms.
    send = static_cast<uint32_t>(now - aLastLoudTick) < kVoiceHangOverMs;
  }
  if (!send) return;
  try {
    // Encoded bytes come back through onEncDataAvailable, which takes the FIFO lock itself, so the
    // lock is taken here only after the loop.
    for (int f = 0; f < kVoiceFramesPerPacket; ++f)
      FpEncoder.EncodeFrame(FBuffer + std::ptrdiff_t{f} * kVoiceFrameSamples);
    bool got;
    {
      std::lock_guard lock(FWavEncBufferSync);
      // FBuffer is reused for the packet, which is possible only because its samples are already
      // encoded. With less than a packet held, nothing is sent for this block.
      got = FWavEncBuffer.Get(FBuffer, kVoicePacketBytes);
    }
    if (got) FOwner.Owner().SendData(FBuffer, kVoicePacketBytes);
    SetEncErrFlag(false);
  } catch (const std::exception&) {
    SetEncErrFlag(true);
  }
}

void TVoiceEncThread::Execute() {
  vorel::AddLog(vorel::lolDebug, "TVoiceEncThread Started ID : " + EncThreadIdText());
  // Nothing is sent before the first loud block.
  uint32_t lastLoud = MediaTick() - 6000;
  try {
    while (!FFreeFlag.load() && !Terminated()) {
      if (FOwner.PopAudioData(FBuffer, kVoiceBlockBytes) == 0) {
        // The wait ends on a signal from PushCaptureData or on the timeout, after which the stop
        // flags are read again.
        WaitSig(VoiceWait());
        continue;
      }
      ProcessBlock(lastLoud);
    }
  } catch (const std::exception& e) {
    // After an escaped exception the thread encodes no more but stays alive, checking the stop
    // flags at least every 2 seconds, and still reaches SendExitSig.
    vorel::AddLog(vorel::lolWarn, std::string("TVoiceEncThread Exception : ") + e.what());
    while (!FFreeFlag.load() && !Terminated()) WaitSig(std::chrono::milliseconds(2000));
  }
  SendExitSig();
  vorel::AddLog(vorel::lolDebug, "TVoiceEncThread Terminated ID : " + EncThreadIdText());
}

// --- TVoiceEncoder ---

TVoiceEncoder::TVoiceEncoder(TAudioMgr& aOwner)
    : FOwner(aOwner),
      f_encoder(
          std::make_unique<TSpxEncoder>(kSpeexModeWideband, kSpeexQuality, kSpeexComplexity)) {
  // Made in the body, after f_encoder, because the thread's constructor already takes a reference
  // to the encoder and opens it.
  FVoiceEncThread = vorel::MakeThread<TVoiceEncThread>(*this);
  vorel::AddLog(vorel::lolDebug, "TVoiceRec.Create");
}

TVoiceEncoder::~TVoiceEncoder() {
  // The thread goes first, since it uses the encoder until it has stopped.
  FVoiceEncThread.reset();
  f_encoder.reset();
  vorel::AddLog(vorel::lolDebug, "TVoiceRec.Destroy");
}

void TVoiceEncoder::PushCaptureData(const void* AData, int32_t ALen) {
  bool enough;
  {
    std::lock_guard lock(FWavLawBufferSync);
    if (!FWavLawBuffer.Put(AData, ALen)) {
      FWavLawBuffer.ClearChunk(FLawDataChunkSize);
      FWavLawBuffer.Put(AData, ALen);
    }
    enough = FWavLawBuffer.Count() >= kVoiceBlockBytes;
  }
  // Signalled after the lock is released, so the woken thread does not run straight into it in
  // PopAudioData.
  if (enough) FVoiceEncThread->SendSig();
}

int32_t TVoiceEncoder::PopAudioData(void* aData, int32_t aLen) {
  std::lock_guard lock(FWavLawBufferSync);
  return FWavLawBuffer.Get(aData, aLen) ? aLen : 0;
}

int32_t TVoiceEncoder::CapBufCount() {
  std::lock_guard lock(FWavLawBufferSync);
  return FWavLawBuffer.Count();
}

// Both counts are in bytes and are read under separate locks, one after the other, so they are not
// a single snapshot.
void TVoiceEncoder::GetCurBufferStatus(TJsonValue& aJson) {
  TCmdJsonObj::put(aJson, fdCapBuf, CapBufCount());
  TCmdJsonObj::put(aJson, fdEncBuf, FVoiceEncThread->EncBufCount());
}

}  // namespace talk::meet
