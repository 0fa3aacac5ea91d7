// The session manager's direct requests against the loopback talk server:
// A's stored account activated without a notification channel, then the
// domain policy (applied at activation, kept through failures, 97 and 99),
// the profile change with a picture that comes back from the file server as
// it was uploaded, the one-time patch of a picture at the end of the
// sign-in's sync chain, the answer to a profile handshake that the sign-in's
// sync finds, the notice to the organisation, the custom organisation
// chart, the meeting rooms through the add-on pass-through and the answer
// to a secret-room invitation. (The arrival broadcast needs a device login:
// the session tests show it.)
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/agents/agent.h"
#include "comm/protocol/talk_json.h"
#include "core/addons/plugin_app_intf.h"
#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/session/talk_mgr.h"
#include "platform/qt/img_lib.h"
#include "tests/core/integration/talk_session.h"
#include "tests/core/support/fake_meeting_window.h"
#include "tests/core/support/session_log.h"
#include "tests/foundation/test_support.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/test_pictures.h"

namespace talk {
namespace {

using namespace std::chrono_literals;
using namespace talk::testing;

constexpr auto kReqPatience = 30s;  // an upper bound for a stuck peer, not a speed
constexpr const char* kVAUrl = "http://va.example/auth";

const TJson kVAApps = TJson::array(
    {{{"appcode", 1}, {"caption", "VA"}, {"platform", 1}, {"url", kVAUrl}, {"apikey", "K-1"}}});

class TalkMgrRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    TPlugInAppIntf::Deinit();
    server = StartTalkServer(addr);
    ASSERT_TRUE(server);
    app = dir.path().string() + "/app/";
    docs = dir.path().string() + "/docs/";
    std::filesystem::create_directories(app);
    // A's account as a device login left it.
    TTalkClientSetting s(app, docs);
    s.setActiveTalkClient(kAccountA.UserId);
    s.BeginUpdate();
    s.setPubDev(0);
    s.setTalkHost(addr);
    s.setTalkId(kAccountA.TalkId);
    s.setUserId(kAccountA.UserId);
    s.setLastSTID(kAccountA.StId);
    s.setSessKey(kAccountA.Key);
    s.setServiceTicket(kAccountA.Ticket);
    s.EndUpdate();
  }
  void TearDown() override {
    mgr.reset();
    TPlugInAppIntf::Deinit();
    if (HasFailure())
      for (const auto& l : server->Lines()) std::printf("server: %s\n", l.c_str());
  }

  // Starts A's stored account, as a start from the device's registration
  // does.
  void Start() {
    TTalkMgrEnv env;
    env.Art = &talk::testing::TestPictures();
    env.ThumbSettings.Fetch = &HttpThumbFetch;
    env.MainWindow = &window;
    env.SettingFolder = app;
    env.DocumentsFolder = docs;
    env.EndOtherCopies = false;
    env.NotiPort = 1;  // nothing listens: the channel never connects
    env.AgentWaits.FailRestBase = 10ms;
    env.AgentWaits.FailRestSpread = 10ms;
    mgr = std::make_unique<TTalkMgr>(env);
    mgr->OnUnauthorized = [this] { ++unauthorized; };
    mgr->OnProtocolDismatchEvent = [this] { ++mismatch; };
    mgr->OnBuddyProfileEvent = [this](TBuddy*, bool aSelf) { selfProfileEvents += aSelf; };
    ASSERT_TRUE(mgr->StartWithDevAuthInfo(kAccountA.UserId));
  }
  // Starts A's stored account with A's own contact (with aPicture as its
  // Base64 picture) and activates it. The sign-in's sync chain then runs as
  // far as the test pumps the main thread.
  void Activate(const std::string& aPicture = "") {
    ASSERT_NO_FATAL_FAILURE(Start());
    TDbBuddyRow me;
    me.FTalkId = kAccountA.TalkId;
    me.FUserId = kAccountA.UserId;
    me.FUserName = "A Kim";
    me.FPicBase64Img = aPicture;
    mgr->DBMgr()->addBuddy(me);
    mgr->setActive(true);
    ASSERT_TRUE(mgr->Active());
    ASSERT_TRUE(mgr->BuddyMgr() && mgr->BuddyMgr()->MyBuddy());
  }
  void Control(const std::string& aPath, const TJson& aBody) {
    TAgentRestClient control(addr, kApiPort, aPath);
    ASSERT_TRUE(control.Request(aBody));
  }
  void SetPolicy(const TJson& aPolicy) {
    Control("/test/domainpolicy", {{"domain", "x.com"}, {"policy", aPolicy}});
  }
  void ForceResult(const std::string& aPath, int aCode) {
    Control("/test/requestresult", {{"path", aPath}, {"code", aCode}, {"count", 1}});
  }
  // The lines that begin with aPrefix, of the server's so far or of aLines.
  std::vector<std::string> LinesWith(const std::string& aPrefix) const {
    return LinesWith(server->Lines(), aPrefix);
  }
  static std::vector<std::string> LinesWith(const std::vector<std::string>& aLines,
                                            const std::string& aPrefix) {
    std::vector<std::string> out;
    for (const auto& l : aLines)
      if (l.rfind(aPrefix, 0) == 0) out.push_back(l);
    return out;
  }
  TBuddy& Me() { return *mgr->BuddyMgr()->MyBuddy(); }

