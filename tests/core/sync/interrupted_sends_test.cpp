// Messages an earlier run left sending, settled by the syncs after a start:
// those a sync returns are sent, the rest fail once a sync reached the
// server's end; invitations that never arrived and this run's own sends stay
// as they are.
#include <gtest/gtest.h>

#include "core/db/db_mgr.h"
#include "core/sync/interrupted_sends.h"
#include "core/sync/sync_msg_parser.h"
#include "tests/core/db/db_test_util.h"

namespace talk {
namespace {

class InterruptedSendsTest : public ::testing::Test {
 protected:
  static constexpr const char* kSelf = "AB12#kim@x.com";
  static constexpr const char* kLeeRoom = "CD34#lee@x.com";
  static constexpr const char* kSession = "ST-7";
  static constexpr const char* kServerDate = "2024-03-01 10:00:05.123";

  struct Identity : ISyncChatRoomMgr {
    std::string MyTalkUserId() const override { return kSelf; }
    std::string MyUserName() const override { return "Kim"; }
  };

  void SetUp() override { ASSERT_TRUE(dir.Open()); }

  static TJson Msg(const std::string& aId, const std::string& aScmd, const std::string& aStid,
                   const std::string& aDate) {
    return {{"mcmd", "imsg"},  {"id", aId},    {"from", kSelf}, {"fromn", "Kim"},  {"stid", aStid},
            {"to", kLeeRoom},  {"ton", "Lee"}, {"ver", 2},      {"scmd", aScmd},   {"type", "TEXT"},
            {"body", "hello"}, {"rcnt", 1},    {"date", aDate}, {"rmid", kLeeRoom}};
  }
  int State(const std::string& aId) {
    return static_cast<int>(testing::CountRows(
        *dir.db, "select tm_msgstate as n from talkmsg where tm_msgid = '" + aId + "'"));
  }

  testing::ScratchDb dir{{.TalkId = "AB12", .UUID = "uuid-1", .UserId = "kim@x.com"}};
  Identity identity;
};

TEST_F(InterruptedSendsTest, ReturnedOnesAreSentTheRestFailOnceASyncReachedTheEnd) {
  struct Row {
    const char* id;
    const char* scmd;
    EMsgStatus stored;
    const char* returnedWithStid;  // nullptr: the sync does not return it
    EMsgStatus afterPage;          // after a sync that did not reach the end
    EMsgStatus afterEnd;           // after one that did
  };
  const std::vector<Row> rows = {
      // Arrived, and returned as this session's own (which the sync skips).
      {"m-this", "wr", msTrySend, kSession, msSendOK, msSendOK},
      // Arrived; the run that sent it had another session id.
      {"m-other", "wr", msTrySend, "ST-1", msSendOK, msSendOK},
      // Never arrived: offered to be sent again, never sent by itself.
      {"m-lost", "wr", msTrySend, nullptr, msTrySend, msSendFail},
      {"m-lost2", "wr", msTrySend, nullptr, msTrySend, msSendFail},
      {"iv-sent", "iv", msTrySend, "ST-1", msSendOK, msSendOK},
      {"iv-lost", "iv", msTrySend, nullptr, msTrySend, msTrySend},
      // Settled before: untouched.
      {"m-ok", "wr", msSendOK, nullptr, msSendOK, msSendOK},
      {"m-failed", "wr", msSendFail, "ST-1", msSendFail, msSendFail},
  };
  for (const Row& r : rows)
    dir.db->insertTalkMsg(kLeeRoom, Msg(r.id, r.scmd, "ST-0", "2024-03-01 09:59:59.000"), r.stored);
  TInterruptedSends sends(*dir.db);
  EXPECT_FALSE(sends.Empty());
  // This run's own send, made after the start: still on its way.
  dir.db->insertTalkMsg(kLeeRoom, Msg("m-new", "wr", kSession, "2024-03-01 10:01:00.000"),
                        msTrySend);

  TSyncMsgParser parser(kSession, *dir.db, identity);
  TJson page = TJson::array();
  for (const Row& r : rows)
    if (r.returnedWithStid) page.push_back(Msg(r.id, r.scmd, r.returnedWithStid, kServerDate));
  page.push_back(Msg("m-new", "wr", kSession, kServerDate));  // not in this run's list
  std::vector<std::unique_ptr<TSyncParserObject>> pages;      // as a sync stores it
  pages.push_back(TSyncMsgPreparer(kSession, identity).preparePage(page, false));
  ASSERT_TRUE(parser.addPreparedSyncMsgs(pages, false));

  const auto settled = sends.Settle(parser.FOwnMsgs, false);
  EXPECT_EQ(settled.size(), 3u);
  for (const auto& s : settled) {
    EXPECT_EQ(s.State, msSendOK) << s.MsgId;
    EXPECT_EQ(s.RoomId, kLeeRoom);
    EXPECT_EQ(s.Date, kServerDate);
  }
  for (const Row& r : rows) EXPECT_EQ(State(r.id), r.afterPage) << r.id;
  // The sent ones took the server's date.
  EXPECT_EQ(dir.db->getMsgByMsgId("m-this")->value("date", ""), kServerDate);

  const auto failed = sends.Settle({}, true);
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].MsgId, "m-lost");
  EXPECT_EQ(failed[1].MsgId, "m-lost2");
  for (const Row& r : rows) EXPECT_EQ(State(r.id), r.afterEnd) << r.id;
  EXPECT_EQ(State("m-new"), msTrySend);
  EXPECT_TRUE(sends.Empty());
  // Settled once: later syncs change nothing.
  EXPECT_TRUE(sends.Settle(parser.FOwnMsgs, true).empty());
}

}  // namespace
}  // namespace talk
