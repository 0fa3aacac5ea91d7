/*
 * Moves message objects from any thread to a handler on the main thread. PushMsg queues an object
 * and wakes the listener's work thread, which posts a call of Deliver to the main thread; Deliver
 * pops the oldest object and runs the handler. The work thread spaces its posts by the queue's
 * count and by whether the last delivery found an object. The pool lends listeners out, and
 * switching one off drops its handler and queue before the next consumer gets it.
 */
#include "foundation/ipc/wmsg.h"

#include <algorithm>

#include "foundation/runtime/main_thread.h"
#include "foundation/runtime/sync_thread.h"

namespace vorel {

bool TWMsgQueue::Push(std::unique_ptr<TWMsgObj> aObj) {
  {
    std::lock_guard<std::mutex> g(FSyncObj);
    if (FOpen && FList.size() < kMaxCount) {
      FList.push_back(std::move(aObj));
      return true;
    }
  }
  return false;  // `aObj` is freed here, outside the lock
}

std::unique_ptr<TWMsgObj> TWMsgQueue::Pop() {
  std::lock_guard<std::mutex> g(FSyncObj);
  if (FList.empty()) return nullptr;
  std::unique_ptr<TWMsgObj> obj = std::move(FList.front());
  FList.pop_front();
  return obj;
}

// `rest` is declared ahead of the lock and so destroyed after it: a freed object whose destructor
// pushes again finds the queue closed, not locked.
void TWMsgQueue::SetOpen(bool aOpen) {
  std::deque<std::unique_ptr<TWMsgObj>> rest;
  {
    std::lock_guard<std::mutex> g(FSyncObj);
    FOpen = aOpen;
    if (!aOpen) rest.swap(FList);
  }
}

void TWMsgQueue::Clear() {
  std::deque<std::unique_ptr<TWMsgObj>> rest;
  std::lock_guard<std::mutex> g(FSyncObj);
  rest.swap(FList);
  // `rest` dies after the lock is released (declared first): a destructor
  // that pushes again does not deadlock.
}

size_t TWMsgQueue::Count() const {
  std::lock_guard<std::mutex> g(FSyncObj);
  return FList.size();
}

// Takes at most one object per call. An object that finds no handler still counts as found in
// FComplete.
void TWMsgListenerState::Deliver() {
  std::unique_ptr<TWMsgObj> obj = FMsgQueue.Pop();
  if (!obj) {
    FComplete.store(false);
    return;
  }
  FComplete.store(true);
  TWMsgObjReceiveNotify handler;
  {
    std::lock_guard<std::mutex> g(FHandlerLock);
    // Copied so that the handler runs without FHandlerLock: it may replace itself or switch its
    // listener off without deadlock, and the copy lives until it returns.
    handler = FOnReceive;
  }
  if (handler) handler(std::move(obj));
  // Without a handler the object is freed here.
}

// FThread is the last member declared, so the event, flags and times that Execute uses are ready
// before the thread starts.
TWMsgWorkThread::TWMsgWorkThread(std::shared_ptr<TWMsgListenerState> aOwner,
                                 const TWMsgListenerTimes& aTimes)
    : FOwner(std::move(aOwner)), FTimes(aTimes), FThread([this] { Execute(); }) {}

TWMsgWorkThread::~TWMsgWorkThread() {
  FExitFlag.store(true);
  FEvent.Set();
  JoinOwnedThread(FThread);
}

// Does not wake the thread, which reads the new status at its next wake, after a push or a
// time-out.
void TWMsgWorkThread::SetActiveStatus(TWMsgWorkThreadActiveStatus aStatus) {
  FActiveStatus.store(aStatus);
}

void TWMsgWorkThread::Execute() {
  std::chrono::milliseconds waitLimit = kInfinite;
  const std::weak_ptr<TWMsgListenerState> target = FOwner;
  while (!FExitFlag.load()) {
    FEvent.WaitFor(waitLimit);
    if (FExitFlag.load()) break;
    if (FActiveStatus.load() == TWMsgWorkThreadActiveStatus::wwstaInactive) {
      waitLimit = kInfinite;
      continue;
    }
    try {
      // Captures only the weak pointer, not `this`, so the call can run after the work thread
      // object is gone.
      MainThread().Post([target] {
        if (auto state = target.lock()) state->Deliver();
      });
    } catch (...) {
      // No main thread installed yet: the objects wait, and the short wait
      // below tries again.
    }
    // With three objects queued and the main thread keeping up, three rounds 20 ms apart (the
    // default) take one each. The count is then 0 but FComplete still true, so a further round
    // finds nothing, clears it and lets the wait grow to IdleWait.
    waitLimit = FOwner->FComplete.load() || FOwner->FMsgQueue.Count() > 0 ? FTimes.BusyWait
                                                                          : FTimes.IdleWait;
  }
}

TWMsgListener::TWMsgListener(const TWMsgListenerTimes& aTimes)
    : FState(std::make_shared<TWMsgListenerState>()) {
  FState->FMsgQueue.SetOpen(false);  // inactive until handed out
  FWorkThread = std::make_unique<TWMsgWorkThread>(FState, aTimes);
}

TWMsgListener::~TWMsgListener() {
  FWorkThread.reset();
  FState->FMsgQueue.Clear();
}

void TWMsgListener::PushMsg(std::unique_ptr<TWMsgObj> aObj) {
  if (!aObj) return;
  if (FState->FMsgQueue.Push(std::move(aObj))) FWorkThread->Signal();
}

void TWMsgListener::SetOnReceive(TWMsgObjReceiveNotify aHandler) {
  std::lock_guard<std::mutex> g(FState->FHandlerLock);
  FState->FOnReceive = std::move(aHandler);
}

void TWMsgListener::SetActive(bool aValue) {
  std::lock_guard<std::mutex> g(FActiveLock);
  if (FState->FActive.load() == aValue) return;
  if (aValue) {
    FState->FMsgQueue.SetOpen(true);
    FState->FActive.store(true);
    FWorkThread->SetActiveStatus(TWMsgWorkThreadActiveStatus::wwstaActive);
    return;
  }
  TWMsgObjReceiveNotify old;
  {
    std::lock_guard<std::mutex> h(FState->FHandlerLock);
    old.swap(FState->FOnReceive);
  }
  FState->FActive.store(false);
  FState->FMsgQueue.SetOpen(false);
  FWorkThread->SetActiveStatus(TWMsgWorkThreadActiveStatus::wwstaInactive);
  // `old` (and whatever the handler captured) is released here, unlocked.
}

TWMsgListernPool::TWMsgListernPool(const TWMsgListenerTimes& aTimes) : FTimes(aTimes) {}

TWMsgListernPool::~TWMsgListernPool() {
  std::vector<std::unique_ptr<TWMsgListener>> all;
  {
    std::lock_guard<std::mutex> g(FSync);
    all.swap(FList);
  }
  // Each listener joins its work thread as `all` is destroyed.
}

// FSync is held from the search through the activation, so two callers cannot pick the same
// inactive listener.
TWMsgListener* TWMsgListernPool::GetWMsgListner() {
  std::lock_guard<std::mutex> g(FSync);
  auto it = std::find_if(FList.begin(), FList.end(),
                         [](const std::unique_ptr<TWMsgListener>& l) { return !l->Active(); });
  TWMsgListener* listener;
  if (it != FList.end()) {
    listener = it->get();
  } else {
    FList.push_back(std::make_unique<TWMsgListener>(FTimes));
    listener = FList.back().get();
  }
  listener->SetActive(true);
  return listener;
}

void TWMsgListernPool::PutWMsgListner(TWMsgListener* aObj) {
  if (!aObj) return;
  std::lock_guard<std::mutex> g(FSync);
  // Compares addresses only; a pointer that is not in the list is not dereferenced.
  const bool ours =
      std::any_of(FList.begin(), FList.end(),
                  [aObj](const std::unique_ptr<TWMsgListener>& l) { return l.get() == aObj; });
  if (ours) aObj->SetActive(false);
}

size_t TWMsgListernPool::Count() const {
  std::lock_guard<std::mutex> g(FSync);
  return FList.size();
}

namespace {

// Declared before the pool so that it outlives it at exit.
std::mutex gPoolLock;
std::unique_ptr<TWMsgListernPool> gPool;

}  // namespace

// The reference is good until DeinitWMsgListernPool; a call after that makes a new pool with
// default times.
TWMsgListernPool& gWMsgListernPool() {
  std::lock_guard<std::mutex> g(gPoolLock);
  if (!gPool) gPool = std::make_unique<TWMsgListernPool>();
  return *gPool;
}

// Has no effect once a pool exists: that pool keeps its own times and aTimes is ignored.
void InitWMsgListernPool(const TWMsgListenerTimes& aTimes) {
  std::lock_guard<std::mutex> g(gPoolLock);
  if (!gPool) gPool = std::make_unique<TWMsgListernPool>(aTimes);
}

void DeinitWMsgListernPool() {
  std::unique_ptr<TWMsgListernPool> pool;
  {
    std::lock_guard<std::mutex> g(gPoolLock);
    pool.swap(gPool);
  }
  // Freed unlocked: its listeners join their threads.
}

}  // namespace vorel
