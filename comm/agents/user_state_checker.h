// Presence, idle and power.
//
// The user-state checker decides the user's presence (TUserStateType) and
// whether the PC is idle (EDevIdleStatus) from the time since the last
// keyboard or mouse input, the session lock and the power state, and calls
// its owner (the session manager) to publish every change. The power monitor
// reports when the display turns off or the machine suspends and resumes.
//
// The platform's events come through IPowerEventSource (logind's
// PrepareForSleep and the screen saver's ActiveChanged over D-Bus in the
// application, platform/qt; a fake in tests); idle time through
// vorel::IIdleTimeSource (XScreenSaver), both in foundation/system. Everything here runs on the
// main thread; the 5 s idle tick is a thread timer that queues the tick there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "comm/protocol/cmd.h"
#include "foundation/runtime/alive_guard.h"
#include "foundation/runtime/sync_thread.h"
#include "foundation/runtime/thread_timer.h"
#include "foundation/system/power_events.h"

namespace talk {

using vorel::IPowerEventSource;
using vorel::TPowerEvent;

class TPMBaseObj {
 public:
  using TOnSystemWakeUp = std::function<void(TPMBaseObj* Sender, bool aSuspendMode)>;

  virtual ~TPMBaseObj() = default;
  bool Active() const { return FActive; }
  // A change to true calls DoActivate, to false DoDeactivate.
  void SetActive(bool aValue);

  TOnSystemWakeUp OnSystemWakeUp;

 protected:
  virtual void DoActivate() { FSuspendMode = false; }
  virtual void DoDeactivate() {}
  // A new value fires OnSystemWakeUp; the same value again fires nothing.
  void SetSuspendMode(bool aValue);

  bool FSuspendMode = false;
  bool FActive = false;
};

// The monitor over a platform source (started with the monitor, heard only
// while the monitor is active).
class TPMMonObj : public TPMBaseObj {
 public:
  explicit TPMMonObj(std::unique_ptr<IPowerEventSource> aSource);
  ~TPMMonObj() override;
  TPMMonObj(const TPMMonObj&) = delete;
  TPMMonObj& operator=(const TPMMonObj&) = delete;

  // One event (what the source's sink calls).
  void PowerEvent(TPowerEvent aEvent);

 private:
  std::unique_ptr<IPowerEventSource> FSource;
};

// The one monitor of the process, made with the installed factory's source.
// The main window handle is kept for the platforms that need it.
TPMBaseObj* CreatePMMonitor(uintptr_t aMainformHandle);
void ClosePMMonitor();
TPMBaseObj* PMMonitor();

struct TUserStateCheckerConsts {
  // The idle tick.
  std::chrono::milliseconds IdleCheckInterval{5000};
};

class TUserStateChecker {
 public:
  using TNotifyEvent = std::function<void(TUserStateChecker* Sender)>;
  using TPublishMyState = std::function<bool(TUserStateType aState)>;
  using TPublishDevState = std::function<bool(EDevIdleStatus aState)>;
  // The index into CstAutoIdleTime; the default reads "AutoIdleTime" of the
  // process's option store (2 without one).
  using TAutoIdleIndex = std::function<int()>;

  explicit TUserStateChecker(const TUserStateCheckerConsts& aConsts = {});
  ~TUserStateChecker();
  TUserStateChecker(const TUserStateChecker&) = delete;
  TUserStateChecker& operator=(const TUserStateChecker&) = delete;

  bool Active() const { return FActive; }
  // Activation clears the four values and starts the tick; deactivation
  // stops it.
  void SetActive(bool aValue);
  bool Suspended() const { return FSuspended; }
  void Suspend();
  void Resume();

  TUserStateType UserState() const { return FUserState; }
  void SetUserState(TUserStateType aValue);
  EDevIdleStatus DeviceIdle() const { return FDeviceIdle; }
  void SetDeviceIdle(EDevIdleStatus aValue);
  void SetIsSessionLock(bool aValue);
  void SetIsPwrSaveMode(bool aValue);

  // "Active: %s, Suspended: %s, UserState: %s, DevIdle: %s, SessLock: %s,
  // PwrSaveMode: %s".
  std::string GetDebugString() const;

  // The idle tick (the timer queues it on the main thread); skipped while the
  // session is locked or the power-save flag is set.
  void CheckDeviceIdle();

  TNotifyEvent OnAutoIdle;
  TPublishMyState OnPublishMyState;
  TPublishDevState OnPublishDevState;
  TNotifyEvent OnBusyFiveMinTimer;
  TAutoIdleIndex AutoIdleIndex;

 private:
  void UpdateTimer();

  bool FActive = false;
  bool FSuspended = false;
  TUserStateType FUserState = usOnLine;
  EDevIdleStatus FDeviceIdle = disUnknown;
  bool FIsSessionLock = false;
  bool FIsPwrSaveMode = false;
  vorel::TThreadPtr<vorel::TThreadTimer> FIdleCheckTimer;
  // Queued ticks hold a weak reference, so a tick queued before the checker
  // ended is dropped.
  vorel::TAliveGuard FAlive;
};

// The idle delay in minutes for an "AutoIdleTime" index (entry 2, 3 minutes,
// for an index outside the table).
int AutoIdleMinutes(int aIndex);

}  // namespace talk
