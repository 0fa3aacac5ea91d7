// TClientNotiRcvAgent: keeps the WebSocket connection to the talk server's
// notification endpoint (port 7018, path /noti/<talk id>/<talk id>_<STID>/
// <authenticator>) open for the whole session, reconnects it on a stepped
// schedule, decrypts every notification and hands it to the session as a
// JSON object on the main thread.
//
// Its control thread TClientNotiControlThread makes every connection attempt.
// After a success it sleeps until something signals it; after a failure it
// waits through the retry steps 1 to 11 (each between the base delay and
// twice it) and then starts again at step 1, never giving up while active.
//
// What a disconnect code means (the session's rules, NotiDisconnectKind):
//   below 400  the network was lost: the agent wakes its control thread at once;
//   500-599    the server is failing: retry on the schedule (next step);
//   otherwise  the server refused the session (401, 402, ...): no new attempt
//              until the session acts; the session logs out (402: legacy
//              logout) or, before it was ever active, forgets the session.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "comm/transport/indy_web_sock_client.h"
#include "comm/transport/json.h"
#include "foundation/runtime/sync_thread.h"

namespace talk {

// Base delays in ms per retry step; step 0 waits until signalled.
inline constexpr std::array<int64_t, 12> CST_NOTICLIENT_RETRY_STEP_DEALY = {
    -1, 2000, 5000, 10000, 2000, 5000, 10000, 30000, 60000, 10000, 30000, 60000};

struct TNotiAgentConsts {
  std::array<int64_t, 12> RetryStepDelay = CST_NOTICLIENT_RETRY_STEP_DEALY;
  // forceReconnect leaves a connection alone that is younger than this.
  std::chrono::milliseconds ForceReconnectMinAge{20000};
  TWebSockClientConsts WebSock;
};

// ---- What a disconnect code means -----------------------------------------

enum class TNotiDisconnectKind {
  ndkNetworkLoss,  // 0 or below 400: reconnect at once
  ndkServerError,  // 5xx: retry on the schedule
  ndkRefused       // 400-499 and 600 up: the session is no longer accepted
};
TNotiDisconnectKind NotiDisconnectKind(int32_t aLastErrCode);

// What the session does with a disconnect report (on its main thread).
enum class TNotiDisconnectAction {
  ndaNone,          // the channel reconnects by itself
  ndaDeviceLogout,  // logout without a logout request
  ndaLegacyLogout,  // 402 on an active session
  ndaForgetSession  // refused before the first connection: delete the
                    // account's session values and deactivate
};
TNotiDisconnectAction NotiDisconnectAction(int32_t aErrorCode, bool aSessionActive);

class TClientNotiRcvAgent;

// The session's side of the channel (the session manager implements it).
class INotiChannelHandler {
 public:
  virtual ~INotiChannelHandler() = default;
  // Main thread: the handshake of a connection was accepted.
  virtual void NotiConnected(TClientNotiRcvAgent* aSender) = 0;
  // Any of the channel's threads: a connection ended.
  virtual void NotiDisconnected(TClientNotiRcvAgent* aSender, int32_t aLastErrCode) = 0;
  // Main thread: one decrypted notification, an object in the key order of
  // the wire (decrypted and parsed once, on the main thread, where the
  // channel's receive thread hands over its queue). The channel catches
  // nothing that this throws: the handler catches its own faults.
  virtual void NotiReceived(TClientNotiRcvAgent* aSender, const TJson& aJson) = 0;
  // Control thread, before each attempt: a fresh authenticator and the key.
  virtual void NotiRequireSessKey(TClientNotiRcvAgent* aSender, std::string& aAuthenticator,
                                  std::string& aSessSecKey) = 0;
};

// ---- Control thread -----------------------------------------------------------

class TClientNotiControlThread : public vorel::TSyncThread {
 public:
  explicit TClientNotiControlThread(TClientNotiRcvAgent* aOwner);
  ~TClientNotiControlThread() override { Stop(); }

  bool Isbusy() const { return FRetryStep.load() > 0; }
  void ReconnectSignal() { SendSig(); }
  // The server failed the handshake (5xx): wait for the next step before
  // the next attempt instead of trying again at once.
  void RetryLater();
  // The handshake was accepted: the next 5xx starts again at step 1.
  void ClearRefusals() { FRefusals.store(0); }
  int RetryStep() const { return FRetryStep.load(); }

