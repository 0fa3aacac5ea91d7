/*
 * Turns commands from the messenger into running captures and hands the frames back through shared
 * memory. A command arrives in OnFrame on the endpoint's thread, is decoded there and posted to
 * the loop; WMCopyData then starts or stops the manager on the loop's thread. The manager arms one
 * of its two capture objects, whose callbacks copy a frame into the block or, on failure, stop the
 * capture and send the error code. Frames are accepted only while FStarted is set.
 */
#include "capture/core/capture_mgr.h"

#include <cstring>

#include "foundation/ipc/mem_map.h"
#include "foundation/ipc/window_endpoint.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/mem_stream.h"
#include "foundation/system/win_session.h"

namespace tesmond {

using vorel::AddLog;

namespace {

// Stores the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void PutLE16(uint8_t* aAt, uint16_t aValue) {
  aAt[0] = static_cast<uint8_t>(aValue);
  aAt[1] = static_cast<uint8_t>(aValue >> 8);
}

}  // namespace

// ---- TCaptureMgr ----

TCaptureMgr::TCaptureMgr(TCaptureLoop& aLoop, IScreenSource& aSource, const std::string& aBlockName)
    : FWinCapture(std::make_unique<TWindowCapture>(this, aLoop, aSource)),
      FScrCapture(std::make_unique<TScreenCapture>(this, aLoop, aSource)),
      FSharedMem(
          std::make_unique<vorel::TSharedMemMap>(aBlockName, CST_CAP_SHARED_MEM_SIZE, true)) {
  for (TCaptureObj* obj : {static_cast<TCaptureObj*>(FWinCapture.get()),
                           static_cast<TCaptureObj*>(FScrCapture.get())}) {
    obj->OnCaptureDataAvailable = [this](TCaptureObj* s, vorel::TBmpMemoryStream& b) {
      WriteFrameToSharedMem(s, b);
    };
    obj->OnCaptureError = [this](TCaptureObj* s, int code) { ReportCaptureError(s, code); };
  }
  FCurCapObj = FScrCapture.get();
  if (!FSharedMem->Memory)
    AddLog(vorel::lolError, "TCaptureMgr: the shared block could not be made; frames are dropped");
}

// FSharedMem is declared after the capture objects and so is destroyed before them; stopping here
// disarms the capture timer while the block still exists.
TCaptureMgr::~TCaptureMgr() {
  Stop();
}

void TCaptureMgr::Start(const TCaptureParam& aParam) {
  // Has to come before FCurCapObj changes, since Stop switches off the object it points to;
  // otherwise a change from window to display would leave the window's timer running.
  Stop();
  FCapType = aParam.Kind();
  FCurCapObj = FCapType == ECaptureType::captWindow ? static_cast<TCaptureObj*>(FWinCapture.get())
                                                    : static_cast<TCaptureObj*>(FScrCapture.get());
  if (FCurCapObj->SetParameters(aParam)) {
    // This only arms the timer, so no frame can come before FStarted is set below; the first one
    // is taken a full interval later at the earliest.
    FCurCapObj->SetActive(true);
    FSeqNo = 1;
    FStarted = true;
    AddLog(vorel::lolDebug, std::string("TCaptureMgr: started, ") +
                                (FCapType == ECaptureType::captWindow ? "window" : "display"));
  } else {
    ReportCaptureError(nullptr, CST_CAP_ERR_START_FAIL);
  }
}

void TCaptureMgr::Stop() {
  if (!FStarted) return;
  FStarted = false;
  FCurCapObj->SetActive(false);
  AddLog(vorel::lolDebug, "TCaptureMgr: stopped");
}

void TCaptureMgr::SetSuspended(bool aValue) {
  if (FSuspended != aValue)
    AddLog(vorel::lolDebug, aValue ? "TCaptureMgr: session locked, captures paused"
                                   : "TCaptureMgr: session unlocked, captures go on");
  // Only a flag: the timer stays enabled and CapTimerTick skips its ticks, so unlocking needs no
  // new start.
  FSuspended = aValue;
}

void TCaptureMgr::WriteFrameToSharedMem(TCaptureObj* aSender, vorel::TBmpMemoryStream& aBmp) {
  if (!FStarted) return;
  auto* mem = static_cast<uint8_t*>(FSharedMem->Memory);
  if (!mem) return;
  // GetBMSize is asked only when the stream holds a whole header; a shorter stream gives 0 and is
  // refused below. A dropped frame uses up no sequence number.
  const uint32_t len = aBmp.Size() >= vorel::TBmpMemoryStream::kHeaderSize ? aBmp.GetBMSize() : 0;
  if (len < vorel::TBmpMemoryStream::kHeaderSize || len > aBmp.Size() || len > kSharedMemMaxImage) {
    AddLog(vorel::lolWarn, "TCaptureMgr: a frame of " + std::to_string(len) +
                               " bytes does not fit the shared block; dropped");
    return;
  }
  const uint32_t r = FSharedMem->Lock(vorel::kWaitInfinite);
  // An abandoned mutex counts as taken: whatever its last holder left behind is overwritten below.
  if (r != vorel::kWaitObject0 && r != vorel::kWaitAbandoned) {
    AddLog(vorel::lolError, "TCaptureMgr: the shared block's mutex cannot be taken; frame dropped");
    return;
  }
  // All bits set, so the byte order does not matter; atomic because a
  // reader may glance at it without the mutex to end its wait early.
  __atomic_store_n(reinterpret_cast<uint32_t*>(mem + kOffComplete), kCompleteSet, __ATOMIC_RELEASE);
  PutLE16(mem + kOffType, aSender == FWinCapture.get() ? 1 : 0);
  // The interval asked for, not the shorter wait that ScheduleNextCapture gives the timer between
  // two captures.
  PutLE16(mem + kOffInterval, static_cast<uint16_t>(aSender ? aSender->CapInterval() : 0));
  // Only the low 16 bits are stored, so a reader sees 65535 followed by 0.
  PutLE16(mem + kOffSeqNo, static_cast<uint16_t>(FSeqNo));
  std::memcpy(mem + kOffData, aBmp.Memory(), len);
  ++FSeqNo;
  // Unlocked before the event is set, so that a reader it wakes does not run straight into a mutex
  // still held here.
  FSharedMem->Unlock();
  FSharedMem->SetEvent();
}

