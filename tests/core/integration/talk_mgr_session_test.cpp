// The session manager against the loopback talk server: a device login
// that activates the session when the channel connects, the first
// synchronisation's chain of requests, the dispatch of every kind of
// notification, the channel's loss and refusals, and deactivation while
// requests are in flight.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "comm/agents/agent.h"
#include "comm/agents/msg_sync_agent.h"
#include "comm/agents/profile_sync_agent.h"
#include "comm/protocol/talk_json.h"
#include "comm/transport/http.h"
#include "core/addons/plugin_app_intf.h"
#include "core/chart/gw_timers.h"
#include "core/chart/org_chart_mgr.h"
#include "core/contacts/buddy_mgr.h"
#include "core/db/db_mgr.h"
#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/session/talk_mgr.h"
#include "core/settings/indv_settings.h"
#include "foundation/app/app_option.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/text/ini_file.h"
#include "foundation/time/date_util.h"
#include "tests/core/db/db_test_util.h"
#include "tests/core/integration/talk_mgr_session.h"
#include "tests/core/support/fake_meeting_window.h"
#include "tests/core/support/session_log.h"
#include "tests/foundation/test_support.h"
#include "tests/support/fake_idle_source.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

using namespace std::chrono_literals;
using namespace talk::testing;

std::vector<FakeMsgNotiMgr::Notice> RdcNotices(const FakeMsgNotiMgr& aNoti) {
  std::vector<FakeMsgNotiMgr::Notice> out;
  for (const auto& n : aNoti.Notices)
    if (n.Type == ENotiType::ntP2PRDC) out.push_back(n);
  return out;
}

class TalkMgrSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartSessionServer(server, ServerExtras())) << "talk server did not start";
    MakeMgr();
  }
  virtual std::vector<std::string> ServerExtras() const { return {}; }
  virtual void AdjustEnv(TTalkMgrEnv& /*aEnv*/) {}
  void MakeMgr() {
    TTalkMgrEnv env = HeadlessEnv(dir.path().string(), server.Address(), &window);
    AdjustEnv(env);
    chainsBefore = appLog.Count(kSignInChainLine);
    syncsBefore = appLog.Count(kFirstMsgSyncLine);
    mgr = std::make_unique<TTalkMgr>(std::move(env));
    mgr->OnTalkMgrActiveEvent = [this](bool a) { activeEvents.push_back(a); };
    mgr->OnNotiMgrStatusEvent = [this](bool c) { statusEvents.push_back(c); };
    mgr->OnDomainPolicyUpdateEvent = [this] { ++policyEvents; };
  }
  vorel::test::PeerProcess& Peer() { return server.Process(); }

  bool Pump(const std::function<bool()>& aUntil, std::chrono::milliseconds aTimeout = 10s) {
    return mainThread.PumpUntil(aUntil, aTimeout);
  }
  // Logs kim in and waits until the first synchronisation ran its chain.
  void LoginAndSync() {
    ASSERT_EQ(DeviceLogin(*mgr, Peer(), kKimEmail), 0);
    ASSERT_TRUE(Pump([&] { return mgr->Active(); })) << "channel never connected";
    // The chain's last link (its private-table sync) ran the one-time patch.
    ASSERT_TRUE(Pump([&] { return ChainDone(); }));
    EXPECT_TRUE(FirstSyncDone());
    // The server's lines of the chain come through a pipe, maybe after the
    // replies: counts taken from here on include them.
    ASSERT_TRUE(Peer().WaitFor([](const std::vector<std::string>& l) {
      return InOrder(l, {"SYNC pa 1001 1", "SYNC al 1001", "SYNC im 1001"});
    }));
  }
  // The log of the manager made last: its sign-in chain ran its last link;
  // its first message sync ended.
  bool ChainDone() const { return appLog.Count(kSignInChainLine) > chainsBefore; }
  bool FirstSyncDone() const { return appLog.Count(kFirstMsgSyncLine) > syncsBefore; }
  // Every start of the chain (the login's, and one per reconnect, which a
  // loaded machine may cause) asks for the common table once.
  size_t ChainStarts() { return CountLines(Peer(), "SYNC pa 1001 1"); }
  // Whether the last chain started has asked for the common table (its al
  // comes after its pa 1): until then a count of al lines that subtracts
  // one per chain start is short of that chain's.
  bool ChainsReachedAl() {
    bool pending = false;
    for (const std::string& l : Peer().Lines()) {
      if (l.rfind("SYNC pa 1001 1", 0) == 0) pending = true;
      if (l.rfind("SYNC al 1001", 0) == 0) pending = false;
    }
    return !pending;
  }
  void TearDown() override {
    if (HasFailure())
      for (const std::string& l : Peer().Lines()) std::cerr << "server: " << l << "\n";
    mgr.reset();
    mainThread.PumpAll();
  }

  vorel::test::TestDir dir{"talk_mgr_session"};
  TSessionLog appLog{"talk_mgr_session_log"};
  size_t chainsBefore = 0, syncsBefore = 0;
  talk::test::TalkServerPeer server;
  vorel::THandPumpedInvoker mainThread;
  FakeMainWindow window;
  std::unique_ptr<TTalkMgr> mgr;
  std::vector<bool> activeEvents, statusEvents;
  int policyEvents = 0;
};

TEST_F(TalkMgrSession, DeviceLoginActivatesAndRunsTheFirstSyncChainInOrder) {
  LoginAndSync();
  EXPECT_EQ(activeEvents, std::vector<bool>{true});
  ASSERT_FALSE(statusEvents.empty());
  EXPECT_TRUE(statusEvents.front());
  // The login client went with the activation that followed it.
  EXPECT_EQ(mgr->LoginClient(), nullptr);
  ASSERT_TRUE(mgr->BuddyMgr() && mgr->BuddyMgr()->MyBuddy());
  EXPECT_EQ(mgr->BuddyMgr()->MyBuddy()->TalkId(), kKimTalkId);
  // Profiles, states, the common table, the private table: each asked once
  // the one before it completed.
  EXPECT_TRUE(Peer().WaitFor([](const std::vector<std::string>& l) {
    return InOrder(l, {"SESSION kim@corp.kr 1001", "WS OPEN", "SYNC pa 1001 1", "SYNC pa 1001 2",
                       "SYNC al 1001", "SYNC im 1001"});
  }));
  // The idle state reaches the server through the reporter (which sends
  // the presence after it, 25 to 50 s later).
  EXPECT_TRUE(Peer().WaitFor([](const std::vector<std::string>& l) {
    return InOrder(l, {"DEVSTATUS 1001#kim@corp.kr"});
  }));
  EXPECT_EQ(CountLines(Peer(), "SYNC pa 1001 1"), 1u);
}

// Every kind of notification, with what it must cause. A row's check runs
// after its notification went out; the rows that must cause nothing are
// checked once the debouncer's delay has surely passed.
TEST_F(TalkMgrSession, NotificationsAreDispatchedByType) {
  LoginAndSync();
  auto* noti = window.LastNotiMgr;
  ASSERT_NE(noti, nullptr);
  const int64_t comm = LoggedPosition(appLog, "common");
  const std::string next1 = std::to_string(comm + 1), next2 = std::to_string(comm + 2);
  struct Row {
    const char* name;
    std::string json;
    std::function<bool()> done;
  };
  // A chain that a reconnect started may still be on its way: the counts
  // are taken once it has asked for its common table. The user's own
  // arrival broadcast comes back as an "al" notification too, which may ask
  // for the common table once more, before or after the chain's (on a
  // loaded machine, after): the counts wait until it was stored and no sync
  // has been asked for a second since.
  ASSERT_TRUE(Pump([&] { return ChainsReachedAl(); }));
  const auto broadcastStored = [&] {
    for (const std::string& l : Peer().Lines())
      if (l.rfind("MSG STORED", 0) == 0 && l.find(" al ") != std::string::npos &&
          l.find(" br ") != std::string::npos)
        return true;
    return false;
  };
  ASSERT_TRUE(Pump(broadcastStored, 15s));
  {
    size_t syncs = CountLines(Peer(), "SYNC ");
    auto quietSince = std::chrono::steady_clock::now();
    Pump(
        [&] {
          const size_t now = CountLines(Peer(), "SYNC ");
          if (now != syncs) {
            syncs = now;
            quietSince = std::chrono::steady_clock::now();
          }
          return ChainsReachedAl() && std::chrono::steady_clock::now() - quietSince > 1s;
        },
        15s);
  }
  const size_t imBefore = CountLines(Peer(), "SYNC im 1001");
  const size_t alBefore = CountLines(Peer(), "SYNC al 1001");
  const size_t chainsBefore = ChainStarts();
  const size_t paBefore = CountLines(Peer(), "SYNC pa 1001 2");
  const std::vector<Row> rows = {
      {"im asks for the private table", R"({"notitype":"im"})",
       [&] { return CountLines(Peer(), "SYNC im 1001") > imBefore; }},
      // Two arrivals: one of the user's domain (answered with the user's
      // profile), one whose domain hash was made for another domain.
      {"al that continues the common table is taken as it is",
       R"({"notitype":"al","msglist":[{"seq":)" + next1 +
           R"(,"scmd":"br","from":"9001#new@corp.kr","hashdomain":")" +
           vorel::TVorelCryptoFmx::SHA256_hashbase64url("corp.kr9001") + R"("},{"seq":)" + next2 +
           R"(,"scmd":"br","from":"9002#other@else.kr","hashdomain":")" +
           vorel::TVorelCryptoFmx::SHA256_hashbase64url("else.kr9002") + R"("}]})",
       [&] { return LoggedPosition(appLog, "common") == comm + 2; }},
      {"al with a gap asks for the common table",
       R"({"notitype":"al","msglist":[{"seq":)" + std::to_string(comm + 9) + "}]}",
       [&] { return CountLines(Peer(), "SYNC al 1001") > alBefore; }},
      {"pa 2 reaches the presence debouncer, which asks once", R"({"notitype":"pa","synctype":2})",
       [&] { return CountLines(Peer(), "SYNC pa 1001 2") > paBefore; }},
      {"p2prdc raises a remote-control notice",
       R"({"notitype":"cm","msgtype":"p2prdc","rmid":"http://rdc.example/j/1","fromn":"Lee"})",
       [&] { return !RdcNotices(*noti).empty(); }},
      {"pol for the user's domain applies the policy",
       R"({"notitype":"cm","msgtype":"pol","to":"admin@corp.kr","title":{"uplimit":50}})",
       [&] { return policyEvents == 1; }},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(server.Noti(row.json), 1) << row.name;
    EXPECT_TRUE(Pump(row.done, 15s)) << row.name;
  }
  const auto rdc = RdcNotices(*noti);
  ASSERT_EQ(rdc.size(), 1u);
  EXPECT_EQ(rdc[0].UniqueId, "http://rdc.example/j/1");
  EXPECT_EQ(rdc[0].LinkUrl, "http://rdc.example/j/1");
  EXPECT_EQ(rdc[0].Title, "원격제어요청");
  EXPECT_EQ(rdc[0].Body, "Lee님이 원격제어를 요청하였습니다.");
  EXPECT_TRUE(rdc[0].HasSenderPicture);
  // The arrival of the user's domain got the user's profile ("prh").
  EXPECT_TRUE(Peer().WaitFor([](const std::vector<std::string>& l) {
    for (const std::string& x : l)
      if (x.rfind("MSG STORED", 0) == 0 && x.find(" 9001 im ") != std::string::npos) return true;
    return false;
  }));
  // The continuing "al" asked for nothing: only the gap's row did (and a
  // chain that a reconnect started again).
  const auto alAsked = [&] {
    return CountLines(Peer(), "SYNC al 1001") - alBefore - (ChainStarts() - chainsBefore);
  };
  // Counted once every chain started meanwhile has asked for its table (the
  // server's lines come through a pipe, after the replies).
  Pump([&] { return ChainsReachedAl() && alAsked() >= 1 && alAsked() < 1000; });
  EXPECT_EQ(alAsked(), 1u);

  // Rows that cause nothing. (A presence sync may still come: the busy
  // timer asks for one on its own.)
  ASSERT_TRUE(Pump([&] { return ChainsReachedAl(); }));
  const size_t pa1 = ChainStarts();
  const size_t im = CountLines(Peer(), "SYNC im 1001"), al = CountLines(Peer(), "SYNC al 1001");
  for (const char* json :
       {R"({"notitype":"pa","synctype":3})", R"({"notitype":"pa","synctype":-1})",
        R"({"notitype":"pa","synctype":0})", R"({"notitype":"al","msglist":[]})",
        R"({"notitype":"al"})", R"({"notitype":"cm","msgtype":"p2pvm"})",
        R"({"notitype":"cm","msgtype":"pol","to":"admin@other.kr","title":{"uplimit":1}})",
        R"({"notitype":"cm","msgtype":"zzz"})", R"({"notitype":"gw","msgtype":"count"})",
        R"({"notitype":"zz"})", R"({"msgtype":"cls"})"})
    ASSERT_EQ(server.Noti(json), 1) << json;
  // A request the rows started would come from a debouncer, 2 to 4 s after
  // the rows. Two presence requests, each sent once the previous one's sync
  // reached the server, make the presence debouncer ask twice: the second
  // sync comes at least 4 s, by the debouncers' own clock, after the rows.
  const auto presenceSyncReached = [&] {
    const size_t before = CountLines(Peer(), "SYNC pa 1001 2");
    return server.Noti(R"({"notitype":"pa","synctype":2})") == 1 &&
           Pump([&] { return CountLines(Peer(), "SYNC pa 1001 2") > before; }, 20s);
  };
  ASSERT_TRUE(presenceSyncReached());
  ASSERT_TRUE(presenceSyncReached());
  EXPECT_EQ(ChainStarts(), pa1);
  EXPECT_EQ(CountLines(Peer(), "SYNC im 1001"), im);
  EXPECT_EQ(CountLines(Peer(), "SYNC al 1001"), al);
  EXPECT_EQ(alAsked(), 1u);
  EXPECT_EQ(policyEvents, 1);
  EXPECT_EQ(RdcNotices(*noti).size(), 1u);
  for (const std::string& l : Peer().Lines())
    EXPECT_EQ(l.find(" 9002 "), std::string::npos) << "answered another domain: " << l;
  EXPECT_TRUE(mgr->Active());

  // "cls": another device of the user logs this one out, without a request.
  ASSERT_EQ(server.Noti(R"({"notitype":"cm","msgtype":"cls"})"), 1);
  EXPECT_TRUE(Pump([&] { return !mgr->Active(); }));
  EXPECT_EQ(activeEvents, (std::vector<bool>{true, false}));
  EXPECT_FALSE(mgr->ClientSetting()->ValidAuthInfo());
  EXPECT_EQ(CountLines(Peer(), "LOGOUT"), 0u);
}

