// The room registry: summaries of a sync run (notices, row updates, exits,
// read marks), finding rooms by members, windows and their rooms, exits,
// forwarding and macros.
#include <gtest/gtest.h>

#include "tests/core/rooms/room_fakes.h"

namespace talk::testing {
namespace {

// Exercises the registry that owns the rooms and their windows. Sync plays one run of the sync: it
// stores the messages, builds their summary and hands it to the registry, which then creates,
// updates or removes rooms and raises notices. Other tests call the registry directly to open
// windows, forward messages or run macros. Exits are only queued by the registry, so a test has to
// call RunPosted before it can see their effect.
class ChatRoomRegistry : public RoomFixture {
 protected:
  // Stores the messages as the sync parser does and applies their summary.
  void Sync(const std::string& aRoomId, const std::vector<TJson>& aMsgs) {
    std::map<std::string, std::unique_ptr<TMSGSummarys>> list;
    // Built with kKim, the user's own id, so the summary can tell the user's own messages, exits
    // and read marks from those of others.
    auto& s = list[aRoomId] = std::make_unique<TMSGSummarys>(aRoomId, kKim);
    std::vector<std::pair<std::string, TJson>> rows;
    for (TJson m : aMsgs) {
      const std::string scmd = m.value("scmd", "");
      // Only writes and invitations become stored messages. Read marks and exits reach the
      // registry through the summary alone.
      if (scmd == "wr" || scmd == "iv") rows.emplace_back(aRoomId, m);
      s->updateSummary(scmd, m);
    }
    // A run of nothing but read marks or exits stores no page. If storing fails, the assertion
    // leaves Sync before the summary is applied, and the test goes on with its own checks.
    if (!rows.empty()) {
      ASSERT_TRUE(dir.db->insertTalkMsgPage(rows, msSendOK));
    }
    mgr->rcvChatRoomSummary(list);
  }
  // The body holds the time up to which aFrom has read. The id is made from the date too, so marks
  // of two members with the same date share it; they are not stored as messages.
  TJson Read(const std::string& aRoomId, const std::string& aFrom, const std::string& aDate) {
    TJson m = Incoming(aRoomId, "R" + aDate, aFrom, aDate, "rd");
    m["body"] = aDate;
    return m;
  }
  int modEvents = 0;
  std::vector<std::string> added, deleted;
  void SetUp() override {
    // The base has to run first because it makes the registry these handlers are set on.
    RoomFixture::SetUp();
    mgr->FOnChatRoomModEvent = [this](TChatRoom&) { ++modEvents; };
    mgr->FOnChatRoomAddEvent = [this](TChatRoom& r) { added.push_back(r.RoomId()); };
    mgr->FOnChatRoomDelEvent = [this](const std::string& id) { deleted.push_back(id); };
  }
};

TEST_F(ChatRoomRegistry, IsMadeOnlyWithTheDesktopTheUploadLimitAndThePictures) {
  struct Row {
    const char* lacks;
    void (*drop)(TChatRoomEnv&);
  };
  const Row rows[] = {
      {"the desktop", [](TChatRoomEnv& e) { e.Desktop = nullptr; }},
      {"the upload limit", [](TChatRoomEnv& e) { e.FileUploadLimitBytes = nullptr; }},
      {"the pictures", [](TChatRoomEnv& e) { e.Art = nullptr; }},
  };
  for (const Row& row : rows) {
    // A fresh copy for each row, so that exactly one part is missing at a time and the fixture's
    // own environment stays whole.
    TChatRoomEnv lacking = env;
    row.drop(lacking);
    // The braces matter: with parentheses the statement would declare a variable called lacking
    // instead of constructing a registry from it.
    EXPECT_THROW(TChatRoomMgr{lacking}, std::invalid_argument) << row.lacks;
  }
}

TEST_F(ChatRoomRegistry, ARunOfWritesGivesOneNoticeAndOneRowUpdate) {
  const std::string g = "RM$CD3420240301";
  auto room = mgr->addChatRoom(g, Users({{kLee, "Lee"}, {kPark, "Park"}}), false, true);
  // Reset after the room is made, so that only events of the sync run are counted.
  modEvents = 0;
  Sync(g, {Incoming(g, "L1", kLee, "2024-03-01 10:00:00.000"),
           Incoming(g, "L2", kLee, "2024-03-01 10:00:01.000"),
           Incoming(g, "L3", kLee, "2024-03-01 10:00:02.000")});
  // Three messages, one notice: it shows the last text and the name of its sender, not the room's
  // member list. The unread count still rises by all three.
  ASSERT_EQ(noti.Added.size(), 1u);
  EXPECT_EQ(noti.Added[0].Id, g);
  EXPECT_EQ(noti.Added[0].Title, "Lee");
  EXPECT_EQ(noti.Added[0].Body, "hi L3");
  EXPECT_TRUE(noti.Added[0].HasPicture);
  EXPECT_EQ(modEvents, 1);
  EXPECT_EQ(room->RecentMsg(), "hi L3");
  EXPECT_EQ(room->MsgUnreadCnt(), 3);
}

TEST_F(ChatRoomRegistry, NoticesFollowTheFirstSyncTheWindowAndTheRoomKind) {
  const std::string g = "RM$CD3420240301";
  mgr->addChatRoom(g, Users({{kLee, "Lee"}}), false, true);
  bool firstSyncDone = false;
  // Captured by reference, so flipping the variable below changes the answer for the next run
  // without setting the function again.
  env.FirstSyncApplied = [&] { return firstSyncDone; };
  Sync(g, {Incoming(g, "L1", kLee, "2024-03-01 10:00:00.000")});
  EXPECT_TRUE(noti.Added.empty());  // what the first sync brings is old news
  firstSyncDone = true;
  bool created = false;
  mgr->showChatRoomForm(g, created);
  // An active window holds the notice back; an open but inactive one does not, as the run with L3
  // shows.
  Form(g)->IsActive = true;
  Sync(g, {Incoming(g, "L2", kLee, "2024-03-01 10:00:01.000")});
  EXPECT_TRUE(noti.Added.empty());  // the user is looking at it
  Form(g)->IsActive = false;
  Sync(g, {Incoming(g, "L3", kLee, "2024-03-01 10:00:02.000")});
  EXPECT_EQ(noti.Added.size(), 1u);
  // The user's own message from another device raises none.
  Sync(g, {Incoming(g, "K1", kKim, "2024-03-01 10:00:03.000")});
  EXPECT_EQ(noti.Added.size(), 1u);

  // A meeting room only while its window is open (and inactive).
  const std::string vm = "VM$CD3420240301";
  mgr->addChatRoom(vm, Users({{kLee, "Lee"}}), false, true);
  // The count stays at 1 because no window of the meeting room is open. Once it is opened below
  // and left inactive, V2 brings the second notice.
  Sync(vm, {Incoming(vm, "V1", kLee, "2024-03-01 10:00:04.000")});
  EXPECT_EQ(noti.Added.size(), 1u);
  mgr->showChatRoomForm(vm, created);
  Sync(vm, {Incoming(vm, "V2", kLee, "2024-03-01 10:00:05.000")});
  EXPECT_EQ(noti.Added.size(), 2u);
}

TEST_F(ChatRoomRegistry, OnlyRoomsWithWritesAreCreatedFromASync) {
  const std::string g = "RM$EF5620240301";
  // A read mark for a room nobody knows must not bring that room into being, neither in the
  // registry nor as an add event.
  Sync(g, {Read(g, kPark, "2024-03-01 10:00:00.000")});
  EXPECT_EQ(mgr->getChatRoom(g), nullptr);
  TJson m = Incoming(g, "P1", kPark, "2024-03-01 10:00:01.000");
  // The members of the new room are the sender and the receivers without the user: Park from
  // "from", Lee from "to". The names in "ton" stand in the same order as the ids in "to".
  m["to"] = std::string(kKim) + ";" + kLee;
  m["ton"] = "Kim;Lee";
  Sync(g, {m});
  auto room = mgr->getChatRoom(g);
  ASSERT_TRUE(room);
  EXPECT_EQ(added, (std::vector<std::string>{g}));
  EXPECT_TRUE(room->TalkIDExists("EF56"));
  EXPECT_TRUE(room->TalkIDExists("CD34"));
  EXPECT_EQ(dir.db->getChatRoomInfoWithRoomID(g).has_value(), true);
}

TEST_F(ChatRoomRegistry, OwnExitFromAnotherDeviceRemovesTheRoomOnlyWhenItIsTheLastEntry) {
  const std::string g1 = "RM$CD3420240301", g2 = "RM$CD3420240302";
  mgr->addChatRoom(g1, Users({{kLee, "Lee"}}), false, true);
  mgr->addChatRoom(g2, Users({{kLee, "Lee"}}), false, true);
  // In g1 the exit is the newest entry, so the room goes. In g2 Lee writes one second after the
  // exit, which means the conversation went on, and the room stays.
  Sync(g1, {Incoming(g1, "L1", kLee, "2024-03-01 10:00:00.000"),
            Incoming(g1, "X1", kKim, "2024-03-01 10:00:01.000", "ex")});
  Sync(g2, {Incoming(g2, "X2", kKim, "2024-03-01 10:00:00.000", "ex"),
            Incoming(g2, "L2", kLee, "2024-03-01 10:00:01.000")});
  EXPECT_TRUE(mgr->getChatRoom(g1));  // not before the current event ends
  RunPosted();
  EXPECT_FALSE(mgr->getChatRoom(g1));
  EXPECT_TRUE(mgr->getChatRoom(g2));
  EXPECT_EQ(deleted, (std::vector<std::string>{g1}));
  EXPECT_FALSE(dir.db->getChatRoomInfoWithRoomID(g1).has_value());
  EXPECT_EQ(titles[g1], "");
}

TEST_F(ChatRoomRegistry, AnotherMembersExitRemovesExactlyThatMember) {
  const std::string g = "RM$CD3420240301";
  // "CD3" is the beginning of Lee's "CD34". A removal that compared only a part of the id would
  // take out the wrong member.
  buddies.Add("CD3", "c@x.com", "C");
  auto room = mgr->addChatRoom(g, Users({{kLee, "Lee"}, {"CD3#c@x.com", "C"}}), false, true);
  Sync(g, {Incoming(g, "X", "CD3#c@x.com", "2024-03-01 10:00:00.000", "ex")});
  EXPECT_EQ(room->TalkUserIdList(), kLee);
  EXPECT_EQ(dir.db->getChatRoomInfoWithRoomID(g)->RoomUsers, kLee);
  // In a one-to-one room the peer's exit changes nothing.
  auto one = mgr->addChatRoom(kPark, Users({{kPark, "Park"}}), false, true);
  // The room is registered under the peer's id, while the peer's message is addressed to the user;
  // hence kPark for the room and kKim in the message.
  Sync(kPark, {Incoming(kKim, "X2", kPark, "2024-03-01 10:00:00.000", "ex")});
  EXPECT_EQ(one->TalkUserIdList(), kPark);
}

TEST_F(ChatRoomRegistry, TheUsersReadMarkFromAnotherDeviceClearsTheNoticeAndRecounts) {
  const std::string g = "RM$CD3420240301";
  auto room = mgr->addChatRoom(g, Users({{kLee, "Lee"}}), false, true);
  Sync(g, {Incoming(g, "L1", kLee, "2024-03-01 10:00:00.000")});
  EXPECT_EQ(room->MsgUnreadCnt(), 1);
  // Two marks in one run with different effects: the user's own clears the unread count and the
  // notice, Lee's only moves the date up to which he has read. Both carry the time of L1 itself,
  // so a mark includes the message of the same instant.
  Sync(g, {Read(g, kKim, "2024-03-01 10:00:00.000"), Read(g, kLee, "2024-03-01 10:00:00.000")});
  EXPECT_EQ(room->MsgUnreadCnt(), 0);
  EXPECT_EQ(noti.Closed, (std::vector<std::string>{g}));
  EXPECT_EQ(dir.db->getUnreadMsgDate(g), RoomDate("2024-03-01 10:00:00.000"));
  EXPECT_EQ(dir.db->getOtherMsgReadDate(g, kLee), RoomDate("2024-03-01 10:00:00.000"));
}

TEST_F(ChatRoomRegistry, AnInvitationAddsTheInvitedMembersWithTheirNames) {
  const std::string g = "RM$CD3420240301";
  auto room = mgr->addChatRoom(g, Users({{kLee, "Lee"}}), false, true);
  TJson iv = Incoming(g, "I1", kLee, "2024-03-01 10:00:00.000", "iv");
  // "to" and "ton" list all receivers in step, but the body names only those newly invited. Their
  // names are thus found by their place in "to": Choi is third there and second in the body.
  iv["to"] = std::string(kKim) + ";" + kPark + ";" + kChoi;
  iv["ton"] = "Kim;Park;Choi";
  iv["body"] = std::string(kPark) + ";" + kChoi;
  Sync(g, {iv});
  EXPECT_EQ(room->getTalkUser("EF56")->UserName(), "Park");
  EXPECT_EQ(room->getTalkUser("GH78")->UserName(), "Choi");
  // A new member starts with the invitation's date as the read date.
  EXPECT_EQ(room->getTalkUser("GH78")->MsgReadDateTo(), RoomDate("2024-03-01 10:00:00.000"));
  // The stored record keeps the inviter and pairs every id with its name.
  const auto info = dir.db->getChatRoomInfoWithRoomID(g);
  // The user's own id, although first in "to", is not written to the record.
  EXPECT_EQ(info->RoomUsers, std::string(kLee) + ";" + kPark + ";" + kChoi);
  EXPECT_EQ(info->RoomUserNames, "Lee;Park;Choi");
}

TEST_F(ChatRoomRegistry, RoomsAreFoundByTheirMembersInAnyOrder) {
  mgr->addChatRoom("RM$1", Users({{kLee, "Lee"}, {kPark, "Park"}}), false, true);
  mgr->addChatRoom("SM$2", Users({{kChoi, "Choi"}}), true, true);
  // The members are given in the other order than the room was made with; the match is on the set
  // of ids.
  EXPECT_EQ(mgr->getChatRoomByMembers(std::string(kPark) + ";" + kLee, true)->RoomId(), "RM$1");
  EXPECT_EQ(mgr->getChatRoomByMembers(kChoi, false)->RoomId(), "SM$2");
  // Choi's only room is the secret one, which is found with false and not with true.
  EXPECT_EQ(mgr->getChatRoomByMembers(kChoi, true), nullptr);
  EXPECT_EQ(mgr->getChatRoomByMembers(kLee, false), nullptr);
  // With an empty room id the lookup falls back to the members.
  EXPECT_EQ(mgr->getChatRoom("", std::string(kLee) + ";" + kPark)->RoomId(), "RM$1");
}

TEST_F(ChatRoomRegistry, ClosingAWindowDeletesOnlyAnEmptyOneToOneRoom) {
  bool created = false;
  mgr->showChatRoomFormByUsers({"CD34"});
  ASSERT_TRUE(Form(kLee));
  auto group = mgr->showChatRoomFormByUsers({"CD34", "EF56"});
  ASSERT_TRUE(group);
  const std::string gid = group->getChatRoom()->RoomId();
  // rfind with position 0 tests for a prefix, here of the id the registry made up for the new
  // group.
  EXPECT_EQ(gid.rfind("RM$AB12", 0), 0u);
  // Opening the same users again finds that group room.
  EXPECT_EQ(mgr->showChatRoomFormByUsers({"EF56", "CD34"}), group);
  // Neither room has a message. The group survives the closing of its window and only loses the
  // window, while the one-to-one room is deleted along with it.
  static_cast<FakeForm*>(group.get())->Close();
  Form(kLee)->Close();
  EXPECT_FALSE(mgr->getChatRoom(kLee));
  EXPECT_TRUE(mgr->getChatRoom(gid));
  EXPECT_EQ(deleted, (std::vector<std::string>{kLee}));
  EXPECT_FALSE(mgr->getChatRoomForm(gid));
  // A window for an unknown contact is none.
  EXPECT_FALSE(mgr->showChatRoomFormByUsers({"NOPE"}));
  (void)created;
}

TEST_F(ChatRoomRegistry, AReplacedRoomStaysAliveForItsWindowWhichFollowsTheNewRoom) {
  const std::string g = "RM$CD3420240301";
  bool created = false;
  // The returned pointer is deliberately not kept: another owner would keep the old room alive and
  // spoil the last check of this test.
  mgr->addChatRoom(g, Users({{kLee, "Lee"}}), false, true);
  mgr->showChatRoomForm(g, created);
  FakeForm* form = Form(g);
  // A weak pointer watches the old room without prolonging its life.
  std::weak_ptr<TChatRoom> old = form->getChatRoom();
  std::shared_ptr<TChatRoom> held = form->getChatRoom();  // as a view's pending call would
  auto fresh = mgr->addChatRoom(g, Users({{kLee, "Lee"}, {kPark, "Park"}}), false, false);
  EXPECT_EQ(form->getChatRoom(), fresh);
  // One call from opening the window and one from the replacement under the same id.
  EXPECT_EQ(form->SetRoomCalls, 2);
  ASSERT_FALSE(old.expired());
  EXPECT_EQ(held->RoomId(), g);  // still usable
  // Held was the last owner, so the old room must end here; if the registry or the window still
  // kept it, the weak pointer would not expire.
  held.reset();
  EXPECT_TRUE(old.expired());
}

TEST_F(ChatRoomRegistry, AnExitRunsAfterTheCurrentEventAndReleasesTheWindow) {
  const std::string g = "RM$CD3420240301";
  bool created = false;
  mgr->addChatRoom(g, Users({{kLee, "Lee"}}), false, true);
  dir.db->insertTalkMsg(g, Incoming(g, "L1", kLee, "2024-03-01 10:00:00.000"), msSendOK);
  // Kept in a local so that the form can still be examined after the registry has let go of it.
  auto form = mgr->showChatRoomForm(g, created);
  mgr->tryExit(g);
  // An exit for an unknown room must pass quietly, both when it is queued and when the queue runs.
  mgr->tryExit("RM$unknown");
  EXPECT_TRUE(mgr->getChatRoom(g));
  RunPosted();
  EXPECT_FALSE(mgr->getChatRoom(g));
  EXPECT_FALSE(mgr->getChatRoomForm(g));
  EXPECT_EQ(static_cast<FakeForm*>(form.get())->Released, 1);
  // "EnableMsgDel" on by default: the messages went too.
  EXPECT_FALSE(dir.db->getMsgByMsgId("L1").has_value());
  // An exit queued by a registry that is gone does nothing.
  mgr->addChatRoom(g, Users({{kLee, "Lee"}}), false, true);
  mgr->tryExit(g);
  // The registry goes before the queued exit runs. The queued work must notice that its registry
  // is gone; getting through RunPosted is the whole check.
  mgr.reset();
  RunPosted();
}

TEST_F(ChatRoomRegistry, ForwardingToSeveralUsersMakesAGroupRoomOfAllOfThem) {
  const std::string src = "RM$src";
  mgr->addChatRoom(src, Users({{kLee, "Lee"}}), false, true);
  dir.db->insertTalkMsg(src, Incoming(src, "L1", kLee, "2024-03-01 10:00:00.000"), msSendOK);
  // The two ids together ask for one group room, not for two one-to-one rooms.
  mgr->ForwardMessageToUsers("L1", {"EF56", "GH78"});
  ASSERT_EQ(forms.size(), 1u);
  auto room = forms[0]->getChatRoom();
  EXPECT_EQ(room->GetChatRoomType(), rtGroup);
  EXPECT_TRUE(room->TalkIDExists("EF56"));
  EXPECT_TRUE(room->TalkIDExists("GH78"));
  // A new window keeps the item until its page is ready.
  EXPECT_EQ(forms[0]->Reserved,
            (std::vector<std::string>{"text:Lee\xEB\x8B\x98\xEC\x9D\x98 \xEB\xA9\x94\xEC\x8B\x9C"
                                      "\xEC\xA7\x80 \xEC\xA0\x84\xEB\x8B\xAC : hi L1"}));
  // The same users again: the same room, sent at once in the open window.
  mgr->ForwardMessageToUsers("L1", {"GH78", "EF56"});
  EXPECT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0]->Sent.size(), 1u);
  // The memo room names the sender only.
  mgr->ForwardMessageToUsers("L1", {"0001"});
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[1]->Reserved, (std::vector<std::string>{"text:Lee : hi L1"}));
  // Nobody known: nothing.
  mgr->ForwardMessageToUsers("L1", {"NOPE"});
  EXPECT_EQ(forms.size(), 2u);
}

