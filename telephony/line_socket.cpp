/*
 * Turns host and port texts into socket values, then moves lines over an already connected socket.
 * The reader keeps unread bytes between calls, so one reader must serve a socket for its whole
 * life. Sending keeps no state and waits in poll rather than in send, which lets one deadline
 * cover the whole line.
 */
#include "telephony/line_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

namespace halvex {

std::optional<in_addr> ResolveServerAddress(const std::string& strAddress) {
  std::string name = strAddress;
  if (name.empty()) {
    // The zeroed extra byte keeps the name terminated even if gethostname cuts it short.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0) return std::nullopt;
    name = host;
  }
  in_addr addr{};
  if (inet_aton(name.c_str(), &addr) != 0) return addr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return addr;
}

std::optional<std::uint16_t> ResolveServerPort(const std::string& strPort) {
  if (!strPort.empty() && strPort[0] >= '0' && strPort[0] <= '9') {
    unsigned long value = 0;
    for (char c : strPort) {
      if (c < '0' || c > '9') break;
      value = value * 10 + static_cast<unsigned long>(c - '0');
      // Tested after each digit, so the value cannot overflow on a long text: 65535 passes, 65536
      // is refused, and "80x" stops at 80.
      if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
  }
  servent result{};
  servent* found = nullptr;
  char buf[1024];
  if (getservbyname_r(strPort.c_str(), nullptr, &result, buf, sizeof buf, &found) != 0 || !found)
    return std::uint16_t{0};
  // The service entry holds the port in network byte order; the digit branch above returns host
  // order.
  return ntohs(static_cast<std::uint16_t>(found->s_port));
}

int CLineReader::ReadLine(std::string& line, std::size_t maxBytes, int& error) {
  line.clear();
  error = 0;
  while (line.size() < maxBytes) {
    if (m_Begin == m_End) {
      ssize_t n = recv(m_Fd, m_Buffer, kBufferSize, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        line.clear();
        return kReadError;
      }
      if (n == 0) {
        if (line.empty()) return kReadClosed;
        break;
      }
      m_Begin = 0;
      m_End = static_cast<std::size_t>(n);
    }
    const char* begin = m_Buffer + m_Begin;
    // Capping by the room left keeps the line within maxBytes. If no terminator turns up in this
    // stretch, the outer loop receives more or ends with a full line. A line feed right after a
    // full line stays buffered, so the next call returns an empty line with result 1.
    std::size_t avail = std::min(m_End - m_Begin, maxBytes - line.size());
    std::size_t len = 0;
    while (len < avail && begin[len] != '\n' && begin[len] != '\r' && begin[len] != '\0') ++len;
    line.append(begin, len);
    m_Begin += len;
    if (len < avail) {
      ++m_Begin;  // the terminator, not stored
      break;
    }
  }
  return static_cast<int>(line.size()) + 1;
}

int SendAll(int fd, const std::string& bytes, int timeoutMs) {
  // One deadline for the whole line: a socket time-out per send call would
  // let a line that goes out in two pieces take twice the time.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    int waitMs = -1;
    if (timeoutMs > 0) {
      // Rounded up so that a remainder under a millisecond still waits 1 ms instead of polling
      // with 0 in a busy loop.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return ETIMEDOUT;
      waitMs = static_cast<int>(left);
    }
    pollfd p{fd, POLLOUT, 0};
    // A time-out or a signal is not decided here: the loop tries send once more, and the deadline
    // test above then ends it.
    if (poll(&p, 1, waitMs) < 0 && errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace halvex
