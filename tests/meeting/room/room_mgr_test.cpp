// The room manager with recording media: start-up order, the roster and its
// media objects, who may change what, the answers to room messages, the
// buffer status logger, screen sharing and the pictures' waiting display.
#include "meeting/room/room_mgr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "foundation/ipc/capture_types.h"
#include "meeting/devices/dev_record.h"
#include "tests/meeting/room/room_fakes.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk::meet {
namespace {

using namespace std::chrono_literals;
using test::TRecAnnouncer;
using test::TRecAudio;
using test::TRecCapture;
using test::TRecLog;
using test::TRecOwner;
using test::TRecTile;

class RoomMgrTest : public ::testing::Test {
 public:
  void SetUp() override {
    Folder = std::filesystem::temp_directory_path() /
             ("roommgr_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Folder);
    StoreDevices("Headset mic");
    Owner = std::make_unique<TRecOwner>(L, Folder.string());
  }
  void TearDown() override {
    Mgr.reset();
    std::filesystem::remove_all(Folder);
  }
  void StoreDevices(const std::string& aMic) {
    std::filesystem::remove(Folder / "mmdev.ini");
    TControlDeviceObj spk;
    spk._mixerName = "Speakers";
    spk._destComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    spk.storeToFile(Folder.string());
    if (aMic.empty()) return;
    TControlDeviceObj mic;
    mic._mixerName = aMic;
    mic._destComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    mic.storeToFile(Folder.string());
  }
  void Make() {
    Mgr = std::make_unique<TcRoomMgr>(*Owner, test::RecordingMedia(L, &Audio, &Ann, &Cap));
    Mgr->FCastHost = "127.0.0.5";
    Mgr->FOwnerFormHwnd = 0x0400001;
    Mgr->FMainFormHwnd = 0x0200002;
    Mgr->onActiveChange = [this](uint16_t s, ECtrlType t, bool v) {
      Changes.push_back(std::to_string(s) + ":" + std::to_string(t) + (v ? "+" : "-"));
    };
    Mgr->onADDMemberEvent = [this](const TAttendMeetUser& u) { Added.push_back(u._STID); };
    Mgr->onDELMemberEvent = [this](uint16_t s) { Removed.push_back(s); };
    Mgr->OnVAScreenChangeEvent = [this](int s, TVideoChangeInfo i) {
      Screens.push_back(std::to_string(s) + (i == vciADD ? "+" : "-"));
    };
    Mgr->setActive(true);
  }
  void Recv(const std::string& aJson) { Mgr->onGetMsgProcess(TJsonValue::Parse(aJson)); }
  // The user makes the meeting (host, STID 1).
  void MakeAsHost() {
    Make();
    MakeAsHostReply();
  }
  void MakeAsHostReply() {
    Recv(R"({"Result":0,"CMD":200,"UName":"Me","UEmail":"me@x","URealIP":"10.0.0.1",)"
         R"("MeetID":1000,"STID":1,"StreamSvrIP":"127.0.0.2","StreamSvrPort":9023,)"
         R"("MeetTitle":"Weekly"})");
  }
  // The user joins (STID 1, no rights).
  void JoinAsGuest() {
    Make();
    Recv(R"({"Result":0,"CMD":202,"UName":"Me","UEmail":"me@x","URealIP":"10.0.0.1",)"
         R"("MeetID":1000,"STID":1,"StreamSvrIP":"127.0.0.2","StreamSvrPort":9023,)"
         R"("MeetTitle":"Weekly"})");
  }
  void AddPeer(int aSTID, const std::string& aEmail) {
    Recv(R"({"Result":0,"CMD":202,"UName":"Peer","UEmail":")" + aEmail +
         R"(","URealIP":"10.0.0.9","MeetID":1000,"STID":)" + std::to_string(aSTID) + "}");
  }
  // 300/2 from aSender about itself.
  void Ctl(int aSender, ECtrlType aType, bool aValue, int aResult = 0) {
    Recv(R"({"CMD":300,"SubCMD":2,"STID":)" + std::to_string(aSender) +
         R"(,"DestSTID":63,"UName":"P","UEmail":"p@x","MeetID":1000,"CtrlInfo":)" +
         std::to_string(aType) + R"(,"Msg":)" + (aValue ? "true" : "false") + R"(,"Result":)" +
         std::to_string(aResult) + "}");
  }
  void CtlReq(int aSender, int aDest, ECtrlType aType, bool aValue, int aResult = 0) {
    Recv(R"({"CMD":300,"SubCMD":4,"STID":)" + std::to_string(aSender) + R"(,"DestSTID":)" +
         std::to_string(aDest) + R"(,"UName":"P","UEmail":"p@x","MeetID":1000,"CtrlInfo":)" +
         std::to_string(aType) + R"(,"Msg":)" + (aValue ? "true" : "false") + R"(,"Result":)" +
         std::to_string(aResult) + "}");
  }
  TcMeetUser* Peer(int aSTID) { return Mgr->cMeetUserList()->MeetUserGet(aSTID); }
  bool Pump(const std::function<bool()>& aPred) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      Invoker.PumpAll();
      if (aPred()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  static std::vector<std::string> Only(const std::vector<std::string>& aEvents,
                                       const std::vector<std::string>& aPrefixes) {
    std::vector<std::string> out;
    for (const auto& e : aEvents)
      for (const auto& p : aPrefixes)
        if (e.rfind(p, 0) == 0) {
          out.push_back(e);
          break;
        }
    return out;
  }

  vorel::THandPumpedInvoker Invoker;
  std::filesystem::path Folder;
  TRecLog L;
  std::unique_ptr<TRecOwner> Owner;
  TRecAudio* Audio = nullptr;
  TRecAnnouncer* Ann = nullptr;
  TRecCapture* Cap = nullptr;
  // The window's tiles: they outlive the room manager (TearDown frees it),
  // also when a test stops at a failure.
  TRecTile Tile, Large;
  std::unique_ptr<TcRoomMgr> Mgr;
  std::vector<std::string> Changes, Screens;
  std::vector<int> Added, Removed;
};

TEST_F(RoomMgrTest, MakeReplyStartsTheMediaInOrder) {
  MakeAsHost();
  const std::vector<std::string> expected = {"decoder large 1024x768",
                                             "mixer spk Speakers",
                                             "mixer mic Headset mic",
                                             "voice 127.0.0.2:9023",
                                             "announcer 15/4/150 4/4/50",
                                             "capture with announcer",
                                             "send 230",
                                             "cast 127.0.0.5:9022 1",
                                             "announcer cast",
                                             "send 300/3"};
  EXPECT_EQ(L.Take(), expected);
  const TAttendMeetUser& me = Mgr->MyInfo();
  EXPECT_TRUE(me._IsHost && me._IsPresenter && me._IsWriter);
  EXPECT_FALSE(me._IsMouseOwner);
  EXPECT_EQ(me._StreamSvrPort, 9023);
  EXPECT_EQ(me._MeetTitle, "Weekly");
  EXPECT_EQ(Owner->JoinCompletes, 1);
  // 230 carries the voice sender's port; 300/3 asks everybody.
  const TJsonValue& bound = Owner->Sent[0];
  EXPECT_EQ(bound.Dump(),
            R"({"CMD":230,"STID":1,"UEmail":"me@x","MeetID":1000,"UdpBoundPort":40001})");
  EXPECT_EQ(Owner->Sent[1].Dump(),
            R"({"CMD":300,"SubCMD":3,"STID":1,"MeetID":1000,"DestSTID":63})");
  // The chat key: four digits from 1000 to 9998 behind the shared text.
  const std::string chat = Mgr->ChatKey();
  ASSERT_EQ(chat.size(), 12u);
  EXPECT_EQ(chat.substr(0, 8), "VrMtChat");
  const std::string key = chat.substr(8);
  EXPECT_GE(std::stoi(key), 1000);
  EXPECT_LE(std::stoi(key), 9998);
}

// The own tile and the own-screen receiver reach the announcer whether they
// are set before it is made (at the join) or after.
TEST_F(RoomMgrTest, TheOwnViewsReachTheAnnouncerBeforeAndAfterItIsMade) {
  TNullVideoTile early, late;
  int screens = 0;
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before);
    Make();
    if (before) {
      Mgr->SetMyVideoTile(&early);
      Mgr->SetMyScreenEvent([&](const uint8_t*, size_t) { ++screens; });
    }
    MakeAsHostReply();
    ASSERT_NE(Ann, nullptr);
    if (!before) {
      EXPECT_EQ(Ann->MyTile, nullptr);
      EXPECT_FALSE(Ann->MyScreen);
      Mgr->SetMyVideoTile(&late);
      Mgr->SetMyScreenEvent([&](const uint8_t*, size_t) { ++screens; });
    }
    EXPECT_EQ(Ann->MyTile, before ? &early : &late);
    ASSERT_TRUE(Ann->MyScreen);
    const int was = screens;
    Ann->MyScreen(nullptr, 0);
    EXPECT_EQ(screens, was + 1);
    Mgr->SetMyVideoTile(nullptr);
    Mgr->SetMyScreenEvent(nullptr);
    EXPECT_EQ(Ann->MyTile, nullptr);
    EXPECT_FALSE(Ann->MyScreen);
    Mgr.reset();
    Ann = nullptr;
  }
}

