// Copies of one executable for the duplicate-process test (never the test
// binary itself, so that parallel tests are not ended):
//   dup_proc_helper sleep          prints "ready", then sleeps up to 60 s
//   dup_proc_helper stubborn       the same, ignoring SIGTERM
//   dup_proc_helper kill <ms>      ends the other copies, <ms> between rounds
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "foundation/system/proc_utils.h"

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "sleep") == 0 || std::strcmp(argv[1], "stubborn") == 0)) {
    if (std::strcmp(argv[1], "stubborn") == 0) ::signal(SIGTERM, SIG_IGN);
    std::printf("ready\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "kill") == 0) {
    vorel::TKillDupTimes times;
    times.Pause = std::chrono::milliseconds(std::atoi(argv[2]));
    times.TermGrace = std::chrono::milliseconds(300);
    vorel::KillDuplicatedProc(times);
    std::printf("done\n");
    return 0;
  }
  return 2;
}
