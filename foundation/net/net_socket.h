// Our POSIX socket layer, in place of the desktop platform's TCP clients.
//
// Two ways to use a TCP connection:
//  - TTcpSocket, blocking with poll time-outs: the agents' own connections
//    (WebSocket notification channel) connect, send and receive with a time-out
//    on every step, so a dead peer never hangs a worker.
//  - TSocketPoller, non-blocking with notifications: one thread polls many
//    sockets and calls a handler when one becomes readable, writable or
//    closed (the meeting's media and command connections).
//
// Sends use MSG_NOSIGNAL, so a peer that has gone away yields an error
// (EPIPE), never a SIGPIPE that would end the process. Addresses are IPv4, as
// the servers speak it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace vorel {

class ESocketError : public std::runtime_error {
 public:
  ESocketError(const std::string& what, int aErrno) : std::runtime_error(what), FErrno(aErrno) {}
  int ErrorCode() const { return FErrno; }

 private:
  int FErrno;
};

// A connect, send or receive that did not finish in its time.
class ESocketTimeout : public ESocketError {
 public:
  explicit ESocketTimeout(const std::string& what) : ESocketError(what, 0) {}
};

// TCP keep-alive: probe an idle connection so that a peer that vanished
// without a FIN (a laptop lid closed, a NAT entry dropped) is noticed.
struct TKeepAliveSettings {
  bool Enabled = true;
  int IdleSeconds = 30;      // idle time before the first probe
  int IntervalSeconds = 10;  // between probes
  int ProbeCount = 3;        // unanswered probes before the connection drops
};

// A connected TCP socket, blocking with poll time-outs. Move-only; closes on
// destruction.
class TTcpSocket {
 public:
  TTcpSocket() = default;
  explicit TTcpSocket(int aFd) : FFd(aFd) {}
  ~TTcpSocket();
  TTcpSocket(TTcpSocket&& o) noexcept : FFd(o.FFd) { o.FFd = -1; }
  TTcpSocket& operator=(TTcpSocket&& o) noexcept;
  TTcpSocket(const TTcpSocket&) = delete;
  TTcpSocket& operator=(const TTcpSocket&) = delete;

  // Resolves `aHost` (IPv4) and connects within `aTimeout`; throws
  // ESocketTimeout or ESocketError. A non-empty `aBindAddr` binds the local
  // end first (tests bind their own 127.0.0.N).
  void Connect(const std::string& aHost, uint16_t aPort, std::chrono::milliseconds aTimeout,
               const std::string& aBindAddr = "");

  // Sends every byte, waiting at most `aTimeout` for room each time the
  // kernel buffer is full; throws on time-out or error.
  void SendAll(const void* aData, size_t aLen, std::chrono::milliseconds aTimeout);
  void SendAll(const std::string& aData, std::chrono::milliseconds aTimeout) {
    SendAll(aData.data(), aData.size(), aTimeout);
  }
  // Receives up to `aLen` bytes, waiting at most `aTimeout` for the first;
  // 0 means the peer closed its side. Throws ESocketTimeout when nothing came.
  size_t Recv(void* aBuf, size_t aLen, std::chrono::milliseconds aTimeout);
  // True when data (or a close) is waiting, within `aTimeout`.
  bool WaitReadable(std::chrono::milliseconds aTimeout) const;

  void SetKeepAlive(const TKeepAliveSettings& aSettings);
  void Close();

  bool IsOpen() const { return FFd >= 0; }
  int Fd() const { return FFd; }
  int Release();
  std::string PeerAddress() const;
  uint16_t LocalPort() const;

 private:
  int FFd = -1;
};

// Non-blocking sockets with notifications: one owned thread polls the
// registered descriptors and calls each one's handler on that thread. The
// handler gets the poll events (POLLIN, POLLOUT, POLLHUP, POLLERR). Handlers
// may call Modify and Unregister, also for their own descriptor.
class TSocketPoller {
 public:
  using THandler = std::function<void(int aFd, short aEvents)>;

  TSocketPoller();
  // Stops and joins the thread; no handler runs after it returns.
  ~TSocketPoller();
  TSocketPoller(const TSocketPoller&) = delete;
  TSocketPoller& operator=(const TSocketPoller&) = delete;

  // Watches `aFd` for `aEvents` (POLLIN and/or POLLOUT). The caller keeps
  // the descriptor open until it unregisters it.
  void Register(int aFd, short aEvents, THandler aHandler);
  void Modify(int aFd, short aEvents);
  // After Unregister returns (from another thread), the handler of `aFd` is
  // not running and never runs again.
  void Unregister(int aFd);
  void Stop();

 private:
  void Run();
  void Wake();

  struct TEntry {
    short Events;
    std::shared_ptr<THandler> Handler;
  };
  std::mutex FLock;
  std::map<int, TEntry> FEntries;
  std::atomic<bool> FStop{false};
  int FWakeFd = -1;
  std::thread::id FThreadId;
  std::mutex FRunLock;  // held while handlers of one poll round run
  std::thread FThread;
};

}  // namespace vorel
