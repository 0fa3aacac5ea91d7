// libhalvex.so loaded with dlopen and driven through its C interface against
// the loopback telephony event server (tests/peers/telephony_event_server).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "telephony/halvex.h"
#include "tests/support/peer_process.h"

namespace {

using namespace std::chrono_literals;
using vorel::test::PeerProcess;

constexpr const char* kPort = "7700";  // the peer's standard port

// The C interface, looked up by name as a host without our headers' linkage would.
struct THalvexLib {
  void* handle = nullptr;
#define HALVEX_FN(name) decltype(&::name) name = nullptr
  HALVEX_FN(halvex_default_settings);
  HALVEX_FN(halvex_configure);
  HALVEX_FN(halvex_create);
  HALVEX_FN(halvex_release);
  HALVEX_FN(halvex_can_unload_now);
  HALVEX_FN(halvex_event_fd);
  HALVEX_FN(halvex_dispatch);
  HALVEX_FN(halvex_connect_server);
  HALVEX_FN(halvex_get_log_message);
  HALVEX_FN(halvex_is_connected);
  HALVEX_FN(halvex_disconnect_server);
  HALVEX_FN(halvex_click2call);
  HALVEX_FN(halvex_set_log_mode);
  HALVEX_FN(halvex_set_encryption);
  HALVEX_FN(halvex_send_sip_command);
  HALVEX_FN(halvex_set_use_mode);
  HALVEX_FN(halvex_connect_tray);
  HALVEX_FN(halvex_enc_connect_server);
  HALVEX_FN(halvex_get_enc_str);
  HALVEX_FN(halvex_free_string);
  HALVEX_FN(halvex_get_dispid);
  HALVEX_FN(halvex_invoke);
  HALVEX_FN(halvex_variant_clear);
  HALVEX_FN(halvex_get_interface_safety_options);
  HALVEX_FN(halvex_set_interface_safety_options);
#undef HALVEX_FN

