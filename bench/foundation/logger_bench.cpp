// Logger throughput from 8 threads.
//
// BM_AddLog: what a caller pays per line while 8 threads log at once (the
// ring absorbs bursts; once it is full, lines are dropped rather than waited
// for, so "dropped" says how much of the offered load the writer could not
// keep up with). BM_BurstToDisk: 8 threads log a burst of 1,024 lines in all
// and the logger is stopped, which drains the ring: lines on disk per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/runtime/logger.h"

namespace {

namespace fs = std::filesystem;
using namespace vorel;

const std::string kText =
    "TTalkMgr.doActivate / Exception : socket closed by peer while reading the reply body";

fs::path BenchDir(const char* name) {
  return fs::temp_directory_path() / ("vorel_bench_" + std::to_string(::getpid()) + "_" + name);
}

// The lines in the day files of a log folder.
uint64_t LinesIn(const fs::path& aDir) {
  uint64_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(aDir, ec)) {
    std::ifstream in(e.path(), std::ios::binary);
    for (std::string line; std::getline(in, line);) ++n;
  }
  return n;
}

void BM_AddLog(benchmark::State& state) {
  const fs::path dir = BenchDir("addlog");
  if (state.thread_index() == 0) {
    fs::remove_all(dir);
    InitLogger(dir.string(), 1000, 0, 1034, lolDebug);
    ReSizeLoggerBuffer(10485760);
  }
  for (auto _ : state) AddLog(lolWarn, kText);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    DeinitLogger();
    // Every thread runs as many iterations; what is not on disk was dropped.
    const double offered = static_cast<double>(state.iterations()) * state.threads();
    const double written = static_cast<double>(LinesIn(dir));
    state.counters["dropped"] = offered > 0 ? (offered - written) / offered : 0;
    fs::remove_all(dir);
  }
}
BENCHMARK(BM_AddLog)->Threads(8)->UseRealTime();

void BM_BurstToDisk(benchmark::State& state) {
  const fs::path dir = BenchDir("burst");
  constexpr int kThreads = 8, kPerThread = 128;
  uint64_t written = 0;
  for (auto _ : state) {
    fs::remove_all(dir);
    InitLogger(dir.string(), 1000, 0, 1034, lolDebug);
    ReSizeLoggerBuffer(10485760);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([] {
        for (int i = 0; i < kPerThread; ++i) AddLog(lolWarn, kText);
      });
    for (auto& t : threads) t.join();
    DeinitLogger();
    state.PauseTiming();
    written += LinesIn(dir);
    state.ResumeTiming();
  }
  fs::remove_all(dir);
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(written), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BurstToDisk)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