// A body that does not parse is the channel's: a warning, and the channel
// goes on; the next notification is handled as usual. (A handler's own fault
// is the dispatch table's: logged with the kind, NotiDispatchTableTest.)
TEST_F(TalkMgrSession, ABadBodyIsTheChannelsWarningAndTheNextNotificationIsHandled) {
  LoginAndSync();
  ASSERT_EQ(server.Noti("no JSON at all"), 1);
  ASSERT_EQ(server.Noti(
                R"({"notitype":"cm","msgtype":"pol","to":"admin@corp.kr","title":{"uplimit":50}})"),
            1);
  ASSERT_TRUE(Pump([&] { return policyEvents == 1; }, 15s));
  EXPECT_EQ(mgr->ClientSetting()->getFileUploadLimit(), 50LL << 20);
  EXPECT_TRUE(mgr->Active());
  // The server holds the session's notification channel open.
  EXPECT_TRUE(Peer().WaitFor([](const std::vector<std::string>& aLines) {
    size_t open = 0, closed = 0;
    for (const std::string& l : aLines) {
      open += l.rfind("WS OPEN ", 0) == 0;
      closed += l.rfind("WS CLOSED ", 0) == 0;
    }
    return open > closed;
  }));

  appLog.Stop();
  EXPECT_EQ(appLog.Count(",WARN,TClientNotiRcvAgent.WebSocketClientDataRcv / Exception : "), 1u)
      << appLog.Text();
  // It never reached the session's handlers.
  EXPECT_EQ(appLog.Count("TTalkMgr.NotiReceived"), 0u) << appLog.Text();
}

// A policy that arrives during the session changes the limit a room sends
// with at once (the chat view refuses a larger file with the limit's text
// instead of an upload the server refuses).
TEST_F(TalkMgrSession, APolicyDuringTheSessionChangesTheRoomsUploadLimit) {
  LoginAndSync();
  TSimpleUserList users;
  users.push_back(std::make_unique<TSimpleUser>(kLeeTalkUserId, "Lee"));
  auto room = mgr->ChatRoomMgr()->addChatRoom(kLeeTalkUserId, users, false, true);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->GetFileUploadLimitBytes(), mgr->ClientSetting()->getFileUploadLimit());
  struct Row {
    int uplimitMB;
    int64_t expectBytes;
  };
  // Below the smallest limit (10 MB) the account falls back to 30 MB.
  for (const Row& row : {Row{50, 50LL << 20}, Row{12, 12LL << 20}, Row{3, 30LL << 20}}) {
    const int before = policyEvents;
    ASSERT_EQ(
        server.Noti(R"({"notitype":"cm","msgtype":"pol","to":"admin@corp.kr","title":{"uplimit":)" +
                    std::to_string(row.uplimitMB) + "}}"),
        1);
    ASSERT_TRUE(Pump([&] { return policyEvents == before + 1; }, 15s)) << row.uplimitMB;
    EXPECT_EQ(room->GetFileUploadLimitBytes(), row.expectBytes) << row.uplimitMB;
  }
}

// A save folder chosen in the settings during the session is where the
// rooms save downloads from then on; one that does not exist leaves the
// default.
TEST_F(TalkMgrSession, AFolderChosenDuringTheSessionIsWhereRoomsSave) {
  LoginAndSync();
  TSimpleUserList users;
  users.push_back(std::make_unique<TSimpleUser>(kLeeTalkUserId, "Lee"));
  auto room = mgr->ChatRoomMgr()->addChatRoom(kLeeTalkUserId, users, false, true);
  ASSERT_TRUE(room);
  ASSERT_TRUE(room->TalkMgr());
  const std::string before = room->TalkMgr()->FileStorePath;
  const std::string chosen = before + "chosen";
  std::filesystem::create_directories(chosen);
  struct Row {
    std::string folder, expect;
  };
  for (const Row& row : {Row{before + "missing", before}, Row{chosen, chosen + "/"}}) {
    mgr->SetFileStorePath(row.folder);
    EXPECT_EQ(room->TalkMgr()->FileStorePath, row.expect) << row.folder;
  }
}

// "대화방 나가기 시 메시지 삭제": leaving a room (the server took the exit)
// deletes its stored messages while the option is on, its default, and
// keeps them while it is off; the option is read at each exit.
TEST_F(TalkMgrSession, LeavingARoomDeletesItsMessagesOnlyWithTheOptionOn) {
  LoginAndSync();
  vorel::gAppOption = std::make_unique<vorel::TAppOption>(dir.path().string() + "/option.ini");
  TChatRoomMgr& rooms = *mgr->ChatRoomMgr();
  TDbMgr& db = *mgr->DBMgr();
  struct Row {
    const char* stored;  // null: not stored
    bool kept;
  };
  int n = 0;
  for (const Row& r : {Row{"0", true}, Row{"-1", false}, Row{nullptr, false}}) {
    SCOPED_TRACE(r.stored ? r.stored : "(default)");
    vorel::gAppOption->setOption(vorel::aotEnableMsgDel, std::string(r.stored ? r.stored : ""));
    const std::string roomId = "RM$1001EXIT" + std::to_string(++n);
    TSimpleUserList users;
    users.push_back(std::make_unique<TSimpleUser>(kLeeTalkUserId, "Lee"));
    auto room = rooms.addChatRoom(roomId, users, false, true);
    ASSERT_TRUE(room);
    db.insertTalkMsg(roomId,
                     {{"mcmd", "imsg"},
                      {"id", "EXIT-MSG-" + std::to_string(n)},
                      {"from", kLeeTalkUserId},
                      {"fromn", "Lee"},
                      {"to", kKimTalkUserId},
                      {"scmd", "wr"},
                      {"type", "TEXT"},
                      {"body", "남길까요"},
                      {"rcnt", 1},
                      {"rmid", roomId},
                      {"date", "2026-12-01 10:00:00.000"}},
                     msSendOK);
    room.reset();
    rooms.getChatRoom(roomId)->tryExit();
    ASSERT_TRUE(Pump([&] { return !rooms.getChatRoom(roomId); })) << "the exit never completed";
    TDbMsgList left;
    bool more = false;
    db.getMsgListLimit(roomId, 20, left, more);
    EXPECT_EQ(left.size(), r.kept ? 1u : 0u);
  }
  vorel::gAppOption.reset();
}

// The session of a domain with the demo organisation's groupware: the
// chart's update notice waits in the private box, so the first
// synchronisation loads the chart with its mail-count poller.
class TalkMgrSessionGroupware : public TalkMgrSession {
 protected:
  std::vector<std::string> ServerExtras() const override { return {"--org-chart", DEMO_ORG_CHART}; }
  void AdjustEnv(TTalkMgrEnv& aEnv) override {
    aEnv.OrgChartTimers.PollerFirstMs = 10;
    aEnv.OrgChartTimers.PollerFirstJitterMs = 10;
  }
  // A request to the server's scripting side on its API port.
  void Control(const char* aPath, const TJson& aBody) {
    TAgentRestClient control(server.Address(), cTalkHttpPort, aPath);
    ASSERT_TRUE(control.Request(aBody)) << aPath;
  }
};

