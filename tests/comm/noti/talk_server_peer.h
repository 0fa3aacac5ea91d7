// The loopback talk server for the notification channel's tests and
// benchmark: start it on a free 127.0.0.N, script it over its control
// requests, and make the authenticators it checks.
#pragma once

#include <cctype>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "foundation/crypto/crypto_fmx.h"
#include "foundation/net/net_socket.h"
#include "foundation/runtime/string_concat_warnings.h"
#include "tests/support/peer_process.h"

namespace talk::test {

inline constexpr const char* kTalkID = "T1";
inline constexpr const char* kStID = "S1";
inline constexpr const char* kTicket = "TK";
inline constexpr const char* kSessKey = "0123456789abcdef";
inline constexpr int kNotiPort = 7018;

// "talkid,stid,ticket,yyyy-mm-dd hh:nn:ss" in Korean standard time under
// the session key, as the session's settings store makes it.
inline std::string MakeAuthenticator(const std::string& aKey = kSessKey) {
  std::time_t t = std::time(nullptr) + 9 * 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  return vorel::TVorelCryptoFmx::AES128CBC_EncryptUrl(
      std::string(kTalkID) + "," + kStID + "," + kTicket + "," + when, aKey);
}

inline std::string UrlEncode(const std::string& aText) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : aText) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class TalkServerPeer {
 public:
  // False when the server did not start.
  bool Start(const std::vector<std::string>& aExtraArgs = {}) {
    FExtra = aExtraArgs;
    FPeer = vorel::test::StartPeerOnLoopback(
        TALK_SERVER_PATH, [this](const std::string& a) { return Args(a); }, FAddress);
    return FPeer != nullptr;
  }
  // Starts again on the same address (after Stop).
  bool Restart() {
    FPeer = std::make_unique<vorel::test::PeerProcess>();
    return FPeer->Start(TALK_SERVER_PATH, Args(FAddress));
  }
  void Stop() {
    if (FPeer) FPeer->Stop();
  }
  const std::string& Address() const { return FAddress; }
  vorel::test::PeerProcess& Process() { return *FPeer; }

  // One control request; the number of sessions it reached, -1 on failure.
  int Ctl(const std::string& aCommand) {
    try {
      vorel::TTcpSocket s;
      s.Connect(FAddress, kNotiPort, std::chrono::seconds(5));
      s.SendAll("GET /ctl/" + aCommand + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
                std::chrono::seconds(5));
      std::string reply;
      char buf[1024];
      for (;;) {
        size_t n = s.Recv(buf, sizeof buf, std::chrono::seconds(5));
        if (n == 0) break;
        reply.append(buf, n);
      }
      if (reply.rfind("HTTP/1.1 200", 0) != 0) return -1;
      return std::stoi(reply.substr(reply.find("\r\n\r\n") + 4));
    } catch (const std::exception&) {
      return -1;
    }
  }
  int Noti(const std::string& aJson, int aCount = 1) {
    return Ctl("noti?n=" + std::to_string(aCount) + "&json=" + UrlEncode(aJson));
  }

 private:
  VOREL_STRING_CONCAT_WARNINGS_OFF
  std::vector<std::string> Args(const std::string& aAddress) const {
    std::vector<std::string> a = {
        "--address", aAddress, "--control", "--session",
        std::string(kTalkID) + "," + kStID + "," + kTicket + "," + kSessKey};
    a.insert(a.end(), FExtra.begin(), FExtra.end());
    return a;
  }
  VOREL_STRING_CONCAT_WARNINGS_ON

  std::unique_ptr<vorel::test::PeerProcess> FPeer;
  std::string FAddress;
  std::vector<std::string> FExtra;
};

}  // namespace talk::test
