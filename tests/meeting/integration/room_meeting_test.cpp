// Two controllers with the real room manager (recording media behind it)
// against the loopback meeting server: they agree on the roster and the
// rights, the controller relays the room manager's notifications, the
// remote-control right reaches the large tile, and requests from a
// participant without the right change nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/runtime/main_thread.h"
#include "meeting/room/room_mgr.h"
#include "meeting/session/main_timer.h"
#include "tests/meeting/integration/meeting_test_support.h"
#include "tests/meeting/room/room_fakes.h"
#include "tests/support/peer_process.h"

namespace talk::meet {
namespace {

using namespace std::chrono_literals;

struct TRoomClient {
  TRoomClient(const std::string& aUser, const std::string& aHost) {
    Info->Params.SetValue("vaserverhost", aHost);
    Meeting = std::make_unique<TPluginVAMeeting>(MakeRoomMgrFactory(test::RecordingMedia(Log)));
    Meeting->UserId = aUser;
    Meeting->setNickName(aUser.substr(0, aUser.find('@')));
    Meeting->PluginAppInfo = Info;
    Meeting->ScreenLarge = &Large;
    Meeting->OwnerFormHwnd = 0x04000011;
    Meeting->MainFormHwnd = 0x0200002a;
    Meeting->OnPluginAppInitCompleteEvent = [this](bool aInited, const TPluginAppInfoPtr&) {
      Inits.push_back(aInited);
    };
    // The controller's events as the meeting window binds them (it reacts to
    // each in its own way).
    Meeting->OnStatusChangeEvent = [this](uint16_t s, ECtrlType t, bool v) {
      Status.push_back(std::to_string(s) + ":" + std::to_string(t) + (v ? "+" : "-"));
    };
    Meeting->OnVAMemberADD = [this](const TAttendMeetUser& u) { Added.push_back(u._STID); };
    Meeting->OnVAMemberDEL = [this](int s) { Removed.push_back(s); };
  }
  TcRoomMgr* Room() const {
    IMeetRoomMgr* m = Meeting->RoomMgr();
    return m ? m->RoomMgr() : nullptr;
  }
  TcMeetUser* Other(int aSTID) const {
    TcRoomMgr* r = Room();
    return r && r->cMeetUserList() ? r->cMeetUserList()->MeetUserGet(aSTID) : nullptr;
  }
  bool Has(const std::string& aStatus) const {
    for (const auto& s : Status)
      if (s == aStatus) return true;
    return false;
  }
  test::TRecLog Log;
  test::TRecTile Large;  // before the controller: outlives the room manager
  TPluginAppInfoPtr Info = std::make_shared<TPluginAppInfo>();
  std::vector<bool> Inits;
  std::vector<std::string> Status;
  std::vector<int> Added, Removed;
  std::unique_ptr<TPluginVAMeeting> Meeting;  // last: freed first
};

class RoomMeetingTest : public test::TMeetingServerTest {
 protected:
  void SetUp() override {
    // Addresses apart from the other meeting tests'.
    UpperHalf = true;
    UseDataDir("room_meeting");
    ASSERT_TRUE(StartServer());
  }
  bool Joined(TRoomClient& c) {
    return !c.Inits.empty() && c.Inits.back() && c.Room() && c.Room()->MyInfo()._STID;
  }
};

TEST_F(RoomMeetingTest, TwoClientsAgreeOnRosterRightsAndTheRemoteControlHandOff) {
  TRoomClient a("ann@example.com", Host);
  ASSERT_TRUE(a.Meeting->makeMeetingRoom());
  ASSERT_TRUE(Pump([&] { return Joined(a); }));
  // The room manager knows both windows a display share leaves out.
  EXPECT_EQ(a.Room()->FOwnerFormHwnd, 0x04000011u);
  EXPECT_EQ(a.Room()->FMainFormHwnd, 0x0200002au);
  TRoomClient b("ben@example.com", Host);
  ASSERT_TRUE(b.Meeting->joinMeetingRoom(Host, "1000"));
  ASSERT_TRUE(Pump([&] { return Joined(b); }));
  EXPECT_TRUE(Server.WaitForLine("UDPPORT 2 40001"));

  // Each has the other; Ben learns Ann's rights and the chat key from her
  // answer to his request.
  ASSERT_TRUE(Pump([&] {
    return a.Other(2) && b.Other(1) && b.Other(1)->getHost() && b.Other(1)->getPresenter() &&
           b.Room()->ChatKey() == a.Room()->ChatKey();
  }));
  EXPECT_EQ(a.Room()->cMeetUserList()->getCount(), 1);
  EXPECT_EQ(b.Room()->cMeetUserList()->getCount(), 1);
  EXPECT_EQ(b.Room()->cMeetUserList()->getPresenterID(), 1);
  // The relays: members (the controller reports the user first) and states.
  EXPECT_EQ(a.Added, (std::vector<int>{1, 2}));
  EXPECT_EQ(b.Added, (std::vector<int>{2, 1}));
  EXPECT_TRUE(b.Has("1:5+"));  // Ann is host
  EXPECT_TRUE(b.Has("1:6+"));  // and presenter
  EXPECT_TRUE(b.Log.Has("dn make 1 " + Host + ":9022"));

  // Ann, presenting, hands Ben the remote-control right: his large tile
  // forwards pointer events, and Ann's roster knows he holds it.
  a.Room()->requestControlChange(2, atyMouseOwner, true);
  ASSERT_TRUE(Pump([&] { return a.Other(2)->getMouseOwner(); }));
  EXPECT_TRUE(b.Room()->getIsMyMouseOwner());
  EXPECT_TRUE(b.Meeting->IsMouseOwner());
  EXPECT_TRUE(b.Large.MouseOwner);
  EXPECT_TRUE(a.Has("2:7+"));

  // Ben has no right to take the presenter's role or switch Ann's devices;
  // his camera change that follows shows when Ann has read both.
  b.Room()->requestControlChange(1, atyPresenter, false);
  b.Room()->requestControlChange(1, atyVideo, true);
  b.Room()->StatusChangeAction(2, atyVideo);
  ASSERT_TRUE(Pump([&] { return a.Other(2)->getCamActive(); }));
  EXPECT_TRUE(a.Room()->getIsMyPresenter());
  EXPECT_FALSE(a.Room()->getIsMyCamActive());
  EXPECT_TRUE(Server.WaitForLine("RELAY 4 2 1"));

  // Ann takes the right back.
  a.Room()->requestControlChange(2, atyMouseOwner, false);
  ASSERT_TRUE(Pump([&] { return !b.Large.MouseOwner; }));
  EXPECT_FALSE(b.Meeting->IsMouseOwner());

  // Ben leaves: Ann's roster lets him go and frees his media.
  b.Meeting->closeMeetRoom();
  ASSERT_TRUE(Pump([&] { return b.Meeting->CloseReqFlag() && a.Removed == std::vector<int>{2}; }));
  EXPECT_EQ(a.Room()->cMeetUserList()->getCount(), 0);
  EXPECT_EQ(a.Log.Downloads, 0);
  EXPECT_EQ(a.Log.VoiceChannels, 0);
}

TEST_F(RoomMeetingTest, TheServerRelaysRoomMessagesOnlyInTheSendersOwnName) {
  TRoomClient a("cleo@example.com", Host);
  a.Meeting->makeMeetingRoom();
  ASSERT_TRUE(Pump([&] { return Joined(a); }));
  TRoomClient b("dan@example.com", Host);
  b.Meeting->joinMeetingRoom(Host, "1000");
  ASSERT_TRUE(Pump([&] { return Joined(b) && b.Other(1) && b.Other(1)->getHost(); }));
  // Ben writes a chat key in Ann's name: the server drops it.
  const auto chatKey = [](int aSender) {
    TJsonValue j = TJsonValue::Object();
    TCmdJsonObj::put(j, fdCmd, 300);
    TCmdJsonObj::put(j, fdSubCMD, 23);
    TCmdJsonObj::put(j, fdSTID, aSender);
    TCmdJsonObj::put(j, fdDestSTID, 63);
    TCmdJsonObj::put(j, fdMsg, "0000");
    return j;
  };
  ASSERT_TRUE(b.Meeting->MsgSender().SendTcpData(chatKey(1)));
  EXPECT_TRUE(Server.WaitForLine("FORGED 23 2 1"));
  // In his own name it goes through.
  ASSERT_TRUE(b.Meeting->MsgSender().SendTcpData(chatKey(2)));
  EXPECT_TRUE(Server.WaitForLine("RELAY 23 2 63"));
}

}  // namespace
}  // namespace talk::meet
