/*
 * Puts time limits on socket waits and turns failed calls into exceptions. The socket class tries
 * a transfer without blocking and turns to PollOne only when the kernel has no room or no data,
 * then tries again. The poller keeps its table of descriptors under FLock; a change to it writes
 * to an eventfd, which makes the thread leave poll and rebuild its list. Handlers run under
 * FRunLock but not FLock, so they can change the table themselves.
 */
#include "foundation/net/net_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vorel {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what, int err) {
  throw ESocketError(what + ": " + std::strerror(err), err);
}

// Returns 0 on time-out, otherwise the events, which may be POLLERR or POLLHUP though not asked
// for. A negative timeout waits without limit. The deadline is fixed once, so a signal does not
// extend the wait: with 5000 ms and a signal after 2000, the next poll gets about 3000.
int PollOne(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int ms = -1;
    if (timeout.count() >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // A deadline already past must become 0, since poll takes a negative value as no limit.
      ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ThrowErrno("poll", errno);
    return r == 0 ? 0 : p.revents;
  }
}

// An empty host gives the wildcard address and a dotted address skips the name lookup; for a name,
// the first IPv4 result is used.
sockaddr_in Resolve(const std::string& host, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (host.empty()) {
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    return sa;
  }
  if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) == 1) return sa;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0 || res == nullptr)
    throw ESocketError("cannot resolve " + host + ": " + ::gai_strerror(rc), 0);
  sa.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  ::freeaddrinfo(res);
  return sa;
}

int NewTcpSocket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) ThrowErrno("socket", errno);
  return fd;
}

// Changes O_NONBLOCK alone and keeps the descriptor's other status flags.
void SetFlag(int fd, bool nonBlocking) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) ThrowErrno("fcntl", errno);
  const int want = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (want != flags && ::fcntl(fd, F_SETFL, want) < 0) ThrowErrno("fcntl", errno);
}

}  // namespace

TTcpSocket::~TTcpSocket() {
  Close();
}

TTcpSocket& TTcpSocket::operator=(TTcpSocket&& o) noexcept {
  if (this != &o) {
    Close();
    FFd = o.FFd;
    o.FFd = -1;
  }
  return *this;
}

void TTcpSocket::Connect(const std::string& aHost, uint16_t aPort,
                         std::chrono::milliseconds aTimeout, const std::string& aBindAddr) {
  Close();
  const sockaddr_in sa = Resolve(aHost, aPort);
  FFd = NewTcpSocket();
  if (!aBindAddr.empty()) {
    const sockaddr_in local = Resolve(aBindAddr, 0);
    if (::bind(FFd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
      // Saved first, because closing the descriptor may overwrite errno.
      const int err = errno;
      Close();
      ThrowErrno("bind " + aBindAddr, err);
    }
  }
  // A non-blocking connect bounded by poll, then back to blocking mode.
  SetFlag(FFd, true);
  int rc = ::connect(FFd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  if (rc < 0 && errno != EINPROGRESS) {
    const int err = errno;
    Close();
    ThrowErrno("connect " + aHost + ":" + std::to_string(aPort), err);
  }
  if (rc < 0) {
    const int ev = PollOne(FFd, POLLOUT, aTimeout);
    if (ev == 0) {
      Close();
      throw ESocketTimeout("connect " + aHost + ":" + std::to_string(aPort) + ": timed out");
    }
    // Poll also reports a failed connect as ready, so only SO_ERROR tells success (0) from
    // refusal.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(FFd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      Close();
      ThrowErrno("connect " + aHost + ":" + std::to_string(aPort), err);
    }
  }
  SetFlag(FFd, false);
}

// MSG_DONTWAIT makes just this call non-blocking. If 4 of 10 bytes go out, the loop continues with
// the other 6, and the time limit starts again at each wait. After an exception, part of the data
// may already have been sent.
void TTcpSocket::SendAll(const void* aData, size_t aLen, std::chrono::milliseconds aTimeout) {
  const char* p = static_cast<const char*>(aData);
  while (aLen > 0) {
    const ssize_t n = ::send(FFd, p, aLen, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      aLen -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int ev = PollOne(FFd, POLLOUT, aTimeout);
      if (ev == 0) throw ESocketTimeout("send: timed out");
      continue;
    }
    ThrowErrno("send", errno);
  }
}

size_t TTcpSocket::Recv(void* aBuf, size_t aLen, std::chrono::milliseconds aTimeout) {
  for (;;) {
    const ssize_t n = ::recv(FFd, aBuf, aLen, MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) ThrowErrno("recv", errno);
    // Any event, an error included, leads back to recv, which returns the data, the close or the
    // errno.
    if (PollOne(FFd, POLLIN, aTimeout) == 0) throw ESocketTimeout("recv: timed out");
  }
}

// False at once on a closed socket. An error event also counts as readable; the next Recv reports
// it.
bool TTcpSocket::WaitReadable(std::chrono::milliseconds aTimeout) const {
  return FFd >= 0 && PollOne(FFd, POLLIN, aTimeout) != 0;
}

// With the default settings a vanished peer is noticed after about 30 + 3 * 10 = 60 seconds of
// silence. When disabled, the probe timings are left alone.
void TTcpSocket::SetKeepAlive(const TKeepAliveSettings& s) {
  int on = s.Enabled ? 1 : 0;
  if (::setsockopt(FFd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0)
    ThrowErrno("SO_KEEPALIVE", errno);
  if (!s.Enabled) return;
  const int idle = s.IdleSeconds, intvl = s.IntervalSeconds, cnt = s.ProbeCount;
  if (::setsockopt(FFd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) < 0 ||
      ::setsockopt(FFd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl) < 0 ||
      ::setsockopt(FFd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt) < 0)
    ThrowErrno("TCP keep-alive", errno);
}

void TTcpSocket::Close() {
  if (FFd >= 0) {
    ::close(FFd);
    // Resetting to -1 makes a second Close harmless; the kernel may have given the old number to
    // another descriptor by then.
    FFd = -1;
  }
}

// The caller now owns the descriptor and must close it.
int TTcpSocket::Release() {
  const int fd = FFd;
  FFd = -1;
  return fd;
}

std::string TTcpSocket::PeerAddress() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (FFd < 0 || ::getpeername(FFd, reinterpret_cast<sockaddr*>(&sa), &len) < 0) return {};
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf);
  return buf;
}

