// The voice pump (TStreamThread, owned by TStreamPrc): frames outgoing voice
// packets for the stream server, hands received ones to the audio engine and
// sends a UDP ping every 3 s. Each wake-up drains both queues, so a burst
// never leaves packets behind to age in the queues.
//
// Threads: the pump is its own thread; it reads the room's active flag and
// own identity through IStreamRoomOwner without a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/runtime/sync_thread.h"

namespace talk::meet {

class TAudioMgr;
class TStreamSender;

// What the pump needs of the room manager.
class IStreamRoomOwner {
 public:
  virtual ~IStreamRoomOwner() = default;
  // False once the room is closing: the pump ends for good.
  virtual bool StreamRoomActive() const = 0;
  // Own meeting id and STID (from the own participant record).
  virtual int32_t StreamMeetID() const = 0;
  virtual uint16_t StreamSTID() const = 0;
};

// An IStreamRoomOwner made of three functions, for wiring a room manager
// that does not implement the interface itself.
class TStreamRoomFns final : public IStreamRoomOwner {
 public:
  std::function<bool()> Active;
  std::function<int32_t()> MeetID;
  std::function<uint16_t()> STID;
  bool StreamRoomActive() const override { return Active && Active(); }
  int32_t StreamMeetID() const override { return MeetID ? MeetID() : 0; }
  uint16_t StreamSTID() const override { return STID ? STID() : 0; }
};

struct TStreamPumpTimes {
  uint32_t PingIntervalMs = 3000;
  std::chrono::milliseconds MaxWait{2000};
};

class TStreamThread final : public vorel::TSyncThread {
 public:
  TStreamThread(IStreamRoomOwner& aRoomMgr, TStreamSender& aStreamSender,
                const TStreamPumpTimes& aTimes = {});
  ~TStreamThread() override;

 protected:
  void Execute() override;

 private:
  uint32_t RoomId() const;
  // One pass of the pump; true when a datagram went out.
  bool Pass(uint32_t& aLastPing);
  // Logs a change of the send state (a failing send, the first datagram
  // sent after it).
  void SetUdpErrFlag(bool aValue);

  IStreamRoomOwner& FRoomMgr;
  TStreamSender& aStreamSender;
  const TStreamPumpTimes FTimes;
  uint8_t aAudioSeq = 1;
  uint8_t FAudioData[5000] = {};
  uint8_t FTempData[5000] = {};
  uint8_t FPingData[100] = {};
  std::string FUdpErrMsg;
  std::atomic<bool> FUdpErrFlag{false};
};

class TStreamPrc {
 public:
  TStreamPrc(IStreamRoomOwner& aRoomMgr, TStreamSender& aStreamSender,
             const TStreamPumpTimes& aTimes = {});
  ~TStreamPrc();
  TStreamPrc(const TStreamPrc&) = delete;
  TStreamPrc& operator=(const TStreamPrc&) = delete;
  TStreamThread& Thread() { return *FStreamThread; }

 private:
  TStreamSender& FStreamSender;
  vorel::TThreadPtr<TStreamThread> FStreamThread;
};

}  // namespace talk::meet
