// The template cipher tool on a large page, as users run it: the tool as a
// process (reading the page, encrypting, writing the Base64 file, and back),
// beside OpenSSL's EVP AES-128-CBC with its Base64 encoder on the same bytes
// in memory. After the runs a table gives MB/s (10^6 bytes of page per
// second), the ratio tool / OpenSSL, and the tool's peak resident memory
// against the page's size.
//
// The page is $VOREL_TEMPLATE_BENCH_MB megabytes (default 200), HTML with
// Korean text. Numbers come from an optimised build:
//   cmake --preset release && cmake --build --preset release --target template_cipher_bench
//   build/release/bench/apps/template_cipher_bench
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The compiled-in defaults of the key text and IV (foundation/system/constants.h);
// OpenSSL only needs some 16-byte key and IV for the same amount of work.
const unsigned char kBenchKey[16] = {'0', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                                     'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'};
const unsigned char kBenchIV[16] = {'k', 'e', 'p', '!', 'u', 'r', 'd', '#',
                                    's', 'o', 'l', '^', 'v', 'a', 'm', 'y'};

std::size_t PageBytes() {
  long mb = 200;
  if (const char* e = std::getenv("VOREL_TEMPLATE_BENCH_MB"); e && std::atol(e) > 0)
    mb = std::atol(e);
  return static_cast<std::size_t>(mb) * 1000 * 1000;
}

// The page is written line by line and never held here: the tool is started
// from this process, and a started program's peak memory counts what its
// parent held (Linux carries the parent's high-water mark across the exec).
struct TBenchFiles {
  fs::path dir;
  std::size_t size = 0;
  TBenchFiles() {
    dir = fs::temp_directory_path() / ("vorel_tpl_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string line =
        "<div class=\"msg\"><span class=\"name\">\xEA\xB9\x80\xEC\xB2\xA0\xEC\x88\x98</span>"
        "<p>\xEC\x98\xA4\xEB\x8A\x98 \xED\x9A\x8C\xEC\x9D\x98\xEB\x8A\x94 3\xEC\x8B\x9C"
        "\xEC\x9E\x85\xEB\x8B\x88\xEB\x8B\xA4. see you at 3pm</p></div>\n";
    const std::size_t n = PageBytes();
    std::ofstream out(dir / "page.html", std::ios::binary);
    for (; size + line.size() <= n; size += line.size()) out << line;
    out << std::string(n - size, 'x');
    size = n;
  }
  ~TBenchFiles() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string Page() const {
    std::ifstream in(dir / "page.html", std::ios::binary);
    std::string page(size, '\0');
    in.read(page.data(), static_cast<std::streamsize>(size));
    return page;
  }
};

TBenchFiles& Files() {
  static TBenchFiles f;
  return f;
}

// Runs aWork (which returns the seconds it measured) in a child process, so
// that the page it loads never raises this process's memory; -1 on failure.
template <typename Work>
double InChild(Work&& aWork) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const double seconds = aWork();
    const ssize_t w = ::write(fds[1], &seconds, sizeof seconds);
    ::_exit(w == sizeof seconds ? 0 : 1);
  }
  ::close(fds[1]);
  double seconds = -1;
  if (pid < 0 || ::read(fds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
  ::close(fds[0]);
  int st = 0;
  if (pid > 0) ::waitpid(pid, &st, 0);
  return seconds;
}

struct TRate {
  double bytes = 0, seconds = 0;
  long peakKiB = 0;
};
std::map<std::string, TRate>& Rates() {
  static std::map<std::string, TRate> r;
  return r;
}

// Runs the tool; its peak resident memory in KiB, or -1 when it failed.
long RunTool(const std::vector<std::string>& aArgs) {
  std::vector<std::string> all = {VOREL_TEMPLATE_CIPHER};
  all.insert(all.end(), aArgs.begin(), aArgs.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int st = 0;
  rusage ru{};
  if (wait4(pid, &st, 0, &ru) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
  return ru.ru_maxrss;
}

std::string MaxPageMiB() {
  return std::to_string(PageBytes() / (1 << 20) + 1);
}

// Runs the tool once per iteration (source to destination in the bench
// folder) and books its time and peak memory under aRateName.
void MeasureTool(benchmark::State& state, const char* aRateName, const char* aVerb,
                 const char* aSource, const char* aDestination) {
  TBenchFiles& f = Files();
  TRate& r = Rates()[aRateName];
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const long kib = RunTool({aVerb, (f.dir / aSource).string(), (f.dir / aDestination).string(),
                              "--max-page-mib", MaxPageMiB()});
    r.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (kib < 0) {
      state.SkipWithError("the tool failed");
      break;
    }
    r.bytes += static_cast<double>(f.size);
    r.peakKiB = std::max(r.peakKiB, kib);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.size));
}

void BM_ToolEncrypt(benchmark::State& state) {
  MeasureTool(state, "encrypt tool", "encrypt", "page.html", "page.enc");
}

void BM_ToolDecrypt(benchmark::State& state) {
  TBenchFiles& f = Files();
  if (RunTool({"encrypt", (f.dir / "page.html").string(), (f.dir / "page.enc").string(),
               "--max-page-mib", MaxPageMiB()}) < 0) {
    state.SkipWithError("the tool failed");
    return;
  }
  MeasureTool(state, "decrypt tool", "decrypt", "page.enc", "back.html");
}

// OpenSSL's work for the same page in memory: AES-128-CBC with PKCS #7 and
// the Base64 text, in the same 48 KiB pieces the tool uses.
double OpenSslEncryptSeconds(const std::string& page) {
  constexpr int kPiece = 48 * 1024;
  std::vector<unsigned char> cipher(kPiece + 32), text(kPiece / 3 * 4 + 64);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const auto t0 = std::chrono::steady_clock::now();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kBenchKey, kBenchIV);
  const auto* p = reinterpret_cast<const unsigned char*>(page.data());
  std::size_t at = 0, sum = 0;
  while (at < page.size()) {
    const int len = static_cast<int>(std::min<std::size_t>(kPiece, page.size() - at));
    int out = 0, fin = 0;
    EVP_EncryptUpdate(ctx, cipher.data(), &out, p + at, len);
    at += static_cast<std::size_t>(len);
    if (at == page.size()) EVP_EncryptFinal_ex(ctx, cipher.data() + out, &fin);
    sum += static_cast<std::size_t>(EVP_EncodeBlock(text.data(), cipher.data(), out + fin));
  }
  benchmark::DoNotOptimize(sum);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EVP_CIPHER_CTX_free(ctx);
  return seconds;
}

