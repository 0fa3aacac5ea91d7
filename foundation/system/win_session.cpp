/*
 * Turns notifications from a session lock source into one true/false event. The source is made
 * once, in the constructor, so a factory must be installed before a listener is
 * default-constructed.
 */
#include "foundation/system/win_session.h"

#include <mutex>

namespace vorel {
namespace {

std::mutex gFactoryMutex;
TSessionLockSourceFactory gFactory;

// Null without a factory. The factory runs with the mutex held, so it must not call
// SetSessionLockSourceFactory itself.
std::unique_ptr<ISessionLockSource> MakeSource() {
  std::lock_guard<std::mutex> g(gFactoryMutex);
  return gFactory ? gFactory() : nullptr;
}

}  // namespace

void SetSessionLockSourceFactory(TSessionLockSourceFactory aFactory) {
  std::lock_guard<std::mutex> g(gFactoryMutex);
  gFactory = std::move(aFactory);
}

TWinSessionHandleObj::TWinSessionHandleObj() : TWinSessionHandleObj(MakeSource()) {}

TWinSessionHandleObj::TWinSessionHandleObj(std::unique_ptr<ISessionLockSource> aSource)
    : FSource(std::move(aSource)) {
  if (FSource) FSource->Start([this](TSessionChange c) { SessionChanged(c); });
}

TWinSessionHandleObj::~TWinSessionHandleObj() {
  // The sink holds a bare this, so the source must stop calling before the members go.
  if (FSource) FSource->Stop();
}

void TWinSessionHandleObj::SessionChanged(TSessionChange aChange) {
  switch (aChange) {
    case TSessionChange::scConsoleConnect:
    case TSessionChange::scRemoteConnect:
    case TSessionChange::scSessionUnlock:
      if (OnWinSessionChangeEvent) OnWinSessionChangeEvent(false);
      break;
    case TSessionChange::scSessionLock:
    case TSessionChange::scRemoteDisconnect:
      if (OnWinSessionChangeEvent) OnWinSessionChangeEvent(true);
      break;
    default:
      break;
  }
}

}  // namespace vorel