TEST_F(RoomMgrTest, MediaStartOnlyOnceWhateverRepliesRepeat) {
  MakeAsHost();
  L.Take();
  // The same user's join reply twice more: no second voice sender,
  // announcer, capture reader or cast connection.
  for (int i = 0; i < 2; ++i)
    Recv(R"({"Result":0,"CMD":202,"UName":"Me","UEmail":"me@x","MeetID":1000,"STID":1,)"
         R"("StreamSvrIP":"127.0.0.2","StreamSvrPort":9023})");
  const auto events = L.Take();
  EXPECT_TRUE(Only(events, {"voice", "announcer", "capture", "cast", "decoder"}).empty());
  EXPECT_EQ(Owner->JoinCompletes, 3);
}

TEST_F(RoomMgrTest, OwnJoinReplyWhileTheRecordIsEmptyWhateverItsEmail) {
  Make();
  Recv(R"({"Result":0,"CMD":202,"UName":"Me","UEmail":"other@x","MeetID":7,"STID":5})");
  EXPECT_EQ(Mgr->MyInfo()._STID, 5);
  EXPECT_EQ(Mgr->MyInfo()._UEmail, "other@x");
  EXPECT_FALSE(Mgr->MyInfo()._IsHost);
  EXPECT_EQ(Owner->JoinCompletes, 1);
  EXPECT_EQ(Mgr->cMeetUserList()->getCount(), 0);
}

