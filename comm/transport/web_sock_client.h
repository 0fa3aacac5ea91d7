// TWebSocketClient: the transport-independent half of the notification
// channel's WebSocket client. It keeps the connection state, builds the
// opening handshake, runs the frame loop over what its transport reads, and
// hands the handshake success and every received payload to the main thread
// through a locked queue, one queued call per item, in arrival order.
//
// The client is receive-only in use: it never answers pings and never sends a
// close frame; a data frame can be sent but the notification channel sends
// none.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "comm/transport/websocket_util.h"
#include "foundation/runtime/alive_guard.h"
#include "foundation/runtime/simple_locker.h"

namespace talk {

enum TWebSocketThreadNotiType { wtnDisconnected, wtnDataFrameReady, wtnDataRcv };

struct TWebSocketThreadNotiData {
  TWebSocketThreadNotiType FNotiType = wtnDataRcv;
  TBytes FNotiData;
};

// First in, first out, under its own lock.
class TWebSocketThreadNotiQueue {
 public:
  void Push(std::unique_ptr<TWebSocketThreadNotiData> aItem);
  // None when empty.
  std::unique_ptr<TWebSocketThreadNotiData> Pop();
  size_t Count();

 private:
  vorel::TSimpleLocker FSync;
  std::deque<std::unique_ptr<TWebSocketThreadNotiData>> FItems;
};

class TWebSocketClient {
 public:
  using TNotifyEvent = std::function<void(TWebSocketClient* aSender)>;
  using TDisconnectEvent = std::function<void(TWebSocketClient* aSender, int32_t aLastErrCode)>;
  using TTextRcvEvent = std::function<void(TWebSocketClient* aSender, const TBytes& aData)>;

  TWebSocketClient(EWebSockProtoSpec aProtocol, int aPort);
  virtual ~TWebSocketClient();
  TWebSocketClient(const TWebSocketClient&) = delete;
  TWebSocketClient& operator=(const TWebSocketClient&) = delete;

  // Activation connects (the transport's DoActivate); deactivation closes.
  // Called by the owner's threads; serialised here.
  void SetActive(bool aFlag);
  bool Active() const { return FActive.load(); }
  bool Connected() const { return FConnected.load(); }
  EWebSockConnState HandShakeMode() const { return FHandShakeMode.load(); }
  bool SendingAvailable() const { return Active() && HandShakeMode() == wscTransmit; }

  bool SendJSON(const nlohmann::json& aJson);
  bool SendString(const std::string& aText);  // UTF-8 text, sent as system-ANSI bytes

  // Set before activation; read by the transport while it connects.
  void SetUri(const std::string& aUri);
  std::string Uri() const;
  void SetHostAddr(const std::string& aHost);
  std::string HostAddr() const;
  int HostPort() const { return FHostPort; }
  void SetHostPort(int aPort) { FHostPort = aPort; }
  EWebSockProtoSpec ProtoSpec() const { return FProtoSpec; }

  // The opening request for the current path, host and port.
  std::string MakeHandShakeStr() const;

  // Events. Bind them before activation. OnConnect runs on the connecting
  // thread; OnDisconnect on whichever thread closed the connection;
  // OnDataFrameReady and OnTextRcv always on the main thread.
  TNotifyEvent OnConnect;
  TDisconnectEvent OnDisconnect;
  TNotifyEvent OnDataFrameReady;
  TTextRcvEvent OnTextRcv;

  // Main thread: handles one queued item (one call is queued per item).
  void ProcessNotiQueue();

 protected:
  virtual void CloseSocket() = 0;
  virtual bool SendHandShakeText(const std::string& aText) = 0;
  virtual bool SendDataFrame(const uint8_t* aData, size_t aLen) = 0;
  virtual void DoActivate();
  virtual void DoDeactivate() {}
  virtual void DoHandleRcvStr(const TBytes& aData);
  virtual void DoHandleDataFrameReady();
  virtual void WebSocketClientConnected();
  virtual void WebSocketClientDisconnected();

  // Connected true: WebSocketClientConnected, then state wscHandShake.
  // False: state wscDisconnected, then WebSocketClientDisconnected. Each
  // change happens once, whichever thread gets there first.
  void SetConnected(bool aFlag);
  void SetHandShakeMode(EWebSockConnState aMode);
  void SendHandShakeString();

  // The receive path for bytes the transport read. False when the
  // connection must end: a refused handshake (the socket is closed), the
  // server's close frame, or bytes that are not WebSocket frames.
  bool ProcessReceived(const uint8_t* aData, size_t aLen);

  // Call first in the most derived destructor: calls already queued to the
  // main thread then do nothing.
  void DetachFromMainThread() { FAlive.Revoke(); }
  // Queues `aFn` to the main thread; it does not run once the client is gone.
  void PostToMain(std::function<void()> aFn);
  // A failed activation leaves the client inactive.
  void ResetActive() { FActive.store(false); }

  // Serialises SetActive (activation and deactivation).
  std::recursive_mutex FActiveLock;
  // Largest message kept (a larger one is skipped).
  uint64_t FMaxMessageSize = TWebSocketFrameReader::kDefaultMaxMessageSize;

 private:
  void PushNoti(TWebSocketThreadNotiType aType, TBytes aData);
  bool ParseDataFrame();

  TWebSocketThreadNotiQueue FNotiQueue;
  const EWebSockProtoSpec FProtoSpec;
  std::atomic<bool> FActive{false};
  std::atomic<bool> FConnected{false};
  std::atomic<EWebSockConnState> FHandShakeMode{wscDisconnected};
  std::atomic<int32_t> FHandShakeErrCode{0};
  mutable std::mutex FFieldLock;  // the texts below
  std::string FUri = "/";
  std::string FHostAddr = "localhost";
  std::atomic<int> FHostPort;
  std::string FOrigin;  // nothing sets it; the line is still sent
  // Receive thread only (between SetHandShakeMode calls).
  THandShakeReader FHandShake;
  std::unique_ptr<TWebSocketFrameReader> FFrames;
  vorel::TAliveGuard FAlive;
};

}  // namespace talk
