// One whole session with its threads meeting: the channel's control and
// receive threads, the agents' workers, the sync fetcher, the reporters and
// the debouncers, all against the main thread that the test pumps, from the
// login through traffic to the logout. For the ThreadSanitizer stage.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>

#include "core/session/talk_mgr.h"
#include "tests/comm/integration/http_peer_fixture.h"
#include "tests/core/integration/talk_mgr_session.h"
#include "tests/core/support/session_log.h"
#include "tests/foundation/test_support.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

using namespace std::chrono_literals;
using namespace talk::testing;

size_t CountPrefix(const std::vector<std::string>& aLines, const std::string& aPrefix) {
  size_t n = 0;
  for (const std::string& l : aLines)
    if (l.rfind(aPrefix, 0) == 0) ++n;
  return n;
}

// The highest sequence number stored in a talk id's private box, from the
// lines "MSG STORED <id> <talk id> im <seq> ...".
int64_t LastSeqOf(const std::vector<std::string>& aLines, const std::string& aTalkId) {
  int64_t last = -1;
  for (const std::string& l : aLines) {
    std::istringstream in(l);
    std::string w1, w2, id, talkId, tbl;
    int64_t seq = -1;
    if (in >> w1 >> w2 >> id >> talkId >> tbl >> seq && w1 == "MSG" && talkId == aTalkId &&
        tbl == "im")
      last = std::max(last, seq);
  }
  return last;
}

TEST(TalkMgrRace, LoginTrafficLogoutWithThePumpedMainThread) {
  vorel::test::TestDir dir("talk_mgr_race");
  TSessionLog appLog("talk_mgr_race_log");
  talk::test::TalkServerPeer server;
  ASSERT_TRUE(StartSessionServer(server));
  vorel::THandPumpedInvoker mainThread;
  FakeMainWindow window;
  auto mgr =
      std::make_unique<TTalkMgr>(HeadlessEnv(dir.path().string(), server.Address(), &window));
  int events = 0;
  mgr->OnTalkMgrActiveEvent = [&](bool) { ++events; };

  ASSERT_EQ(DeviceLogin(*mgr, server.Process(), kKimEmail), 0);
  ASSERT_TRUE(mainThread.PumpUntil([&] { return mgr->Active(); }, 10s));
  ASSERT_TRUE(mainThread.PumpUntil([&] { return appLog.Count(kFirstMsgSyncLine) > 0; }, 10s));

  // Traffic: messages announced on the channel while presence changes and
  // profile notices keep the debouncers and the reporter busy.
  TAgentRestClient fill(server.Address(), cTalkHttpPort, "/test/fill");
  ASSERT_TRUE(
      fill.Request(TJson{{"from", kLeeTalkUserId}, {"to", kKimTalkUserId}, {"count", 150}}));
  for (TUserStateType s : {usAway, usBusy, usOnLine}) {
    mgr->SetSendMyState(s);
    server.Noti(R"({"notitype":"pa","synctype":2})");
    server.Noti(R"({"notitype":"im"})");
    mainThread.PumpUntil([] { return false; }, 100ms);
  }
  // The box's sequence numbers count its messages: the last one stored is
  // where the sync ends.
  ASSERT_TRUE(server.Process().WaitFor([](const std::vector<std::string>& l) {
    return CountPrefix(l, "MSG STORED F150 1001 im") == 1;
  }));
  const int64_t last = LastSeqOf(server.Process().Lines(), kKimTalkId);
  // The session records it when the sync that reached it ends.
  EXPECT_TRUE(mainThread.PumpUntil([&] { return LoggedPosition(appLog, "private") >= last; }, 20s))
      << last << " " << LoggedPosition(appLog, "private");
  // A lost connection in the middle of it.
  server.Ctl("drop");
  mainThread.PumpUntil([] { return false; }, 300ms);

  mgr->doLogoutProcess(true);
  EXPECT_FALSE(mgr->Active());
  mgr.reset();
  mainThread.PumpAll();
  EXPECT_EQ(events, 2);
}

