// The table operations: rooms, messages, read information, file metadata,
// contacts, the organisation chart and macros.
#include <gtest/gtest.h>

#include <random>

#include "comm/protocol/talk_json.h"
#include "core/db/db_mgr.h"
#include "core/db/db_sql.h"
#include "core/rooms/stored_msg.h"
#include "foundation/time/date_util.h"
#include "tests/core/db/db_test_util.h"
#include "tests/support/manual_clock.h"

namespace talk {
namespace {

using testing::ScratchDb;
using vorel::TVorelDateUtil;

constexpr const char* kMe = "AB12#kim";  // full talk user id of the user
constexpr const char* kMyTalkId = "AB12";

TDateTime D(const char* aText) {
  return TVorelDateUtil::FullStrToDateTime(aText);
}

class DbOps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Open());
    db = dir.db.get();
  }

  // A "wr" message from aFrom in a room of the given members, confirmed.
  TJson Msg(const std::string& aId, const std::string& aFrom, const std::string& aTo,
            const std::string& aDate, int aRcnt, const std::string& aScmd = "wr") {
    TJson m = {{"id", aId}, {"from", aFrom}, {"stid", "S1"}};
    if (!aTo.empty()) m["to"] = aTo;
    m["scmd"] = aScmd;
    m["rcnt"] = aRcnt;
    m["date"] = aDate;
    return m;
  }

  int ReadCnt(const std::string& aMsgId) {
    TDbQuery q(db->SqlConn());
    q.SetSQL("select tms_readcnt from talkmsgsub where tm_msgid = :id");
    q.SetParam("id", aMsgId);
    q.Open();
    return q.Eof() ? -1 : q.FieldByName("tms_readcnt").AsInteger();
  }

  std::string Scalar(const std::string& aSql) {
    TDbQuery q(db->SqlConn());
    q.SetSQL(aSql);
    q.Open();
    return q.Eof() ? "<none>" : q.FieldByName(q.FieldNames().at(0)).AsString();
  }

  // The unread count over every message of the room, as stored now.
  int FullUnreadCnt(const std::string& aRoom, const std::string& aTalkId) {
    TDbQuery q(db->SqlConn());
    q.SetSQL(std::string(dbsql::kUnreadMsgCnt));
    q.SetParam("roomid", aRoom);
    q.SetParam("myTalkId", "ID" + aTalkId);
    q.Open();
    return q.FieldByName("unreadcnt").AsInteger();
  }

  ScratchDb dir{{.TalkId = kMyTalkId, .UUID = "uuid-1", .UserId = "kim"}};
  TDbMgr* db = nullptr;  // dir's
};

// ---- Read counts ---------------------------------------------------------------------

TEST_F(DbOps, ReadMarksLowerEachCountOnceAndOnlyForListedConfirmedMessages) {
  const std::string room = "RM$group";
  const std::string to = "CD34#lee;EF56#park";
  db->insertTalkMsg(room, Msg("IDAB12a", kMe, to, "2024-05-01 10:00:00.000", 2), msSendOK);
  db->insertTalkMsg(room, Msg("IDAB12b", kMe, to, "2024-05-01 11:00:00.000", 2), msSendOK);
  db->insertTalkMsg(room, Msg("IDAB12c", kMe, to, "2024-05-01 12:00:00.000", 2), msTrySend);
  db->insertTalkMsg(room, Msg("IDAB12d", kMe, "EF56#park", "2024-05-01 12:30:00.000", 1), msSendOK);
  db->insertTalkMsg(room, Msg("IDAB12e", kMe, to, "2024-05-01 13:00:00.000", 0), msSendOK);

  struct Step {
    const char* who;
    const char* date;
    int a, b, c, d, e;  // counts after the step
  };
  const Step steps[] = {
      // First mark of lee: everything since 2015 up to 10:30 that lists lee.
      {"CD34#lee", "2024-05-01 10:30:00.000", 1, 2, 2, 1, 0},
      // The same mark again lowers nothing.
      {"CD34#lee", "2024-05-01 10:30:00.000", 1, 2, 2, 1, 0},
      // An older mark changes nothing.
      {"CD34#lee", "2024-05-01 09:00:00.000", 1, 2, 2, 1, 0},
      // A date exactly on b counts b; c is not confirmed; d does not list lee.
      {"CD34#lee", "2024-05-01 12:30:00.000", 1, 1, 2, 1, 0},
      // park reads everything; e is already 0 and stays there.
      {"EF56#park", "2024-05-02 00:00:00.000", 0, 0, 2, 0, 0},
      // The user's own mark lowers nothing: the user is only the sender.
      {"AB12#kim", "2024-05-03 00:00:00.000", 0, 0, 2, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.who) + " " + s.date);
    db->updateMsgReadDate(room, s.who, D(s.date));
    EXPECT_EQ(ReadCnt("IDAB12a"), s.a);
    EXPECT_EQ(ReadCnt("IDAB12b"), s.b);
    EXPECT_EQ(ReadCnt("IDAB12c"), s.c);
    EXPECT_EQ(ReadCnt("IDAB12d"), s.d);
    EXPECT_EQ(ReadCnt("IDAB12e"), s.e);
  }
  EXPECT_EQ(TVorelDateUtil::FullDatetimeToStr(db->getOtherMsgReadDate(room, "CD34#lee")),
            "2024-05-01 12:30:00.000");
  EXPECT_EQ(db->getOtherMsgReadDate(room, "XX99#nobody"), 0);
  // A member who leaves loses the read mark.
  db->setChatRoomDelUsers(room, "EF56#park", "Park", "CD34#lee");
  EXPECT_EQ(db->getOtherMsgReadDate(room, "CD34#lee"), 0);
}

// ---- Paging limits -------------------------------------------------------------------

