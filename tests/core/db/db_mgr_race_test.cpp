// Three threads on one database, as in a session: the message sync worker
// inserts pages, the publish worker confirms sent messages, the main thread
// reads lists and counts, applies read marks and makes the daily backup.
// Suites named "...Race" also run under ThreadSanitizer (preset tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/db/db_mgr.h"
#include "core/db/db_sql.h"
#include "tests/core/db/db_test_util.h"

namespace talk {
namespace {

using testing::ScratchDb;

TJson Msg(const std::string& aId, const std::string& aDate) {
  return TJson{{"id", aId},    {"from", "CD34#lee"}, {"to", "AB12#kim;CD34#lee"},
               {"scmd", "wr"}, {"rcnt", 1},          {"date", aDate}};
}

std::string DateOf(int i) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "2024-05-01 %02d:%02d:%02d.000", (i / 3600) % 24, (i / 60) % 60,
                i % 60);
  return buf;
}

TEST(DbMgrRace, ThreeThreadsShareTheLayer) {
  ScratchDb dir({.TalkId = "AB12", .UUID = "uuid", .UserId = "kim"});
  ASSERT_TRUE(dir.Open());
  TDbMgr& db = *dir.db;
  constexpr int kPages = 20;
  constexpr int kPageSize = 25;
  std::atomic<int> inserted{0};
  std::atomic<bool> done{false};

  std::thread sync([&] {
    for (int p = 0; p < kPages; ++p) {
      std::vector<std::pair<std::string, TJson>> page;
      for (int i = 0; i < kPageSize; ++i) {
        const int n = p * kPageSize + i;
        page.emplace_back(n % 2 ? "RM$a" : "RM$b", Msg("IDCD34s" + std::to_string(n), DateOf(n)));
      }
      EXPECT_TRUE(db.insertTalkMsgPage(page, msSendOK));
      inserted.store((p + 1) * kPageSize);
    }
  });
  std::thread publish([&] {
    for (int n = 0; !done.load() || n < 50; ++n) {
      db.insertTalkMsg("RM$a", Msg("IDAB12p" + std::to_string(n), DateOf(n)), msTrySend);
      db.updateTalkMsg("RM$a", "IDAB12p" + std::to_string(n), msSendOK);
      db.updateRoomInfo("RM$a", "AB12#kim;CD34#lee", "Kim;Lee", "AB12#kim", "", 45000.0 + n, true);
      if (n > 400) break;
    }
  });
  int reads = 0;
  while (inserted.load() < kPages * kPageSize) {
    TDbMsgList list;
    bool more = false;
    db.getMsgListLimit("RM$a", 20, list, more);
    db.getUnreadMsgCnt("RM$b", "AB12");
    db.updateMsgReadDate("RM$b", "AB12#kim", 45413.0 + reads / 1000.0);
    std::vector<std::pair<std::string, TChatRoomInfo>> rooms;
    db.getChatRooms(rooms);
    if (++reads % 10 == 0) db.reqDBBackup(reads, reads, "p", "s", true);
  }
  done.store(true);
  sync.join();
  publish.join();

  TDbMsgList list;
  bool more = false;
  db.getMsgListLimit("RM$b", 1000, list, more);
  EXPECT_EQ(list.size(), static_cast<std::size_t>(kPages * kPageSize / 2));
  EXPECT_FALSE(more);
  EXPECT_TRUE(db.doDBSchemaCheck());
}

