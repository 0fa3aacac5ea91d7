/*
 * Holds one process-wide factory and makes power event sources from it on request, both under one
 * mutex.
 */
#include "foundation/system/power_events.h"

#include <mutex>

namespace vorel {
namespace {

std::mutex gPowerEventsFactoryMutex;
TPowerEventSourceFactory gPowerEventsFactory;

}  // namespace

void SetPowerEventSourceFactory(TPowerEventSourceFactory aFactory) {
  std::lock_guard<std::mutex> g(gPowerEventsFactoryMutex);
  gPowerEventsFactory = std::move(aFactory);
}

std::unique_ptr<IPowerEventSource> MakePowerEventSource() {
  std::lock_guard<std::mutex> g(gPowerEventsFactoryMutex);
  // The factory runs with the mutex held, so it must not call back into this pair.
  return gPowerEventsFactory ? gPowerEventsFactory() : nullptr;
}

}  // namespace vorel