TEST_F(DbOps, PagingReturnsNewestFirstAndFlagsMore) {
  const std::string room = "CD34#lee";
  for (int i = 0; i < 21; ++i) {
    char date[48];
    std::snprintf(date, sizeof date, "2024-05-01 10:%02d:00.000", i);
    db->insertTalkMsg(room, Msg("IDCD34m" + std::to_string(i), "CD34#lee", kMe, date, 1), msSendOK);
  }
  struct Case {
    const char* name;
    int limit;
    const char* top;  // nullptr: getMsgListLimit
    std::size_t count;
    bool more;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {"newest 20 of 21", 20, nullptr, 20, true, "IDCD34m20", "IDCD34m1"},
      {"all 21 with room to spare", 21, nullptr, 21, false, "IDCD34m20", "IDCD34m0"},
      {"20 of the 20 older than m20", 20, "2024-05-01 10:20:00.000", 20, false, "IDCD34m19",
       "IDCD34m0"},
      {"5 older than m10", 5, "2024-05-01 10:10:00.000", 5, true, "IDCD34m9", "IDCD34m5"},
      {"nothing older than m0", 20, "2024-05-01 10:00:00.000", 0, false, nullptr, nullptr},
      {"limit 0", 0, nullptr, 0, true, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDbMsgList list;
    bool more = !c.more;
    if (c.top) {
      db->getOldMsgListLimit(room, D(c.top), 1, c.limit, list, more);
    } else {
      db->getMsgListLimit(room, c.limit, list, more);
    }
    ASSERT_EQ(list.size(), c.count);
    EXPECT_EQ(more, c.more);
    // The same page as texts lists the same messages.
    TDbMsgTextPage texts;
    bool textsMore = !c.more;
    if (c.top) {
      db->getOldMsgPageLimit(room, D(c.top), 1, c.limit, texts, textsMore);
    } else {
      db->getMsgPageLimit(room, c.limit, texts, textsMore);
    }
    EXPECT_EQ(textsMore, c.more);
    EXPECT_EQ(TStoredMsgPage(std::move(texts)).ToMsgList(), list);
    if (c.first) {
      EXPECT_EQ(list.front().second["id"], c.first);
      EXPECT_EQ(list.back().second["id"], c.last);
    }
  }
  TDbMsgList list;
  bool more = false;
  db->getMsgListLimit(room, 1, list, more);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].first, "2024-05-01 10:20:00.000");
  // The three added pairs come last, in this order, with their types.
  const TJson& m = list[0].second;
  ASSERT_GE(m.size(), 3u);
  auto it = m.end();
  EXPECT_EQ((--it).key(), "msgstate");
  EXPECT_TRUE(it->is_number());
  EXPECT_EQ((--it).key(), "msgtype");
  EXPECT_EQ(*it, "wr");
  EXPECT_EQ((--it).key(), "readcnt");
  EXPECT_EQ(*it, "1");
}

TEST_F(DbOps, PagingBackKeepsMessagesThatShareTheTopDate) {
  // 30 messages of one millisecond (a burst, a catch-up) between two others.
  const std::string room = "CD34#lee";
  db->insertTalkMsg(room, Msg("IDCD34old", "CD34#lee", kMe, "2024-05-01 09:00:00.000", 1),
                    msSendOK);
  for (int i = 0; i < 30; ++i)
    db->insertTalkMsg(
        room, Msg("IDCD34b" + std::to_string(i), "CD34#lee", kMe, "2024-05-01 10:00:00.000", 1),
        msSendOK);
  db->insertTalkMsg(room, Msg("IDCD34new", "CD34#lee", kMe, "2024-05-01 11:00:00.000", 1),
                    msSendOK);
  std::vector<std::string> ids;
  auto take = [&](const TDbMsgList& aList) {
    for (const auto& [date, m] : aList) ids.push_back(m["id"].get<std::string>());
  };
  TDbMsgList list;
  bool more = false;
  db->getMsgListLimit(room, 12, list, more);  // the newest and 11 of the burst
  ASSERT_EQ(list.size(), 12u);
  EXPECT_TRUE(more);
  take(list);
  // Pages of 12 from the burst's date on, each skipping what is shown of it.
  int shownAtTop = 11;
  for (std::size_t page : {12u, 8u}) {
    TDbMsgList older;
    db->getOldMsgListLimit(room, D("2024-05-01 10:00:00.000"), shownAtTop, 12, older, more);
    ASSERT_EQ(older.size(), page);
    // The same page as texts.
    TDbMsgTextPage texts;
    bool textsMore = !more;
    db->getOldMsgPageLimit(room, D("2024-05-01 10:00:00.000"), shownAtTop, 12, texts, textsMore);
    EXPECT_EQ(TStoredMsgPage(std::move(texts)).ToMsgList(), older);
    EXPECT_EQ(textsMore, more);
    take(older);
    shownAtTop += 12;
  }
  EXPECT_FALSE(more);
  // Every message once, newest first; the burst in the order it was stored.
  ASSERT_EQ(ids.size(), 32u);
  EXPECT_EQ(ids.front(), "IDCD34new");
  EXPECT_EQ(ids.back(), "IDCD34old");
  for (int i = 0; i < 30; ++i) EXPECT_EQ(ids[1 + i], "IDCD34b" + std::to_string(29 - i));
}

TEST_F(DbOps, MsgListAfterADateDropsOnlyOwnMessagesOfThisLogin) {
  const std::string room = "CD34#lee";
  TJson mine = Msg("IDAB12s1", kMe, "CD34#lee", "2024-05-01 10:00:00.000", 1);
  TJson mineElsewhere = Msg("IDAB12s2", kMe, "CD34#lee", "2024-05-01 10:01:00.000", 1);
  mineElsewhere["stid"] = "S2";
  TJson theirs = Msg("IDCD34s3", "CD34#lee", kMe, "2024-05-01 10:02:00.000", 1);
  TJson old = Msg("IDCD34s0", "CD34#lee", kMe, "2024-04-01 10:00:00.000", 1);
  for (const TJson* m : {&mine, &mineElsewhere, &theirs, &old})
    db->insertTalkMsg(room, *m, msSendOK);
  TDbMsgList list;
  db->getMsgList(room, D("2024-05-01 00:00:00.000"), list, kMe, "S1");
  std::vector<std::string> ids;
  for (const auto& [date, m] : list) ids.push_back(m["id"]);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"IDAB12s2", "IDCD34s3"}));
}