// "gw" "count" pulses the groupware pollers, which fetch the new count at
// once (their next poll would be half an hour away); "ind" has the personal
// settings fetched when the server holds newer ones.
TEST_F(TalkMgrSessionGroupware, GroupwareCountsAndNewerSettingsAreFetchedOnNotice) {
  LoginAndSync();
  TOrgChartMgr* chart = mgr->OrgChartMgr();
  ASSERT_NE(chart, nullptr);
  // The chart's poller's first poll; from now on it waits 1800 s. (The
  // poller and the dispatch need the main thread: it is pumped while the
  // lines come.)
  auto polled = [&](int aCount) {
    return CountLines(Peer(), "GWCOUNT kim@corp.kr " + std::to_string(aCount)) > 0;
  };
  ASSERT_TRUE(Pump([&] { return polled(0); }, 30s)) << "the chart never loaded";
  std::vector<int> counts;
  chart->FOnGWMsgCountEvent = [&](int aCount) { counts.push_back(aCount); };
  struct Row {
    const char* json;
    int count;
  };
  for (const Row& row : {Row{R"({"notitype":"gw","msgtype":"count","menuindex":0})", 6},
                         Row{R"({"notitype":"gw","msgtype":"count"})", 8}}) {
    SCOPED_TRACE(row.json);
    Control("/test/gw", TJson{{"userid", kKimEmail}, {"count", row.count}});
    ASSERT_EQ(server.Noti(row.json), 1);
    EXPECT_TRUE(Pump([&] { return polled(row.count); }));
    EXPECT_TRUE(Pump([&] { return !counts.empty() && counts.back() == row.count; }));
  }

  // Another device stored a room title; the notice has it fetched (the
  // server answers 0 only when it holds something newer) and applied.
  Control("/test/indv",
          TJson{{"talkid", kKimTalkId},
                {"category",
                 {{"catid", "rmtitles"},
                  {"updtag", "t1"},
                  {"items", TJson::array({{{"rmid", "RM$9"}, {"title", "주간 회의방"}}})}}}});
  EXPECT_EQ(TIndvSettings::getRoomTitle("RM$9"), "");
  ASSERT_EQ(server.Noti(R"({"notitype":"cm","msgtype":"ind","title":"rmtitles"})"), 1);
  EXPECT_TRUE(Pump([&] { return TIndvSettings::getRoomTitle("RM$9") == "주간 회의방"; }));
  EXPECT_TRUE(Peer().WaitFor([](const std::vector<std::string>& aLines) {
    for (const std::string& l : aLines)
      if (l.rfind("INDV SEL 1001 [", 0) == 0 && l.size() > 3 && l.substr(l.size() - 3) == "] 0")
        return true;
    return false;
  }));
}

// A lost database (an empty file at the next start) takes the stored chart
// with it. The next session gets the chart again as a new device does, from
// the chart notice, although the sync that fills the new database from the
// start of the box also brings back the user's own requests for the chart
// (which name no file and come after the notice).
TEST_F(TalkMgrSessionGroupware, ALostDatabaseGetsTheChartBackFromTheNotice) {
  LoginAndSync();
  TOrgChartMgr* chart = mgr->OrgChartMgr();
  ASSERT_NE(chart, nullptr);
  // The version of the chart the manager shows.
  const auto shownVer = [](const TOrgChartMgr& aChart) {
    const auto& doc = aChart.OrgChartJson();
    return doc && doc->is_object() && doc->contains("ocver") ? doc->at("ocver").get<int>() : 0;
  };
  ASSERT_TRUE(Pump([&] { return shownVer(*chart) > 0; }, 30s)) << "the chart never loaded";
  const int ver = shownVer(*chart);
  const auto polls = [&] { return CountLines(Peer(), "GWCOUNT kim@corp.kr "); };
  // The session's database file in its setting folder.
  const std::string db = TDbMgr::DBFileName(mgr->AppSettingPath(), TDbMgr::kCurrentDBVer);
  ASSERT_TRUE(std::filesystem::exists(db));
  // kim's requests to the administrator, which come back in kim's own box.
  const auto requests = [](const std::vector<std::string>& aLines) {
    int n = 0;
    for (const std::string& l : aLines)
      n += l.rfind("MSG STORED ID1001", 0) == 0 && l.find(" 1001 im ") != std::string::npos &&
           l.find(" oc ") != std::string::npos;
    return n;
  };
  ASSERT_TRUE(Peer().WaitFor([&](const std::vector<std::string>& l) { return requests(l) >= 1; }));
  mgr.reset();
  mainThread.PumpAll();
  const size_t pollsBefore = polls();
  std::ofstream(db, std::ios::trunc | std::ios::binary);

  MakeMgr();
  ASSERT_TRUE(mgr->StartWithDevAuthInfo(kKimEmail));
  ASSERT_TRUE(Pump([&] { return mgr->Active() && ChainDone(); }, 30s));
  chart = mgr->OrgChartMgr();
  ASSERT_NE(chart, nullptr);
  EXPECT_TRUE(Pump([&] { return shownVer(*chart) == ver; }, 30s)) << "the chart never came back";
  std::string id, url;
  int stored = -1;
  EXPECT_TRUE(mgr->DBMgr()->loadOrgChart(id, url, stored));
  EXPECT_EQ(stored, ver);
  EXPECT_TRUE(Pump([&] { return polls() > pollsBefore; }));  // its poller polls
  // Without a stored chart the administrator was asked again, as a new
  // device asks.
  EXPECT_TRUE(Peer().WaitFor([&](const std::vector<std::string>& l) { return requests(l) >= 2; }));
}

// A lost connection comes back, and the chain starts again (without a
// second patch); a server failing with 5xx is a lost connection too.
TEST_F(TalkMgrSession, LostAndFailingChannelReconnectsAndRestartsTheChain) {
  LoginAndSync();
  const size_t opens = CountLines(Peer(), "WS OPEN");
  ASSERT_EQ(server.Ctl("drop"), 1);
  ASSERT_TRUE(Pump([&] { return CountLines(Peer(), "WS OPEN") > opens; }));
  ASSERT_TRUE(Pump([&] { return CountLines(Peer(), "SYNC pa 1001 1") == 2; }));
  ASSERT_TRUE(Pump([&] { return CountLines(Peer(), "SYNC pa 1001 2") >= 2; }));
  EXPECT_TRUE(mgr->Active());

  ASSERT_EQ(server.Ctl("refuse?status=503&n=2"), 0);
  ASSERT_EQ(server.Ctl("drop"), 1);
  // The channel's reports reach the main thread: pumped while waiting.
  ASSERT_TRUE(Pump([&] { return CountLines(Peer(), "WS REFUSED 503") > 0; }));
  ASSERT_TRUE(Pump([&] { return CountLines(Peer(), "WS OPEN") > opens + 1; }, 15s));
  EXPECT_TRUE(Pump([&] { return CountLines(Peer(), "SYNC pa 1001 1") == 3; }));
  EXPECT_TRUE(mgr->Active());
  EXPECT_EQ(activeEvents, std::vector<bool>{true});
  // Each loss was reported, each connection too.
  EXPECT_TRUE(Pump([&] { return statusEvents.size() >= 5; }));
  // (Each refused attempt ends a connection too.)
  EXPECT_GE(std::count(statusEvents.begin(), statusEvents.end(), false), 2);
  EXPECT_EQ(statusEvents.back(), true);
  // The one-time patch ran once, not once per chain.
  EXPECT_EQ(appLog.Count(kSignInChainLine), 1u);

  // The arrival went out once, after the device login; the reconnects sent
  // none, and neither does a start from the stored registration.
  auto arrivals = [&] {
    size_t n = 0;
    for (const std::string& l : Peer().Lines())
      n += l.rfind("MSG STORED", 0) == 0 && l.find(" * al ") != std::string::npos;
    return n;
  };
  EXPECT_EQ(arrivals(), 1u);
  mgr.reset();
  MakeMgr();
  ASSERT_TRUE(mgr->StartWithDevAuthInfo(kKimEmail));
  ASSERT_TRUE(Pump([&] { return mgr->Active() && ChainDone(); }));
  EXPECT_EQ(arrivals(), 1u);
}

// 401 refuses the device: logout without a request, the stored session
// deleted; 402 is the legacy logout, which keeps the stored account.
TEST_F(TalkMgrSession, RefusedChannelLogsTheDeviceOut) {
  struct Case {
    int status;
    bool keepsAccount;
  };
  for (const Case c : {Case{401, false}, Case{402, true}}) {
    SCOPED_TRACE(c.status);
    LoginAndSync();
    ASSERT_EQ(server.Ctl("refuse?status=" + std::to_string(c.status) + "&n=1"), 0);
    ASSERT_EQ(server.Ctl("drop"), 1);
    ASSERT_TRUE(Pump([&] { return !mgr->Active(); }));
    EXPECT_EQ(activeEvents, (std::vector<bool>{true, false}));
    EXPECT_EQ(mgr->ClientSetting()->ValidAuthInfo(), c.keepsAccount);
    EXPECT_EQ(mgr->DBMgr(), nullptr);
    // The server holds no notification channel of the session.
    EXPECT_TRUE(Peer().WaitFor([](const std::vector<std::string>& aLines) {
      size_t open = 0, closed = 0;
      for (const std::string& l : aLines) {
        open += l.rfind("WS OPEN ", 0) == 0;
        closed += l.rfind("WS CLOSED ", 0) == 0;
      }
      return open == closed;
    }));
    EXPECT_EQ(CountLines(Peer(), "LOGOUT"), 0u);
    EXPECT_EQ(CountLines(Peer(), "LEGACYSIGN"), 0u);
    mgr.reset();
    activeEvents.clear();
    MakeMgr();
  }
}

// Refused before the first connection: the stored session goes, nothing was
// active, and the main window hears first that the session was refused (it
// tells the user), then that the session is inactive (the login screen).
TEST_F(TalkMgrSession, RefusedBeforeTheFirstConnectionForgetsTheSession) {
  std::vector<std::string> events;
  mgr->OnUnauthorized = [&] { events.push_back("unauthorized"); };
  mgr->OnTalkMgrActiveEvent = [&](bool a) {
    activeEvents.push_back(a);
    events.push_back(a ? "active" : "inactive");
  };
  ASSERT_EQ(server.Ctl("refuse?status=401&n=1"), 0);
  ASSERT_EQ(DeviceLogin(*mgr, Peer(), kKimEmail), 0);
  ASSERT_TRUE(Pump([&] { return !activeEvents.empty(); }));
  EXPECT_EQ(activeEvents, std::vector<bool>{false});
  EXPECT_EQ(events, (std::vector<std::string>{"unauthorized", "inactive"}));
  EXPECT_FALSE(mgr->Active());
  EXPECT_FALSE(mgr->ClientSetting()->ValidAuthInfo());
  EXPECT_EQ(mgr->DBMgr(), nullptr);
}

