/*
 * Runs the life of one cast connection as a state machine: connect, register, work, disconnect
 * and, when asked, connect again. SetStreamConState leaves the old state and enters the new one,
 * and a single one-shot timer, FDlyTimer, drives the delays, retries and time-outs. Subclasses
 * supply the registration and the worker; a worker is built when the socket connects but started
 * only in stconWorking. A worker that ends by itself posts the disconnect through FAlive, while
 * CloseSocket ends one from outside and joins it before the descriptor is closed.
 */
#include "meeting/cast/cast_obj.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "foundation/runtime/logger.h"
#include "foundation/runtime/main_thread.h"
#include "foundation/runtime/sync_thread.h"
#include "foundation/runtime/vorel_error.h"
#include "meeting/wire/socket_stream.h"

namespace talk::meet {

using vorel::AddLog;

// Indexed by the state's value in SetStreamConState, so the order must follow EStreamConState.
const char* const CstStreamConState[stconMaxCount] = {
    "stconIdle",    "stconConnecting",    "stconConnected",   "stconWaitAuth",
    "stconWorking", "stconDisconnecting", "stconDisconnected"};

namespace {

std::string ThreadIdText(std::thread::id aId = std::this_thread::get_id()) {
  std::ostringstream s;
  s << aId;
  return s.str();
}

// A dotted address is used as it is; only other text goes to the resolver, and then its first
// result is taken.
bool ResolveIPv4(const std::string& aHost, in_addr& aOut) {
  if (::inet_pton(AF_INET, aHost.c_str(), &aOut) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(aHost.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  // The AF_INET hint restricts the results to IPv4, which makes this cast valid.
  aOut = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  ::freeaddrinfo(res);
  return true;
}

// A connect with a time-out; the socket is blocking again afterwards.
// Returns 0 or an errno value.
int ConnectWithTimeOut(int aFd, const sockaddr_in& aAddr, std::chrono::milliseconds aTimeOut) {
  // The caller's flags are kept and put back on every outcome, since the streams built on this
  // socket expect it in its former mode.
  const int flags = ::fcntl(aFd, F_GETFL, 0);
  ::fcntl(aFd, F_SETFL, flags | O_NONBLOCK);
  int err = 0;
  if (::connect(aFd, reinterpret_cast<const sockaddr*>(&aAddr), sizeof aAddr) != 0) {
    err = errno;
    // The normal answer of a non-blocking connect that is still under way; any other error is
    // final and skips the wait.
    if (err == EINPROGRESS) {
      pollfd p{aFd, POLLOUT, 0};
      int r;
      do {
        r = ::poll(&p, 1, static_cast<int>(aTimeOut.count()));
      } while (r < 0 && errno == EINTR);
      if (r == 0) {
        err = ETIMEDOUT;
      } else {
        // A failed connect also makes the socket ready, so poll alone does not show success;
        // SO_ERROR gives the real result, 0 when connected.
        socklen_t len = sizeof err;
        err = 0;
        ::getsockopt(aFd, SOL_SOCKET, SO_ERROR, &err, &len);
      }
    }
  }
  ::fcntl(aFd, F_SETFL, flags);
  return err;
}

std::atomic<int> gCastObjIds{0};

}  // namespace

// ---- worker

TCastThread::TCastThread(TCastObj& aOwner, std::shared_ptr<TMyWinSocketStream> aSocketStream)
    : FOwner(aOwner), FSocketStream(std::move(aSocketStream)) {}

// A last resort for the std::thread, which must not be destroyed while joinable. A subclass joins
// in its own destructor, before its members go.
TCastThread::~TCastThread() {
  Terminate();
  SetDestroyFlag(true);
  Join();
}

// A worker runs at most once: a second call does nothing, whether the thread is running or
// finished. A new connection gets a new worker.
void TCastThread::Start() {
  if (FThread.joinable() || FFinished.load()) return;
  FThread = std::thread([this] {
    FThreadId.store(std::this_thread::get_id());
    // An exception that left the thread's function would end the whole program.
    try {
      Execute();
    } catch (const std::exception& e) {
      AddLog(vorel::lolWarn, std::string("TCastThread Exception : ") + e.what());
    }
    FFinished.store(true);
  });
}

void TCastThread::Join() {
  vorel::JoinOwnedThread(FThread);
}

// Raising the flag also raises the exit flag; lowering it leaves the exit flag set, so a worker
// told to end is not called back.
void TCastThread::SetDestroyFlag(bool aValue) {
  FDestroyFlag.store(aValue);
  if (aValue) FExitFlag.store(true);
}

const TCastConsts& TCastThread::Consts() const {
  return FOwner.Consts();
}

// Called by a worker at the end of its Execute. With the destroy flag set, the main thread is
// already closing the connection, and a posted disconnect would be superfluous; without it, the
// worker ended by itself and the main thread must be told.
void TCastThread::FinishRun(const char* aName) {
  const std::string id = ThreadIdText();
  if (DestroyFlag()) {
    FOwner.AddCastObjLog(std::string(aName) + " DestroyFlag is True. Thread ID : " + id);
  } else {
    FOwner.AddCastObjLog(std::string(aName) + " DestroyFlag is False. Thread ID : " + id);
    FOwner.PostDisconnect(this);
  }
}

// ---- connection

TCastObj::TCastObj(std::string aHost, uint16_t aPort, TCastConsts aConsts)
    : FHost(std::move(aHost)),
      FPort(aPort),
      FConsts(std::move(aConsts)),
      FDlyTimer([this] { OnDlyTimer(); }),
      FObjId(++gCastObjIds) {
  AddCastObjLog("TCastObj.Create");
}

TCastObj::~TCastObj() {
  Shutdown();
}

// Runs once, so the subclass destructors and the base destructor can all call it. Reconnecting and
// the timer are turned off before the socket closes, and FAlive is revoked last, when the joined
// worker can no longer post.
void TCastObj::Shutdown() {
  if (FShutdown) return;
  FShutdown = true;
  FReconnectReqFlag = false;
  FDlyTimer.Stop();
  CloseSocket(false);
  FAlive.Revoke();
}

// Writes only when the level is exactly lolDebug.
void TCastObj::AddCastObjLog(const std::string& aText) const {
  if (vorel::gLoggerLevel.load() != vorel::lolDebug) return;
  AddLog(vorel::lolDebug, "[ CAST OBJID : " + std::to_string(FObjId) + " ] " + aText);
}

void TCastObj::PostDisconnect(const TCastThread* aFrom) {
  if (!vorel::HasMainThread()) return;
  // Runs later on the main thread, when the worker may already be gone: aFrom is compared with the
  // current worker and not dereferenced.
  FAlive.Post([this, aFrom] {
    if (FCastThread.get() == aFrom) SetStreamConState(stconDisconnecting);
  });
}

// Can be entered again from EnterStreamConState. Entering stconDisconnecting closes the socket,
// which sets stconDisconnected before the outer call returns; StateChanged then runs twice, both
// times seeing stconDisconnected. Code after a call must not assume that the requested state still
// holds.
void TCastObj::SetStreamConState(EStreamConState aState) {
  if (aState == FStreamConState) return;
  ExitStreamConState();
  FStreamConState = aState;
  AddCastObjLog(std::string("[ STATE_MC $ StreamConState ] : ") + CstStreamConState[aState]);
  EnterStreamConState();
  StateChanged();
}

// Stops the timer in the states that use it, so that a delay begun in one state does not fire in
// the next.
void TCastObj::ExitStreamConState() {
  switch (FStreamConState) {
    case stconConnecting:
    case stconConnected:
    case stconWaitAuth:
    case stconDisconnected:
      FDlyTimer.Stop();
      break;
    default:
      break;
  }
}

void TCastObj::EnterStreamConState() {
  switch (FStreamConState) {
    case stconIdle:
      // Closed without notice, since a notice would move the state on from idle to
      // stconDisconnected.
      CloseSocket(false);
      break;
    case stconConnecting:
      FRetryCnt = 0;
      tryconnect();
      break;
    case stconConnected:
      FRetryCnt = 0;
      FDlyTimer.Start(FConsts.ConnectedDelay);
      break;
    // A registration that could not be written does not wait for an answer but counts as a failed
    // attempt at once.
    case stconWaitAuth:
      if (SendCastAuthData())
        FDlyTimer.Start(FConsts.AuthWait);
      else
        tryAuth();
      break;
    case stconWorking:
      // Cleared here and not on connecting: each retry makes a new connection, and failed
      // registrations must add up across them to reach the limit.
      FAuthRetryCnt = 0;
      if (!FCastThread) {
        AddCastObjLog("TCastObj.EnterStreamConState / FCastThread is null.");
        SetStreamConState(stconDisconnected);
      } else {
        FCastThread->Start();
      }
      break;
    case stconDisconnecting:
      // CloseSocket returns early without a socket and would give no notice, so the state is moved
      // on by hand in that case.
      if (FFd >= 0) {
        CloseSocket(true);
      } else {
        AddCastObjLog("TCastObj.EnterStreamConState / Socket not Active. TCastThread : " +
                      std::to_string(reinterpret_cast<uintptr_t>(FCastThread.get())));
        SetStreamConState(stconDisconnected);
      }
      break;
    case stconDisconnected:
      if (FReconnectReqFlag) FDlyTimer.Start(FConsts.ReconnectDelay);
      break;
    default:
      break;
  }
}

void TCastObj::OnDlyTimer() {
  // Makes the timer one-shot; the state entered or the attempt made below starts it again if
  // needed.
  FDlyTimer.Stop();
  switch (FStreamConState) {
    case stconConnecting:
      // The first attempt was made on entering the state. With a RetryLimit of 3, the first two
      // ticks make attempts two and three, and the third tick goes to idle.
      if (++FRetryCnt >= FConsts.RetryLimit)
        SetStreamConState(stconIdle);
      else
        tryconnect();
      break;
    case stconConnected:
      SetStreamConState(stconWaitAuth);
      break;
    case stconWaitAuth:
      tryAuth();
      break;
    case stconDisconnected:
      if (FReconnectReqFlag) SetStreamConState(stconConnecting);
      break;
    default:
      break;
  }
}

// Makes one attempt. Failures are logged and not passed on; the timer started at the end brings
// the next attempt through OnDlyTimer.
void TCastObj::tryconnect() {
  try {
    CloseSocket(false);
    in_addr addr{};
    if (!ResolveIPv4(FHost, addr)) throw vorel::EVorelError("cannot resolve " + FHost);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw vorel::EVorelError(std::string("socket : ") + std::strerror(errno));
    if (!FConsts.BindAddress.empty()) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, FConsts.BindAddress.c_str(), &local.sin_addr);
      // A failed bind leaves the address to the system, as before.
      (void)::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(FPort);
    remote.sin_addr = addr;
    const int err = ConnectWithTimeOut(fd, remote, FConsts.ConnectTimeOut);
    if (err != 0) {
      ::close(fd);
      AddCastObjLog("TCastObj.OnClientException. error : " + std::to_string(err) +
                    ", Thread ID : " + ThreadIdText());
    } else {
      // FFd takes the descriptor over before the set-up, so that a later CloseSocket closes it
      // even if OnClientConnected throws.
      FFd = fd;
      OnClientConnected();
    }
  } catch (const std::exception& e) {
    AddCastObjLog(std::string("TCastObj.tryconnect Exception : ") + e.what());
  }
  // Also after a successful connect: registration begins one retry
  // interval later, not after the connected delay.
  FDlyTimer.Start(FConsts.RetryInterval);
}

// Counts a failed registration and drops the connection; the flag decides whether
// stconDisconnected starts another. With an AuthRetryLimit of 3, failures one to three reconnect
// and the fourth gives up.
void TCastObj::tryAuth() {
  ++FAuthRetryCnt;
  if (FAuthRetryCnt > FConsts.AuthRetryLimit) {
    AddCastObjLog("TCastObj.tryAuth / Auth Retry limit over");
    FReconnectReqFlag = false;
  } else {
    AddCastObjLog("TCastObj.tryAuth / Auth Fail. retry no : " + std::to_string(FAuthRetryCnt));
    FReconnectReqFlag = true;
  }
  SetStreamConState(stconDisconnecting);
}

void TCastObj::OnClientConnected() {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ::getsockname(FFd, reinterpret_cast<sockaddr*>(&local), &len);
  AddCastObjLog("TCastObj.OnClientConnected. Local Port : " +
                std::to_string(ntohs(local.sin_port)) + " , Thread ID : " + ThreadIdText());
  SetSocketBufferSize(FFd);
  // One stream shared by the main thread, which writes the registration, and the worker, which
  // takes over in stconWorking.
  FSockStream = std::make_shared<TMyWinSocketStream>(FFd, FConsts.SocketTimeOut);
  FCastThread = GetThread(FSockStream);
  SetStreamConState(stconConnected);
}

// Main thread only, as it joins the worker. aNotify is false where the caller settles the state
// itself: idle, a new attempt and Shutdown.
void TCastObj::CloseSocket(bool aNotify) {
  if (FFd < 0) return;
  // Wakes every wait of the worker (a read sees the end, a write fails),
  // so the join below is short.
  ::shutdown(FFd, SHUT_RDWR);
  if (FCastThread) {
    // Set before the worker is woken and joined, so that it leaves its loop and FinishRun posts no
    // disconnect for a closing that is already under way.
    FCastThread->SetDestroyFlag(true);
    // Subclasses shut down in their own destructors; from ours this is the base's.
    BeforeThreadEnd(*FCastThread);  // NOLINT(clang-analyzer-optin.cplusplus.VirtualCall)
    FCastThread->Terminate();
    FCastThread->Join();
    FCastThread.reset();
  }
  // The descriptor is closed only after the join: the system may give its number to another socket
  // at once, and a worker still running would then use that one.
  FSockStream.reset();
  ::close(FFd);
  FFd = -1;
  // Last, because entering stconDisconnected must find the socket and the worker already gone.
  if (aNotify) SetStreamConState(stconDisconnected);
}

}  // namespace talk::meet
