// A cast connection to the meeting's cast host (TCP port 9022): a blocking
// client socket driven by a seven-state machine on the main thread, and one
// worker thread (TCastThread) that alone reads or writes the socket once
// the server has confirmed the connection's registration.
//
// Threads: the state machine, the registrations and the socket events run
// on the main thread (TMainTimer and MainThread().Post). The worker is made
// unstarted at each connect, started on entering stconWorking, and reports
// back only by posting a disconnect request to the main thread. The owner
// (this object) always joins it: a disconnect sets its destroy flag, shuts
// the socket down (which wakes any wait of the worker) and joins it before
// the socket is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/runtime/alive_guard.h"
#include "meeting/session/main_timer.h"

namespace talk {
class TMyWinSocketStream;
}

namespace talk::meet {

enum EStreamConState : uint8_t {
  stconIdle,
  stconConnecting,
  stconConnected,
  stconWaitAuth,
  stconWorking,
  stconDisconnecting,
  stconDisconnected,
  stconMaxCount
};
extern const char* const CstStreamConState[stconMaxCount];

// Waits and limits of a cast connection, the original values by default.
struct TCastConsts {
  std::chrono::milliseconds RetryInterval{2000};   // between connect attempts
  std::chrono::milliseconds ConnectedDelay{200};   // superseded by RetryInterval
  std::chrono::milliseconds AuthWait{6000};        // for the registration's confirmation
  std::chrono::milliseconds ReconnectDelay{2000};  // after a disconnection
  int RetryLimit = 60;                             // connect attempts in a row
  int AuthRetryLimit = 59;                         // failed registrations beyond this: down
  uint32_t SocketTimeOut = 10000;                  // each read and write
  std::chrono::milliseconds ConnectTimeOut{3000};  // one blocking connect
  // The upload thread.
  std::chrono::milliseconds UploadWake{100};     // idle wake-up
  std::chrono::milliseconds PingInterval{3000};  // upload ping
  std::chrono::milliseconds ChunkPause{4};       // between 4096-byte chunks
  std::chrono::milliseconds MismatchPause{3};    // before a chunk is written again
  // The download reader.
  uint32_t ReadWait = 600000;                   // one wait for data
  std::chrono::milliseconds SyncTimeOut{3000};  // silence that discards a half frame
  // Local address to bind before connecting (tests bind their own
  // 127.0.0.N); empty: the system chooses.
  std::string BindAddress;
};

class TCastObj;

// The worker of one connection. Subclasses replace Execute, which runs
// until Terminated() or ExitFlag() and must not free anything the owner
// uses.
class TCastThread {
 public:
  TCastThread(TCastObj& aOwner, std::shared_ptr<TMyWinSocketStream> aSocketStream);
  virtual ~TCastThread();
  TCastThread(const TCastThread&) = delete;
  TCastThread& operator=(const TCastThread&) = delete;

  // Starts the thread (once).
  void Start();
  bool Started() const { return FThread.joinable(); }
  // Joins the thread; idempotent; never from the thread itself.
  void Join();
  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }
  bool ExitFlag() const { return FExitFlag.load(); }
  // Set by the owner before it ends the thread; also sets the exit flag.
  void SetDestroyFlag(bool aValue);
  bool DestroyFlag() const { return FDestroyFlag.load(); }
  std::thread::id ThreadId() const { return FThreadId.load(); }
  // True once Execute has returned.
  bool Finished() const { return FFinished.load(); }

 protected:
  virtual void Execute() = 0;
  // The end of Execute: with the destroy flag the owner is joining; without
  // it the thread ended by itself and asks the owner to disconnect.
  void FinishRun(const char* aName);
  TCastObj& FOwner;
  std::shared_ptr<TMyWinSocketStream> FSocketStream;
  const TCastConsts& Consts() const;

 private:
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FExitFlag{false};
  std::atomic<bool> FDestroyFlag{false};
  std::atomic<bool> FFinished{false};
  std::atomic<std::thread::id> FThreadId{};
  std::thread FThread;
};

class TCastObj {
 public:
  TCastObj(std::string aHost, uint16_t aPort, TCastConsts aConsts = {});
  // Reconnecting off, disconnects (joining the worker), closes the socket.
  virtual ~TCastObj();
  TCastObj(const TCastObj&) = delete;
  TCastObj& operator=(const TCastObj&) = delete;

  void Connect() { SetStreamConState(stconConnecting); }
  void AuthSuccess() { SetStreamConState(stconWorking); }
  EStreamConState StreamConState() const { return FStreamConState; }
  const std::string& Host() const { return FHost; }
  uint16_t Port() const { return FPort; }
  bool SocketOpen() const { return FFd >= 0; }
  TCastThread* CastThread() const { return FCastThread.get(); }
  const TCastConsts& Consts() const { return FConsts; }

  // Any thread: asks the main thread to disconnect; ignored there unless
  // aFrom is still the connection's worker (the worker's message).
  void PostDisconnect(const TCastThread* aFrom);
  // Only while the log level is lolDebug: "[ CAST OBJID : %d ] text".
  void AddCastObjLog(const std::string& aText) const;

 protected:
  // The registration frame, written on the main thread while the worker
  // has not started; the base reports success without sending.
  virtual bool SendCastAuthData() { return true; }
  // A new (unstarted) worker for the socket stream of a new connection.
  virtual std::unique_ptr<TCastThread> GetThread(std::shared_ptr<TMyWinSocketStream> aStream) = 0;
  // Before the worker is ended on request (wakes its waits).
  virtual void BeforeThreadEnd(TCastThread& /*aThread*/) {}
  // After every change of state (main thread).
  virtual void StateChanged() {}
  // Subclass destructors call this first, while their parts still exist.
  void Shutdown();

  std::shared_ptr<TMyWinSocketStream> FSockStream;

 private:
  void SetStreamConState(EStreamConState aState);
  void EnterStreamConState();
  void ExitStreamConState();
  void OnDlyTimer();
  void tryconnect();
  void tryAuth();
  void OnClientConnected();
  void OnClientDisconnected();
  // Shuts the socket down, ends and joins the worker, closes the socket;
  // with aNotify the disconnect follows (stconDisconnected).
  void CloseSocket(bool aNotify);

  const std::string FHost;
  const uint16_t FPort;
  const TCastConsts FConsts;
  bool FReconnectReqFlag = true;
  int FRetryCnt = 0;
  int FAuthRetryCnt = 0;
  int FFd = -1;
  bool FShutdown = false;
  std::unique_ptr<TCastThread> FCastThread;
  TMainTimer FDlyTimer;
  EStreamConState FStreamConState = stconIdle;
  // Posted requests hold this weakly: after the object is gone they do nothing.
  vorel::TAliveGuard FAlive;
  const int FObjId;
};

}  // namespace talk::meet
