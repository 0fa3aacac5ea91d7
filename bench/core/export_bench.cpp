// HTML export of one room of 100,000 written messages from the encrypted
// database (each body decrypted, escaped and streamed to the page), beside
// the baseline of writing the same page bytes with plain fwrite in 64 KiB
// pieces. Goal: at least 50,000 messages a second, with memory that does
// not grow with the room.
//
// Memory: the process's peak resident set is measured while the export runs
// (its peak is reset just before), and the same export of a tenth of the room
// runs first; "flat" means the big room's growth is within the small room's
// growth plus the database's page-cache budget, not proportional to the room
// (a page built in memory would add its whole size, about 30 MB here).
//
// VOREL_BENCH_EXPORT_MSGS overrides the message count (the CTest smoke run
// uses a small one).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/db/db_mgr.h"
#include "core/export/export_data.h"
#include "core/export/export_work.h"
#include "core/rooms/msg_body_crypto.h"
#include "tests/core/db/db_test_util.h"

namespace {

using talk::TJson;
using talk::testing::DbAccount;
using talk::testing::ScratchDb;

int ExportMessageCount() {
  const char* env = std::getenv("VOREL_BENCH_EXPORT_MSGS");
  return env ? std::max(100, std::atoi(env)) : 100000;
}

constexpr double kExportMiB = 1024.0 * 1024.0;
constexpr const char* kBigRoom = "RM$AB12big";
constexpr const char* kSmallRoom = "RM$AB12small";
constexpr const char* kExportMe = "AB12#kim";

std::int64_t ExportPeakRss() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  return 0;
}
std::int64_t ExportCurrentRss() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  return 0;
}
void ExportResetPeakRss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct ExportFixture {
  std::unique_ptr<ScratchDb> scratch;
  std::string outDir;
  int big = 0;
  int small = 0;
};

void FillRoom(talk::TDbMgr& aDb, const std::string& aRoom, int aCount, const char* aTag) {
  static constexpr const char* kTexts[] = {
      "회의는 3시에 시작합니다 <agenda> & notes", "Lunch at 12? \"the usual\" place",
      "release 2.4 is out; see the notes", "예산 보고서를 보냈습니다"};
  std::vector<std::pair<std::string, TJson>> page;
  for (int i = 0; i < aCount; ++i) {
    char id[64];
    std::snprintf(id, sizeof id, "ID%s%09d", aTag, i);
    char date[40];
    std::snprintf(date, sizeof date, "2024-%02d-%02d %02d:%02d:%02d.%03d", 1 + (i / 2678400) % 12,
                  1 + (i / 86400) % 28, (i / 3600) % 24, (i / 60) % 60, i % 60, i % 1000);
    const bool mine = i % 3 == 0;
    TJson m = {
        {"id", id}, {"from", mine ? kExportMe : "CD34#lee"}, {"fromn", mine ? "Kim" : "Lee"}};
    m["stid"] = "S1";
    m["to"] = "x";
    m["scmd"] = "wr";
    m["type"] = "TEXT";
    m["body"] = std::string(kTexts[i % 4]) + " #" + std::to_string(i);
    m["rcnt"] = 0;
    m["date"] = date;
    talk::EncryptJsonBodyField(m, "");
    page.emplace_back(aRoom, std::move(m));
    if (page.size() == 1000 || i + 1 == aCount) {
      if (!aDb.insertTalkMsgPage(page, talk::msSendOK)) std::abort();
      page.clear();
    }
  }
}

ExportFixture* gExportFx = nullptr;  // made on first use, freed by main

ExportFixture& Fixture() {
  if (!gExportFx) {
    auto* fx = new ExportFixture;
    fx->scratch = std::make_unique<ScratchDb>(
        DbAccount{.TalkId = "AB12", .UUID = "bench-uuid", .UserId = "kim"},
        std::filesystem::temp_directory_path());
    if (!fx->scratch->Open()) std::abort();
    fx->big = ExportMessageCount();
    fx->small = std::max(10, fx->big / 10);
    FillRoom(*fx->scratch->db, kBigRoom, fx->big, "B");
    FillRoom(*fx->scratch->db, kSmallRoom, fx->small, "S");
    fx->outDir = fx->scratch->Path() + "out";
    std::filesystem::create_directories(fx->outDir);
    gExportFx = fx;
  }
  return *gExportFx;
}

