#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace vorel::test {

TXvfb::TXvfb(const std::string& aGeometry) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) {
    FBus = std::make_unique<TSessionBus>();
    if (!FBus->Address().empty())
      ::setenv("DBUS_SESSION_BUS_ADDRESS", FBus->Address().c_str(), 1);
    else
      FBus.reset();
  }
  // Two servers starting at once can both pick the same free display; the
  // loser exits without printing a number, so a start is tried a few times.
  for (int attempt = 0; attempt < 3 && FDisplay.empty(); ++attempt) {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      ::waitpid(FPid, nullptr, 0);
      FPid = 0;
    }
    Start(aGeometry);
  }
  if (!FDisplay.empty()) return;
  // Said aloud: a caller may go on without a display (the offscreen
  // platform), which would otherwise pass as green or skipped tests.
  const char* required = std::getenv("VOREL_REQUIRE_XVFB");
  if (required && std::string(required) == "1") {
    std::fputs("Xvfb did not start, and VOREL_REQUIRE_XVFB=1 requires it: failing.\n", stderr);
    std::exit(1);
  }
  std::fputs("Xvfb did not start; tests that need a display run without one.\n", stderr);
}

void TXvfb::Start(const std::string& aGeometry) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string geometry = aGeometry;
  // -noreset: the server keeps running when its last client leaves, so a
  // test that connects right after another disconnected finds it ready.
  const char* argv[] = {"Xvfb", "-displayfd", "3",         "-screen", "0",    geometry.c_str(),
                        "-br",  "-noreset",   "-nolisten", "tcp",     nullptr};
  const bool started =
      ::posix_spawnp(&FPid, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (!started) {
    FPid = 0;
    ::close(fds[0]);
    return;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (!number.empty()) FDisplay = ":" + number;
}

TXvfb::~TXvfb() {
  if (FBus) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (FPid > 0) {
    // Xvfb can miss a SIGTERM that lands just before it waits for clients
    // (seen: the server kept waiting and the suite hung at its end), so the
    // signal is sent again each second, and after five the server is killed.
    for (int tick = 0; tick < 50; ++tick) {
      if (tick % 10 == 0) ::kill(FPid, SIGTERM);
      if (::waitpid(FPid, nullptr, WNOHANG) == FPid) return;
      ::usleep(100 * 1000);
    }
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
}

}  // namespace vorel::test
