// "Is the receiver still alive?" for work queued to the main thread.
//
// A worker's result, a timer tick or a later answer is queued to the main
// thread as a function that calls back into its receiver. The receiver may be
// gone by the time the function runs. The receiver holds a TAliveGuard; the
// functions it queues are wrapped by the guard, and a wrapped function does
// nothing once the guard is revoked or destroyed:
//
//   FAlive.Post([this] { ProcessQueue(); });            // to the main thread
//   FLoop.Post(FAlive.Guard([this, p] { Apply(p); }));  // to another loop
//   peer.OnDone = FAlive.Guard([this](int r) { Done(r); });
//
// Threads: the receiver is destroyed on the main thread, and a wrapped
// function checks the guard on the main thread just before it runs, so a
// receiver found alive stays alive for the call. A worker may take a
// TAliveRef (a weak handle) from the guard, or call Post and Guard on it,
// from any thread while the guard lives: the owner joins its workers before
// its guard is destroyed. Revoke is safe against those calls too, so a
// receiver can revoke first thing in its destructor while workers still run.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace vorel {

class TAliveRef;

// A callable that runs `F` only while its guard lives. When the guard is
// gone a call does nothing and returns a value-initialised result (false,
// 0, nullptr, an empty text).
template <class F>
class TGuardedFn {
 public:
  TGuardedFn(std::weak_ptr<const std::atomic<bool>> aState, F aFn)
      : FState(std::move(aState)), FFn(std::move(aFn)) {}

  template <class... A>
  std::invoke_result_t<F&, A...> operator()(A&&... aArgs) {
    return Run(FFn, std::forward<A>(aArgs)...);
  }
  template <class... A>
  std::invoke_result_t<const F&, A...> operator()(A&&... aArgs) const {
    return Run(FFn, std::forward<A>(aArgs)...);
  }

 private:
  template <class G, class... A>
  std::invoke_result_t<G&, A...> Run(G& aFn, A&&... aArgs) const {
    using R = std::invoke_result_t<G&, A...>;
    const auto state = FState.lock();
    if (!state || !state->load(std::memory_order_acquire)) {
      if constexpr (std::is_void_v<R>)
        return;
      else
        return R{};
    }
    return std::invoke(aFn, std::forward<A>(aArgs)...);
  }

  std::weak_ptr<const std::atomic<bool>> FState;
  F FFn;
};

// A weak handle on a TAliveGuard: copyable, and usable after the guard is
// gone (it then reports the receiver gone). Default-constructed, it is never
// alive.
class TAliveRef {
 public:
  TAliveRef() = default;

  // `aFn` wrapped so that it runs only while the guard lives.
  template <class F>
  [[nodiscard]] TGuardedFn<std::decay_t<F>> Guard(F&& aFn) const {
    return TGuardedFn<std::decay_t<F>>(FState, std::forward<F>(aFn));
  }

  // Queues `aFn` to the main thread (MainThread(), which throws when none is
  // installed); it runs there only if the guard still lives then.
  void Post(std::function<void()> aFn) const;

 private:
  friend class TAliveGuard;
  explicit TAliveRef(std::weak_ptr<const std::atomic<bool>> aState) : FState(std::move(aState)) {}
  std::weak_ptr<const std::atomic<bool>> FState;
};

// Held by the receiver, as a member. Destroying it (or Revoke) turns every
// function it wrapped into a no-op.
class TAliveGuard {
 public:
  TAliveGuard() : FState(std::make_shared<std::atomic<bool>>(true)) {}
  ~TAliveGuard() { Revoke(); }
  TAliveGuard(const TAliveGuard&) = delete;
  TAliveGuard& operator=(const TAliveGuard&) = delete;

  // From here on wrapped functions do nothing. For a destructor that must
  // shut queued work out before it tears down the rest of the receiver.
  void Revoke() noexcept { FState->store(false, std::memory_order_release); }

  [[nodiscard]] TAliveRef Ref() const { return TAliveRef(FState); }
  template <class F>
  [[nodiscard]] TGuardedFn<std::decay_t<F>> Guard(F&& aFn) const {
    return Ref().Guard(std::forward<F>(aFn));
  }
  void Post(std::function<void()> aFn) const { Ref().Post(std::move(aFn)); }

 private:
  // Never reset while the guard lives: workers read it without a lock.
  const std::shared_ptr<std::atomic<bool>> FState;
};

}  // namespace vorel
