// The screen-capture program's manager and its hidden main object.
//
// TCaptureMgr starts and stops the capture objects, writes each frame into
// the shared block under its mutex and signals the block's event, and reports
// capture failures to the messenger's main window. TCaptureMain is the
// program: the command endpoint "VorelMeetingScreenCaptureClass", the
// watchdog that ends the program once the messenger's main window endpoint is
// gone, and the session-lock suspension. Everything runs on the loop's
// thread; the endpoint's thread only copies a command and posts it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/core/capture_loop.h"
#include "capture/core/capture_obj.h"
#include "foundation/ipc/capture_types.h"
#include "foundation/runtime/alive_guard.h"

namespace vorel {
class TSharedMemMap;
class TWindowEndpoint;
class ISessionLockSource;
struct TWndFrame;
}  // namespace vorel

namespace tesmond {

class TCaptureMgr : public ICaptureOwner {
 public:
  // Makes or opens the shared block aBlockName with its mutex and event.
  TCaptureMgr(TCaptureLoop& aLoop, IScreenSource& aSource,
              const std::string& aBlockName = CST_CAP_SHARED_MEM_FILENAME);
  ~TCaptureMgr() override;
  TCaptureMgr(const TCaptureMgr&) = delete;
  TCaptureMgr& operator=(const TCaptureMgr&) = delete;

  // Stops, then starts the object the record's kind selects; the frame
  // numbers start again at 1.
  void Start(const TCaptureParam& aParam);
  // Only when started: the current object stops.
  void Stop();

  bool Suspended() const override { return FSuspended; }
  void SetSuspended(bool aValue);
  bool Started() const { return FStarted; }
  ECaptureType CapType() const { return FCapType; }
  TCaptureObj* CurCapObj() const { return FCurCapObj; }

  // Copies a frame into the block (only when started). A frame that does not
  // fit the block is dropped with a log line.
  void WriteFrameToSharedMem(TCaptureObj* aSender, vorel::TBmpMemoryStream& aBmp);
  // Stops and tells the messenger's main window the code: a copy-data frame
  // with the data code WCMD_SCREEN_CAPTURE_ERROR and the error code as its
  // first parameter to the endpoint "FMTfrmVorelTalk" (dropped when it is
  // absent).
  void ReportCaptureError(TCaptureObj* aSender, int aErrorCode);

 private:
  ECaptureType FCapType = ECaptureType::captScreen;
  int32_t FSeqNo = 0;
  TCaptureObj* FCurCapObj = nullptr;
  std::unique_ptr<TWindowCapture> FWinCapture;
  std::unique_ptr<TScreenCapture> FScrCapture;
  bool FStarted = false;
  std::unique_ptr<vorel::TSharedMemMap> FSharedMem;
  bool FSuspended = false;
};

struct TCaptureMainTimes {
  // The watchdog's period: the program ends at most this long after the
  // messenger's main window endpoint has gone.
  std::chrono::milliseconds Watchdog{5000};
};

class TCaptureMain {
 public:
  // Makes the manager, starts the watchdog and the lock source (may be null),
  // and binds the endpoint aClassName; throws when it cannot be bound (another
  // instance of this user runs).
  TCaptureMain(TCaptureLoop& aLoop, IScreenSource& aSource,
               std::unique_ptr<vorel::ISessionLockSource> aLockSource,
               const TCaptureMainTimes& aTimes = {},
               const std::string& aBlockName = CST_CAP_SHARED_MEM_FILENAME,
               const std::string& aClassName = CST_VM_SCREEN_CAPTURE_CLASSNAME);
  ~TCaptureMain();
  TCaptureMain(const TCaptureMain&) = delete;
  TCaptureMain& operator=(const TCaptureMain&) = delete;

  // The watchdog's handler: quits the loop when the messenger is gone.
  void CheckMessengerAlive();
  // One command (loop thread): start with a record, stop; others ignored.
  void WMCopyData(uint32_t aDataCode, const TCaptureParam* aParam);

 private:
  bool OnFrame(vorel::TWndFrame&& aFrame);

  TCaptureLoop& FLoop;
  vorel::TAliveGuard FAlive;
  std::unique_ptr<TCaptureMgr> FCaptureMgr;
  std::unique_ptr<TLoopTimer> FtmCheckMainPrc;
  std::unique_ptr<vorel::ISessionLockSource> FLockSource;
  std::unique_ptr<vorel::TWindowEndpoint> FEndpoint;
};

}  // namespace tesmond