// What a shown room has not shown yet: after its newest date, or of that date
// and stored after the last row it read; oldest first and in storage order,
// less this login's own messages, whose rows still count as read.
TEST_F(DbOps, NewMsgListGoesOnWithinTheLastDateInStorageOrder) {
  const std::string room = "RM$n";
  auto put = [&](const char* aId, const char* aDate, const char* aFrom = "CD34#lee") {
    db->insertTalkMsg(room, Msg(aId, aFrom, kMe, aDate, 1), msSendOK);
  };
  put("IDn1", "2024-05-01 10:00:00.000");
  put("IDn2", "2024-05-01 10:00:00.000");
  TDbMsgTextPage page;
  bool more = false;
  db->getMsgPageLimit(room, 20, page, more);
  ASSERT_EQ(page.Rows.size(), 2u);
  std::int64_t seen = page.NewestRowId;
  EXPECT_GT(seen, 0);
  put("IDn3", "2024-05-01 10:00:00.000");
  put("IDn4", "2024-05-01 09:00:00.000");  // older than the page's bottom
  put("IDn5", "2024-05-01 10:00:00.001");
  put("IDmine", "2024-05-01 10:00:00.001", kMe);  // sent from this login
  put("IDn6", "2024-05-01 10:00:00.001");
  auto read = [&](const char* aLast) {
    TDbMsgList list;
    db->getNewMsgList(room, D(aLast), seen, list, kMe, "S1");
    std::string ids;
    for (const auto& [date, m] : list) ids += m["id"].get<std::string>() + " ";
    return ids;
  };
  EXPECT_EQ(read("2024-05-01 10:00:00.000"), "IDn3 IDn5 IDn6 ");
  EXPECT_EQ(read("2024-05-01 10:00:00.001"), "");
  put("IDn7", "2024-05-01 10:00:00.001");
  EXPECT_EQ(read("2024-05-01 10:00:00.001"), "IDn7 ");
}

// ---- Unread counts -------------------------------------------------------------------

TEST_F(DbOps, UnreadCountsOnlyOthersWrittenMessagesAfterTheReadDate) {
  const std::string room = "RM$u";
  const std::string to = "AB12#kim;CD34#lee";
  db->insertTalkMsg(room, Msg("IDCD34u1", "CD34#lee", to, "2024-05-01 10:00:00.000", 1), msSendOK);
  db->insertTalkMsg(room, Msg("IDCD34u2", "CD34#lee", to, "2024-05-01 11:00:00.000", 1), msSendOK);
  db->insertTalkMsg(room, Msg("IDAB12u3", kMe, to, "2024-05-01 12:00:00.000", 1), msSendOK);
  db->insertTalkMsg(room, Msg("IDCD34u4", "CD34#lee", to, "2024-05-01 13:00:00.000", 1, "rd"),
                    msSendOK);
  db->insertTalkMsg(room, Msg("IDCD34u5", "CD34#lee", to, "2024-05-01 14:00:00.000", 1, "iv"),
                    msSendOK);
  db->insertTalkMsg("RM$other", Msg("IDCD34u6", "CD34#lee", to, "2024-05-01 15:00:00.000", 1),
                    msSendOK);

  struct Case {
    const char* readDate;  // nullptr: no read date stored
    int expected;
  };
  const Case cases[] = {{nullptr, 0},
                        {"2015-01-01 00:00:00.000", 2},
                        {"2024-05-01 10:00:00.000", 1},  // at the date: read
                        {"2024-05-01 10:59:59.999", 1},
                        {"2024-05-01 11:00:00.000", 0},
                        {"2024-06-01 00:00:00.000", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readDate ? c.readDate : "none");
    if (c.readDate) db->setLastReadMsgDate(room, D(c.readDate));
    EXPECT_EQ(db->getUnreadMsgCnt(room, kMyTalkId), c.expected);
  }
  EXPECT_EQ(TVorelDateUtil::FullDatetimeToStr(db->getUnreadMsgDate(room)),
            "2024-06-01 00:00:00.000");
  EXPECT_EQ(db->getUnreadMsgDate("RM$none"), 0);
}

// The user's own messages, with ids as this program makes them, are never
// unread, whatever the length of the talk ids; neither when counted in full
// nor when counted from the rows stored since an earlier count.
TEST_F(DbOps, UnreadCountLeavesOutOwnMessagesForTalkIdsOfAnyLength) {
  struct Case {
    const char* me;
    const char* other;
  };
  const Case cases[] = {{"TA", "TB"}, {"AB12", "CD34"}, {"U0000001", "U0000002"}, {"7", "TA"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.me);
    const std::string room = std::string("RM$") + c.me;
    const std::string me = std::string(c.me) + "#me";
    const std::string other = std::string(c.other) + "#other";
    const std::string to = me + ";" + other;
    db->setLastReadMsgDate(room, D("2024-05-01 09:00:00.000"));
    int serial = 0;
    auto store = [&](const std::string& aTalkId, const std::string& aFrom) {
      const std::string date = "2024-05-01 10:00:0" + std::to_string(++serial) + ".000";
      db->insertTalkMsg(room, Msg(TTalkJsonSpec::MakeMsgId(aTalkId), aFrom, to, date, 1), msSendOK);
    };
    store(c.me, me);
    store(c.me, me);
    store(c.other, other);
    EXPECT_EQ(FullUnreadCnt(room, c.me), 1);
    EXPECT_EQ(db->getUnreadMsgCnt(room, c.me), 1);
    EXPECT_EQ(db->getUnreadMsgCnt(room, c.other), 2);
    store(c.me, me);  // counted from the rows stored since
    EXPECT_EQ(db->getUnreadMsgCnt(room, c.me), 1);
    EXPECT_EQ(db->getUnreadMsgCnt(room, c.other), 3);
    store(c.other, other);
    EXPECT_EQ(db->getUnreadMsgCnt(room, c.me), 2);
    EXPECT_EQ(db->getUnreadMsgCnt(room, c.other), 3);
  }
}