  vorel::test::TestDir dir{"talk_mgr_requests"};
  std::string addr, app, docs;
  std::unique_ptr<vorel::test::PeerProcess> server;
  vorel::THandPumpedInvoker mainThread;
  MeetingWindow window;
  std::unique_ptr<TTalkMgr> mgr;
  int unauthorized = 0, mismatch = 0, selfProfileEvents = 0;
};

TEST_F(TalkMgrRequests, DomainPolicyIsAppliedAndTheLastKnownOneHoldsThroughFailures) {
  SetPolicy({{"uplimit", 50}, {"pluginapps", kVAApps}});
  Activate();
  TTalkClientSetting& s = *mgr->ClientSetting();
  EXPECT_TRUE(server->WaitForLine("POLICY TA x.com 0"));
  EXPECT_EQ(s.getFileUploadLimit(), 50LL * 1024 * 1024);
  EXPECT_EQ(s.getDomainPolicyInited(), 1);
  ASSERT_TRUE(s.getPluginApps());
  EXPECT_EQ(*s.getPluginApps(), kVAApps);
  TPluginAppInfoPtr va = TPlugInAppIntf::getPluginAppInfo(TPluginAppType::patVA);
  ASSERT_TRUE(va);
  EXPECT_EQ(va->ApiKey, "K-1");
  EXPECT_EQ(va->Url, kVAUrl);

  // A policy without "pluginapps" clears the stored list, not the registry.
  const TJson noApps = {{"uplimit", 40}};
  mgr->DomainPolicy().parseDomainPolicy(&noApps);
  EXPECT_EQ(s.getFileUploadLimit(), 40LL * 1024 * 1024);
  EXPECT_TRUE(!s.getPluginApps() || !s.getPluginApps()->is_array());
  EXPECT_TRUE(TPlugInAppIntf::PlugInEnableCheck(TPluginAppType::patVA));

  // A failed request applies the stored list again: 97, then 99, then a
  // malformed list that the registry refuses part of.
  const TJson withApps = {{"pluginapps", kVAApps}};
  mgr->DomainPolicy().parseDomainPolicy(&withApps);
  TPlugInAppIntf::ParseDomainPolicy(nullptr);
  ForceResult("/talkex/getdomainpolicy", 97);
  EXPECT_FALSE(mgr->DomainPolicy().checkDomainPolicy());
  EXPECT_EQ(unauthorized, 1);
  EXPECT_TRUE(TPlugInAppIntf::PlugInEnableCheck(TPluginAppType::patVA));
  TPlugInAppIntf::ParseDomainPolicy(nullptr);
  ForceResult("/talkex/getdomainpolicy", 99);
  EXPECT_FALSE(mgr->DomainPolicy().checkDomainPolicy());
  EXPECT_EQ(mismatch, 1);
  EXPECT_EQ(unauthorized, 1);
  EXPECT_TRUE(TPlugInAppIntf::PlugInEnableCheck(TPluginAppType::patVA));

  // A policy whose add-on list is malformed: stored, partly registered,
  // logged, and nothing else breaks.
  const TJson bad = {{"pluginapps", TJson::array({kVAApps[0], {{"appcode", 2}, {"platform", 1}}})}};
  mgr->DomainPolicy().parseDomainPolicy(&bad);
  EXPECT_TRUE(TPlugInAppIntf::PlugInEnableCheck(TPluginAppType::patVA));
  EXPECT_FALSE(TPlugInAppIntf::PlugInEnableCheck(TPluginAppType::patInetPhone));
  // A policy object that is not an object changes nothing.
  const TJson notObject = "uplimit";
  mgr->DomainPolicy().parseDomainPolicy(&notObject);
  EXPECT_EQ(s.getFileUploadLimit(), 40LL * 1024 * 1024);
}

