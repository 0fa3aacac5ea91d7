// The loopback talk server with one signed-in account, its settings store
// as a login leaves it, and a clock whose monotonic time only a test moves
// (its wall time stays real, so that the authenticators the server checks
// stay within their five minutes however far a test moves the schedule).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/account/client_setting.h"
#include "foundation/net/net_socket.h"
#include "foundation/time/clock.h"
#include "tests/foundation/test_support.h"
#include "tests/support/peer_process.h"
#include "tests/support/tcp_listener.h"

namespace talk::test {

inline constexpr int kBgApiPort = 7088;
inline constexpr const char* kBgTalkId = "T7";
inline constexpr const char* kBgUserId = "bg@corp.kr";

class TManualSteadyClock final : public vorel::IClock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point Steady() const override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(FSteady.load()));
  }
  bool IsManual() const override { return true; }
  void Advance(std::chrono::nanoseconds d) { FSteady.fetch_add(d.count()); }

 private:
  std::atomic<std::chrono::nanoseconds::rep> FSteady{
      std::chrono::nanoseconds(std::chrono::hours(1000)).count()};
};

// Moves the clock by aStep every millisecond of real time until aPred holds
// (true) or 20 s of real time have passed (false). Waits that fix their
// deadline while this runs still end: the clock keeps moving.
inline bool AdvanceUntil(TManualSteadyClock& aClock, const std::function<bool()>& aPred,
                         std::chrono::milliseconds aStep) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!aPred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    aClock.Advance(aStep);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class BgTalkServer {
 public:
  // False when the server did not start.
  bool Start(std::vector<std::string> aExtra = {}) {
    FExtra = std::move(aExtra);
    FPeer = vorel::test::StartPeerOnLoopback(
        TALK_SERVER_PATH, [this](const std::string& a) { return Args(a); }, FAddress);
    return FPeer != nullptr;
  }
  // Starts again on the same address (after Stop): a server that was down.
  bool Restart() {
    FPeer = std::make_unique<vorel::test::PeerProcess>();
    return FPeer->Start(TALK_SERVER_PATH, Args(FAddress));
  }
  void Stop() {
    if (FPeer) FPeer->Stop();
  }
  const std::string& Address() const { return FAddress; }
  vorel::test::PeerProcess& Process() { return *FPeer; }
  std::string Url(const std::string& aPath) const {
    return "http://" + FAddress + ":" + std::to_string(kBgApiPort) + aPath;
  }
  // Lines starting with aPrefix printed so far.
  std::vector<std::string> LinesWith(const std::string& aPrefix) const {
    std::vector<std::string> out;
    for (const std::string& l : FPeer->Lines())
      if (l.rfind(aPrefix, 0) == 0) out.push_back(l);
    return out;
  }

 private:
  std::vector<std::string> Args(const std::string& aAddress) const {
    std::vector<std::string> a = {"--address", aAddress, "--control", "--session",
                                  std::string(kBgTalkId) + ",S7,TK7,7777777777777777," + kBgUserId};
    a.insert(a.end(), FExtra.begin(), FExtra.end());
    return a;
  }
  std::unique_ptr<vorel::test::PeerProcess> FPeer;
  std::string FAddress;
  std::vector<std::string> FExtra;
};

// A server that is down in a way the test can count: on the talk server's
// address and port (while that one is stopped) it takes each connection
// and resets it at once, as a server that fails before it answers. Each
// try of a client is one connection.
class TResettingServer {
 public:
  TResettingServer(const std::string& aAddress, uint16_t aPort) {
    FListener.Listen(aAddress, aPort);
    FThread = std::thread([this] {
      while (!FStop.load()) {
        vorel::TTcpSocket s = FListener.Accept(std::chrono::milliseconds(20));
        if (!s.IsOpen()) continue;
        vorel::test::ResetConnection(s);
        FConnections.fetch_add(1);
      }
    });
  }
  ~TResettingServer() { Stop(); }
  // Closes the port, so that the talk server can start on it again.
  void Stop() {
    FStop.store(true);
    if (FThread.joinable()) FThread.join();
    FListener.Close();
  }
  int Connections() const { return FConnections.load(); }

 private:
  vorel::test::TTcpListener FListener;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  std::thread FThread;
};

// The account's store after a login on aHost (the server's session given by
// --session talkid,stid,ticket,key,userid).
struct BgSignedIn {
  explicit BgSignedIn(const std::string& aHost, const std::string& aTalkId = kBgTalkId,
                      const std::string& aUserId = kBgUserId, const std::string& aStId = "S7",
                      const std::string& aTicket = "TK7",
                      const std::string& aKey = "7777777777777777") {
    const std::string folder = (FDir.path() / "app").string();
    std::filesystem::create_directories(folder);
    Setting = std::make_unique<TTalkClientSetting>(folder, (FDir.path() / "docs").string());
    TTalkClientSetting& s = *Setting;
    s.setActiveTalkClient(aUserId);
    s.BeginUpdate();
    s.setPubDev(1);  // kept in memory only
    s.setTalkHost(aHost);
    s.setTalkId(aTalkId);
    s.setUserId(aUserId);
    s.setLastSTID(aStId);
    s.setSessKey(aKey);
    s.setServiceTicket(aTicket);
    s.EndUpdate();
  }
  vorel::test::TestDir FDir{"bg_session"};
  std::unique_ptr<TTalkClientSetting> Setting;
};

}  // namespace talk::test