// A room counted before is counted from the rows stored since. A seeded run
// of every kind of change (in rooms counted for two users, a random half of
// them after each step, so that kept counts also age over several changes)
// checks it against the full count.
TEST_F(DbOps, UnreadCountAfterEveryKindOfChangeIsTheFullCount) {
  const std::string rooms[] = {"RM$r1", "RM$r2", "CD34"};
  const std::string users[] = {kMyTalkId, "CD34"};  // whose count
  const std::string senders[] = {kMe, "CD34#lee", "EF56#park"};
  const std::string to = "AB12#kim;CD34#lee;EF56#park";
  std::mt19937 rng(20261215);
  auto pick = [&](auto& aList) -> auto& {
    return aList[rng() % std::size(aList)];
  };
  auto date = [&] {  // within one hour, in no order
    char buf[32];
    std::snprintf(buf, sizeof buf, "2024-05-01 10:%02u:%02u.%03u", unsigned(rng() % 60),
                  unsigned(rng() % 60), unsigned(rng() % 3) * 500);
    return std::string(buf);
  };
  std::vector<std::pair<std::string, std::string>> stored;  // (id, room), deleted ones too
  int serial = 0;
  // A new message of a random sender to a random room; aRoom gets the room.
  auto newMsg = [&](const std::string& aScmd, std::string& aRoom) {
    const std::string& from = pick(senders);
    aRoom = pick(rooms);
    const std::string id = "ID" + from.substr(0, 4) + "m" + std::to_string(++serial);
    stored.emplace_back(id, aRoom);
    return Msg(id, from, to, date(), 1, aScmd);
  };
  auto insertOne = [&](const std::string& aScmd) {
    std::string room;
    const TJson m = newMsg(aScmd, room);
    db->insertTalkMsg(room, m, msSendOK);
  };
  auto check = [&](const std::string& aWhen) {
    for (const std::string& room : rooms) {
      for (const std::string& user : users) {
        if (rng() % 2) continue;
        ASSERT_EQ(db->getUnreadMsgCnt(room, user), FullUnreadCnt(room, user))
            << aWhen << ", " << room << " for " << user;
      }
    }
  };
  auto exec = [&](TDbConnection& aConn, const std::string& aSql, const std::string& aId) {
    TDbQuery q(aConn);
    q.SetSQL(aSql);
    q.SetParam("id", aId);
    q.ExecSQL();
  };
  std::unique_ptr<TDbConnection> other;  // another connection to the file
  for (int step = 0; step < 500; ++step) {
    std::string what;
    switch (rng() % 14) {
      case 0:
      case 1:
      case 2:
        what = "a written message";
        insertOne("wr");
        break;
      case 3:
        what = "a message of another type";
        insertOne(rng() % 2 ? "rd" : "iv");
        break;
      case 4: {
        what = "a synced page";
        std::vector<std::pair<std::string, TJson>> page;
        for (unsigned i = 0, n = 1 + rng() % 5; i < n; ++i) {
          std::string room;
          TJson m = newMsg(rng() % 4 ? "wr" : "rd", room);
          page.emplace_back(room, std::move(m));
        }
        ASSERT_TRUE(db->insertTalkMsgPage(page, msSendOK));
        break;
      }
      case 5:
      case 6:
        what = "the read date moved";
        db->setLastReadMsgDate(pick(rooms), D(date().c_str()));
        break;
      case 7:
        // The newest row's id is used again by the next insert.
        what = "a message deleted";
        if (!stored.empty())
          db->deleteTalkMsg(rng() % 2 ? stored.back().first : pick(stored).first);
        break;
      case 8:
        what = "a message's type changed";
        if (!stored.empty())
          exec(db->SqlConn(),
               std::string("update talkmsg set tm_msgtype = '") + (rng() % 2 ? "wr" : "rd") +
                   "' where tm_msgid = :id",
               pick(stored).first);
        break;
      case 9:
        what = "a message's date changed";
        if (!stored.empty()) {
          const auto& [id, inRoom] = pick(stored);
          db->updateTalkMsg(inRoom, Msg(id, "CD34#lee", to, date(), 1), msSendOK, false);
        }
        break;
      case 10:
        what = "a room cleared";
        if (rng() % 3 == 0) db->deleteRoomInfos(pick(rooms), true);
        break;
      case 11: {
        // Counted inside, then undone: a transaction rolled back, or a
        // nested one rolled back to its savepoint inside a write group. A
        // row deleted and counted without inside comes back unreported.
        const bool nested = rng() % 2;
        what = nested ? "changes undone to a savepoint" : "a transaction rolled back";
        db->SqlLockAcquire();
        {
          std::optional<TDbMgr::TWriteGroup> group;
          if (nested) group.emplace(*db);
          TDbTransaction tx(db->SqlConn());
          if (rng() % 2) insertOne("wr");
          if (!stored.empty() && rng() % 3) db->deleteTalkMsg(pick(stored).first);
          if (rng() % 3 == 0) db->setLastReadMsgDate(pick(rooms), D(date().c_str()));
          check(what + " (inside)");
          if (rng() % 2) insertOne("wr");
        }
        db->SqlLockRelease();
        break;
      }
      case 12: {
        what = "another connection's write";
        if (!other) {
          TDbConnectionParams params;
          params.Database = dir.File("VorelTalkV2.db3");
          params.Password = TDbMgr::PasswordFor(kMyTalkId, "uuid-1");
          other = std::make_unique<TDbConnection>(params);
          other->Connect();
        }
        if (rng() % 2 && !stored.empty()) {
          exec(*other, "delete from talkmsg where tm_msgid = :id", pick(stored).first);
        } else {
          const std::string id = "IDCD34o" + std::to_string(++serial);
          stored.emplace_back(id, "RM$r1");
          exec(*other,
               "insert into talkmsg (tm_msgid, tr_roomid, tm_jsonmsg, tm_date, tm_msgstate, "
               "tm_msgtype) values (:id, 'RM$r1', '{}', '" +
                   date() + "', 1, 'wr')",
               id);
        }
        break;
      }
      case 13:
        // Rows gone without a report: a DELETE without WHERE empties a
        // table without triggers at once.
        what = "every message removed at once";
        if (rng() % 4 == 0)
          db->SqlConn().ExecScript(
              "delete from talkmsgsub; delete from talkmsgcontent; delete from talkmsg;");
        break;
    }
    check("step " + std::to_string(step) + ", " + what);
    if (HasFatalFailure()) return;
  }
}