TEST_F(TalkMgrRequests, AFailedFirstPolicyRequestAppliesNothing) {
  ForceResult("/talkex/getdomainpolicy", 5);
  const TJson apps = TJson::array({{{"appcode", 2}, {"caption", "Phone"}, {"platform", 1}}});
  TPlugInAppIntf::ParseDomainPolicy(&apps);
  Activate();
  EXPECT_TRUE(server->WaitForLine("POLICY TA x.com 5"));
  EXPECT_EQ(mgr->ClientSetting()->getDomainPolicyInited(), 0);
  EXPECT_TRUE(TPlugInAppIntf::PlugInEnableCheck(TPluginAppType::patInetPhone));
  EXPECT_EQ(unauthorized + mismatch, 0);
}

TEST_F(TalkMgrRequests, ProfileChangeWithAPictureIsPublishedAndStoredAsUploaded) {
  Activate();
  QImage picture(320, 200, QImage::Format_ARGB32);
  picture.fill(QColor(30, 120, 200));
  const std::string picPath = dir.path().string() + "/me.png";
  ASSERT_TRUE(picture.save(QString::fromStdString(picPath), "PNG"));
  const std::string thumb = vorel::TFmxImgLib::ImgThumbnailFromImageFile(picPath, 58);
  ASSERT_FALSE(thumb.empty());

  const TMyProfileEdit edit{.UserName = "A Kim",
                            .UserNic = "kimmy",
                            .UserTel = "010-1",
                            .ImageBase64 = thumb,
                            .ImagePath = picPath,
                            .OfficeTel = "02-2",
                            .OfficeExt = "11"};
  ASSERT_TRUE(mgr->updateMyProfile(edit));
  EXPECT_EQ(Me().FUserNicName, "kimmy");
  EXPECT_EQ(Me().FProfileVer, 1);
  EXPECT_EQ(Me().FProfilePicVer, 1);
  EXPECT_EQ(Me().PicBase64Img(), thumb);
  EXPECT_EQ(Me().FOfficeExt, "11");
  ASSERT_FALSE(Me().FProfilePicUrl.empty());
  ASSERT_FALSE(Me().FProfilePicThumbnailUrl.empty());
  EXPECT_EQ(selfProfileEvents, 1);
  ASSERT_TRUE(
      server->WaitForLine("PROFILE TA 0 " + TJson{{"pname", "A Kim"},
                                                  {"pnicname", "kimmy"},
                                                  {"ppicurl", Me().FProfilePicUrl},
                                                  {"ptnail", Me().FProfilePicThumbnailUrl},
                                                  {"ppicver", 1},
                                                  {"pver", 1},
                                                  {"userid", "a@x.com"},
                                                  {"telno", "010-1"},
                                                  {"poffice", {{"tel", "02-2"}, {"ext", "11"}}}}
                                                .dump()));

  // The detail picture comes back as it was uploaded: the 256-pixel square.
  std::string saved;
  ASSERT_TRUE(mgr->BuddyMgr()->downloadUserProfile("TA", Me().FProfilePicUrl, 1, saved));
  const std::string expected = vorel::TFmxImgLib::ImgFileResize(picPath, 256);
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(vorel::test::ReadBytes(saved) == vorel::test::ReadBytes(expected));
  EXPECT_EQ(
      std::filesystem::path(saved).parent_path(),
      std::filesystem::path(mgr->ClientSetting()->GetDefaultProfilePicStorePath()).parent_path());
  std::filesystem::remove(expected);

  // The same values again: nothing is sent.
  const size_t published = LinesWith("PROFILE ").size();
  EXPECT_TRUE(mgr->updateMyProfile(edit));
  // A new name only: the pictures stay, the profile version grows.
  EXPECT_TRUE(mgr->GWOrgChartUpdated("A Kim (Sales)"));
  EXPECT_TRUE(server->WaitFor([&](const std::vector<std::string>& aLines) {
    return LinesWith(aLines, "PROFILE ").size() == published + 1;
  }));
  EXPECT_EQ(Me().getUserName(), "A Kim (Sales)");
  EXPECT_EQ(Me().FProfileVer, 2);
  EXPECT_EQ(Me().FProfilePicVer, 1);

  // Refused with 97: the contact is unchanged and the event raised.
  ForceResult("/talkex/publishprofile", 97);
  TMyProfileEdit other = edit;
  other.UserName = "Other";
  EXPECT_FALSE(mgr->updateMyProfile(other));
  EXPECT_EQ(unauthorized, 1);
  EXPECT_EQ(Me().getUserName(), "A Kim (Sales)");
  EXPECT_EQ(Me().FProfileVer, 2);
  EXPECT_EQ(selfProfileEvents, 2);
}

