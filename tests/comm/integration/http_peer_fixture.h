// A loopback HTTP peer (tests/peers/http_peer) on its own 127.0.0.N address
// and the talk server's standard port, for one test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "comm/transport/http.h"
#include "tests/support/peer_process.h"

namespace talk::test {

inline constexpr int kTalkPort = 7088;

class HttpPeerTest : public ::testing::Test {
 protected:
  // Starts the peer with these --reply specs.
  void StartPeer(const std::vector<std::string>& replies) {
    m_Peer = vorel::test::StartPeerOnLoopback(
        HTTP_PEER_PATH,
        [&](const std::string& address) {
          std::vector<std::string> args = {
              "--address", address, "--port", std::to_string(kTalkPort), "--deadline-ms", "30000"};
          for (const auto& r : replies) {
            args.push_back("--reply");
            args.push_back(r);
          }
          return args;
        },
        m_Address);
    ASSERT_TRUE(m_Peer) << "the HTTP peer did not start";
  }
  void TearDown() override {
    if (m_Peer) m_Peer->Stop();
  }

  std::string Url(const std::string& path) const {
    return "http://" + m_Address + ":" + std::to_string(kTalkPort) + path;
  }
  // Waits until the peer has recorded request n in full.
  bool WaitRequest(int n) { return m_Peer->WaitForLine("END " + std::to_string(n)); }
  int RequestCount() const {
    const auto lines = m_Peer->Lines();
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("REQ ", 0) == 0; }));
  }
  // The lines the peer printed for request n (REQ .. END), without REQ/END.
  std::vector<std::string> RequestLines(int n) const {
    std::vector<std::string> out;
    bool in = false;
    for (const auto& l : m_Peer->Lines()) {
      if (l.rfind("REQ " + std::to_string(n) + " ", 0) == 0) {
        in = true;
        out.push_back(l);
        continue;
      }
      if (in && l == "END " + std::to_string(n)) break;
      if (in) out.push_back(l);
    }
    return out;
  }
  std::vector<std::string> Headers(int n) const {
    std::vector<std::string> out;
    for (const auto& l : RequestLines(n))
      if (l.rfind("HDR ", 0) == 0) out.push_back(l.substr(4));
    return out;
  }
  std::vector<std::string> Parts(int n) const {
    std::vector<std::string> out;
    for (const auto& l : RequestLines(n))
      if (l.rfind("PART ", 0) == 0) out.push_back(l.substr(5));
    return out;
  }

  std::unique_ptr<vorel::test::PeerProcess> m_Peer;
  std::string m_Address;
};

inline std::string HexOf(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

}  // namespace talk::test
