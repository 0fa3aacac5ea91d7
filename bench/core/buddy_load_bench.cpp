// Loading the contacts of one profile-sync reply: 20,000 profile entries
// applied by the contact registry (profile parse, presence, the rows of the
// page written in one transaction with prepared statements), beside the
// ceiling of the same rows inserted with one prepared statement in one
// transaction straight through SQLite (no JSON, no registry). The ratio
// (vs_raw, the registry's time over the ceiling's) is what the registry
// costs; the goal is within 2x. Measured: 1.3x to 1.7x (20,000 contacts, 0.96 to
// 1.3 s beside 0.71 to 0.76 s on the encrypted database; release build on a
// busy 8-core machine).
//
// VOREL_BENCH_BUDDYS overrides the contact count (the CTest smoke run uses a
// small one).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/contacts/buddy_mgr.h"
#include "core/db/db_mgr.h"
#include "tests/core/db/db_test_util.h"
#include "tests/support/test_pictures.h"

namespace {

using talk::TJson;
using talk::testing::DbAccount;
using talk::testing::ScratchDb;

int BuddyCount() {
  const char* env = std::getenv("VOREL_BENCH_BUDDYS");
  return env ? std::max(10, std::atoi(env)) : 20000;
}

// The reply's "profiles": one entry per contact, as the profile sync hands it.
TJson MakeReply(int aCount) {
  TJson list = TJson::array();
  for (int n = 0; n < aCount; ++n) {
    const std::string id = "U" + std::to_string(100000 + n);
    list.push_back(
        {{"ftalkid", id},
         {"ftype", 0},
         {"fstate", (n % 7) * 2 + (n % 3 == 0 ? 0 : 1)},
         {"fprofile",
          {{"pver", 1 + n % 5},
           {"pname", "사용자" + std::to_string(n)},
           {"pnicname", "nick" + std::to_string(n)},
           {"userid", "user" + std::to_string(n) + "@corp.com"},
           {"telno", "010" + std::to_string(10000000 + n)},
           {"ptnail", "http://files.corp.com/t/" + id + ".png"},
           {"ppicver", n % 4},
           {"ppicurl", "http://files.corp.com/p/" + id + ".png"},
           {"poffice", {{"tel", "02-555-" + std::to_string(1000 + n % 9000)}, {"ext", "7"}}}}}});
  }
  return list;
}

std::unique_ptr<ScratchDb> OpenBuddyDb() {
  auto scratch = std::make_unique<ScratchDb>(
      DbAccount{.TalkId = "AB12", .UUID = "bench-uuid", .UserId = "kim@corp.com"},
      std::filesystem::temp_directory_path());
  if (!scratch->Open()) std::abort();
  return scratch;
}

double gRawRate = 0;  // contacts per second of the ceiling

struct BuddyStmtFree {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using BuddyStmt = std::unique_ptr<sqlite3_stmt, BuddyStmtFree>;

BuddyStmt BuddyPrepare(sqlite3* aDb, const char* aSql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(aDb, aSql, -1, &s, nullptr) != SQLITE_OK) std::abort();
  return BuddyStmt(s);
}

void BuddyStep(sqlite3_stmt* aStmt) {
  if (sqlite3_step(aStmt) != SQLITE_DONE) std::abort();
  sqlite3_reset(aStmt);
}

void BuddyBind(sqlite3_stmt* aStmt, int aIndex, const std::string& aText) {
  sqlite3_bind_text(aStmt, aIndex, aText.data(), static_cast<int>(aText.size()), SQLITE_STATIC);
}

// The same rows the registry stores, made ready to bind before the clock.
void BM_BuddyRawInsert(benchmark::State& state) {
  const int count = BuddyCount();
  talk::TBuddyMgr::loadAdminProfile(talk::testing::TestPictures());
  std::vector<talk::TDbBuddyRow> rows;
  {
    talk::TBuddyMgrEnv env;
    env.Art = &talk::testing::TestPictures();
    talk::TBuddyMgr shape(nullptr, "AB12", false, env);
    shape.parseProfileList(MakeReply(count));
    for (const auto& [id, b] : shape.Buddys())
      if (id.rfind("U", 0) == 0) rows.push_back(b->ToRow());
  }
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto scratch = OpenBuddyDb();
    sqlite3* db = scratch->db->SqlConn().Handle();
    BuddyStmt ins = BuddyPrepare(
        db,
        "insert or replace into talkbuddys (tb_talkid, tb_userid, tb_username, tb_usernicname, "
        "tb_userpic, tb_tnailpicver, tb_usertel, tb_additionalinfo) values (?, ?, ?, ?, ?, ?, ?, "
        "?)");
    BuddyStmt begin = BuddyPrepare(db, "BEGIN IMMEDIATE");
    BuddyStmt commit = BuddyPrepare(db, "COMMIT");
    std::vector<std::string> tels;
    tels.reserve(rows.size());
    for (const auto& r : rows) tels.push_back("_" + r.FUserTel);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    BuddyStep(begin.get());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const talk::TDbBuddyRow& r = rows[i];
      BuddyBind(ins.get(), 1, r.FTalkId);
      BuddyBind(ins.get(), 2, r.FUserId);
      BuddyBind(ins.get(), 3, r.FUserName);
      BuddyBind(ins.get(), 4, r.FUserNicName);
      BuddyBind(ins.get(), 5, r.FPicBase64Img);
      sqlite3_bind_int64(ins.get(), 6, r.FThumbNailPicVer);
      BuddyBind(ins.get(), 7, tels[i]);
      BuddyBind(ins.get(), 8, r.FAdditionalJson);
      BuddyStep(ins.get());
    }
    BuddyStep(commit.get());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    ins.reset();
    begin.reset();
    commit.reset();
    scratch.reset();
    state.ResumeTiming();
  }
  state.counters["contacts_per_s"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
  if (seconds > 0) gRawRate = static_cast<double>(count) * state.iterations() / seconds;
}

// The registry applies the reply as the profile sync hands it a page: every
// row goes in one transaction at the page's end, and the profile event
// fires for each contact read.
void BM_BuddyMgrLoad(benchmark::State& state) {
  const int count = BuddyCount();
  talk::TBuddyMgr::loadAdminProfile(talk::testing::TestPictures());
  const TJson reply = MakeReply(count);
  double seconds = 0;
  std::size_t loaded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto scratch = OpenBuddyDb();
    talk::TBuddyMgrEnv env;
    env.Art = &talk::testing::TestPictures();
    env.UserId = "kim@corp.com";
    auto mgr = std::make_unique<talk::TBuddyMgr>(scratch->db.get(), "AB12", false, env);
    int events = 0;
    mgr->FOnBuddyProfileUpdateEvent = [&] { ++events; };
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    mgr->parseProfileList(reply);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    loaded = static_cast<std::size_t>(talk::testing::CountRows(
        *scratch->db, "select count(*) as n from talkbuddys where tb_talkid like 'U%'"));
    if (loaded != static_cast<std::size_t>(count) || events != count)
      state.SkipWithError("not every contact was stored, or the event fired not once for each");
    mgr.reset();
    scratch.reset();
    state.ResumeTiming();
  }
  state.counters["contacts_per_s"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
  // Time of the registry over time of the ceiling, averaged over the runs.
  if (gRawRate > 0 && seconds > 0)
    state.counters["vs_raw"] =
        gRawRate / (static_cast<double>(count) * state.iterations() / seconds);
}

// The ceiling runs first, so that the registry's run can print its ratio.
BENCHMARK(BM_BuddyRawInsert)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuddyMgrLoad)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