  bool Load() {
    handle = dlopen(HALVEX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    bool ok = true;
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
      ok = ok && fn;
    };
#define HALVEX_GET(name) get(name, #name)
    HALVEX_GET(halvex_default_settings);
    HALVEX_GET(halvex_configure);
    HALVEX_GET(halvex_create);
    HALVEX_GET(halvex_release);
    HALVEX_GET(halvex_can_unload_now);
    HALVEX_GET(halvex_event_fd);
    HALVEX_GET(halvex_dispatch);
    HALVEX_GET(halvex_connect_server);
    HALVEX_GET(halvex_get_log_message);
    HALVEX_GET(halvex_is_connected);
    HALVEX_GET(halvex_disconnect_server);
    HALVEX_GET(halvex_click2call);
    HALVEX_GET(halvex_set_log_mode);
    HALVEX_GET(halvex_set_encryption);
    HALVEX_GET(halvex_send_sip_command);
    HALVEX_GET(halvex_set_use_mode);
    HALVEX_GET(halvex_connect_tray);
    HALVEX_GET(halvex_enc_connect_server);
    HALVEX_GET(halvex_get_enc_str);
    HALVEX_GET(halvex_free_string);
    HALVEX_GET(halvex_get_dispid);
    HALVEX_GET(halvex_invoke);
    HALVEX_GET(halvex_variant_clear);
    HALVEX_GET(halvex_get_interface_safety_options);
    HALVEX_GET(halvex_set_interface_safety_options);
#undef HALVEX_GET
    return ok;
  }
  ~THalvexLib() {
    if (handle) dlclose(handle);
  }
};

// What the host saw, and on which thread.
struct TEvent {
  std::string name;
  std::string a, b;
  std::thread::id thread;
};

class HalvexAbiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Lib.Load()) << dlerror();
    char tmpl[] = "/tmp/halvex_abi_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_LogDir = tmpl;
  }

  void TearDown() override {
    if (m_Ctrl) m_Lib.halvex_release(m_Ctrl);
    if (m_Peer) m_Peer->Stop();
    std::filesystem::remove_all(m_LogDir);
  }

  // Starts the peer with `steps` (and extra options), then creates the control
  // with short waits so that the tests run in milliseconds (unless `create`
  // is false: a further peer for the same control).
  void StartPeer(const std::vector<std::string>& steps, bool plain = false,
                 const std::vector<std::string>& extra = {}, bool create = true) {
    m_Peer = vorel::test::StartPeerOnLoopback(
        TELEPHONY_PEER_PATH,
        [&](const std::string& address) {
          std::vector<std::string> args = {"--address", address,         "--port",
                                           kPort,       "--deadline-ms", "20000"};
          if (plain) args.push_back("--plain");
          args.insert(args.end(), extra.begin(), extra.end());
          for (const auto& s : steps) {
            args.push_back("--step");
            args.push_back(s);
          }
          return args;
        },
        m_Address);
    ASSERT_TRUE(m_Peer) << "no loopback address could be bound";
    if (create) CreateControl();
  }

  void CreateControl() {
    static const halvex_events events = {
        this,
        [](void* c, const char* s) { Self(c)->Record("Ring", s); },
        [](void* c, const char* s) { Self(c)->Record("ChannelList", s); },
        [](void* c, const char* s) { Self(c)->Record("ChannelOut", s); },
        [](void* c) { Self(c)->Record("NetworkError", ""); },
        [](void* c, const char* s) { Self(c)->Record("LoginResult", s); },
        [](void* c, const char* s) { Self(c)->Record("CommandResult", s); },
        [](void* c, const char* n, const char* v) { Self(c)->Record("Etc", n, v); },
    };
    halvex_events mine = events;
    mine.context = this;
    m_Ctrl = m_Lib.halvex_create(&mine);
    ASSERT_NE(m_Ctrl, nullptr);
    Configure([](halvex_settings&) {});
  }

  // Short waits so that the tests run in milliseconds; `tweak` changes more.
  void Configure(const std::function<void(halvex_settings&)>& tweak) {
    halvex_settings s;
    m_Lib.halvex_default_settings(&s);
    s.log_folder = m_LogDir.c_str();
    s.event_delay_ms = 1;
    s.stop_wait_ms = 200;
    tweak(s);
    ASSERT_EQ(m_Lib.halvex_configure(m_Ctrl, &s), HALVEX_S_OK);
  }

  static HalvexAbiTest* Self(void* c) { return static_cast<HalvexAbiTest*>(c); }
  void Record(const char* name, const char* a, const char* b = "") {
    m_Events.push_back({name, a, b, std::this_thread::get_id()});
    if (std::string(name) == "NetworkError" && m_OnNetworkError) m_OnNetworkError();
  }

  // The host's loop: poll the event descriptor, dispatch, until `done`.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      pollfd p{m_Lib.halvex_event_fd(m_Ctrl), POLLIN, 0};
      if (poll(&p, 1, 20) > 0) m_Lib.halvex_dispatch(m_Ctrl);
    }
    return true;
  }
  bool PumpUntilEvent(const std::string& name, std::size_t count = 1) {
    return PumpUntil([&] { return Count(name) >= count; });
  }
  std::size_t Count(const std::string& name) const {
    return static_cast<std::size_t>(std::count_if(m_Events.begin(), m_Events.end(),
                                                  [&](const TEvent& e) { return e.name == name; }));
  }
  std::vector<TEvent> Named(const std::string& name) const {
    std::vector<TEvent> out;
    for (const auto& e : m_Events)
      if (e.name == name) out.push_back(e);
    return out;
  }

  std::string Status() {
    char* s = m_Lib.halvex_get_log_message(m_Ctrl);
    std::string out = s ? s : "";
    m_Lib.halvex_free_string(s);
    return out;
  }
  // The peer's output arrives through a pipe and may trail the control's events.
  bool WaitReceived(const std::string& line, std::size_t count = 1) {
    return m_Peer->WaitFor([&](const std::vector<std::string>& lines) {
      return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "RECV " + line)) >=
             count;
    });
  }
  std::size_t Received(const std::string& line) const {
    auto lines = m_Peer->Lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "RECV " + line));
  }
  bool Connect(const char* user = "u", const char* password = "p") {
    return m_Lib.halvex_connect_server(m_Ctrl, m_Address.c_str(), kPort, user, password) == 1;
  }

  THalvexLib m_Lib;
  std::unique_ptr<PeerProcess> m_Peer;
  std::string m_Address;
  std::string m_LogDir;
  halvex_ctrl* m_Ctrl = nullptr;
  std::vector<TEvent> m_Events;
  std::function<void()> m_OnNetworkError;
};