TEST_F(TalkMgrRequests, FailedPictureUploadChangesNothing) {
  Activate();
  // A picture file that is missing: no upload, no publication.
  TMyProfileEdit edit{.UserName = "A Kim",
                      .UserNic = "",
                      .UserTel = "",
                      .ImageBase64 = "iVBORw0KGgo=",
                      .ImagePath = dir.path().string() + "/missing.png",
                      .OfficeTel = "",
                      .OfficeExt = ""};
  EXPECT_FALSE(mgr->updateMyProfile(edit));
  EXPECT_EQ(Me().FProfileVer, 0);
  EXPECT_EQ(Me().FProfilePicVer, 0);
  EXPECT_TRUE(Me().FProfilePicUrl.empty());
  EXPECT_EQ(selfProfileEvents, 0);
  EXPECT_TRUE(LinesWith("PROFILE ").empty());
  // Nothing changed at all: true, nothing sent.
  edit.ImageBase64 = Me().PicBase64Img();
  edit.ImagePath.clear();
  EXPECT_TRUE(mgr->updateMyProfile(edit));
}

// A picture that an earlier version stored without its thumbnail's address:
// the sign-in's sync chain ends by uploading the thumbnail and publishing
// the profile with it. The next sign-in finds the address and publishes
// nothing.
TEST_F(TalkMgrRequests, SignInChainUploadsAPictureThatHasNoThumbnailYet) {
  TSessionLog appLog("talk_mgr_requests_patch_log");
  QImage picture(40, 40, QImage::Format_ARGB32);
  picture.fill(QColor(200, 40, 40));
  const std::string base64 = vorel::TFmxImgLib::BitmapToPngBase64(picture);
  Activate(base64);
  ASSERT_EQ(Me().PicBase64Img(), base64);
  ASSERT_TRUE(Me().FProfilePicThumbnailUrl.empty());
  ASSERT_TRUE(
      mainThread.PumpUntil([&] { return appLog.Count(kSignInChainLine) == 1; }, kReqPatience));
  ASSERT_FALSE(Me().FProfilePicThumbnailUrl.empty());
  EXPECT_EQ(Me().FProfileVer, 1);
  EXPECT_EQ(Me().FProfilePicVer, 1);
  EXPECT_EQ(selfProfileEvents, 1);
  const std::string thumbnail = Me().FProfilePicThumbnailUrl;
  EXPECT_TRUE(server->WaitFor([&](const std::vector<std::string>& aLines) {
    for (const auto& l : LinesWith(aLines, "PROFILE TA 0 "))
      if (l.find("\"ptnail\":\"" + thumbnail + "\"") != std::string::npos) return true;
    return false;
  }));

  // Once it has a thumbnail there is nothing to patch.
  mgr.reset();
  ASSERT_NO_FATAL_FAILURE(Start());
  mgr->setActive(true);
  ASSERT_TRUE(mgr->Active());
  ASSERT_TRUE(
      mainThread.PumpUntil([&] { return appLog.Count(kSignInChainLine) == 2; }, kReqPatience));
  ASSERT_TRUE(mgr->BuddyMgr() && mgr->BuddyMgr()->MyBuddy());
  EXPECT_EQ(Me().FProfilePicThumbnailUrl, thumbnail);
  EXPECT_EQ(Me().FProfileVer, 1);
  EXPECT_EQ(LinesWith("PROFILE ").size(), 1u);
  mgr.reset();
}

