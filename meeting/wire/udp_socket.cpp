/*
 * Runs an IPv4 datagram socket with one receive thread, and sends frames through it in pieces. The
 * thread only waits for data; OnDataRead, called on that thread or through the main thread, has to
 * fetch the datagram with RecvBuf. Socket errors pass through ReportError, which decides whether
 * they become exceptions. Close stops and joins the thread before it releases the descriptors the
 * thread polls.
 */
#include "meeting/wire/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "foundation/runtime/logger.h"
#include "foundation/runtime/main_thread.h"
#include "meeting/wire/frame.h"

namespace talk {

ThxUDPSocket::ThxUDPSocket() = default;

// Must not run on the receive thread, where Close throws.
ThxUDPSocket::~ThxUDPSocket() {
  Close();
}

// aCode is looked at again after the handler: if it is 0 by then, the caller raises nothing.
// Without a handler a nonzero code is raised.
bool ThxUDPSocket::ReportError(TUDPErrorType aType, int& aCode) {
  if (OnSocketError) OnSocketError(aType, aCode);
  return aCode != 0;
}

void ThxUDPSocket::Raise(TUDPErrorType aType, int aCode, const std::string& aText) {
  (void)aType;
  (void)aCode;
  throw TUDPException(aText);
}

void ThxUDPSocket::SetActive(bool aActive) {
  if (aActive == FActive) return;
  aActive ? Open() : Close();
}

void ThxUDPSocket::Open() {
  // Takes the error by value, since close may overwrite errno. The socket is already released when
  // the handler runs; if the handler clears the code, Open returns normally with FActive still
  // false.
  auto fail = [this](int err) {
    if (FSocket >= 0) ::close(FSocket);
    FSocket = -1;
    int code = err;
    if (ReportError(utInit, code))
      Raise(utInit, code, "InitSocket Error : " + std::to_string(code));
  };
  FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (FSocket < 0) return fail(errno);
  const int one = 1, bc = EnableBroadcast ? 1 : 0;
  // Both options are set before bind, because SO_REUSEADDR has to be in place when the address is
  // claimed.
  if (::setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::setsockopt(FSocket, SOL_SOCKET, SO_BROADCAST, &bc, sizeof bc) != 0)
    return fail(errno);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(Port));
  if (inet_pton(AF_INET, LocalBindAddress.c_str(), &local.sin_addr) != 1) return fail(EINVAL);
  if (::bind(FSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return fail(errno);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  // With Port 0 the system picks the port, so the real one is asked for; 0 means it could not be
  // learned.
  FLocalBoundPort = ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&bound), &len) == 0 &&
                            len == sizeof bound && bound.sin_family == AF_INET
                        ? ntohs(bound.sin_port)
                        : 0;
  FActive = true;
  try {
    FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0) throw TUDPException("eventfd");
    // Close leaves the flag set and the token cancelled, so reopening needs both renewed, and
    // before the thread starts, as RecvLoop copies the token first.
    FStop = false;
    FCancel = vorel::TCancelToken();
    FUdpRecvThread = std::thread([this] { RecvLoop(); });
  } catch (const std::exception&) {
    // No thread is joinable here, so Close skips the join and just releases the descriptors and
    // resets FActive.
    Close();
    throw TUDPException("UDPRecvThread Creating Fail");
  }
}

void ThxUDPSocket::Close() {
  if (FUdpRecvThread.joinable()) {
    if (FUdpRecvThread.get_id() == std::this_thread::get_id())
      throw std::logic_error("ThxUDPSocket closed from its own receive thread");
    // The flag is set before the wake-up so that the woken thread sees it. The token is cancelled
    // before the join because the thread may be inside MainThread().Call, waiting for the very
    // thread that is closing.
    FStop = true;
    FCancel.Cancel();
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(FWakeFd, &one, sizeof one);
    FUdpRecvThread.join();
  }
  if (FWakeFd >= 0) ::close(FWakeFd);
  FWakeFd = -1;
  if (FSocket >= 0) ::close(FSocket);
  FSocket = -1;
  FActive = false;
}

void ThxUDPSocket::SetSendBufSize(int32_t aSize) {
  if (aSize == FSendBufSize) return;
  // A failure throws before the field changes, so the same size can be tried again instead of
  // being skipped as already set.
  if (FSocket >= 0 && ::setsockopt(FSocket, SOL_SOCKET, SO_SNDBUF, &aSize, sizeof aSize) != 0)
    throw TUDPException("setsockopt/setsendbufsize error : " + std::to_string(errno));
  FSendBufSize = aSize;
}

void ThxUDPSocket::SetRecvBufSize(int32_t aSize) {
  if (aSize == FRecvBufSize) return;
  if (FSocket >= 0 && ::setsockopt(FSocket, SOL_SOCKET, SO_RCVBUF, &aSize, sizeof aSize) != 0)
    throw TUDPException("setsockopt/setrcvbufsize error : " + std::to_string(errno));
  FRecvBufSize = aSize;
}

