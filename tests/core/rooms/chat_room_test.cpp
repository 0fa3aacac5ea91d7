// The room model: members and their exact lookup, the recipient lists, read
// ranges from written messages and read marks, paging with the page limit,
// the unread count and the room key at rest.
#include <gtest/gtest.h>

#include <set>

#include "foundation/crypto/crypto_fmx.h"
#include "tests/core/rooms/room_fakes.h"

namespace talk::testing {
namespace {

class ChatRoomModel : public RoomFixture {
 protected:
  std::shared_ptr<TChatRoom> Group() {
    return mgr->addChatRoom("RM$AB1220240301", Users({{kLee, "Lee"}, {kPark, "Park"}}), false,
                            true);
  }
};

TEST_F(ChatRoomModel, MembersAreKeptOnceAndLookedUpByExactTalkId) {
  auto room = Group();
  FakeView view;
  BindChatViewEvents(*room, view);
  EXPECT_EQ(room->TalkUserIdList(), std::string(kLee) + ";" + kPark);
  EXPECT_EQ(room->TalkUserIdNameList(), "Lee;Park");

  struct Case {
    const char* TalkId;
    const char* UserId;
    bool Added;
  } cases[] = {{"CD34", "other@x.com", false},  // the same talk id
               {" ", "x@x.com", false},         // blank talk id
               {"XY9", "  ", false},            // blank user id
               {"CD3", "short@x.com", true}};   // a prefix of a member is another member
  for (const Case& c : cases)
    EXPECT_EQ(room->addTalkUser(TChatRoom::makeTalkUser(c.TalkId, c.UserId, "N"), 0), c.Added)
        << c.TalkId;
  EXPECT_EQ(view.InOut, (std::vector<std::string>{"+CD3"}));
  EXPECT_EQ(room->getTalkUser("CD3")->UserId(), "short@x.com");
  EXPECT_EQ(room->getTalkUser("CD34#whatever")->UserId(), "lee@x.com");
  EXPECT_EQ(room->getTalkUser("C"), nullptr);
  EXPECT_EQ(room->getTalkUser("CD345"), nullptr);

  room->delTalkUser("CD3");
  room->delTalkUser("nobody");
  EXPECT_EQ(view.InOut, (std::vector<std::string>{"+CD3", "-CD3"}));
  EXPECT_EQ(room->getTalkUserNameListExceptUser(kLee), "Park");
  UnbindChatViewEvents(*room);
}

TEST_F(ChatRoomModel, ARoomOfOnlyTheUserHasEmptyRecipientLists) {
  auto room = mgr->addChatRoom("RM$AB12solo", {}, false, true);
  EXPECT_EQ(room->TalkUserIdList(), "");
  EXPECT_EQ(room->TalkUserIdNameList(), "");
  EXPECT_TRUE(room->TalkIDExists("AB12"));
}

TEST_F(ChatRoomModel, WrittenMessagesMoveTheWritersReadRangeAndTheStoredCounts) {
  auto room = Group();
  FakeView view;
  BindChatViewEvents(*room, view);
  room->setShow(true);
  TDbMgr& db = *dir.db;
  // Two of mine, then Lee writes (so Lee has read mine), then Park marks a read.
  TJson mine1 = Incoming(room->RoomId(), "M1", kKim, "2024-03-01 10:00:00.000");
  mine1["to"] = std::string(kLee) + ";" + kPark;
  mine1["rcnt"] = 2;
  TJson mine2 = mine1;
  mine2["id"] = "M2";
  mine2["date"] = "2024-03-01 10:01:00.000";
  db.insertTalkMsg(room->RoomId(), mine1, msSendOK);
  db.insertTalkMsg(room->RoomId(), mine2, msSendOK);
  TJson lee = Incoming(room->RoomId(), "L1", kLee, "2024-03-01 10:02:00.000");
  db.insertTalkMsg(room->RoomId(), lee, msSendOK);

  room->init();
  ASSERT_EQ(view.Pages.size(), 1u);
  EXPECT_EQ(view.Pages[0].Count, 3u);
  EXPECT_EQ(view.Pages[0].Way, swBottom);
  ASSERT_EQ(view.Reads.size(), 1u);
  EXPECT_EQ(view.Reads[0].Id, kLee);
  EXPECT_EQ(view.Reads[0].To, RoomDate("2024-03-01 10:02:00.000"));
  // Newest first, down to M1 of 10:00, the oldest the page shows.
  EXPECT_EQ(view.Shown, (std::vector<std::string>{"L1", "M2", "M1"}));
  EXPECT_EQ(db.getOtherMsgReadDate(room->RoomId(), kLee), RoomDate("2024-03-01 10:02:00.000"));

  // Read marks: (reader, date, event?) in order.
  struct Case {
    const char* Reader;
    const char* Date;
    bool Event;
  } cases[] = {{"EF56", "2024-03-01 10:00:30.000", true},
               {"EF56", "2024-03-01 10:00:10.000", false},  // older than the mark
               {"EF56", "2024-03-01 10:00:30.000", false},  // the same mark
               {"AB12", "2024-03-01 11:00:00.000", false},  // the user's own
               {"ZZ99", "2024-03-01 11:00:00.000", false},  // not a member
               {"EF56", "2024-03-01 10:01:30.000", true}};
  for (const Case& c : cases) {
    const size_t before = view.Reads.size();
    room->recvNewMsgRead(c.Reader, RoomDate(c.Date), true);
    EXPECT_EQ(view.Reads.size(), before + (c.Event ? 1 : 0)) << c.Reader << " " << c.Date;
  }
  // The last range is exactly what Park newly read.
  EXPECT_EQ(view.Reads.back().From, RoomDate("2024-03-01 10:00:30.000"));
  EXPECT_EQ(view.Reads.back().To, RoomDate("2024-03-01 10:01:30.000"));
  UnbindChatViewEvents(*room);
}

TEST_F(ChatRoomModel, AnEmptyPageOnlyRefreshesTheUnreadCount) {
  auto room = Group();
  FakeView view;
  BindChatViewEvents(*room, view);
  std::vector<std::pair<std::string, int>> counts;
  mgr->FOnMsgUnreadCntEvent = [&](const std::string& aId, int aCnt) {
    counts.push_back({aId, aCnt});
  };
  dir.db->insertTalkMsg(room->RoomId(),
                        Incoming(room->RoomId(), "L1", kLee, "2030-01-01 00:00:00.000"), msSendOK);
  TStoredMsgPage empty;
  room->onGetMsgs(empty, swTop);
  EXPECT_TRUE(view.Pages.empty());
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].second, 1);
  EXPECT_EQ(room->MsgUnreadCnt(), 1);
  UnbindChatViewEvents(*room);
}

