// Presence, idle and power on a manual clock: the idle delay of every
// "AutoIdleTime" value, the 5 s tick and its pauses, a chosen presence that
// idleness leaves alone, lock and unlock through a fake session source, and
// the power monitor's suspend mode.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/agents/user_state_checker.h"
#include "foundation/app/app_option.h"
#include "foundation/system/desktop_services.h"
#include "foundation/system/win_session.h"
#include "tests/foundation/test_support.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/manual_clock.h"

namespace talk {
namespace {

using namespace std::chrono_literals;

// Idle time measured on the process clock since the last "input".
class TUscClockIdle : public vorel::IIdleTimeSource {
 public:
  // Whole seconds, rounded down: 59.9 s counts as 59. Under the fixture's manual clock the value
  // grows only when a test advances that clock.
  uint32_t IdleSeconds() override {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(vorel::Clock().Steady() - FLastInput)
            .count());
  }
  void Input() { FLastInput = vorel::Clock().Steady(); }

 private:
  // Construction counts as the first input, read from whichever clock is in force at that moment.
  std::chrono::steady_clock::time_point FLastInput = vorel::Clock().Steady();
};

// Puts the idle source and the option store in the process-wide places where the checker finds
// them, and hands out checkers whose callbacks write into the fixture's own lists. A checker must
// therefore not outlive the fixture.
class UserStateCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vorel::SetIdleTimeSource(&FIdle);
    // The option file lies in the test's own folder, so settings do not carry over from one test
    // to the next.
    vorel::gAppOption = std::make_unique<vorel::TAppOption>((FDir.path() / "option.ini").string());
  }
  void TearDown() override {
    vorel::gAppOption.reset();
    // FIdle dies with the fixture, so the global pointer to it has to be withdrawn here.
    vorel::SetIdleTimeSource(nullptr);
  }
  // A checker that records what it publishes.
  std::unique_ptr<TUserStateChecker> MakeChecker() {
    auto c = std::make_unique<TUserStateChecker>();
    c->OnPublishMyState = [this](TUserStateType s) {
      FPresence.push_back(s);
      return true;
    };
    c->OnPublishDevState = [this](EDevIdleStatus s) {
      FDev.push_back(s);
      return true;
    };
    // The two notifications are only counted; the published states above are kept in order,
    // because the tests compare whole sequences.
    c->OnAutoIdle = [this](TUserStateChecker*) { ++FAutoIdle; };
    c->OnBusyFiveMinTimer = [this](TUserStateChecker*) { ++FBusyTicks; };
    return c;
  }

  // The order of these members matters. FScoped refers to FClock, and FIdle reads the clock in its
  // initialiser, so both must come after it; destruction runs backwards and removes FClock last.
  vorel::ManualClock FClock;
  vorel::ScopedClock FScoped{FClock};
  vorel::THandPumpedInvoker FMain;
  vorel::test::TestDir FDir{"usc"};
  TUscClockIdle FIdle;
  std::vector<TUserStateType> FPresence;
  std::vector<EDevIdleStatus> FDev;
  int FAutoIdle = 0;
  int FBusyTicks = 0;
};

TEST_F(UserStateCheckerTest, IdleDelayForEveryAutoIdleTime) {
  struct Row {
    int Index;
    int Minutes;
  };
  // Indexes 0 to 4 select 1, 2, 3, 5 and 10 minutes. An index outside that range, below or above,
  // falls back to 3 minutes, the same as index 2.
  const Row rows[] = {{0, 1}, {1, 2}, {2, 3}, {3, 5}, {4, 10}, {-1, 3}, {5, 3}, {7, 3}};
  for (const Row& r : rows) {
    SCOPED_TRACE("AutoIdleTime " + std::to_string(r.Index));
    vorel::gAppOption->setOption(vorel::aotAutoIdleTime, r.Index);
    // The lists belong to the fixture and not to the checker, so they are emptied for the exact
    // comparisons of each row.
    FPresence.clear();
    FDev.clear();
    auto c = MakeChecker();
    c->SetActive(true);
    FIdle.Input();
    // For index 3 this makes 300 s of idle time, and the next step 301 s: the limit itself still
    // counts as busy.
    FClock.Advance(std::chrono::seconds(r.Minutes * 60));
    c->CheckDeviceIdle();  // exactly the delay: still in use
    EXPECT_EQ(c->DeviceIdle(), disBusy);
    FClock.Advance(1s);
    c->CheckDeviceIdle();  // one second more: idle
    EXPECT_EQ(c->DeviceIdle(), disIdle);
    EXPECT_EQ(c->UserState(), usIdle);
    // The first check publishes the device as busy but no presence, which is why the presence list
    // below starts with usIdle.
    EXPECT_EQ(FDev, (std::vector<EDevIdleStatus>{disBusy, disIdle}));
    EXPECT_EQ(FPresence, (std::vector<TUserStateType>{usIdle}));
    FIdle.Input();
    c->CheckDeviceIdle();  // input again: back online
    EXPECT_EQ(c->UserState(), usOnLine);
    EXPECT_EQ(FDev.back(), disBusy);
  }
  vorel::gAppOption->setOption(vorel::aotAutoIdleTime, 2);
}

