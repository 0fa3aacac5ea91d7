// A private D-Bus session bus (dbus-daemon) for a test program or benchmark,
// as a desktop session has one: started with the object, stopped with it.
#pragma once

#include <sys/types.h>

#include <string>

namespace vorel::test {

class TSessionBus {
 public:
  TSessionBus();
  ~TSessionBus();
  TSessionBus(const TSessionBus&) = delete;
  TSessionBus& operator=(const TSessionBus&) = delete;

  // Whether dbus-daemon could be started at all (it is installed).
  bool Installed() const { return FPid > 0; }
  // The bus address for DBUS_SESSION_BUS_ADDRESS; empty when the daemon did
  // not start.
  const std::string& Address() const { return FAddress; }

 private:
  pid_t FPid = 0;
  std::string FAddress;
};

}  // namespace vorel::test
