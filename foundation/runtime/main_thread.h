// Delivery to the main thread.
//
// Workers never touch the user interface or main-thread state directly: they
// post a function to the main thread, or call one there and wait for it. The
// Qt event loop provides the main thread (platform/qt).
//
// A synchronous call from a worker is cancellable: the owner of a worker
// cancels the worker's token before it joins the worker, so a worker waiting
// for the main thread never deadlocks against a main thread that is waiting
// for the worker.
#pragma once

#include <functional>
#include <memory>

namespace vorel {

// A cancellation flag shared by an owner and its worker. Cancel() wakes every
// Call() that waits under this token. Copies share the same flag.
class TCancelToken {
 public:
  TCancelToken();
  void Cancel();
  bool IsCancelled() const;

 private:
  friend class IMainThreadInvoker;
  struct State;
  std::shared_ptr<State> state_;
};

class IMainThreadInvoker {
 public:
  virtual ~IMainThreadInvoker() = default;

  // Queues `fn` to run on the main thread, in order; never blocks. A function
  // still queued when the invoker is destroyed is dropped without running.
  virtual void Post(std::function<void()> fn) = 0;
  virtual bool IsMainThread() const = 0;

  // Runs `fn` on the main thread and waits until it has run. On the main
  // thread itself it runs `fn` at once. Returns false, without running `fn`,
  // when `aCancel` is (or becomes) cancelled before the main thread starts
  // `fn`, or when the invoker drops it; once `fn` has started, the call waits
  // for it to finish, because `fn` may use the caller's stack.
  bool Call(std::function<void()> fn, const TCancelToken& aCancel);
};

// The process's main-thread invoker. Throws std::logic_error when none is
// installed (a programming error: the application or test installs one first).
IMainThreadInvoker& MainThread();
bool HasMainThread();
// Installs `invoker` (nullptr removes it). The caller keeps ownership.
void SetMainThreadInvoker(IMainThreadInvoker* invoker);

}  // namespace vorel
