// Opening a room of 100,000 stored messages: the room's first page (the
// newest 20, handed to its chat view with the unread count and read marks
// worked out, and the members that the view turns into page values read out
// of each message) and paging back 20 pages of 20, beside the bare SELECT of
// the same rows on the same connection (prepared once, the message text of
// each row copied out, nothing parsed). Goal: the first page within 2x of
// the bare SELECT. The ratio is printed per run.
//
// The room's read marks are current, as after the syncs that brought the
// messages: the first opening after a member read thousands of messages
// also lowers their stored read counts, a one-off that costs what the
// database's read-mark update costs (about 3.6 s for 33,000 messages here)
// and is not part of opening a page.
//
// The unread count of a room with a backlog of unread messages (a tenth of
// the message count, two thirds of them the other's) after one more
// message arrives: the count as a room asks for it, which reads the rows
// stored since its last count, beside the full count's statement on the
// same connection. The ratio (full / as asked) is printed per run.
//
// VOREL_BENCH_ROOM_MSGS overrides the message count (the CTest smoke run
// uses a small one).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/db/db_sql.h"
#include "core/rooms/chat_room_mgr.h"
#include "foundation/time/date_util.h"
#include "tests/core/db/db_test_util.h"
#include "tests/support/test_pictures.h"

namespace {

using talk::TJson;
using talk::testing::DbAccount;
using talk::testing::ScratchDb;

constexpr const char* kPageRoom = "RM$AB12bench";
constexpr int kPageFirst = 20;
constexpr int kPageBackPages = 20;

int PageMessageCount() {
  const char* env = std::getenv("VOREL_BENCH_ROOM_MSGS");
  return env ? std::max(100, std::atoi(env)) : 100000;
}

class PageBuddies : public talk::IRoomBuddies {
 public:
  talk::TRoomBuddy MyBuddy() const override { return {"AB12", "kim@x.com", "Kim"}; }
  std::optional<talk::TRoomBuddy> getBuddy(const std::string& aTalkId) const override {
    if (aTalkId == "AB12") return MyBuddy();
    if (aTalkId == "CD34") return talk::TRoomBuddy{"CD34", "lee@x.com", "Lee"};
    return std::nullopt;
  }
  std::vector<talk::TRoomBuddy> getBuddyList() const override { return {}; }
  QImage getBuddyPic(const std::string&, int) const override { return {}; }
  QImage DefaultPic(int) const override { return {}; }
  QImage RoundMask54() const override { return {}; }
  QImage EEBadge(const std::string&, int) const override { return {}; }
  std::string ProfileCSS(const std::string&) const override { return {}; }
  void downloadThumbnailImg(const std::string&) override {}
};

// Paging opens, copies and asks nothing.
class PageDesktop : public talk::IRoomDesktop {
 public:
  bool OpenFile(const std::string&) override { return false; }
  void OpenStore(const std::string&, const std::string&) override {}
  void SetClipboardText(const std::string&) override {}
  void ShowMessage(const std::string&) override {}
  bool AskYesNo(const std::string&) override { return false; }
};

struct PageFixture {
  std::unique_ptr<ScratchDb> scratch;
  PageBuddies buddies;
  PageDesktop desktop;
  talk::TChatRoomEnv env;
  std::unique_ptr<talk::TChatRoomMgr> mgr;
  int count = 0;
};

PageFixture* gPageFx = nullptr;  // made on first use, freed by main

PageFixture& Fixture() {
  static PageFixture* f = [] {
    auto* fx = new PageFixture;
    gPageFx = fx;
    fx->count = PageMessageCount();
    fx->scratch = std::make_unique<ScratchDb>(
        DbAccount{.TalkId = "AB12", .UUID = "uuid-1", .UserId = "kim@x.com"});
    if (!fx->scratch->Open()) std::abort();
    talk::TDbMgr& db = *fx->scratch->db;
    // Lee and Kim talk in turns, a message a second; bodies like real ones.
    const talk::TDateTime start = vorel::EncodeDate(2024, 1, 1);
    std::vector<std::pair<std::string, TJson>> page;
    for (int i = 0; i < fx->count; ++i) {
      const bool lee = i % 3 != 0;
      char id[32];
      std::snprintf(id, sizeof id, "ID%s%09d", lee ? "CD34" : "AB12", i);
      const std::string date = vorel::TVorelDateUtil::FullDatetimeToStr(start + i / 86400.0);
      page.emplace_back(kPageRoom,
                        TJson{{"mcmd", "imsg"},
                              {"id", id},
                              {"from", lee ? "CD34#lee@x.com" : "AB12#kim@x.com"},
                              {"fromn", lee ? "Lee" : "Kim"},
                              {"stid", "ST-9"},
                              {"to", lee ? "AB12#kim@x.com" : "CD34#lee@x.com"},
                              {"ton", lee ? "Kim" : "Lee"},
                              {"ver", 2},
                              {"scmd", "wr"},
                              {"type", "TEXT"},
                              {"body", "message number " + std::to_string(i) +
                                           ": the quarterly figures are attached, see page 4"},
                              {"rcnt", 1},
                              {"rmid", kPageRoom},
                              {"date", date}});
      if (page.size() == 1000 || i + 1 == fx->count) {
        if (!db.insertTalkMsgPage(page, talk::msSendOK)) std::abort();
        page.clear();
      }
    }
    db.updateMsgReadDate(kPageRoom, "CD34#lee@x.com", start + (fx->count - 1) / 86400.0);
    fx->env.Db = &db;
    fx->env.Buddies = &fx->buddies;
    fx->env.STID = "ST-1";
    fx->env.Desktop = &fx->desktop;
    fx->env.Art = &talk::testing::TestPictures();
    fx->env.FileUploadLimitBytes = [] { return int64_t{30} << 20; };
    fx->mgr = std::make_unique<talk::TChatRoomMgr>(fx->env);
    return fx;
  }();
  return *f;
}

// The bare SELECT: the page query the room uses, stepped once, each row's
// message text copied.
size_t BareSelect(sqlite3* aDb, const std::string& aBefore, int aLimit) {
  static sqlite3_stmt* newest = nullptr;
  static sqlite3_stmt* older = nullptr;
  sqlite3_stmt*& s = aBefore.empty() ? newest : older;
  if (!s) {
    const char* sql =
        aBefore.empty()
            ? "select a.*, b.tms_readcnt as readcnt from talkmsg as a, talkmsgsub as b where "
              "(a.tr_roomid = ?1) and (a.tm_msgid = b.tm_msgid) order by a.tm_date desc limit ?2"
            : "select a.*, b.tms_readcnt as readcnt from talkmsg as a, talkmsgsub as b where "
              "(a.tr_roomid = ?1) and (a.tm_date < ?3) and (a.tm_msgid = b.tm_msgid) "
              "order by a.tm_date desc limit ?2";
    if (sqlite3_prepare_v2(aDb, sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3_reset(s);
  sqlite3_bind_text(s, 1, kPageRoom, -1, SQLITE_STATIC);
  sqlite3_bind_int(s, 2, aLimit + 1);
  if (!aBefore.empty()) sqlite3_bind_text(s, 3, aBefore.c_str(), -1, SQLITE_TRANSIENT);
  const int col = [&] {
    for (int c = 0; c < sqlite3_column_count(s); ++c)
      if (std::string(sqlite3_column_name(s, c)) == "tm_jsonmsg") return c;
    return 0;
  }();
  size_t bytes = 0;
  std::vector<std::string> rows;
  while (sqlite3_step(s) == SQLITE_ROW && static_cast<int>(rows.size()) < aLimit) {
    rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, col)));
    bytes += rows.back().size();
  }
  return bytes;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// What the talk view reads of each message of a page before the page text
// is written (the members its page values come from, as text), so that the
// room's side ends where the view's own work (decrypting, escaping, the
// script text) begins.
size_t ReadAsTheViewDoes(const talk::TStoredMsgPage& aPage) {
  size_t bytes = 0;
  for (const talk::TStoredMsg* m : aPage.ByDate()) {
    bytes += m->Text("scmd").size() + static_cast<size_t>(m->Integer("msgstate").value_or(0));
    for (const char* key : {"body", "bcrp", "from", "type", "fromn", "id", "date", "readcnt"})
      bytes += m->Text(key).size();
  }
  return bytes;
}

// A fresh room as the window finds it: nothing shown yet.
std::shared_ptr<talk::TChatRoom> FreshRoom(PageFixture& f) {
  talk::TSimpleUserList users;
  users.push_back(std::make_unique<talk::TSimpleUser>("CD34#lee@x.com", "Lee"));
  auto room = f.mgr->addChatRoom(kPageRoom, users, false, false);
  room->setShow(true);
  room->FOnNewMsgEvent = [](talk::TStoredMsgPage& aPage, talk::EShowWay) {
    benchmark::DoNotOptimize(ReadAsTheViewDoes(aPage));
  };
  return room;
}

void BM_RoomFirstPage(benchmark::State& state) {
  PageFixture& f = Fixture();
  sqlite3* db = f.scratch->db->SqlConn().Handle();
  double room = 0, bare = 0;
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto r = FreshRoom(f);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    r->init();
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(BareSelect(db, "", kPageFirst));
    const auto t2 = std::chrono::steady_clock::now();
    room += Seconds(t1 - t0);
    bare += Seconds(t2 - t1);
    ++n;
  }
  state.counters["room_us"] = room / n * 1e6;
  state.counters["bare_select_us"] = bare / n * 1e6;
  state.counters["ratio"] = room / bare;
  state.counters["messages"] = f.count;
}

void BM_RoomPageBack(benchmark::State& state) {
  PageFixture& f = Fixture();
  sqlite3* db = f.scratch->db->SqlConn().Handle();
  // The first page shows the newest kPageFirst messages, a second apart.
  const std::string firstShown = vorel::TVorelDateUtil::FullDatetimeToStr(
      vorel::EncodeDate(2024, 1, 1) + (f.count - kPageFirst) / 86400.0);
  double room = 0, bare = 0;
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto r = FreshRoom(f);
    r->init();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    for (int p = 0; p < kPageBackPages; ++p) r->showOldMsg();
    const auto t1 = std::chrono::steady_clock::now();
    // The same pages bare: each before the oldest date of the last.
    std::string before = firstShown;
    for (int p = 0; p < kPageBackPages; ++p) {
      benchmark::DoNotOptimize(BareSelect(db, before, kPageFirst));
      // Dates step one second a message; the page's oldest is 20 back.
      before = vorel::TVorelDateUtil::FullDatetimeToStr(
          vorel::TVorelDateUtil::FullStrToDateTime(before) - kPageFirst / 86400.0);
    }
    const auto t2 = std::chrono::steady_clock::now();
    room += Seconds(t1 - t0);
    bare += Seconds(t2 - t1);
    ++n;
  }
  state.counters["room_us_per_page"] = room / n / kPageBackPages * 1e6;
  state.counters["bare_select_us_per_page"] = bare / n / kPageBackPages * 1e6;
  state.counters["ratio"] = room / bare;
}