void TCaptureMgr::ReportCaptureError(TCaptureObj*, int aErrorCode) {
  // A failing capture gets here from within its own DoCapture. Stopping comes before sending, so
  // the capture is off even when the messenger cannot be reached.
  Stop();
  vorel::TWndFrame frame;
  frame.Kind = vorel::TWndFrameKind::wfkCopyData;
  frame.Code = WCMD_SCREEN_CAPTURE_ERROR;
  frame.WParam = aErrorCode;
  if (!vorel::SendWindowFrame(kMessengerMainClassName, frame))
    AddLog(vorel::lolDebug, "TCaptureMgr: error " + std::to_string(aErrorCode) +
                                " not reported, the messenger is not there");
}

// ---- TCaptureMain ----

TCaptureMain::TCaptureMain(TCaptureLoop& aLoop, IScreenSource& aSource,
                           std::unique_ptr<vorel::ISessionLockSource> aLockSource,
                           const TCaptureMainTimes& aTimes, const std::string& aBlockName,
                           const std::string& aClassName)
    : FLoop(aLoop),
      FCaptureMgr(std::make_unique<TCaptureMgr>(aLoop, aSource, aBlockName)),
      FLockSource(std::move(aLockSource)) {
  FtmCheckMainPrc = std::make_unique<TLoopTimer>(
      aLoop, [this] { CheckMessengerAlive(); }, static_cast<uint32_t>(aTimes.Watchdog.count()));
  FtmCheckMainPrc->SetEnabled(true);
  if (FLockSource) {
    // Only lock and unlock matter; the capture goes on being started.
    FLockSource->Start([this](vorel::TSessionChange c) {
      if (c == vorel::TSessionChange::scSessionLock) FCaptureMgr->SetSuspended(true);
      if (c == vorel::TSessionChange::scSessionUnlock) FCaptureMgr->SetSuspended(false);
    });
  }
  // Made last: from here on its thread may call OnFrame, which needs FLoop and FAlive in place.
  FEndpoint = std::make_unique<vorel::TWindowEndpoint>(
      aClassName, [this](vorel::TWndFrame&& f) { return OnFrame(std::move(f)); });
}

TCaptureMain::~TCaptureMain() {
  FEndpoint.reset();  // joins the endpoint's thread: nothing posts after this
  if (FLockSource) FLockSource->Stop();
  // Commands posted earlier may still wait in the loop, which outlives this object, and they hold
  // its address; their guards are revoked once no new ones can be queued.
  FAlive.Revoke();
}

void TCaptureMain::CheckMessengerAlive() {
  // Switching off and on again starts the period afresh after the check: with 5000 ms and a check
  // of 20 ms, checks begin about 5020 ms apart.
  FtmCheckMainPrc->SetEnabled(false);
  if (!vorel::WindowExists(kMessengerMainClassName)) {
    AddLog(vorel::lolInfo, "TCaptureMain: the messenger is gone; ending");
    FLoop.Quit();
  }
  FtmCheckMainPrc->SetEnabled(true);
}

void TCaptureMain::WMCopyData(uint32_t aDataCode, const TCaptureParam* aParam) {
  if (aDataCode == WCMD_SCREEN_CAPTURE_START_QRY && aParam)
    FCaptureMgr->Start(*aParam);
  else if (aDataCode == WCMD_SCREEN_CAPTURE_STOP_QRY)
    FCaptureMgr->Stop();
}

bool TCaptureMain::OnFrame(vorel::TWndFrame&& aFrame) {
  // The endpoint has checked that the sender runs as this user.
  if (aFrame.Kind == vorel::TWndFrameKind::wfkMessage && aFrame.Code == WM_QUIT) {
    // Called directly, not posted, so it does not wait behind commands already in the queue.
    FLoop.Quit();
    return true;
  }
  if (aFrame.Kind != vorel::TWndFrameKind::wfkCopyData) {
    AddLog(vorel::lolWarn, "TCaptureMain: message " + std::to_string(aFrame.Code) + " ignored");
    return false;
  }
  if (aFrame.Code == WCMD_SCREEN_CAPTURE_START_QRY) {
    TCaptureParam param;
    if (!TCaptureParam::Decode(aFrame.Data, param)) {
      AddLog(vorel::lolError, "TCaptureMain: a start command of " +
                                  std::to_string(aFrame.Data.size()) +
                                  " bytes refused (the record has 60)");
      return false;
    }
    // The record is captured by value; the pointer passed on refers to the copy inside the posted
    // function and is good only during that call.
    FLoop.Post(FAlive.Guard([this, param] { WMCopyData(WCMD_SCREEN_CAPTURE_START_QRY, &param); }));
    return true;
  }
  const uint32_t code = aFrame.Code;
  // Unknown codes are posted too and answered with true; WMCopyData then ignores them. True means
  // queued, not carried out.
  FLoop.Post(FAlive.Guard([this, code] { WMCopyData(code, nullptr); }));
  return true;
}

}  // namespace tesmond
