// The listening end of a loopback TCP connection, for tests that stand in for
// a server, and the abortive close a vanished server gives. The program
// itself only connects: it never listens.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/net/net_socket.h"

namespace vorel::test {

class TTcpListener {
 public:
  TTcpListener() = default;
  ~TTcpListener() { Close(); }
  TTcpListener(const TTcpListener&) = delete;
  TTcpListener& operator=(const TTcpListener&) = delete;

  // Binds aAddr (IPv4 dotted) and aPort (0: any free one) with SO_REUSEADDR;
  // throws ESocketError.
  void Listen(const std::string& aAddr, uint16_t aPort, int aBacklog = 16) {
    Close();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(aPort);
    if (::inet_pton(AF_INET, aAddr.c_str(), &sa.sin_addr) != 1)
      throw ESocketError("listen: bad address " + aAddr, EINVAL);
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFd < 0) throw ESocketError(std::string("socket: ") + std::strerror(errno), errno);
    int on = 1;
    ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(FFd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0 ||
        ::listen(FFd, aBacklog) < 0) {
      const int err = errno;
      Close();
      throw ESocketError(
          "listen " + aAddr + ":" + std::to_string(aPort) + ": " + std::strerror(err), err);
    }
  }

  // Waits at most aTimeout for a connection; an empty socket on time-out.
  TTcpSocket Accept(std::chrono::milliseconds aTimeout) {
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(aTimeout.count())) <= 0) return TTcpSocket();
    const int fd = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) throw ESocketError(std::string("accept: ") + std::strerror(errno), errno);
    return TTcpSocket(fd);
  }

  uint16_t Port() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (FFd < 0 || ::getsockname(FFd, reinterpret_cast<sockaddr*>(&sa), &len) < 0) return 0;
    return ntohs(sa.sin_port);
  }

  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

 private:
  int FFd = -1;
};

// Closes with a reset (RST) instead of a FIN, as a server that vanished
// does: the peer learns at once.
inline void ResetConnection(TTcpSocket& aSocket) {
  if (!aSocket.IsOpen()) return;
  linger l{1, 0};
  ::setsockopt(aSocket.Fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  aSocket.Close();
}

}  // namespace vorel::test