TEST_F(HalvexAbiTest, NewControlStateAndModuleLifetime) {
  EXPECT_EQ(m_Lib.halvex_can_unload_now(), 1);
  CreateControl();
  EXPECT_EQ(m_Lib.halvex_can_unload_now(), 0);
  EXPECT_EQ(Status(), "NONE");
  EXPECT_EQ(m_Lib.halvex_is_connected(m_Ctrl), 0);
  m_Lib.halvex_click2call(m_Ctrl, "u", "012", "c");
  EXPECT_EQ(Status(), "NOT CONNECTED");
  m_Lib.halvex_release(m_Ctrl);
  m_Ctrl = nullptr;
  EXPECT_EQ(m_Lib.halvex_can_unload_now(), 1);
}

// The main road, scrambled as by default: login, click-to-dial, every kind of
// event on the host thread, and the goodbye.
TEST_F(HalvexAbiTest, LogsInDialsFiresEveryEventOnTheHostThreadAndSaysBye) {
  StartPeer({"wait:CLIENT_u_p", "send:LOGINRESULT|OK|u|", "wait:CMD|CLICKDIAL|u,012,c",
             "send:RESULT:OK dialled", "send:RINGEVENT|7|200|", "send:CHANNELLIST|a|b",
             "send:CHANNELOUT|c|d", "send:MEMBERSTAUS|u|busy", "send+split:CMDRESULT|x|y",
             "wait:Bye.", "waiteof"});
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Status(), "CONNECTION SUCCESSED");
  EXPECT_EQ(m_Lib.halvex_is_connected(m_Ctrl), 1);
  ASSERT_TRUE(PumpUntilEvent("LoginResult"));
  m_Lib.halvex_click2call(m_Ctrl, "u", "012", "c");
  ASSERT_TRUE(PumpUntilEvent("Etc", 2));

  EXPECT_TRUE(WaitReceived("CLIENT_u_p"));
  EXPECT_TRUE(WaitReceived("CMD|CLICKDIAL|u,012,c"));
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& e : m_Events) {
    seen.emplace_back(e.name, e.b.empty() ? e.a : e.a + "," + e.b);
    EXPECT_EQ(e.thread, std::this_thread::get_id()) << e.name;
  }
  std::vector<std::pair<std::string, std::string>> expected = {
      {"LoginResult", "LOGINRESULT|OK|u|"}, {"CommandResult", "RESULT:OK dialled"},
      {"Ring", "RINGEVENT|7|200|"},         {"ChannelList", "CHANNELLIST|a|b"},
      {"ChannelOut", "CHANNELOUT|c|d"},     {"Etc", "ETC,MEMBERSTAUS|u|busy"},
      {"Etc", "ETC,CMDRESULT|x|y"},
  };
  EXPECT_EQ(seen, expected);

  // A second connect while connected sends nothing.
  EXPECT_TRUE(Connect());
  EXPECT_EQ(Status(), "CONNECTED ALREADY");

  // "Bye." once from DisconnectServer and once from stopping the thread; the
  // server stays silent, so the thread is stopped after its wait and no
  // network error is reported for a goodbye.
  m_Lib.halvex_disconnect_server(m_Ctrl);
  EXPECT_EQ(m_Lib.halvex_is_connected(m_Ctrl), 0);
  ASSERT_TRUE(m_Peer->WaitForLine("EOF"));
  EXPECT_EQ(Received("Bye."), 2u);
  EXPECT_EQ(Received("CLIENT_u_p"), 1u);
  PumpUntil([] { return false; }, 50ms);
  EXPECT_EQ(Count("NetworkError"), 0u);
}

