// A download cast connection (TCastChannel): registers for one other
// participant's pictures and reads them (TSocketStreamReader), camera
// frames onto that participant's frame list, screen frames onto the
// roster's.
//
// Threads: the reader thread alone reads the socket and pushes onto the two
// locked lists (whose owners must outlive the channel); the rest is the main
// thread, as in TCastObj.
#pragma once

#include <functional>
#include <memory>

#include "meeting/cast/cast_obj.h"
#include "meeting/wire/cmd_json.h"

namespace talk {
class TBinStream;
class TBinStreamList;
}  // namespace talk

namespace talk::meet {

struct TCastChannelArgs {
  uint16_t STID = 0;  // whose pictures
  std::string CastHost;
  uint16_t CastPort = CST_TCP_SVR_CAST_PORT;
  TAttendMeetUser Me;  // the user's own record
  TBinStreamList* CamFrames = nullptr;
  TBinStreamList* ScrFrames = nullptr;
};

class TCastChannel final : public TCastObj {
 public:
  explicit TCastChannel(TCastChannelArgs aArgs, TCastConsts aConsts = {});
  ~TCastChannel() override;

  // The participant's camera or screen was switched: the reader's silence
  // clock starts again.
  void UpdateSyncTime();

 protected:
  bool SendCastAuthData() override;
  std::unique_ptr<TCastThread> GetThread(std::shared_ptr<TMyWinSocketStream> aStream) override;

 private:
  friend class TSocketStreamReader;
  const TCastChannelArgs FArgs;
};

// The reader's block assembler, apart from the socket: blocks in, whole
// frames out. Used by the reader thread only (and by the fuzz target).
class TCastFrameAssembler {
 public:
  TCastFrameAssembler();
  ~TCastFrameAssembler();
  // Takes bytes as read; calls aOnFrame for each whole frame (its stream's
  // RealSize >= _flen). Returns false when the ring overflowed (cannot
  // happen with reads of at most 4096 bytes).
  bool Put(const uint8_t* aData, size_t aLen);
  // Works through whole 1024-byte blocks; aOnFrame takes the frame over.
  void TakeBlocks(const std::function<void(std::unique_ptr<TBinStream>)>& aOnFrame);
  // Discards the ring and a frame in progress; what was discarded.
  size_t ClearRing();
  int32_t ClearFrame();
  bool FrameInProgress() const;
  size_t RingCount() const;

 private:
  std::vector<uint8_t> FRing;  // up to 20480 bytes
  std::unique_ptr<TBinStream> FFrame;
};

}  // namespace talk::meet