uint16_t TTcpSocket::LocalPort() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (FFd < 0 || ::getsockname(FFd, reinterpret_cast<sockaddr*>(&sa), &len) < 0) return 0;
  return ntohs(sa.sin_port);
}

TSocketPoller::TSocketPoller() {
  FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FWakeFd < 0) ThrowErrno("eventfd", errno);
  FThread = std::thread([this] { Run(); });
  // Set before any handler can exist, since Register needs the finished object; Unregister relies
  // on it.
  FThreadId = FThread.get_id();
}

TSocketPoller::~TSocketPoller() {
  Stop();
  ::close(FWakeFd);
}

// FStop is set before the wake, so the woken loop sees it. Call this from outside the handlers, as
// a thread cannot join itself.
void TSocketPoller::Stop() {
  FStop = true;
  Wake();
  if (FThread.joinable()) FThread.join();
}

void TSocketPoller::Wake() {
  const uint64_t one = 1;
  // The result can be ignored: a write refused because the counter is full means the eventfd is
  // readable already.
  [[maybe_unused]] const ssize_t n = ::write(FWakeFd, &one, sizeof one);
}

void TSocketPoller::Register(int aFd, short aEvents, THandler aHandler) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FEntries[aFd] = TEntry{aEvents, std::make_shared<THandler>(std::move(aHandler))};
  }
  Wake();
}

void TSocketPoller::Modify(int aFd, short aEvents) {
  {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FEntries.find(aFd);
    if (it == FEntries.end()) return;
    it->second.Events = aEvents;
  }
  Wake();
}

// A handler's own call skips FRunLock, which Run holds already and which is not recursive. Other
// threads wait for the running round, so they must not hold a lock that a handler needs.
void TSocketPoller::Unregister(int aFd) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FEntries.erase(aFd);
  }
  Wake();
  // Wait out a dispatch round that may still be running the handler.
  if (std::this_thread::get_id() != FThreadId) std::lock_guard<std::mutex> g(FRunLock);
}

void TSocketPoller::Run() {
  std::vector<pollfd> fds;
  while (!FStop) {
    fds.clear();
    // Slot 0 is the eventfd, so handlers' descriptors start at 1. The list is a copy, which lets
    // poll sleep without FLock.
    fds.push_back(pollfd{FWakeFd, POLLIN, 0});
    {
      std::lock_guard<std::mutex> g(FLock);
      for (const auto& [fd, e] : FEntries) fds.push_back(pollfd{fd, e.Events, 0});
    }
    const int r = ::poll(fds.data(), fds.size(), -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] const ssize_t n = ::read(FWakeFd, &v, sizeof v);
    }
    std::lock_guard<std::mutex> run(FRunLock);
    for (size_t i = 1; i < fds.size() && !FStop; ++i) {
      if (fds[i].revents == 0) continue;
      // This shared copy keeps the handler alive even if it unregisters its own descriptor while
      // running.
      std::shared_ptr<THandler> h;
      {
        std::lock_guard<std::mutex> g(FLock);
        auto it = FEntries.find(fds[i].fd);
        if (it == FEntries.end()) continue;  // unregistered since the poll
        h = it->second.Handler;
      }
      (*h)(fds[i].fd, fds[i].revents);
    }
  }
}

}  // namespace vorel