constexpr const char* kUnreadRoom = "RM$AB12unread";

// A message of Lee's (i % 3 != 0) or Kim's, a second after the one before.
TJson UnreadRoomMsg(int i) {
  const bool lee = i % 3 != 0;
  char id[32];
  std::snprintf(id, sizeof id, "ID%s9%08d", lee ? "CD34" : "AB12", i);
  const talk::TDateTime date = vorel::EncodeDate(2024, 2, 1) + i / 86400.0;
  return TJson{{"id", id},
               {"from", lee ? "CD34#lee@x.com" : "AB12#kim@x.com"},
               {"to", lee ? "AB12#kim@x.com" : "CD34#lee@x.com"},
               {"scmd", "wr"},
               {"body", "message number " + std::to_string(i)},
               {"rcnt", 1},
               {"date", vorel::TVorelDateUtil::FullDatetimeToStr(date)}};
}

int FullUnreadCount(sqlite3* aDb) {
  static sqlite3_stmt* s = nullptr;
  if (!s && sqlite3_prepare_v2(aDb, std::string(talk::dbsql::kUnreadMsgCnt).c_str(), -1, &s,
                               nullptr) != SQLITE_OK)
    std::abort();
  sqlite3_reset(s);
  sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, ":roomid"), kUnreadRoom, -1, SQLITE_STATIC);
  sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, ":myTalkId"), "IDAB12", -1, SQLITE_STATIC);
  if (sqlite3_step(s) != SQLITE_ROW) std::abort();
  const int n = sqlite3_column_int(s, 0);
  sqlite3_reset(s);
  return n;
}