// Plain lines with every line end, split writes and an overlong line.
TEST_F(HalvexAbiTest, ReadsPlainLinesWithEveryEndingAndCutsLongOnes) {
  std::string longLine = "RINGEVENT|" + std::string(2990, 'x');
  StartPeer({"wait:CONN", "send+crlf:RESULT:crlf", "send+cr:RESULT:cr", "send+nul:RESULT:nul",
             "send+split:RESULT:split", "send:" + longLine, "send+crlf:ETC|\xC7\xD1|",
             "wait:CMD|CLICKDIAL|u,012,c", "close"},
            true);
  m_Lib.halvex_set_encryption(m_Ctrl, 0);
  ASSERT_EQ(m_Lib.halvex_connect_tray(m_Ctrl, m_Address.c_str(), kPort), 1);
  ASSERT_TRUE(PumpUntilEvent("Etc", 3));
  std::vector<std::string> results;
  for (const auto& e : Named("CommandResult")) results.push_back(e.a);
  EXPECT_EQ(results,
            (std::vector<std::string>{"RESULT:crlf", "RESULT:cr", "RESULT:nul", "RESULT:split"}));
  auto etc = Named("Etc");
  ASSERT_EQ(etc.size(), 3u);
  // 2047 bytes: a ring event record cut before its second bar, so a general
  // event; then the rest of the line; then the server's CP949 text as UTF-8.
  EXPECT_EQ(etc[0].b, longLine.substr(0, 2047));
  EXPECT_EQ(etc[1].b, longLine.substr(2047));
  EXPECT_EQ(etc[2].b, "ETC|한|");
  EXPECT_EQ(Count("Ring"), 0u);

  m_Lib.halvex_click2call(m_Ctrl, "u", "012", "c");
  ASSERT_TRUE(PumpUntilEvent("NetworkError"));
  ASSERT_TRUE(m_Peer->WaitForLine("CLOSED"));
  EXPECT_EQ(Received("CONN"), 1u);
  EXPECT_EQ(Received("CMD|CLICKDIAL|u,012,c"), 1u);
}

// The server half-closes: the control probes with the plain "CHECK SERVER",
// gives up after a bounded number of probes, reports a network error, and a
// quick reconnect works.
TEST_F(HalvexAbiTest, HalfCloseProbesThenReportsNetworkErrorAndReconnects) {
  StartPeer({"wait:CLIENT_u_p", "halfclose", "wait:CHECK SERVER", "waiteof", "next",
             "wait:CLIENT_u_p", "send:LOGINRESULT|again|", "waiteof"});
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(PumpUntilEvent("NetworkError"));
  EXPECT_EQ(m_Lib.halvex_is_connected(m_Ctrl), 0);
  ASSERT_TRUE(m_Peer->WaitForLine("EOF"));
  std::size_t probes = Received("CHECK SERVER");
  EXPECT_GE(probes, 1u);
  EXPECT_LE(probes, 3u);
  m_Lib.halvex_click2call(m_Ctrl, "u", "1", "c");
  EXPECT_EQ(Status(), "NOT CONNECTED");

  ASSERT_TRUE(Connect());
  ASSERT_TRUE(PumpUntilEvent("LoginResult"));
  EXPECT_EQ(Named("LoginResult")[0].a, "LOGINRESULT|again|");
  EXPECT_EQ(m_Lib.halvex_is_connected(m_Ctrl), 1);
  EXPECT_TRUE(WaitReceived("CLIENT_u_p", 2));
}

// A host that reconnects from inside the network-error event: the ended
// connection's thread has closed its own socket already and leaves the new
// one alone.
TEST_F(HalvexAbiTest, ReconnectFromTheNetworkErrorEventKeepsTheNewSocket) {
  StartPeer({"wait:CLIENT_u_p", "reset", "next", "wait:CLIENT_u_p", "send:LOGINRESULT|again|",
             "wait:CMD|CLICKDIAL|u,1,c", "send:RESULT:dialled", "waiteof"});
  int reconnected = -1;
  m_OnNetworkError = [&] { reconnected = Connect() ? 1 : 0; };
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(PumpUntilEvent("LoginResult"));
  EXPECT_EQ(reconnected, 1);
  m_Lib.halvex_click2call(m_Ctrl, "u", "1", "c");
  ASSERT_TRUE(PumpUntilEvent("CommandResult"));
  EXPECT_EQ(m_Lib.halvex_is_connected(m_Ctrl), 1);
  EXPECT_EQ(Count("NetworkError"), 1u);
}

