// The upload cast connection (TCastClient): registers as the user's own
// picture source and sends the frames the caster queues, with a ping block
// every 3 s.
//
// Threads: the caster thread pushes frames (ICastSink, any thread); the
// upload thread takes them and alone writes the socket; the rest is the
// main thread, as in TCastObj.
#pragma once

#include <atomic>
#include <memory>

#include "foundation/runtime/event.h"
#include "meeting/cast/cast_obj.h"
#include "meeting/streams/stream_pool.h"
#include "meeting/wire/cmd_json.h"

namespace talk::meet {

// Where the caster puts encoded frames (whole blocks, header first).
class ICastSink {
 public:
  virtual ~ICastSink() = default;
  // Registered, connected and with a worker: frames would go out now.
  virtual bool SocketActive() const = 0;
  // Queues one frame (bounded: a full queue drops its backlog) and wakes the
  // sender.
  virtual void PushFrame(std::unique_ptr<TBinStream> aFrame) = 0;
};

// The 29-byte registration frame (no padding).
std::vector<uint8_t> BuildCastRegFrame(uint32_t aRoomId, uint8_t aDestSTID, uint8_t aType);
// The upload ping: one whole 1024-byte block, _flen 29.
std::vector<uint8_t> BuildCastUpPing(uint32_t aRoomId);

class TCastClient final : public TCastObj, public ICastSink {
 public:
  // aAttentionInfo: a copy of the user's own participant record.
  TCastClient(std::string aHost, uint16_t aPort, const TAttendMeetUser& aAttentionInfo,
              TCastConsts aConsts = {});
  ~TCastClient() override;

  // Command 220: Result 0 registers the connection (AuthSuccess).
  void MakeCastSession(const TJsonValue& aJson);
  const TAttendMeetUser& AttentionInfo() const { return FAttentionInfo; }
  TBinStreamList& SndList() { return FSndList; }
  void SendSndListEvent();

  bool SocketActive() const override { return FSocketActive.load(); }
  void PushFrame(std::unique_ptr<TBinStream> aFrame) override;

 protected:
  bool SendCastAuthData() override;
  std::unique_ptr<TCastThread> GetThread(std::shared_ptr<TMyWinSocketStream> aStream) override;
  void BeforeThreadEnd(TCastThread& aThread) override;
  void StateChanged() override { UpdateSocketActive(); }

 private:
  friend class TCastUploadThread;
  void UpdateSocketActive();
  const TAttendMeetUser FAttentionInfo;
  const uint32_t FRoomId;
  TBinStreamList FSndList{20};
  std::atomic<bool> FSocketActive{false};
  std::shared_ptr<vorel::TAutoResetEvent> FExtEvt;  // the current upload thread's
};

}  // namespace talk::meet
