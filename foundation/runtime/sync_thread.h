// Worker threads: the thread base of the meeting and agent workers, and the
// rule every thread of the program follows.
//
// Thread ownership
// ----------------
// Every thread has exactly one owner, and the owner stops and joins it before
// anything the thread uses is freed. No thread frees itself, none is
// detached, none is killed. Where a worker would naturally "free itself when
// it ends", here its owner keeps it and joins it: the owner (or
// the owner's destructor) calls Stop(), which wakes the thread, joins it and
// only then lets it release what it used.
//
// In C++ a base destructor cannot reach a subclass: by the time ~TSyncThread
// runs, the subclass's members are gone while its Execute may still run. So
// a thread object is never simply deleted:
//   - hold it in a TThreadPtr<T> (made with MakeThread<T>), whose deleter
//     calls Stop() before delete; or
//   - call Stop() first thing in the subclass destructor (Stop() is
//     idempotent, so both together are fine).
// The base destructors call Stop() too, as a last line that joins the thread
// rather than let it run on, but by then a subclass's BeforeDestroy is no
// longer reachable.
//
// A worker that calls the main thread synchronously passes its CancelToken()
// to MainThread().Call: Stop() cancels it before joining, so an owner on the
// main thread never waits for a worker that waits for the main thread.
//
// Flags shared with a running thread (FFreeFlag, Terminated, wake counters)
// are atomics; anything larger goes behind a mutex.
//
// A thread never stops itself (Stop() from its own thread throws
// std::logic_error): joining oneself cannot succeed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/runtime/event.h"
#include "foundation/runtime/main_thread.h"

namespace vorel {

// Joins `aThread` when it runs; throws std::logic_error when called from
// `aThread` itself. For the owners of plain std::thread workers.
void JoinOwnedThread(std::thread& aThread);

// Where a worker's catch-all reports what it caught (the crash traces install
// it: a "THEL_" file per exception); nothing happens while none is set. The
// thread description is the thread's name, else its id.
using TThreadExceptionHook = void (*)(const std::string& aThreadDesc, const std::string& aMessage);
void SetThreadExceptionHook(TThreadExceptionHook aHook);
void ReportThreadException(const std::string& aThreadDesc, const std::string& aMessage);
// The calling thread's name (pthread), else its kernel id.
std::string CurrentThreadDesc();

// Deleter that stops and joins a thread object, then frees it.
struct TStopAndDelete {
  template <class T>
  void operator()(T* p) const {
    if (!p) return;
    p->Stop();
    delete p;
  }
};

template <class T>
using TThreadPtr = std::unique_ptr<T, TStopAndDelete>;

// Constructs a thread object and, when it has one, runs its AfterConstruction
// step (TSyncThread: start the thread unless it was created suspended), so
// that the thread starts only once the whole object has been constructed.
template <class T, class... Args>
TThreadPtr<T> MakeThread(Args&&... aArgs) {
  TThreadPtr<T> p(new T(std::forward<Args>(aArgs)...));
  if constexpr (requires { p->AfterConstruction(); }) p->AfterConstruction();
  return p;
}

struct TSyncThreadTimes {
  // How long Stop() gives the loop to answer FFreeFlag with SendExitSig
  // before it also sets Terminated. The join that follows has no limit.
  std::chrono::milliseconds ExitWait{200};
};

// A worker with a work event (FEvent), a busy event and an exit event. A
// subclass replaces Execute with a loop on WaitSig that runs while neither
// FFreeFlag nor Terminated() is set and calls SendExitSig as its last act,
// and replaces BeforeDestroy to free what the loop used (calling the base).
class TSyncThread {
 public:
  // `aFreeOnTerminate`: a thread meant to end on its own (a reader that
  // stops at the end of its stream) gets no events (WaitSig fails at once,
  // SendSig does nothing); it is still owned and joined by its owner.
  // The thread starts with AfterConstruction (MakeThread calls it) unless
  // `CreateSuspended`; a suspended one starts with Start(). The name becomes
  // the system thread name (first 15 bytes), which debuggers show.
  TSyncThread(bool aFreeOnTerminate, bool CreateSuspended, std::string aThreadName = {},
              const TSyncThreadTimes& aTimes = {});
  virtual ~TSyncThread();
  TSyncThread(const TSyncThread&) = delete;
  TSyncThread& operator=(const TSyncThread&) = delete;

  void AfterConstruction();
  // Starts a thread that has not started yet; does nothing after Stop().
  void Start();
  // Sets FFreeFlag and cancels CancelToken(); sets FEvent and FBusyEvent and waits up to ExitWait
  // for FExitEvent; sets Terminated; joins the thread; then calls BeforeDestroy. The events stay
  // alive until the object is freed. A thread that never started is not started now: its Execute
  // never runs. Idempotent; call it from the owner, never from the thread itself.
  void Stop();
  // Sets Terminated only (the loop ends at its next check).
  void Terminate() { FTerminated.store(true); }

  void SendSig();
  // Waits on FEvent at most `aTimeOut` (kInfinite: no limit) on the process
  // clock; wrError at once when the thread has no events.
  TWaitResult WaitSig(std::chrono::milliseconds aTimeOut);
  void SendExitSig();

  bool Terminated() const { return FTerminated.load(); }
  bool FreeFlag() const { return FFreeFlag.load(); }
  bool Started() const { return FStarted.load(); }
  const std::string& ThreadName() const { return FThreadName; }
  // For the loop's MainThread().Call: cancelled as Stop() begins, so an
  // owner on the main thread that joins the loop never deadlocks with it.
  const TCancelToken& CancelToken() const { return FCancel; }

 protected:
  // The thread's body. The base only sends the exit signal.
  virtual void Execute();
  // Runs after the thread has ended (never concurrently with Execute).
  virtual void BeforeDestroy() {}

  std::atomic<bool> FFreeFlag{false};
  std::unique_ptr<TAutoResetEvent> FEvent;
  std::unique_ptr<TAutoResetEvent> FBusyEvent;
  std::unique_ptr<TAutoResetEvent> FExitEvent;

 private:
  void Run();

  const bool FCreateSuspended;
  const std::string FThreadName;
  const TSyncThreadTimes FTimes;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FStarted{false};
  std::atomic<std::thread::id> FThreadId{};
  TCancelToken FCancel;
  std::mutex FControl;  // Start and Stop
  bool FStopped = false;
  std::thread FThread;
};

}  // namespace vorel
