// A stand-in for the outside dialer program, for the dialer bridge's tests.
//
// Started by the bridge (any arguments but "--serve"), it writes what it was
// given to "fake_dialer.out" in its working folder and ends:
//   "ARGC <n>", one "ARG <argument>" per argument, "CWD <working folder>".
// Started as "--serve <block name> [<wait ms>]" by a test, it opens the
// block (86 bytes, with its event), prints "READY", waits for the event,
// takes the mutex, prints "RECORD <the 43 bytes in hexadecimal>" and ends;
// "TIMEOUT" when no event comes within the wait (10 s by default).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/ipc/mem_map.h"

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--serve") {
    const uint32_t waitMs = argc >= 4 ? static_cast<uint32_t>(std::atoi(argv[3])) : 10000;
    vorel::TSharedMemMap map(argv[2], 86, true);
    if (!map.Memory) {
      std::printf("OPEN FAILED\n");
      return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    const uint32_t woke = map.WaitEvent(waitMs);
    if (woke == vorel::kWaitFailed) {
      std::printf("NO EVENT\n");
      return 1;
    }
    if (woke != vorel::kWaitObject0) {
      std::printf("TIMEOUT\n");
      return 4;
    }
    if (map.Lock(1000) != vorel::kWaitObject0) {
      std::printf("LOCK FAILED\n");
      return 5;
    }
    std::string hex;
    const auto* bytes = static_cast<const unsigned char*>(map.Memory);
    for (int i = 0; i < 43; ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", bytes[i]);
      hex += b;
    }
    map.Unlock();
    std::printf("RECORD %s\n", hex.c_str());
    return 0;
  }
  char cwd[4096] = {};
  if (!::getcwd(cwd, sizeof cwd - 1)) return 2;
  std::ofstream out(std::string(cwd) + "/fake_dialer.out", std::ios::app);
  out << "ARGC " << argc - 1 << "\n";
  for (int i = 1; i < argc; ++i) out << "ARG " << argv[i] << "\n";
  out << "CWD " << cwd << "\n";
  return out ? 0 : 3;
}
