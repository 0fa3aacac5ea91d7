// A private PulseAudio server for a test program: its own runtime folder and
// socket, no session bus, a null sink and a null source (so that playback and
// recording devices exist without hardware). Stopped and its folder removed
// with the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorel::test {

class TPulseServer {
 public:
  // aModules: extra "-L" module lines after the defaults, e.g.
  // "module-null-sink sink_name=second".
  explicit TPulseServer(const std::vector<std::string>& aModules = {});
  ~TPulseServer();
  TPulseServer(const TPulseServer&) = delete;
  TPulseServer& operator=(const TPulseServer&) = delete;

  // "unix:<socket>" for PULSE_SERVER; empty when the server did not come up
  // within 15 s (Error() says why).
  const std::string& Address() const { return FAddress; }
  const std::string& Error() const { return FError; }

 private:
  pid_t FPid = 0;
  std::string FDir, FAddress, FError;
};

}  // namespace vorel::test