int ThxUDPSocket::RecvBuf(void* aBuf, int aSize, TPeerInfo& aPeer) {
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = ::recvfrom(FSocket, aBuf, static_cast<size_t>(aSize), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &len);
  // 0 is a valid result, an empty datagram, and not a close as on TCP. aPeer is filled only on
  // success.
  if (n >= 0) {
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    aPeer.PeerIP = std::string(ip).substr(0, 20);
    aPeer.PeerPort = ntohs(from.sin_port);
    return static_cast<int>(n);
  }
  int code = errno;
  if (code == EAGAIN || code == EWOULDBLOCK) return CST_UDP_WOULDBLOCK;
  // Kept before ReportError, which may change code: a handler that clears the error stops the
  // exception, but the caller still gets the negative errno.
  const int result = -code;
  if (ReportError(utRecv, code)) Raise(utRecv, code, "Rcv Socket Error : " + std::to_string(code));
  return result;
}

int ThxUDPSocket::SendBuf(const void* aBuf, int aSize, int aPort, const std::string& aAddress) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(aPort));
  if (inet_pton(AF_INET, aAddress.c_str(), &to.sin_addr) != 1 || to.sin_addr.s_addr == INADDR_NONE)
    throw TUDPException("in_addr error : " + aAddress);
  const ssize_t n = ::sendto(FSocket, aBuf, static_cast<size_t>(aSize), MSG_DONTWAIT | MSG_NOSIGNAL,
                             reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (n >= 0) return static_cast<int>(n);
  int code = errno;
  if (code == EAGAIN || code == EWOULDBLOCK) return CST_UDP_WOULDBLOCK;
  const int result = -code;
  if (ReportError(utSend, code)) Raise(utSend, code, "Snd Socket Error : " + std::to_string(code));
  return result;
}

void ThxUDPSocket::RecvLoop() {
  const vorel::TCancelToken cancel = FCancel;
  try {
    for (;;) {
      pollfd fds[2] = {{FSocket, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
      // TimeOut 0 becomes -1, an endless wait that the eventfd can still end.
      const int r = ::poll(fds, 2, TimeOut == 0 ? -1 : static_cast<int>(TimeOut));
      // Checked before r is examined, so a stop ends the loop without calling a handler or
      // reporting a poll error.
      if (FStop) break;
      if (r < 0) {
        if (errno == EINTR) continue;
        throw TUDPException("poll failed");
      }
      if (r == 0) {
        if (OnTimeOut) vorel::MainThread().Call([this] { OnTimeOut(); }, cancel);
        continue;
      }
      if (!(fds[0].revents & POLLIN)) continue;
      if (!OnDataRead) {
        // One byte is enough: recvfrom removes the whole datagram and discards what does not fit.
        char drop[1];
        TPeerInfo peer;
        RecvBuf(drop, sizeof drop, peer);  // nobody listens: do not spin on it
        continue;
      }
      // The handler must read the datagram, or poll reports it again at once. With ThreadEvent it
      // runs here and may not close the socket; otherwise this thread waits for the main thread,
      // and a false result ends the loop.
      if (ThreadEvent) {
        OnDataRead(*this, FPeerInfo);
      } else if (!vorel::MainThread().Call([this] { OnDataRead(*this, FPeerInfo); }, cancel)) {
        break;
      }
    }
  } catch (const std::exception& e) {
    // Ends the thread with a log entry, since an exception leaving a thread function would
    // terminate the process. This includes exceptions from a handler run on this thread.
    vorel::AddLog(vorel::lolWarn, std::string("ThxUDPRecvThread : ") + e.what());
  }
}

void SendStream(ThxUDPSocket& aSocket, const std::vector<uint8_t>& aFrame,
                const std::string& aAddress, int aPort, const std::function<void()>& aWait) {
  for (const auto& [off, len] : SplitDatagrams(aFrame.size())) {
    // Each piece gets four tries with three waits between them, about 9 ms by default. After that
    // it is skipped and the next piece is still sent. An error code from SendBuf also moves on to
    // the next piece, while an exception abandons the rest.
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (attempt > 0) {
        if (aWait)
          aWait();
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
      if (aSocket.SendBuf(aFrame.data() + off, static_cast<int>(len), aPort, aAddress) !=
          CST_UDP_WOULDBLOCK)
        break;
    }
  }
}

void SendBinary(ThxUDPSocket& aSocket, const void* aData, size_t aLen, int aPort,
                const std::string& aAddress, const std::function<void()>& aWait) {
  // Port comes before address here, the reverse of SendStream. 119 bytes of head and payload
  // become a frame of 127, sent as one datagram.
  SendStream(aSocket, BuildUdpFrame(aData, aLen), aAddress, aPort, aWait);
}

}  // namespace talk