// A full disk while the private sync stores (SQLite's page limit stands in
// for it): the main window's notice tells the user once, and the sync stores
// every message once there is room again.
TEST_F(TalkMgrSession, FullDiskIsNoticedAndTheSyncGoesOnWhenThereIsRoom) {
  LoginAndSync();
  TDbMgr& db = *mgr->DBMgr();
  const auto locked = [&](const std::function<void()>& aBody) {
    db.SqlLockAcquire();
    aBody();
    db.SqlLockRelease();
  };
  const auto stored = [&] {
    int64_t n = 0;
    locked([&] {
      TDbQuery q(db.SqlConn());
      q.SetSQL("select count(*) as n, count(distinct tm_msgid) as d from talkmsg");
      q.Open();
      n = q.FieldByName("n").AsLargeInt();
      EXPECT_EQ(q.FieldByName("d").AsLargeInt(), n);
    });
    return n;
  };
  const int64_t before = stored();
  const int64_t from = LoggedPosition(appLog, "private");
  locked([&] {
    TDbQuery q(db.SqlConn());
    q.SetSQL("PRAGMA page_count");
    q.Open();
    db.SqlConn().ExecScript(
        "PRAGMA max_page_count = " + q.FieldByName(q.FieldNames().at(0)).AsString() + ";");
  });
  TAgentRestClient fill(server.Address(), cTalkHttpPort, "/test/fill");
  ASSERT_TRUE(
      fill.Request(TJson{{"from", kLeeTalkUserId}, {"to", kKimTalkUserId}, {"count", 300}}));
  // The fill's messages ("F<n>") in kim's box that the sync fetches: those
  // above its position ("MSG STORED <id> <talk id> im <seq> ...").
  int64_t fetched = 0;
  ASSERT_TRUE(Peer().WaitFor([&](const std::vector<std::string>& aLines) {
    int64_t n = 0, all = 0;
    for (const std::string& l : aLines) {
      std::istringstream in(l);
      const std::vector<std::string> w{std::istream_iterator<std::string>(in), {}};
      if (w.size() < 6 || w[0] != "MSG" || w[1] != "STORED" || w[2][0] != 'F' || w[3] != kKimTalkId)
        continue;
      ++all;
      if (std::stoll(w[5]) > from) ++n;
    }
    fetched = n;
    return all == 300;
  }));
  ASSERT_GT(fetched, 100);
  ASSERT_TRUE(Pump([&] { return !window.Notices.empty(); }, 15s));
  EXPECT_EQ(window.Notices, std::vector<std::string>{TTalkMgr::kDiskFullText});
  EXPECT_TRUE(db.StoreFull());
  // The failed tries go on meanwhile.
  const size_t asked = CountLines(Peer(), "SYNC im 1001");
  ASSERT_TRUE(Pump([&] { return CountLines(Peer(), "SYNC im 1001") > asked + 2; }, 15s));
  EXPECT_LT(stored(), before + fetched);

  locked([&] { db.SqlConn().ExecScript("PRAGMA max_page_count = 1073741823;"); });
  ASSERT_TRUE(Pump([&] { return stored() == before + fetched; }, 30s));
  EXPECT_FALSE(db.StoreFull());
  EXPECT_EQ(window.Notices.size(), 1u);
}

// A run cut off while sending leaves its messages "sending". The next start's
// first sync marks the one the server has as sent and the one it never got as
// failed (offered to be sent again), and sends neither by itself.
// A login starts from the boxes' current positions, so that what the server
// stores later is what the next sync returns.
class TalkMgrSessionFromNow : public TalkMgrSession {
 protected:
  std::vector<std::string> ServerExtras() const override { return {"--login-box-now"}; }
  // The presence checker looks at the desktop's idle time often, and the
  // desktop says the user is at the keyboard until a test says otherwise.
  void AdjustEnv(TTalkMgrEnv& aEnv) override { aEnv.StateCheckerConsts.IdleCheckInterval = 20ms; }
  vorel::test::TFakeIdleSource idle;
};

TEST_F(TalkMgrSessionFromNow, MessagesLeftSendingBySomeEarlierRunAreSettledByTheFirstSync) {
  LoginAndSync();
  auto stored = [](const char* aId) {
    return TJson{{"mcmd", "imsg"},
                 {"id", aId},
                 {"from", kKimTalkUserId},
                 {"fromn", "Kim"},
                 {"stid", "S-old"},
                 {"to", kLeeTalkUserId},
                 {"ton", "Lee"},
                 {"ver", 2},
                 {"scmd", "wr"},
                 {"type", "TEXT"},
                 {"body", "x"},
                 {"rcnt", 1},
                 {"rmid", kLeeTalkUserId},
                 {"date", "2024-03-01 09:00:00.000"}};
  };
  // As a kill during the sends leaves them.
  mgr->DBMgr()->insertTalkMsg(kLeeTalkUserId, stored("cut-1"), msTrySend);
  mgr->DBMgr()->insertTalkMsg(kLeeTalkUserId, stored("cut-lost"), msTrySend);
  mgr.reset();
  // The first of them had reached the server.
  TAgentRestClient fill(server.Address(), cTalkHttpPort, "/test/fill");
  ASSERT_TRUE(fill.Request(
      TJson{{"from", kKimTalkUserId}, {"to", kLeeTalkUserId}, {"count", 1}, {"prefix", "cut-"}}));
  ASSERT_TRUE(Peer().WaitFor(
      [](const std::vector<std::string>& l) { return InOrder(l, {"MSG STORED cut-1"}); }));
  const size_t seen = Peer().Lines().size();

  MakeMgr();
  ASSERT_TRUE(mgr->StartWithDevAuthInfo(kKimEmail));
  ASSERT_TRUE(Pump([&] { return mgr->Active() && ChainDone(); }));
  auto state = [&](const char* aId) {
    return CountRows(*mgr->DBMgr(), std::string("select tm_msgstate as n from talkmsg where "
                                                "tm_msgid = '") +
                                        aId + "'");
  };
  EXPECT_EQ(state("cut-1"), msSendOK);
  EXPECT_EQ(state("cut-lost"), msSendFail);
  // Nothing went to lee again (the fill's own store may still be printing).
  const std::vector<std::string> lines = Peer().Lines();
  for (size_t i = seen; i < lines.size(); ++i) {
    if (lines[i].rfind("MSG STORED", 0) == 0 && lines[i].find(" TB ") != std::string::npos) {
      EXPECT_EQ(lines[i].rfind("MSG STORED cut-1 ", 0), 0u) << lines[i];
    }
  }
}

// External-link notices that come in a sync: each is shown while fewer than
// 6 whole hours old (an undated one as new), and the session records where
// the sync ended.
TEST_F(TalkMgrSessionFromNow, ExternalLinkNoticesOfASyncAreShownWhileYoungerThanSixHours) {
  LoginAndSync();
  FakeMsgNotiMgr* noti = window.LastNotiMgr;
  ASSERT_NE(noti, nullptr);
  const size_t noticesBefore = noti->Notices.size();
  const vorel::TDateTime now = vorel::Now();
  const double minute = 1.0 / (24 * 60);
  const auto link = [&](const char* aId, const char* aRoom, double aMinutesOld) {
    TJson m{{"mcmd", "imsg"},
            {"id", aId},
            {"from", "9000#admin@corp.kr"},
            {"stid", "S-admin"},
            {"to", kKimTalkUserId},
            {"ver", 2},
            {"scmd", "ln"},
            {"type", "TEXT"},
            {"url", "https://intra.example/n"},
            {"title", "T"},
            {"body", "B"},
            {"rcnt", 1},
            {"rmid", aRoom}};
    if (aMinutesOld >= 0)
      m["date"] = vorel::TVorelDateUtil::FullDatetimeToStr(now - aMinutesOld * minute);
    return TJson{{"text", m.dump()}};
  };
  const TJson elements = {link("L1", "exactly6h", 360), link("L2", "young", 359),
                          link("L3", "nodate", -1)};
  TAgentRestClient raw(server.Address(), cTalkHttpPort, "/test/rawmsg");
  ASSERT_TRUE(raw.Request(TJson{{"to", kKimTalkUserId}, {"elements", elements}}));
  // "MSG RAW 1001 im <seq> <bytes>" for each: the last one's place.
  int64_t last = -1;
  ASSERT_TRUE(Peer().WaitFor([&](const std::vector<std::string>& aLines) {
    size_t n = 0;
    const std::string prefix = std::string("MSG RAW ") + kKimTalkId + " im ";
    for (const std::string& l : aLines)
      if (l.rfind(prefix, 0) == 0) {
        ++n;
        last = std::stoll(l.substr(prefix.size()));
      }
    return n == 3;
  }));
  // The sync that brought them has ended (its notices are shown before).
  ASSERT_TRUE(Pump([&] { return LoggedPosition(appLog, "private") == last; }, 15s))
      << LoggedPosition(appLog, "private") << " " << last;
  std::vector<FakeMsgNotiMgr::Notice> links;
  for (size_t i = noticesBefore; i < noti->Notices.size(); ++i)
    if (noti->Notices[i].Type == ENotiType::ntNotice) links.push_back(noti->Notices[i]);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].UniqueId, "young");
  EXPECT_EQ(links[0].LinkUrl, "https://intra.example/n");
  EXPECT_EQ(links[0].Title, "T");
  EXPECT_EQ(links[1].UniqueId, "nodate");
  EXPECT_EQ(appLog.Count(kFirstMsgSyncLine) - syncsBefore, 1u);
}

