/*
 * Reads another participant's pictures from a cast connection and hands each whole frame to a
 * frame list. TCastChannel supplies what TCastObj leaves open: the registration frame and the
 * worker, a TSocketStreamReader. The reader waits on the socket, puts the bytes into its
 * TCastFrameAssembler and gets whole frames back through a callback to Deliver, which picks the
 * list by frame type. The assembler belongs to the reader thread alone; the main thread reaches
 * the reader through atomic flags. The channel must be shut down, and the reader joined, before
 * its arguments go away.
 */
#include "meeting/cast/cast_channel.h"

#include <cstring>
#include <sstream>
#include <thread>

#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/time/clock.h"
#include "meeting/cast/cast_client.h"
#include "meeting/streams/stream_pool.h"
#include "meeting/wire/frame.h"
#include "meeting/wire/socket_stream.h"

namespace talk::meet {

using vorel::AddLog;

namespace {
// TakeBlocks leaves less than one 1024-byte block behind, so a read of kReadChunk brings the ring
// to at most 1023 + 4096 = 5119 bytes, well below this limit. Raising kReadChunk needs this sum
// checked again, because the reader does not look at Put's result.
constexpr size_t kReaderRingSize = 20480;
constexpr int kReadChunk = 4096;

std::string ReaderThreadId() {
  std::ostringstream s;
  s << std::this_thread::get_id();
  return s.str();
}
}  // namespace

// ---- block assembler

TCastFrameAssembler::TCastFrameAssembler() = default;

TCastFrameAssembler::~TCastFrameAssembler() {
  ClearFrame();
}

// All or nothing: with 20000 bytes in the ring, 500 more are refused (20500 is above 20480) and
// the ring stays as it was.
bool TCastFrameAssembler::Put(const uint8_t* aData, size_t aLen) {
  if (FRing.size() + aLen > kReaderRingSize) return false;
  FRing.insert(FRing.end(), aData, aData + aLen);
  return true;
}

size_t TCastFrameAssembler::ClearRing() {
  const size_t n = FRing.size();
  FRing.clear();
  return n;
}

// Returns the discarded frame's size, or -1 when there was none, so that a caller can tell
// "nothing to clear" from an empty frame.
int32_t TCastFrameAssembler::ClearFrame() {
  if (!FFrame) return -1;
  const auto real = static_cast<int32_t>(FFrame->RealSize());  // a frame is far below 2 GiB
  gStreamPool().FreeBinStream(FFrame);
  return real;
}

bool TCastFrameAssembler::FrameInProgress() const {
  return FFrame != nullptr;
}

size_t TCastFrameAssembler::RingCount() const {
  return FRing.size();
}

// Consumes the ring in whole blocks and keeps the rest for the next read. With 2500 bytes waiting,
// two blocks are used and 452 bytes stay. A block that begins with the magic starts a frame; other
// blocks continue the one in progress.
void TCastFrameAssembler::TakeBlocks(
    const std::function<void(std::unique_ptr<TBinStream>)>& aOnFrame) {
  size_t at = 0;
  while (FRing.size() - at >= static_cast<size_t>(kFrameBlockSize)) {
    const uint8_t* block = FRing.data() + at;
    at += kFrameBlockSize;
    if (GetLE32(block) == kFrameMagic) {
      // A new start means that the rest of the earlier frame will not come, so the unfinished one
      // is given back before its pointer is reused.
      ClearFrame();
      // The length is read as signed: a value with the top bit set turns negative and is refused
      // by the lower bound below.
      const auto flen = static_cast<int32_t>(GetLE32(block + 4));
      const int32_t need = GetNeedStreamSize(flen);
      // A length that cannot even hold the headers is as unusable as one
      // of a mebibyte or more.
      if (need >= kMaxTcpFrameSize || flen < kFrameHeadSize) {
        AddLog(vorel::lolDebug, "Invalid Stream Size : " + std::to_string(need));
        continue;
      }
      FFrame = gStreamPool().GetBinStream(static_cast<size_t>(need));
      FFrame->Write(block, kFrameBlockSize);
    } else if (FFrame) {
      // Whole blocks are appended, padding included, so the stream may grow past the length in its
      // header.
      FFrame->Write(block, kFrameBlockSize);
      if (FFrame->RealSize() >= kMaxTcpFrameSize) {
        AddLog(vorel::lolDebug, "TSocketStreamReader.Execute / Invalid Stream size : " +
                                    std::to_string(FFrame->RealSize()));
        ClearFrame();
        continue;
      }
    } else {
      continue;  // no frame in progress: dropped
    }
    // The length is read again from the frame's own first block. A length of 2500 is reached with
    // the third block (3072 bytes); a 29-byte frame is complete with its first.
    if (FFrame && FFrame->RealSize() >= static_cast<int32_t>(GetLE32(FFrame->Memory() + 4)))
      aOnFrame(std::move(FFrame));
  }
  // Erased once, after the loop, because block points into the ring while blocks are being copied.
  FRing.erase(FRing.begin(), FRing.begin() + static_cast<std::ptrdiff_t>(at));
}

// ---- the reader

class TSocketStreamReader final : public TCastThread {
 public:
  TSocketStreamReader(TCastChannel& aOwner, std::shared_ptr<TMyWinSocketStream> aStream)
      : TCastThread(aOwner, std::move(aStream)), FChannel(aOwner) {}
  // Joins here and not just in the base destructor: Execute uses FAssembler and FTempBuf, which
  // are gone by the time the base destructor runs.
  ~TSocketStreamReader() override {
    Terminate();
    SetDestroyFlag(true);
    Join();
  }
  // Any thread: the silence clock starts again.
  void UpdateSyncTime() {
    // FLastFrmRcvTick is a plain field of the reader thread, so other threads leave this request
    // and Execute applies it when the next bytes arrive.
    FSyncReset.store(true);
    FOwner.AddCastObjLog("UpdateSyncTime");
  }