TEST_F(RoomMgrTest, RosterFollowsNoticesAndListsWithMediaMadeAndFreed) {
  MakeAsHost();
  EXPECT_EQ(L.Decoders, 1);  // the screen decoder
  L.Take();
  AddPeer(2, "b@x");
  EXPECT_EQ(L.Downloads, 1);
  EXPECT_EQ(L.VoiceChannels, 1);
  EXPECT_EQ(L.Decoders, 2);
  EXPECT_EQ(Only(L.Take(), {"dn", "voicech", "decoder", "send"}),
            (std::vector<std::string>{"decoder small 640x480", "voicech add 2",
                                      "dn make 2 127.0.0.5:9022", "dn connect 2", "send 300/12"}));
  AddPeer(2, "b@x");  // the same STID and e-mail: nothing changes
  EXPECT_TRUE(L.Take().empty());
  AddPeer(2, "c@x");  // another e-mail under the STID: replaced
  EXPECT_EQ(Only(L.Take(), {"dn make", "dn free"}),
            (std::vector<std::string>{"dn free 2", "dn make 2 127.0.0.5:9022"}));
  EXPECT_EQ(Peer(2)->AttendMeetUser()._UEmail, "c@x");
  AddPeer(3, "d@x");
  EXPECT_EQ(Added, (std::vector<int>{2, 2, 3}));
  EXPECT_EQ(Removed, (std::vector<int>{2}));

  // A list without a participant removes it.
  TRecTile tile;
  tile.SetSTID(2);
  Peer(2)->SetVideoFrame(&tile);
  Recv(R"({"CMD":203,"JoinCount":1,"JoinList":[{"UEmail":"d@x","UName":"D","STID":3}]})");
  EXPECT_EQ(Mgr->cMeetUserList()->getCount(), 1);
  EXPECT_EQ(tile.STID(), -1);  // the tile shows no one
  EXPECT_EQ(L.Downloads, 1);
  EXPECT_EQ(L.VoiceChannels, 1);
  // One object instead of an array: a list of one.
  Recv(
      R"({"CMD":203,"JoinList":{"UEmail":"e@x","UName":"E","URealIP":"1","UPeerIP":"2","STID":4}})");
  ASSERT_EQ(Mgr->cMeetUserList()->getCount(), 1);
  EXPECT_EQ(Peer(4)->AttendMeetUser()._UPeerIP, "2");
  // No list: nothing changes; a list of another type: everybody goes.
  Recv(R"({"CMD":203,"JoinCount":3})");
  EXPECT_EQ(Mgr->cMeetUserList()->getCount(), 1);
  AddPeer(5, "f@x");
  Recv(R"({"CMD":203,"JoinList":5})");
  EXPECT_EQ(Mgr->cMeetUserList()->getCount(), 0);
  EXPECT_EQ(L.Downloads, 0);
  EXPECT_EQ(L.VoiceChannels, 0);
  AddPeer(6, "g@x");
  const size_t removedBefore = Removed.size();
  Mgr.reset();
  EXPECT_EQ(Removed.size(), removedBefore);  // nobody is told while the manager goes
  EXPECT_EQ(L.Downloads, 0);
  EXPECT_EQ(L.VoiceChannels, 0);
  EXPECT_EQ(L.Decoders, 0);
}

