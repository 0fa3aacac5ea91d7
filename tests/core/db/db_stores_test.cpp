// The stores of the local database over one context: they share the
// connection, its lock, its transactions and the flag of a full disk, and
// the read store's kept counts follow what the message store changes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/db/db_msg_store.h"
#include "core/db/db_read_store.h"
#include "core/db/db_room_store.h"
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
using dbstore::TReadStore;
using dbstore::TRoomStore;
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
    reads = std::make_unique<TReadStore>(*ctx);
    rooms = std::make_unique<TRoomStore>(*ctx);
    conn->OnRowChange = [this](TDbRowOp aOp, std::string_view aTable, std::int64_t aRowId) {
      reads->OnMsgRowChange(aOp, aTable, aRowId);
    };
    conn->OnUndo = [this] { reads->ForgetUnreadCnts(); };
  }

  void TearDown() override {
    if (conn) {
      conn->OnRowChange = nullptr;
      conn->OnUndo = nullptr;
    }
  }

  int Unread() { return reads->getUnreadMsgCnt(kRoom, kMyTalkId); }

  testing::ScratchDb dir;
  TDbConnection* conn = nullptr;
  vorel::TSimpleLocker lock;
  std::atomic<bool> full{false};
  std::unique_ptr<TDbQuery> query;
  std::unique_ptr<TDbQuery> query2;
  std::unique_ptr<TStoreContext> ctx;
  std::unique_ptr<TMsgStore> msgs;
  std::unique_ptr<TReadStore> reads;
  std::unique_ptr<TRoomStore> rooms;
};

TEST_F(DbStores, KeptUnreadCountsFollowTheMessageStoresChanges) {
  rooms->setChatRoomAddUsers(kRoom, "AB12;XY34", "kim;lee", "XY34", "hi", "",
                             D("2020-01-01 09:00:00.000"));
  reads->setLastReadMsgDate(kRoom, D("2020-01-01 09:00:00.000"));
  ASSERT_TRUE(msgs->insertTalkMsgPage({{kRoom, Msg("IDXY34-1", "2020-01-01 10:00:00.000")},
                                       {kRoom, Msg("IDXY34-2", "2020-01-01 10:01:00.000")}},
                                      msSendOK));
  EXPECT_EQ(Unread(), 2);  // counted in full, then kept
  msgs->insertTalkMsg(kRoom, Msg("IDXY34-3", "2020-01-01 10:02:00.000"), msSendOK);
  EXPECT_EQ(Unread(), 3);  // the kept count and the row stored since
  msgs->deleteTalkMsg("IDXY34-1");
  EXPECT_EQ(Unread(), 2);  // a deleted row forgets the kept count

  // Writes of two stores in one transaction of the shared connection go
  // together: undone, both are gone, and no kept count outlives them.
  {
    std::lock_guard held(lock);
    TDbTransaction tx(*conn);
    rooms->updateSecretKey(kRoom, "key");
    msgs->insertTalkMsg(kRoom, Msg("IDXY34-4", "2020-01-01 10:03:00.000"), msSendOK);
    EXPECT_EQ(Unread(), 3);
  }
  EXPECT_EQ(Unread(), 2);
  const auto room = rooms->getChatRoomInfoWithRoomID(kRoom);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->SecretKey, "");
  EXPECT_FALSE(msgs->getMsgByMsgId("IDXY34-4"));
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
