// The notification channel against the loopback talk server (Beast's
// WebSocket): connection, encrypted notifications, keep-alives and control
// frames, drops and the reconnect schedule, refusals, and teardown.
//
// Waits are scaled through the agent's constants (retry steps at 1/50 of the
// protocol's); timings are checked only as lower bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "comm/agents/client_noti_rcv_agent.h"
#include "tests/comm/noti/talk_server_peer.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/manual_clock.h"

namespace talk {
namespace {

using namespace std::chrono_literals;
using namespace talk::test;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 20s;  // upper bound for a stuck peer, not a speed

TNotiAgentConsts ScaledConsts() {
  TNotiAgentConsts c;
  for (size_t i = 1; i < c.RetryStepDelay.size(); ++i) c.RetryStepDelay[i] /= 50;
  c.WebSock.ConnectTimeout = 3000ms;
  c.WebSock.QuantumHandShake = 20ms;
  c.WebSock.QuantumIdle = 50ms;
  return c;
}

// The session's side, as a fake: it records what the channel reports and
// decides the disconnect action on the main thread, as the session does.
struct FakeSession : INotiChannelHandler {
  void NotiConnected(TClientNotiRcvAgent*) override {
    Active = true;
    ++Connected;
  }
  void NotiDisconnected(TClientNotiRcvAgent*, int32_t aCode) override {
    {
      std::lock_guard<std::mutex> g(M);
      Codes.push_back(aCode);
      Events.push_back("disconnect " + std::to_string(aCode) +
                       (vorel::MainThread().IsMainThread() ? " on main" : " elsewhere"));
    }
    vorel::MainThread().Post(
        [this, aCode] { Actions.push_back(NotiDisconnectAction(aCode, Active)); });
  }
  void NotiReceived(TClientNotiRcvAgent*, const TJson& aJson) override {
    Notis.push_back(aJson);
    std::lock_guard<std::mutex> g(M);
    Events.push_back("noti " + aJson.value("msgtype", aJson.value("notitype", "")));
  }
  void NotiRequireSessKey(TClientNotiRcvAgent*, std::string& aAuth, std::string& aKey) override {
    std::lock_guard<std::mutex> g(M);
    Attempts.push_back(Clock::now());
    aAuth = MakeAuthenticator(Key);
    aKey = Key;
  }
  std::vector<int32_t> CodesNow() {
    std::lock_guard<std::mutex> g(M);
    return Codes;
  }
  std::vector<std::string> EventsNow() {
    std::lock_guard<std::mutex> g(M);
    return Events;
  }
  std::vector<Clock::time_point> AttemptsNow() {
    std::lock_guard<std::mutex> g(M);
    return Attempts;
  }

  std::string Key = kSessKey;
  std::mutex M;
  std::vector<int32_t> Codes;
  std::vector<std::string> Events;  // notifications and disconnects, in order
  std::vector<Clock::time_point> Attempts;
  std::atomic<int> Connected{0};
  bool Active = false;  // main thread
  std::vector<TJson> Notis;
  std::vector<TNotiDisconnectAction> Actions;
};

class NotiChannelTest : public ::testing::Test {
 protected:
  void StartServer(const std::vector<std::string>& aExtra = {}) {
    ASSERT_TRUE(Server.Start(aExtra));
  }
  void MakeAgent(const TNotiAgentConsts& aConsts = ScaledConsts()) {
    Agent = std::make_unique<TClientNotiRcvAgent>(nullptr, kNotiPort, Server.Address(), aConsts);
    Agent->SetTalkID(kTalkID);
    Agent->SetStID(kStID);
    Agent->BindHandler(Session);
  }
  bool PumpUntil(const std::function<bool()>& aPred) { return Main.PumpUntil(aPred, kPatience); }
  void ConnectOnce() {
    MakeAgent();
    Agent->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return Session.Connected >= 1; }));
  }
  // The server's record: every connection it accepted has been closed.
  bool ServerHoldsNoConnection() {
    return Server.Process().WaitFor([](const std::vector<std::string>& aLines) {
      int open = 0;
      for (const auto& l : aLines) {
        if (l.rfind("WS OPEN ", 0) == 0) ++open;
        if (l.rfind("WS CLOSED ", 0) == 0) --open;
      }
      return open == 0;
    });
  }
  // Pumps for a while to see that nothing more happens.
  void PumpFor(std::chrono::milliseconds aTime) {
    Main.PumpUntil([] { return false; }, aTime);
  }

  vorel::THandPumpedInvoker Main;
  TalkServerPeer Server;
  FakeSession Session;
  std::unique_ptr<TClientNotiRcvAgent> Agent;  // freed first
};

