/*
 * Keeps a notification websocket open and hands its decrypted JSON messages to the session. A
 * control thread makes the attempts through TryConnnect, which closes any old connection, asks the
 * session for a new authenticator and key, builds the path and activates the socket. The socket's
 * callbacks then mark the channel connected, decode messages, or sort a disconnect code and signal
 * the control thread to retry at once, later or not at all. FThreadLock guards the control thread
 * pointer, and FLock guards the session strings and the connect time. Deactivation joins the
 * control thread before it closes the socket.
 */
#include "comm/agents/client_noti_rcv_agent.h"

#include <thread>

#include "foundation/crypto/crypto_fmx.h"
#include "foundation/crypto/secure_random.h"
#include "foundation/runtime/logger.h"
#include "foundation/time/clock.h"

namespace talk {

using namespace std::chrono;
using vorel::AddLog;
using vorel::lolDebug;
using vorel::lolError;
using vorel::lolInfo;
using vorel::lolWarn;

// ---- Disconnect codes -----------------------------------------------------------

TNotiDisconnectKind NotiDisconnectKind(int32_t aLastErrCode) {
  // Everything below 400 counts as a lost network, including 0 and negative codes. 503 is a server
  // error; 401 and also 600 fall through to refused.
  if (aLastErrCode < 400) return TNotiDisconnectKind::ndkNetworkLoss;
  if (aLastErrCode >= 500 && aLastErrCode <= 599) return TNotiDisconnectKind::ndkServerError;
  return TNotiDisconnectKind::ndkRefused;
}

// Only refused codes lead to an action, so 0 or 503 gives ndaNone whatever the session state. With
// an active session 402 gives the legacy logout and 401 the device logout; without one both give
// ndaForgetSession.
TNotiDisconnectAction NotiDisconnectAction(int32_t aErrorCode, bool aSessionActive) {
  if (NotiDisconnectKind(aErrorCode) != TNotiDisconnectKind::ndkRefused)
    return TNotiDisconnectAction::ndaNone;
  if (!aSessionActive) return TNotiDisconnectAction::ndaForgetSession;
  return aErrorCode == 402 ? TNotiDisconnectAction::ndaLegacyLogout
                           : TNotiDisconnectAction::ndaDeviceLogout;
}

// ---- Control thread ---------------------------------------------------------------

TClientNotiControlThread::TClientNotiControlThread(TClientNotiRcvAgent* aOwner)
    : vorel::TSyncThread(false, false, "ClientNotiControlThread"), FOwner(aOwner) {}

void TClientNotiControlThread::RetryLater() {
  // Stored before the signal: a thread woken first could find the flag unset and make an attempt
  // at once.
  FRetryLater.store(true);
  SendSig();
}

void TClientNotiControlThread::Execute() {
  AddLog(lolDebug, "TClientNotiControlThread started.");
  // Waits in milliseconds, indexed by FRetryStep. A negative entry means no timed attempt: the
  // thread sleeps until it is signalled.
  const auto& delays = FOwner->Consts().RetryStepDelay;
  while (!Terminated() && !FreeFlag()) {
    // The first pass skips the wait, so activation leads to an attempt at once.
    if (FFirstFlag) {
      FFirstFlag = false;
    } else {
      const int64_t base = delays[static_cast<size_t>(FRetryStep.load())];
      if (base < 0) {
        WaitSig(vorel::kInfinite);
      } else {
        // Adds a random part below the base, so 5000 gives 5000 to 9999 ms. The base is capped to
        // fit the 32-bit argument, and a base of 0 skips the random call. A signal ends the wait
        // early.
        const uint32_t spread = base > 0 ? vorel::SecureRandomBelow(static_cast<uint32_t>(
                                               std::min<int64_t>(base, UINT32_MAX)))
                                         : 0;
        WaitSig(milliseconds(base + spread));
      }
    }
    if (Terminated() || FreeFlag()) break;
    // Reads and clears the request in one step, so one raised after this line is kept for the next
    // pass.
    if (FRetryLater.exchange(false)) {
      // A handshake that the server failed (5xx) counts as a failed attempt:
      // the next one waits for the next step's delay.
      FRetryStep.store(NextStep(FRefusals.fetch_add(1) % 11));
      continue;
    }
    // The connection is tested first, so a wake-up while connected does not run TryConnnect, which
    // would close it.
    if (FOwner->Connected() || FOwner->TryConnnect()) {
      FRetryStep.store(0);
    } else {
      FRetryStep.store(NextStep(FRetryStep.load()));
    }
  }
  SendExitSig();
}

// ---- Agent --------------------------------------------------------------------------

TClientNotiRcvAgent::TClientNotiRcvAgent(void* aOwner, int aPort, const std::string& aHost,
                                         const TNotiAgentConsts& aConsts)
    : FOwner(aOwner), FConsts(aConsts) {
  // Two months back: a first forceReconnect never counts as "recent".
  FConnectedTime = vorel::Clock().Now() - hours(24 * 61);
  FWebSockClient = std::make_unique<TIndyWebSockClient>(wprRFC6455, aPort, aConsts.WebSock);
  // The callbacks capture this, so the client must be gone before the agent's other members are;
  // the destructor resets it explicitly.
  FWebSockClient->OnDataFrameReady = [this](TWebSocketClient* s) {
    WebSocketClientDataFrameReady(s);
  };
  FWebSockClient->OnTextRcv = [this](TWebSocketClient* s, const TBytes& d) {
    WebSocketClientDataRcv(s, d);
  };
  FWebSockClient->OnDisconnect = [this](TWebSocketClient* s, int32_t c) {
    WebSocketClientDisconnect(s, c);
  };
  FWebSockClient->SetHostAddr(aHost);
}

TClientNotiRcvAgent::~TClientNotiRcvAgent() {
  // Joins the control thread first, so that no attempt is using the client when it is freed.
  SetActive(false);
  // The client's destructor joins its receive thread before freeing it.
  FWebSockClient.reset();
}

// The callbacks keep a reference to the handler, which must outlive them. No ownership is taken.
void TClientNotiRcvAgent::BindHandler(INotiChannelHandler& aHandler) {
  OnNotiConnected = [&aHandler](TClientNotiRcvAgent* s) { aHandler.NotiConnected(s); };
  OnNotiDisconnected = [&aHandler](TClientNotiRcvAgent* s, int32_t c) {
    aHandler.NotiDisconnected(s, c);
  };
  OnNotiMsg = [&aHandler](TClientNotiRcvAgent* s, const TJson& j) { aHandler.NotiReceived(s, j); };
  OnRequireSessKey = [&aHandler](TClientNotiRcvAgent* s, std::string& a, std::string& k) {
    aHandler.NotiRequireSessKey(s, a, k);
  };
}

void TClientNotiRcvAgent::SetActive(bool aFlag) {
  // A repeated value does nothing, so activating twice does not make a second control thread.
  if (FActive.load() == aFlag) return;
  if (aFlag)
    DoActivate();
  else
    DoDeactivate();
}

void TClientNotiRcvAgent::DoActivate() {
  AddLog(lolInfo, "TClientNotiRcvAgent.DoActivate");
  // Set before the thread exists, because its first attempt starts at once and the socket
  // callbacks drop messages and skip reconnecting while inactive.
  FActive.store(true);
  std::lock_guard<std::mutex> g(FThreadLock);
  FControlThread = vorel::MakeThread<TClientNotiControlThread>(this);
}

void TClientNotiRcvAgent::DoDeactivate() {
  AddLog(lolInfo, "TClientNotiRcvAgent.DoDeactivate start");
  // Cleared first, so that the disconnect raised by closing the socket asks for no reconnect.
  FActive.store(false);
  vorel::TThreadPtr<TClientNotiControlThread> thread;
  {
    std::lock_guard<std::mutex> g(FThreadLock);
    thread = std::move(FControlThread);
  }
  // Joined outside FThreadLock: the thread may be in an attempt that joins
  // the receive thread, whose disconnect handler looks at FControlThread.
  // The wait is bounded by one connect time-out (5 s).
  thread.reset();
  AddLog(lolInfo, "TClientNotiRcvAgent.DoDeactivate end. wr = 0");
  try {
    // Closed only after the join; an attempt still running could otherwise open the socket again.
    FWebSockClient->SetActive(false);
  } catch (const std::exception& e) {
    AddLog(lolWarn,
           std::string("TClientNotiRcvAgent.TryConnnect / FWebSockClient.Active Exception : ") +
               e.what());
  }
}

int TClientNotiRcvAgent::RetryStep() const {
  std::lock_guard<std::mutex> g(FThreadLock);
  return FControlThread ? FControlThread->RetryStep() : 0;
}

std::string TClientNotiRcvAgent::MakeNotiPath(const std::string& aTalkID, const std::string& aStID,
                                              const std::string& aAuthenticator) {
  // Talk id "u", st id "s" and authenticator "a" give "/noti/u/u_s/a".
  return "/noti/" + aTalkID + "/" + aTalkID + "_" + aStID + "/" + aAuthenticator;
}

bool TClientNotiRcvAgent::TryConnnect() {
  try {
    // Closing a connection left from before raises its disconnect here, on
    // this thread; that must not signal this thread into a second attempt
    // that would close the connection this attempt is about to make.
    FClosingStale.store(true);
    FWebSockClient->forceDisconnect();
    FClosingStale.store(false);
    std::string auth, key;
    // Asked anew for each attempt and without holding FLock or FThreadLock, so the handler may
    // call agent methods that take them. With no handler set, both strings stay empty.
    if (OnRequireSessKey) OnRequireSessKey(this, auth, key);
    std::string path;
    {
      // Authenticator, key and path come from the same answer and are set in one locked step,
      // before the socket opens, so messages of the new connection meet the new key.
      std::lock_guard<std::mutex> g(FLock);
      FAuthenticator = auth;
      FSessSecKey = key;
      path = MakeNotiPath(FTalkID, FStID, FAuthenticator);
    }
    FWebSockClient->SetUri(path);
    try {
      // An exception here is only logged; the socket's own state below decides whether the attempt
      // succeeded.
      FWebSockClient->SetActive(true);
    } catch (const std::exception& e) {
      AddLog(lolWarn,
             std::string("TClientNotiRcvAgent.TryConnnect / FWebSockClient.Active Exception : ") +
                 e.what());
    }
    return FWebSockClient->Connected();
  } catch (const std::exception& e) {
    // Needed when forceDisconnect throws: a flag left set would make each later disconnect return
    // before it signals a reconnect.
    FClosingStale.store(false);
    AddLog(lolWarn, std::string("TClientNotiRcvAgent.TryConnnect Exception : ") + e.what());
    return false;
  }
}

void TClientNotiRcvAgent::SetConnected(bool aFlag) {
  // Only a real change passes, so a repeated true does not renew FConnectedTime and make an old
  // connection look recent.
  if (FConnected.exchange(aFlag) == aFlag) return;
  if (aFlag) {
    std::lock_guard<std::mutex> g(FLock);
    FConnectedTime = vorel::Clock().Now();
  }
}

void TClientNotiRcvAgent::SetConnectedSignal() {
  try {
    // Held from the checks to the signal, so that DoDeactivate cannot take the thread away in
    // between. A busy thread is left alone.
    std::lock_guard<std::mutex> g(FThreadLock);
    if (GetActive() && !Connected() && FControlThread && !FControlThread->Isbusy()) {
      AddLog(lolDebug, "TClientNotiRcvAgent.SetConnectedSignal / reconnectSignal");
      FControlThread->ReconnectSignal();
    }
  } catch (const std::exception& e) {
    AddLog(lolError,
           std::string("TClientNotiRcvAgent.SetConnectedSignal / Exception : ") + e.what());
  }
}

void TClientNotiRcvAgent::forceReconnect() {
  AddLog(lolDebug, "TClientNotiRcvAgent.forceReconnect");
  if (!GetActive()) return;
  if (Connected()) {
    system_clock::time_point since;
    {
      std::lock_guard<std::mutex> g(FLock);
      since = FConnectedTime;
    }
    // An age equal to the limit still counts as recent: with 10 s, a connection of 10 s is kept
    // and one of 11 s is closed. If the clock was set back, the age is negative and the connection
    // is kept too.
    if (vorel::Clock().Now() - since <= FConsts.ForceReconnectMinAge) {
      AddLog(lolDebug, "TClientNotiRcvAgent.forceReconnect / already connected recently(in 10s)");
      return;
    }
    try {
      AddLog(lolDebug,
             "TClientNotiRcvAgent.forceReconnect / connected / switch websocket to inactive");
      bool busy;
      {
        // Released before forceDisconnect, whose disconnect callback can run on this thread and
        // takes the same lock.
        std::lock_guard<std::mutex> g(FThreadLock);
        busy = FControlThread && FControlThread->Isbusy();
      }
      if (busy)
        AddLog(lolDebug, "TClientNotiRcvAgent.forceReconnect / ControlThread is busy");
      else
        FWebSockClient->forceDisconnect();  // its disconnect wakes the control thread
    } catch (const std::exception& e) {
      AddLog(lolError, std::string("TClientNotiRcvAgent.forceReconnect / Exception : ") + e.what());
    }
  } else {
    AddLog(lolDebug, "TClientNotiRcvAgent.forceReconnect / disconnected / reconnectSignal");
    std::lock_guard<std::mutex> g(FThreadLock);
    // Wakes the thread out of its retry delay.
    if (FControlThread) FControlThread->ReconnectSignal();
  }
}

void TClientNotiRcvAgent::WebSocketClientDataFrameReady(TWebSocketClient*) {
  // Set before OnNotiConnected runs, so the handler already sees the channel as connected. The
  // lock below is released by then as well, which lets the handler call methods that need it.
  SetConnected(true);
  {
    std::lock_guard<std::mutex> g(FThreadLock);
    if (FControlThread) FControlThread->ClearRefusals();
  }
  if (OnNotiConnected) OnNotiConnected(this);
}

void TClientNotiRcvAgent::WebSocketClientDataRcv(TWebSocketClient*, const TBytes& aData) {
  if (!GetActive() || !OnNotiMsg || aData.empty()) return;
  // Only the channel's own work is caught here: a body that does not
  // decrypt or parse is a bad notification from the wire. What the session
  // does with a good one is the session's to catch (per kind of
  // notification), so that a fault there is never mistaken for bad input.
  TJson j;
  try {
    // The payload is raw cipher bytes, not Base64, and the key is the one stored by the latest
    // attempt.
    vorel::TBytes plain = vorel::TVorelCryptoFmx::AES128CBC_DecryptNonBase64(aData, SessSecKey());
    j = ParseJsonTextOrThrow(JsonBytes(plain));
  } catch (const std::exception& e) {
    AddLog(lolWarn,
           std::string("TClientNotiRcvAgent.WebSocketClientDataRcv / Exception : ") + e.what());
    return;
  }
  // Valid JSON such as [1,2] parses but stops here, so OnNotiMsg receives objects only.
  if (!j.is_object()) {
    AddLog(lolWarn, "TClientNotiRcvAgent.WebSocketClientDataRcv / not a JSON object");
    return;
  }
  OnNotiMsg(this, j);
}

void TClientNotiRcvAgent::WebSocketClientDisconnect(TWebSocketClient*, int32_t aLastErrCode) {
  AddLog(lolDebug, "TClientNotiRcvAgent.WebSocketClientDisconnect / LastErrCode : " +
                       std::to_string(aLastErrCode));
  SetConnected(false);
  // Told of each disconnect, also while inactive or when a stale connection is being closed. It
  // runs before the check below, so a handler that deactivates the agent also prevents the
  // reconnect.
  if (OnNotiDisconnected) OnNotiDisconnected(this, aLastErrCode);
  if (!GetActive() || FClosingStale.load()) return;
  AddLog(lolInfo, "TClientNotiRcvAgent.WebSocketClientDisconnect  / DoActivate");
  std::lock_guard<std::mutex> g(FThreadLock);
  // Null once DoDeactivate has taken the thread over to join it.
  if (!FControlThread) return;
  switch (NotiDisconnectKind(aLastErrCode)) {
    case TNotiDisconnectKind::ndkNetworkLoss:
      AddLog(lolInfo, "TClientNotiRcvAgent.WebSocketClientDisconnect  / ReconnectSignal");
      FControlThread->ReconnectSignal();
      break;
    case TNotiDisconnectKind::ndkServerError:
      AddLog(lolInfo, "TClientNotiRcvAgent.WebSocketClientDisconnect  / RetryLater");
      // A 503 takes this way: the thread wakes, moves to another step and waits out its delay,
      // where a lost network leads straight to an attempt.
      FControlThread->RetryLater();
      break;
    case TNotiDisconnectKind::ndkRefused:
      break;  // the session decides
  }
}

}  // namespace talk
