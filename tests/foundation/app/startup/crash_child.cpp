// A child that fails on purpose after turning the crash traces on:
//   crash_child <dir> throw         an exception escapes main
//   crash_child <dir> thread-throw  an exception escapes a worker thread
//   crash_child <dir> segv          a write to an inaccessible page
#include <sys/mman.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/system/stack_trace.h"

namespace {

[[noreturn]] void ThrowFromWorker() {
  throw std::runtime_error("worker failed on purpose");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  vorel::InitStackTraceLog(true, argv[1], nullptr);
  const std::string mode = argv[2];
  if (mode == "throw") throw std::runtime_error("main failed on purpose");
  if (mode == "thread-throw") {
    std::thread t(ThrowFromWorker);
    t.join();
  }
  if (mode == "segv") {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  }
  return 3;
}
