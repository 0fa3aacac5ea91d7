/*
 * Sends the user's own encoded frames over a cast connection. PushFrame queues a frame and signals
 * an event; TCastUploadThread wakes, drains the queue in chunks and adds a ping when one is due.
 * TCastClient supplies the registration frame and, for each connection, a new worker with a new
 * event. The worker is started only once the connection is working, so registration is written
 * before any frame. FSocketActive tells the caster thread whether frames would go out now.
 */
#include "meeting/cast/cast_client.h"

#include <cstring>
#include <sstream>
#include <thread>

#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/time/clock.h"
#include "meeting/wire/frame.h"
#include "meeting/wire/socket_stream.h"

namespace talk::meet {

using vorel::AddLog;

namespace {

// Milliseconds cut to 32 bits: the value wraps after about 49.7 days, so only differences between
// ticks mean anything.
uint32_t CastTick() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   vorel::Clock().Steady().time_since_epoch())
                                   .count());
}

std::string UploadThreadId() {
  std::ostringstream s;
  s << std::this_thread::get_id();
  return s.str();
}

// Leaves byte 17 and the bytes from 21 on untouched, so the caller passes a zeroed buffer of at
// least 29 bytes.
void WriteRegHead(uint8_t* p, uint32_t aRoomId, uint8_t aDestSTID, uint8_t aType) {
  PutLE32(p, kFrameMagic);
  PutLE32(p + 4, 29);
  PutLE32(p + 8, aRoomId);
  p[12] = aDestSTID;
  PutLE32(p + 13, CastTick());
  p[18] = 0;
  p[19] = aType;
  p[20] = 0;
}

}  // namespace

std::vector<uint8_t> BuildCastRegFrame(uint32_t aRoomId, uint8_t aDestSTID, uint8_t aType) {
  std::vector<uint8_t> f(29, 0);
  WriteRegHead(f.data(), aRoomId, aDestSTID, aType);
  return f;
}

// Padded to a whole block so that the frame after it still starts on a block boundary. The length
// field stays 29, as the padding is not counted.
std::vector<uint8_t> BuildCastUpPing(uint32_t aRoomId) {
  std::vector<uint8_t> f(kFrameBlockSize, 0);
  WriteRegHead(f.data(), aRoomId, 63, styCastUpPing);
  return f;
}

// The upload worker: sends the queued frames in 4096-byte chunks and a ping
// block every 3 s.
class TCastUploadThread final : public TCastThread {
 public:
  TCastUploadThread(TCastClient& aOwner, std::shared_ptr<TMyWinSocketStream> aStream,
                    std::shared_ptr<vorel::TAutoResetEvent> aExtEvt)
      : TCastThread(aOwner, std::move(aStream)), FClient(aOwner), FExtEvt(std::move(aExtEvt)) {
    // Frames queued for an earlier connection go back to the pool.
    FClient.SndList().Clear();
  }
  // The event is set after the flags, so a worker asleep in WaitFor wakes, sees them and ends;
  // otherwise the join could last a whole UploadWake. The join belongs here because Execute uses
  // this class's members.
  ~TCastUploadThread() override {
    Terminate();
    SetDestroyFlag(true);
    FExtEvt->Set();
    Join();
  }
  void SendEvent() { FExtEvt->Set(); }

 protected:
  void Execute() override;

 private:
  // Writes one frame; false when it was dropped (time-out, resend limit).
  // Throws when the socket failed.
  bool SendFrame(TBinStream& aFrame);
  bool Exiting() const { return Terminated() || ExitFlag(); }

  TCastClient& FClient;
  std::shared_ptr<vorel::TAutoResetEvent> FExtEvt;
  uint8_t FData[4096];
};