// Who may change what: each row starts from the same meeting (the user
// STID 1 without rights; 2 host, 3 presenter, 4 no rights, 5 holds the
// remote-control right) and sends one message.
TEST_F(RoomMgrTest, SenderChecks) {
  const struct {
    const char* name;
    std::function<void(RoomMgrTest&)> send;
    std::function<bool(RoomMgrTest&)> changed;
    bool accepted;
  } rows[] = {
      {"presenter right from the host", [](RoomMgrTest& t) { t.CtlReq(2, 1, atyPresenter, true); },
       [](RoomMgrTest& t) { return t.Mgr->getIsMyPresenter(); }, true},
      {"presenter right from the presenter",
       [](RoomMgrTest& t) { t.CtlReq(3, 1, atyPresenter, true); },
       [](RoomMgrTest& t) { return t.Mgr->getIsMyPresenter(); }, false},
      {"presenter right from anybody", [](RoomMgrTest& t) { t.CtlReq(4, 1, atyPresenter, true); },
       [](RoomMgrTest& t) { return t.Mgr->getIsMyPresenter(); }, false},
      {"presenter right from the host to everybody",
       [](RoomMgrTest& t) { t.CtlReq(2, 63, atyPresenter, true); },
       [](RoomMgrTest& t) { return t.Mgr->getIsMyPresenter(); }, false},
      {"presenter right from the host, failed",
       [](RoomMgrTest& t) { t.CtlReq(2, 1, atyPresenter, true, 1); },
       [](RoomMgrTest& t) { return t.Mgr->getIsMyPresenter(); }, false},
      {"mouse right from the presenter",
       [](RoomMgrTest& t) { t.CtlReq(3, 1, atyMouseOwner, true); },
       [](RoomMgrTest& t) { return t.Mgr->getIsMyMouseOwner(); }, true},
      {"mouse right from the host", [](RoomMgrTest& t) { t.CtlReq(2, 1, atyMouseOwner, true); },
       [](RoomMgrTest& t) { return t.Mgr->getIsMyMouseOwner(); }, true},
      {"mouse right from anybody", [](RoomMgrTest& t) { t.CtlReq(4, 1, atyMouseOwner, true); },
       [](RoomMgrTest& t) { return t.Mgr->getIsMyMouseOwner(); }, false},
      {"mouse right from the mouse owner",
       [](RoomMgrTest& t) { t.CtlReq(5, 1, atyMouseOwner, true); },
       [](RoomMgrTest& t) { return t.Mgr->getIsMyMouseOwner(); }, false},
      {"microphone from the host", [](RoomMgrTest& t) { t.CtlReq(2, 1, atyAudio, true); },
       [](RoomMgrTest& t) { return t.Mgr->getIsMyAudioActive(); }, true},
      {"microphone from anybody", [](RoomMgrTest& t) { t.CtlReq(4, 1, atyAudio, true); },
       [](RoomMgrTest& t) { return t.Mgr->getIsMyAudioActive(); }, false},
      {"camera from the presenter", [](RoomMgrTest& t) { t.CtlReq(3, 1, atyVideo, true); },
       [](RoomMgrTest& t) { return t.Mgr->getIsMyCamActive(); }, false},
      {"chat key from the host",
       [](RoomMgrTest& t) {
         t.Recv(R"({"CMD":300,"SubCMD":23,"STID":2,"DestSTID":1,"MeetID":1000,"Msg":"4321"})");
       },
       [](RoomMgrTest& t) { return t.Mgr->ChatKey() == "VrMtChat4321"; }, true},
      {"chat key from anybody",
       [](RoomMgrTest& t) {
         t.Recv(R"({"CMD":300,"SubCMD":23,"STID":4,"DestSTID":1,"MeetID":1000,"Msg":"4321"})");
       },
       [](RoomMgrTest& t) { return t.Mgr->ChatKey() == "VrMtChat4321"; }, false},
      {"a state change of its own", [](RoomMgrTest& t) { t.Ctl(4, atyHost, true); },
       [](RoomMgrTest& t) { return t.Peer(4)->getHost(); }, true},
      {"a state change of another's entry",
       [](RoomMgrTest& t) {
         t.Recv(R"({"CMD":300,"SubCMD":2,"STID":4,"DestSTID":2,"CtrlInfo":5,"Msg":false})");
       },
       [](RoomMgrTest& t) { return !t.Peer(2)->getHost(); }, false},
      {"a state change in the user's name", [](RoomMgrTest& t) { t.Ctl(1, atyHost, true); },
       [](RoomMgrTest& t) { return t.Mgr->getIsMyHost(); }, false},
      {"a state change, failed", [](RoomMgrTest& t) { t.Ctl(4, atyHost, true, 1); },
       [](RoomMgrTest& t) { return t.Peer(4)->getHost(); }, false},
  };
  for (const auto& r : rows) {
    Mgr.reset();
    JoinAsGuest();
    for (int s = 2; s <= 5; ++s) AddPeer(s, "p" + std::to_string(s) + "@x");
    Ctl(2, atyHost, true);
    Ctl(3, atyPresenter, true);
    Ctl(5, atyMouseOwner, true);
    r.send(*this);
    EXPECT_EQ(r.changed(*this), r.accepted) << r.name;
  }
}

TEST_F(RoomMgrTest, RemoteInputOnlyFromTheMouseOwnerWhileTheUserPresents) {
  JoinAsGuest();
  for (int s = 2; s <= 4; ++s) AddPeer(s, "p" + std::to_string(s) + "@x");
  Ctl(2, atyHost, true);
  Ctl(4, atyMouseOwner, true);
  auto input = [&](int aSub, int aSender) {
    Recv(R"({"CMD":300,"SubCMD":)" + std::to_string(aSub) + R"(,"STID":)" +
         std::to_string(aSender) +
         R"(,"DestSTID":1,"MousePointX":10,"MousePointY":20,"MouseDown":0,"Keyboard":65,)"
         R"("KeyboardChar":"a","KeyMode":0})");
  };
  L.Take();
  input(5, 4);  // the user does not present yet
  EXPECT_TRUE(Only(L.Take(), {"remote"}).empty());
  CtlReq(2, 1, atyPresenter, true);
  ASSERT_TRUE(Mgr->getIsMyPresenter());
  L.Take();
  for (int sub : {5, 6, 7, 8}) {
    input(sub, 4);
    input(sub, 3);  // not the mouse owner
  }
  EXPECT_EQ(Only(L.Take(), {"remote"}),
            (std::vector<std::string>{"remote move", "remote down", "remote up", "remote key"}));
  EXPECT_EQ(Mgr->PresenterID(), 1);
}

