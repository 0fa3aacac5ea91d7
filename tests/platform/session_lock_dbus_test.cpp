// The D-Bus session-lock source on a private session bus: a peer that owns
// the screen saver's name raises ActiveChanged, the listener hears it. (The
// logind half needs the system bus, which test machines do not have; without
// it the source still starts and stops quietly.)
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/session_lock_dbus.h"
#include "tests/platform/qt_test_util.h"
#include "tests/support/session_bus.h"

namespace vorel {
namespace {

class PrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    FBus = std::make_unique<test::TSessionBus>();
    if (!FBus->Installed()) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_FALSE(FBus->Address().empty());
    const std::string& address = FBus->Address();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    address_ = QString::fromStdString(address);
  }
  void TearDown() override { FBus.reset(); }
  // One call on the process's session connection, once the listener has
  // started, returns only after the bus has read what came before it on
  // that connection (a bus reads each connection in order): the listener's
  // subscription. A signal sent after that reaches it, so each is sent once.
  static void AwaitSubscription() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    const QDBusReply<QString> owner =
        bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.ScreenSaver"));
    ASSERT_TRUE(owner.isValid()) << owner.error().message().toStdString();
  }
  std::unique_ptr<test::TSessionBus> FBus;
  QString address_;
};

TEST_F(PrivateBus, ScreenSaverActiveChangedLocksAndUnlocks) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  // The peer owns the screen saver's name before the listener starts: it
  // learns the owner as it subscribes.
  QDBusConnection peer = QDBusConnection::connectToBus(address_, QStringLiteral("peer"));
  ASSERT_TRUE(peer.isConnected());
  ASSERT_TRUE(peer.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

  std::vector<bool> events;
  InstallDBusSessionLockSource();
  {
    TWinSessionHandleObj listener;
    listener.OnWinSessionChangeEvent = [&](bool lock) { events.push_back(lock); };
    AwaitSubscription();
    for (bool active : {true, false}) {
      QDBusMessage sig = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                    QStringLiteral("org.freedesktop.ScreenSaver"),
                                                    QStringLiteral("ActiveChanged"));
      sig << active;
      ASSERT_TRUE(peer.send(sig));
      EXPECT_TRUE(
          test::ProcessEventsUntil([&] { return !events.empty() && events.back() == active; }));
    }
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("peer"));
  SetSessionLockSourceFactory(nullptr);
  // Each signal once, in order.
  EXPECT_EQ(events, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace vorel