// B's profile handshake waits in A's box: the sign-in's sync of the private
// table takes B's profile from it and answers B with A's own ("prb").
TEST_F(TalkMgrRequests, ProfileHandshakeIsAnsweredWithTheOwnProfile) {
  SignedIn b(dir.path().string() + "/b/", addr, kAccountB);
  TAgentRestClient publish(addr, kApiPort, "/talkex/publishmsg");
  b.Setting->BindAgentClient(publish);
  const std::optional<TJson> hello = TTalkJsonSpec::MakeProfileHandShakeMsg(
      kAccountB.TalkId, kAccountB.UserId, kAccountB.StId, kA, "prh",
      TTalkJsonSpec::MakeProfile(
          {.UserName = "B Lee", .UserID = kAccountB.UserId, .ProfileVer = 3}));
  ASSERT_TRUE(hello);
  const std::optional<TJson> sent = publish.Request(*hello);
  ASSERT_TRUE(sent && sent->value("result", -1) == 0);

  Activate();
  EXPECT_TRUE(mainThread.PumpUntil(
      [&] {
        for (const auto& l : LinesWith("MSG STORED "))
          if (l.find(" TB im ") != std::string::npos && l.find(" prb ") != std::string::npos)
            return true;
        return false;
      },
      kReqPatience));
  const TBuddy* bBuddy = mgr->BuddyMgr()->getBuddyByPureTalkID(kAccountB.TalkId);
  ASSERT_TRUE(bBuddy);
  EXPECT_EQ(bBuddy->getUserName(), "B Lee");
}

TEST_F(TalkMgrRequests, NoticesToTheOrganisationNeedAText) {
  Activate();
  EXPECT_FALSE(mgr->doSendBroadCastMsg(" \t "));
  EXPECT_TRUE(LinesWith("PUBLICMSG ").empty());
  EXPECT_TRUE(mgr->doSendBroadCastMsg("Fire drill at 3"));
  EXPECT_TRUE(server->WaitFor([&](const std::vector<std::string>& aLines) {
    return LinesWith(aLines, "PUBLICMSG TA#a@x.com *@x.com ").size() == 1;
  }));
  ForceResult("/talkex/publicmsg", 6);
  EXPECT_FALSE(mgr->doSendBroadCastMsg("again"));
}

TEST_F(TalkMgrRequests, CustomOrgChartIsUploadedAndAnnouncedToTheAdministrator) {
  Activate();
  const std::string empty = dir.path().string() + "/empty.json";
  std::ofstream(empty).close();
  EXPECT_FALSE(mgr->sendOrgChart(empty, 3));
  EXPECT_FALSE(mgr->sendOrgChart(dir.path().string() + "/missing.json", 3));
  EXPECT_TRUE(LinesWith("FILE STORED").empty());

  const std::string chart = dir.path().string() + "/chart.json";
  std::ofstream(chart) << R"({"org":[{"name":"Sales"}]})";
  const std::string msgId = TProfileRequests::MakeMsgIDforProfilePicture("x.com");
  EXPECT_EQ(msgId, "eC5jb20=");
  EXPECT_TRUE(mgr->sendOrgChart(chart, 3));
  EXPECT_TRUE(server->WaitFor([&](const std::vector<std::string>& aLines) {
    return !LinesWith(aLines, "FILE STORED " + msgId + " ").empty() &&
           !LinesWith(aLines, "MSG STORED " + msgId + " 0000 im ").empty();
  }));
  EXPECT_FALSE(std::filesystem::exists(chart));  // the upload's copy is gone
}