// The count of what is new reads the table from the row id on, not the
// room's index (which leads through all of the room's messages).
TEST_F(DbOps, UnreadCountSinceReadsOnlyTheRowsAboveItsRowId) {
  TDbQuery q(db->SqlConn());
  q.SetSQL("explain query plan " + std::string(dbsql::kUnreadMsgCntSince));
  q.SetParam("roomid", std::string("RM$r1"));
  q.SetParam("myTalkId", std::string("IDAB12"));
  q.SetParam("lastrowid", std::int64_t{0});
  q.Open();
  std::string plan;
  for (; !q.Eof(); q.Next()) plan += q.FieldByName("detail").AsString() + "\n";
  EXPECT_NE(plan.find("INTEGER PRIMARY KEY (rowid>?)"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("TALKMSG_RMID_date_IDX"), std::string::npos) << plan;
}

// ---- Messages ------------------------------------------------------------------------

TEST_F(DbOps, MessageWritesAndBadMessages) {
  const std::string room = "CD34#lee";
  TJson m = Msg("IDAB12w1", kMe, "CD34#lee", "2024-05-01 10:00:00.000", 1);
  db->insertTalkMsg(room, m, msTrySend);
  m["body"] = "changed";
  db->insertTalkMsg(room, m, msSendOK);  // the same id again: stored once
  EXPECT_EQ(Scalar("select count(*) from talkmsg"), "1");
  EXPECT_EQ(db->getMsgByMsgId("IDAB12w1")->contains("body"), false);

  struct Bad {
    const char* name;
    TJson msg;
  };
  const Bad bad[] = {
      {"no id", {{"from", "x"}, {"scmd", "wr"}, {"rcnt", 1}}},
      {"no scmd", {{"id", "IDb1"}, {"from", "x"}, {"rcnt", 1}}},
      {"no rcnt", {{"id", "IDb2"}, {"from", "x"}, {"scmd", "wr"}}},
      {"rcnt text", {{"id", "IDb3"}, {"from", "x"}, {"scmd", "wr"}, {"rcnt", "2"}}},
      {"bad date", {{"id", "IDb4"}, {"scmd", "wr"}, {"rcnt", 1}, {"date", "2024-13-01 00:00"}}},
      {"not an object", TJson::array({1, 2})},
  };
  for (const Bad& b : bad) db->insertTalkMsg(room, b.msg, msSendOK);
  EXPECT_EQ(Scalar("select count(*) from talkmsgview"), "1");

  // Without a date the message takes the local time.
  db->insertTalkMsg(room, {{"id", "IDAB12w2"}, {"from", kMe}, {"scmd", "wr"}, {"rcnt", 0}},
                    msTrySend);
  EXPECT_EQ(Scalar("select tms_to from talkmsgsub where tm_msgid = 'IDAB12w2'"), kMe);
  EXPECT_NE(Scalar("select tm_date from talkmsg where tm_msgid = 'IDAB12w2'"), "");

  // Publish confirmed: JSON, state and the server's date.
  TJson sent = Msg("IDAB12w1", kMe, "CD34#lee", "2024-05-02 09:00:00.000", 1);
  db->updateTalkMsg(room, sent, msSendOK, true);
  EXPECT_EQ(Scalar("select tm_msgstate || ' ' || tm_date from talkmsg where tm_msgid='IDAB12w1'"),
            "1 2024-05-02 09:00:00.000");
  db->updateTalkMsg(room, "IDAB12w1", msSendFail);
  EXPECT_EQ(Scalar("select tm_msgstate from talkmsg where tm_msgid='IDAB12w1'"), "2");
  db->updateTalkMsg("RM$wrongroom", "IDAB12w1", msSendOK);
  EXPECT_EQ(Scalar("select tm_msgstate from talkmsg where tm_msgid='IDAB12w1'"), "2");

  // An invitation confirmed: "date" appended, state and date set.
  db->insertTalkMsg(room, Msg("IDAB12iv", kMe, "CD34#lee", "2024-05-02 10:00:00.000", 1, "iv"),
                    msTrySend);
  db->updateTalkIVMsg(room, "IDAB12iv", "2024-05-02 10:00:05.123", msSendOK);
  const auto iv = db->getMsgInTheRoom(room, "IDAB12iv");
  ASSERT_TRUE(iv);
  EXPECT_EQ(iv->back(), "2024-05-02 10:00:05.123");
  EXPECT_EQ(Scalar("select tm_date from talkmsg where tm_msgid='IDAB12iv'"),
            "2024-05-02 10:00:05.123");
  EXPECT_FALSE(db->getMsgInTheRoom("RM$x", "IDAB12iv"));

  // The last "wr" message (w2, stamped now), which gets its stored date
  // since its JSON has none; and empty rooms.
  const auto last = db->getChatRoomLastMsg(room);
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["id"], "IDAB12w2");
  EXPECT_EQ((*last)["date"], Scalar("select tm_date from talkmsg where tm_msgid = 'IDAB12w2'"));
  EXPECT_FALSE(db->ckeckEmptyRoom(room));
  EXPECT_TRUE(db->ckeckEmptyRoom("RM$empty"));
  EXPECT_FALSE(db->getChatRoomLastMsg("RM$empty"));
}

