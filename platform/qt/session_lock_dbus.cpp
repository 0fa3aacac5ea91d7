/*
 * Reports session locking and unlocking to one sink from two D-Bus services: the logind session of
 * this process and the screen saver. Start looks up the session's object path, subscribes to its
 * signals if one was found, and subscribes to the screen saver either way. The slots translate the
 * signals into session changes. Stop uses the stored path to undo the same subscriptions.
 */
#include "platform/qt/session_lock_dbus.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>

#include "foundation/runtime/logger.h"

namespace vorel {
namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kSessionIface = QStringLiteral("org.freedesktop.login1.Session");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");

// Asks logind first by process id, then by the session id in the environment; an empty path means
// that no session could be determined.
QString FindSessionPath() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return {};
  QDBusInterface mgr(kLogin1, QStringLiteral("/org/freedesktop/login1"),
                     QStringLiteral("org.freedesktop.login1.Manager"), bus);
  if (!mgr.isValid()) return {};
  QDBusReply<QDBusObjectPath> r =
      mgr.call(QStringLiteral("GetSessionByPID"), static_cast<quint32>(::getpid()));
  if (r.isValid()) return r.value().path();
  // A process can run outside any session logind knows by its id, yet inherit the session's id
  // from its environment.
  const QByteArray id = qgetenv("XDG_SESSION_ID");
  if (id.isEmpty()) return {};
  r = mgr.call(QStringLiteral("GetSession"), QString::fromUtf8(id));
  return r.isValid() ? r.value().path() : QString();
}

}  // namespace

TDBusSessionLockSource::TDBusSessionLockSource() = default;

TDBusSessionLockSource::~TDBusSessionLockSource() {
  TDBusSessionLockSource::Stop();  // its own: a subclass part is gone by now
}

void TDBusSessionLockSource::Start(TSink aSink) {
  // A repeated Start only replaces the sink; the lookup and the subscriptions are made once until
  // Stop.
  FSink = std::move(aSink);
  if (FStarted) return;
  FStarted = true;
  // Kept in a member because Stop must disconnect with the very path used here.
  FSessionPath = FindSessionPath();
  if (!FSessionPath.isEmpty()) {
    QDBusConnection bus = QDBusConnection::systemBus();
    bus.connect(kLogin1, FSessionPath, kSessionIface, QStringLiteral("Lock"), this, SLOT(OnLock()));
    bus.connect(kLogin1, FSessionPath, kSessionIface, QStringLiteral("Unlock"), this,
                SLOT(OnUnlock()));
  } else {
    AddLog(lolInfo, "Session lock: no logind session found; listening to the screen saver only");
  }
  QDBusConnection session = QDBusConnection::sessionBus();
  if (session.isConnected())
    session.connect(kScreenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"), kScreenSaver,
                    QStringLiteral("ActiveChanged"), this, SLOT(OnScreenSaverActive(bool)));
}

void TDBusSessionLockSource::Stop() {
  if (!FStarted) return;
  FStarted = false;
  if (!FSessionPath.isEmpty()) {
    QDBusConnection bus = QDBusConnection::systemBus();
    bus.disconnect(kLogin1, FSessionPath, kSessionIface, QStringLiteral("Lock"), this,
                   SLOT(OnLock()));
    bus.disconnect(kLogin1, FSessionPath, kSessionIface, QStringLiteral("Unlock"), this,
                   SLOT(OnUnlock()));
  }
  QDBusConnection::sessionBus().disconnect(
      kScreenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"), kScreenSaver,
      QStringLiteral("ActiveChanged"), this, SLOT(OnScreenSaverActive(bool)));
  // Cleared last, so the slots find no sink until the next Start, which looks the session up anew.
  FSink = nullptr;
}

void TDBusSessionLockSource::OnLock() {
  if (FSink) FSink(TSessionChange::scSessionLock);
}

void TDBusSessionLockSource::OnUnlock() {
  if (FSink) FSink(TSessionChange::scSessionUnlock);
}

void TDBusSessionLockSource::OnScreenSaverActive(bool aActive) {
  // An active screen saver counts as a lock. Nothing here merges the sources, so a desktop that
  // signals both hands the sink two lock events in a row.
  if (FSink) FSink(aActive ? TSessionChange::scSessionLock : TSessionChange::scSessionUnlock);
}

void InstallDBusSessionLockSource() {
  SetSessionLockSourceFactory([] { return std::make_unique<TDBusSessionLockSource>(); });
}

}  // namespace vorel
