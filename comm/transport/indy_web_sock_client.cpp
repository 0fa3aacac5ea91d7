#include "comm/transport/indy_web_sock_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

#include "foundation/crypto/secure_random.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/time/clock.h"

namespace talk {

using namespace std::chrono;

namespace {
constexpr size_t kReadChunk = size_t{64} * 1024;
}

// ---- Receive thread -----------------------------------------------------------

TIdWebSocketThread::TIdWebSocketThread(TIndyWebSockClient* aOwner, uint64_t aGeneration)
    : vorel::TSyncThread(false, false, "IdWebSocketThread"),
      FOwner(aOwner),
      FGeneration(aGeneration) {}

bool TIdWebSocketThread::IsDataRcvTimeOut() const {
  return vorel::Clock().Steady() - FLastRcvTime > FOwner->Consts().DataRcvTimeout;
}

void TIdWebSocketThread::Execute() {
  const TWebSockClientConsts& c = FOwner->Consts();
  FLastRcvTime = vorel::Clock().Steady();
  try {
    const auto spread =
        milliseconds(c.KeepAliveRandom.count() > 0
                         ? vorel::SecureRandomBelow(static_cast<uint32_t>(
                               std::min<int64_t>(c.KeepAliveRandom.count(), UINT32_MAX)))
                         : 0);
    FOwner->KeepAliveSocket(true, c.KeepAliveTime + spread, c.KeepAliveInterval);
    const auto handShakeTime = vorel::Clock().Steady();
    FOwner->SendHandShakeString();
    milliseconds quantum = c.QuantumData;
    while (!Terminated() && !FreeFlag() && FOwner->Connected()) {
      const bool readable = FOwner->FIdTCPClient.WaitReadable(quantum);
      if (!FOwner->Connected() || FreeFlag()) break;
      if (readable) {
        if (!FOwner->ReadData()) break;
        quantum = c.QuantumData;
        FLastRcvTime = vorel::Clock().Steady();
      } else if (FOwner->HandShakeMode() == wscHandShake) {
        quantum = c.QuantumHandShake;
        if (vorel::Clock().Steady() - handShakeTime > c.HandShakeTimeout)
          throw vorel::EVorelError("HandShake TimeOut!");
      } else {
        quantum = c.QuantumIdle;
      }
      if (IsDataRcvTimeOut()) throw vorel::EVorelError("DataRcv TimeOut!");
    }
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolDebug, std::string("TIdWebSocketThread ended : ") + e.what());
  }
  FOwner->WorkThreadEnded(FGeneration);
  SendExitSig();
}

// ---- Client -------------------------------------------------------------------

TIndyWebSockClient::TIndyWebSockClient(EWebSockProtoSpec aProtocol, int aPort,
                                       const TWebSockClientConsts& aConsts)
    : TWebSocketClient(aProtocol, aPort), FConsts(aConsts), FConnTimeOut(aConsts.ConnectTimeout) {
  FMaxMessageSize = aConsts.MaxMessageSize;
  FTempBytes.resize(kReadChunk);
}

TIndyWebSockClient::~TIndyWebSockClient() {
  DetachFromMainThread();
  std::lock_guard<std::recursive_mutex> guard(FActiveLock);
  ShutdownSocket();
  FWorkThread.reset();  // joined before anything it uses goes away
  SetConnected(false);
  std::lock_guard<std::mutex> g(FSendLock);
  FIdTCPClient.Close();
}

std::string TIndyWebSockClient::PeerIP() const {
  if (!Connected()) return {};
  std::lock_guard<std::mutex> g(FPeerLock);
  return FConPeerIP;
}

uint16_t TIndyWebSockClient::PeerPort() const {
  if (!Connected()) return 0;
  std::lock_guard<std::mutex> g(FPeerLock);
  return FConPeerPort;
}

void TIndyWebSockClient::DoActivate() {
  TWebSocketClient::DoActivate();
  SetConnected(false);
  {
    std::lock_guard<std::mutex> g(FPeerLock);
    FConPeerIP.clear();
    FConPeerPort = 0;
  }
  ++FGeneration;
  // Every activation connects with the protocol's time-out, whatever
  // ConnTimeOut was set to in between.
  FConnTimeOut.store(FConsts.ConnectTimeout);
  vorel::TTcpSocket sock;
  try {
    sock.Connect(HostAddr(), static_cast<uint16_t>(HostPort()), FConnTimeOut.load());
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolDebug, std::string("TIndyWebSockClient connect failed : ") + e.what());
    ResetActive();
    return;
  }
  {
    std::lock_guard<std::mutex> g(FSendLock);
    FIdTCPClient = std::move(sock);
  }
  // SocketConnected
  {
    std::lock_guard<std::mutex> g(FPeerLock);
    FConPeerIP = FIdTCPClient.PeerAddress();
    FConPeerPort = static_cast<uint16_t>(HostPort());
  }
  SetConnected(true);  // OnConnect, then state wscHandShake
  // The receive thread starts once the state is wscHandShake, so that no
  // byte of the reply can arrive before the state that reads it.
  CreateWorkThread();
}

