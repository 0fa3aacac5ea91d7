// How fast the receive thread takes lines off its socket. 256 KiB of typical
// server lines (about 40 bytes each) cross a socket pair; per iteration the
// control's buffered reader and, as the baseline, one receive call per byte
// (how lines used to be read, about 117 KB/s) read the same bytes.
// Counters: MB/s of each, and "ratio", buffered over byte-per-call.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "telephony/line_socket.h"

namespace {

std::string ServerLines() {
  std::string bytes;
  for (int i = 0; bytes.size() < (256u << 10); ++i)
    bytes += "RINGEVENT|" + std::to_string(1000 + i % 9000) + "|0212345678|IN|ringing\r\n";
  return bytes;
}

// The baseline: one byte per receive call, the same line rules.
int ReadLineBytewise(int fd, std::string& line, std::size_t maxBytes) {
  line.clear();
  while (line.size() < maxBytes) {
    char c;
    ssize_t n = recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return halvex::kReadError;
    if (n == 0) {
      if (line.empty()) return halvex::kReadClosed;
      break;
    }
    if (c == '\n' || c == '\r' || c == '\0') break;
    line += c;
  }
  return static_cast<int>(line.size()) + 1;
}

// Seconds to read every line of `bytes` through a fresh socket pair.
template <typename ReadFn>
double TimeReading(const std::string& bytes, ReadFn read) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  std::thread writer([&] {
    halvex::SendAll(sv[0], bytes, 0);
    close(sv[0]);
  });
  auto t0 = std::chrono::steady_clock::now();
  std::size_t lines = read(sv[1]);
  auto t1 = std::chrono::steady_clock::now();
  writer.join();
  close(sv[1]);
  benchmark::DoNotOptimize(lines);
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_ReadServerLines(benchmark::State& state) {
  const std::string bytes = ServerLines();
  double buffered = 0, bytewise = 0;
  for (auto _ : state) {
    buffered += TimeReading(bytes, [](int fd) {
      halvex::CLineReader reader(fd);
      std::string line;
      int error = 0;
      std::size_t n = 0;
      while (reader.ReadLine(line, halvex::kMaxReadLine, error) > 0) ++n;
      return n;
    });
    bytewise += TimeReading(bytes, [](int fd) {
      std::string line;
      std::size_t n = 0;
      while (ReadLineBytewise(fd, line, halvex::kMaxReadLine) > 0) ++n;
      return n;
    });
  }
  const double mb =
      static_cast<double>(bytes.size()) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["buffered_MBps"] = buffered > 0 ? mb / buffered : 0;
  state.counters["bytewise_MBps"] = bytewise > 0 ? mb / bytewise : 0;
  state.counters["ratio"] = buffered > 0 ? bytewise / buffered : 0;
}
BENCHMARK(BM_ReadServerLines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
