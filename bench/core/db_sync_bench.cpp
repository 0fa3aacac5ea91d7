// Message sync into the local database: 100,000 messages through
// insertTalkMsgPage (the direct inserts that match the view's trigger, one
// transaction per call) in calls of 100 and of 1,000 messages, and beside it
// the raw-insert ceiling: the same rows into the same schema with the same
// settings, bound straight from prepared text and numbers, one commit per 100
// or 1,000 (no JSON, no manager). The ratio of the two is what our C++ costs.
// Then an FTS3 search over the messages.
//
// Each sync run reports the peak of SQLite's own heap and the process's peak
// resident memory while it ran (which includes the messages waiting to be
// stored, about 100 MB of JSON documents for 100,000), beside the page
// cache's budget; a heap peak beyond the budget (plus the statements' and the
// commit's working memory) fails the run.
//
// Built twice: db_sync_bench on SQLCipher (AES-128 pages) and
// db_sync_plain_bench on the system SQLite without encryption, which shows
// what the encryption costs. Two binaries because both libraries export the
// same sqlite3_* names.
//
// VOREL_BENCH_DB_MSGS overrides the message count (the CTest smoke run uses a
// small one).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
constexpr double kMiB = 1024.0 * 1024.0;
// What SQLite may hold beyond the cache: prepared statements, the WAL index,
// a commit's page list.
constexpr std::int64_t kHeapSlack = std::int64_t{16} << 20;

// The process's peak resident set in bytes (VmHWM), and its reset: writing
// "5" to clear_refs starts the peak again from the current size.
std::int64_t PeakRss() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  }
  return 0;
}
void ResetPeakRss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
std::int64_t SqliteHeapPeak(bool aReset) {
  sqlite3_int64 cur = 0, peak = 0;
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &cur, &peak, aReset ? 1 : 0);
  return peak;
}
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

// Messages per second of the raw-insert ceiling, by messages per commit.
std::map<std::int64_t, double> gCeilingRate;

// Messages per call of insertTalkMsgPage (and per commit): state.range(0).
std::vector<std::vector<std::pair<std::string, TJson>>> Regroup(
    const std::vector<std::vector<std::pair<std::string, TJson>>>& aPages, int aPerCall) {
  std::vector<std::vector<std::pair<std::string, TJson>>> calls;
  for (const auto& page : aPages) {
    for (const auto& m : page) {
      if (calls.empty() || static_cast<int>(calls.back().size()) == aPerCall) calls.emplace_back();
      calls.back().push_back(m);
    }
  }
  return calls;
}

