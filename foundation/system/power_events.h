// Display and sleep notifications of the power monitor.
//
// They come from a source behind IPowerEventSource: logind's PrepareForSleep
// and the ScreenSaver service's ActiveChanged over D-Bus in the application
// (platform/qt, power_dbus), a fake in tests.
#pragma once

#include <functional>
#include <memory>

namespace vorel {

// What the platform reports about power. Dimming is not power saving.
enum class TPowerEvent { peDisplayOff, peDisplayOn, peDisplayDimmed, peSuspend, peResume };

// A source calls its sink on the main thread, from Start until Stop.
class IPowerEventSource {
 public:
  using TSink = std::function<void(TPowerEvent)>;
  virtual ~IPowerEventSource() = default;
  virtual void Start(TSink aSink) = 0;
  virtual void Stop() = 0;
};

// Makes the source that a new power monitor uses; the application installs
// the D-Bus one at start. Without a factory a monitor hears nothing.
using TPowerEventSourceFactory = std::function<std::unique_ptr<IPowerEventSource>()>;
void SetPowerEventSourceFactory(TPowerEventSourceFactory aFactory);
// A source from the installed factory, or null.
std::unique_ptr<IPowerEventSource> MakePowerEventSource();

}  // namespace vorel
