// File transfer throughput and memory over loopback: the synchronous loaders
// upload a file to the loopback talk server's file server and download it
// again (file-access request, encrypting stream, HTTP), beside the curl
// command-line tool moving the same file to and from the same server (plain
// bytes, no cipher, same headers). After the runs a table gives MB/s (10^6
// bytes of file per second), the ratio ours / curl, and the growth of this
// process's peak resident memory during our transfers of the whole file and
// of a tenth of it: the transfers stream, so the two should be about equal.
//
// The file is $VOREL_FILE_BENCH_MB megabytes (MiB; default 200). Numbers
// come from an optimised build:
//   cmake --preset release && cmake --build --preset release --target file_transfer_bench
//   build/release/bench/comm/file_transfer_bench
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "comm/agents/http_loaders.h"
#include "foundation/crypto/crypto_fmx.h"
#include "tests/comm/noti/talk_server_peer.h"

// The benchmarks share one lazily built world that holds the loopback server, two generated files
// and the result maps. Each throughput benchmark times its transfers with its own steady clock and
// stores a rate under a key such as "ours upload"; the memory benchmark stores peak growth in a
// second map. After the last benchmark, main looks the results up by the same keys, prints them
// and deletes the world, which stops the server and removes the files. The curl runs first obtain
// a file-access grant and turn it into headers, since curl cannot make that request itself.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Text that is not a number makes atol return 0, so it falls back to the default just as zero and
// negative values do. The shift multiplies by 2^20: 200 becomes 209,715,200 bytes.
std::size_t FtbFileBytes() {
  long mb = 200;
  if (const char* e = std::getenv("VOREL_FILE_BENCH_MB"); e && std::atol(e) > 0) mb = std::atol(e);
  return static_cast<std::size_t>(mb) << 20;
}

// Peak resident memory: reset, then read the high-water mark.
void FtbResetPeak() {
  // On Linux, writing 5 here lowers VmHWM to the current resident size, so an earlier benchmark's
  // peak does not count in the next reading. The temporary stream is flushed and closed at the end
  // of this statement, so the reset is requested before the function returns.
  std::ofstream("/proc/self/clear_refs") << "5";
}
// Returns bytes. The kernel reports this line in kB, so after the six characters of the label
// atoll skips the blanks, stops at the unit, and 5120 becomes 5,242,880. The result is 0 if the
// line is not found.
std::int64_t FtbPeak() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  return 0;
}
// The resident size at this moment, parsed the same way; it serves as the baseline from which the
// peak's growth is counted.
std::int64_t FtbRss() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  return 0;
}

// The server, the files and the results, shared by the benchmarks.
struct TFtbWorld {
  talk::test::TalkServerPeer server;
  fs::path dir;
  std::string big, small;  // the whole file and a tenth of it
  std::size_t bigSize = 0, smallSize = 0;
  // Holds the result of the server's start. The constructor goes on either way, so each benchmark
  // has to check this before its first transfer.
  bool ok = false;
  std::map<std::string, double> mbps;
  std::map<std::string, double> peakGrowthMiB;
  int next = 0;