TEST_F(RoomMgrTest, ControlInfoRequestIsAnsweredWithSixStatesAndTheKeyFromTheHost) {
  MakeAsHost();
  AddPeer(2, "b@x");
  Owner->Sent.clear();
  Recv(R"({"CMD":300,"SubCMD":3,"STID":2,"MeetID":1000,"DestSTID":63})");
  ASSERT_EQ(Owner->Sent.size(), 7u);
  const int types[] = {atyPresenter, atyAudio, atyVideo, atyHost, atyMouseOwner, atyScreen};
  const bool states[] = {true, false, false, true, false, false};
  for (int i = 0; i < 6; ++i) {
    const TJsonValue& j = Owner->Sent[i];
    EXPECT_EQ(TCmdJsonObj::getInt(j, fdSubCMD), 2);
    EXPECT_EQ(TCmdJsonObj::getInt(j, fdDestSTID), 2);
    EXPECT_EQ(TCmdJsonObj::getInt(j, fdCtrlInfo), types[i]);
    EXPECT_EQ(TCmdJsonObj::getBoolean(j, fdMsg), states[i]);
  }
  EXPECT_EQ(Owner->Sent[0].Dump(),
            R"({"CMD":300,"SubCMD":2,"STID":1,"DestSTID":2,"UName":"Me","UEmail":"me@x",)"
            R"("MeetID":1000,"CtrlInfo":6,"Msg":true})");
  EXPECT_EQ(TCmdJsonObj::getInt(Owner->Sent[6], fdSubCMD), 23);
  EXPECT_EQ("VrMtChat" + TCmdJsonObj::getString(Owner->Sent[6], fdMsg), Mgr->ChatKey());
  // Not the host: no key.
  Mgr.reset();
  JoinAsGuest();
  AddPeer(2, "b@x");
  Owner->Sent.clear();
  Recv(R"({"CMD":300,"SubCMD":3,"STID":2,"MeetID":1000,"DestSTID":63})");
  EXPECT_EQ(Owner->Sent.size(), 6u);
}

TEST_F(RoomMgrTest, PresenterAndHostLeaving) {
  MakeAsHost();
  AddPeer(2, "b@x");
  AddPeer(3, "c@x");
  Ctl(2, atyScreen, true);
  Ctl(2, atyVideo, true);
  // Another presenter: the user stops presenting.
  Ctl(2, atyPresenter, true);
  EXPECT_FALSE(Mgr->getIsMyPresenter());
  Owner->Sent.clear();
  Screens.clear();
  Recv(R"({"CMD":204,"STID":2,"UEmail":"b@x"})");
  // The presenter left while the user is host: the user presents again.
  EXPECT_TRUE(Mgr->getIsMyPresenter());
  ASSERT_EQ(Owner->RoomMsgs(2).size(), 1u);
  EXPECT_EQ(TCmdJsonObj::getInt(Owner->RoomMsgs(2)[0], fdCtrlInfo), atyPresenter);
  EXPECT_EQ(TCmdJsonObj::getInt(Owner->RoomMsgs(2)[0], fdDestSTID), 63);
  EXPECT_EQ(Screens, std::vector<std::string>{"0-"});
  EXPECT_EQ(Mgr->cMeetUserList()->MeetUserGet(2), nullptr);
  // A host leaves: the controller's exit, the entry stays.
  Ctl(3, atyHost, true);
  Recv(R"({"CMD":900,"STID":3,"UEmail":"c@x"})");
  EXPECT_EQ(Owner->HostExits, 1);
  EXPECT_NE(Mgr->cMeetUserList()->MeetUserGet(3), nullptr);
  // Somebody unknown: nothing; the user's own exit echoed: closable.
  Recv(R"({"CMD":204,"STID":9,"UEmail":"z@x"})");
  EXPECT_EQ(Owner->CanClose, 0);
  Recv(R"({"CMD":204,"STID":1,"UEmail":"me@x"})");
  EXPECT_EQ(Owner->CanClose, 1);
}

TEST_F(RoomMgrTest, CastRegistrationsSwitchTheMicrophoneWhenThereIsOne) {
  for (const bool hasMic : {true, false}) {
    StoreDevices(hasMic ? "Headset mic" : "");
    Mgr.reset();
    Owner->Sent.clear();
    MakeAsHost();
    AddPeer(2, "b@x");
    L.Take();
    Owner->Sent.clear();
    Recv(R"({"CMD":220,"Result":0})");
    EXPECT_EQ(Mgr->getIsMyAudioActive(), hasMic);
    const auto sent = Owner->RoomMsgs(2);
    ASSERT_EQ(sent.size(), hasMic ? 1u : 0u);
    if (hasMic) {
      EXPECT_EQ(TCmdJsonObj::getBoolean(sent[0], fdMsg), true);
    }
    Recv(R"({"CMD":221,"Result":0,"DestSTID":2})");
    Recv(R"({"CMD":221,"Result":0,"DestSTID":7})");
    Recv(R"({"CMD":221,"Result":12,"DestSTID":2})");
    EXPECT_EQ(Only(L.Take(), {"cast auth", "dn auth", "audio"}),
              hasMic ? (std::vector<std::string>{"cast auth", "audio on", "dn auth 2"})
                     : (std::vector<std::string>{"cast auth", "dn auth 2"}));
  }
  // A device that fails to start leaves the microphone off, nothing sent.
  StoreDevices("Headset mic");
  Mgr.reset();
  MakeAsHost();
  Audio->Fail = true;
  Owner->Sent.clear();
  Recv(R"({"CMD":220,"Result":0})");
  EXPECT_FALSE(Mgr->getIsMyAudioActive());
  EXPECT_TRUE(Owner->Sent.empty());
}