TEST_F(NotiChannelTest, DeliversDecryptedNotificationsInOrder) {
  StartServer({"--keepalive-ms", "5"});  // "PING" frames all along
  ConnectOnce();
  EXPECT_TRUE(Agent->Connected());
  ASSERT_EQ(Server.Noti(R"({"notitype":"im","n":1})", 3), 1);
  ASSERT_EQ(Server.Ctl("frag?parts=3&json=" + UrlEncode(R"({"notitype":"al","x":"frag"})")), 1);
  ASSERT_EQ(Server.Ctl("big?size=70000"), 1);  // one frame with a 64-bit length
  std::string longJson = R"({"notitype":"pa","pad":")" + std::string(6000, 'p') + "\"}";
  ASSERT_EQ(Server.Noti(longJson), 1);  // split by the server into 4 KiB frames
  ASSERT_EQ(Server.Ctl("wsping"), 1);
  ASSERT_EQ(Server.Noti("[1,2]"), 1);  // decrypts, but is no object
  // Keys out of alphabetical order, nested too: the session reads them in
  // the order of the wire.
  const std::string last = R"({"notitype":"gw","zeta":{"b":1,"a":[{"y":2,"x":3}]},"last":true})";
  ASSERT_EQ(Server.Noti(last), 1);
  ASSERT_TRUE(
      PumpUntil([&] { return !Session.Notis.empty() && Session.Notis.back().contains("last"); }));
  ASSERT_EQ(Session.Notis.size(), 7u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Session.Notis[static_cast<size_t>(i)]["notitype"], "im");
  EXPECT_EQ(Session.Notis[3]["x"], "frag");
  EXPECT_EQ(Session.Notis[4]["pad"].get<std::string>().size(), 70000u - 26u);
  EXPECT_EQ(Session.Notis[5]["pad"].get<std::string>().size(), 6000u);
  EXPECT_EQ(Session.Notis[6].dump(), last);
  EXPECT_EQ(Session.AttemptsNow().size(), 1u);
  EXPECT_TRUE(Session.CodesNow().empty());
}

