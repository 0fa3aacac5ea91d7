/*
 * Post queues functions from any thread under m_, and the Pump methods take them out in the order
 * they came and run them on the calling thread. The thread that constructs the object counts as
 * the main one.
 */
#include "tests/support/hand_pumped_invoker.h"

namespace vorel {

THandPumpedInvoker::THandPumpedInvoker(bool aInstall)
    : mainId_(std::this_thread::get_id()), installed_(aInstall) {
  if (installed_) SetMainThreadInvoker(this);
}

THandPumpedInvoker::~THandPumpedInvoker() {
  // Uninstalls itself only when it is still the process invoker (a later
  // one may have replaced it).
  if (installed_ && HasMainThread() && &MainThread() == this) SetMainThreadInvoker(nullptr);
  std::deque<std::function<void()>> rest;
  {
    // The lock covers only the swap, so the functions are destroyed after it is released.
    std::lock_guard<std::mutex> g(m_);
    rest.swap(queue_);
  }
  // `rest` is destroyed here: dropped calls release their waiters.
}

void THandPumpedInvoker::Post(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(m_);
  queue_.push_back(std::move(fn));
}

bool THandPumpedInvoker::IsMainThread() const {
  return std::this_thread::get_id() == mainId_;
}

bool THandPumpedInvoker::PumpOne() {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> g(m_);
    if (queue_.empty()) return false;
    fn = std::move(queue_.front());
    queue_.pop_front();
  }
  // Called without the lock, so the function may itself call Post or Pending.
  fn();
  return true;
}

size_t THandPumpedInvoker::PumpAll() {
  size_t n = 0;
  while (PumpOne()) ++n;
  return n;
}

bool THandPumpedInvoker::PumpUntil(const std::function<bool()>& pred,
                                   std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    // Tested once more, as the last function or another thread may have made it true.
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    if (!PumpOne()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

size_t THandPumpedInvoker::Pending() const {
  std::lock_guard<std::mutex> g(m_);
  return queue_.size();
}

}  // namespace vorel