// Runs one OpenSSL measurement per iteration in a child process (so that the
// tool's peak memory is not counted against this process) and books it under
// aRateName.
void MeasureOpenSslInChild(benchmark::State& state, const char* aRateName,
                           double (*aSeconds)(const std::string&)) {
  TBenchFiles& f = Files();
  TRate& r = Rates()[aRateName];
  for (auto _ : state) {
    const double seconds = InChild([&] { return aSeconds(f.Page()); });
    if (seconds < 0) {
      state.SkipWithError("the measuring process failed");
      break;
    }
    state.SetIterationTime(seconds);
    r.seconds += seconds;
    r.bytes += static_cast<double>(f.size);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.size));
}

void BM_OpenSslEncrypt(benchmark::State& state) {
  MeasureOpenSslInChild(state, "encrypt OpenSSL", OpenSslEncryptSeconds);
}

// And the way back: Base64 decoding and AES-128-CBC decryption.
double OpenSslDecryptSeconds(const std::string& page) {
  constexpr int kPiece = 48 * 1024;
  // The cipher text of the page, as Base64 pieces of 64 KiB.
  std::vector<unsigned char> cipher(page.size() + 16), plain(kPiece + 32);
  int clen = 0, fin = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kBenchKey, kBenchIV);
  EVP_EncryptUpdate(ctx, cipher.data(), &clen, reinterpret_cast<const unsigned char*>(page.data()),
                    static_cast<int>(page.size()));
  EVP_EncryptFinal_ex(ctx, cipher.data() + clen, &fin);
  cipher.resize(static_cast<std::size_t>(clen + fin));
  std::vector<unsigned char> text(cipher.size() / 3 * 4 + 8);
  text.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(text.data(), cipher.data(), static_cast<int>(cipher.size()))));
  std::vector<unsigned char> raw(kPiece + 8);
  const auto t0 = std::chrono::steady_clock::now();
  {
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kBenchKey, kBenchIV);
    constexpr std::size_t kTextPiece = kPiece / 3 * 4;
    std::size_t sum = 0;
    for (std::size_t at = 0; at < text.size(); at += kTextPiece) {
      const int len = static_cast<int>(std::min(kTextPiece, text.size() - at));
      int n = EVP_DecodeBlock(raw.data(), text.data() + at, len);
      if (at + static_cast<std::size_t>(len) == text.size())
        n -= (text[text.size() - 1] == '=') + (text[text.size() - 2] == '=');
      int out = 0;
      EVP_DecryptUpdate(ctx, plain.data(), &out, raw.data(), n);
      sum += static_cast<std::size_t>(out);
    }
    int last = 0;
    EVP_DecryptFinal_ex(ctx, plain.data(), &last);
    benchmark::DoNotOptimize(sum += static_cast<std::size_t>(last));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EVP_CIPHER_CTX_free(ctx);
  return seconds;
}

void BM_OpenSslDecrypt(benchmark::State& state) {
  MeasureOpenSslInChild(state, "decrypt OpenSSL", OpenSslDecryptSeconds);
}

BENCHMARK(BM_ToolEncrypt)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslEncrypt)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolDecrypt)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslDecrypt)->UseManualTime()->Unit(benchmark::kMillisecond);

double MBps(const TRate& r) {
  return r.seconds > 0 ? r.bytes / r.seconds / 1e6 : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double pageMB = static_cast<double>(PageBytes()) / 1e6;
  std::printf("\n%.0f MB page      %12s %12s %8s %14s %10s\n", pageMB, "tool MB/s", "OpenSSL",
              "ratio", "tool peak MB", "peak/page");
  for (const char* way : {"encrypt", "decrypt"}) {
    const TRate& tool = Rates()[std::string(way) + " tool"];
    const TRate& ossl = Rates()[std::string(way) + " OpenSSL"];
    const double peakMB = static_cast<double>(tool.peakKiB) * 1024 / 1e6;
    std::printf("%-16s %12.1f %12.1f %8.2f %14.1f %10.2f\n", way, MBps(tool), MBps(ossl),
                MBps(ossl) > 0 ? MBps(tool) / MBps(ossl) : 0.0, peakMB, peakMB / pageMB);
  }
  std::printf("(the tool's figures include starting it and reading and writing the files)\n");
  return 0;
}