TEST_F(ChatRoomRegistry, ForwardingOutOfASecretRoomReadsWithItsKey) {
  const std::string sm = "SM$CD3420240301";
  auto secret = mgr->addChatRoom(sm, Users({{kLee, "Lee"}}), true, true);
  secret->setSecretKey("SecretRoomKey016");
  std::optional<TJson> sent;
  // Puts a message into the secret room under its key; the id in the returned record is what the
  // forwarding below looks up.
  secret->trySendMsg("for your eyes only", sent, false);
  ASSERT_TRUE(sent);
  auto target = mgr->addChatRoom("RM$t", Users({{kPark, "Park"}}), false, true);
  bool created = false;
  // The window is opened beforehand so that the forwarded text arrives in Sent at once instead of
  // waiting in Reserved.
  mgr->showChatRoomForm("RM$t", created);
  mgr->ForwardMessageToRooms(sent->value("id", ""), {"RM$t"});
  ASSERT_EQ(Form("RM$t")->Sent.size(), 1u);
  // Searched for, not compared as a whole, because forwarding puts the sender's name before the
  // text.
  EXPECT_NE(Form("RM$t")->Sent[0].find("for your eyes only"), std::string::npos);
}

TEST_F(ChatRoomRegistry, AMacroAsksToInviteOnlyMembersThatLeft) {
  const std::string g = "RM$CD3420240301";
  mgr->addChatRoom(g, Users({{kLee, "Lee"}, {kPark, "Park"}}), false, true);
  // Both named users are still members, so the macro just opens the window and asks nothing.
  mgr->showChatRoomFormByMacro(g, std::string(kPark) + ";" + kLee);
  EXPECT_TRUE(questions.empty());
  // Cleared so that Pub(0) is the invitation and not something published before it.
  published.clear();
  mgr->showChatRoomFormByMacro(g, std::string(kPark) + ";" + kLee + ";" + kChoi);
  // Only Choi is not in the room, so the one question names him alone, and the invitation that
  // follows carries only his id in its body.
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].find("[Choi]"), std::string::npos);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(Pub(0).value("scmd", ""), "iv");
  EXPECT_EQ(Pub(0).value("body", ""), kChoi);
  // The window opened by the first macro shows the invitation.
  ASSERT_EQ(Form(g)->View.Manual.size(), 1u);
  EXPECT_EQ(Form(g)->View.Manual[0].value("body", ""),
            "Kim\xEB\x8B\x98\xEC\x9D\xB4 Choi\xEB\x8B\x98\xEC\x9D\x84 \xEC\xB4\x88\xEB\x8C\x80"
            "\xED\x95\x98\xEC\x98\x80\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4.");
  // An unregistered macro room opens with the known members.
  mgr->showChatRoomFormByMacro("RM$new", std::string(kLee) + ";NOPE#x");
  auto room = mgr->getChatRoom("RM$new");
  ASSERT_TRUE(room);
  EXPECT_EQ(room->TalkUserIdList(), kLee);
}

}  // namespace
}  // namespace talk::testing