TEST_F(DbOps, SyncedPageInsertsInOneTransactionAndSkipsFailures) {
  std::vector<std::pair<std::string, TJson>> page;
  for (int i = 0; i < 100; ++i) {
    page.emplace_back("RM$p", Msg("IDCD34p" + std::to_string(i % 90), "CD34#lee",
                                  "AB12#kim;CD34#lee", "2024-05-01 10:00:00.000", 1));
  }
  page.emplace_back("RM$p", TJson{{"id", "IDbad"}});
  EXPECT_TRUE(db->insertTalkMsgPage(page, msSendOK));  // committed, the failures skipped
  EXPECT_EQ(Scalar("select count(*) from talkmsgview"), "90");
  EXPECT_EQ(Scalar("select count(*) from talkmsgcontent"), "90");
  EXPECT_FALSE(db->SqlConn().InTransaction());
}

// A write group: its writes reach the file together at its end (another
// connection sees none of them before), a bad message inside it is skipped
// as it is alone, and an operation's own transaction inside it (the chart's
// replace) is undone alone when it fails.
TEST_F(DbOps, WriteGroupCommitsItsWritesTogetherAtItsEnd) {
  TDbConnectionParams p;
  p.Database = dir.File("VorelTalkV2.db3");
  p.Password = TDbMgr::PasswordFor(kMyTalkId, "uuid-1");
  TDbConnection& other = dir.Connect(p);
  auto seen = [&](const std::string& aSql) {
    TDbQuery q(other);
    q.SetSQL(aSql);
    q.Open();
    return q.FieldByName(q.FieldNames().at(0)).AsString();
  };
  db->updateOrgChart("org", "http://h/chart", 3, TJson{{"dept", "R&D"}});
  db->SqlConn().ExecScript(
      "CREATE TRIGGER fail_insert BEFORE INSERT ON orgchart BEGIN SELECT RAISE(ABORT, 'x'); END;");
  {
    TDbMgr::TWriteGroup group(*db);
    EXPECT_TRUE(db->SqlConn().InTransaction());
    db->insertTalkMsg("CD34#lee", Msg("IDAB12g1", kMe, "CD34#lee", "2024-05-01 10:00:00.000", 1),
                      msTrySend);
    db->insertTalkMsg("CD34#lee", TJson{{"id", "IDbad"}}, msTrySend);
    db->updateRoomInfo("CD34#lee", "AB12#kim;CD34#lee", "Kim;Lee", kMe, "",
                       D("2024-05-01 10:00:00.000"), false);
    db->updateOrgChart("org2", "u", 4, TJson::object());
    EXPECT_EQ(Scalar("select count(*) from talkmsg"), "1");
    EXPECT_EQ(seen("select count(*) from talkmsg"), "0");
    EXPECT_EQ(seen("select count(*) from talkroom"), "0");
  }
  EXPECT_FALSE(db->SqlConn().InTransaction());
  EXPECT_EQ(seen("select count(*) from talkmsg"), "1");
  EXPECT_EQ(seen("select tr_recentsenderid from talkroom where tr_roomid = 'CD34#lee'"), kMe);
  EXPECT_EQ(seen("select oc_ver from orgchart"), "3");
}

// The page's direct inserts and insertTalkMsg's view leave the same rows: the
// same messages (with and without "to" or "date", Korean text, a duplicate id,
// a bad message, and one whose sub row collides with a stray row) go through
// each path into a database of its own.
TEST_F(DbOps, SyncedPageLeavesTheRowsOfTheViewsTrigger) {
  vorel::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::hours(480000))};
  vorel::ScopedClock scoped{clock};
  std::vector<std::pair<std::string, TJson>> msgs = {
      {"RM$a", Msg("IDCD34d1", "CD34#lee", "AB12#kim;CD34#lee", "2024-05-01 10:00:00.000", 2)},
      {"CD34#lee", Msg("IDCD34d2", "CD34#lee", "", "2024-05-01 10:00:01.999", 0, "iv")},
      {"RM$a",
       {{"id", "IDCD34d3"},
        {"from", "CD34#lee"},
        {"scmd", "wr"},
        {"rcnt", 1},
        {"body", "회의 보고서 \xF0\x9F\x98\x80"}}},  // no date: now
      {"RM$a", Msg("IDCD34d1", "CD34#lee", "AB12#kim", "2024-05-02 00:00:00.000", 5)},  // again
      {"RM$a", TJson{{"id", "IDCD34bad"}, {"scmd", "wr"}}},
      {"RM$a", Msg("IDstray", "CD34#lee", "AB12#kim", "2024-05-01 11:00:00.000", 1)},
      {"RM$b", Msg("IDCD34d4", "CD34#lee", "AB12#kim", "2024-05-01 12:00:00.000", 1)},
  };
  const char* dumps[] = {
      "select rowid, typeof(tm_date), typeof(tm_msgstate), typeof(tm_msgtype), * from talkmsg "
      "order by rowid",
      "select rowid, typeof(tms_to), typeof(tms_readcnt), * from talkmsgsub order by rowid",
      "select rowid, quote(content) from talkmsgcontent order by rowid",
      "select * from talkmsgview order by rowid"};
  const auto dumpAll = [&](TDbMgr& aDb) {
    std::string out;
    for (const char* sql : dumps) {
      TDbQuery q(aDb.SqlConn());
      q.SetSQL(sql);
      q.Open();
      const int columns = static_cast<int>(q.FieldNames().size());
      q.OpenEach([&](const TDbRowView& aRow) {
        for (int i = 0; i < columns; ++i) {
          const TDbValue v = aRow.Value(i);
          out += std::holds_alternative<TDbNull>(v) ? "NULL" : TDbField(&v).AsString();
          out += "|";
        }
        out += "\n";
        return true;
      });
      out += "--\n";
    }
    return out;
  };
  // A sub row left without its message: the message that would need its id
  // is refused whole on both paths.
  const std::string stray = "insert into talkmsgsub values ('IDstray', 'x', 9);";
  db->SqlConn().ExecScript(stray);
  for (const auto& [room, msg] : msgs) db->insertTalkMsg(room, msg, msSendOK);

  ScratchDb other{{.TalkId = kMyTalkId, .UUID = "uuid-2", .UserId = "kim"}};
  ASSERT_TRUE(other.Open());
  other.db->SqlConn().ExecScript(stray);
  EXPECT_TRUE(other.db->insertTalkMsgPage(msgs, msSendOK));

  const std::string viaView = dumpAll(*db);
  EXPECT_EQ(dumpAll(*other.db), viaView);
  EXPECT_EQ(Scalar("select count(*) from talkmsgview"), "4");
  EXPECT_NE(viaView.find("IDCD34d3"), std::string::npos);
  EXPECT_EQ(Scalar("select tms_readcnt from talkmsgsub where tm_msgid = 'IDCD34d1'"), "2");
}