 protected:
  void Execute() override;

 private:
  bool Exiting() const { return Terminated() || ExitFlag(); }
  void Deliver(std::unique_ptr<TBinStream> aFrame);

  TCastChannel& FChannel;
  TCastFrameAssembler FAssembler;
  std::chrono::steady_clock::time_point FLastFrmRcvTick{};
  std::atomic<bool> FSyncReset{false};
  bool FFirstFrmRcvd = false;
  uint8_t FTempBuf[kReadChunk];
};

// Ends the frame's way through the reader: it goes to a list or back to the pool. A picture type
// whose list is null is released like a ping. Byte 19 exists because a delivered frame holds at
// least one block.
void TSocketStreamReader::Deliver(std::unique_ptr<TBinStream> aFrame) {
  const uint8_t type = aFrame->Memory()[19];
  const TCastChannelArgs& args = FChannel.FArgs;
  if (type == styVideo && args.CamFrames) {
    args.CamFrames->PushStream(std::move(aFrame));
  } else if (type == styScreen && args.ScrFrames) {
    args.ScrFrames->PushStream(std::move(aFrame));
  } else if (type == styCastUpPing || type == styCastDnPing || type == styVideo ||
             type == styScreen) {
    gStreamPool().FreeBinStream(aFrame);
  } else {
    AddLog(vorel::lolDebug, "Unknown Stream Type : " + std::to_string(type) +
                                ", RealSize : " + std::to_string(aFrame->RealSize()));
    gStreamPool().FreeBinStream(aFrame);
  }
  // Any whole frame restarts the silence clock, also a ping or an unknown type.
  FLastFrmRcvTick = vorel::Clock().Steady();
}

void TSocketStreamReader::Execute() {
  const std::string id = ReaderThreadId();
  FOwner.AddCastObjLog("TSocketStreamRead Started. ID : " + id);
  FFirstFrmRcvd = false;
  FLastFrmRcvTick = vorel::Clock().Steady();
  const auto& c = Consts();
  try {
    while (!Exiting()) {
      // ReadWait bounds how long a quiet connection delays the next look at the exit flags.
      if (FSocketStream->WaitForData(c.ReadWait)) {
        if (Exiting()) break;
        const int n = FSocketStream->Read(FTempBuf, kReadChunk);
        if (n <= 0) {
          if (FSocketStream->IsReadWriteError())
            throw vorel::EVorelError("TSocketStreamReader. Invalid Socket reading Error : " +
                                     std::to_string(n));
          FOwner.AddCastObjLog("TSocketStreamReader. ReadTimeOut. IP : " + FOwner.Host() +
                               ", Port:" + std::to_string(FOwner.Port()));
        } else {
          // Data that resumes after a silence: a half frame and the ring's
          // bytes are stale and go before the new bytes are looked at.
          const auto now = vorel::Clock().Steady();
          // The request is taken before the silence test, so a pause caused by switching the
          // camera or screen does not discard what has been collected.
          if (FSyncReset.exchange(false)) FLastFrmRcvTick = now;
          // Time runs from the last whole frame, a switch or a clearing, not from the last bytes.
          // Before the first bytes there is nothing stale to drop.
          if (FFirstFrmRcvd && now - FLastFrmRcvTick >= c.SyncTimeOut) {
            if (const size_t cnt = FAssembler.ClearRing())
              FOwner.AddCastObjLog(
                  "TSocketStreamReader.Execute / Sync timeOut. Buffer Clear. cnt: " +
                  std::to_string(cnt));
            const int32_t size = FAssembler.ClearFrame();
            if (size >= 0)
              FOwner.AddCastObjLog(
                  "TSocketStreamReader.Execute / Sync timeOut. Stream clear. size : " +
                  std::to_string(size));
            FLastFrmRcvTick = now;
          }
          FFirstFrmRcvd = true;
          FAssembler.Put(FTempBuf, static_cast<size_t>(n));
          FAssembler.TakeBlocks([this](std::unique_ptr<TBinStream> f) { Deliver(std::move(f)); });
        }
      } else if (FSocketStream->IsWaitError()) {
        throw vorel::EVorelError("TSocketStreamReader.Execute. Invalid Socket Waiting Error");
      }
    }
  } catch (const std::exception& e) {
    FOwner.AddCastObjLog("TSocketStreamReader Exception-1. ID : " + id + ", Msg : " + e.what() +
                         ", WSAGetLastErr : " + std::to_string(errno));
  }
  // Reached after a normal end and after an exception alike, so a half frame goes back to the pool
  // before the disconnect is posted.
  FAssembler.ClearFrame();
  FAssembler.ClearRing();
  FinishRun("TSocketStreamReader");
  FOwner.AddCastObjLog("TSocketStreamRead terminated. ID : " + id);
}

// ---- the connection

TCastChannel::TCastChannel(TCastChannelArgs aArgs, TCastConsts aConsts)
    : TCastObj(aArgs.CastHost, aArgs.CastPort, std::move(aConsts)), FArgs(std::move(aArgs)) {}

// Shuts down while FArgs and this class's overrides still exist; the reader uses FArgs until it is
// joined.
TCastChannel::~TCastChannel() {
  Shutdown();
}

// Does nothing while there is no connection, since the cast of a null thread gives null.
void TCastChannel::UpdateSyncTime() {
  if (auto* reader = dynamic_cast<TSocketStreamReader*>(CastThread())) reader->UpdateSyncTime();
}

// Names both sides: the room id is packed with the user's own STID, while the destination is the
// participant whose pictures are wanted. A false result makes EnterStreamConState go straight to
// tryAuth.
bool TCastChannel::SendCastAuthData() {
  if (!FSockStream) {
    AddCastObjLog("TCastChannel.SendCastAuthData / ERROR / FSockStream is null");
    return false;
  }
  try {
    const auto reg = BuildCastRegFrame(PackRoomId(FArgs.Me._MeetID, FArgs.Me._STID),
                                       static_cast<uint8_t>(FArgs.STID), styCastDnReg);
    const int r = FSockStream->Write(reg.data(), static_cast<int>(reg.size()));
    if (r <= 0) {
      AddCastObjLog("TCastChannel.SendCastAuthData / ERROR / aRetVal = " + std::to_string(r));
      return false;
    }
    AddCastObjLog("cast down reg return : " + std::to_string(r));
    return true;
  } catch (...) {
    AddCastObjLog("TCastChannel.SendCastAuthData / Exception / FSockStream is null");
    return false;
  }
}

// Only builds the reader; EnterStreamConState starts it in stconWorking.
std::unique_ptr<TCastThread> TCastChannel::GetThread(std::shared_ptr<TMyWinSocketStream> aStream) {
  return std::make_unique<TSocketStreamReader>(*this, std::move(aStream));
}

}  // namespace talk::meet