TEST_F(NotiChannelTest, ClientDropsKeepAlivesAndControlFrames) {
  StartServer();
  TIndyWebSockClient client(wprRFC6455, kNotiPort, ScaledConsts().WebSock);
  client.SetHostAddr(Server.Address());
  client.SetUri(TClientNotiRcvAgent::MakeNotiPath(kTalkID, kStID, MakeAuthenticator()));
  int ready = 0;
  std::vector<TBytes> payloads;
  std::atomic<int> lastCode{-1};
  client.OnDataFrameReady = [&](TWebSocketClient*) { ++ready; };
  client.OnTextRcv = [&](TWebSocketClient*, const TBytes& d) { payloads.push_back(d); };
  client.OnDisconnect = [&](TWebSocketClient*, int32_t c) { lastCode = c; };
  client.SetActive(true);
  ASSERT_TRUE(client.Connected());
  EXPECT_EQ(client.PeerIP(), Server.Address());
  ASSERT_TRUE(PumpUntil([&] { return ready == 1; }));
  ASSERT_EQ(Server.Ctl("ping"), 1);
  ASSERT_EQ(Server.Ctl("wsping"), 1);
  ASSERT_EQ(Server.Noti(R"({"a":1})", 2), 1);
  ASSERT_TRUE(PumpUntil([&] { return payloads.size() >= 2; }));
  PumpFor(100ms);
  ASSERT_EQ(payloads.size(), 2u);
  for (const auto& p : payloads) {
    TBytes plain = vorel::TVorelCryptoFmx::AES128CBC_DecryptNonBase64(p, kSessKey);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), R"({"a":1})");
  }
  // The server's close frame ends the connection from the client's side.
  ASSERT_EQ(Server.Ctl("close"), 1);
  ASSERT_TRUE(PumpUntil([&] { return !client.Active(); }));
  EXPECT_EQ(lastCode.load(), 101);  // the status of the last handshake reply
  EXPECT_FALSE(client.Connected());
  EXPECT_TRUE(client.PeerIP().empty());
  EXPECT_TRUE(Server.Process().WaitForLine("WS CLOSED 1"));
}

TEST_F(NotiChannelTest, ReconnectsAtOnceAfterADropOrCloseFrame) {
  StartServer();
  ConnectOnce();
  ASSERT_EQ(Server.Ctl("drop"), 1);
  ASSERT_TRUE(PumpUntil([&] { return Session.Connected >= 2; }));
  ASSERT_EQ(Server.Ctl("close"), 1);
  ASSERT_TRUE(PumpUntil([&] { return Session.Connected >= 3; }));
  EXPECT_EQ(Session.CodesNow(), (std::vector<int32_t>{101, 101}));
  EXPECT_EQ(Session.AttemptsNow().size(), 3u);
  ASSERT_TRUE(PumpUntil([&] { return Session.Actions.size() == 2; }));
  EXPECT_EQ(Session.Actions[0], TNotiDisconnectAction::ndaNone);
  // Notifications flow on the new connection.
  ASSERT_EQ(Server.Noti(R"({"notitype":"im"})"), 1);
  ASSERT_TRUE(PumpUntil([&] { return Session.Notis.size() == 1; }));
}

TEST_F(NotiChannelTest, NotificationsBeforeACloseReachTheSessionBeforeTheDisconnect) {
  StartServer();
  ConnectOnce();
  // Another device asks this one to log out, and the server closes the
  // channel right behind it. The main thread is not pumped until the
  // connection has ended, so the receive thread has read both by then.
  ASSERT_EQ(Server.Noti(R"({"notitype":"cm","msgtype":"cls"})"), 1);
  ASSERT_EQ(Server.Ctl("close"), 1);
  ASSERT_TRUE(Server.Process().WaitForLine("WS CLOSED 1"));
  ASSERT_TRUE(PumpUntil([&] { return Session.EventsNow().size() >= 2; }));
  const auto events = Session.EventsNow();
  EXPECT_EQ(events[0], "noti cls");
  EXPECT_EQ(events[1], "disconnect 101 on main");
  // The reconnect that follows the loss still comes.
  ASSERT_TRUE(PumpUntil([&] { return Session.Connected >= 2; }));
}

TEST_F(NotiChannelTest, RetriesOnTheStepScheduleWhileTheServerIsDown) {
  StartServer();
  ConnectOnce();
  Server.Stop();
  ASSERT_TRUE(PumpUntil([&] { return Session.AttemptsNow().size() >= 6; }));
  ASSERT_TRUE(Server.Restart());
  ASSERT_TRUE(PumpUntil([&] { return Session.Connected >= 2; }));
  auto at = Session.AttemptsNow();
  const auto& steps = ScaledConsts().RetryStepDelay;
  // at[1] is the immediate attempt after the loss; then steps 1, 2, 3, 4.
  for (size_t i = 2; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(at[i] - at[i - 1], std::chrono::milliseconds(steps[i - 1]));
  }
  EXPECT_EQ(Agent->RetryStep(), 0);
}