  TFtbWorld() {
    ok = server.Start();
    dir = fs::temp_directory_path() / ("vorel_file_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    bigSize = FtbFileBytes();
    smallSize = bigSize / 10;
    big = (dir / "big.bin").string();
    small = (dir / "small.bin").string();
    Write(big, bigSize);
    Write(small, smallSize);
  }
  // The server stops before the folder goes; the error_code overload keeps a failed removal from
  // throwing out of the destructor.
  ~TFtbWorld() {
    server.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Writes pseudo-random bytes in pieces of 32,768 words, 256 KiB, so the file is never held in
  // memory whole. The default 200 MiB takes 800 pieces; a last piece is cut to the bytes that
  // remain. The fixed seed gives the same contents on every run and makes the small file a prefix
  // of the big one.
  static void Write(const std::string& aPath, std::size_t aSize) {
    std::mt19937_64 rng(5);
    std::vector<std::uint64_t> piece(1 << 15);
    std::ofstream out(aPath, std::ios::binary);
    for (std::size_t done = 0; done < aSize;) {
      for (auto& w : piece) w = rng();
      const std::size_t n = std::min(aSize - done, piece.size() * sizeof(std::uint64_t));
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
      done += n;
    }
  }
  // Sets up an uploader or a downloader, which share these field names. It must run before the
  // Sync call, and aPath decides whether the grant asked for is for upload or download.
  template <class T>
  void Fill(T& aLoader, const char* aPath) {
    aLoader.TalkID = talk::test::kTalkID;
    aLoader.STID = talk::test::kStID;
    aLoader.Authenticator = talk::test::MakeAuthenticator();
    aLoader.SessSecKey = talk::test::kSessKey;
    aLoader.ReqAuthUrl = "http://" + server.Address() + ":7088" + aPath;
  }
  // The counter is shared by all the benchmarks, so each upload gets an id of its own: BENCH1,
  // BENCH2 and so on.
  std::string MsgId() { return "BENCH" + std::to_string(++next); }
  // A file-access grant for curl, by the same request the loaders make.
  bool Grant(const char* aPath, talk::TFileAccessAuth& aAccess) {
    talk::TFileAuthRequester req("http://" + server.Address() + ":7088" + aPath, talk::test::kStID);
    return req.doRequest(talk::test::kTalkID, talk::test::MakeAuthenticator(), talk::test::kSessKey,
                         aAccess);
  }
};

// Built on the first call. The benchmarks call it before their timing loop, so starting the server
// and writing the files stay out of the measured time.
TFtbWorld& World() {
  static TFtbWorld* world = new TFtbWorld;  // freed in main
  return *world;
}

// Finds curl through PATH and waits for it to end, so a caller's clock covers the process from
// start to exit. Returns curl's exit code, or -1 if it could not be started or was ended by a
// signal. The argv pointers refer to the strings in aArgs, which outlive the call.
int FtbRunCurl(const std::vector<std::string>& aArgs) {
  std::vector<char*> argv;
  for (const std::string& a : aArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Builds the header arguments, two per header: "-H" and the line. The file name and id are
// encrypted with the grant's session key, so the headers belong to the grant they were built from.
std::vector<std::string> FtbCurlHeaders(const talk::TFileAccessAuth& aAccess,
                                        const std::string& aMsgId, bool aUpload) {
  using vorel::TVorelCryptoFmx;
  std::vector<std::string> h;
  auto add = [&h](const std::string& aLine) {
    h.push_back("-H");
    h.push_back(aLine);
  };
  if (aUpload) {
    add("Filetype: 2");
    add("Filename: " + TVorelCryptoFmx::AES128CBC_EncryptUrl("big.bin", aAccess.AuthSessKey));
    add("Content-Type: application/x-www-form-urlencoded");
  }
  add("FileID: " + TVorelCryptoFmx::AES128CBC_EncryptUrl(aMsgId, aAccess.AuthSessKey));
  add("AuthID: " + aAccess.AuthId);
  add("AuthKey: " + aAccess.AuthKey);
  // An empty value makes curl leave this header out; otherwise it may announce a large upload with
  // "Expect: 100-continue" and wait for the server's answer, which would count as transfer time.
  add("Expect:");
  return h;
}

void FtbRecord(benchmark::State& state, std::size_t aBytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * aBytes));
}

// ---- Ours

void BM_LoaderUpload(benchmark::State& state) {
  TFtbWorld& w = World();
  if (!w.ok) return state.SkipWithError("talk server did not start");
  double total = 0;
  for (auto _ : state) {
    talk::TClientHttpUploader up;
    w.Fill(up, "/talkex/requpauth");
    // The clock starts after the loader is built and filled, so the table's rate covers the
    // SyncUpload call alone.
    const auto t0 = std::chrono::steady_clock::now();
    if (up.SyncUpload(w.MsgId(), w.big, talk::cFileTypeProfilePicture).empty())
      return state.SkipWithError("upload failed");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  FtbRecord(state, w.bigSize);
  // Three rounds of 209,715,200 bytes in 1.5 s give 419.4 MB/s. A benchmark that returns early
  // never gets here, and its table entry then reads 0.
  w.mbps["ours upload"] = w.bigSize * state.iterations() / total / 1e6;
}

void BM_LoaderDownload(benchmark::State& state) {
  TFtbWorld& w = World();
  if (!w.ok) return state.SkipWithError("talk server did not start");
  talk::TClientHttpUploader up;
  w.Fill(up, "/talkex/requpauth");
  const std::string id = w.MsgId();
  // One untimed upload supplies the id and address that every download round uses.
  const std::string url = up.SyncUpload(id, w.big, talk::cFileTypeProfilePicture);
  if (url.empty()) return state.SkipWithError("upload failed");
  const std::string target = (w.dir / "down.bin").string();
  double total = 0;
  for (auto _ : state) {
    talk::TClientHttpDownloader dn;
    w.Fill(dn, "/talkex/reqdnauth");
    std::string name;
    const auto t0 = std::chrono::steady_clock::now();
    if (!dn.SyncDownload(talk::test::kTalkID, id, url, target, name))
      return state.SkipWithError("download failed");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  FtbRecord(state, w.bigSize);
  w.mbps["ours download"] = w.bigSize * state.iterations() / total / 1e6;
}

// Peak memory growth of an upload and a download of aPath, in MiB.
double FtbPeakGrowth(TFtbWorld& w, const std::string& aPath) {
  // The reset comes first and happens once, so the reading at the end is the higher of the
  // upload's and the download's peaks, not their sum.
  FtbResetPeak();
  const std::int64_t before = FtbRss();
  talk::TClientHttpUploader up;
  w.Fill(up, "/talkex/requpauth");
  const std::string id = w.MsgId();
  const std::string url = up.SyncUpload(id, aPath, talk::cFileTypeProfilePicture);
  talk::TClientHttpDownloader dn;
  w.Fill(dn, "/talkex/reqdnauth");
  std::string name;
  dn.SyncDownload(talk::test::kTalkID, id, url, (w.dir / "mem.bin").string(), name);
  return static_cast<double>(FtbPeak() - before) / (1 << 20);
}

void BM_LoaderPeakMemory(benchmark::State& state) {
  TFtbWorld& w = World();
  if (!w.ok) return state.SkipWithError("talk server did not start");
  for (auto _ : state) {
    // These keys also complete the sentence main prints, "upload and download of the ...".
    w.peakGrowthMiB["tenth of the file"] = FtbPeakGrowth(w, w.small);
    w.peakGrowthMiB["whole file"] = FtbPeakGrowth(w, w.big);
  }
  state.counters["peak_growth_MiB_whole"] = w.peakGrowthMiB["whole file"];
  state.counters["peak_growth_MiB_tenth"] = w.peakGrowthMiB["tenth of the file"];
}

// ---- curl, the same file, the same server

void BM_CurlUpload(benchmark::State& state) {
  TFtbWorld& w = World();
  if (!w.ok) return state.SkipWithError("talk server did not start");
  double total = 0;
  for (auto _ : state) {
    talk::TFileAccessAuth access;
    // The grant and the headers are made before the clock starts, so curl's time holds its process
    // start and the transfer, not the access request.
    if (!w.Grant("/talkex/requpauth", access)) return state.SkipWithError("no grant");
    // With -T curl streams the file from disk, and -X replaces the PUT it would otherwise send.
    // The -f option turns an HTTP error status into a non-zero exit code, which the check below
    // relies on.
    std::vector<std::string> args = {"curl", "-s",   "-f", "-o", "/dev/null",
                                     "-X",   "POST", "-T", w.big};
    for (const std::string& a : FtbCurlHeaders(access, w.MsgId(), true)) args.push_back(a);
    args.push_back(access.UpUrl);
    const auto t0 = std::chrono::steady_clock::now();
    if (FtbRunCurl(args) != 0) return state.SkipWithError("curl upload failed");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  FtbRecord(state, w.bigSize);
  w.mbps["curl upload"] = w.bigSize * state.iterations() / total / 1e6;
}

void BM_CurlDownload(benchmark::State& state) {
  TFtbWorld& w = World();
  if (!w.ok) return state.SkipWithError("talk server did not start");
  talk::TClientHttpUploader up;
  w.Fill(up, "/talkex/requpauth");
  const std::string id = w.MsgId();
  const std::string url = up.SyncUpload(id, w.big, talk::cFileTypeProfilePicture);
  if (url.empty()) return state.SkipWithError("upload failed");
  const std::string target = (w.dir / "curl_down.bin").string();
  double total = 0;
  for (auto _ : state) {
    talk::TFileAccessAuth access;
    if (!w.Grant("/talkex/reqdnauth", access)) return state.SkipWithError("no grant");
    std::vector<std::string> args = {"curl", "-s", "-f", "-o", target};
    // The id must be the one the file was uploaded under. The grant supplies only the headers
    // here; the address comes from the upload.
    for (const std::string& a : FtbCurlHeaders(access, id, false)) args.push_back(a);
    args.push_back(url);
    const auto t0 = std::chrono::steady_clock::now();
    if (FtbRunCurl(args) != 0) return state.SkipWithError("curl download failed");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  FtbRecord(state, w.bigSize);
  w.mbps["curl download"] = w.bigSize * state.iterations() / total / 1e6;
}

// Real time is needed because the default CPU time leaves out work done in the curl process. The
// fixed count keeps the library from calling a benchmark repeatedly to find a suitable number of
// rounds, which would repeat the preparing uploads too.
BENCHMARK(BM_LoaderUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoaderDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoaderPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // If a filter left out every benchmark, this call builds the world and the table shows zeros.
  TFtbWorld& w = World();
  std::printf("\nfile of %.1f MiB over loopback (MB/s = 10^6 bytes of file per second)\n",
              w.bigSize / 1048576.0);
  for (const char* dir : {"upload", "download"}) {
    const double ours = w.mbps["ours " + std::string(dir)];
    const double curl = w.mbps["curl " + std::string(dir)];
    // With ours at 300 and curl at 400 this prints 75.0 %; a missing curl rate prints 0 instead of
    // dividing by zero.
    std::printf("%-9s ours %8.1f MB/s   curl %8.1f MB/s   ours/curl %5.1f %%\n", dir, ours, curl,
                curl > 0 ? 100.0 * ours / curl : 0.0);
  }
  for (const auto& [what, mib] : w.peakGrowthMiB)
    std::printf("peak resident growth, upload and download of the %s: %.1f MiB\n", what.c_str(),
                mib);
  // The world lives on the heap, so its destructor runs only through this delete, after the last
  // use of w.
  delete &w;
  return 0;
}
