#include "meeting/voice/stream_prc.h"

#include <cstring>
#include <exception>
#include <sstream>
#include <thread>

#include "foundation/runtime/logger.h"
#include "meeting/audio/audio_mgr.h"
#include "meeting/audio/audio_setting.h"
#include "meeting/voice/stream_sender.h"
#include "meeting/wire/frame.h"

namespace talk::meet {

namespace {
std::string PumpThreadIdText() {
  std::ostringstream s;
  s << std::this_thread::get_id();
  return s.str();
}
}  // namespace

TStreamThread::TStreamThread(IStreamRoomOwner& aRoomMgr, TStreamSender& aSender,
                             const TStreamPumpTimes& aTimes)
    : TSyncThread(false, true, "VoicePump"),
      FRoomMgr(aRoomMgr),
      aStreamSender(aSender),
      FTimes(aTimes) {}

TStreamThread::~TStreamThread() {
  Stop();
}

void TStreamThread::SetUdpErrFlag(bool aValue) {
  if (FUdpErrFlag.exchange(aValue) == aValue) return;
  if (aValue)
    vorel::AddLog(vorel::lolDebug,
                  "TStreamThread.SetUdpErrFlag / Udp Sending Error!!! " + FUdpErrMsg);
  else
    vorel::AddLog(vorel::lolDebug, "TStreamThread.SetUdpErrFlag / Udp Sending Success.");
}

uint32_t TStreamThread::RoomId() const {
  return PackRoomId(FRoomMgr.StreamMeetID(), FRoomMgr.StreamSTID());
}

bool TStreamThread::Pass(uint32_t& aLastPing) {
  bool sent = false;
  // Every packet that waits is moved on each wake-up: one wake-up may stand
  // for several pushes (the event is auto-reset), and a packet left behind
  // would only age in its queue.
  for (;;) {
    const int32_t n = aStreamSender.PopAudioRcvData(FAudioData, sizeof FAudioData);
    if (n <= 0) break;
    if (n > kStreamHeaderSize)
      aStreamSender.AudioMgr().PushAudioRcvData(FAudioData[0] & 63, FAudioData + kStreamHeaderSize,
                                                n - kStreamHeaderSize);
  }
  const std::string host = aStreamSender.getSrvHost();
  const uint16_t port = aStreamSender.getSrvPort();
  for (;;) {
    const int32_t n =
        aStreamSender.PopAudioSendData(FTempData, sizeof FTempData - kStreamHeaderSize);
    if (n <= 0) break;
    TRMsgStreamHeader head;
    head.roomid = RoomId();
    head.deststid = 63;
    head.timestamp = MediaTick();
    head.seqno = aAudioSeq++;
    head.s_type = styAudio;
    head.compressed = 0;
    head.WriteTo(FAudioData);
    std::memcpy(FAudioData + kStreamHeaderSize, FTempData, static_cast<size_t>(n));
    aStreamSender.SendUDPData(FAudioData, n + kStreamHeaderSize, port, host);
    sent = true;
  }
  const uint32_t now = MediaTick();
  if (static_cast<uint32_t>(now - aLastPing) >= FTimes.PingIntervalMs) {
    aLastPing = now;
    std::memset(FPingData, 0, sizeof FPingData);
    TRMsgStreamHeader head;
    head.roomid = RoomId();
    head.deststid = 63;
    head.timestamp = now;
    head.seqno = aAudioSeq;
    head.s_type = styUDPPing;
    head.WriteTo(FPingData);
    PutLE32(FPingData + kStreamHeaderSize, head.roomid);
    aStreamSender.SendUDPData(FPingData, kStreamHeaderSize + 4, port, host);
    sent = true;
  }
  return sent;
}

void TStreamThread::Execute() {
  vorel::AddLog(vorel::lolDebug, "TStreamThread.Execute Started. ID : " + PumpThreadIdText());
  uint32_t lastPing = MediaTick();
  while (!Terminated() && !FFreeFlag.load()) {
    if (!FRoomMgr.StreamRoomActive()) break;
    try {
      // Only a datagram that went out tells of a recovery: a pass with
      // nothing to send (woken by a packet an earlier pass already took)
      // proves nothing, and the next failing send is the same error.
      const bool sent = Pass(lastPing);
      aStreamSender.WaitDataEvent(FTimes.MaxWait);
      if (FFreeFlag.load()) break;
      if (sent) SetUdpErrFlag(false);
    } catch (const std::exception& e) {
      FUdpErrMsg = std::string("E : ") + e.what() + " " + PumpThreadIdText();
      SetUdpErrFlag(true);
      // A failing send must not spin: wait for the next packet or tick.
      aStreamSender.WaitDataEvent(FTimes.MaxWait);
    }
  }
  SendExitSig();
  vorel::AddLog(vorel::lolDebug, "TStreamThread.Execute Terminated. ID : " + PumpThreadIdText());
}

// --- TStreamPrc ---

TStreamPrc::TStreamPrc(IStreamRoomOwner& aRoomMgr, TStreamSender& aStreamSender,
                       const TStreamPumpTimes& aTimes)
    : FStreamSender(aStreamSender),
      FStreamThread(vorel::MakeThread<TStreamThread>(aRoomMgr, aStreamSender, aTimes)) {
  FStreamThread->Start();
  vorel::AddLog(vorel::lolDebug, "TStreamPrc.Create");
}

TStreamPrc::~TStreamPrc() {
  // The pump sleeps on the sender's event, not on its own: end its loop and
  // wake it there, so that stopping takes no 2-second wait.
  FStreamThread->Terminate();
  FStreamSender.SignalDataEvent();
  FStreamThread.reset();
  vorel::AddLog(vorel::lolDebug, "TStreamPrc.Destroy");
}

}  // namespace talk::meet
