// The meeting's datagram endpoint (ThxUDPSocket): an IPv4 UDP socket bound
// to a local address and port, with a receive thread that sleeps until a
// datagram is readable and then calls the data handler, which reads it with
// RecvBuf. The voice transport owns one per meeting and sends its frames
// with SendBinary (the frame cut into datagrams of at most 8192 bytes).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/runtime/main_thread.h"

namespace talk {

class TUDPException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum TUDPErrorType : uint8_t { utInit = 0, utSend = 1, utRecv = 2, utClose = 3 };

// What RecvBuf and SendBuf return for a socket that would block; callers
// of the voice path compare with it.
inline constexpr int CST_UDP_WOULDBLOCK = -10035;

struct TPeerInfo {
  std::string PeerIP;  // dotted, at most 20 characters
  int32_t PeerPort = 0;
};

class ThxUDPSocket {
 public:
  ThxUDPSocket();
  // Deactivates (stops and joins the receive thread).
  ~ThxUDPSocket();
  ThxUDPSocket(const ThxUDPSocket&) = delete;
  ThxUDPSocket& operator=(const ThxUDPSocket&) = delete;

  // Opens (create, SO_REUSEADDR, bind, start the receive thread) or closes.
  // A failed open calls OnSocketError(utInit) and, unless the handler
  // cleared the code, throws "InitSocket Error : <errno>".
  void SetActive(bool aActive);
  bool Active() const { return FActive; }
  int32_t GetLocalBoundPort() const { return FActive ? FLocalBoundPort : 0; }

  // Applied to an open socket only when it differs from the stored value
  // (so the 8192 default leaves the system's own sizes).
  void SetSendBufSize(int32_t aSize);
  void SetRecvBufSize(int32_t aSize);

  // One datagram into aBuf; its source into aPeer. The byte count, or
  // CST_UDP_WOULDBLOCK; another error goes to OnSocketError(utRecv) and
  // throws "Rcv Socket Error : <errno>" unless cleared.
  int RecvBuf(void* aBuf, int aSize, TPeerInfo& aPeer);
  // One datagram to aAddress:aPort. An address that does not convert
  // (and "255.255.255.255", which the converter cannot tell from its
  // failure value) throws "in_addr error : <address>".
  int SendBuf(const void* aBuf, int aSize, int aPort, const std::string& aAddress);

  int32_t Port = 0;  // 0: the system chooses
  std::string LocalBindAddress = "0.0.0.0";
  uint32_t TimeOut = 0;     // ms; 0 waits without end
  bool ThreadEvent = true;  // handler on the receive thread
  bool EnableBroadcast = false;
  std::function<void(ThxUDPSocket& aSocket, const TPeerInfo& aPeer)> OnDataRead;
  std::function<void(TUDPErrorType aType, int& aErrorCode)> OnSocketError;
  std::function<void()> OnTimeOut;  // on the main thread

 private:
  void Open();
  void Close();
  void RecvLoop();
  [[noreturn]] void Raise(TUDPErrorType aType, int aCode, const std::string& aText);
  bool ReportError(TUDPErrorType aType, int& aCode);

  int FSocket = -1;
  int FWakeFd = -1;
  int32_t FLocalBoundPort = 0;
  int32_t FSendBufSize = 8192;
  int32_t FRecvBufSize = 8192;
  bool FActive = false;
  TPeerInfo FPeerInfo;
  std::atomic<bool> FStop{false};
  // Cancelled before the receive thread is joined, so a handler call waiting
  // for the main thread never holds up a main thread that is closing us.
  vorel::TCancelToken FCancel;
  std::thread FUdpRecvThread;
};

// Frames aLen bytes that begin with a stream header (the 8-byte message
// header goes in front) and sends the frame in datagrams of at most 8192
// bytes. A piece that would block is sent again after aWait, at most 3 more
// times, and then given up (voice is not retransmitted).
void SendBinary(ThxUDPSocket& aSocket, const void* aData, size_t aLen, int aPort,
                const std::string& aAddress, const std::function<void()>& aWait = {});

// Sends a built frame in datagrams, with the same would-block rule.
void SendStream(ThxUDPSocket& aSocket, const std::vector<uint8_t>& aFrame,
                const std::string& aAddress, int aPort, const std::function<void()>& aWait = {});

}  // namespace talk