TEST_F(ChatRoomModel, PagingBackStopsAfterFiftyPagesWithTheLimitReported) {
  auto room = Group();
  FakeView view;
  BindChatViewEvents(*room, view);
  room->FPaging.AllPage = 2;  // the rule is the page count, not the page size
  std::vector<std::pair<std::string, TJson>> rows;
  char date[32];
  for (int i = 0; i < 2 * 50 + 20 + 7; ++i) {
    std::snprintf(date, sizeof date, "2024-03-01 10:%02d:%02d.000", i / 60, i % 60);
    rows.emplace_back(room->RoomId(),
                      Incoming(room->RoomId(), "P" + std::to_string(i), kLee, date));
  }
  ASSERT_TRUE(dir.db->insertTalkMsgPage(rows, msSendOK));
  room->setShow(true);
  room->init();  // the newest 20
  EXPECT_EQ(view.More, std::vector<bool>{true});
  bool limit = false;
  room->showAllMsg(limit);
  EXPECT_TRUE(limit);
  EXPECT_EQ(view.Pages.size(), 1u + 50u);
  EXPECT_EQ(view.More, std::vector<bool>{true});  // 7 older messages were never loaded
  for (size_t i = 1; i < view.Pages.size(); ++i) EXPECT_EQ(view.Pages[i].Way, swTop);

  // With fewer pages than the limit it ends on the last page.
  FakeView view2;
  UnbindChatViewEvents(*room);
  BindChatViewEvents(*room, view2);
  room->setShow(false);
  room->setShow(true);
  room->init();
  room->FPaging.AllPage = 250;
  room->showAllMsg(limit);
  EXPECT_FALSE(limit);
  EXPECT_EQ(view2.More, (std::vector<bool>{true, false}));
  EXPECT_EQ(view2.Shown.size(), rows.size());
  UnbindChatViewEvents(*room);
}

