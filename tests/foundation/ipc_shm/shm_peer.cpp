// The other process of the shared-memory tests. It opens the block named on
// its command line (64 bytes, with the event) and then, by mode:
//   count <name> <n>  n times: takes the mutex, adds 1 to the 64-bit counter
//                     at offset 0 in two steps (read, yield, write), releases;
//                     prints "DONE"
//   die <name>        takes the mutex, prints "LOCKED" and ends holding it
//   hold <name> <ms>  takes the mutex, prints "LOCKED", keeps it <ms>,
//                     releases it and prints "RELEASED"
//   wait <name> <n>   n times: waits for the event (10 s at most) and adds 1
//                     to the counter at offset 8 under the mutex; prints
//                     "WOKE <k>" after each and "TIMEOUT" when a wait runs out
// Every mode prints "READY" once the block is open.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/ipc/mem_map.h"

namespace {

void Say(const std::string& aLine) {
  std::printf("%s\n", aLine.c_str());
  std::fflush(stdout);
}

uint64_t* Counter(vorel::TSharedMemMap& aMap, int aOffset) {
  return reinterpret_cast<uint64_t*>(static_cast<char*>(aMap.Memory) + aOffset);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const int n = argc > 3 ? std::atoi(argv[3]) : 0;
  vorel::TSharedMemMap map(argv[2], 64, true);
  if (!map.Memory) {
    Say("OPEN FAILED");
    return 1;
  }
  Say("READY");
  if (mode == "count") {
    for (int i = 0; i < n; ++i) {
      if (map.Lock(vorel::kWaitInfinite) != vorel::kWaitObject0) return 3;
      volatile uint64_t* c = Counter(map, 0);
      const uint64_t v = *c;
      std::this_thread::yield();
      *c = v + 1;
      map.Unlock();
    }
    Say("DONE");
  } else if (mode == "die") {
    if (map.Lock(vorel::kWaitInfinite) == vorel::kWaitFailed) return 3;
    Say("LOCKED");
    ::_exit(0);
  } else if (mode == "hold") {
    if (map.Lock(vorel::kWaitInfinite) == vorel::kWaitFailed) return 3;
    Say("LOCKED");
    std::this_thread::sleep_for(std::chrono::milliseconds(n));
    map.Unlock();
    Say("RELEASED");
  } else if (mode == "wait") {
    for (int i = 1; i <= n; ++i) {
      if (map.WaitEvent(10000) != vorel::kWaitObject0) {
        Say("TIMEOUT");
        return 4;
      }
      map.Lock(vorel::kWaitInfinite);
      *Counter(map, 8) += 1;
      map.Unlock();
      Say("WOKE " + std::to_string(i));
    }
  }
  return 0;
}
