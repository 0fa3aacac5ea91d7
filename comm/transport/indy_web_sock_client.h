// TIndyWebSockClient: the WebSocket client over our blocking TCP socket
// (foundation/net/net_socket.h), with its receive thread TIdWebSocketThread.
//
// One activation is one connection attempt: connect (5 s), start the receive
// thread, which sets TCP keep-alive, sends the handshake and reads until the
// connection ends. A connection lost on the receive thread is reported on the
// main thread: a call queued behind the payloads already read makes the
// client inactive, which raises OnDisconnect (with the status of the last
// handshake reply, 0 when none came); so every payload received before a
// close reaches the owner before the disconnect does. The owner activates
// the client again for the next attempt.
//
// The client owns its receive thread: deactivation and the destructor wake it
// (shutting the socket down), join it, and only then close the socket.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "comm/transport/web_sock_client.h"
#include "foundation/net/net_socket.h"
#include "foundation/runtime/sync_thread.h"

namespace talk {

// Waits and intervals of the client; the defaults are the protocol's values.
struct TWebSockClientConsts {
  std::chrono::milliseconds ConnectTimeout{5000};
  std::chrono::milliseconds HandShakeTimeout{5000};
  // No byte at all for this long ends the connection (the server's "PING"
  // comes far more often).
  std::chrono::milliseconds DataRcvTimeout{1530000};
  // Wait quanta of the receive loop: right after data, while the handshake
  // reply is awaited, and when idle.
  std::chrono::milliseconds QuantumData{20};
  std::chrono::milliseconds QuantumHandShake{200};
  std::chrono::milliseconds QuantumIdle{10000};
  // TCP keep-alive: first probe after 1,500 s plus up to 300 s (spread so
  // that clients behind one NAT do not probe together), then every 10 s.
  std::chrono::milliseconds KeepAliveTime{1500000};
  std::chrono::milliseconds KeepAliveRandom{300000};
  std::chrono::milliseconds KeepAliveInterval{10000};
  std::chrono::milliseconds SendTimeout{5000};
  uint64_t MaxMessageSize = TWebSocketFrameReader::kDefaultMaxMessageSize;
};

class TIndyWebSockClient;

class TIdWebSocketThread : public vorel::TSyncThread {
 public:
  TIdWebSocketThread(TIndyWebSockClient* aOwner, uint64_t aGeneration);
  ~TIdWebSocketThread() override { Stop(); }

  // True when more than DataRcvTimeout has passed since data last came.
  bool IsDataRcvTimeOut() const;

 protected:
  void Execute() override;

 private:
  TIndyWebSockClient* const FOwner;
  const uint64_t FGeneration;
  std::chrono::steady_clock::time_point FLastRcvTime;
};

class TIndyWebSockClient : public TWebSocketClient {
 public:
  TIndyWebSockClient(EWebSockProtoSpec aProtocol, int aPort,
                     const TWebSockClientConsts& aConsts = {});
  ~TIndyWebSockClient() override;

  // Only while connected; else empty and 0.
  std::string PeerIP() const;
  uint16_t PeerPort() const;
  std::chrono::milliseconds ConnTimeOut() const { return FConnTimeOut.load(); }
  void SetConnTimeOut(std::chrono::milliseconds aTimeOut) { FConnTimeOut.store(aTimeOut); }

  // Closes the connection now (joining the receive thread) and leaves the
  // client inactive, ready for the next activation. Errors are ignored.
  void forceDisconnect();

  const TWebSockClientConsts& Consts() const { return FConsts; }

 protected:
  void CloseSocket() override;
  bool SendHandShakeText(const std::string& aText) override;
  bool SendDataFrame(const uint8_t* aData, size_t aLen) override;
  void DoActivate() override;
  void DoDeactivate() override;
  void WebSocketClientConnected() override;
  virtual void CreateWorkThread();

 private:
  friend class TIdWebSocketThread;

  // Receive thread: reads what is waiting and runs it through the frame
  // loop; false when the connection must end.
  bool ReadData();
  void KeepAliveSocket(bool aOn, std::chrono::milliseconds aTime,
                       std::chrono::milliseconds aInterval);
  // Receive thread, as its last act: queue the clean-up, which reports the
  // loss on the main thread.
  void WorkThreadEnded(uint64_t aGeneration);
  // Wakes a receive thread blocked on the socket (no close: the descriptor
  // stays valid until the thread is joined).
  void ShutdownSocket();
  void RetryTimerOnTimer(uint64_t aGeneration);

  const TWebSockClientConsts FConsts;
  std::atomic<std::chrono::milliseconds> FConnTimeOut;
  vorel::TTcpSocket FIdTCPClient;
  std::mutex FSendLock;  // writes to the socket, and its descriptor
  vorel::TThreadPtr<TIdWebSocketThread> FWorkThread;
  std::atomic<bool> FThreadActive{false};
  std::atomic<uint64_t> FGeneration{0};
  mutable std::mutex FPeerLock;
  std::string FConPeerIP;
  uint16_t FConPeerPort = 0;
  TBytes FTempBytes;  // receive thread's read buffer
};

}  // namespace talk
