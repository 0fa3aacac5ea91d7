// Places its heap in huge pages as the messenger does first in main(), then
// reports what it sees, one "key value" line each, and "READY":
//   placed <0|1> [why]       the first call's result (why, when not placed)
//   range <begin> <end>      the advised part (hex)
//   aligned <0|1>            both ends on 2 MiB boundaries
//   advised <0|1>            the kernel's mapping of the range is advised
//                            for huge pages ("hg" among its flags)
//   small <inside> <of>      small blocks made on this thread in the range
//   thread <inside> <of>     small blocks made on another thread in the range
//   large <0|1>              a 1 MiB block in the range (not a mapping of its own)
//   again <0|1> [why]        a second call's result
//   intact <0|1>             every block still holds what was written to it
// Usage: huge_heap_peer <reserve in MiB>
// Built without the sanitizers (their allocators replace the one placed).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/runtime/huge_heap.h"

namespace {

bool Inside(const void* p, const vorel::THugeHeap& h) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  return a >= h.Begin && a < h.End;
}

// The flags of the kernel's mapping that holds aAddr ("" when none does).
std::string MappingFlags(std::uintptr_t aAddr, std::uintptr_t& aMapEnd) {
  std::ifstream smaps("/proc/self/smaps");
  bool holds = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
      holds = aAddr >= from && aAddr < to;
      if (holds) aMapEnd = to;
      continue;
    }
    if (holds && line.rfind("VmFlags:", 0) == 0) return line.substr(8);
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  vorel::THugeHeapSettings settings;
  if (argc > 1) settings.Reserve = std::strtoull(argv[1], nullptr, 10) << 20;
  const vorel::THugeHeap heap = vorel::PlaceHeapInHugePages(settings);
  std::printf("placed %d%s%s\n", heap.Placed ? 1 : 0, heap.Why.empty() ? "" : " ",
              heap.Why.c_str());
  std::printf("range %jx %jx\n", static_cast<std::uintmax_t>(heap.Begin),
              static_cast<std::uintmax_t>(heap.End));
  const std::uintptr_t huge = std::uintptr_t(2) << 20;
  std::printf("aligned %d\n", heap.Begin % huge == 0 && heap.End % huge == 0 ? 1 : 0);
  std::uintptr_t mapEnd = 0;
  const std::string flags = heap.Placed ? MappingFlags(heap.Begin, mapEnd) : "";
  std::printf("advised %d\n", flags.find(" hg") != std::string::npos && mapEnd >= heap.End ? 1 : 0);

  std::vector<unsigned char*> blocks;
  int inside = 0;
  for (int i = 0; i < 2000; ++i) {
    auto* p = static_cast<unsigned char*>(std::malloc(64 + i % 200));
    std::memset(p, i & 0xFF, 64);
    inside += Inside(p, heap) ? 1 : 0;
    blocks.push_back(p);
  }
  std::printf("small %d %zu\n", inside, blocks.size());
  int threadInside = 0;
  std::vector<unsigned char*> threadBlocks;
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      auto* p = static_cast<unsigned char*>(std::malloc(100));
      std::memset(p, 0xA5, 100);
      threadInside += Inside(p, heap) ? 1 : 0;
      threadBlocks.push_back(p);
    }
  });
  worker.join();
  std::printf("thread %d %zu\n", threadInside, threadBlocks.size());
  auto* large = static_cast<unsigned char*>(std::malloc(size_t(1) << 20));
  std::memset(large, 0x5A, size_t(1) << 20);
  std::printf("large %d\n", Inside(large, heap) ? 1 : 0);
  const vorel::THugeHeap again = vorel::PlaceHeapInHugePages(settings);
  std::printf("again %d%s%s\n", again.Placed ? 1 : 0, again.Why.empty() ? "" : " ",
              again.Why.c_str());

  bool intact = large[0] == 0x5A && large[(size_t(1) << 20) - 1] == 0x5A;
  for (size_t i = 0; i < blocks.size(); ++i)
    intact = intact && blocks[i][0] == (i & 0xFF) && blocks[i][63] == (i & 0xFF);
  for (auto* p : threadBlocks) intact = intact && p[0] == 0xA5 && p[99] == 0xA5;
  std::printf("intact %d\n", intact ? 1 : 0);
  for (auto* p : blocks) std::free(p);
  for (auto* p : threadBlocks) std::free(p);
  std::free(large);
  std::printf("READY\n");
  std::fflush(stdout);
  return 0;
}
