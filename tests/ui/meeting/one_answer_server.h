// A loopback stand-in for the meeting server's first answer, for windows
// whose room manager the test plays.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "meeting/wire/cmd_json.h"
#include "meeting/wire/frame.h"

namespace talk::testing {

// The meeting server's part in the make handshake on a loopback port: one
// connection is taken, its request answered with aReply, and the connection
// and the port are closed again (the controller then tries to reconnect, in
// vain, while the test plays the server's part through the room manager;
// an exit finds no server and waits for no echo).
class TOneAnswerServer {
 public:
  explicit TOneAnswerServer(const TJsonValue& aReply) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (fd >= 0) ::close(fd);
      return;
    }
    FPort = ntohs(a.sin_port);
    FListen = fd;
    FThread = std::thread([this, fd, frame = BuildJsonFrame(aReply.Dump())] {
      pollfd p{fd, POLLIN, 0};
      const int c = ::poll(&p, 1, -1) == 1 ? ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
      if (const int l = FListen.exchange(-1); l >= 0) ::close(l);
      if (c < 0) return;
      char buf[4096];
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, -1) == 1 && ::recv(c, buf, sizeof buf, 0) > 0) {
        ::send(c, frame.data(), frame.size(), MSG_NOSIGNAL);
        // A clean end: the reply first, then the end of the stream; what
        // the controller still sends is read until it closes too.
        ::shutdown(c, SHUT_WR);
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
      }
      ::close(c);
      FEnded = true;
    });
  }
  ~TOneAnswerServer() {
    // A port nobody came to: the waiting thread wakes and ends.
    if (const int l = FListen.exchange(-1); l >= 0) {
      ::shutdown(l, SHUT_RDWR);
      if (FThread.joinable()) FThread.join();
      ::close(l);
    }
    if (FThread.joinable()) FThread.join();
  }
  uint16_t Port() const { return FPort; }
  // The answer went out and the controller closed its end: it has seen the
  // connection end (and tries to reconnect, in vain).
  bool Ended() const { return FEnded; }

 private:
  std::atomic<int> FListen{-1};
  std::atomic<bool> FEnded{false};
  uint16_t FPort = 0;
  std::thread FThread;
};

}  // namespace talk::testing
