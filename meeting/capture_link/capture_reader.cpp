#include "meeting/capture_link/capture_reader.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "foundation/ipc/mem_map.h"
#include "foundation/ipc/window_endpoint.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/system/sys_paths.h"
#include "foundation/time/clock.h"
#include "meeting/streams/stream_pool.h"

extern char** environ;

namespace talk::meet {

using vorel::AddLog;
using vorel::lolDebug;
using vorel::lolWarn;

namespace {

// _Complete is read without the mutex only to end a wait early; the frame
// itself is taken under the mutex.
bool FrameWaiting(void* aMem) {
  return __atomic_load_n(static_cast<uint32_t*>(aMem), __ATOMIC_ACQUIRE) == tesmond::kCompleteSet;
}

}  // namespace

TCaptureReader::TCaptureReader(IScreenImageSink* aAnnouncer, TCaptureReaderConfig aConfig)
    : vorel::TSyncThread(false, true, "CaptureReader"),
      FAnnouncer(aAnnouncer),
      FConfig(std::move(aConfig)),
      FSharedMemMap(std::make_unique<vorel::TSharedMemMap>(
          FConfig.BlockName, tesmond::CST_CAP_SHARED_MEM_SIZE, true)) {
  setProcessActive(true);
  Start();
}

TCaptureReader::~TCaptureReader() {
  Stop();  // joins the thread, then BeforeDestroy
}

void TCaptureReader::BeforeDestroy() {
  FSharedMemMap.reset();
  setProcessActive(false);
  ReapProgram(true);
  // A program this reader started that is still there took no quit
  // message (its endpoint never came up, or it is stuck): it is ended here,
  // or it would run on until the messenger is gone.
  for (const int sig : {SIGTERM, SIGKILL}) {
    if (FProgramPid <= 0) break;
    AddLog(lolWarn, "TCaptureReader: the capture program did not end; signal " +
                        std::to_string(sig) + " to pid " + std::to_string(FProgramPid));
    ::kill(FProgramPid, sig);
    ReapProgram(true);
  }
  vorel::TSyncThread::BeforeDestroy();
}

void TCaptureReader::SetActive(bool aActive) {
  FActive.store(aActive);
  if (aActive) SendSig();
}

bool TCaptureReader::getProcessActive() const {
  return vorel::WindowExists(FConfig.ClassName);
}

void TCaptureReader::setProcessActive(bool aActive) {
  ReapProgram(false);
  if (!aActive) {
    if (!getProcessActive()) return;
    vorel::TWndFrame quit;
    quit.Kind = vorel::TWndFrameKind::wfkMessage;
    quit.Code = tesmond::WM_QUIT;
    vorel::SendWindowFrame(FConfig.ClassName, quit);
    return;
  }
  if (getProcessActive()) return;
  const std::string path = FConfig.ProgramPath.empty()
                               ? vorel::GetAppModulePath() + tesmond::CST_SCR_CAPTURE_FILE_NAME
                               : FConfig.ProgramPath;
  if (::access(path.c_str(), X_OK) != 0) {
    AddLog(lolWarn, "TCaptureReader: the capture program " + path + " is missing");
    return;
  }
  if (FProgramPid > 0) return;  // started and not yet listening: wait below
  const std::string dir = path.substr(0, path.rfind('/') + 1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  // The capture program writes to the block this reader reads.
  const char* argv[] = {path.c_str(), "--block", FConfig.BlockName.c_str(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    AddLog(lolWarn,
           "TCaptureReader: the capture program did not start: " + std::string(std::strerror(rc)));
    return;
  }
  FProgramPid = pid;
  AddLog(lolDebug, "TCaptureReader: capture program started, pid " + std::to_string(pid));
  // Its endpoint appears once it has set up; a start command sent before
  // that would be lost. The wait is on another process, so it is counted in
  // real 10 ms steps rather than on the process clock.
  const auto steps = FConfig.Times.ProgramStartWait / std::chrono::milliseconds(10);
  for (int64_t i = 0; i < steps && !getProcessActive(); ++i) {
    ReapProgram(false);
    if (FProgramPid == 0) return;  // it ended at once
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool TCaptureReader::SendCommand(uint32_t aCode, const std::vector<uint8_t>& aData) {
  vorel::TWndFrame f;
  f.Kind = vorel::TWndFrameKind::wfkCopyData;
  f.Code = aCode;
  f.Data.assign(aData.begin(), aData.end());
  return vorel::SendWindowFrame(FConfig.ClassName, f);
}

void TCaptureReader::ReapProgram(bool aWait) {
  if (FProgramPid <= 0) return;
  int status = 0;
  // After the quit message the program ends within a loop pass; 2 s bound a
  // stuck one, which is then left to end by itself (its watchdog).
  for (int i = 0; i < (aWait ? 200 : 1); ++i) {
    if (::waitpid(FProgramPid, &status, WNOHANG) != 0) {
      FProgramPid = 0;
      return;
    }
    if (aWait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool TCaptureReader::WaitForFrame() {
  const auto deadline = vorel::Clock().Steady() + FConfig.Times.EventWait;
  for (;;) {
    if (FreeFlag() || Terminated()) return false;
    if (!FActive.load()) return true;  // start over: step 1 waits
    const uint32_t r =
        FSharedMemMap->WaitEvent(static_cast<uint32_t>(FConfig.Times.EventSlice.count()));
    if (r == vorel::kWaitObject0) return true;
    if (r == vorel::kWaitFailed &&
        WaitSig(FConfig.Times.EventSlice) == vorel::TWaitResult::wrSignaled)
      continue;  // no event: the slices are waited on the own signal
    // WaitEvent resets the event before it waits, so a signal between two
    // slices is lost: a waiting frame ends the wait as its signal would.
    if (FAnnouncer && FrameWaiting(FSharedMemMap->Memory)) return true;
    if (vorel::Clock().Steady() >= deadline) return true;
  }
}

void TCaptureReader::TakeFrame() {
  const uint32_t r = FSharedMemMap->Lock(static_cast<uint32_t>(FConfig.Times.MutexWait.count()));
  if (r != vorel::kWaitObject0 && r != vorel::kWaitAbandoned) {
    AddLog(lolDebug, "TCaptureReader: the block's mutex is busy; pass skipped");
    return;
  }
  auto* mem = static_cast<uint8_t*>(FSharedMemMap->Memory);
  std::unique_ptr<TMemStream> stream;
  if (FAnnouncer && FrameWaiting(mem)) {
    stream = gStreamPool().GetLargeStream();
    if (TakeFrameFromBlock(mem, tesmond::CST_CAP_SHARED_MEM_SIZE, *stream) != 1) {
      AddLog(lolWarn, "TCaptureReader: a frame claiming " +
                          std::to_string(tesmond::GetDIBBitmapStreamLen(mem)) +
                          " bytes does not fit the block; dropped");
      gStreamPool().FreeLargeStream(std::move(stream));
    }
  }
  FSharedMemMap->Unlock();
  if (stream) {
    ++FFramesTaken;
    FAnnouncer->putAnnouncerScreenImgStream(std::move(stream));
  }
}

void TCaptureReader::Execute() {
  std::ostringstream id;
  id << std::this_thread::get_id();
  AddLog(lolDebug, "TCaptureReader Started ID : " + id.str());
  try {
    if (!FSharedMemMap->Memory) throw vorel::EVorelError("the shared block is not mapped");
    while (!FreeFlag() && !Terminated()) {
      if (!FActive.load()) {
        WaitSig(FConfig.Times.InactiveWait);
        continue;
      }
      if (!WaitForFrame()) break;
      if (FActive.load()) TakeFrame();
    }
  } catch (const std::exception& e) {
    AddLog(lolWarn, std::string("TCaptureReader Exception : ") + e.what());
  }
  AddLog(lolDebug, "TCaptureReader Terminated");
  SendExitSig();
}

int TakeFrameFromBlock(uint8_t* aMem, size_t aBlockSize, TMemStream& aOut) {
  if (aBlockSize < tesmond::kSharedMemHeadSize + TBmpMemoryStream::kHeaderSize) return 0;
  if (tesmond::ReadSharedMemHead(aMem)._Complete != tesmond::kCompleteSet) return 0;
  const uint32_t len = tesmond::GetDIBBitmapStreamLen(aMem);
  int result = -1;
  if (len >= TBmpMemoryStream::kHeaderSize && len <= aBlockSize - tesmond::kSharedMemHeadSize) {
    aOut.SetSize(0);
    aOut.SetPosition(0);
    aOut.Write(tesmond::GetDIBBitmapStreamPtr(aMem), len);
    result = 1;
  }
  __atomic_store_n(reinterpret_cast<uint32_t*>(aMem + tesmond::kOffComplete), 0u, __ATOMIC_RELEASE);
  return result;
}

TCaptureReaderFactory MakeCaptureReaderFactory(TCaptureReaderConfig aConfig) {
  return [config =
              std::move(aConfig)](IScreenImageSink* aAnnouncer) -> std::unique_ptr<ICaptureReader> {
    return std::make_unique<TCaptureReader>(aAnnouncer, config);
  };
}

}  // namespace talk::meet