TEST_F(RoomMgrTest, SettingsNoiseAndDebugAnswers) {
  MakeAsHost();
  AddPeer(2, "b@x");
  Owner->Sent.clear();
  Recv(R"({"CMD":300,"SubCMD":9,"STID":2,"NoiseVol":11,"NoiseLogVol":12})");
  Recv(R"({"CMD":300,"SubCMD":12,"STID":2,"MeetID":1000,"DestSTID":1})");
  Recv(R"({"CMD":500,"SubCMD":144,"STID":2})");  // 144 AND 127 = 16
  ASSERT_EQ(Owner->Sent.size(), 2u);
  EXPECT_EQ(Owner->Sent[0].Dump(),
            R"({"CMD":300,"SubCMD":13,"STID":1,"DestSTID":2,"MeetID":1000,"CamFPS":15,)"
            R"("CamQuant":4,"CamKeyInt":150,"ScrFPS":4,"ScrQuant":4,"ScrKeyInt":50,)"
            R"("NoiseVol":11,"NoiseLogVol":12})");
  EXPECT_EQ(TCmdJsonObj::getInt(Owner->Sent[1], fdSubCMD), 17);
  EXPECT_EQ(TCmdJsonObj::getInt(Owner->Sent[1], fdAudioCaptureTick), 20);
  EXPECT_EQ(TCmdJsonObj::getInt(Owner->Sent[1], fdAudioAECState), 1);
  EXPECT_FALSE(TCmdJsonObj::getString(Owner->Sent[1], fdOSVer).empty());
}

TEST_F(RoomMgrTest, BufferStatusLoggerOnRequest) {
  MakeAsHost();
  AddPeer(2, "b@x");
  AddPeer(3, "c@x");
  Owner->Sent.clear();
  const std::string ask = R"({"CMD":300,"SubCMD":21,"STID":5})";
  Recv(ask);
  Recv(ask);
  ASSERT_EQ(Owner->Sent.size(), 2u);
  for (const auto& j : Owner->Sent)
    EXPECT_EQ(j.Dump(),
              R"({"Result":1,"CMD":300,"SubCMD":22,"STID":1,"DestSTID":5,"MeetID":1000})");
  Recv(R"({"CMD":300,"SubCMD":20,"active":1,"interval":60000})");
  // Once the first snapshot is taken, the answer carries it.
  ASSERT_TRUE(Pump([&] {
    Recv(ask);
    return TCmdJsonObj::getInt(Owner->Sent.back(), fdResult) == 0;
  }));
  EXPECT_EQ(Owner->Sent.back().Dump(),
            R"({"CapActive":"Y","U_ST_ID":2,"U_ST_ID":3,"Result":0,"CMD":300,"SubCMD":22,)"
            R"("STID":1,"DestSTID":5,"MeetID":1000})");
  Recv(R"({"CMD":300,"SubCMD":20,"active":0})");
  Recv(ask);
  EXPECT_EQ(TCmdJsonObj::getInt(Owner->Sent.back(), fdResult), 1);
}

TEST_F(RoomMgrTest, ScreenShareCommandsAndState) {
  MakeAsHost();
  Owner->Sent.clear();
  Mgr->ShowMyScreen(true, 0, 0x05000007, true);  // a window
  ASSERT_EQ(Cap->Commands.size(), 1u);
  EXPECT_EQ(Cap->Commands[0].first, WCMD_SCREEN_CAPTURE_START_QRY);
  // The records as the capture program reads them.
  const auto decode = [](const std::vector<uint8_t>& aBytes) {
    tesmond::TCaptureParam r;
    EXPECT_TRUE(tesmond::TCaptureParam::Decode(std::string(aBytes.begin(), aBytes.end()), r));
    return r;
  };
  tesmond::TCaptureParam p = decode(Cap->Commands[0].second);
  EXPECT_EQ(p._captype, captWindow);
  EXPECT_EQ(p._hwndcnt, 1);
  EXPECT_EQ(p._hwndlist[0], 0x05000007u);
  EXPECT_EQ(Mgr->PresentingInfo().WindowHandle, 0x05000007u);
  EXPECT_TRUE(Cap->Active());
  Mgr->ShowMyScreen(true, 1);  // display 1 of two
  p = decode(Cap->Commands[1].second);
  EXPECT_EQ(p._captype, captScreen);
  EXPECT_EQ(p._ScrMonNo, 1);
  EXPECT_EQ(p._capinterval, 250);
  EXPECT_EQ(p._hwndcnt, 2);
  EXPECT_EQ(p._hwndlist[0], 0x0400001u);
  EXPECT_EQ(p._hwndlist[1], 0x0200002u);
  EXPECT_EQ(Mgr->PresentingInfo().WindowHandle, 0u);
  EXPECT_EQ(Mgr->PresentingInfo().DesktopNum, 1);
  Mgr->ShowMyScreen(false, 0);
  EXPECT_EQ(Cap->Commands[2].first, WCMD_SCREEN_CAPTURE_STOP_QRY);
  EXPECT_TRUE(Cap->Commands[2].second.empty());
  EXPECT_FALSE(Cap->Active());
  Mgr->ShowMyScreen(false, 0);  // nothing shared: nothing sent
  EXPECT_EQ(Cap->Commands.size(), 3u);
  // Only the real changes were told: on, off.
  const auto told = Owner->RoomMsgs(2);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_TRUE(TCmdJsonObj::getBoolean(told[0], fdMsg));
  EXPECT_FALSE(TCmdJsonObj::getBoolean(told[1], fdMsg));
  // Without the capture program's window (it did not start) the share is
  // neither marked nor told, and the reader stays off.
  Cap->Window = false;
  Mgr->ShowMyScreen(true, 0);
  EXPECT_TRUE(L.Has("capture program start"));
  EXPECT_EQ(Cap->Commands.size(), 3u);
  EXPECT_FALSE(Mgr->getIsMyScreenActive());
  EXPECT_FALSE(Cap->Active());
  EXPECT_EQ(Owner->RoomMsgs(2).size(), 2u);
  // Sharing again once it runs; leaving the presenter's role ends it.
  Cap->Window = true;
  Mgr->ShowMyScreen(true, 0);
  EXPECT_TRUE(Mgr->getIsMyScreenActive());
  Mgr->setIsMyPresenter(false);
  EXPECT_FALSE(Mgr->getIsMyScreenActive());
}