// Sends from the frame's start whatever its position was. A frame may be given up only at a block
// boundary, where the next frame's header can follow; elsewhere the connection is ended by an
// exception.
bool TCastUploadThread::SendFrame(TBinStream& aFrame) {
  const int64_t real = aFrame.RealSize();
  if (real < kFrameBlockSize)
    FOwner.AddCastObjLog("Up Start. Invalid Real Size : " + std::to_string(real));
  aFrame.SetPosition(0);
  int mismatch = 0;
  const auto& c = Consts();
  while (!Exiting()) {
    // The chunk's offset in the frame, taken before Read moves the position; at + done is then the
    // number of frame bytes already written.
    const size_t at = aFrame.Position();
    const int n = static_cast<int>(aFrame.Read(FData, sizeof FData));
    if (n <= 0) return true;
    int done = 0;
    while (done < n) {
      const int w = FSocketStream->Write(FData + done, n - done);
      if (w <= 0) {
        if (FSocketStream->IsReadWriteError())
          throw vorel::EVorelError("CastupThread Write Error / Invalid socket Writing Error");
        FOwner.AddCastObjLog("CastUpThread / Write timeOut");
        // A frame given up inside a block would leave the stream between
        // block boundaries, where the server no longer finds frame starts:
        // such a connection starts afresh.
        if ((at + static_cast<size_t>(done)) % kFrameBlockSize != 0)
          throw vorel::EVorelError("CastupThread Write Error / stream left inside a block");
        return false;
      }
      done += w;
      if (done < n) {
        // The bytes written are on their way: the rest of the chunk follows
        // (writing the whole chunk again would send its start twice).
        std::this_thread::sleep_for(c.MismatchPause);
        FOwner.AddCastObjLog("CastUpThread / Written size is mismatched. Write : " +
                             std::to_string(n) + ", Written : " + std::to_string(w));
        // Gives up at the third short write of a chunk, but only on a boundary. With at 4096 and
        // done 2048, 6144 is a multiple of 1024 and the frame is dropped; with done 2500, 6596 is
        // not, and the rest is still sent.
        if (++mismatch > 2 && (at + static_cast<size_t>(done)) % kFrameBlockSize == 0) {
          FOwner.AddCastObjLog("CastUpThread / Resend limit over. Stream Real Size : " +
                               std::to_string(real));
          return false;
        }
      }
    }
    // The count covers one chunk, so a long frame is not dropped for short writes scattered over
    // it.
    mismatch = 0;
    if (static_cast<int32_t>(aFrame.Position()) >= real) return true;
    // Pauses between chunks only; the return above skips it after the last one.
    if (!Exiting()) std::this_thread::sleep_for(c.ChunkPause);
  }
  return false;
}

// Alternates between draining the queue, pinging and sleeping on the event. A write failure
// arrives as an exception, ends the loop and still passes through FinishRun, which has the main
// thread disconnect.
void TCastUploadThread::Execute() {
  const std::string id = UploadThreadId();
  FOwner.AddCastObjLog("TCastUploadThread Started. ID : " + id);
  auto lastPing = vorel::Clock().Steady();
  std::unique_ptr<TBinStream> frame;
  const auto& c = Consts();
  try {
    while (!Exiting()) {
      while (!Exiting() && (frame = FClient.SndList().PopStream())) {
        SendFrame(*frame);
        gStreamPool().FreeBinStream(frame);
      }
      // Checked after the queue is drained, so a ping goes out between frames and not inside one.
      // The first is due one interval after the start.
      if (!Exiting() && vorel::Clock().Steady() - lastPing >= c.PingInterval) {
        lastPing = vorel::Clock().Steady();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto ping = BuildCastUpPing(FClient.FRoomId);
        // A write that merely times out skips this ping; lastPing has already moved, so the next
        // try is one interval later.
        const int w = FSocketStream->Write(ping.data(), static_cast<int>(ping.size()));
        if (w <= 0 && FSocketStream->IsReadWriteError())
          throw vorel::EVorelError("CastupThread Write Error-2/Invalid Socket Writing Error");
        if (w > 0 && w < static_cast<int>(ping.size())) {
          // The rest of a ping gets one attempt. If 400 bytes went out, the other 624 must follow
          // at once, or later frames would start inside a block.
          const int rest = FSocketStream->Write(ping.data() + w, static_cast<int>(ping.size()) - w);
          if (rest != static_cast<int>(ping.size()) - w)
            throw vorel::EVorelError("CastupThread Write Error-2/ping cut short");
        }
      }
      // The time limit brings the loop back to the ping check when no frames are pushed.
      if (!Exiting()) FExtEvt->WaitFor(c.UploadWake);
    }
  } catch (const std::exception& e) {
    FOwner.AddCastObjLog(std::string("TCastUploadThread Exception : ") + e.what());
  }
  // An exception from SendFrame leaves its frame held here.
  if (frame) gStreamPool().FreeBinStream(frame);
  FinishRun("TCastUploadThread");
  FOwner.AddCastObjLog("TCastUploadThread Teriminated. ID : " + id);
}