TEST_F(NotiChannelTest, RefusalWith401MakesNoNewAttemptUntilSignalled) {
  StartServer();
  ConnectOnce();
  ASSERT_EQ(Server.Ctl("refuse?status=401"), 0);
  ASSERT_EQ(Server.Ctl("drop"), 1);
  ASSERT_TRUE(PumpUntil([&] { return Session.Actions.size() == 2; }));
  EXPECT_EQ(Session.CodesNow(), (std::vector<int32_t>{101, 401}));
  EXPECT_EQ(Session.Actions[1], TNotiDisconnectAction::ndaDeviceLogout);
  PumpFor(500ms);  // far beyond every scaled step
  EXPECT_EQ(Session.AttemptsNow().size(), 2u);
  EXPECT_FALSE(Agent->Connected());
  // Only a signal brings the channel back.
  Agent->SetConnectedSignal();
  ASSERT_TRUE(PumpUntil([&] { return Session.Connected >= 2; }));
  EXPECT_EQ(Session.AttemptsNow().size(), 3u);
}

TEST_F(NotiChannelTest, ServerErrorsAreRetriedOnTheScheduleWithoutLogout) {
  StartServer();
  ConnectOnce();
  ASSERT_EQ(Server.Ctl("refuse?status=503&n=3"), 0);
  ASSERT_EQ(Server.Ctl("drop"), 1);
  ASSERT_TRUE(PumpUntil([&] { return Session.Connected >= 2; }));
  EXPECT_EQ(Session.CodesNow(), (std::vector<int32_t>{101, 503, 503, 503}));
  ASSERT_TRUE(PumpUntil([&] { return Session.Actions.size() == 4; }));
  for (auto a : Session.Actions) EXPECT_EQ(a, TNotiDisconnectAction::ndaNone);
  auto at = Session.AttemptsNow();
  ASSERT_EQ(at.size(), 5u);
  const auto& steps = ScaledConsts().RetryStepDelay;
  for (size_t i = 3; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(at[i] - at[i - 1], std::chrono::milliseconds(steps[i - 2]));
  }
  EXPECT_GE(at[2] - at[1], std::chrono::milliseconds(steps[1]));
}

TEST_F(NotiChannelTest, WrongKeyBeforeTheFirstConnectionForgetsTheSession) {
  StartServer();
  Session.Key = "fedcba9876543210";
  MakeAgent();
  Agent->SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return Session.Actions.size() == 1; }));
  EXPECT_EQ(Session.Actions[0], TNotiDisconnectAction::ndaForgetSession);
  EXPECT_EQ(Session.CodesNow(), (std::vector<int32_t>{401}));
  EXPECT_TRUE(Server.Process().WaitFor([](const std::vector<std::string>& aLines) {
    for (const auto& l : aLines)
      if (l.rfind("WS AUTH FAILED authenticator", 0) == 0) return true;
    return false;
  }));
  PumpFor(300ms);
  EXPECT_EQ(Session.AttemptsNow().size(), 1u);
}

TEST_F(NotiChannelTest, UnansweredHandshakeTimesOutAndReconnects) {
  StartServer();
  auto c = ScaledConsts();
  c.WebSock.HandShakeTimeout = 1500ms;
  MakeAgent(c);
  Agent->SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return Session.Connected >= 1; }));
  ASSERT_EQ(Server.Ctl("stall"), 0);
  ASSERT_EQ(Server.Ctl("drop"), 1);
  // The drop is reported on the main thread, which then wakes the control
  // thread for the attempt that the server stalls.
  ASSERT_TRUE(PumpUntil([&] { return Server.Process().HasLine("WS STALLED"); }));
  ASSERT_TRUE(PumpUntil([&] { return Session.Connected >= 2; }));
  auto codes = Session.CodesNow();
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[0], 101);
  EXPECT_EQ(codes[1], 0);  // no reply came
}

