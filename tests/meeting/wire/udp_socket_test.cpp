#include "meeting/wire/udp_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "meeting/wire/frame.h"
#include "tests/foundation/wait_until.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

using namespace std::chrono_literals;

TEST(MeetingUdpSocket, BoundPortWhileActiveOnly) {
  ThxUDPSocket s;
  s.LocalBindAddress = "127.0.0.1";
  EXPECT_EQ(s.GetLocalBoundPort(), 0);
  s.SetActive(true);
  EXPECT_GT(s.GetLocalBoundPort(), 0);
  s.SetActive(false);
  EXPECT_EQ(s.GetLocalBoundPort(), 0);
}

TEST(MeetingUdpSocket, AddressAndBindErrors) {
  ThxUDPSocket s;
  s.LocalBindAddress = "127.0.0.1";
  s.SetActive(true);
  const char b[1] = {0};
  for (const char* bad : {"255.255.255.255", "not-an-address", ""}) {
    try {
      s.SendBuf(b, 1, 9, bad);
      ADD_FAILURE() << bad;
    } catch (const TUDPException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("in_addr error : ") + bad);
    }
  }
  TPeerInfo peer;
  char buf[16];
  EXPECT_EQ(s.RecvBuf(buf, sizeof buf, peer), CST_UDP_WOULDBLOCK);

  ThxUDPSocket taken;
  taken.LocalBindAddress = "203.0.113.1";  // not ours: the bind fails
  EXPECT_THROW(taken.SetActive(true), TUDPException);
  EXPECT_FALSE(taken.Active());
  int seen = -1;
  taken.OnSocketError = [&](TUDPErrorType aType, int& aCode) {
    EXPECT_EQ(aType, utInit);
    seen = aCode;
    aCode = 0;  // cleared: no exception
  };
  EXPECT_NO_THROW(taken.SetActive(true));
  EXPECT_GT(seen, 0);
}

// The receive thread meets the main thread: the handler runs there while
// the test thread sends and then closes the socket.
TEST(MeetingUdpSocketRace, FramesCutIntoDatagramsArriveOnTheReceiveThread) {
  ThxUDPSocket rx, tx;
  rx.LocalBindAddress = tx.LocalBindAddress = "127.0.0.1";
  std::mutex lock;
  std::vector<std::pair<int, std::string>> got;  // (size, source)
  rx.OnDataRead = [&](ThxUDPSocket& aSocket, const TPeerInfo&) {
    std::vector<uint8_t> buf(65536);
    TPeerInfo from;
    const int n = aSocket.RecvBuf(buf.data(), static_cast<int>(buf.size()), from);
    if (n <= 0) return;
    std::lock_guard g(lock);
    got.emplace_back(n, from.PeerIP);
  };
  rx.SetActive(true);
  tx.SetActive(true);
  std::vector<uint8_t> body(8193 - 8, 1);  // a 8193-byte frame
  // One frame at a time: a burst larger than the socket's buffer would be
  // dropped by the kernel, as voice may be.
  for (size_t i = 1; i <= 20; ++i) {
    SendBinary(tx, body.data(), body.size(), rx.GetLocalBoundPort(), "127.0.0.1");
    const auto end = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      {
        std::lock_guard g(lock);
        if (got.size() >= 2 * i || std::chrono::steady_clock::now() > end) break;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  rx.SetActive(false);
  std::lock_guard g(lock);
  ASSERT_EQ(got.size(), 40u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, i % 2 ? 1 : 8192);
    EXPECT_EQ(got[i].second, "127.0.0.1");
  }
}

TEST(MeetingUdpSocketRace, AHandlerOnTheMainThreadDoesNotHoldUpClose) {
  vorel::THandPumpedInvoker invoker;
  ThxUDPSocket rx, tx;
  rx.LocalBindAddress = tx.LocalBindAddress = "127.0.0.1";
  rx.ThreadEvent = false;
  std::atomic<int> calls{0};
  rx.OnDataRead = [&](ThxUDPSocket& aSocket, const TPeerInfo&) {
    char buf[64];
    TPeerInfo from;
    aSocket.RecvBuf(buf, sizeof buf, from);
    ++calls;
  };
  rx.SetActive(true);
  tx.SetActive(true);
  const char b[4] = {1, 2, 3, 4};
  tx.SendBuf(b, 4, rx.GetLocalBoundPort(), "127.0.0.1");
  EXPECT_TRUE(invoker.PumpUntil([&] { return calls.load() == 1; }, 5s));
  tx.SendBuf(b, 4, rx.GetLocalBoundPort(), "127.0.0.1");
  // The receive thread's call waits in the main thread's queue: the thread
  // waits for the main thread, and is let go instead of deadlocking.
  ASSERT_TRUE(vorel::WaitUntilTrue([&] { return invoker.Pending() > 0; }));
  rx.SetActive(false);
  EXPECT_FALSE(rx.Active());
}

}  // namespace
}  // namespace talk