TEST_F(UserStateCheckerTest, TheTickRunsEveryFiveSecondsWhileActiveAndNotSuspended) {
  auto c = MakeChecker();
  c->SetActive(true);
  // Input keeps coming: every tick finds the PC in use.
  const auto start = FClock.Steady();
  // Input and a 10 ms step go together on each round, so the idle time stays far below any delay
  // while the clock still moves towards the next tick.
  ASSERT_TRUE(FMain.PumpUntil(
      [&] {
        FIdle.Input();
        FClock.Advance(10ms);
        return FBusyTicks >= 3;
      },
      20s));
  // Three ticks 5 s apart need 15 s on the manual clock. The upper bound fails for a period of
  // about 6.7 s or more.
  EXPECT_GE(FClock.Steady() - start, 15s);
  EXPECT_LT(FClock.Steady() - start, 20s);
  EXPECT_EQ(FAutoIdle, 0);

  c->Suspend();
  EXPECT_TRUE(c->Suspended());
  // Read after Suspend, so the comparison below covers just the direct call to CheckDeviceIdle.
  const int ticks = FBusyTicks;
  c->CheckDeviceIdle();  // a tick queued before the suspension does nothing
  EXPECT_EQ(FBusyTicks, ticks);
  c->Resume();
  // Resumed, the tick runs again.
  ASSERT_TRUE(FMain.PumpUntil(
      [&] {
        FIdle.Input();
        FClock.Advance(10ms);
        return FBusyTicks > ticks;
      },
      20s));
  c->SetActive(false);
  // Compares the whole text, field order included. The lock and power tests search for parts of
  // it, so a change of format affects them too.
  EXPECT_EQ(c->GetDebugString(),
            "Active: False, Suspended: False, UserState: usOnLine, DevIdle: disBusy, "
            "SessLock: False, PwrSaveMode: False");
}

TEST_F(UserStateCheckerTest, AChosenPresenceStaysWhenThePCBecomesIdle) {
  auto c = MakeChecker();
  c->SetActive(true);
  c->SetUserState(usBusy);
  FIdle.Input();
  // 600 s is past the delay in force, so the device does become idle and only the presence is held
  // back.
  FClock.Advance(10min);
  c->CheckDeviceIdle();
  EXPECT_EQ(c->DeviceIdle(), disIdle);
  EXPECT_EQ(c->UserState(), usBusy);
  EXPECT_EQ(FPresence, (std::vector<TUserStateType>{usBusy}));  // only the user's choice
  EXPECT_EQ(FDev, (std::vector<EDevIdleStatus>{disIdle}));
  // The idle notification follows the device and not the presence, so it fires even though usBusy
  // stays.
  EXPECT_EQ(FAutoIdle, 1);
}

// A session source that the test drives.
class TUscFakeLockSource : public vorel::ISessionLockSource {
 public:
  // The pointer is not owned. It leads to a variable of the test that must outlive this source,
  // because Stop still writes to it.
  explicit TUscFakeLockSource(TSink* aOut) : FOut(aOut) {}
  void Start(TSink aSink) override { *FOut = std::move(aSink); }
  // Emptying the variable is how a test can see that the source was stopped.
  void Stop() override { *FOut = nullptr; }

 private:
  TSink* FOut;
};