// A sync still out when the session ends: the server holds its answer until
// the session has ended and more has come, then gives it. It reaches
// nothing: no sync's end is logged, the first message sync counted once,
// and the main window hears nothing more.
TEST_F(TalkMgrSessionFromNow, ASyncAnsweredAfterTheSessionEndedChangesNothing) {
  const auto control = [&](const char* aPath, const TJson& aBody) {
    TAgentRestClient c(server.Address(), cTalkHttpPort, aPath);
    return c.Request(aBody).has_value();
  };
  const auto count = [&](const std::string& aPrefix) { return CountLines(Peer(), aPrefix); };
  struct Case {
    const char* Table;
    std::string Noti;  // what makes the session ask for the table
    const char* To;    // where the messages go that the answer carries
    const char* Box;   // the server's name of their box: "<talk id> <table>"
  };
  const Case cases[] = {
      {"im", R"({"notitype":"im"})", kKimTalkUserId, "1001 im"},
      // An arrival that does not continue the common table: a sync of it.
      {"al", R"({"notitype":"al","msglist":[{"seq":1000000}]})", "*@corp.kr", "* al"},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Table);
    if (!std::exchange(first, false)) {  // each case in a session of its own
      mgr.reset();
      mainThread.PumpAll();
      MakeMgr();
    }
    activeEvents.clear();
    LoginAndSync();
    const std::string held = std::string("SYNC HELD ") + c.Table;
    const size_t heldBefore = count(held);
    ASSERT_TRUE(control("/test/holdsync", TJson{{"tbl", c.Table}}));
    ASSERT_EQ(server.Noti(c.Noti), 1);
    ASSERT_TRUE(Pump([&] { return count(held) > heldBefore; }, 15s));

    const std::string done = std::string(c.Table) + " sync done, ";
    const size_t doneBefore = appLog.Count(done);
    const size_t messages = window.Messages.size(), notices = window.Notices.size();
    mgr->setActive(false);
    ASSERT_FALSE(mgr->Active());
    EXPECT_EQ(activeEvents, (std::vector<bool>{true, false}));
    const std::string stored = std::string("MSG STORED LATE3 ") + c.Box;
    const size_t storedBefore = count(stored);
    ASSERT_TRUE(
        control("/test/fill",
                TJson{{"from", kLeeTalkUserId}, {"to", c.To}, {"count", 3}, {"prefix", "LATE"}}));
    ASSERT_TRUE(Peer().WaitFor([&](const std::vector<std::string>& aLines) {
      return CountLines(aLines, stored) > storedBefore;
    }));
    const size_t releasedBefore = count("SYNC RELEASED 1");
    ASSERT_TRUE(control("/test/releasesync", TJson::object()));
    ASSERT_TRUE(Peer().WaitFor([&](const std::vector<std::string>& aLines) {
      return CountLines(aLines, "SYNC RELEASED 1") > releasedBefore;
    }));
    // Whatever the answer was to cause has had its turn on the main thread.
    mainThread.PumpAll();
    EXPECT_EQ(appLog.Count(done), doneBefore);
    EXPECT_EQ(appLog.Count(kFirstMsgSyncLine) - syncsBefore, 1u);
    EXPECT_EQ(window.Messages.size(), messages);
    EXPECT_EQ(window.Notices.size(), notices);
    EXPECT_FALSE(mgr->Active());
    EXPECT_EQ(activeEvents, (std::vector<bool>{true, false}));
  }
}

// kim's stored messages by the prefix of their ids, counted under the
// database's lock (the sync worker writes meanwhile); every id once.
int64_t StoredWithPrefix(TDbMgr& aDb, const std::string& aPrefix) {
  aDb.SqlLockAcquire();
  TDbQuery q(aDb.SqlConn());
  q.SetSQL(
      "select count(*) as n, count(distinct tm_msgid) as d from talkmsg where tm_msgid like '" +
      aPrefix + "%'");
  q.Open();
  const int64_t n = q.FieldByName("n").AsLargeInt();
  EXPECT_EQ(q.FieldByName("d").AsLargeInt(), n);
  aDb.SqlLockRelease();
  return n;
}

// The sequence of message aId in kim's box, as the server printed it when it
// stored the message ("MSG STORED <id> 1001 im <seq> ..."); -1 before.
int64_t SeqInKimsBox(vorel::test::PeerProcess& aServer, const std::string& aId) {
  const std::string prefix = "MSG STORED " + aId + " " + kKimTalkId + " im ";
  int64_t seq = -1;
  for (const std::string& l : aServer.Lines())
    if (l.rfind(prefix, 0) == 0) seq = std::stoll(l.substr(prefix.size()));
  return seq;
}

// The last sequence of kim's box that the server printed from line aFrom on
// ("MSG STORED <id> 1001 im <seq> ..."); -1 for none.
int64_t KimsBoxEndSince(const std::vector<std::string>& aLines, size_t aFrom) {
  int64_t end = -1;
  for (size_t i = aFrom; i < aLines.size(); ++i) {
    std::istringstream in(aLines[i]);
    std::string w1, w2, id, talkId, tbl;
    int64_t seq = -1;
    if (in >> w1 >> w2 >> id >> talkId >> tbl >> seq && w1 == "MSG" && w2 == "STORED" &&
        talkId == kKimTalkId && tbl == "im")
      end = std::max(end, seq);
  }
  return end;
}

// lee fills kim's box with aCount messages "<aPrefix><n>" from n = 1.
void FillFromLee(const std::string& aAddress, int aCount, const std::string& aPrefix) {
  TAgentRestClient fill(aAddress, cTalkHttpPort, "/test/fill");
  ASSERT_TRUE(fill.Request(TJson{
      {"from", kLeeTalkUserId}, {"to", kKimTalkUserId}, {"count", aCount}, {"prefix", aPrefix}}));
}

// The server loses its messages while the session runs (it goes back to a
// backup that holds 10 of kim's 40, and 21 new ones come): the notifications'
// syncs from kim's position 40 are answered "result" 2 with the box's end;
// kim syncs the box again from its start in restore mode, and every message
// arrives. The 10 kim had stay once.
TEST_F(TalkMgrSessionFromNow, AServerThatWentBackIsSyncedAgainFromItsPosition) {
  LoginAndSync();
  TDbMgr& db = *mgr->DBMgr();
  FillFromLee(server.Address(), 40, "F");
  ASSERT_TRUE(Pump([&] { return StoredWithPrefix(db, "F") == 40; }, 30s));
  // The position reaches the last one's place in kim's box (the sign-in's
  // own org-chart request may take a place there after the sign-in's sync).
  ASSERT_TRUE(
      Pump([&] { return LoggedPosition(appLog, "private") == SeqInKimsBox(Peer(), "F40"); }));
  const int64_t before = LoggedPosition(appLog, "private");

  TAgentRestClient reset(server.Address(), cTalkHttpPort, "/test/reset");
  ASSERT_TRUE(reset.Request(TJson::object()));
  FillFromLee(server.Address(), 10, "F");
  FillFromLee(server.Address(), 21, "N");
  EXPECT_TRUE(Pump([&] { return StoredWithPrefix(db, "N") == 21; }, 30s))
      << "position " << LoggedPosition(appLog, "private");
  EXPECT_TRUE(
      Pump([&] { return LoggedPosition(appLog, "private") == SeqInKimsBox(Peer(), "N21"); }));
  EXPECT_EQ(StoredWithPrefix(db, "F"), 40);
  EXPECT_TRUE(Peer().WaitFor([&](const std::vector<std::string>& l) {
    return InOrder(
        l, {"RESET messages", "SYNC im 1001 " + std::to_string(before), "SYNC im 1001 -1 restore"});
  }));
}

// The server starts again with nothing (its store lost): kim's next sign-in
// hands out its positions 0, below kim's. The server says nothing more about
// it (a sync from 40 finds no message, and the new ones are numbered from 1),
// so only the sign-in's position tells: kim syncs the box from its start in
// restore mode, and every message arrives; the 10 kim had stay once.
TEST_F(TalkMgrSessionFromNow, ASignInBehindUsIsSyncedFromItsPosition) {
  LoginAndSync();
  const int64_t from = LoggedPosition(appLog, "private");
  FillFromLee(server.Address(), 40, "F");
  ASSERT_TRUE(Pump([&] { return StoredWithPrefix(*mgr->DBMgr(), "F") == 40; }, 30s));
  ASSERT_TRUE(Pump([&] { return LoggedPosition(appLog, "private") == from + 40; }));
  mgr.reset();  // quit: the positions are written
  mainThread.PumpAll();

  server.Stop();
  ASSERT_TRUE(server.Restart());
  MakeMgr();
  ASSERT_EQ(DeviceLogin(*mgr, Peer(), kKimEmail), 0);
  ASSERT_TRUE(Pump([&] { return mgr->Active() && FirstSyncDone(); }, 15s));
  TDbMgr& db = *mgr->DBMgr();
  ASSERT_EQ(StoredWithPrefix(db, "F"), 40);  // the same store
  EXPECT_TRUE(Peer().WaitFor(
      [](const std::vector<std::string>& l) { return InOrder(l, {"SYNC im 1001 -1 restore"}); }));

  FillFromLee(server.Address(), 10, "F");
  FillFromLee(server.Address(), 21, "N");
  EXPECT_TRUE(Pump([&] { return StoredWithPrefix(db, "N") == 21; }, 30s))
      << "position " << LoggedPosition(appLog, "private");
  EXPECT_TRUE(
      Pump([&] { return LoggedPosition(appLog, "private") == SeqInKimsBox(Peer(), "N21"); }));
  EXPECT_EQ(StoredWithPrefix(db, "F"), 40);
}

// c's talk user id: a colleague whose one-to-one room with kim gets the new
// messages of a renumbered box, while lee's room holds what kim had.
constexpr const char* kCTalkUserId = "TC#c@x.com";

// c sends kim aCount messages "<aPrefix><n>", n from aFirst.
void FillFromC(const std::string& aAddress, int aCount, const std::string& aPrefix, int aFirst) {
  TAgentRestClient fill(aAddress, cTalkHttpPort, "/test/fill");
  ASSERT_TRUE(fill.Request(TJson{{"from", kCTalkUserId},
                                 {"to", kKimTalkUserId},
                                 {"count", aCount},
                                 {"prefix", aPrefix},
                                 {"first", aFirst}}));
}

// The ids of kim's stored messages with aPrefix, in the order they were
// stored.
std::vector<std::string> StoredOrder(TDbMgr& aDb, const std::string& aPrefix) {
  aDb.SqlLockAcquire();
  TDbQuery q(aDb.SqlConn());
  q.SetSQL("select tm_msgid from talkmsg where tm_msgid like '" + aPrefix + "%' order by rowid");
  q.Open();
  std::vector<std::string> ids;
  for (; !q.Eof(); q.Next()) ids.push_back(q.FieldByName("tm_msgid").AsString());
  aDb.SqlLockRelease();
  return ids;
}

std::vector<std::string> Ids(const std::string& aPrefix, int aCount) {
  std::vector<std::string> ids;
  for (int n = 1; n <= aCount; ++n) ids.push_back(aPrefix + std::to_string(n));
  return ids;
}

// What the program shows of a room: its unread count and its last message.
struct TRoomShown {
  int Unread = -1;
  std::string Recent;
  bool operator==(const TRoomShown&) const = default;
};
TRoomShown RoomShown(TTalkMgr& aMgr, const std::string& aRoomId) {
  const auto room = aMgr.ChatRoomMgr() ? aMgr.ChatRoomMgr()->getChatRoom(aRoomId) : nullptr;
  return room ? TRoomShown{room->MsgUnreadCnt(), room->RecentMsg()} : TRoomShown{};
}

