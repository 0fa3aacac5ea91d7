// Meeting rooms: the room's own announcements when the user makes, joins or
// leaves a meeting, and the table of received "va" commands with who may
// send them.
#include <gtest/gtest.h>

#include "core/addons/plugin_app_intf.h"
#include "tests/core/rooms/room_fakes.h"

namespace talk::testing {
namespace {

// Its talk id, ZZ99, belongs to no member of the rooms these tests make, so a command from this
// sender is one from outside the room.
constexpr const char* kOutsider = "ZZ99#zed@x.com";

// The user id and name are fillers, because the checks on received lists compare talk ids alone. A
// creator of 1 marks the entry of the meeting's host and 0 that of a joiner.
TJson Entry(const char* aTalkId, int aCreator) {
  return {{"talkid", aTalkId}, {"userid", "u"}, {"name", "n"}, {"creator", aCreator}};
}

// Ids come in list order, so comparing them also checks that a joiner is appended at the end. A
// list that is no array gives no ids, and an entry without a talk id gives an empty one.
std::vector<std::string> JoinIds(const TChatRoom& aRoom) {
  std::vector<std::string> ids;
  if (aRoom.VAJoinList().is_array())
    for (const TJson& e : aRoom.VAJoinList()) ids.push_back(e.value("talkid", ""));
  return ids;
}

class VACommands : public RoomFixture {
 protected:
  // A meeting room of Kim, Lee, Park and Choi whose meeting Lee made and
  // Park joined.
  TChatRoomMgr::TRoomPtr MeetingRoom(const std::string& aRoomId) {
    auto room = mgr->addChatRoom(aRoomId, Users({{kLee, "Lee"}, {kPark, "Park"}, {kChoi, "Choi"}}),
                                 false, true);
    // The meeting is set up through plain setters, which announce nothing: a test that uses this
    // room can count its announcements without allowing for the setup.
    room->setVAState(1);
    room->setVAInfo({{"vatitle", "Weekly"}, {"meetid", "M-1"}, {"stid", "ST-L"}});
    room->setVAjoinList(TJson::array({Entry("CD34", 1), Entry("EF56", 0)}));
    return room;
  }
  // Builds the members that the commands share; the caller adds vastate, vainfo or vajoinlist
  // where a command needs them. The default date is taken at each call, so the message counts as
  // fresh. ST-9 differs from ST-1, which the user's own meetings carry, so even a message from Kim
  // reads as sent elsewhere.
  static TJson Va(
      const std::string& aRoomId, const std::string& aCmd, const std::string& aFrom,
      const std::string& aDate = vorel::TVorelDateUtil::FullDatetimeToStr(vorel::Now())) {
    return {{"mcmd", "imsg"}, {"id", "V-1"},   {"scmd", "va"},  {"from", aFrom},
            {"fromn", "Who"}, {"to", kKim},    {"ton", "Kim"},  {"rmid", aRoomId},
            {"date", aDate},  {"vacmd", aCmd}, {"stid", "ST-9"}};
  }
};

TEST_F(VACommands, MakingAndJoiningAreStoredAndAnnounced) {
  // The domain policy names the meeting add-on; its server comes later, as
  // the main window's add-on start reads it.
  const TJson apps = TJson::array({{{"appcode", static_cast<int>(TPluginAppType::patVA)},
                                    {"caption", "Meeting"},
                                    {"platform", 1},
                                    {"apikey", "api-key-1"}}});
  // The policy must be parsed first, because the lookup below dereferences the add-on entry that
  // this call creates.
  TPlugInAppIntf::ParseDomainPolicy(&apps);
  // A failed ASSERT returns from the test at once; the destructor clears the registry on that path
  // too, so later tests do not find this add-on.
  struct Registry {
    ~Registry() { TPlugInAppIntf::Deinit(); }  // the registry is the process's
  } registry;
  TPlugInAppIntf::getPluginAppInfo(TPluginAppType::patVA)
      ->Params.SetValue("vaserverhost", "meet.example");
  int mods = 0;
  // Making a meeting sets the state, the info and the join list, yet it must raise this event
  // once, not once per value.
  mgr->FOnChatRoomModEvent = [&](TChatRoom&) { ++mods; };
  const std::string id = "VM$AB1220261214120000000";
  auto room = mgr->addChatRoom(id, Users({{kLee, "Lee"}}), false, true);

  room->VAMeetingJoinComplete({ERoomMode::mtMake, id, "M-7", "Standup"});
  EXPECT_EQ(room->VAState(), 1);
  EXPECT_EQ(room->VAMeetId(), "M-7");
  EXPECT_EQ(room->VASvrIp(), "meet.example");
  EXPECT_EQ(room->VAInfo()["apikey"], "api-key-1");
  EXPECT_EQ(room->VAInfo()["vatitle"], "Standup");
  EXPECT_EQ(room->VAInfo()["stid"], "ST-1");
  EXPECT_GT(room->VAStartDate(), 0);
  EXPECT_EQ(room->VAJoinList(),
            TJson::array(
                {{{"talkid", "AB12"}, {"userid", "kim@x.com"}, {"name", "Kim"}, {"creator", 1}}}));
  EXPECT_EQ(mods, 1);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(Pub(0)["vacmd"], "mk");
  EXPECT_EQ(Pub(0)["vainfo"], room->VAInfo());
  EXPECT_EQ(Pub(0)["rmid"], id);

  // Stored: a new registry loads the meeting.
  mgr = std::make_unique<TChatRoomMgr>(env);
  auto loaded = mgr->getChatRoom(id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->VAState(), 1);
  EXPECT_EQ(loaded->VAMeetId(), "M-7");
  EXPECT_EQ(loaded->VAJoinList().size(), 1u);

  // Joining another meeting room appends my entry and announces "jn".
  auto other = MeetingRoom("VM$CD3420261214120000000");
  other->VAMeetingJoinComplete({ERoomMode::mtJoin, other->RoomId(), "M-1", ""});
  EXPECT_EQ(JoinIds(*other), (std::vector<std::string>{"CD34", "EF56", "AB12"}));
  EXPECT_EQ(other->VAJoinList().back()["creator"], 0);
  EXPECT_EQ(Pub(1)["vacmd"], "jn");
  // The announcement carries the whole list, not just the new entry.
  EXPECT_EQ(Pub(1)["vajoinlist"].size(), 3u);
}

TEST_F(VACommands, LeavingDropsAJoinerAndEndsTheMakersMeeting) {
  // A joiner's window closes: its entry goes and "ex" is announced.
  auto joined = MeetingRoom("VM$CD3420261214120000001");
  joined->VAMeetingJoinComplete({ERoomMode::mtJoin, joined->RoomId(), "M-1", ""});
  bool created = false;
  // The window has to exist before it can be closed; closing it is what makes the joiner leave,
  // with no direct call to the exit method.
  mgr->showChatRoomForm(joined->RoomId(), created);
  Form(joined->RoomId())->Close();
  EXPECT_EQ(JoinIds(*joined), (std::vector<std::string>{"CD34", "EF56"}));
  EXPECT_EQ(joined->VAState(), 1);
  EXPECT_EQ(Pub(published.size() - 1)["vacmd"], "ex");

  // The maker leaves: the list stays, the meeting ends with "cl".
  auto made = mgr->addChatRoom("VM$AB1220261214120000002", Users({{kLee, "Lee"}}), false, true);
  made->VAMeetingJoinComplete({ERoomMode::mtMake, made->RoomId(), "M-2", "T"});
  // Keeps Kim's own entry, whose creator of 1 makes Kim the host, and adds Lee as a joiner, so the
  // maker leaves while somebody else is still in the meeting.
  made->setVAjoinList(TJson::array({made->VAJoinList()[0], Entry("CD34", 0)}));
  made->VAMeetingExitEventBroadCast();
  EXPECT_EQ(made->VAState(), 2);
  EXPECT_EQ(JoinIds(*made), (std::vector<std::string>{"AB12", "CD34"}));
  EXPECT_TRUE(made->VAInfo().contains("enddate"));
  EXPECT_GT(made->VAEndDate(), 0);
  EXPECT_EQ(Pub(published.size() - 1)["vacmd"], "cl");
  EXPECT_EQ(Pub(published.size() - 1)["vastate"], 2);

  // An ended meeting announces nothing more.
  const size_t before = published.size();
  // The state is already 2 here, so a second exit must not send another "cl".
  made->VAMeetingExitEventBroadCast();
  EXPECT_EQ(published.size(), before);
}

TEST_F(VACommands, ReceivedCommandsApplyOnlyFromTheirRightfulSenders) {
  struct Case {
    const char* Name;
    const char* Cmd;
    const char* From;
    std::function<void(TJson&)> Extra;
    std::vector<std::string> JoinList;  // after the command
    int State;
    bool ParkStaysMember;
  };
  // What MeetingRoom starts with; rows that expect it show that the command left the list alone.
  const std::vector<std::string> unchanged = {"CD34", "EF56"};
  const std::vector<Case> cases = {
      {"member joins",
       "jn",
       kChoi,
       [](TJson& m) { m["vajoinlist"] = TJson::array({Entry("GH78", 0)}); },
       {"CD34", "EF56", "GH78"},
       1,
       true},
      {"joiner claims to be host",
       "jn",
       kChoi,
       [](TJson& m) { m["vajoinlist"] = TJson::array({Entry("GH78", 1)}); },
       {"CD34", "EF56", "GH78"},
       1,
       true},
      {"member joins someone else", "jn", kChoi,
       [](TJson& m) {
         // Choi's own id is GH78, so neither entry is the sender's and ZZ99 must not get in
         // through a member's message.
         m["vajoinlist"] = TJson::array({Entry("EF56", 0), Entry("ZZ99", 0)});
       },
       unchanged, 1, true},
      {"outsider joins", "jn", kOutsider,
       [](TJson& m) { m["vajoinlist"] = TJson::array({Entry("ZZ99", 0)}); }, unchanged, 1, true},
      {"joiner leaves", "ex", kPark, nullptr, {"CD34"}, 1, true},
      {"outsider leaves", "ex", kOutsider, nullptr, unchanged, 1, true},
      {"host ends", "cl", kLee, nullptr, unchanged, 2, true},
      {"member ends", "cl", kPark, nullptr, unchanged, 1, true},
      {"outsider ends", "cl", kOutsider, nullptr, unchanged, 1, true},
      {"member removes the room", "rm", kPark, nullptr, unchanged, 1, false},
      {"outsider removes the room", "rm", kOutsider, nullptr, unchanged, 1, true},
      {"outsider makes a meeting", "mk", kOutsider,
       [](TJson& m) {
         // The room's state is 1 already, so only the join list can show whether this command was
         // refused.
         m["vastate"] = 1;
         m["vainfo"] = {{"meetid", "M-X"}};
         m["vajoinlist"] = TJson::array({Entry("ZZ99", 1)});
       },
       unchanged, 1, true},
      {"member makes a meeting",
       "mk",
       kPark,
       [](TJson& m) {
         // An accepted "mk" replaces the list instead of adding to it: CD34 and EF56 become EF56
         // alone.
         m["vastate"] = 1;
         m["vainfo"] = {{"meetid", "M-P"}};
         m["vajoinlist"] = TJson::array({Entry("EF56", 1)});
       },
       {"EF56"},
       1,
       true},
      {"member makes a meeting for another host", "mk", kPark,
       [](TJson& m) {
         // The host entry names Lee while Park sends the command, so it is refused. Had it been
         // taken, the list would hold CD34 alone.
         m["vastate"] = 1;
         m["vainfo"] = {{"meetid", "M-P"}};
         m["vajoinlist"] = TJson::array({Entry("CD34", 1)});
       },
       unchanged, 1, true},
      {"outsider invites", "iv", kOutsider,
       [](TJson& m) {
         // Both the state and the empty list differ from the room's, so either one getting through
         // would fail the row.
         m["vastate"] = 2;
         m["vainfo"] = {{"meetid", "M-X"}};
         m["vajoinlist"] = TJson::array();
       },
       unchanged, 1, true},
      {"unknown command", "zz", kLee, nullptr, unchanged, 1, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each row gets its own room, so no row sees the effects of another. Starting at 1000000 keeps
    // the number at seven digits: row 0 gives VM$CD3420261214121000000, as long as the other ids.
    const std::string id = "VM$CD342026121412" + std::to_string(1000000 + n++);
    auto room = MeetingRoom(id);
    TJson m = Va(id, c.Cmd, c.From);
    if (c.Extra) c.Extra(m);
    mgr->processSyncIMSG_VA(m);
    // Looked up again because the room must still be registered, even after "rm": that command
    // takes out its sender, not the room.
    room = mgr->getChatRoom(id);
    ASSERT_TRUE(room);
    EXPECT_EQ(JoinIds(*room), c.JoinList);
    EXPECT_EQ(room->VAState(), c.State);
    EXPECT_EQ(room->getTalkUser("EF56") != nullptr, c.ParkStaysMember);
    EXPECT_EQ(room->getTalkUser("CD34") != nullptr, true);
    // Only an accepted "cl" ends the meeting, and the end date stored is the message's own, not
    // the time of its arrival.
    if (std::string(c.Cmd) == "cl" && c.State == 2) {
      EXPECT_EQ(room->VAInfo()["enddate"], m["date"]);
      EXPECT_GT(room->VAEndDate(), 0);
    }
  }
  // Applying a received command must not announce it again.
  EXPECT_TRUE(published.empty());
}

TEST_F(VACommands, UnknownRoomsAreMadeOnlyByMakeAndInvite) {
  const std::string made = "VM$CD3420261214130000000";
  TJson mk = Va(made, "mk", kLee);
  mk["vastate"] = 1;
  mk["vainfo"] = {{"meetid", "M-9"}, {"svrip", "h"}, {"stid", "ST-L"}};
  mk["vajoinlist"] = TJson::array({Entry("CD34", 1)});
  mgr->processSyncIMSG_VA(mk);
  ASSERT_TRUE(mgr->getChatRoom(made));
  EXPECT_EQ(mgr->getChatRoom(made)->VAMeetId(), "M-9");

  for (const char* cmd : {"jn", "ex", "cl", "rm"}) {
    // The command is part of the id, as in VM$CD3420261214130000jn, so a room made by one command
    // could not be mistaken for that of another.
    const std::string id = std::string("VM$CD3420261214130000") + cmd;
    mgr->processSyncIMSG_VA(Va(id, cmd, kLee));
    EXPECT_FALSE(mgr->getChatRoom(id)) << cmd;
  }

  // An invitation makes the room with its members and raises a notice; an
  // old one updates the room quietly.
  const std::string invited = "VM$CD3420261214130000001";
  TJson iv = Va(invited, "iv", kLee);
  // Recipients and their names are separated by semicolons and pair up by position. The members
  // come from both ends of the message: Lee as the sender, Park as a recipient.
  iv["to"] = std::string(kKim) + ";" + kPark;
  iv["ton"] = "Kim;Park";
  iv["fromn"] = "Lee";
  iv["vastate"] = 1;
  iv["vainfo"] = {{"meetid", "M-5"}};
  iv["vajoinlist"] = TJson::array({Entry("CD34", 1)});
  mgr->processSyncIMSG_VA(iv);
  auto room = mgr->getChatRoom(invited);
  ASSERT_TRUE(room);
  EXPECT_TRUE(room->getTalkUser("CD34"));
  EXPECT_TRUE(room->getTalkUser("EF56"));
  EXPECT_EQ(room->VAState(), 1);
  ASSERT_EQ(noti.Added.size(), 1u);
  EXPECT_EQ(noti.Added[0].Type, ENotiType::ntInvite);
  EXPECT_EQ(noti.Added[0].Title, "\xED\x99\x94\xEC\x83\x81\xED\x9A\x8C\xEC\x9D\x98");
  EXPECT_EQ(noti.Added[0].Body,
            "Lee\xEB\x8B\x98\xEC\x9D\xB4 \xED\x99\x94\xEC\x83\x81\xED\x9A\x8C\xEC\x9D\x98\xEC\x97"
            "\x90 \xEC\xB4\x88\xEB\x8C\x80\xED\x95\x98\xEC\x98\x80\xEC\x8A\xB5\xEB\x8B\x88\xEB"
            "\x8B\xA4.");
  // The notice links to the meeting id, not to the room id.
  EXPECT_EQ(noti.Added[0].Link, "M-5");

  iv["rmid"] = "VM$CD3420261214130000002";
  // Dates count in days, so 301.0 / 86400 is 301 seconds, about 0.0035 of a day. At that age the
  // invitation still makes its room, but the notice count stays at 1.
  iv["date"] = vorel::TVorelDateUtil::FullDatetimeToStr(vorel::Now() - 301.0 / 86400);
  mgr->processSyncIMSG_VA(iv);
  EXPECT_TRUE(mgr->getChatRoom("VM$CD3420261214130000002"));
  EXPECT_EQ(noti.Added.size(), 1u);

  // My own removal on another device leaves the room here.
  mgr->processSyncIMSG_VA(Va(invited, "rm", kKim));
  // The room goes only through posted work, which has to run before the registry is asked.
  RunPosted();
  EXPECT_FALSE(mgr->getChatRoom(invited));
}

}  // namespace
}  // namespace talk::testing
