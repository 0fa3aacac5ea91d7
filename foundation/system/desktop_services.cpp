/*
 * Keeps the installed flasher and idle source in two process-wide atomic pointers, read without a
 * lock. Nothing here deletes them, so an installed object must outlive its last use.
 */
#include "foundation/system/desktop_services.h"

#include <atomic>

namespace vorel {

namespace {
std::atomic<IWindowFlasher*> gFlasher{nullptr};
std::atomic<IIdleTimeSource*> gIdle{nullptr};
}  // namespace

void SetWindowFlasher(IWindowFlasher* aFlasher) {
  gFlasher = aFlasher;
}
void SetIdleTimeSource(IIdleTimeSource* aSource) {
  gIdle = aSource;
}
IWindowFlasher* WindowFlasher() {
  return gFlasher.load();
}
IIdleTimeSource* IdleTimeSource() {
  return gIdle.load();
}

uint32_t GetIdleSeconds() {
  // Read once, so a removal between test and call cannot yield null.
  auto* s = IdleTimeSource();
  return s ? s->IdleSeconds() : 0;
}

}  // namespace vorel