// The server renumbers kim's box while kim is signed in: it loses its
// messages and goes back to a backup that holds two of the 28 lee sent (F1,
// F2), and c sends new ones. kim's next sync, from beyond the box's end, is
// answered "result" 2 with the box's end as "seq": kim syncs the box again
// from its start, stores every new message once and in order, and counts and
// announces only them: lee's room keeps its count and its last message. The
// daily backup's and the sign-in's recorded positions go back with kim's.
// A box that was not renumbered costs one query a message, as before.
TEST_F(TalkMgrSessionFromNow, ARenumberedBoxIsSyncedAgainFromItsStart) {
  LoginAndSync();
  TDbMgr& db = *mgr->DBMgr();
  // The private position the session recorded at the last sync's end.
  const auto position = [&] { return LoggedPosition(appLog, "private"); };
  const int64_t from = position();
  FillFromLee(server.Address(), 28, "F");
  ASSERT_TRUE(Pump([&] { return StoredWithPrefix(db, "F") == 28; }, 30s));
  // The sync that brought F28 has completed; a sync a late notification
  // asks for now starts from F28 and fetches nothing.
  ASSERT_TRUE(Pump([&] { return position() == from + 28; }));
  // The position the daily backup records beside it.
  const auto backupPrivSeq = [&] {
    return vorel::TIniFile(db.BackupIniFile()).ReadString("DB", "LastPrivSeq", "");
  };
  // The first idle period of the day: the daily backup with the positions.
  idle.SetIdleSeconds(24 * 60 * 60);
  ASSERT_TRUE(Pump([&] { return backupPrivSeq() == std::to_string(from + 28); }))
      << backupPrivSeq();
  idle.SetIdleSeconds(0);
  const TRoomShown lee = RoomShown(*mgr, kLeeTalkUserId);
  ASSERT_EQ(lee.Unread, 28);
  ASSERT_EQ(lee.Recent, "waiting message 28");
  ASSERT_NE(window.LastNotiMgr, nullptr);
  const FakeMsgNotiMgr& noti = *window.LastNotiMgr;

  struct Case {
    const char* Name;
    bool Reset;
    const char* Prefix;  // of c's new messages
    int NewBefore;       // sent before kim's first sync after the reset
    int Replayed;        // F1.. of lee's, back with the backup
    int NewAfter;        // sent once that sync was answered
  };
  const Case cases[] = {
      {"a box that was not renumbered", false, "K", 1, 0, 0},
      // The first sync finds 3 new and 2 old; the box's end then passes
      // kim's position.
      {"30 new", true, "N", 3, 2, 27},
      {"5 new, the box's end below ours", true, "M", 5, 2, 0},
  };
  int unreadC = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const int64_t before = position();
    const size_t notices = noti.Notices.size();
    const size_t linesBefore = Peer().Lines().size();
    if (c.Reset) {
      TAgentRestClient reset(server.Address(), cTalkHttpPort, "/test/reset");
      ASSERT_TRUE(reset.Request(TJson::object()));
    }
    FillFromC(server.Address(), c.NewBefore, c.Prefix, 1);
    if (c.Replayed > 0) FillFromLee(server.Address(), c.Replayed, "F");
    if (c.NewAfter > 0) {
      // kim's first sync after the reset, from its old position, is
      // answered before more come.
      const std::string asked = "SYNC im 1001 " + std::to_string(before);
      // The notifications come through the main thread.
      ASSERT_TRUE(Pump([&] {
        const std::vector<std::string> l = Peer().Lines();
        bool reset = false;
        for (size_t i = linesBefore; i < l.size(); ++i) {
          if (l[i] == "RESET messages") reset = true;
          if (reset && l[i].rfind(asked, 0) == 0) return true;
        }
        return false;
      }));
      FillFromC(server.Address(), c.NewAfter, c.Prefix, c.NewBefore + 1);
    }
    const int sent = c.NewBefore + c.NewAfter;
    EXPECT_TRUE(Pump([&] { return StoredWithPrefix(db, c.Prefix) == sent; }, 30s))
        << "position " << position();
    EXPECT_EQ(StoredOrder(db, c.Prefix), Ids(c.Prefix, sent));
    EXPECT_EQ(StoredWithPrefix(db, "F"), 28);
    // Counted and announced: c's new messages only.
    unreadC += sent;
    const TRoomShown shownC{unreadC, "waiting message " + std::to_string(sent)};
    EXPECT_TRUE(Pump([&] { return RoomShown(*mgr, kCTalkUserId) == shownC; }))
        << RoomShown(*mgr, kCTalkUserId).Unread << " " << RoomShown(*mgr, kCTalkUserId).Recent;
    EXPECT_EQ(RoomShown(*mgr, kLeeTalkUserId), lee);
    ASSERT_GT(noti.Notices.size(), notices);
    for (size_t i = notices; i < noti.Notices.size(); ++i)
      EXPECT_EQ(noti.Notices[i].UniqueId, kCTalkUserId) << noti.Notices[i].Body;
    EXPECT_EQ(noti.Notices.back().Body, shownC.Recent);

    // The queries from when the case's first message was stored (a sync
    // that an earlier notification asked for may still come before it).
    // The server's lines come through a pipe after its replies: the query
    // that brought the messages is awaited before they are counted.
    const std::string first = "MSG STORED " + std::string(c.Prefix) + "1 1001 ";
    const auto count = [&](const std::vector<std::string>& lines) {
      size_t queries = 0, fromStart = 0, behind = 0;
      bool counting = false;
      const std::string prefix = "SYNC im 1001 ";
      for (size_t i = linesBefore; i < lines.size(); ++i) {
        counting = counting || lines[i].rfind(first, 0) == 0;
        if (!counting || lines[i].rfind(prefix, 0) != 0) continue;
        ++queries;
        if (lines[i].rfind("SYNC im 1001 -1 restore", 0) == 0) ++fromStart;
        if (std::stoll(lines[i].substr(prefix.size())) < before) ++behind;
      }
      return std::tuple{queries, fromStart, behind};
    };
    EXPECT_TRUE(Peer().WaitFor([&](const std::vector<std::string>& l) {
      const auto [queries, fromStart, behind] = count(l);
      return queries >= 1 && (!c.Reset || fromStart >= 1);
    }));
    const auto [queries, fromStart, behind] = count(Peer().Lines());
    // The session's own record is past the case's last message once the
    // sync that brought it has ended, and after a renumbering in the new
    // numbering: not beyond the box's end since the reset (the record
    // before it was beyond). The next case starts from there.
    const std::string lastId = c.Prefix + std::to_string(sent);
    ASSERT_TRUE(Pump([&] { return SeqInKimsBox(Peer(), lastId) >= 0; }));
    const int64_t last = SeqInKimsBox(Peer(), lastId);
    EXPECT_TRUE(Pump([&] {
      const int64_t at = position();
      return at >= last && (!c.Reset || at <= KimsBoxEndSince(Peer().Lines(), linesBefore));
    })) << position()
        << " " << last << " " << KimsBoxEndSince(Peer().Lines(), linesBefore);
    if (!c.Reset) {
      // The box is asked from where kim stands, never from further back:
      // nothing is fetched twice. (A notification that arrives while a
      // query is out may ask once more, from the new position.)
      EXPECT_GE(queries, 1u);
      EXPECT_EQ(behind, 0u);
      EXPECT_EQ(fromStart, 0u);
      EXPECT_EQ(backupPrivSeq(), std::to_string(from + 28));
    } else {
      EXPECT_GE(fromStart, 1u);
      // Nothing recorded names a place in the old numbering.
      EXPECT_EQ(backupPrivSeq(), "-1");
      EXPECT_LE(mgr->ClientSetting()->getPrivateSyncNum(), position());
    }
  }
}

// kim's program is stopped while the server renumbers the box: the sign-in
// then hands out the box's end, below kim's position. kim syncs the box from
// its start in restore mode: the new messages arrive once, in order, and
// only they are counted; lee's room keeps its count and last message.
TEST_F(TalkMgrSessionFromNow, ASignInBelowOursSyncsTheRenumberedBoxFromItsStart) {
  LoginAndSync();
  FillFromLee(server.Address(), 28, "F");
  ASSERT_TRUE(Pump([&] { return StoredWithPrefix(*mgr->DBMgr(), "F") == 28; }, 30s));
  ASSERT_TRUE(
      Pump([&] { return LoggedPosition(appLog, "private") == SeqInKimsBox(Peer(), "F28"); }));
  ASSERT_TRUE(Pump([&] { return RoomShown(*mgr, kLeeTalkUserId).Unread == 28; }));
  const TRoomShown lee = RoomShown(*mgr, kLeeTalkUserId);
  mgr.reset();  // quit: the positions are written
  mainThread.PumpAll();

  TAgentRestClient reset(server.Address(), cTalkHttpPort, "/test/reset");
  ASSERT_TRUE(reset.Request(TJson::object()));
  FillFromC(server.Address(), 5, "N", 1);
  FillFromLee(server.Address(), 2, "F");
  MakeMgr();
  ASSERT_EQ(DeviceLogin(*mgr, Peer(), kKimEmail), 0);
  ASSERT_TRUE(Pump([&] { return mgr->Active() && FirstSyncDone(); }, 15s));
  TDbMgr& db = *mgr->DBMgr();
  EXPECT_TRUE(Pump([&] { return StoredWithPrefix(db, "N") == 5; }, 30s))
      << "position " << LoggedPosition(appLog, "private");
  EXPECT_EQ(StoredOrder(db, "N"), Ids("N", 5));
  EXPECT_EQ(StoredWithPrefix(db, "F"), 28);
  // The server's lines come through a pipe, maybe after the messages.
  EXPECT_TRUE(Peer().WaitFor([](const std::vector<std::string>& l) {
    return InOrder(l, {"RESET messages", "SYNC im 1001 -1 restore"});
  }));
  const TRoomShown shownC{5, "waiting message 5"};
  EXPECT_TRUE(Pump([&] { return RoomShown(*mgr, kCTalkUserId) == shownC; }))
      << RoomShown(*mgr, kCTalkUserId).Unread << " " << RoomShown(*mgr, kCTalkUserId).Recent;
  EXPECT_EQ(RoomShown(*mgr, kLeeTalkUserId), lee);
  ASSERT_NE(window.LastNotiMgr, nullptr);
  for (const auto& n : window.LastNotiMgr->Notices) {
    if (n.Type == ENotiType::ntMsg) {
      EXPECT_EQ(n.UniqueId, kCTalkUserId) << n.Body;
    }
  }
  EXPECT_LE(mgr->ClientSetting()->getPrivateSyncNum(), LoggedPosition(appLog, "private"));
}