// A server that stops reading: the send that cannot go out fails within the
// send time-out however many pieces the socket took, the status says "SEND
// ERROR", and the connection is dropped (the host hears of it as of any lost
// connection), so that no further call waits out the time-out again.
TEST_F(HalvexAbiTest, StalledServerFailsTheSendInTimeAndDropsTheConnection) {
  StartPeer({"wait:CONN", "stopread", "sleep:15000"}, true);
  constexpr auto kTimeout = 400ms;
  Configure([&](halvex_settings& s) { s.send_timeout_ms = kTimeout.count(); });
  m_Lib.halvex_set_encryption(m_Ctrl, 0);
  ASSERT_TRUE(m_Lib.halvex_connect_tray(m_Ctrl, m_Address.c_str(), kPort));
  ASSERT_TRUE(WaitReceived("CONN"));
  std::string line(1022, 'x');
  int sent = 0;
  auto slowest = 0ms;
  while (Status() != "SEND ERROR" && sent < 200000) {
    const auto start = std::chrono::steady_clock::now();
    m_Lib.halvex_send_sip_command(m_Ctrl, line.c_str());
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start));
    ++sent;
  }
  ASSERT_EQ(Status(), "SEND ERROR");
  // The time-out holds for the line as a whole (a per-call time-out doubled
  // it when the line went out in two pieces); the margin is for a loaded
  // machine.
  EXPECT_LT(slowest, kTimeout + kTimeout / 2);
  EXPECT_EQ(m_Lib.halvex_is_connected(m_Ctrl), 0);
  ASSERT_TRUE(PumpUntilEvent("NetworkError"));
  EXPECT_EQ(Status(), "SEND ERROR");
  EXPECT_EQ(Count("NetworkError"), 1u);
  // The next call is refused at once instead of waiting for the server.
  const auto start = std::chrono::steady_clock::now();
  m_Lib.halvex_send_sip_command(m_Ctrl, line.c_str());
  EXPECT_LT(std::chrono::steady_clock::now() - start, kTimeout / 2);
  EXPECT_EQ(Status(), "NOT CONNECTED");
  // The reconnect rules are those of any lost connection.
  m_Peer->Stop();
  StartPeer({"wait:CONN", "send:RESULT:again", "waiteof"}, true, {}, false);
  ASSERT_TRUE(m_Lib.halvex_connect_tray(m_Ctrl, m_Address.c_str(), kPort));
  EXPECT_EQ(Status(), "CONNECTION SUCCESSED");
  EXPECT_TRUE(PumpUntilEvent("CommandResult"));
}

// A server that closes or resets ends the connection with one network error.
TEST_F(HalvexAbiTest, ServerCloseOrResetReportsOneNetworkError) {
  for (const char* end : {"close", "reset"}) {
    SCOPED_TRACE(end);
    StartPeer({"wait:CLIENT_u_p", "send:LOGINRESULT|OK|", end});
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(PumpUntilEvent("NetworkError"));
    PumpUntil([] { return false; }, 50ms);
    EXPECT_EQ(Count("NetworkError"), 1u);
    EXPECT_EQ(Count("LoginResult"), 1u);
    EXPECT_EQ(m_Lib.halvex_is_connected(m_Ctrl), 0);
    m_Lib.halvex_release(m_Ctrl);
    m_Ctrl = nullptr;
    m_Peer->Stop();
    m_Events.clear();
  }
}

TEST_F(HalvexAbiTest, UseModeZeroSendsChannelLinesAsGeneralEvents) {
  StartPeer({"wait:CLIENT_u_p", "send:CHANNELLIST|a|b", "send:CHANNELOUT|a|b", "waiteof"});
  m_Lib.halvex_set_use_mode(m_Ctrl, 0);
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(PumpUntilEvent("Etc", 2));
  EXPECT_EQ(Named("Etc")[0].b, "CHANNELLIST|a|b");
  EXPECT_EQ(Named("Etc")[1].b, "CHANNELOUT|a|b");
  EXPECT_EQ(Count("ChannelList") + Count("ChannelOut"), 0u);
}