TEST_F(TalkMgrRequests, MeetingRoomsAreMadeThroughTheAddOnAndJoinedByTheirState) {
  SetPolicy({{"pluginapps", kVAApps}});
  Control("/test/bypass",
          {{"url", kVAUrl},
           {"apikey", "K-1"},
           {"reply",
            {{"result", 0}, {"data", {{"vaserverhost", "10.1.1.1"}, {"vaserverport", 9021}}}}}});
  Activate();
  TChatRoomMgr& rooms = *mgr->ChatRoomMgr();

  // Cancelled dialog: nothing asked of the service.
  window.DialogResult = 2;
  mgr->ExecutePlugInVAMeetingMakeMode();
  EXPECT_TRUE(LinesWith("BYPASS ").empty());
  EXPECT_TRUE(window.Forms.empty());

  window.DialogResult = 1;
  mgr->ExecutePlugInVAMeetingMakeMode();
  EXPECT_TRUE(server->WaitForLine("BYPASS POST " + std::string(kVAUrl) + " a@x.com apikey ok 0"));
  ASSERT_EQ(window.Forms.size(), 1u);
  const std::string made = window.Forms[0]->RoomId;
  EXPECT_EQ(made.rfind("VM$TA", 0), 0u);
  EXPECT_EQ(made.size(), 5u + 17u);
  FakeMeetingView* view = window.ViewOf(made);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->Calls, std::vector<std::string>{"make Standup"});
  ASSERT_TRUE(view->AppInfo);
  EXPECT_EQ(view->AppInfo->Params.Values("vaserverhost"), "10.1.1.1");
  EXPECT_EQ(view->AppInfo->Params.Values("vaserverport"), "9021");

  // One meeting room at a time, for making and for joining.
  const std::string oneOnly =
      "\xED\x99\x94\xEC\x83\x81\xED\x9A\x8C\xEC\x9D\x98 \xED\x9A\x8C\xEC\x9D\x98\xEB\xA3\xB8\xEC"
      "\x9D\x80 \xEB\x8F\x99\xEC\x8B\x9C\xEC\x97\x90 \xED\x95\x9C\xEA\xB3\xB3\xEB\xA7\x8C \xEC"
      "\xB0\xB8\xEC\x97\xAC \xED\x95\xA0 \xEC\x88\x98 \xEC\x9E\x88\xEC\x8A\xB5\xEB\x8B\x88\xEB"
      "\x8B\xA4.";
  mgr->ExecutePlugInVAMeetingMakeMode();
  EXPECT_EQ(window.Messages, std::vector<std::string>{oneOnly});
  std::string err;
  EXPECT_FALSE(mgr->ExecutePluginVaMeetingJoinMode(made, "M-1", err));
  EXPECT_EQ(err, oneOnly);
  window.Forms[0]->Close();
  ASSERT_FALSE(rooms.getVAMeetingRoomForm());

  // Joining by the room's state.
  const auto meetingRoom = [&](const std::string& aId, int aState, TJson aInfo, TJson aJoinList) {
    TSimpleUserList users;
    users.push_back(std::make_unique<TSimpleUser>(kB, "B"));
    auto room = rooms.addChatRoom(aId, users, false, true);
    room->setVAState(aState);
    room->setVAInfo(std::move(aInfo));
    room->setVAjoinList(std::move(aJoinList));
  };
  const TJson entryB = {{"talkid", "TB"}, {"userid", "b@x.com"}, {"name", "B"}, {"creator", 1}};
  const TJson entryA = {{"talkid", "TA"}, {"userid", "a@x.com"}, {"name", "A"}, {"creator", 0}};
  meetingRoom("VM$TB1", 1, {{"meetid", "M-1"}}, TJson::array({entryB, entryA}));
  meetingRoom("VM$TB2", 1, {{"meetid", "M-2"}}, TJson::array({entryB}));
  meetingRoom("VM$TB3", 2, TJson::object(), TJson::array());
  meetingRoom("VM$TB4", 2, {{"meetid", "M-4"}, {"enddate", "2026-12-01 10:00:00.000"}},
              TJson::array());
  struct JoinCase {
    const char* RoomId;
    bool Ok;
    std::string Err;
    std::string ViewCall;
  } cases[] = {
      {"VM$NONE", false,
       "\xED\x9A\x8C\xEC\x9D\x98\xEB\xA3\xB8\xEC\x9D\xB4 \xEC\xA1\xB4\xEC\x9E\xAC\xED\x95\x98"
       "\xEC\xA7\x80 \xEC\x95\x8A\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4!",
       ""},
      {"VM$TB1", false,
       "\xED\x99\x94\xEC\x83\x81\xED\x9A\x8C\xEC\x9D\x98\xEB\xA3\xB8\xEC\x97\x90 \xEC\x9D\xB4"
       "\xEB\xAF\xB8 \xEC\xA0\x91\xEC\x86\x8D\xED\x95\x98\xEA\xB3\xA0 \xEC\x9E\x88\xEC\x8A\xB5"
       "\xEB\x8B\x88\xEB\x8B\xA4.",
       ""},
      {"VM$TB3", false,
       "\xEC\x9E\x98\xEB\xAA\xBB\xEB\x90\x9C \xED\x9A\x8C\xEC\x9D\x98\xEB\xA3\xB8 \xEC\xA0\x95"
       "\xEB\xB3\xB4\xEC\x9D\xB4\xEB\xAF\x80\xEB\xA1\x9C \xEC\x97\xB4\xEC\x88\x98\xEA\xB0\x80 "
       "\xEC\x97\x86\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4",
       ""},
      {"VM$TB4", true, "", "msgonly"},
      {"VM$TB2", true, "", "join M-2"},
  };
  for (const JoinCase& c : cases) {
    err = "stale";
    EXPECT_EQ(mgr->ExecutePluginVaMeetingJoinMode(c.RoomId, "M-2", err), c.Ok) << c.RoomId;
    EXPECT_EQ(err, c.Err) << c.RoomId;
    FakeMeetingView* v = window.ViewOf(c.RoomId);
    EXPECT_EQ(v ? v->Calls : std::vector<std::string>{}, c.ViewCall.empty()
                                                             ? std::vector<std::string>{}
                                                             : std::vector<std::string>{c.ViewCall})
        << c.RoomId;
    for (const auto& f : window.Forms)
      if (f->RoomId == c.RoomId) f->Close();
  }
  EXPECT_TRUE(window.ViewOf("VM$TB2")->AppInfo);
}