// A join broadcast that continues the common table comes in its "al"
// notification and is answered at once (the user's profile to the newcomer);
// the common position moves past it, so that the next sync of the table does
// not fetch it again and answer it a second time.
TEST_F(TalkMgrSessionFromNow, ABroadcastTakenFromItsNotificationIsAnsweredOnce) {
  LoginAndSync();
  // The user's own arrival broadcast first, and whatever sync it asked for.
  ASSERT_TRUE(Peer().WaitFor([](const std::vector<std::string>& l) {
    for (const std::string& x : l)
      if (x.rfind("MSG STORED", 0) == 0 && x.find(" al ") != std::string::npos) return true;
    return false;
  }));
  // A notification with a gap asks for the common table: its query, the
  // last the server records, starts from the arrival (1), so no sync left
  // waiting from before could still fetch lee's broadcast.
  const int64_t comm = 1;
  const size_t linesBefore = Peer().Lines().size();
  ASSERT_EQ(server.Noti(R"({"notitype":"al","msglist":[{"seq":1000}]})"), 1);
  ASSERT_TRUE(Pump([&] {
    const std::vector<std::string> l = Peer().Lines();
    std::string last;
    for (size_t i = linesBefore; i < l.size(); ++i)
      if (l[i].rfind("SYNC al 1001 ", 0) == 0) last = l[i];
    return last == "SYNC al 1001 " + std::to_string(comm);
  }));

  // lee's session announces lee's arrival (to everybody of the domain).
  const std::string leeFolder = dir.path().string() + "/lee/";
  std::filesystem::create_directories(leeFolder);
  TTalkClientSetting lee(leeFolder, leeFolder + "docs/");
  lee.setActiveTalkClient("lee@corp.kr");
  lee.BeginUpdate();
  lee.setPubDev(0);
  lee.setTalkHost(server.Address());
  lee.setTalkId("TB");
  lee.setUserId("lee@corp.kr");
  lee.setLastSTID("SB");
  lee.setSessKey("bbbbbbbbbbbbbbbb");
  lee.setServiceTicket("TKB");
  lee.EndUpdate();
  TAgentRestClient publish(server.Address(), cTalkHttpPort, "/talkex/publishmsg");
  lee.BindAgentClient(publish);
  auto broadcast = TTalkJsonSpec::MakeJoinBroadCastMsg(
      "TB", "*", "SB", "", "", vorel::TVorelCryptoFmx::SHA256_hashbase64url("corp.krTB"));
  ASSERT_TRUE(broadcast);
  const auto reply = publish.Request(*broadcast);
  ASSERT_TRUE(reply && reply->value("result", -1) == 0);
  const auto answers = [&] {
    size_t n = 0;
    for (const std::string& l : Peer().Lines())
      if (l.rfind("MSG STORED", 0) == 0 && l.find(" TB im ") != std::string::npos &&
          l.find(" prh ") != std::string::npos)
        ++n;
    return n;
  };
  ASSERT_TRUE(Pump([&] { return answers() == 1; }, 15s));

  // The next sync of the common table (asked for by another notification
  // with a gap) starts past the broadcast; then the user sends lee a
  // message, which goes out through the same publish queue as the answers:
  // a second answer would be stored before it.
  ASSERT_EQ(server.Noti(R"({"notitype":"al","msglist":[{"seq":1000}]})"), 1);
  EXPECT_TRUE(Pump(
      [&] { return InOrder(Peer().Lines(), {"SYNC al 1001 " + std::to_string(comm + 1)}); }, 15s));
  auto room = mgr->ChatRoomMgr()->getChatRoom(kLeeTalkUserId);
  if (!room) {
    TSimpleUserList members;
    members.push_back(std::make_unique<TSimpleUser>(kLeeTalkUserId, "Lee"));
    room = mgr->ChatRoomMgr()->addChatRoom(kLeeTalkUserId, members, false, true);
  }
  ASSERT_TRUE(room);
  std::optional<TJson> shown;
  room->trySendMsg("marker", shown, false);
  ASSERT_TRUE(shown);
  const std::string marker = "MSG STORED " + shown->value("id", "") + " ";
  ASSERT_TRUE(Pump([&] { return InOrder(Peer().Lines(), {marker}); }, 15s));
  EXPECT_EQ(answers(), 1u);
}

