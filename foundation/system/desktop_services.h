// Desktop services that need the display: flashing a window to ask for the
// user's attention, and the time since the last keyboard or mouse input.
//
// The layers below the user interface call them through these interfaces;
// the Qt layer (platform/qt/desktop_services_qt.h) installs the real ones at
// start-up, and tests install fakes. Without one, flashing does nothing and
// the idle time is 0.
#pragma once

#include <cstdint>

namespace vorel {

class IWindowFlasher {
 public:
  virtual ~IWindowFlasher() = default;
  // Flashes the window (native handle) until Stop or until it is activated.
  virtual void Start(uintptr_t aHandle) = 0;
  virtual void Stop(uintptr_t aHandle) = 0;
};

class IIdleTimeSource {
 public:
  virtual ~IIdleTimeSource() = default;
  // Whole seconds since the last keyboard or mouse input.
  virtual uint32_t IdleSeconds() = 0;
};

// The caller keeps ownership; nullptr removes it. Install at start-up on the
// main thread.
void SetWindowFlasher(IWindowFlasher* aFlasher);
void SetIdleTimeSource(IIdleTimeSource* aSource);
IWindowFlasher* WindowFlasher();
IIdleTimeSource* IdleTimeSource();

// The installed source's idle time; 0 without one.
uint32_t GetIdleSeconds();

}  // namespace vorel