TEST_F(RoomMgrTest, HostSwitchesOthersAndInactiveManagerIsSilent) {
  MakeAsHost();
  AddPeer(2, "b@x");
  Ctl(2, atyAudio, true);
  Owner->Sent.clear();
  Mgr->StatusChangeAction(2, atyAudio);  // on now: asked to switch off
  Mgr->StatusChangeAction(2, atyVideo);  // off now: asked to switch on
  Mgr->StatusChangeAction(9, atyAudio);  // not in the roster
  const auto asked = Owner->RoomMsgs(4);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].Dump(), R"({"CMD":300,"SubCMD":4,"STID":1,"DestSTID":2,"UName":"Me",)"
                             R"("UEmail":"me@x","MeetID":1000,"CtrlInfo":1,"Msg":false})");
  EXPECT_TRUE(TCmdJsonObj::getBoolean(asked[1], fdMsg));
  // While inactive, changes are neither reported nor sent.
  Mgr->setActive(false);
  Owner->Sent.clear();
  Changes.clear();
  Ctl(2, atyVideo, true);
  Mgr->StatusChangeAction(1, atyVideo);
  EXPECT_TRUE(Mgr->getIsMyCamActive());
  EXPECT_TRUE(Changes.empty());
  EXPECT_TRUE(Owner->Sent.empty());
}

TEST_F(RoomMgrTest, PicturesAndTheWaitingDisplay) {
  MakeAsHost();
  AddPeer(2, "b@x");
  TRecTile& tile = Tile;
  Peer(2)->SetVideoFrame(&tile);
  test::TRecDownload& camera = test::DownloadOf(*Peer(2));
  // The stream is received from its middle: the frames before the key
  // frame tell the waiting time but show no picture.
  // keyint 150 at 20 fps: 7.5 -> 8 (halves to even); seqno 10: 0.5 -> 0.
  camera.Receive(test::MakeFrame(9, 10, 150, 20));
  camera.Receive(test::MakeFrame(0, 20, 150, 20));  // fails to decode
  camera.Receive(test::MakeFrame(8, 30, 150, 20));  // 1.5 -> 2: 6
  camera.Receive(test::MakeFrame(7, 0, 150, 20));   // a key frame
  camera.Receive(test::MakeFrame(6, 1, 150, 20));
  auto pictures = [&] {
    std::lock_guard lock(tile.Sync);
    return tile.Pictures;
  };
  auto waits = [&] {
    std::lock_guard lock(tile.Sync);
    return tile.Waits.size();
  };
  // The waiting time is drawn just after the picture.
  ASSERT_TRUE(Pump([&] { return pictures() == 2 && waits() == 3; }));
  {
    std::lock_guard lock(tile.Sync);
    EXPECT_EQ(tile.Waits, (std::vector<int>{8, 6, 0}));
    EXPECT_EQ(tile.LastGrey, 6);
  }
  // The camera switched on again: the waiting display comes back.
  Ctl(2, atyVideo, true);
  // (Its frame follows none seen: no picture until the key frame.)
  camera.Receive(test::MakeFrame(5, 40, 150, 20));
  ASSERT_TRUE(Pump([&] { return waits() == 4; }));
  EXPECT_EQ(pictures(), 2);
  {
    std::lock_guard lock(tile.Sync);
    EXPECT_EQ(tile.Waits.back(), 6);  // 8 - 2
  }
}

// Each picture is predicted from the one before: before the first key
// frame of a stream received from its middle, and once a frame is missing
// (a full queue emptied at the sender or here), did not decode, or the
// decoder started afresh, the tile keeps its picture until the next key
// frame instead of showing blocks of garbage.
TEST_F(RoomMgrTest, AMissingFrameHoldsThePictureUntilTheNextKeyFrame) {
  MakeAsHost();
  TRecTile& large = Large;
  Mgr->SetScreenLarge(&large);
  AddPeer(2, "p2@x");
  Ctl(2, atyScreen, true);
  test::TRecDownload& sharer = test::DownloadOf(*Peer(2));
  struct TFrame {
    uint8_t Grey, Seq;
    int16_t W;
  };
  struct TCase {
    const char* Name;
    std::vector<TFrame> Frames;
    std::vector<int> Shown;  // the greys the tile shows, in order
  };
  const TCase cases[] = {
      // A participant who joins during a share.
      {"from the middle of the stream",
       {{4, 7, 1024}, {5, 8, 1024}, {6, 0, 1024}, {7, 1, 1024}},
       {6, 7}},
      {"a whole stream", {{3, 0, 1024}, {4, 1, 1024}, {5, 2, 1024}}, {3, 4, 5}},
      {"frames lost",
       {{3, 0, 1024}, {4, 1, 1024}, {6, 4, 1024}, {7, 5, 1024}, {8, 0, 1024}, {9, 1, 1024}},
       {3, 4, 8, 9}},
      {"a frame that does not decode",
       {{3, 0, 1024}, {0, 1, 1024}, {4, 2, 1024}, {5, 0, 1024}},
       {3, 5}},
      {"a new size", {{3, 0, 1024}, {4, 1, 800}, {5, 0, 800}, {6, 1, 800}}, {3, 5, 6}},
  };
  constexpr int kEnd = 99;  // a key frame after each case's frames
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      std::lock_guard lock(large.Sync);
      large.Greys.clear();
    }
    for (const TFrame& f : c.Frames) sharer.Receive(test::ScreenFrame(f.Grey, f.Seq, f.W));
    sharer.Receive(test::ScreenFrame(kEnd, 0));
    ASSERT_TRUE(Pump([&] {
      std::lock_guard lock(large.Sync);
      return !large.Greys.empty() && large.Greys.back() == kEnd;
    }));
    std::lock_guard lock(large.Sync);
    std::vector<int> shown = c.Shown;
    shown.push_back(kEnd);
    EXPECT_EQ(large.Greys, shown);
  }
}

