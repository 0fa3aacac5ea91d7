// The stores of the local database over one context: they share the
// connection, its lock, its transactions and the flag of a full disk, and
// the read store's kept counts follow what the message store changes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/db/db_mgr.h"
#include "core/db/db_msg_store.h"
#include "core/db/db_sql.h"
#include "core/db/db_store.h"
#include "foundation/runtime/simple_locker.h"
#include "foundation/time/date_util.h"
#include "tests/core/db/db_test_util.h"

// A namespace of its own: the unity batch joins this file with other
// tests that keep helpers of the same names.
namespace talk::db_stores_test {
namespace {

using dbstore::TMsgStore;
using dbstore::TStoreContext;

constexpr const char* kRoom = "R1";
constexpr const char* kMyTalkId = "AB12";

TDateTime D(const char* aText) {
  return vorel::TVorelDateUtil::FullStrToDateTime(aText);
}

// A written message whose id starts with "ID" and its sender's talk id.
TJson Msg(const std::string& aId, const char* aDate) {
  return {{"id", aId}, {"from", "XY34#lee"}, {"scmd", "wr"}, {"rcnt", 1}, {"date", aDate}};
}

// The stores over a bare context: the connection, its lock and the flag of
// a full disk, with no manager around them.
class DbStores : public ::testing::Test {
 protected:
  void SetUp() override {
    TDbConnectionParams p;
    p.Database = dir.File("stores.db3");
    p.Password = "0123456789abcdef";
    conn = &dir.Connect(p);
    conn->ExecScript(dbsql::kSchemaScript);
    query = std::make_unique<TDbQuery>(*conn);
    query2 = std::make_unique<TDbQuery>(*conn);
    ctx = std::make_unique<TStoreContext>(TStoreContext{lock, *conn, *query, *query2, full});
    msgs = std::make_unique<TMsgStore>(*ctx);
  }

  testing::ScratchDb dir;
  TDbConnection* conn = nullptr;
  vorel::TSimpleLocker lock;
  std::atomic<bool> full{false};
  std::unique_ptr<TDbQuery> query;
  std::unique_ptr<TDbQuery> query2;
  std::unique_ptr<TStoreContext> ctx;
  std::unique_ptr<TMsgStore> msgs;
};

// Through the database manager, which ties the stores together as the
// session has them: the read store's kept counts follow what the message
// store changes, and the room and message stores share one transaction.
TEST(DbStoresOfTheManager, KeptUnreadCountsFollowTheMessageStoresChanges) {
  testing::ScratchDb dir(testing::DbAccount{.TalkId = kMyTalkId});
  ASSERT_TRUE(dir.Open());
  TDbMgr& db = *dir.db;
  const auto unread = [&] { return db.getUnreadMsgCnt(kRoom, kMyTalkId); };
  db.setChatRoomAddUsers(kRoom, "AB12;XY34", "kim;lee", "XY34", "hi", "",
                         D("2020-01-01 09:00:00.000"));
  db.setLastReadMsgDate(kRoom, D("2020-01-01 09:00:00.000"));
  ASSERT_TRUE(db.insertTalkMsgPage({{kRoom, Msg("IDXY34-1", "2020-01-01 10:00:00.000")},
                                    {kRoom, Msg("IDXY34-2", "2020-01-01 10:01:00.000")}},
                                   msSendOK));
  EXPECT_EQ(unread(), 2);  // counted in full, then kept
  db.insertTalkMsg(kRoom, Msg("IDXY34-3", "2020-01-01 10:02:00.000"), msSendOK);
  EXPECT_EQ(unread(), 3);  // the kept count and the row stored since
  db.deleteTalkMsg("IDXY34-1");
  EXPECT_EQ(unread(), 2);  // a deleted row forgets the kept count

  // Writes of two stores in one transaction of the shared connection go
  // together: undone, both are gone, and no kept count outlives them.
  db.SqlLockAcquire();
  {
    TDbTransaction tx(db.SqlConn());
    db.updateSecretKey(kRoom, "key");
    db.insertTalkMsg(kRoom, Msg("IDXY34-4", "2020-01-01 10:03:00.000"), msSendOK);
    EXPECT_EQ(unread(), 3);
  }
  db.SqlLockRelease();
  EXPECT_EQ(unread(), 2);
  const auto room = db.getChatRoomInfoWithRoomID(kRoom);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->SecretKey, "");
  EXPECT_FALSE(db.getMsgByMsgId("IDXY34-4"));
}

TEST_F(DbStores, CommittedSyncPageClearsTheSharedFullDiskFlag) {
  full = true;
  ASSERT_TRUE(
      msgs->insertTalkMsgPage({{kRoom, Msg("IDXY34-1", "2020-01-01 10:00:00.000")}}, msSendOK));
  EXPECT_FALSE(full.load());
  // A single write commits on its own and leaves the flag to the sync.
  full = true;
  msgs->insertTalkMsg(kRoom, Msg("IDXY34-2", "2020-01-01 10:01:00.000"), msSendOK);
  EXPECT_TRUE(full.load());
}

}  // namespace
}  // namespace talk::db_stores_test
