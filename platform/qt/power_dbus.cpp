/*
 * Turns two D-Bus signals into power events for a single sink. Start stores the sink and
 * subscribes on the system and session buses; from then on each signal's bool picks the event
 * passed on. Stop undoes both subscriptions and drops the sink, after which Start may be called
 * again.
 */
#include "platform/qt/power_dbus.h"

#include <QDBusConnection>

namespace vorel {
namespace {

const QString kPowerLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kPowerLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kPowerManagerIface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kPowerScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPowerScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

}  // namespace

TDBusPowerEventSource::TDBusPowerEventSource() = default;

TDBusPowerEventSource::~TDBusPowerEventSource() {
  // The slots use FSink, so the subscriptions end while the members still exist.
  TDBusPowerEventSource::Stop();  // its own: a subclass part is gone by now
}

void TDBusPowerEventSource::Start(TSink aSink) {
  // Stored before the started check: a second Start swaps the sink and keeps the existing
  // subscriptions, so no signal is delivered twice.
  FSink = std::move(aSink);
  if (FStarted) return;
  FStarted = true;
  QDBusConnection system = QDBusConnection::systemBus();
  // Each bus is tried on its own; without one of them the other's events still arrive.
  if (system.isConnected())
    system.connect(kPowerLogin1, kPowerLogin1Path, kPowerManagerIface,
                   QStringLiteral("PrepareForSleep"), this, SLOT(OnPrepareForSleep(bool)));
  QDBusConnection session = QDBusConnection::sessionBus();
  if (session.isConnected())
    session.connect(kPowerScreenSaver, kPowerScreenSaverPath, kPowerScreenSaver,
                    QStringLiteral("ActiveChanged"), this, SLOT(OnScreenSaverActive(bool)));
}

void TDBusPowerEventSource::Stop() {
  if (!FStarted) return;
  FStarted = false;
  QDBusConnection::systemBus().disconnect(kPowerLogin1, kPowerLogin1Path, kPowerManagerIface,
                                          QStringLiteral("PrepareForSleep"), this,
                                          SLOT(OnPrepareForSleep(bool)));
  QDBusConnection::sessionBus().disconnect(kPowerScreenSaver, kPowerScreenSaverPath,
                                           kPowerScreenSaver, QStringLiteral("ActiveChanged"), this,
                                           SLOT(OnScreenSaverActive(bool)));
  // An empty sink makes both slots do nothing.
  FSink = nullptr;
}

void TDBusPowerEventSource::OnPrepareForSleep(bool aStart) {
  if (FSink) FSink(aStart ? TPowerEvent::peSuspend : TPowerEvent::peResume);
}

void TDBusPowerEventSource::OnScreenSaverActive(bool aActive) {
  if (FSink) FSink(aActive ? TPowerEvent::peDisplayOff : TPowerEvent::peDisplayOn);
}

void InstallDBusPowerEventSource() {
  SetPowerEventSourceFactory([] { return std::make_unique<TDBusPowerEventSource>(); });
}

}  // namespace vorel
