/*
 * Guards the function before queuing it, so liveness is tested when it runs.
 */
#include "foundation/runtime/alive_guard.h"

#include "foundation/runtime/main_thread.h"

namespace vorel {

void TAliveRef::Post(std::function<void()> aFn) const {
  MainThread().Post(Guard(std::move(aFn)));
}

}  // namespace vorel
