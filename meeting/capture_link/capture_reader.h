// The meeting's side of screen sharing: the reader thread that takes the
// capture program's frames from the shared block and hands them to the
// announcer, and the capture program's life (started beside the messenger,
// commanded through its endpoint, ended with the quit message).
//
// Threads: the room manager calls every operation on the main thread; the
// reader thread only reads the block and calls the sink. Activation is an
// atomic flag; the reader ends before the block is closed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ipc/capture_types.h"
#include "foundation/runtime/sync_thread.h"
#include "meeting/room/room_links.h"

namespace vorel {
class TSharedMemMap;
}

namespace talk::meet {

struct TCaptureReaderTimes {
  // The idle reader's wait for its own signal (activation or the end).
  std::chrono::milliseconds InactiveWait{20000};
  // The longest wait for the block's event: a frame left in the block is
  // taken at the latest this long after it was written.
  std::chrono::milliseconds EventWait{8000};
  // The block's mutex: the reader skips the pass when it cannot have it in
  // this time (the writer holds it only for one copy).
  std::chrono::milliseconds MutexWait{1000};
  // The event is waited for in slices of this length, so that the end of the
  // reader is seen within one slice (the block's event cannot be waited for
  // together with the thread's own).
  std::chrono::milliseconds EventSlice{50};
  // How long a start of the capture program waits for its endpoint, so that
  // the share's start command that follows finds it.
  std::chrono::milliseconds ProgramStartWait{3000};
};

struct TCaptureReaderConfig {
  std::string BlockName = tesmond::CST_CAP_SHARED_MEM_FILENAME;
  std::string ClassName = tesmond::CST_VM_SCREEN_CAPTURE_CLASSNAME;
  // The capture program; empty: "tesmond" beside this program.
  std::string ProgramPath;
  TCaptureReaderTimes Times;
};

class TCaptureReader final : public ICaptureReader, public vorel::TSyncThread {
 public:
  // Opens the block with its event, starts the capture program when its
  // endpoint is missing, and starts the thread. aAnnouncer may be null
  // (frames are then left in the block).
  explicit TCaptureReader(IScreenImageSink* aAnnouncer, TCaptureReaderConfig aConfig = {});
  // Ends the thread, closes the block and asks the capture program to end.
  ~TCaptureReader() override;

  void SetActive(bool aActive) override;
  bool Active() const override { return FActive.load(); }
  bool getProcessActive() const override;
  void setProcessActive(bool aActive) override;
  bool SendCommand(uint32_t aCode, const std::vector<uint8_t>& aData) override;

  // Frames handed to the sink.
  uint64_t FramesTaken() const { return FFramesTaken.load(); }

 protected:
  void Execute() override;
  void BeforeDestroy() override;

 private:
  // Waits for the block's event (or a frame whose signal was missed), the
  // time-out, or the end; false for the end.
  bool WaitForFrame();
  void TakeFrame();
  // Reaps the capture program once it has ended (no zombie is left).
  void ReapProgram(bool aWait);

  IScreenImageSink* FAnnouncer;
  const TCaptureReaderConfig FConfig;
  std::unique_ptr<vorel::TSharedMemMap> FSharedMemMap;
  std::atomic<bool> FActive{false};
  std::atomic<uint64_t> FFramesTaken{0};
  pid_t FProgramPid = 0;  // main thread
};

// Takes the frame waiting in a block of aBlockSize bytes at aMem: when
// _Complete is set, the image is copied into aOut (from position 0) if its
// size field fits the block, and _Complete is cleared either way. 1: taken;
// 0: none waiting; -1: refused (the size field is below a BMP header or past
// the block). The caller holds the block's mutex.
int TakeFrameFromBlock(uint8_t* aMem, size_t aBlockSize, TMemStream& aOut);

// The room manager's factory of the real reader (TRoomMediaFactory).
TCaptureReaderFactory MakeCaptureReaderFactory(TCaptureReaderConfig aConfig = {});

}  // namespace talk::meet