// ---- Rooms ---------------------------------------------------------------------------

TEST_F(DbOps, RoomsRoundTripAndDeletesMatchTheIdExactly) {
  db->updateRoomInfo("RM$a_1", "a;b", "A;B", "a", "", D("2024-05-02 00:00:00.000"), true);
  db->updateRoomInfo("RM$aX1", "a;c", "A;C", "c", "", D("2024-05-01 00:00:00.000"), false);
  db->updateSecretKey("RM$a_1", "stored-key");
  db->setChatRoomAddUsers("VM$meet", "a;b", "A;B", "a", "hello", "", D("2024-05-03 00:00:00.000"));
  db->updateVARoomInfo("VM$meet", 2, D("2024-05-03 01:00:00.000"), TJson{{"host", "a"}},
                       TJson::array({"a", "b"}));
  db->updateVARoomInfo("RM$a_1", 2, 0, TJson{{"x", 1}}, TJson::array());  // not a meeting room

  auto a = db->getChatRoomInfoWithRoomID("RM$a_1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->RoomUsers, "a;b");
  EXPECT_EQ(a->SecretKey, "stored-key");
  EXPECT_EQ(TVorelDateUtil::FullDatetimeToStr(a->LastReadDate), "2024-05-02 00:00:00.000");
  EXPECT_TRUE(a->VAInfo.is_null());
  EXPECT_EQ(Scalar("select tr_vainfo is null from talkroom where tr_roomid='RM$a_1'"), "1");
  EXPECT_EQ(db->getChatRoomInfoWithRoomID("RM$aX1")->LastReadDate, 0);
  EXPECT_FALSE(db->getChatRoomInfoWithRoomID("RM$none"));

  auto vm = db->getChatRoomInfoWithRoomID("VM$meet");
  ASSERT_TRUE(vm);
  EXPECT_EQ(vm->RecentMsg, "hello");
  EXPECT_EQ(vm->VAState, 2);
  EXPECT_EQ(vm->VAInfo["host"], "a");
  EXPECT_EQ(vm->VAJoinList.size(), 2u);

  // Adding users to an existing room keeps its recent message and date.
  db->setChatRoomAddUsers("VM$meet", "a;b;c", "A;B;C", "c", "other", "", 0);
  vm = db->getChatRoomInfoWithRoomID("VM$meet");
  EXPECT_EQ(vm->RoomUsers, "a;b;c");
  EXPECT_EQ(vm->RecentMsg, "hello");
  EXPECT_EQ(TVorelDateUtil::FullDatetimeToStr(vm->RecentMsgDate), "2024-05-03 00:00:00.000");

  std::vector<std::pair<std::string, TChatRoomInfo>> all, byDate;
  db->getChatRooms(all);
  EXPECT_EQ(all.size(), 3u);
  db->getChatRoomsByMsgDate(byDate);
  ASSERT_EQ(byDate.size(), 2u);
  EXPECT_EQ(byDate[0].first, "2024-05-01 00:00:00");
  EXPECT_EQ(byDate[0].second.RoomId, "RM$aX1");
  EXPECT_EQ(byDate[1].second.SecretKey, "stored-key");

  // "_" in an id is no wildcard: deleting RM$a_1 leaves RM$aX1. The secret
  // key goes with the room; messages stay unless asked.
  db->insertTalkMsg("RM$a_1", Msg("IDAB12r1", kMe, "a;b", "2024-05-02 00:00:00.000", 1), msSendOK);
  db->SaveMetaInfoOfFile("IDAB12r1", "a.txt", " a(1).txt ", "RM$a_1");
  db->deleteRoomInfos("RM$a_1", false);
  EXPECT_FALSE(db->getChatRoomInfoWithRoomID("RM$a_1"));
  EXPECT_TRUE(db->getChatRoomInfoWithRoomID("RM$aX1"));
  EXPECT_EQ(Scalar("select count(*) from talksecretroom"), "0");
  EXPECT_EQ(db->GetSavedFileName("IDAB12r1"), "a(1).txt");
  EXPECT_FALSE(db->ckeckEmptyRoom("RM$a_1"));
  db->deleteRoomInfos("RM$a_1", true);
  EXPECT_TRUE(db->ckeckEmptyRoom("RM$a_1"));
  EXPECT_EQ(db->GetSavedFileName("IDAB12r1"), "");
  EXPECT_EQ(Scalar("select count(*) from talkmsgcontent"), "0");
}

// ---- Contacts ------------------------------------------------------------------------

TEST_F(DbOps, ContactsRepairPhonesCutNamesAndSkipRowsWithoutUserId) {
  struct Case {
    const char* name;
    const char* storedTel;  // written straight into the row
    const char* loadedTel;
    const char* rowAfter;
  };
  const Case cases[] = {
      {"with underscore", "_01012345678", "01012345678", "_01012345678"},
      {"lost leading zero", "1012345678", "01012345678", "_01012345678"},
      {"other number", "0212345678", "0212345678", "0212345678"},
      {"empty", "", "", ""},
      {"underscore only", "_", "", "_"},
  };
  int n = 0;
  for (const Case& c : cases) {
    TDbQuery q(db->SqlConn());
    q.SetSQL(
        "insert into talkbuddys (tb_talkid, tb_userid, tb_username, tb_usertel) values "
        "(:id, 'u', :name, :tel)");
    q.SetParam("id", "T" + std::to_string(n++));
    q.SetParam("name", std::string(c.name));
    q.SetParam("tel", std::string(c.storedTel));
    q.ExecSQL();
  }
  std::map<std::string, TDbBuddyRow> list;
  db->loadBuddys(list, false);
  n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "T" + std::to_string(n++);
    ASSERT_EQ(list.count(id), 1u);
    EXPECT_EQ(list[id].FUserTel, c.loadedTel);
    EXPECT_EQ(Scalar("select tb_usertel from talkbuddys where tb_talkid='" + id + "'"), c.rowAfter);
  }

  struct Cut {
    const char* name;
    std::string in;
    std::string stored;
  };
  const std::string k30(30, 'k');
  const std::string han = "가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나";  // 30
  const Cut cuts[] = {
      {"31 characters keep 30", k30 + "x", k30},
      {"30 keep all", k30, k30},
      {"Hangul counted by character", han + "다", han},
      {"surrogate pair never split", std::string(29, 'a') + "\xF0\x9F\x98\x80",
       std::string(29, 'a')},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.name);
    TDbBuddyRow b;
    b.FTalkId = "CUT1";
    b.FUserId = "u";
    b.FUserName = c.in;
    b.FUserNicName = c.in;
    b.FUserTel = "010123456789012345678";
    db->addBuddy(b);
    EXPECT_EQ(Scalar("select tb_username from talkbuddys where tb_talkid='CUT1'"), c.stored);
    EXPECT_EQ(Scalar("select tb_usernicname from talkbuddys where tb_talkid='CUT1'"), c.stored);
    EXPECT_EQ(Scalar("select tb_usertel from talkbuddys where tb_talkid='CUT1'"),
              "_0101234567890123456");
  }

  // Rows without a user id are not loaded; the clear keeps only the user.
  TDbBuddyRow me;
  me.FTalkId = kMyTalkId;
  me.FUserId = "kim";
  db->addBuddy(me);
  TDbBuddyRow noUser;
  noUser.FTalkId = "NOUS";
  noUser.FUserId = "  ";
  db->addBuddy(noUser);
  list.clear();
  db->loadBuddys(list, false);
  EXPECT_EQ(list.count("NOUS"), 0u);
  EXPECT_TRUE(db->checkBuddyExist("NOUS"));
  list.clear();
  db->loadBuddys(list, true);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.begin()->first, kMyTalkId);
  EXPECT_FALSE(db->checkBuddyExist("NOUS"));
}

