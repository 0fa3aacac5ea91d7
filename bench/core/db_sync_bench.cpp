// Message sync into the local database: 100,000 messages through
// insertTalkMsg (the view, its triggers and the FTS3 table) in synced pages of
// 100, and an FTS3 search over them.
//
// Built twice: db_sync_bench on SQLCipher (AES-128 pages) and
// db_sync_plain_bench on the system SQLite without encryption, which shows
// what the encryption costs. Two binaries because both libraries export the
// same sqlite3_* names.
//
// VOREL_BENCH_DB_MSGS overrides the message count (the CTest smoke run uses a
// small one).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/db/db_mgr.h"
#include "tests/core/db/db_test_util.h"

namespace {

using talk::TJson;
using talk::testing::DbAccount;
using talk::testing::ScratchDb;

int MessageCount() {
  const char* env = std::getenv("VOREL_BENCH_DB_MSGS");
  return env ? std::max(100, std::atoi(env)) : 100000;
}

constexpr int kPageSize = 100;
constexpr const char* kWords[] = {"meeting", "report", "lunch", "release", "budget", "회의",
                                  "보고서",  "점심",   "배포",  "예산",    "review", "deadline"};

// A new database, opened. In the system's temporary folder, not on the
// tests' tmpfs: the commits' syncs are part of what a sync costs.
std::unique_ptr<ScratchDb> OpenDb() {
  auto scratch = std::make_unique<ScratchDb>(
      DbAccount{.TalkId = "AB12", .UUID = "bench-uuid", .UserId = "kim"},
      std::filesystem::temp_directory_path());
  if (!scratch->Open()) std::abort();
  return scratch;
}

std::vector<std::vector<std::pair<std::string, TJson>>> MakePages(int aCount) {
  std::vector<std::vector<std::pair<std::string, TJson>>> pages;
  for (int n = 0; n < aCount; ++n) {
    if (n % kPageSize == 0) pages.emplace_back();
    char date[48];
    std::snprintf(date, sizeof date, "2024-%02d-%02d %02d:%02d:%02d.%03d", 1 + n / 400000 % 12,
                  1 + n / 14400 % 28, n / 600 % 24, n / 10 % 60, n % 60, n % 1000);
    TJson m = {{"mcmd", "imsg"},     {"id", "IDCD34" + std::to_string(1000000 + n)},
               {"from", "CD34#lee"}, {"fromn", "Lee"},
               {"stid", "S1"},       {"to", "AB12#kim;CD34#lee;EF56#park"},
               {"ver", 2},           {"scmd", "wr"},
               {"type", 0},          {"body", "U2FsdGVkX1+encrypted-body-" + std::to_string(n)},
               {"rcnt", 2},          {"rmid", "RM$room" + std::to_string(n % 50)},
               {"date", date}};
    pages.back().emplace_back("RM$room" + std::to_string(n % 50), std::move(m));
  }
  return pages;
}

void BM_SyncInsert(benchmark::State& state) {
  const int count = MessageCount();
  const auto pages = MakePages(count);
  for (auto _ : state) {
    state.PauseTiming();
    auto scratch = OpenDb();
    state.ResumeTiming();
    for (const auto& page : pages) scratch->db->insertTalkMsgPage(page, talk::msSendOK);
    state.PauseTiming();
    scratch.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["msgs_per_s"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SyncInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The program writes no text into the FTS3 table; the search benchmark fills
// it with words from each message (untimed) to see what a search would cost.
void BM_Fts3Search(benchmark::State& state) {
  const int count = MessageCount();
  const auto scratch = OpenDb();
  const auto& db = scratch->db;
  for (const auto& page : MakePages(count)) db->insertTalkMsgPage(page, talk::msSendOK);
  {
    talk::TDbQuery q(db->SqlConn());
    q.SetSQL("select rowid from talkmsg");
    q.Open();
    std::vector<talk::TDbValue> rowids, texts;
    for (int n = 0; !q.Eof(); q.Next(), ++n) {
      rowids.emplace_back(q.FieldByName("rowid").AsLargeInt());
      texts.emplace_back(std::string(kWords[n % 12]) + " " + kWords[(n / 12) % 12] + " item" +
                         std::to_string(n % 997));
    }
    talk::TDbQuery u(db->SqlConn());
    u.SetSQL("update talkmsgcontent set content = :c where rowid = :r");
    u.SetArrayParam("r", rowids);
    u.SetArrayParam("c", texts);
    u.Execute(rowids.size());
  }
  talk::TDbQuery q(db->SqlConn());
  std::size_t hits = 0;
  for (auto _ : state) {
    q.SetSQL(
        "select m.tm_msgid, m.tm_date from talkmsgcontent c join talkmsg m on m.rowid = c.rowid "
        "where c.content match :w order by m.tm_date desc limit 50");
    q.SetParam("w", std::string("회의 item42"));
    q.Open();
    hits = q.RecordCount();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["messages"] = count;
}
BENCHMARK(BM_Fts3Search)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
