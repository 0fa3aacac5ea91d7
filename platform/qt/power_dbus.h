// Display-off, sleep and wake-up from D-Bus, for the power monitor: logind's
// PrepareForSleep (system bus; true as the machine goes to sleep, false when
// it has woken up) and the ScreenSaver service's ActiveChanged (session bus;
// desktops blank or turn off the display with the screen saver). Signals
// arrive on the Qt main thread.
#pragma once

#include <QObject>

#include "foundation/system/power_events.h"

namespace vorel {

class TDBusPowerEventSource : public QObject, public IPowerEventSource {
  Q_OBJECT
 public:
  TDBusPowerEventSource();
  ~TDBusPowerEventSource() override;

  void Start(TSink aSink) override;
  void Stop() override;

 private slots:
  void OnPrepareForSleep(bool aStart);
  void OnScreenSaverActive(bool aActive);

 private:
  TSink FSink;
  bool FStarted = false;
};

// Installs the D-Bus source as the factory of new power monitors.
void InstallDBusPowerEventSource();

}  // namespace vorel