TEST_F(ChatRoomModel, PagingBackShowsEveryMessageOfABurstWithOneDate) {
  auto room = Group();
  FakeView view;
  BindChatViewEvents(*room, view);
  std::vector<std::pair<std::string, TJson>> rows;
  for (int i = 0; i < 100; ++i)
    rows.emplace_back(room->RoomId(), Incoming(room->RoomId(), "B" + std::to_string(i), kLee,
                                               "2024-03-01 10:00:00.000"));
  ASSERT_TRUE(dir.db->insertTalkMsgPage(rows, msSendOK));
  room->setShow(true);
  room->init();        // the newest 20
  room->showOldMsg();  // 20 more
  EXPECT_EQ(view.More, std::vector<bool>{true});
  bool limit = false;
  room->showAllMsg(limit);
  EXPECT_FALSE(limit);
  EXPECT_EQ(view.More, (std::vector<bool>{true, false}));
  ASSERT_EQ(view.Shown.size(), rows.size());
  std::set<std::string> ids(view.Shown.begin(), view.Shown.end());
  EXPECT_EQ(ids.size(), rows.size());
  UnbindChatViewEvents(*room);
}

TEST_F(ChatRoomModel, ActivatingPublishesAReadMarkOnlyWhenBehindAndClosesTheNotice) {
  auto room = Group();
  dir.db->insertTalkMsg(room->RoomId(),
                        Incoming(room->RoomId(), "L1", kLee, "2024-03-01 10:02:00.000"), msSendOK);
  room->setShow(true);
  room->init();
  room->setFormActivate(true);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(Pub(0).value("scmd", ""), "rd");
  EXPECT_EQ(Pub(0).value("body", ""), "2024-03-01 10:02:00.000");
  EXPECT_EQ(Pub(0).value("to", ""), std::string(kLee) + ";" + kPark);
  EXPECT_EQ(noti.Closed, (std::vector<std::string>{room->RoomId()}));

  // The server confirms the mark; a later activation has nothing to send.
  room->fixMsgReadLastDate(RoomDate("2024-03-01 10:02:00.000"));
  room->setFormActivate(false);
  room->setFormActivate(true);
  EXPECT_EQ(published.size(), 1u);
  EXPECT_EQ(noti.Closed.size(), 2u);
  EXPECT_EQ(dir.db->getUnreadMsgDate(room->RoomId()), RoomDate("2024-03-01 10:02:00.000"));
}

TEST_F(ChatRoomModel, AOneToOneReadMarkIsFiledUnderTheUsersOwnId) {
  auto room = mgr->addChatRoom(kLee, Users({{kLee, "Lee"}}), false, true);
  room->sendMsgReadDate(RoomDate("2024-03-01 10:00:00.000"));
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(Pub(0).value("rmid", ""), kKim);
  EXPECT_EQ(room->MsgUnreadCnt(), 0);
}

TEST_F(ChatRoomModel, TheRoomKeyIsStoredOnlyInItsAtRestFormAndComesBack) {
  const std::string roomId = "SM$AB1220240301";
  auto room = mgr->addChatRoom(roomId, Users({{kLee, "Lee"}}), true, true);
  FakeView view;
  BindChatViewEvents(*room, view);
  const std::string key = "k3yOfTheRoom_016";
  room->setSecretKey(key);
  EXPECT_EQ(view.KeyAssigned, 1);
  auto info = dir.db->getChatRoomInfoWithRoomID(roomId);
  ASSERT_TRUE(info);
  EXPECT_GT(info->SecretKey.size(), 16u);
  EXPECT_EQ(info->SecretKey.find(key), std::string::npos);
  EXPECT_EQ(vorel::TVorelCryptoFmx::AES128CBC_DecryptUrl(info->SecretKey, room->AtRestKey()), key);
  UnbindChatViewEvents(*room);

  // Reloaded: an at-rest key and a key of 16 characters stored in the clear
  // both end as the plain key in memory and encrypted in the file.
  for (const std::string& stored : {info->SecretKey, key}) {
    dir.db->updateSecretKey(roomId, stored);
    TChatRoomMgr again(env);
    auto loaded = again.getChatRoom(roomId);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->SecretKey(), key);
    const std::string now = dir.db->getChatRoomInfoWithRoomID(roomId)->SecretKey;
    EXPECT_GT(now.size(), 16u);
  }
  // Another device cannot read it back.
  dir.db->updateSecretKey(roomId, info->SecretKey);
  env.DeviceUUID = "uuid-other";
  TChatRoomMgr other(env);
  EXPECT_NE(other.getChatRoom(roomId)->SecretKey(), key);
}

}  // namespace
}  // namespace talk::testing
