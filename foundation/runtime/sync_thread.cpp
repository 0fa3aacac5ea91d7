#include "foundation/runtime/sync_thread.h"

#include "foundation/runtime/logger.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include <stdexcept>

namespace vorel {

void JoinOwnedThread(std::thread& aThread) {
  if (!aThread.joinable()) return;
  if (aThread.get_id() == std::this_thread::get_id())
    throw std::logic_error("a thread cannot stop and join itself");
  aThread.join();
}

TSyncThread::TSyncThread(bool aFreeOnTerminate, bool CreateSuspended, std::string aThreadName,
                         const TSyncThreadTimes& aTimes)
    : FCreateSuspended(CreateSuspended), FThreadName(std::move(aThreadName)), FTimes(aTimes) {
  if (!aFreeOnTerminate) {
    FEvent = std::make_unique<TAutoResetEvent>();
    FBusyEvent = std::make_unique<TAutoResetEvent>();
    FExitEvent = std::make_unique<TAutoResetEvent>();
  }
}

TSyncThread::~TSyncThread() {
  // Last line only: a subclass must have stopped the thread already (see the
  // header), since its members are gone by now.
  Stop();
}

void TSyncThread::AfterConstruction() {
  if (!FCreateSuspended) Start();
}

void TSyncThread::Start() {
  std::lock_guard<std::mutex> g(FControl);
  if (FStopped || FThread.joinable()) return;
  FStarted.store(true);
  FThread = std::thread([this] { Run(); });
}

void TSyncThread::Run() {
  FThreadId.store(std::this_thread::get_id());
  if (!FThreadName.empty()) pthread_setname_np(pthread_self(), FThreadName.substr(0, 15).c_str());
  // An exception ends the loop, not the process.
  try {
    Execute();
  } catch (const std::exception& e) {
    AddLog(lolError, "TSyncThread.Execute / Exception : " + std::string(e.what()));
    ReportThreadException(CurrentThreadDesc(), e.what());
  } catch (...) {
    AddLog(lolError, "TSyncThread.Execute / Exception : unknown");
    ReportThreadException(CurrentThreadDesc(), "unknown exception");
  }
}

namespace {
std::atomic<TThreadExceptionHook> gThreadExceptionHook{nullptr};
}

void SetThreadExceptionHook(TThreadExceptionHook aHook) {
  gThreadExceptionHook.store(aHook);
}

void ReportThreadException(const std::string& aThreadDesc, const std::string& aMessage) {
  if (auto hook = gThreadExceptionHook.load()) hook(aThreadDesc, aMessage);
}

std::string CurrentThreadDesc() {
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0])
    return std::string(name) + " (" + std::to_string(::gettid()) + ")";
  return std::to_string(::gettid());
}

void TSyncThread::Stop() {
  // Checked before the lock: the owner may hold it while joining us.
  if (FThreadId.load() == std::this_thread::get_id())
    throw std::logic_error("a thread cannot stop and join itself");
  std::lock_guard<std::mutex> g(FControl);
  if (FStopped) return;
  FStopped = true;
  FFreeFlag.store(true);
  FCancel.Cancel();
  if (FThread.joinable()) {
    if (FEvent) {
      FEvent->Set();
      FBusyEvent->Set();
      FExitEvent->WaitFor(FTimes.ExitWait);
    }
    FTerminated.store(true);
    FThread.join();
  } else {
    FTerminated.store(true);
  }
  // Only now, with the thread gone, may the subclass free what it used. From
  // our own destructor this is the base's: a subclass stops the thread (and
  // so runs its own) in its destructor, as the header says.
  BeforeDestroy();  // NOLINT(clang-analyzer-optin.cplusplus.VirtualCall)
}

void TSyncThread::SendSig() {
  if (!FEvent) return;
  FEvent->Set();
}

TWaitResult TSyncThread::WaitSig(std::chrono::milliseconds aTimeOut) {
  if (!FEvent) return TWaitResult::wrError;
  return FEvent->WaitFor(aTimeOut);
}

void TSyncThread::SendExitSig() {
  if (FExitEvent) FExitEvent->Set();
}

void TSyncThread::Execute() {
  SendExitSig();
}

}  // namespace vorel
