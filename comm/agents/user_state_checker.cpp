/*
 * Tracks whether the user is at the device and publishes presence and device state when they
 * change. A timer posts CheckDeviceIdle, which compares the desktop's idle time with the
 * configured limit; session lock and power saving set the same state directly and suppress that
 * check while they last. All of these meet in SetDeviceIdle, which may also switch the presence.
 * The separate power monitor turns display and sleep events into a suspend flag for its owner.
 */
#include "comm/agents/user_state_checker.h"

#include <exception>

#include "foundation/app/app_option.h"
#include "foundation/runtime/logger.h"
#include "foundation/system/desktop_services.h"

namespace talk {

namespace {

std::unique_ptr<TPMBaseObj> gPMMonObj;
uintptr_t gMainformHandle = 0;

const char* UscBool(bool b) {
  return b ? "True" : "False";
}

// The table is indexed by the enumeration's value, so a new state needs its name at the same
// position.
const char* UscUserStateName(TUserStateType s) {
  static const char* const kNames[] = {"usOnLine", "usAway", "usBusy", "usMeeting",
                                       "usCall",   "usEat",  "usIdle", "usMaxCount"};
  const int i = static_cast<int>(s);
  return i >= 0 && i <= static_cast<int>(usMaxCount) ? kNames[i] : "?";
}

const char* UscDevIdleName(EDevIdleStatus s) {
  switch (s) {
    case disUnknown:
      return "disUnknown";
    case disBusy:
      return "disBusy";
    case disIdle:
      return "disIdle";
  }
  return "?";
}

}  // namespace

// ---- Power monitor

void TPMBaseObj::SetActive(bool aValue) {
  if (aValue == FActive) return;
  FActive = aValue;
  if (aValue)
    DoActivate();
  else
    DoDeactivate();
}

// The handler runs for both directions: true means going to sleep, false waking up. Display off
// followed by suspend reports once, since the second event changes nothing.
void TPMBaseObj::SetSuspendMode(bool aValue) {
  if (aValue == FSuspendMode) return;
  FSuspendMode = aValue;
  if (OnSystemWakeUp) OnSystemWakeUp(this, aValue);
}

TPMMonObj::TPMMonObj(std::unique_ptr<IPowerEventSource> aSource) : FSource(std::move(aSource)) {
  if (FSource) FSource->Start([this](TPowerEvent e) { PowerEvent(e); });
}

TPMMonObj::~TPMMonObj() {
  // The source's callback holds this, so it must be stopped before the object goes.
  if (FSource) FSource->Stop();
}

void TPMMonObj::PowerEvent(TPowerEvent aEvent) {
  // The source runs from construction on, but its events are dropped until SetActive(true).
  if (!FActive) return;
  try {
    switch (aEvent) {
      case TPowerEvent::peDisplayOff:
      case TPowerEvent::peSuspend:
        SetSuspendMode(true);
        break;
      case TPowerEvent::peDisplayOn:
      case TPowerEvent::peDisplayDimmed:  // dimmed still counts as on
      case TPowerEvent::peResume:
        SetSuspendMode(false);
        break;
    }
  } catch (const std::exception&) {
    // A failing handler is the owner's; the monitor goes on.
  }
}

TPMBaseObj* CreatePMMonitor(uintptr_t aMainformHandle) {
  gMainformHandle = aMainformHandle;
  // Replaces an earlier monitor, so pointers from a previous call or from PMMonitor() end here.
  gPMMonObj = std::make_unique<TPMMonObj>(vorel::MakePowerEventSource());
  return gPMMonObj.get();
}

void ClosePMMonitor() {
  gPMMonObj.reset();
}

TPMBaseObj* PMMonitor() {
  return gPMMonObj.get();
}

// ---- User-state checker

int AutoIdleMinutes(int aIndex) {
  // An index outside the table falls back to entry 2, the same default the option uses.
  constexpr int n = static_cast<int>(sizeof(vorel::CstAutoIdleTime) / sizeof(int));
  return vorel::CstAutoIdleTime[aIndex >= 0 && aIndex < n ? aIndex : 2];
}

TUserStateChecker::TUserStateChecker(const TUserStateCheckerConsts& aConsts)
    : FIdleCheckTimer(new vorel::TThreadTimer()) {
  // The option is read at each check, so a changed setting counts from the next tick.
  AutoIdleIndex = [] {
    return vorel::gAppOption ? vorel::gAppOption->getIntOption(vorel::aotAutoIdleTime, 2) : 2;
  };
  FIdleCheckTimer->SetInterval(static_cast<uint32_t>(aConsts.IdleCheckInterval.count()));
  FIdleCheckTimer->SetOnTimer(
      [this](vorel::TThreadTimer*) { FAlive.Post([this] { CheckDeviceIdle(); }); });
}

TUserStateChecker::~TUserStateChecker() {
  // Joined before the revoke, so no tick can post afterwards.
  FIdleCheckTimer.reset();  // stops and joins the timer thread
  FAlive.Revoke();
}

void TUserStateChecker::UpdateTimer() {
  FIdleCheckTimer->SetEnabled(FActive && !FSuspended);
}

void TUserStateChecker::SetActive(bool aValue) {
  if (aValue == FActive) return;
  FActive = aValue;
  // The fields are set directly, so activation itself publishes nothing. disUnknown makes the
  // first check count as a change and publish the device state.
  if (aValue) {
    FUserState = usOnLine;
    FDeviceIdle = disUnknown;
    FIsSessionLock = false;
    FIsPwrSaveMode = false;
  }
  UpdateTimer();
}

void TUserStateChecker::Suspend() {
  if (FSuspended) return;
  FSuspended = true;
  UpdateTimer();
}

void TUserStateChecker::Resume() {
  if (!FSuspended) return;
  FSuspended = false;
  UpdateTimer();
}

// The new state is kept even when publishing fails, and setting the same value again does not
// retry.
void TUserStateChecker::SetUserState(TUserStateType aValue) {
  if (aValue == FUserState) return;
  FUserState = aValue;
  if (!OnPublishMyState || !OnPublishMyState(aValue))
    vorel::AddLog(vorel::lolDebug,
                  "TUserStateChecker.EnterUserState / FOnPublishMyState failure!!!");
}

void TUserStateChecker::SetDeviceIdle(EDevIdleStatus aValue) {
  if (aValue == FDeviceIdle) return;
  FDeviceIdle = aValue;
  if (aValue == disBusy) {
    // Only the automatic usIdle is undone: usOnLine goes to usIdle and back, while usMeeting stays
    // through both changes.
    if (FUserState == usIdle) SetUserState(usOnLine);
  } else if (aValue == disIdle) {
    // A presence the user chose (busy, in a meeting, ...) is left alone.
    if (FUserState == usOnLine) SetUserState(usIdle);
    if (OnAutoIdle) OnAutoIdle(this);
  }
  if (aValue == disBusy || aValue == disIdle) {
    if (!OnPublishDevState || !OnPublishDevState(aValue))
      vorel::AddLog(vorel::lolDebug,
                    "TUserStateChecker.EnterDeviceIdle / FOnPublishDevState failure!!!");
  }
}

void TUserStateChecker::SetIsSessionLock(bool aValue) {
  if (aValue == FIsSessionLock) return;
  FIsSessionLock = aValue;
  if (aValue) {
    SetDeviceIdle(disIdle);
  } else {
    SetDeviceIdle(disBusy);
    // Cleared directly, because unlocking already set the device busy; a later
    // SetIsPwrSaveMode(false) then finds no change.
    FIsPwrSaveMode = false;
  }
}

void TUserStateChecker::SetIsPwrSaveMode(bool aValue) {
  if (aValue == FIsPwrSaveMode) return;
  FIsPwrSaveMode = aValue;
  SetDeviceIdle(aValue ? disIdle : disBusy);
}

std::string TUserStateChecker::GetDebugString() const {
  return std::string("Active: ") + UscBool(FActive) + ", Suspended: " + UscBool(FSuspended) +
         ", UserState: " + UscUserStateName(FUserState) +
         ", DevIdle: " + UscDevIdleName(FDeviceIdle) + ", SessLock: " + UscBool(FIsSessionLock) +
         ", PwrSaveMode: " + UscBool(FIsPwrSaveMode);
}

void TUserStateChecker::CheckDeviceIdle() {
  // A tick queued just before a deactivation or a suspension finds it here.
  if (!FActive || FSuspended || FIsSessionLock || FIsPwrSaveMode) return;
  // Held off during the check so that ticks do not pile up while handlers run.
  FIdleCheckTimer->SetEnabled(false);
  try {
    const int minutes = AutoIdleMinutes(AutoIdleIndex ? AutoIdleIndex() : 2);
    const uint32_t idleSeconds = vorel::GetIdleSeconds();
    // Strictly more than the limit: with 5 minutes, 300 seconds is still busy and 301 is idle.
    if (idleSeconds > static_cast<uint32_t>(minutes) * 60u) {
      SetDeviceIdle(disIdle);
    } else {
      SetDeviceIdle(disBusy);
      if (OnBusyFiveMinTimer) OnBusyFiveMinTimer(this);
    }
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TUserStateChecker.CheckDeviceIdle / exception : ") + e.what());
  }
  // Reached after an exception too, and follows the current flags, which a handler may have
  // changed meanwhile.
  UpdateTimer();
}

}  // namespace talk
