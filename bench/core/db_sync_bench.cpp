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
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/db/db_mgr.h"

namespace {

using talk::TDbMgr;
using talk::TJson;

int MessageCount() {
  const char* env = std::getenv("VOREL_BENCH_DB_MSGS");
  return env ? std::max(100, std::atoi(env)) : 100000;
}

constexpr int kPageSize = 100;
constexpr const char* kWords[] = {"meeting", "report", "lunch", "release", "budget", "회의",
                                  "보고서",  "점심",   "배포",  "예산",    "review", "deadline"};

class Folder {
 public:
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorel-dbbench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    FPath = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::string Path() const { return FPath + "/"; }

 private:
  std::string FPath;
};

std::unique_ptr<TDbMgr> OpenDb(const Folder& aFolder) {
  talk::TDbMgrEnv env;
  auto db = std::make_unique<TDbMgr>(aFolder.Path(), "AB12", "bench-uuid", false, "kim", env);
  if (!db->doDBSchemaCheckAndRecovery()) std::abort();
  return db;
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
    auto folder = std::make_unique<Folder>();
    auto db = OpenDb(*folder);
    state.ResumeTiming();
    for (const auto& page : pages) db->insertTalkMsgPage(page, talk::msSendOK);
    state.PauseTiming();
    db.reset();
    folder.reset();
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
  Folder folder;
  auto db = OpenDb(folder);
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
