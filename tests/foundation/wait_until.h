// Polls a condition that another thread makes true, with a generous real-time
// limit: the limit only decides how long a broken build hangs, never whether
// a sound one passes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vorel {

inline bool WaitUntilTrue(const std::function<bool()>& aPred,
                          std::chrono::milliseconds aLimit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + aLimit;
  while (!aPred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vorel
