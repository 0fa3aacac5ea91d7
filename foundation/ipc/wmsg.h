// The message agent: carries objects from any thread to a handler on the main
// thread.
//
// Each consumer (a window, a manager) takes a listener from the pool and sets
// its handler; producers push message objects to it from any thread; the
// listener's work thread has the main thread (MainThread().Post) deliver the
// objects one at a time, in push order; the consumer gives the listener back
// on destruction. Ownership of a pushed object passes to the listener, and
// with the delivery to the handler.
//
// A consumer stops its producers before it gives its listener back: a
// listener is reused by the next consumer, and pushes that reach it while it
// is in the pool are dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/runtime/event.h"

namespace vorel {

// The base of every asynchronous message type; each carries its own fields.
class TWMsgObj {
 public:
  virtual ~TWMsgObj() = default;
};

using TWMsgObjReceiveNotify = std::function<void(std::unique_ptr<TWMsgObj> aObj)>;

struct TWMsgListenerTimes {
  // The work thread's wait between deliveries while objects keep coming:
  // a burst reaches the main thread at one object per 20 ms, which keeps the
  // user interface responsive.
  std::chrono::milliseconds BusyWait{20};
  // Its wait once the queue has run dry: one idle check a minute.
  std::chrono::milliseconds IdleWait{60000};
};

// A list of message objects under its own lock, never more than 100.
class TWMsgQueue {
 public:
  static constexpr size_t kMaxCount = 100;

  // Appends `aObj` and returns true; when kMaxCount objects are already
  // held, or the queue is closed, frees `aObj` at once and returns false.
  bool Push(std::unique_ptr<TWMsgObj> aObj);
  // A closed queue takes nothing; closing frees what it holds. Check and
  // append share one lock, so no push lands after a close has emptied it.
  void SetOpen(bool aOpen);
  // The oldest object, or null when empty.
  std::unique_ptr<TWMsgObj> Pop();
  // Frees every held object (outside the lock: destructors may push).
  void Clear();
  size_t Count() const;

 private:
  mutable std::mutex FSyncObj;
  bool FOpen = true;
  std::deque<std::unique_ptr<TWMsgObj>> FList;
};

enum class TWMsgWorkThreadActiveStatus { wwstaInactive, wwstaActive };

class TWMsgListener;
class TWMsgWorkThread;

// The state that deliveries queued to the main thread reach through a weak
// pointer, so that a delivery still queued when its listener is freed finds
// nothing and does nothing.
struct TWMsgListenerState {
  TWMsgQueue FMsgQueue;
  std::mutex FHandlerLock;
  TWMsgObjReceiveNotify FOnReceive;
  std::atomic<bool> FActive{false};
  // Whether the last delivery found an object; written by the main thread,
  // read by the work thread (a stale value only changes the next wait).
  std::atomic<bool> FComplete{false};

  // The main thread's half: pops one object and hands it to the handler, or
  // frees it when no handler is set.
  void Deliver();
};

// Schedules the deliveries of one listener; owned and joined by it.
class TWMsgWorkThread final {
 public:
  TWMsgWorkThread(std::shared_ptr<TWMsgListenerState> aOwner, const TWMsgListenerTimes& aTimes);
  ~TWMsgWorkThread();  // sets FExitFlag, wakes the thread and joins it
  TWMsgWorkThread(const TWMsgWorkThread&) = delete;
  TWMsgWorkThread& operator=(const TWMsgWorkThread&) = delete;

  void SetActiveStatus(TWMsgWorkThreadActiveStatus aStatus);
  void Signal() { FEvent.Set(); }

 private:
  void Execute();

  const std::shared_ptr<TWMsgListenerState> FOwner;
  const TWMsgListenerTimes FTimes;
  TAutoResetEvent FEvent;
  std::atomic<bool> FExitFlag{false};
  std::atomic<TWMsgWorkThreadActiveStatus> FActiveStatus{
      TWMsgWorkThreadActiveStatus::wwstaInactive};
  std::thread FThread;
};

class TWMsgListener final {
 public:
  explicit TWMsgListener(const TWMsgListenerTimes& aTimes = {});
  // Stops and joins the work thread, then frees the objects still queued.
  ~TWMsgListener();
  TWMsgListener(const TWMsgListener&) = delete;
  TWMsgListener& operator=(const TWMsgListener&) = delete;

  // From any thread. Queues `aObj` and wakes the work thread; frees it at
  // once when the queue holds 100 objects or the listener is inactive.
  void PushMsg(std::unique_ptr<TWMsgObj> aObj);

  // Called on the main thread with each object; the handler owns it.
  void SetOnReceive(TWMsgObjReceiveNotify aHandler);

  bool Active() const { return FState->FActive.load(); }
  // To true: the work thread starts delivering. To false: clears the
  // handler, frees every queued object, and the work thread stops
  // delivering.
  void SetActive(bool aValue);

 private:
  std::shared_ptr<TWMsgListenerState> FState;
  std::mutex FActiveLock;
  std::unique_ptr<TWMsgWorkThread> FWorkThread;
};

// The listeners of the process, owned and recycled.
class TWMsgListernPool final {
 public:
  explicit TWMsgListernPool(const TWMsgListenerTimes& aTimes = {});
  // Frees every listener (each joins its work thread).
  ~TWMsgListernPool();
  TWMsgListernPool(const TWMsgListernPool&) = delete;
  TWMsgListernPool& operator=(const TWMsgListernPool&) = delete;

  // The first inactive listener, or a new one added to the pool, activated.
  // The caller then sets its handler.
  TWMsgListener* GetWMsgListner();
  // Deactivates `aObj` (handler cleared, queue emptied); it stays in the
  // pool for reuse. Null, or a listener of another pool, is ignored.
  void PutWMsgListner(TWMsgListener* aObj);

  size_t Count() const;

 private:
  const TWMsgListenerTimes FTimes;
  mutable std::mutex FSync;
  std::vector<std::unique_ptr<TWMsgListener>> FList;
};

// The process-wide pool. The application creates it at start
// (InitWMsgListernPool; otherwise it is made at first use) and frees it at
// exit with DeinitWMsgListernPool, while its main-thread invoker is still
// installed: the work threads post to that invoker until they are joined.
TWMsgListernPool& gWMsgListernPool();
void InitWMsgListernPool(const TWMsgListenerTimes& aTimes = {});
void DeinitWMsgListernPool();

}  // namespace vorel