struct ExportRun {
  double seconds = 0;
  std::int64_t rssGrowth = 0;
  std::size_t bytes = 0;
};

ExportRun RunExport(const char* aRoom, const std::string& aName) {
  ExportFixture& fx = Fixture();
  ExportRun run;
  const std::int64_t before = ExportCurrentRss();
  ExportResetPeakRss();
  const auto t0 = std::chrono::steady_clock::now();
  {
    talk::TExportMsgData page(fx.outDir, kExportMe, aName, "bench", false);
    talk::ExportRoomMsg2(*fx.scratch->db, page, aRoom, "", nullptr, nullptr);
    if (!page.Save()) std::abort();
    run.bytes = page.BytesWritten();
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.rssGrowth = ExportPeakRss() - before;
  return run;
}

double gExportBest = 0;  // seconds of the best big-room export
double gFwriteBest = 0;  // seconds of the best baseline write
std::int64_t gSmallGrowth = 0;
std::int64_t gBigGrowth = 0;

void BM_ExportRoom(benchmark::State& state) {
  ExportFixture& fx = Fixture();
  const ExportRun warm = RunExport(kSmallRoom, "small");  // the small room first
  gSmallGrowth = warm.rssGrowth;
  ExportRun last;
  for (auto _ : state) {
    last = RunExport(kBigRoom, "big");
    state.SetIterationTime(last.seconds);
    if (gExportBest == 0 || last.seconds < gExportBest) gExportBest = last.seconds;
    gBigGrowth = std::max(gBigGrowth, last.rssGrowth);
  }
  state.SetItemsProcessed(state.iterations() * fx.big);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * last.bytes));
  state.counters["msgs_per_s"] = fx.big / gExportBest;
  state.counters["page_MiB"] = static_cast<double>(last.bytes) / kExportMiB;
  state.counters["rss_growth_small_MiB"] = static_cast<double>(gSmallGrowth) / kExportMiB;
  state.counters["rss_growth_big_MiB"] = static_cast<double>(gBigGrowth) / kExportMiB;
  const std::int64_t allowed = gSmallGrowth + talk::kDbCacheBytes + (std::int64_t{8} << 20);
  if (gBigGrowth > allowed)
    state.SkipWithError("memory grew with the room beyond the page-cache budget");
}
BENCHMARK(BM_ExportRoom)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same bytes, written with plain fwrite in 64 KiB pieces.
void BM_PlainFwriteBaseline(benchmark::State& state) {
  ExportFixture& fx = Fixture();
  std::string page;
  {
    std::ifstream in(fx.outDir + "/big.html", std::ios::binary);
    page.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (page.empty()) {
    RunExport(kBigRoom, "big");
    std::ifstream in(fx.outDir + "/big.html", std::ios::binary);
    page.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string path = fx.outDir + "/plain.html";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (std::size_t off = 0; off < page.size(); off += 65536)
      std::fwrite(page.data() + off, 1, std::min<std::size_t>(65536, page.size() - off), f);
    std::fclose(f);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    if (gFwriteBest == 0 || s < gFwriteBest) gFwriteBest = s;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_PlainFwriteBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gExportBest > 0) {
    const int n = Fixture().big;
    std::printf("\nexport: %d messages in %.3f s = %.0f messages/s (goal >= 50000)\n", n,
                gExportBest, n / gExportBest);
    if (gFwriteBest > 0)
      std::printf("plain fwrite of the same page: %.3f s; export / fwrite time = %.1fx\n",
                  gFwriteBest, gExportBest / gFwriteBest);
    std::printf("peak RSS growth: small room (%d msgs) %.1f MiB, big room %.1f MiB\n",
                Fixture().small, gSmallGrowth / kExportMiB, gBigGrowth / kExportMiB);
  }
  delete gExportFx;  // removes the scratch database and the pages
  return 0;
}