TEST_F(UserStateCheckerTest, LockAndUnlockThroughTheSessionSource) {
  auto c = MakeChecker();
  c->SetActive(true);
  // Declared outside the block so that it outlives the listener and can be checked after the
  // listener has gone.
  vorel::ISessionLockSource::TSink sink;
  {
    vorel::TWinSessionHandleObj listener(std::make_unique<TUscFakeLockSource>(&sink));
    listener.OnWinSessionChangeEvent = [&](bool aLock) { c->SetIsSessionLock(aLock); };
    ASSERT_TRUE(sink);
    // Locking makes the device idle at once: the clock has not moved and no check was called.
    sink(vorel::TSessionChange::scSessionLock);
    EXPECT_NE(c->GetDebugString().find("SessLock: True, PwrSaveMode: False"), std::string::npos);
    EXPECT_EQ(FDev, (std::vector<EDevIdleStatus>{disIdle}));
    EXPECT_EQ(FPresence, (std::vector<TUserStateType>{usIdle}));
    // While locked the tick decides nothing, input or not.
    FIdle.Input();
    c->CheckDeviceIdle();
    EXPECT_EQ(c->DeviceIdle(), disIdle);

    c->SetIsPwrSaveMode(true);  // the display went off while locked
    EXPECT_NE(c->GetDebugString().find("SessLock: True, PwrSaveMode: True"), std::string::npos);
    sink(vorel::TSessionChange::scSessionUnlock);
    // Unlocking clears both.
    EXPECT_NE(c->GetDebugString().find("SessLock: False, PwrSaveMode: False"), std::string::npos);
    // Two entries in all: power saving during the lock added no second disIdle, and unlocking
    // published a single disBusy although it cleared two flags.
    EXPECT_EQ(FDev, (std::vector<EDevIdleStatus>{disIdle, disBusy}));
    EXPECT_EQ(FPresence, (std::vector<TUserStateType>{usIdle, usOnLine}));
  }
  EXPECT_FALSE(sink);  // the listener stopped its source
}

TEST_F(UserStateCheckerTest, PowerSaveMakesThePCIdleAndBackBusy) {
  auto c = MakeChecker();
  c->SetActive(true);
  // The setter changes the state by itself, without a tick or any idle time.
  c->SetIsPwrSaveMode(true);
  EXPECT_EQ(c->DeviceIdle(), disIdle);
  EXPECT_NE(c->GetDebugString().find("PwrSaveMode: True"), std::string::npos);
  c->SetIsPwrSaveMode(false);
  EXPECT_EQ(c->DeviceIdle(), disBusy);
  EXPECT_EQ(FPresence, (std::vector<TUserStateType>{usIdle, usOnLine}));
}

class TUscFakePowerSource : public vorel::IPowerEventSource {
 public:
  explicit TUscFakePowerSource(TSink* aOut) : FOut(aOut) {}
  void Start(TSink aSink) override { *FOut = std::move(aSink); }
  void Stop() override { *FOut = nullptr; }

 private:
  TSink* FOut;
};

TEST(PowerMonitorTest, SuspendModeFollowsDisplayAndSleep) {
  vorel::IPowerEventSource::TSink sink;
  // Must be set before CreatePMMonitor, which gets its event source from this factory.
  vorel::SetPowerEventSourceFactory(
      [&sink] { return std::make_unique<TUscFakePowerSource>(&sink); });
  TPMBaseObj* mon = CreatePMMonitor(0);
  ASSERT_EQ(mon, PMMonitor());
  std::vector<bool> fired;
  mon->OnSystemWakeUp = [&](TPMBaseObj*, bool aSuspend) { fired.push_back(aSuspend); };
  // The source is already started on creation; SetActive only decides whether its events are
  // passed on.
  ASSERT_TRUE(sink);
  sink(vorel::TPowerEvent::peDisplayOff);  // not active yet: not heard
  EXPECT_TRUE(fired.empty());
  mon->SetActive(true);
  const struct {
    vorel::TPowerEvent Event;
    bool Mode;
  } steps[] = {
      {vorel::TPowerEvent::peDisplayOff, true},     {vorel::TPowerEvent::peDisplayOff, true},
      {vorel::TPowerEvent::peDisplayDimmed, false}, {vorel::TPowerEvent::peDisplayDimmed, false},
      {vorel::TPowerEvent::peSuspend, true},        {vorel::TPowerEvent::peResume, false}};
  std::vector<bool> want;  // only changes fire
  for (const auto& s : steps) {
    sink(s.Event);
    // An empty list counts as mode false, so a first event with false would add nothing. The six
    // steps give true, nothing, false, nothing, true, false.
    if (want.empty() ? s.Mode : want.back() != s.Mode) want.push_back(s.Mode);
    EXPECT_EQ(fired, want);
  }
  EXPECT_EQ(fired, (std::vector<bool>{true, false, true, false}));
  mon->SetActive(false);
  ClosePMMonitor();
  EXPECT_FALSE(sink);
  EXPECT_EQ(PMMonitor(), nullptr);
  // The factory holds a reference to the local sink, so it is removed before the test returns.
  vorel::SetPowerEventSourceFactory(nullptr);
}

}  // namespace
}  // namespace talk