void BM_SyncInsert(benchmark::State& state) {
  const int count = MessageCount();
  const auto calls = Regroup(MakePages(count), static_cast<int>(state.range(0)));
  std::int64_t heapPeak = 0, rssPeak = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto scratch = OpenDb();
    SqliteHeapPeak(true);
    ResetPeakRss();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (const auto& call : calls)
      if (!scratch->db->insertTalkMsgPage(call, talk::msSendOK)) std::abort();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    heapPeak = SqliteHeapPeak(false);
    rssPeak = PeakRss();
    scratch.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["msgs_per_s"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["sqlite_heap_peak_MiB"] = static_cast<double>(heapPeak) / kMiB;
  state.counters["rss_peak_MiB"] = static_cast<double>(rssPeak) / kMiB;
  state.counters["cache_budget_MiB"] = static_cast<double>(talk::kDbCacheBytes) / kMiB;
  const auto ceiling = gCeilingRate.find(state.range(0));
  if (ceiling != gCeilingRate.end() && ceiling->second > 0 && seconds > 0) {
    state.counters["vs_ceiling"] = count / seconds / ceiling->second;
  }
  if (heapPeak > talk::kDbCacheBytes + kHeapSlack) {
    state.SkipWithError("SQLite's heap outgrew the page cache budget");
  }
}

// One message's column values, ready to bind.
struct RawRow {
  std::string Id, Room, Json, Date, Type, To;
  std::int64_t ReadCnt = 0;
};

struct StmtFree {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFree>;

Stmt PrepareRaw(sqlite3* aDb, const char* aSql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(aDb, aSql, -1, &s, nullptr) != SQLITE_OK) std::abort();
  return Stmt(s);
}

void StepRaw(sqlite3_stmt* aStmt) {
  if (sqlite3_step(aStmt) != SQLITE_DONE) std::abort();
  sqlite3_reset(aStmt);
}

void BindText(sqlite3_stmt* aStmt, int aIndex, const std::string& aText) {
  sqlite3_bind_text(aStmt, aIndex, aText.data(), static_cast<int>(aText.size()), SQLITE_STATIC);
}

void BM_RawInsertCeiling(benchmark::State& state) {
  const int count = MessageCount();
  const int perCommit = static_cast<int>(state.range(0));
  double seconds = 0;
  std::vector<RawRow> rows;
  for (const auto& page : MakePages(count)) {
    for (const auto& [room, m] : page) {
      rows.push_back({m["id"].get<std::string>(), room, m.dump(), m["date"].get<std::string>(),
                      m["scmd"].get<std::string>(),
                      m["to"].get<std::string>() + ";" + m["from"].get<std::string>(),
                      m["rcnt"].get<std::int64_t>()});
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto scratch = OpenDb();
    sqlite3* db = scratch->db->SqlConn().Handle();
    Stmt msg = PrepareRaw(db,
                          "insert into talkmsg (tm_msgid, tr_roomid, tm_jsonmsg, "
                          "tm_msgstate, tm_date, tm_msgtype) values (?, ?, ?, 1, ?, ?)");
    Stmt content = PrepareRaw(db, "insert into talkmsgcontent (rowid, content) values (?, NULL)");
    Stmt sub =
        PrepareRaw(db, "insert into talkmsgsub (tm_msgid, tms_to, tms_readcnt) values (?, ?, ?)");
    Stmt begin = PrepareRaw(db, "BEGIN IMMEDIATE");
    Stmt commit = PrepareRaw(db, "COMMIT");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < count; ++n) {
      if (n % perCommit == 0) StepRaw(begin.get());
      const RawRow& r = rows[static_cast<std::size_t>(n)];
      BindText(msg.get(), 1, r.Id);
      BindText(msg.get(), 2, r.Room);
      BindText(msg.get(), 3, r.Json);
      BindText(msg.get(), 4, r.Date);
      BindText(msg.get(), 5, r.Type);
      StepRaw(msg.get());
      sqlite3_bind_int64(content.get(), 1, sqlite3_last_insert_rowid(db));
      StepRaw(content.get());
      BindText(sub.get(), 1, r.Id);
      BindText(sub.get(), 2, r.To);
      sqlite3_bind_int64(sub.get(), 3, r.ReadCnt);
      StepRaw(sub.get());
      if ((n + 1) % perCommit == 0 || n + 1 == count) StepRaw(commit.get());
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    for (Stmt* s : {&msg, &content, &sub, &begin, &commit}) s->reset();
    scratch.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["msgs_per_s"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
  if (seconds > 0) gCeilingRate[perCommit] = count / seconds;
}
// The ceiling runs first, so that each sync run can print its ratio to it.
BENCHMARK(BM_RawInsertCeiling)
    ->Arg(kPageSize)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SyncInsert)
    ->Arg(kPageSize)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The program writes no text into the FTS3 table; the search benchmark fills
// it with words from each message (untimed) to see what a search would cost.
void BM_Fts3Search(benchmark::State& state) {
  const int count = MessageCount();
  const auto scratch = OpenDb();
  const auto& db = scratch->db;
  for (const auto& page : MakePages(count))
    if (!db->insertTalkMsgPage(page, talk::msSendOK)) std::abort();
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
    hits = 0;
    for (; !q.Eof(); q.Next()) ++hits;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["messages"] = count;
}
BENCHMARK(BM_Fts3Search)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
