// Session lock and unlock notifications.
//
// The notifications come from a source behind ISessionLockSource: logind and
// the ScreenSaver service over D-Bus in the application (platform/qt_dbus),
// a fake in tests. TWinSessionHandleObj maps the kinds of change to its one
// event: lock and remote disconnect give true; console connect, remote
// connect and unlock give false; logon and logoff give nothing.
#pragma once

#include <functional>
#include <memory>

namespace vorel {

enum class TSessionChange {
  scConsoleConnect,
  scConsoleDisconnect,
  scRemoteConnect,
  scRemoteDisconnect,
  scSessionLogon,
  scSessionLogoff,
  scSessionLock,
  scSessionUnlock,
};

// A source calls its sink on the main thread, from Start until Stop.
class ISessionLockSource {
 public:
  using TSink = std::function<void(TSessionChange)>;
  virtual ~ISessionLockSource() = default;
  virtual void Start(TSink aSink) = 0;
  virtual void Stop() = 0;
};

// Makes the source that new listeners use; the application installs the
// D-Bus one at start. Without a factory a listener hears nothing.
using TSessionLockSourceFactory = std::function<std::unique_ptr<ISessionLockSource>()>;
void SetSessionLockSourceFactory(TSessionLockSourceFactory aFactory);

using TWinSessionChangeEvent = std::function<void(bool aIsLock)>;

class TWinSessionHandleObj {
 public:
  // Uses the installed factory's source.
  TWinSessionHandleObj();
  explicit TWinSessionHandleObj(std::unique_ptr<ISessionLockSource> aSource);
  ~TWinSessionHandleObj();
  TWinSessionHandleObj(const TWinSessionHandleObj&) = delete;
  TWinSessionHandleObj& operator=(const TWinSessionHandleObj&) = delete;

  TWinSessionChangeEvent OnWinSessionChangeEvent;

  // One notification (what the source's sink calls).
  void SessionChanged(TSessionChange aChange);

 private:
  std::unique_ptr<ISessionLockSource> FSource;
};

}  // namespace vorel