// ---- the connection

TCastClient::TCastClient(std::string aHost, uint16_t aPort, const TAttendMeetUser& aAttentionInfo,
                         TCastConsts aConsts)
    : TCastObj(std::move(aHost), aPort, std::move(aConsts)),
      FAttentionInfo(aAttentionInfo),
      FRoomId(PackRoomId(aAttentionInfo._MeetID, aAttentionInfo._STID)) {
  std::ostringstream s;
  s << std::this_thread::get_id();
  AddCastObjLog("TCastClient.Create. Thread Id : " + s.str());
}

// Marks the socket inactive first, then joins the worker while FSndList and the BeforeThreadEnd
// override still exist.
TCastClient::~TCastClient() {
  FSocketActive.store(false);
  Shutdown();
}

// True means only that the bytes were written. The server's answer comes through MakeCastSession,
// or the AuthWait timer runs out.
bool TCastClient::SendCastAuthData() {
  if (!FSockStream) {
    AddCastObjLog("TCastClient.SendCastAuthData / ERROR / FSockStream is null");
    return false;
  }
  try {
    const auto reg = BuildCastRegFrame(FRoomId, 63, styCastUpReg);
    const int r = FSockStream->Write(reg.data(), static_cast<int>(reg.size()));
    if (r <= 0) {
      AddCastObjLog("TCastClient.SendCastAuthData / ERROR / aRetVal = " + std::to_string(r));
      return false;
    }
    AddCastObjLog("cast up reg return : " + std::to_string(r));
    return true;
  } catch (...) {
    AddCastObjLog("TCastClient.SendCastAuthData / Exception / FSockStream is null");
    return false;
  }
}

// A refusal changes no state here: in stconWaitAuth the running timer leads to tryAuth and a new
// attempt.
void TCastClient::MakeCastSession(const TJsonValue& aJson) {
  const int result = TCmdJsonObj::getInt(aJson, fdResult);
  if (result != 0) {
    AddCastObjLog("TCastClient.MakeCastSession / ERROR / Result Code  : " + std::to_string(result));
    return;
  }
  if (CastThread()) {
    AuthSuccess();
  } else {
    AddCastObjLog("TCastClient.MakeCastSession / FCastThread is nil");
  }
  UpdateSocketActive();
}

// Worked out from the current state rather than passed in, so the repeated calls of nested state
// changes all end with the same value.
void TCastClient::UpdateSocketActive() {
  FSocketActive.store(StreamConState() == stconWorking && SocketOpen() && CastThread() != nullptr);
}

// The caster thread may signal while the main thread replaces the event. The atomic load takes a
// shared copy that keeps the event alive; before the first connection it is null and nothing
// happens.
void TCastClient::SendSndListEvent() {
  if (auto evt = std::atomic_load(&FExtEvt)) evt->Set();
}

void TCastClient::PushFrame(std::unique_ptr<TBinStream> aFrame) {
  // Queued before the signal: the other way round, the worker could wake to an empty list and
  // sleep again with the frame waiting.
  FSndList.PushStream(std::move(aFrame));
  SendSndListEvent();
}

std::unique_ptr<TCastThread> TCastClient::GetThread(std::shared_ptr<TMyWinSocketStream> aStream) {
  auto evt = std::make_shared<vorel::TAutoResetEvent>();
  std::atomic_store(&FExtEvt, evt);
  return std::make_unique<TCastUploadThread>(*this, std::move(aStream), evt);
}

// Shutting the socket down does not wake a worker that sleeps on its event, so it is signalled
// here. CloseSocket has already set the exit flag that the worker then finds.
void TCastClient::BeforeThreadEnd(TCastThread& /*aThread*/) {
  FSocketActive.store(false);
  if (auto evt = std::atomic_load(&FExtEvt)) evt->Set();
}

}  // namespace talk::meet
