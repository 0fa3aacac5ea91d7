// The blocking socket stream of the cast connections (TMyWinSocketStream):
// reads and writes with a time-out, and a way to tell a failed connection
// from a time-out when either returns 0 bytes.
#pragma once

#include <chrono>
#include <cstdint>

namespace talk {

class TMyWinSocketStream {
 public:
  // aFd: a connected socket (not owned); aTimeOutMs: each read's and
  // write's wait (the cast connections use 10000).
  TMyWinSocketStream(int aFd, uint32_t aTimeOutMs) : FFd(aFd), FTimeOut(aTimeOutMs) {}

  // The bytes moved, or 0 when the time-out passed, the peer closed the
  // connection or the socket failed.
  int Read(void* aBuffer, int aCount);
  int Write(const void* aBuffer, int aCount);
  // Waits up to aTimeOut ms for readable data (or a close).
  bool WaitForData(uint32_t aTimeOut);
  // True when the last Read/Write (WaitForData) came back faster than a
  // tenth of its time-out: a 0 that fast means the connection failed, one
  // that took longer is a time-out.
  bool IsReadWriteError() const { return Elapsed(FReadWriteStartTick) < FReadWriteLimitTime; }
  bool IsWaitError() const { return Elapsed(FWaitStartTick) < FWaitLimitTime; }

 private:
  static uint32_t Tick();
  static uint32_t Elapsed(uint32_t aStart) { return Tick() - aStart; }
  void StartReadWrite();

  const int FFd;
  const uint32_t FTimeOut;
  uint32_t FWaitStartTick = 0, FWaitLimitTime = 0;
  uint32_t FReadWriteStartTick = 0, FReadWriteLimitTime = 0;
};

// 32 KiB receive and send buffers (every cast connection as it connects).
void SetSocketBufferSize(int aFd);

}  // namespace talk
