/*
 * Runs a function on the main thread for a waiting worker. Call shares a CallState between the
 * waiter and the queued function, and the stage, guarded by its mutex, settles whether the
 * function runs or the call is given up. A cancel token keeps weak references to waiting calls so
 * that Cancel can wake them.
 */
#include "foundation/runtime/main_thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace vorel {
namespace {

std::atomic<IMainThreadInvoker*> gInvoker{nullptr};

// One synchronous call in flight.
struct CallState {
  enum class Stage { Pending, Running, Done, Dropped };
  std::mutex m;
  std::condition_variable cv;
  Stage stage = Stage::Pending;

  void Finish(Stage s) {
    {
      std::lock_guard<std::mutex> g(m);
      stage = s;
    }
    cv.notify_all();
  }
};

// Marks the call dropped when the queued function is destroyed without having
// run (the invoker went away), so the caller stops waiting.
struct DropGuard {
  // Shared by all copies of the queued function, so the destructor runs when the last copy goes.
  explicit DropGuard(std::shared_ptr<CallState> s) : state(std::move(s)) {}
  DropGuard(const DropGuard&) = delete;
  DropGuard& operator=(const DropGuard&) = delete;
  std::shared_ptr<CallState> state;
  ~DropGuard() {
    std::lock_guard<std::mutex> g(state->m);
    if (state->stage == CallState::Stage::Pending) {
      state->stage = CallState::Stage::Dropped;
      state->cv.notify_all();
    }
  }
};

}  // namespace

struct TCancelToken::State {
  std::mutex m;
  bool cancelled = false;
  std::vector<std::weak_ptr<CallState>> waiters;
};

TCancelToken::TCancelToken() : state_(std::make_shared<State>()) {}

void TCancelToken::Cancel() {
  std::vector<std::weak_ptr<CallState>> waiters;
  {
    std::lock_guard<std::mutex> g(state_->m);
    state_->cancelled = true;
    waiters.swap(state_->waiters);
  }
  // The token's lock is released by now: a waiter takes it through IsCancelled while holding its
  // own call's mutex, so nesting them the other way round could deadlock. Notifying under the
  // call's mutex keeps the wake-up from falling between a waiter's check and its wait.
  for (auto& w : waiters)
    if (auto s = w.lock()) {
      std::lock_guard<std::mutex> g(s->m);
      s->cv.notify_all();
    }
}

bool TCancelToken::IsCancelled() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->cancelled;
}

bool IMainThreadInvoker::Call(std::function<void()> fn, const TCancelToken& aCancel) {
  if (aCancel.IsCancelled()) return false;
  if (IsMainThread()) {
    fn();
    return true;
  }
  auto state = std::make_shared<CallState>();
  {
    std::lock_guard<std::mutex> g(aCancel.state_->m);
    // Checked again under the lock that guards the list, since a Cancel after the first check
    // would have missed this call.
    if (aCancel.state_->cancelled) return false;
    auto& ws = aCancel.state_->waiters;
    std::erase_if(ws, [](const std::weak_ptr<CallState>& w) { return w.expired(); });
    ws.push_back(state);
  }
  auto guard = std::make_shared<DropGuard>(state);
  Post([guard, fn = std::move(fn)] {
    CallState& s = *guard->state;
    {
      std::lock_guard<std::mutex> g(s.m);
      if (s.stage != CallState::Stage::Pending) return;  // cancelled meanwhile
      s.stage = CallState::Stage::Running;
    }
    try {
      fn();
    } catch (...) {
      // The waiter is released before the exception goes on to whoever runs the queue; Call then
      // still returns true.
      s.Finish(CallState::Stage::Done);
      throw;
    }
    s.Finish(CallState::Stage::Done);
  });
  // Without this, the local reference would keep the guard alive and a dropped function would
  // leave the caller waiting forever.
  guard.reset();
  std::unique_lock<std::mutex> lk(state->m);
  while (true) {
    switch (state->stage) {
      case CallState::Stage::Done:
        return true;
      case CallState::Stage::Dropped:
        return false;
      case CallState::Stage::Pending:
        if (aCancel.IsCancelled()) {
          // A queued function that runs later finds this stage and returns without calling fn.
          state->stage = CallState::Stage::Dropped;
          return false;
        }
        break;
      case CallState::Stage::Running:
        break;  // must wait: fn may use our stack
    }
    state->cv.wait(lk);
  }
}

IMainThreadInvoker& MainThread() {
  IMainThreadInvoker* i = gInvoker.load(std::memory_order_acquire);
  if (!i) throw std::logic_error("no main-thread invoker installed");
  return *i;
}

bool HasMainThread() {
  return gInvoker.load(std::memory_order_acquire) != nullptr;
}

void SetMainThreadInvoker(IMainThreadInvoker* invoker) {
  gInvoker.store(invoker, std::memory_order_release);
}

}  // namespace vorel
