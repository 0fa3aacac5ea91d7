// Session lock and unlock from D-Bus: logind's Lock and Unlock signals of
// this process's session (system bus), and the ScreenSaver service's
// ActiveChanged (session bus), which desktops raise when they lock the
// screen themselves. Signals arrive on the Qt main thread.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "foundation/system/win_session.h"

namespace vorel {

class TDBusSessionLockSource : public QObject, public ISessionLockSource {
  Q_OBJECT
 public:
  TDBusSessionLockSource();
  ~TDBusSessionLockSource() override;

  void Start(TSink aSink) override;
  void Stop() override;

  // The logind session path that Start listens on ("" when none was found).
  const QString& SessionPath() const { return FSessionPath; }

 private slots:
  void OnLock();
  void OnUnlock();
  void OnScreenSaverActive(bool aActive);

 private:
  TSink FSink;
  QString FSessionPath;
  bool FStarted = false;
};

// Installs the D-Bus source as the factory of new session listeners.
void InstallDBusSessionLockSource();

}  // namespace vorel