TEST_F(NotiChannelTest, DeactivationDuringAStalledHandshakeJoinsEverything) {
  StartServer();
  ASSERT_EQ(Server.Ctl("stall"), 0);
  auto c = ScaledConsts();
  c.WebSock.HandShakeTimeout = 60s;
  c.WebSock.QuantumHandShake = 10s;  // the receive thread sits in a long wait
  MakeAgent(c);
  Agent->SetActive(true);
  ASSERT_TRUE(Server.Process().WaitForLine("WS STALLED"));
  const auto t0 = Clock::now();
  Agent->SetActive(false);
  EXPECT_LT(Clock::now() - t0, 10s);  // woken by the socket shutdown, not the wait
  EXPECT_TRUE(Server.Process().WaitForLine("WS STALL ENDED"));  // the socket was closed
  Agent.reset();
}

TEST_F(NotiChannelTest, ForceReconnectSparesAYoungConnection) {
  vorel::ManualClock clock(std::chrono::system_clock::now());
  vorel::ScopedClock installed(clock);
  StartServer();
  TNotiAgentConsts c;  // the protocol's values, on the manual clock
  MakeAgent(c);
  Agent->SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return Session.Connected >= 1; }));
  clock.Advance(15s);
  Agent->forceReconnect();
  PumpFor(200ms);
  EXPECT_EQ(Session.AttemptsNow().size(), 1u);
  EXPECT_TRUE(Agent->Connected());
  clock.Advance(10s);
  Agent->forceReconnect();
  ASSERT_TRUE(PumpUntil([&] { return Session.Connected >= 2; }));
  EXPECT_EQ(Session.AttemptsNow().size(), 2u);
  Agent.reset();
}

// Where the channel's threads meet: the receive thread ending a connection,
// the control thread making attempts, and the main thread signalling,
// forcing reconnects, deactivating and pumping the queued payloads.
class NotiChannelRace : public NotiChannelTest {};

TEST_F(NotiChannelRace, DropsAndSignalsWhileNotificationsFlow) {
  StartServer({"--keepalive-ms", "5"});
  ConnectOnce();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_GE(Server.Noti(R"({"notitype":"im"})", 5), 0);
    ASSERT_GE(Server.Ctl(round % 2 == 0 ? "drop" : "close"), 0);
    Agent->SetConnectedSignal();
    Agent->forceReconnect();
    ASSERT_TRUE(PumpUntil([&] { return Session.Connected >= round + 2; }));
  }
  // Each loss was reported once, on the main thread.
  for (const auto& e : Session.EventsNow()) {
    if (e.rfind("disconnect", 0) == 0) {
      EXPECT_EQ(e, "disconnect 101 on main");
    }
  }
  Agent->SetActive(false);
  Main.PumpAll();
  EXPECT_FALSE(Agent->Connected());
  EXPECT_TRUE(ServerHoldsNoConnection());
}

TEST_F(NotiChannelRace, DeactivationWhileTheReceiveThreadEnds) {
  StartServer();
  ConnectOnce();
  // The close and the deactivation race: the receive thread's queued
  // clean-up must find the client already inactive.
  ASSERT_EQ(Server.Ctl("close"), 1);
  Agent->SetActive(false);
  Main.PumpAll();
  EXPECT_FALSE(Agent->Connected());
  EXPECT_TRUE(ServerHoldsNoConnection());
  // The agent comes back with a new control thread.
  Agent->SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return Session.Connected >= 2; }));
  ASSERT_EQ(Server.Noti(R"({"notitype":"im","n":2})"), 1);
  ASSERT_TRUE(PumpUntil([&] { return !Session.Notis.empty(); }));
  Agent.reset();  // joins every thread with a connection up
  Main.PumpAll();
}

}  // namespace
}  // namespace talk