// An installation with its own key table talks to a server with the same.
TEST_F(HalvexAbiTest, CustomKeyTableMatchesTheServers) {
  StartPeer({"wait:CLIENT_u_p", "send:LOGINRESULT|OK|", "waiteof"}, false,
            {"--key-table", "9876543219"});
  Configure([](halvex_settings& s) {
    const unsigned char keys[10] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 9};
    std::copy(keys, keys + 10, s.key_table);
  });
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(PumpUntilEvent("LoginResult"));
  EXPECT_EQ(Named("LoginResult")[0].a, "LOGINRESULT|OK|");
  EXPECT_TRUE(WaitReceived("CLIENT_u_p"));

  halvex_settings bad;
  m_Lib.halvex_default_settings(&bad);
  EXPECT_EQ(m_Lib.halvex_configure(m_Ctrl, &bad), HALVEX_E_FAIL);  // while connected
  m_Lib.halvex_disconnect_server(m_Ctrl);
  bad.key_table[3] = 0;
  EXPECT_EQ(m_Lib.halvex_configure(m_Ctrl, &bad), HALVEX_E_INVALIDARG);
  m_Lib.halvex_default_settings(&bad);
  bad.code_page = "NO-SUCH-CODEPAGE";
  EXPECT_EQ(m_Lib.halvex_configure(m_Ctrl, &bad), HALVEX_E_INVALIDARG);
}

// Host text with a line end would put a second command on the wire.
TEST_F(HalvexAbiTest, RefusesLineBreaksInHostText) {
  StartPeer({"wait:MARK", "waiteof"}, true);
  m_Lib.halvex_set_encryption(m_Ctrl, 0);
  EXPECT_EQ(m_Lib.halvex_connect_server(m_Ctrl, m_Address.c_str(), kPort, "u\nCMD|X|", "p"), 0);
  EXPECT_EQ(Status(), "ENCODING ERROR");
  EXPECT_EQ(m_Lib.halvex_is_connected(m_Ctrl), 0);
  ASSERT_TRUE(m_Lib.halvex_connect_tray(m_Ctrl, m_Address.c_str(), kPort));
  for (const char* text : {"A\nB", "A\rB"}) {
    m_Lib.halvex_send_sip_command(m_Ctrl, text);
    EXPECT_EQ(Status(), "ENCODING ERROR");
  }
  m_Lib.halvex_click2call(m_Ctrl, "u", "012\r\nCMD|HANGUP|all", "c");
  EXPECT_EQ(Status(), "ENCODING ERROR");
  // Too long for the server's line buffer once on the wire.
  m_Lib.halvex_send_sip_command(m_Ctrl, std::string(1023, 'x').c_str());
  EXPECT_EQ(Status(), "ENCODING ERROR");
  m_Lib.halvex_send_sip_command(m_Ctrl, std::string(1022, 'x').c_str());
  ASSERT_TRUE(WaitReceived(std::string(1022, 'x')));
  m_Lib.halvex_send_sip_command(m_Ctrl, "MARK");
  ASSERT_TRUE(m_Peer->WaitForLine("RECV MARK"));
  auto lines = m_Peer->Lines();
  auto recv = std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("RECV "); });
  EXPECT_EQ(recv, 3);  // CONN, the longest line, MARK
}

TEST_F(HalvexAbiTest, KoreanTextGoesOutInTheServerCodePage) {
  StartPeer({"wait:MARK", "waiteof"}, true);
  m_Lib.halvex_set_encryption(m_Ctrl, 0);
  ASSERT_TRUE(m_Lib.halvex_connect_tray(m_Ctrl, m_Address.c_str(), kPort));
  m_Lib.halvex_send_sip_command(m_Ctrl, "CMD|MEMO|한글");
  m_Lib.halvex_send_sip_command(m_Ctrl, "MARK");
  ASSERT_TRUE(m_Peer->WaitForLine("RECV MARK"));
  EXPECT_EQ(Received("CMD|MEMO|\\xC7\\xD1\\xB1\\xDB"), 1u);
}

