// The D-Bus session-lock source on a private session bus: a peer that owns
// the screen saver's name raises ActiveChanged, the listener hears it. (The
// logind half needs the system bus, which test machines do not have; without
// it the source still starts and stops quietly.)
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/qt/session_lock_dbus.h"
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
  static bool PumpUntil(const std::function<bool()>& pred) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
  }
  std::unique_ptr<test::TSessionBus> FBus;
  QString address_;
};

TEST_F(PrivateBus, ScreenSaverActiveChangedLocksAndUnlocks) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  std::vector<bool> events;
  InstallDBusSessionLockSource();
  {
    TWinSessionHandleObj listener;
    listener.OnWinSessionChangeEvent = [&](bool lock) { events.push_back(lock); };

    QDBusConnection peer = QDBusConnection::connectToBus(address_, QStringLiteral("peer"));
    ASSERT_TRUE(peer.isConnected());
    ASSERT_TRUE(peer.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    for (bool active : {true, false}) {
      QDBusMessage sig = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                    QStringLiteral("org.freedesktop.ScreenSaver"),
                                                    QStringLiteral("ActiveChanged"));
      sig << active;
      // The listener subscribes asynchronously; send until this state
      // arrives (earlier copies may still come in before it).
      EXPECT_TRUE(PumpUntil([&] {
        if (events.empty() || events.back() != active) peer.send(sig);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return !events.empty() && events.back() == active;
      }));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("peer"));
  }
  SetSessionLockSourceFactory(nullptr);
  ASSERT_GE(events.size(), 2u);
  EXPECT_TRUE(events.front());
  EXPECT_FALSE(events.back());
}

}  // namespace
}  // namespace vorel