// A write group holds the database for its whole run: the sync worker's
// page, which begins its own transaction, waits for the group's end instead
// of failing inside the group's transaction (and of being committed by it).
TEST(DbMgrRace, WriteGroupKeepsOtherThreadsOutUntilItsEnd) {
  ScratchDb dir({.TalkId = "AB12", .UUID = "uuid", .UserId = "kim"});
  ASSERT_TRUE(dir.Open());
  TDbMgr& db = *dir.db;
  constexpr int kPages = 30;
  std::atomic<int> stored{0};
  std::thread sync([&] {
    for (int p = 0; p < kPages; ++p) {
      std::vector<std::pair<std::string, TJson>> page{
          {"RM$s", Msg("IDCD34s" + std::to_string(p), DateOf(p))}};
      if (db.insertTalkMsgPage(page, msSendOK)) ++stored;
    }
  });
  for (int g = 0; stored.load() < kPages && g < 2000; ++g) {
    TDbMgr::TWriteGroup group(db);
    db.updateRoomInfo("RM$a", "AB12#kim;CD34#lee", "Kim;Lee", "CD34#lee", "", 45000.0 + g, false);
    db.updateMsgReadDate("RM$a", "CD34#lee", 45000.0 + g);
  }
  sync.join();
  EXPECT_EQ(stored.load(), kPages);
  EXPECT_EQ(testing::CountRows(db, "select count(*) as n from talkmsg where tr_roomid = 'RM$s'"),
            kPages);
  EXPECT_FALSE(db.SqlConn().InTransaction());
}

// The kept unread counts hear of the workers' writes through the
// connection's hooks, on the workers' threads: the sync worker's pages add
// rows, the publish worker's confirmations update rows and its deletes
// remove synced ones, while the main thread counts after each write and
// moves the read date. Each count, taken with the full count under the
// lock, equals it.
TEST(DbMgrRace, UnreadCountsKeptWhileWorkersWrite) {
  ScratchDb dir({.TalkId = "AB12", .UUID = "uuid", .UserId = "kim"});
  ASSERT_TRUE(dir.Open());
  TDbMgr& db = *dir.db;
  auto fullCount = [&](const std::string& aRoom) {
    TDbQuery q(db.SqlConn());
    q.SetSQL(std::string(dbsql::kUnreadMsgCnt));
    q.SetParam("roomid", aRoom);
    q.SetParam("myTalkId", std::string("IDAB12"));
    q.Open();
    return q.FieldByName("unreadcnt").AsInteger();
  };
  const std::string rooms[] = {"RM$a", "RM$b"};
  for (const std::string& room : rooms) db.setLastReadMsgDate(room, 45413.0);  // 2024-05-01
  constexpr int kPages = 10;
  constexpr int kPageSize = 25;
  std::atomic<int> stored{0};
  std::atomic<int> writes{0};  // the workers' writes that have ended
  std::atomic<int> workersDone{0};
  std::thread sync([&] {
    for (int p = 0; p < kPages; ++p) {
      std::vector<std::pair<std::string, TJson>> page;
      for (int i = 0; i < kPageSize; ++i) {
        const int n = p * kPageSize + i;
        page.emplace_back(rooms[n % 2], Msg("IDCD34s" + std::to_string(n), DateOf(n)));
      }
      EXPECT_TRUE(db.insertTalkMsgPage(page, msSendOK));
      stored.store((p + 1) * kPageSize);
      ++writes;
    }
    ++workersDone;
  });
  std::thread publish([&] {
    for (int n = 0; n < 40; ++n) {
      const std::string id = "IDAB12p" + std::to_string(n);
      db.insertTalkMsg("RM$a", Msg(id, DateOf(n)), msTrySend);
      db.updateTalkMsg("RM$a", id, msSendOK);
      ++writes;
      // A synced message, counted by now or not.
      if (const int have = stored.load(); have > 0)
        db.deleteTalkMsg("IDCD34s" + std::to_string(n * 7 % have));
      ++writes;
    }
    ++workersDone;
  });
  int mismatches = 0;
  int counts = 0;
  for (int seen = -1; workersDone.load() < 2;) {
    // The next write is awaited without the lock, so that the workers get it.
    if (writes.load() == seen) {
      std::this_thread::yield();
      continue;
    }
    seen = writes.load();
    for (const std::string& room : rooms) {
      db.SqlLockAcquire();
      if (db.getUnreadMsgCnt(room, "AB12") != fullCount(room)) ++mismatches;
      db.SqlLockRelease();
    }
    if (++counts % 7 == 0) db.setLastReadMsgDate("RM$b", 45413.0 + counts / 100000.0);
  }
  sync.join();
  publish.join();
  EXPECT_EQ(mismatches, 0);
  for (const std::string& room : rooms)
    EXPECT_EQ(db.getUnreadMsgCnt(room, "AB12"), fullCount(room));
}

}  // namespace
}  // namespace talk