// Logging out while a long private sync and presence reports are under way:
// every worker is joined before what it uses is freed.
// A groupware or web link posts through a page written for the browser (it
// carries the sign-in): the session's own opener writes it, and the page
// goes when the session ends, at logout and at exit, before its delay.
TEST_F(TalkMgrSession, TheBrowsersPostPageGoesAtLogoutAndAtExit) {
  namespace fs = std::filesystem;
  const fs::path bin = dir.path() / "bin", run = dir.path() / "run";
  fs::create_directories(bin);
  fs::create_directories(run);
  // The browser: a stand-in xdg-open that opens nothing.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 0\n";
  fs::permissions(bin / "xdg-open", fs::perms(0700));
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  const char* oldRun = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRun = oldRun ? oldRun : "";
  ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  auto pages = [&] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(run)) ++n;
    return n;
  };
  for (const bool atExit : {false, true}) {
    SCOPED_TRACE(atExit ? "exit" : "logout");
    if (!mgr) MakeMgr();
    LoginAndSync();
    ASSERT_TRUE(mgr->OrgChartMgr());
    mgr->OrgChartMgr()->openGWWebPage("https://gw.example/login", "user_id=kim&user_pw=h1", "post",
                                      false, "p.html");
    EXPECT_EQ(pages(), 1u) << "the page for the browser";
    if (atExit) {
      mgr.reset();
      mainThread.PumpAll();
    } else {
      mgr->doLogoutProcess(true);
      EXPECT_FALSE(mgr->Active());
    }
    EXPECT_EQ(pages(), 0u) << "the page went with the session";
    if (!atExit) {
      mgr.reset();
      mainThread.PumpAll();
    }
  }
  ::setenv("PATH", savedPath.c_str(), 1);
  if (oldRun)
    ::setenv("XDG_RUNTIME_DIR", savedRun.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(TalkMgrSession, LogoutWithRequestsInFlight) {
  LoginAndSync();
  TAgentRestClient fill(server.Address(), cTalkHttpPort, "/test/fill");
  ASSERT_TRUE(
      fill.Request(TJson{{"from", kLeeTalkUserId}, {"to", kKimTalkUserId}, {"count", 400}}));
  ASSERT_TRUE(
      Peer().WaitFor([](const std::vector<std::string>& l) { return InOrder(l, {"MSG STORED"}); }));
  mgr->SetSendMyState(usBusy);
  ASSERT_TRUE(Pump([&] { return CountLines(Peer(), "SYNC im 1001") >= 2; }, 15s));
  mgr->doLogoutProcess(true);
  EXPECT_FALSE(mgr->Active());
  EXPECT_TRUE(Peer().WaitFor(
      [](const std::vector<std::string>& l) { return InOrder(l, {"LOGOUT 1001"}); }));
  EXPECT_EQ(activeEvents, (std::vector<bool>{true, false}));
  // Freed while inactive: no further event.
  mgr.reset();
  mainThread.PumpAll();
  EXPECT_EQ(activeEvents, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace talk

namespace talk {
namespace {

using namespace std::chrono_literals;
using namespace talk::testing;

// The legacy way: a device registered with the groupware password signs in
// again with it (and out without a request body password); 98 asks for a new
// registration, 97 withdraws the stored one, an unknown user asks nothing.
TEST(TalkMgrLegacy, LegacySignInAndOut) {
  vorel::test::TestDir dir("talk_mgr_legacy");
  talk::test::TalkServerPeer server;
  ASSERT_TRUE(server.Start({"--login-salt", LoginSalt(), "--user",
                            "talkid=1002;userid=lee2@corp.kr;password=leepw;legacy=1", "--user",
                            "talkid=1004;userid=choi@corp.kr;password=choipw;legacy=1;"
                            "legacysign=97"}));
  vorel::THandPumpedInvoker mainThread;
  FakeMainWindow window;
  auto& peer = server.Process();
  auto signs = [&](const std::string& aPrefix) {
    return CountLines(peer, "LEGACYSIGN " + aPrefix);
  };

  struct Case {
    const char* user;
    const char* registered;  // the password of the device registration
    const char* password;    // the one typed at the legacy sign-in
    bool ok;
    bool canceled;
    const char* error;
    bool keepsAccount;
  };
  const Case cases[] = {
      {"lee2@corp.kr", "leepw", "leepw", true, false, "", true},
      {"lee2@corp.kr", "leepw", "changed", false, false, TLegacySign::cReAuthMessage, true},
      {"choi@corp.kr", "choipw", "choipw", false, true, "", false},
  };
  // Each case both ways: waiting for the reply, and with the request on its
  // own thread, whose answer comes only through the main thread.
  auto signIn = [&](TTalkMgr& aMgr, bool aOwnThread, const char* aUser, const char* aPassword,
                    std::string& aError, bool& aCanceled) {
    if (!aOwnThread) return aMgr.doLoginLegacyProcess(aUser, aPassword, true, aError, aCanceled);
    std::optional<bool> ok;
    const bool asked = aMgr.requestLoginLegacyProcess(
        aUser, aPassword, true, [&](bool aOk, const std::string& aErrorMsg, bool aAuthCanceled) {
          ok = aOk;
          aError = aErrorMsg;
          aCanceled = aAuthCanceled;
        });
    EXPECT_TRUE(asked);
    EXPECT_FALSE(ok.has_value());  // not before the main thread takes it
    EXPECT_TRUE(mainThread.PumpUntil([&] { return ok.has_value(); }, 10s));
    return ok.value_or(false);
  };
  int n = 0;
  for (const bool ownThread : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.user) + " / " + c.password + (ownThread ? " / own thread" : ""));
      TTalkMgr mgr(
          HeadlessEnv(dir.path().string() + "/" + std::to_string(++n), server.Address(), &window));
      ASSERT_EQ(mgr.doLoginProcessInit(c.user), 0);
      ASSERT_TRUE(mgr.LoginClient());
      EXPECT_EQ(mgr.LoginClient()->LegacyParam(), lpPC);
      ASSERT_EQ(mgr.doLoginProcess("", c.registered, mgr.ClientSetting()->FUUID, 0, 0), 0);
      ASSERT_TRUE(mainThread.PumpUntil([&] { return mgr.Active(); }, 10s));

      const size_t outs = signs(std::string(c.user) + " 1");
      mgr.doLogoutLegacyProcess(true);
      EXPECT_FALSE(mgr.Active());
      EXPECT_EQ(mgr.ClientSetting()->FAutoLogin, 0);
      EXPECT_TRUE(mgr.ClientSetting()->ValidAuthInfo());  // the account stays
      const std::string out = "LEGACYSIGN " + std::string(c.user) + " 1";
      EXPECT_TRUE(peer.WaitFor([&](const std::vector<std::string>& l) {
        size_t k = 0;
        for (const std::string& x : l) k += x.rfind(out, 0) == 0;
        return k > outs;
      }));

      const std::string in = "LEGACYSIGN " + std::string(c.user) + " 0";
      const size_t ins = signs(std::string(c.user) + " 0");
      std::string error = "stale";
      bool canceled = true;
      EXPECT_EQ(signIn(mgr, ownThread, c.user, c.password, error, canceled), c.ok);
      // The server logs the sign-in before it answers, but its output is read
      // on another thread: wait for the line before counting.
      EXPECT_TRUE(peer.WaitFor([&](const std::vector<std::string>& l) {
        size_t k = 0;
        for (const std::string& x : l) k += x.rfind(in, 0) == 0;
        return k > ins;
      }));
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(canceled, c.canceled);
      EXPECT_EQ(mgr.ClientSetting()->ValidAuthInfo(), c.keepsAccount);
      if (c.ok) {
        EXPECT_EQ(mgr.ClientSetting()->FAutoLogin, 1);
        EXPECT_TRUE(mainThread.PumpUntil([&] { return mgr.Active(); }, 10s));
      }

      // An account never stored asks the server nothing.
      const size_t all = signs("");
      error = "stale";
      canceled = true;
      EXPECT_FALSE(signIn(mgr, ownThread, "nobody@corp.kr", "x", error, canceled));
      EXPECT_TRUE(error.empty());
      EXPECT_FALSE(canceled);
      EXPECT_EQ(signs(""), all);
    }
}

// The legacy sign-in hands out its positions too ("priboxseq",
// "pubboxseq"): after the server lost its messages without saying so (a sync
// from lee2's position finds an empty page), the sign-in's position below
// lee2's is taken, the private table synced in restore mode, and every
// message the server then holds arrives; the 10 lee2 had stay once.
TEST(TalkMgrLegacy, ASignInBehindUsIsSyncedFromItsPosition) {
  vorel::test::TestDir dir("talk_mgr_legacy_behind");
  TSessionLog appLog("talk_mgr_legacy_behind_log");
  talk::test::TalkServerPeer server;
  ASSERT_TRUE(server.Start({"--login-salt", LoginSalt(), "--login-box-now", "--user",
                            "talkid=1002;userid=lee2@corp.kr;password=leepw;legacy=1"}));
  vorel::THandPumpedInvoker mainThread;
  FakeMainWindow window;
  auto& peer = server.Process();
  TTalkMgr mgr(HeadlessEnv(dir.path().string(), server.Address(), &window));
  ASSERT_EQ(mgr.doLoginProcessInit("lee2@corp.kr"), 0);
  ASSERT_EQ(mgr.doLoginProcess("", "leepw", mgr.ClientSetting()->FUUID, 0, 0), 0);
  ASSERT_TRUE(mainThread.PumpUntil(
      [&] { return mgr.Active() && appLog.Count(kFirstMsgSyncLine) > 0; }, 10s));
  const auto fill = [&](int aCount, const char* aPrefix) {
    TAgentRestClient f(server.Address(), cTalkHttpPort, "/test/fill");
    ASSERT_TRUE(f.Request(TJson{{"from", kLeeTalkUserId},
                                {"to", "1002#lee2@corp.kr"},
                                {"count", aCount},
                                {"prefix", aPrefix}}));
  };
  fill(40, "F");
  ASSERT_TRUE(mainThread.PumpUntil([&] { return StoredWithPrefix(*mgr.DBMgr(), "F") == 40; }, 30s));
  // The position moves just after the commit that the count sees.
  ASSERT_TRUE(mainThread.PumpUntil([&] { return LoggedPosition(appLog, "private") >= 40; }, 10s));
  mgr.doLogoutLegacyProcess(true);
  ASSERT_FALSE(mgr.Active());

  TAgentRestClient reset(server.Address(), cTalkHttpPort, "/test/reset");
  ASSERT_TRUE(reset.Request(TJson{{"behind", false}}));
  std::string error;
  bool canceled = false;
  ASSERT_TRUE(mgr.doLoginLegacyProcess("lee2@corp.kr", "leepw", true, error, canceled)) << error;
  ASSERT_TRUE(mainThread.PumpUntil([&] { return mgr.Active(); }, 10s));
  TDbMgr& db = *mgr.DBMgr();
  ASSERT_EQ(StoredWithPrefix(db, "F"), 40);  // the same store
  // The chain runs on the main thread.
  EXPECT_TRUE(mainThread.PumpUntil(
      [&] {
        return InOrder(peer.Lines(), {"RESET messages", "SYNC im 1002 -1 restore"});
      },
      10s));

  fill(10, "F");
  fill(21, "N");
  EXPECT_TRUE(mainThread.PumpUntil([&] { return StoredWithPrefix(db, "N") == 21; }, 30s))
      << "position " << LoggedPosition(appLog, "private");
  EXPECT_EQ(StoredWithPrefix(db, "F"), 40);
  mgr.doLogoutLegacyProcess(true);
  if (HasFailure())
    for (const std::string& l : peer.Lines()) std::cerr << "server: " << l << "\n";
}

// A site's server that knows its own people (--directory): every user of
// the chart reaches the session as a contact with the chart's name and a
// picture from the server, and a colleague's session coming and going shows
// as that colleague's presence.
class TalkMgrSessionDirectory : public TalkMgrSession {
 protected:
  std::vector<std::string> ServerExtras() const override {
    return {"--directory",
            "--meeting",
            "127.0.0.9:9021",
            "--org-chart",
            DEMO_ORG_CHART,
            "--user",
            "talkid=TC;userid=c@x.com;authnum=400003"};
  }
  void AdjustEnv(TTalkMgrEnv& aEnv) override { aEnv.MainWindow = &meetings; }
  // The main window with the meeting rooms' windows and the meeting dialog.
  MeetingWindow meetings;
};

// The site offers meetings: the domain's policy names the meeting add-on
// (what the home screen's meeting tab looks for), and making a meeting asks
// the add-on's authorisation, with its key, which names the domain's
// meeting server: the new meeting room's view gets it. The authorisation
// refuses another key and another user's id (a request that this client
// never makes: sent by hand through the user's envelope).
TEST_F(TalkMgrSessionDirectory, TheDomainPolicyOffersMeetingsOnTheSitesServer) {
  TPlugInAppIntf::Deinit();  // the registry is the process's
  LoginAndSync();
  const TPluginAppInfoPtr addOn = TPlugInAppIntf::getPluginAppInfo(TPluginAppType::patVA);
  ASSERT_NE(addOn, nullptr) << "no meeting add-on in the policy";
  EXPECT_EQ(addOn->Url, "http://" + server.Address() + ":7088/va/auth");

  mgr->ExecutePlugInVAMeetingMakeMode();
  EXPECT_EQ(meetings.Dialogs, 1);
  EXPECT_TRUE(Peer().WaitForLine("BYPASS POST " + addOn->Url + " " + kKimEmail + " apikey ok 0"));
  EXPECT_TRUE(meetings.Messages.empty());
  ASSERT_EQ(meetings.Forms.size(), 1u);
  FakeMeetingView* view = meetings.ViewOf(meetings.Forms[0]->RoomId);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Calls, std::vector<std::string>{"make Standup"});
  ASSERT_NE(view->AppInfo, nullptr);
  EXPECT_EQ(view->AppInfo->Params.Values("vaserverhost"), "127.0.0.9");
  EXPECT_EQ(view->AppInfo->Params.Values("vaserverport"), "9021");
  meetings.Forms[0]->Close();

  struct Refused {
    std::string Key, UserId;
  } refused[] = {{"not-the-key", kKimEmail}, {addOn->ApiKey, "c@x.com"}};
  for (const Refused& r : refused) {
    const std::optional<TJson> auth = TTalkJsonSpec::MakeVAMeetMakeAuth(r.UserId, r.Key);
    ASSERT_TRUE(auth) << r.Key;
    TAgentRestClient bypass(server.Address(), cTalkHttpPort, "/talkex/restbypass");
    mgr->ClientSetting()->BindAgentClient(bypass);
    const std::optional<TJson> reply = bypass.Request(TTalkJsonSpec::MakeHttpApiByPassRequest(
        kKimTalkId, kKimEmail, addOn->Url, "POST", TJson(), *auth));
    ASSERT_TRUE(reply) << r.Key;
    EXPECT_NE(reply->value("result", 0), 0) << r.Key << " " << r.UserId;
  }
  TPlugInAppIntf::Deinit();
}

TEST_F(TalkMgrSessionDirectory, ColleaguesArriveWithProfilePictureAndPresence) {
  LoginAndSync();
  TBuddyMgr* buddies = mgr->BuddyMgr();
  ASSERT_NE(buddies, nullptr);
  const std::string base = "http://" + server.Address() + ":7088";
  struct Row {
    const char* TalkId;
    const char* Name;
    const char* UserId;
    const char* Mobile;
  } rows[] = {{"TA", "김민지", "a@x.com", "010-5555-0101"},
              {"TB", "이준호", "b@x.com", "010-5555-0102"},
              {"TC", "박서연", "c@x.com", "010-5555-0103"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.TalkId);
    const TBuddy* b = buddies->getBuddyByPureTalkID(r.TalkId);
    ASSERT_NE(b, nullptr) << "not in the contacts";
    EXPECT_EQ(b->getUserName(), r.Name);
    EXPECT_EQ(b->FUserId, r.UserId);
    EXPECT_EQ(b->FUserTel, r.Mobile);
    EXPECT_EQ(b->FriendType(), fstFriend);
    EXPECT_EQ(b->FDeviceState, dsOffline) << "nobody else is signed in";
    const std::string pic = base + "/directory/picture?id=" + r.TalkId;
    EXPECT_EQ(b->FProfilePicThumbnailUrl, pic);
    TIdHttpClient http;
    std::string bytes;
    ASSERT_NO_THROW(http.Get(pic, bytes));
    QImage img;
    EXPECT_TRUE(img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                 static_cast<int>(bytes.size())));
    EXPECT_EQ(img.size(), QSize(96, 96));
  }
  // Each user's picture is their own.
  TIdHttpClient http;
  std::string a, c;
  http.Get(base + "/directory/picture?id=TA", a);
  http.Get(base + "/directory/picture?id=TC", c);
  EXPECT_NE(a, c);

  // c signs in on another device: online here; signs out: offline again.
  vorel::test::PeerProcess other;
  ASSERT_TRUE(other.StartWithInput(
      SESSION_DRIVER_PATH, {"--home", (dir.path() / "c").string(), "--server", server.Address()},
      30s));
  const TBuddy* cBuddy = buddies->getBuddyByPureTalkID("TC");
  ASSERT_NE(cBuddy, nullptr);
  other.Send("login c@x.com 400003");
  ASSERT_TRUE(Pump([&] { return other.WaitForLine("ACTIVE", 5ms); }, 60s));
  EXPECT_TRUE(Pump([&] { return cBuddy->FDeviceState == dsOnline; }, 30s));
  other.Send("logout");
  ASSERT_TRUE(Pump([&] { return other.WaitForLine("INACTIVE", 5ms); }, 60s));
  EXPECT_TRUE(Pump([&] { return cBuddy->FDeviceState == dsOffline; }, 30s));
  other.Send("quit");
}

}  // namespace
}  // namespace talk
