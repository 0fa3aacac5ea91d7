// Presence and power over D-Bus on a private bus (one dbus-daemon standing in
// for both the session and the system bus): a peer that owns the screen
// saver's and logind's names raises ActiveChanged and PrepareForSleep; the
// session-lock listener and the power monitor hear them and the user-state
// checker publishes the PC's idle state and the presence that follow.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "comm/agents/user_state_checker.h"
#include "foundation/system/win_session.h"
#include "platform/qt/power_dbus.h"
#include "platform/qt/session_lock_dbus.h"
#include "tests/platform/qt_test_util.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/session_bus.h"

namespace vorel {
namespace {

class PowerPrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    FBus = std::make_unique<test::TSessionBus>();
    if (!FBus->Installed()) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_FALSE(FBus->Address().empty());
    const std::string& address = FBus->Address();
    // logind's signals come on the "system" bus: the same private daemon.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    FAddress = QString::fromStdString(address);
  }
  void TearDown() override { FBus.reset(); }
  // The listeners subscribe on the process's own session and system
  // connections. One call on each of them, once the listeners have started,
  // returns only after the bus has read what came before it on that
  // connection (a bus reads each connection in order): their subscriptions.
  // A signal sent after that reaches them, so each is sent once.
  static void AwaitSubscriptions() {
    for (QDBusConnection bus : {QDBusConnection::sessionBus(), QDBusConnection::systemBus()}) {
      ASSERT_TRUE(bus.isConnected());
      const QDBusReply<QString> owner =
          bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.ScreenSaver"));
      ASSERT_TRUE(owner.isValid()) << owner.error().message().toStdString();
    }
  }
  std::unique_ptr<test::TSessionBus> FBus;
  QString FAddress;
};

QDBusMessage PowerBoolSignal(const char* aPath, const char* aIface, const char* aName,
                             bool aValue) {
  QDBusMessage sig = QDBusMessage::createSignal(QString::fromUtf8(aPath), QString::fromUtf8(aIface),
                                                QString::fromUtf8(aName));
  sig << aValue;
  return sig;
}

TEST_F(PowerPrivateBus, LockUnlockSleepAndWakeReachTheChecker) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  THandPumpedInvoker main;

  std::vector<talk::EDevIdleStatus> dev;
  std::vector<talk::TUserStateType> presence;
  std::vector<bool> wakeUps;
  talk::TUserStateChecker checker;
  checker.OnPublishDevState = [&](talk::EDevIdleStatus s) {
    dev.push_back(s);
    return true;
  };
  checker.OnPublishMyState = [&](talk::TUserStateType s) {
    presence.push_back(s);
    return true;
  };
  checker.SetActive(true);

  // The peer owns the screen saver's and logind's names before the
  // listeners start: they learn the owners as they subscribe.
  QDBusConnection peer = QDBusConnection::connectToBus(FAddress, QStringLiteral("peer"));
  ASSERT_TRUE(peer.isConnected());
  ASSERT_TRUE(peer.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
  ASSERT_TRUE(peer.registerService(QStringLiteral("org.freedesktop.login1")));

  InstallDBusSessionLockSource();
  InstallDBusPowerEventSource();
  {
    TWinSessionHandleObj listener;
    listener.OnWinSessionChangeEvent = [&](bool aLock) { checker.SetIsSessionLock(aLock); };
    talk::TPMBaseObj* mon = talk::CreatePMMonitor(0);
    mon->SetActive(true);
    mon->OnSystemWakeUp = [&](talk::TPMBaseObj*, bool aSuspend) {
      wakeUps.push_back(aSuspend);
      checker.SetIsPwrSaveMode(aSuspend);
    };
    AwaitSubscriptions();
    // The checker's state as the program logs it.
    const auto locked = [&] {
      return checker.GetDebugString().find("SessLock: True") != std::string::npos;
    };
    using Wakes = std::vector<bool>;

    // The screen locks (and blanks): the PC is idle, the user too.
    ASSERT_TRUE(peer.send(PowerBoolSignal("/org/freedesktop/ScreenSaver",
                                          "org.freedesktop.ScreenSaver", "ActiveChanged", true)));
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return locked() && wakeUps == Wakes{true}; }));
    EXPECT_EQ(checker.DeviceIdle(), talk::disIdle);
    EXPECT_EQ(checker.UserState(), talk::usIdle);
    // Unlocked: in use and online again.
    ASSERT_TRUE(peer.send(PowerBoolSignal("/org/freedesktop/ScreenSaver",
                                          "org.freedesktop.ScreenSaver", "ActiveChanged", false)));
    EXPECT_TRUE(test::ProcessEventsUntil([&] {
      return !locked() && wakeUps == (Wakes{true, false});
    }));
    EXPECT_EQ(checker.DeviceIdle(), talk::disBusy);
    EXPECT_EQ(checker.UserState(), talk::usOnLine);
    // The machine goes to sleep and wakes up.
    ASSERT_TRUE(peer.send(PowerBoolSignal(
        "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", true)));
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return wakeUps == (Wakes{true, false, true}); }));
    EXPECT_EQ(checker.DeviceIdle(), talk::disIdle);
    ASSERT_TRUE(peer.send(PowerBoolSignal(
        "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", false)));
    EXPECT_TRUE(test::ProcessEventsUntil([&] {
      return wakeUps == (Wakes{true, false, true, false});
    }));
    EXPECT_EQ(checker.DeviceIdle(), talk::disBusy);
    talk::ClosePMMonitor();
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("peer"));
  SetSessionLockSourceFactory(nullptr);
  SetPowerEventSourceFactory(nullptr);
  ASSERT_FALSE(dev.empty());
  EXPECT_EQ(dev.front(), talk::disIdle);
  EXPECT_EQ(dev.back(), talk::disBusy);
  EXPECT_EQ(presence.front(), talk::usIdle);
  EXPECT_EQ(presence.back(), talk::usOnLine);
  EXPECT_EQ(wakeUps, (std::vector<bool>{true, false, true, false}));
}

}  // namespace
}  // namespace vorel