TEST_F(RoomMgrTest, SharedScreenGoesToTheLargeTile) {
  MakeAsHost();
  TRecTile& large = Large;
  Mgr->SetScreenLarge(&large);
  AddPeer(2, "p2@x");
  Ctl(2, atyScreen, true);
  test::DownloadOf(*Peer(2)).Receive(test::ScreenFrame(3, 0));
  ASSERT_TRUE(Pump([&] {
    std::lock_guard lock(large.Sync);
    return large.Pictures == 1 && !large.Waits.empty();  // the wait is drawn after the picture
  }));
  {
    std::lock_guard lock(large.Sync);
    EXPECT_EQ(large.LastGrey, 3);
    EXPECT_EQ(large.Waits, std::vector<int>{0});
  }
}

// A share's last frames come on its cast connection and may arrive after
// the end's command: they do not bring the share back onto the large tile.
// Pictures reach it only while a participant shares; a key frame that came
// meanwhile still counts for the waiting display, and the next share after
// an end counts its waiting time afresh. A torn frame after the hidden ones
// marks, by its log line, that the screen thread has done with them.
TEST_F(RoomMgrTest, ScreenFramesAfterTheShareEndedAreNotDrawn) {
  test::TLogWatch log("roommgr_log");
  MakeAsHost();
  TRecTile& large = Large;
  Mgr->SetScreenLarge(&large);
  AddPeer(2, "p2@x");
  test::TRecDownload& sharer = test::DownloadOf(*Peer(2));
  const std::string torn = "vDecStream nil (frame length ";
  auto seen = [&] {
    std::lock_guard lock(large.Sync);
    return std::make_pair(large.Pictures, large.LastGrey);
  };
  auto waits = [&] {
    std::lock_guard lock(large.Sync);
    return large.Waits;
  };
  // Before anyone shares: decoded, not drawn.
  sharer.Receive(test::ScreenFrame(2, 5));
  sharer.Receive(test::TornScreenFrame());
  ASSERT_TRUE(Pump([&] { return log.Count(torn) == 1; }));
  EXPECT_EQ(seen(), std::make_pair(0, -1));
  EXPECT_TRUE(waits().empty());
  Ctl(2, atyScreen, true);
  sharer.Receive(test::ScreenFrame(3, 0));
  ASSERT_TRUE(Pump([&] { return seen() == std::make_pair(1, 3); }));
  // The end takes any waiting display off the tile; then frames of the
  // share still on their way (one of them a key frame).
  Ctl(2, atyScreen, false);
  EXPECT_EQ(waits(), (std::vector<int>{0, 0}));  // the key frame's, the end's
  sharer.Receive(test::ScreenFrame(4, 1));
  sharer.Receive(test::ScreenFrame(5, 0));
  sharer.Receive(test::TornScreenFrame());
  ASSERT_TRUE(Pump([&] { return log.Count(torn) == 2; }));
  EXPECT_EQ(seen(), std::make_pair(1, 3));
  // The next share: its first picture is the first drawn since the end, and
  // the key frame that came meanwhile left nothing to wait for.
  Ctl(2, atyScreen, true);
  sharer.Receive(test::ScreenFrame(6, 1));
  ASSERT_TRUE(Pump([&] { return seen().second == 6; }));
  EXPECT_EQ(seen().first, 2);
  EXPECT_EQ(waits(), (std::vector<int>{0, 0}));
  // Ended and shared again with no key frame between: the waiting time
  // shows (keyint 50 at 4 fps: 12.5 -> 12; seqno 2: 0.5 -> 0).
  Ctl(2, atyScreen, false);
  Ctl(2, atyScreen, true);
  sharer.Receive(test::ScreenFrame(7, 2));
  ASSERT_TRUE(Pump([&] { return seen().second == 7; }));
  ASSERT_TRUE(Pump([&] { return waits().size() == 4; }));
  EXPECT_EQ(waits(), (std::vector<int>{0, 0, 0, 12}));
  // A sharer who leaves without a word ends the share too: the waiting
  // display goes.
  Recv(R"({"Result":0,"CMD":203,"JoinCount":0,"JoinList":[]})");
  EXPECT_EQ(Peer(2), nullptr);
  EXPECT_EQ(waits(), (std::vector<int>{0, 0, 0, 12, 0}));
}

}  // namespace
}  // namespace talk::meet