// EncConnectServer and GetEncStr stay reachable by number.
TEST_F(HalvexAbiTest, LateBindingReachesEveryMethodByDispid) {
  StartPeer({"wait:CLIENT_u_p", "send:LOGINRESULT|OK|", "waiteof"});
  EXPECT_EQ(m_Lib.halvex_get_dispid("EncConnectServer"), HALVEX_DISPID_ENCCONNECTSERVER);
  EXPECT_EQ(m_Lib.halvex_get_dispid("getencstr"), HALVEX_DISPID_GETENCSTR);
  EXPECT_EQ(m_Lib.halvex_get_dispid("Nothing"), -1);

  auto str = [](const char* s) { return halvex_variant{HALVEX_VT_STR, 0, 0, s}; };
  auto encStr = [&](const std::string& text) {
    halvex_variant arg = str(text.c_str()), result{};
    EXPECT_EQ(m_Lib.halvex_invoke(m_Ctrl, 12, &arg, 1, &result), HALVEX_S_OK);
    EXPECT_EQ(result.vt, HALVEX_VT_STR);
    std::string out = result.strVal ? result.strVal : "";
    m_Lib.halvex_variant_clear(&result);
    return out;
  };
  EXPECT_EQ(encStr("abc"), "VlBJYQ==");
  std::string address = encStr(m_Address), port = encStr(kPort);

  // A stray character: the lenient decoders would still find the peer's
  // port, but a text that is not what GetEncStr makes is refused, unused.
  std::string strayPort = port + "*";
  halvex_variant result{};
  halvex_variant badArgs[] = {str(address.c_str()), str(strayPort.c_str()), str("u"), str("p")};
  EXPECT_EQ(m_Lib.halvex_invoke(m_Ctrl, 11, badArgs, 4, &result), HALVEX_S_OK);
  EXPECT_EQ(result.vt, HALVEX_VT_BOOL);
  EXPECT_EQ(result.boolVal, 0);
  EXPECT_EQ(Status(), "DECODING ERROR");
  EXPECT_FALSE(m_Peer->HasLine("ACCEPT 1"));

  halvex_variant args[] = {str(address.c_str()), str(port.c_str()), str("u"), str("p")};
  EXPECT_EQ(m_Lib.halvex_invoke(m_Ctrl, 11, args, 4, &result), HALVEX_S_OK);
  EXPECT_EQ(result.boolVal, 1);
  ASSERT_TRUE(PumpUntilEvent("LoginResult"));
  EXPECT_TRUE(WaitReceived("CLIENT_u_p"));

  EXPECT_EQ(m_Lib.halvex_invoke(m_Ctrl, 3, nullptr, 0, &result), HALVEX_S_OK);
  EXPECT_EQ(result.vt, HALVEX_VT_BOOL);
  EXPECT_EQ(result.boolVal, 1);
  EXPECT_EQ(m_Lib.halvex_invoke(m_Ctrl, 2, nullptr, 0, &result), HALVEX_S_OK);
  EXPECT_STREQ(result.strVal, "CONNECTION SUCCESSED");
  m_Lib.halvex_variant_clear(&result);

  halvex_variant flag{HALVEX_VT_I2, 0, 0, nullptr};
  EXPECT_EQ(m_Lib.halvex_invoke(m_Ctrl, 9, &flag, 1, nullptr), HALVEX_S_OK);
  EXPECT_EQ(m_Lib.halvex_invoke(m_Ctrl, 13, nullptr, 0, &result), HALVEX_DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(m_Lib.halvex_invoke(m_Ctrl, 5, args, 2, &result), HALVEX_DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(m_Lib.halvex_invoke(m_Ctrl, 6, args, 1, &result), HALVEX_DISP_E_TYPEMISMATCH);

  std::uint32_t supported = 0, enabled = 0;
  EXPECT_EQ(m_Lib.halvex_get_interface_safety_options(m_Ctrl, HALVEX_IID_IOBJECTSAFETY, &supported,
                                                      &enabled),
            HALVEX_S_OK);
  EXPECT_EQ(supported & enabled, 3u);
  EXPECT_EQ(m_Lib.halvex_set_interface_safety_options(m_Ctrl, HALVEX_IID_DISPATCH, 3, 1),
            HALVEX_E_FAIL);
  EXPECT_EQ(m_Lib.halvex_set_interface_safety_options(m_Ctrl, HALVEX_IID_DISPATCH, 1, 3),
            HALVEX_S_OK);
}

// Connect failures, and a port that would once have wrapped onto another one.
TEST_F(HalvexAbiTest, RefusesBadPortsAndReportsFailedConnects) {
  CreateControl();
  std::string address = vorel::test::LoopbackAddress();
  // A listener on 4464, where "70000" would land if cut to 16 bits.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(4464);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  bool listening =
      bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(listener, 4) == 0;
  EXPECT_EQ(m_Lib.halvex_connect_server(m_Ctrl, address.c_str(), "70000", "u", "p"), 0);
  EXPECT_EQ(Status(), "CONNECTION FAILED");
  if (listening) {
    EXPECT_LT(accept(listener, nullptr, nullptr), 0);
  }
  close(listener);

  EXPECT_EQ(m_Lib.halvex_connect_server(m_Ctrl, "no-such-host.invalid", kPort, "u", "p"), 0);
  EXPECT_EQ(Status(), "CONNECTION FAILED");
  EXPECT_EQ(m_Lib.halvex_connect_tray(m_Ctrl, address.c_str(), "1"), 0);  // nothing listens
  EXPECT_EQ(Status(), "CONNECTION FAILED");
  EXPECT_EQ(m_Lib.halvex_is_connected(m_Ctrl), 0);
}

// The log: received lines and the thread's end, never the password, in a
// private file.
TEST_F(HalvexAbiTest, LogKeepsReceivedLinesButNeverThePassword) {
  StartPeer({"wait:CLIENT_u_s3cret", "send:LOGINRESULT|OK|u|", "close"});
  m_Lib.halvex_set_log_mode(m_Ctrl, 1);
  ASSERT_TRUE(Connect("u", "s3cret"));
  ASSERT_TRUE(PumpUntilEvent("NetworkError"));
  m_Lib.halvex_release(m_Ctrl);
  m_Ctrl = nullptr;
  std::string path = m_LogDir + "/Halroute_OCX.txt";
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string log = text.str();
  EXPECT_NE(log.find(" --> Set SO_KEEPALIVE: ON\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" --> 수신:700-"), std::string::npos) << log;
  EXPECT_NE(log.find("Thread 강제종료\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" --> ~CHalvexCtrl\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The receive thread against the host's connect and disconnect. The server
// answers each login with a burst and closes, so the receive thread ends on
// its own (clearing the connected state, closing its socket, reporting)
// while the host connects, sends, disconnects and dispatches; both threads
// write the log.
class HalvexReceiveRace : public HalvexAbiTest {};

TEST_F(HalvexReceiveRace, ThreadEndingOnItsOwnMeetsConnectSendAndDisconnect) {
  constexpr int kRounds = 30;
  std::vector<std::string> steps;
  for (int i = 0; i < kRounds; ++i) {
    if (i > 0) steps.push_back("next");
    steps.insert(steps.end(), {"wait:CLIENT_u_p", "send:RINGEVENT|1|2|", "send:CHANNELLIST|a|b",
                               "send:RESULT:OK", "close"});
  }
  StartPeer(steps);
  Configure([](halvex_settings& s) {
    s.event_delay_ms = 0;
    s.stop_wait_ms = 20;
    s.max_probes = 1;
  });
  m_Lib.halvex_set_log_mode(m_Ctrl, 1);
  std::size_t logins = 0, errors = 0;
  auto dispatchWaiting = [&] {
    pollfd p{m_Lib.halvex_event_fd(m_Ctrl), POLLIN, 0};
    if (poll(&p, 1, 0) > 0) m_Lib.halvex_dispatch(m_Ctrl);
  };
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(Connect()) << i << " " << Status();
    if (Status() == "CONNECTION SUCCESSED") ++logins;
    m_Lib.halvex_send_sip_command(m_Ctrl, "CMD|X");
    dispatchWaiting();
    switch (i % 3) {
      case 0:  // leave at once, racing the burst
        m_Lib.halvex_disconnect_server(m_Ctrl);
        break;
      case 1:  // let the server's close end the thread
        ASSERT_TRUE(PumpUntil([&] { return Count("NetworkError") > errors; })) << i;
        break;
      default:  // reconnect right away, perhaps while the thread is on its way out
        break;
    }
    errors = Count("NetworkError");
    if (i % 3 == 0) {
      EXPECT_EQ(m_Lib.halvex_is_connected(m_Ctrl), 0) << i;
    }
  }
  m_Lib.halvex_disconnect_server(m_Ctrl);
  EXPECT_EQ(m_Lib.halvex_is_connected(m_Ctrl), 0);
  PumpUntil([] { return false; }, 20ms);
  EXPECT_TRUE(WaitReceived("CLIENT_u_p", logins));
  for (const auto& e : m_Events) EXPECT_EQ(e.thread, std::this_thread::get_id()) << e.name;
}

}  // namespace
