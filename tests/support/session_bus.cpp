#include "tests/support/session_bus.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorel::test {

TSessionBus::TSessionBus() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address", nullptr};
  if (::posix_spawnp(&FPid, "dbus-daemon", &fa, nullptr, const_cast<char**>(argv), environ) != 0)
    FPid = 0;
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  // The daemon prints its address when it listens; end of file first means
  // it did not start.
  char c;
  while (FPid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') FAddress += c;
  ::close(fds[0]);
}

TSessionBus::~TSessionBus() {
  if (FPid <= 0) return;
  ::kill(FPid, SIGTERM);
  ::waitpid(FPid, nullptr, 0);
}

}  // namespace vorel::test
