// A private Xvfb for a test program or benchmark: started on a free display
// number (Xvfb picks it and reports it on a pipe), stopped with the object.
//
// A desktop session has a session bus beside its display. Where the
// environment names none, the object starts a private one and sets
// DBUS_SESSION_BUS_ADDRESS for the process and the programs it starts (and
// unsets it when it stops): without an address, every Qt program that
// draws on the display looks for a bus by forking a helper (libdbus's
// autolaunch) from a thread, and in a sanitizer build that child can hang
// for good on a lock another thread held at the fork, leaving the program
// without a window.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "tests/support/session_bus.h"

namespace vorel::test {

class TXvfb {
 public:
  // aGeometry: the screen, as "1280x1024x24". When Xvfb does not start,
  // says so on stderr; with VOREL_REQUIRE_XVFB=1 (the test command sets it)
  // it then ends the program with status 1, so that no caller goes on
  // without a display.
  explicit TXvfb(const std::string& aGeometry);
  ~TXvfb();
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  // ":N", or empty when Xvfb did not start within 20 s.
  const std::string& Display() const { return FDisplay; }

 private:
  void Start(const std::string& aGeometry);
  pid_t FPid = 0;
  std::string FDisplay;
  std::unique_ptr<TSessionBus> FBus;
};

}  // namespace vorel::test