TEST_F(TalkMgrRequests, MeetingServiceRefusalIsReportedToTheUser) {
  SetPolicy({{"pluginapps", kVAApps}});
  Control("/test/bypass", {{"url", kVAUrl}, {"apikey", "OTHER"}, {"reply", {{"result", 0}}}});
  Activate();
  mgr->ExecutePlugInVAMeetingMakeMode();
  EXPECT_TRUE(server->WaitForLine("BYPASS POST " + std::string(kVAUrl) + " a@x.com apikey bad 1"));
  const std::string failed =
      "\xED\x99\x94\xEC\x83\x81\xED\x9A\x8C\xEC\x9D\x98 \xEC\x84\x9C\xEB\xB9\x84\xEC\x8A\xA4 "
      "\xEC\x9D\xB8\xEC\xA6\x9D\xEC\x97\x90 \xEC\x8B\xA4\xED\x8C\xA8\xED\x95\x98\xEC\x98\x80"
      "\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4. \xEB\x8B\xA4\xEC\x8B\x9C \xEC\x8B\x9C\xEB\x8F\x84"
      "\xED\x95\xB4\xEC\xA3\xBC\xEC\x84\xB8\xEC\x9A\x94.";
  EXPECT_EQ(window.Messages, std::vector<std::string>{failed});
  EXPECT_TRUE(window.Forms.empty());
}

TEST_F(TalkMgrRequests, DecliningASecretRoomInvitationStillAnswersTheInviter) {
  Activate();
  mgr->confirmInviteSecretRoom("SM$TB1", "TB", "B", "b@x.com", false);
  EXPECT_FALSE(mgr->ChatRoomMgr()->getChatRoom("SM$TB1"));
  EXPECT_TRUE(mainThread.PumpUntil(
      [&] {
        for (const auto& l : LinesWith("MSG STORED "))
          if (l.find(" TB im ") != std::string::npos) return true;
        return false;
      },
      kReqPatience));
}

}  // namespace
}  // namespace talk