void TIndyWebSockClient::WebSocketClientConnected() {
  TWebSocketClient::WebSocketClientConnected();
}

void TIndyWebSockClient::CreateWorkThread() {
  FThreadActive.store(true);
  FWorkThread = vorel::MakeThread<TIdWebSocketThread>(this, FGeneration.load());
}

void TIndyWebSockClient::DoDeactivate() {
  try {
    ShutdownSocket();
    FWorkThread.reset();
    SetConnected(false);
    std::lock_guard<std::mutex> g(FSendLock);
    FIdTCPClient.Close();
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolDebug, std::string("TIndyWebSockClient.DoDeactivate : ") + e.what());
  }
  std::lock_guard<std::mutex> g(FPeerLock);
  FConPeerIP.clear();
  FConPeerPort = 0;
}

void TIndyWebSockClient::ShutdownSocket() {
  std::lock_guard<std::mutex> g(FSendLock);
  if (FIdTCPClient.IsOpen()) ::shutdown(FIdTCPClient.Fd(), SHUT_RDWR);
}

void TIndyWebSockClient::CloseSocket() {
  ShutdownSocket();
}

void TIndyWebSockClient::forceDisconnect() {
  try {
    SetActive(false);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolDebug, std::string("TIndyWebSockClient.forceDisconnect : ") + e.what());
  }
}

bool TIndyWebSockClient::SendHandShakeText(const std::string& aText) {
  try {
    std::lock_guard<std::mutex> g(FSendLock);
    if (!Connected() || !FIdTCPClient.IsOpen()) return false;
    FIdTCPClient.SendAll(aText, FConsts.SendTimeout);
    return true;
  } catch (const std::exception&) {
    return false;  // the reply's time-out ends the attempt
  }
}

bool TIndyWebSockClient::SendDataFrame(const uint8_t* aData, size_t aLen) {
  if (aLen == 0) return false;
  // Client frames are always masked.
  TBytes frame = TWebSocketRfc6455::PackDataFrame(aData, aLen, true);
  try {
    std::lock_guard<std::mutex> g(FSendLock);
    if (!FIdTCPClient.IsOpen()) return false;
    FIdTCPClient.SendAll(frame.data(), frame.size(), FConsts.SendTimeout);
    return true;
  } catch (const std::exception&) {
    ShutdownSocket();
    return false;
  }
}

bool TIndyWebSockClient::ReadData() {
  if (HandShakeMode() == wscDisconnected) return true;
  const size_t n = FIdTCPClient.Recv(FTempBytes.data(), FTempBytes.size(), milliseconds(0));
  if (n == 0) return false;  // the server closed the connection
  return ProcessReceived(FTempBytes.data(), n);
}

void TIndyWebSockClient::KeepAliveSocket(bool aOn, milliseconds aTime, milliseconds aInterval) {
  try {
    if (!FIdTCPClient.IsOpen()) return;
    vorel::TKeepAliveSettings s;
    s.Enabled = aOn;
    s.IdleSeconds = static_cast<int>(std::max<int64_t>(1, aTime.count() / 1000));
    s.IntervalSeconds = static_cast<int>(std::max<int64_t>(1, aInterval.count() / 1000));
    s.ProbeCount = 10;  // the desktop platform's fixed count
    FIdTCPClient.SetKeepAlive(s);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolWarn, std::string("KeepAliveSocket Exception : ") + e.what());
  }
}

void TIndyWebSockClient::WorkThreadEnded(uint64_t aGeneration) {
  ShutdownSocket();
  FThreadActive.store(false);
  // The loss is not reported from here: the payloads this thread read before
  // the end still wait in the queue for the main thread, and the owner must
  // see every one of them before the disconnect. The clean-up (deactivation,
  // which joins this thread, closes the socket and raises OnDisconnect) is
  // queued behind them.
  PostToMain([this, aGeneration] { RetryTimerOnTimer(aGeneration); });
}

void TIndyWebSockClient::RetryTimerOnTimer(uint64_t aGeneration) {
  // Main thread, after every payload queued before the receive thread ended.
  // A newer connection closed this one when it began.
  if (FGeneration.load() != aGeneration) return;
  std::unique_lock<std::recursive_mutex> guard(FActiveLock, std::try_to_lock);
  if (!guard.owns_lock()) {
    // Another thread is activating or deactivating: the activation that made
    // this very connection may still be returning when a quick close has
    // already ended its receive thread. Dropping the clean-up then would
    // leave a dead connection counted as up, with nobody to reconnect it;
    // so try again behind whatever the main thread has queued meanwhile.
    PostToMain([this, aGeneration] { RetryTimerOnTimer(aGeneration); });
    return;
  }
  if (FGeneration.load() == aGeneration && Active()) SetActive(false);
}

}  // namespace talk