// The login button's gateway request runs off the main thread: the call
// returns at once, the answer comes through the main thread's queue, one
// request runs at a time, and a manager that goes ends its request at once.
class TalkMgrLoginRequestRace : public test::HttpPeerTest {
 protected:
  vorel::test::TestDir dir{"talk_mgr_login_request"};
  vorel::THandPumpedInvoker mainThread;
  FakeMainWindow window;
};

TEST_F(TalkMgrLoginRequestRace, TheAnswerComesLaterAndGoesWithTheManager) {
  StartPeer({"delay=200,body={\"result\":18}", "delay=20000"});
  auto mgr = std::make_unique<TTalkMgr>(HeadlessEnv(dir.path().string(), m_Address, &window));
  std::vector<int> results;
  auto record = [&](int aResult) { results.push_back(aResult); };
  ASSERT_TRUE(mgr->requestLoginProcessInit("kim@corp.kr", record));
  // One request at a time: a second one while it runs is refused.
  EXPECT_FALSE(mgr->requestLoginProcessInit("kim@corp.kr", record));
  ASSERT_TRUE(WaitRequest(1));  // on the wire while this thread is free
  EXPECT_TRUE(results.empty());
  ASSERT_TRUE(mainThread.PumpUntil([&] { return !results.empty(); }, 10s));
  EXPECT_EQ(results, std::vector<int>{18});

  // A request the server holds: the manager does not wait for it.
  ASSERT_TRUE(mgr->requestLoginProcessInit("kim@corp.kr", record));
  ASSERT_TRUE(WaitRequest(2));
  const auto start = std::chrono::steady_clock::now();
  mgr.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  mainThread.PumpAll();
  EXPECT_EQ(results, std::vector<int>{18});
}

// The legacy sign-in asks on its own thread, which reads the account store
// while the main thread keeps pumping; its answer is applied on the main
// thread, which joins it. Then a sign-in in flight goes with its manager.
TEST(TalkMgrLegacyRace, SignInOnItsThreadAnswersThroughTheMainThread) {
  vorel::test::TestDir dir("talk_mgr_legacy_race");
  talk::test::TalkServerPeer server;
  ASSERT_TRUE(server.Start({"--login-salt", LoginSalt(), "--user",
                            "talkid=1002;userid=lee2@corp.kr;password=leepw;legacy=1"}));
  vorel::THandPumpedInvoker mainThread;
  FakeMainWindow window;
  auto mgr =
      std::make_unique<TTalkMgr>(HeadlessEnv(dir.path().string(), server.Address(), &window));
  ASSERT_EQ(mgr->doLoginProcessInit("lee2@corp.kr"), 0);
  ASSERT_EQ(mgr->doLoginProcess("", "leepw", mgr->ClientSetting()->FUUID, 0, 0), 0);
  ASSERT_TRUE(mainThread.PumpUntil([&] { return mgr->Active(); }, 10s));
  mgr->doLogoutLegacyProcess(true);
  ASSERT_FALSE(mgr->Active());

  std::optional<bool> ok;
  auto done = [&](bool aOk, const std::string&, bool) { ok = aOk; };
  ASSERT_TRUE(mgr->requestLoginLegacyProcess("lee2@corp.kr", "leepw", true, done));
  EXPECT_FALSE(mgr->requestLoginLegacyProcess("lee2@corp.kr", "leepw", true, done));
  ASSERT_TRUE(mainThread.PumpUntil([&] { return ok.has_value(); }, 10s));
  EXPECT_EQ(ok, std::optional<bool>(true));
  ASSERT_TRUE(mainThread.PumpUntil([&] { return mgr->Active(); }, 10s));
  mgr->doLogoutLegacyProcess(true);

  // Asked again, and the manager goes before the answer is taken: nothing
  // is answered, and nothing waits.
  ok.reset();
  ASSERT_TRUE(mgr->requestLoginLegacyProcess("lee2@corp.kr", "leepw", true, done));
  mgr.reset();
  mainThread.PumpAll();
  EXPECT_FALSE(ok.has_value());
}

}  // namespace
}  // namespace talk
