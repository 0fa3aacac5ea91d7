/*
 * Moves bytes over a connected socket by waiting in poll first and then making one transfer, so a
 * call may move fewer bytes than asked. Each call stamps its start and a limit before waiting, and
 * the header's error tests compare the time since then with that limit. They must therefore be
 * asked right after the call that returned 0.
 */
#include "meeting/wire/socket_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "foundation/time/clock.h"

namespace talk {

uint32_t TMyWinSocketStream::Tick() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      vorel::Clock().Steady().time_since_epoch());
  return static_cast<uint32_t>(ms.count());  // differences are taken modulo 2^32
}

void TMyWinSocketStream::StartReadWrite() {
  FReadWriteStartTick = Tick();
  // 10000 ms gives a limit of 1000. The minimum of 1 matters below 10 ms, where a limit of 0 could
  // never exceed the elapsed time.
  FReadWriteLimitTime = std::max<uint32_t>(1, FTimeOut / 10);
}

namespace {
// poll, resumed after a signal; true when aEvents (or an error) arrived.
bool WaitFor(int aFd, short aEvents, uint32_t aTimeOut) {
  pollfd p{aFd, aEvents, 0};
  for (;;) {
    // Clamped because poll takes a negative time-out as endless.
    const int r = ::poll(&p, 1, static_cast<int>(std::min<uint32_t>(aTimeOut, INT32_MAX)));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}
}  // namespace

int TMyWinSocketStream::Read(void* aBuffer, int aCount) {
  StartReadWrite();
  if (aCount <= 0 || !WaitFor(FFd, POLLIN, FTimeOut)) return 0;
  for (;;) {
    const ssize_t n = ::recv(FFd, aBuffer, static_cast<size_t>(aCount), 0);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<int>(n) : 0;
  }
}

int TMyWinSocketStream::Write(const void* aBuffer, int aCount) {
  StartReadWrite();
  if (aCount <= 0 || !WaitFor(FFd, POLLOUT, FTimeOut)) return 0;
  for (;;) {
    // Without MSG_DONTWAIT a blocking socket could hold the caller past the time-out until all
    // bytes fit.
    const ssize_t n =
        ::send(FFd, aBuffer, static_cast<size_t>(aCount), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<int>(n) : 0;
  }
}

bool TMyWinSocketStream::WaitForData(uint32_t aTimeOut) {
  FWaitStartTick = Tick();
  FWaitLimitTime = std::max<uint32_t>(1, aTimeOut / 10);
  return WaitFor(FFd, POLLIN, aTimeOut);
}

void SetSocketBufferSize(int aFd) {
  const int size = 32768;
  ::setsockopt(aFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(aFd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

}  // namespace talk