 protected:
  void Execute() override;

 private:
  static int NextStep(int aStep) { return aStep + 1 > 11 ? 1 : aStep + 1; }

  TClientNotiRcvAgent* const FOwner;
  bool FFirstFlag = true;
  std::atomic<int> FRetryStep{0};
  std::atomic<bool> FRetryLater{false};
  std::atomic<int> FRefusals{0};
};

// ---- Agent -----------------------------------------------------------------------

class TClientNotiRcvAgent {
 public:
  using TNotiFromServerEvent = std::function<void(TClientNotiRcvAgent*, const TJson&)>;
  using TNotiServerConnectedEvent = std::function<void(TClientNotiRcvAgent*)>;
  using TNotiServerDisconnectedEvent = std::function<void(TClientNotiRcvAgent*, int32_t)>;
  using TNotiRequireSessKeyEvent = std::function<void(
      TClientNotiRcvAgent*, std::string& aAuthenticator, std::string& aSessSecKey)>;

  TClientNotiRcvAgent(void* aOwner, int aPort, const std::string& aHost,
                      const TNotiAgentConsts& aConsts = {});
  // Deactivates (joining the control thread), then frees the client, which
  // joins its receive thread. Main thread.
  ~TClientNotiRcvAgent();
  TClientNotiRcvAgent(const TClientNotiRcvAgent&) = delete;
  TClientNotiRcvAgent& operator=(const TClientNotiRcvAgent&) = delete;

  // Main thread. Activation starts the control thread, which makes the first
  // attempt at once; deactivation stops and joins it, then closes the
  // connection.
  void SetActive(bool aFlag);
  bool GetActive() const { return FActive.load(); }

  void forceReconnect();
  void SetConnectedSignal();
  // One connection attempt (control thread): true when TCP is connected.
  bool TryConnnect();

  void SetTalkID(const std::string& a) {
    std::lock_guard<std::mutex> g(FLock);
    FTalkID = a;
  }
  void SetStID(const std::string& a) {
    std::lock_guard<std::mutex> g(FLock);
    FStID = a;
  }
  void SetUserID(const std::string& a) {
    std::lock_guard<std::mutex> g(FLock);
    FUserID = a;
  }
  std::string SessSecKey() const {
    std::lock_guard<std::mutex> g(FLock);
    return FSessSecKey;
  }
  bool Connected() const { return FConnected.load(); }
  void* Owner() const { return FOwner; }
  const TNotiAgentConsts& Consts() const { return FConsts; }
  // The control thread's current retry step (0 when idle or none).
  int RetryStep() const;

  // "/noti/T/T_S/A" for talk id T, STID S and authenticator A.
  static std::string MakeNotiPath(const std::string& aTalkID, const std::string& aStID,
                                  const std::string& aAuthenticator);

  // Bind before activation.
  TNotiFromServerEvent OnNotiMsg;
  TNotiServerConnectedEvent OnNotiConnected;
  TNotiServerDisconnectedEvent OnNotiDisconnected;
  TNotiRequireSessKeyEvent OnRequireSessKey;
  // Binds the four events to a handler that outlives the agent's activity.
  void BindHandler(INotiChannelHandler& aHandler);

 private:
  void DoActivate();
  void DoDeactivate();
  void SetConnected(bool aFlag);
  void WebSocketClientDataFrameReady(TWebSocketClient* aSender);
  void WebSocketClientDataRcv(TWebSocketClient* aSender, const TBytes& aData);
  void WebSocketClientDisconnect(TWebSocketClient* aSender, int32_t aLastErrCode);

  void* const FOwner;
  const TNotiAgentConsts FConsts;
  std::atomic<bool> FActive{false};
  mutable std::mutex FLock;  // the texts below
  std::string FTalkID, FStID, FUserID;
  std::string FAuthenticator, FSessSecKey;
  std::atomic<bool> FConnected{false};
  std::atomic<bool> FClosingStale{false};  // an attempt closes the previous connection
  std::chrono::system_clock::time_point FConnectedTime;  // under FLock
  std::unique_ptr<TIndyWebSockClient> FWebSockClient;
  // Guards FControlThread's existence against the client's threads, which
  // signal it from the disconnect handler.
  mutable std::mutex FThreadLock;
  vorel::TThreadPtr<TClientNotiControlThread> FControlThread;
};

}  // namespace talk