void BM_UnreadCountAfterANewMessage(benchmark::State& state) {
  PageFixture& f = Fixture();
  talk::TDbMgr& db = *f.scratch->db;
  sqlite3* conn = db.SqlConn().Handle();
  static int next = [&] {
    const int backlog = std::max(100, f.count / 10);
    std::vector<std::pair<std::string, TJson>> page;
    for (int i = 0; i < backlog; ++i) {
      page.emplace_back(kUnreadRoom, UnreadRoomMsg(i));
      if (page.size() == 1000 || i + 1 == backlog) {
        if (!db.insertTalkMsgPage(page, talk::msSendOK)) std::abort();
        page.clear();
      }
    }
    db.setLastReadMsgDate(kUnreadRoom, vorel::EncodeDate(2024, 1, 1));
    return backlog;
  }();
  double asked = 0, full = 0;
  int64_t n = 0;
  int unread = 0;
  for (auto _ : state) {
    state.PauseTiming();
    db.insertTalkMsg(kUnreadRoom, UnreadRoomMsg(next++), talk::msSendOK);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    unread = db.getUnreadMsgCnt(kUnreadRoom, "AB12");
    const auto t1 = std::chrono::steady_clock::now();
    const int all = FullUnreadCount(conn);
    const auto t2 = std::chrono::steady_clock::now();
    if (all != unread) std::abort();
    asked += Seconds(t1 - t0);
    full += Seconds(t2 - t1);
    ++n;
  }
  state.counters["asked_us"] = asked / n * 1e6;
  state.counters["full_count_us"] = full / n * 1e6;
  state.counters["ratio"] = full / asked;
  state.counters["unread"] = unread;
}

BENCHMARK(BM_RoomFirstPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoomPageBack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnreadCountAfterANewMessage)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  std::printf(
      "room side: the page query, the unread count, the read marks, and each message's members "
      "the talk view reads (scmd, msgstate, body, bcrp, from, type, fromn, id, date, readcnt) as "
      "text\nbare side: the same SELECT, each row's message text copied\n");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete gPageFx;  // closes the room and removes the scratch database
  return 0;
}
