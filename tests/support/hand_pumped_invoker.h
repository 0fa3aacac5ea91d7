// A main thread that a test pumps by hand.
//
// The program's main thread is the Qt event loop (platform/qt); a test that
// drives workers without Qt installs one of these and runs what the workers
// post when it chooses to. The thread that constructs it is its main thread.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/runtime/main_thread.h"

namespace vorel {

// Installs itself as the process invoker for its lifetime unless told
// otherwise.
class THandPumpedInvoker final : public IMainThreadInvoker {
 public:
  explicit THandPumpedInvoker(bool aInstall = true);
  ~THandPumpedInvoker() override;
  THandPumpedInvoker(const THandPumpedInvoker&) = delete;
  THandPumpedInvoker& operator=(const THandPumpedInvoker&) = delete;

  void Post(std::function<void()> fn) override;
  bool IsMainThread() const override;

  // Runs the oldest queued function; false when none was queued.
  bool PumpOne();
  // Runs queued functions until the queue is empty (including those that the
  // functions themselves post); returns how many ran.
  size_t PumpAll();
  // Pumps until `pred` holds or `timeout` (real time) has passed, sleeping
  // briefly while the queue is empty. Returns `pred()`.
  bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
  size_t Pending() const;

 private:
  const std::thread::id mainId_;
  const bool installed_;
  mutable std::mutex m_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace vorel
