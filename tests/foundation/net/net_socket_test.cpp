#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "foundation/net/net_socket.h"
#include "tests/foundation/wait_until.h"
#include "tests/support/tcp_listener.h"

namespace vorel {
namespace {

using namespace std::chrono_literals;

// Receives exactly aLen bytes; throws when the peer closes first.
void RecvAll(TTcpSocket& s, char* aBuf, size_t aLen) {
  while (aLen > 0) {
    const size_t n = s.Recv(aBuf, aLen, 5s);
    if (n == 0) throw ESocketError("closed", 0);
    aBuf += n;
    aLen -= n;
  }
}

// A connected pair over loopback: client and accepted server side.
struct Pair {
  test::TTcpListener l;
  TTcpSocket client, server;
  Pair() {
    l.Listen("127.0.0.1", 0);
    client.Connect("127.0.0.1", l.Port(), 5s);
    server = l.Accept(5s);
  }
};

TEST(NetSocket, RoundTripTimeOutAndOrderlyClose) {
  Pair p;
  ASSERT_TRUE(p.server.IsOpen());
  p.client.SendAll("hello", 5s);
  char buf[16] = {};
  RecvAll(p.server, buf, 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // Nothing more: a receive with a short limit times out.
  EXPECT_THROW(p.server.Recv(buf, sizeof buf, 20ms), ESocketTimeout);
  EXPECT_FALSE(p.server.WaitReadable(0ms));
  p.client.SendAll("ab", 5s);
  ::shutdown(p.client.Fd(), SHUT_WR);
  EXPECT_TRUE(p.server.WaitReadable(5s));
  EXPECT_THROW(RecvAll(p.server, buf, 3), ESocketError);  // closed after 2 of 3
  EXPECT_EQ(p.server.Recv(buf, sizeof buf, 5s), 0u);
}

TEST(NetSocket, SendToAResetPeerFailsWithoutSigpipe) {
  Pair p;
  test::ResetConnection(p.server);  // RST
  EXPECT_THROW(
      {
        // The first send may still be accepted by the kernel; a later one
        // meets the reset. Without MSG_NOSIGNAL this would end the process.
        for (int i = 0; i < 100; ++i) {
          p.client.SendAll(std::string(65536, 'x'), 1s);
          std::this_thread::sleep_for(1ms);
        }
      },
      ESocketError);
}

TEST(NetSocket, KeepAliveSettingsReachTheSocket) {
  Pair p;
  TKeepAliveSettings k;
  k.IdleSeconds = 45;
  k.IntervalSeconds = 7;
  k.ProbeCount = 4;
  p.client.SetKeepAlive(k);
  auto get = [&](int level, int opt) {
    int v = 0;
    socklen_t len = sizeof v;
    getsockopt(p.client.Fd(), level, opt, &v, &len);
    return v;
  };
  EXPECT_EQ(get(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPIDLE), 45);
  EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPINTVL), 7);
  EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPCNT), 4);
  k.Enabled = false;
  p.client.SetKeepAlive(k);
  EXPECT_EQ(get(SOL_SOCKET, SO_KEEPALIVE), 0);
}

TEST(NetSocket, ConnectFailuresAreReported) {
  test::TTcpListener l;
  l.Listen("127.0.0.1", 0);
  const uint16_t port = l.Port();
  l.Close();
  TTcpSocket s;
  EXPECT_THROW(s.Connect("127.0.0.1", port, 2s), ESocketError);
  EXPECT_FALSE(s.IsOpen());
}

TEST(SocketPoller, NotifiesReadableAndStopsAfterUnregister) {
  Pair p;
  ::fcntl(p.server.Fd(), F_SETFL, ::fcntl(p.server.Fd(), F_GETFL) | O_NONBLOCK);
  TSocketPoller poller;
  std::atomic<int> bytes{0};
  std::atomic<bool> closed{false};
  const int fd = p.server.Fd();
  poller.Register(fd, POLLIN, [&](int f, short ev) {
    char buf[64];
    const ssize_t n = ::recv(f, buf, sizeof buf, 0);
    if (n > 0) bytes += static_cast<int>(n);
    if (n == 0 || (ev & (POLLHUP | POLLERR))) {
      closed = true;
      poller.Unregister(f);  // from its own handler
    }
  });
  p.client.SendAll("0123456789", 5s);
  for (int i = 0; i < 5000 && bytes < 10; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(bytes, 10);
  p.client.Close();
  for (int i = 0; i < 5000 && !closed; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(closed);

  // Unregister from another thread: the handler never runs afterwards.
  Pair q;
  std::atomic<int> calls{0};
  poller.Register(q.server.Fd(), POLLIN, [&](int f, short) {
    char b[8];
    (void)::recv(f, b, sizeof b, MSG_DONTWAIT);
    ++calls;
  });
  q.client.SendAll("x", 5s);
  for (int i = 0; i < 5000 && calls == 0; ++i) std::this_thread::sleep_for(1ms);
  poller.Unregister(q.server.Fd());
  const int seen = calls;
  q.client.SendAll("y", 5s);
  // Once "y" is waiting, a socket the poller still watched would be reported
  // in the same round as any later one: a later socket's handler having run
  // shows a round has passed.
  ASSERT_TRUE(WaitUntilTrue([&] {
    pollfd pf{q.server.Fd(), POLLIN, 0};
    return ::poll(&pf, 1, 0) == 1;
  }));
  Pair r;
  std::atomic<bool> later{false};
  poller.Register(r.server.Fd(), POLLIN, [&](int f, short) {
    char b[8];
    (void)::recv(f, b, sizeof b, MSG_DONTWAIT);
    later = true;
  });
  r.client.SendAll("z", 5s);
  ASSERT_TRUE(WaitUntilTrue([&] { return later.load(); }));
  EXPECT_EQ(calls, seen);
  poller.Unregister(r.server.Fd());
}

}  // namespace
}  // namespace vorel