TEST_F(DbOps, ContactUpdatesAndThumbnailsInOneArrayStatement) {
  std::vector<TDbBuddyRow> rows(3);
  for (int i = 0; i < 3; ++i) {
    rows[i].FTalkId = "B" + std::to_string(i);
    rows[i].FUserId = "u" + std::to_string(i);
    rows[i].FPicBase64Img = "old";
    db->addBuddy(rows[i]);
    rows[i].FPicBase64Img = "pic" + std::to_string(i);
    rows[i].FThumbNailPicVer = 10 + i;
  }
  db->updateBuddyPicThumbnail(rows);
  EXPECT_EQ(Scalar("select group_concat(tb_userpic || ':' || tb_tnailpicver, ',') from "
                   "(select * from talkbuddys order by tb_talkid)"),
            "pic0:10,pic1:11,pic2:12");
  rows[1].FUserName = "New";
  rows[1].FAdditionalJson = R"({"state":3})";
  rows[1].FPicBase64Img = "ignored";
  db->updateBuddyProfile(rows[1], true);
  EXPECT_EQ(Scalar("select tb_username || tb_additionalinfo || tb_userpic from talkbuddys where "
                   "tb_talkid='B1'"),
            R"(New{"state":3}pic1)");
  rows[2].FAdditionalJson = "{}";
  db->updateBuddyState(rows[2]);
  EXPECT_EQ(Scalar("select tb_additionalinfo from talkbuddys where tb_talkid='B2'"), "{}");
  db->delBuddy("B0");
  EXPECT_FALSE(db->checkBuddyExist("B0"));
}

// ---- Organisation chart and macros ----------------------------------------------------

TEST_F(DbOps, OrgChartReplaceKeepsTheOldChartWhenTheInsertFails) {
  std::string id = "keep", url = "keep";
  int ver = -5;
  EXPECT_FALSE(db->loadOrgChart(id, url, ver));
  EXPECT_EQ(id, "keep");
  EXPECT_EQ(ver, -5);

  db->updateOrgChart("org", "http://h/chart", 3, TJson{{"dept", "R&D"}});
  auto chart = db->loadOrgChart(id, url, ver);
  ASSERT_TRUE(chart);
  EXPECT_EQ((*chart)["dept"], "R&D");
  EXPECT_EQ(id + url + std::to_string(ver), "orghttp://h/chart3");

  // oc_id is NOT NULL: an insert with a NULL id fails; the delete before it
  // must be undone with it.
  db->SqlConn().ExecScript(
      "CREATE TRIGGER fail_insert BEFORE INSERT ON orgchart BEGIN SELECT RAISE(ABORT, 'x'); END;");
  db->updateOrgChart("org2", "u", 4, TJson::object());
  ASSERT_TRUE(db->loadOrgChart(id, url, ver));
  EXPECT_EQ(ver, 3);
}

TEST_F(DbOps, MacrosReplacePerRoom) {
  db->addMacro("one", "RM$1", "a;b", "Ctrl+1");
  db->addMacro("two", "RM$2", "c", "Ctrl+2");
  db->addMacro("one again", "RM$1", "a", "Ctrl+3");
  std::vector<std::pair<std::string, TDbMacroRow>> list;
  db->loadMacros(list);
  ASSERT_EQ(list.size(), 2u);
  std::sort(list.begin(), list.end(), [](auto& x, auto& y) { return x.first < y.first; });
  EXPECT_EQ(list[0].first, "Ctrl+2");
  EXPECT_EQ(list[1].second.FMacroName, "one again");
  EXPECT_EQ(list[1].second.FToList, "a");
  db->delMacro("RM$1");
  list.clear();
  db->loadMacros(list);
  EXPECT_EQ(list.size(), 1u);
}

}  // namespace
}  // namespace talk
