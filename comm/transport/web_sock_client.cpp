/*
 * Carries a WebSocket connection from the opening request to delivered messages and leaves the
 * socket itself to a derived class. Received bytes enter at ProcessReceived, which feeds them to
 * the handshake reader until the reply is accepted and from then on to a frame reader made at that
 * moment. Finished messages pass through the queue to the handlers on the main thread.
 * SetConnected(true) has to come before the first received bytes, because bytes that arrive in the
 * disconnected state are ignored.
 */
#include "comm/transport/web_sock_client.h"

#include "foundation/runtime/logger.h"
#include "foundation/text/code_page.h"

namespace talk {

// ---- Queue ------------------------------------------------------------------

void TWebSocketThreadNotiQueue::Push(std::unique_ptr<TWebSocketThreadNotiData> aItem) {
  auto guard = FSync.ProtectMethod();
  FItems.push_back(std::move(aItem));
}

std::unique_ptr<TWebSocketThreadNotiData> TWebSocketThreadNotiQueue::Pop() {
  auto guard = FSync.ProtectMethod();
  if (FItems.empty()) return nullptr;
  auto item = std::move(FItems.front());
  FItems.pop_front();
  return item;
}

size_t TWebSocketThreadNotiQueue::Count() {
  auto guard = FSync.ProtectMethod();
  return FItems.size();
}

// ---- Client -----------------------------------------------------------------

TWebSocketClient::TWebSocketClient(EWebSockProtoSpec aProtocol, int aPort)
    : FProtoSpec(aProtocol), FHostPort(aPort) {}

TWebSocketClient::~TWebSocketClient() {
  DetachFromMainThread();
}

// The flag is stored before the virtual call, so Active() is already true while DoActivate runs,
// and an activation that fails has to take it back with ResetActive. The lock is recursive, so
// code reached from DoActivate or DoDeactivate may call SetActive again on the same thread.
void TWebSocketClient::SetActive(bool aFlag) {
  std::lock_guard<std::recursive_mutex> guard(FActiveLock);
  if (FActive.load() == aFlag) return;
  FActive.store(aFlag);
  if (aFlag)
    DoActivate();
  else
    DoDeactivate();
}

void TWebSocketClient::DoActivate() {
  // Without this reset, a connection lost before any reply would report the status left by the
  // previous one.
  FHandShakeErrCode.store(0);
}

void TWebSocketClient::SetUri(const std::string& aUri) {
  std::lock_guard<std::mutex> g(FFieldLock);
  FUri = aUri;
}

std::string TWebSocketClient::Uri() const {
  std::lock_guard<std::mutex> g(FFieldLock);
  return FUri;
}

void TWebSocketClient::SetHostAddr(const std::string& aHost) {
  std::lock_guard<std::mutex> g(FFieldLock);
  FHostAddr = aHost;
}

std::string TWebSocketClient::HostAddr() const {
  std::lock_guard<std::mutex> g(FFieldLock);
  return FHostAddr;
}

void TWebSocketClient::SetConnected(bool aFlag) {
  // exchange returns the old value, so of two threads that report the same loss only one gets past
  // this line and OnDisconnect fires once.
  if (FConnected.exchange(aFlag) == aFlag) return;
  if (aFlag) {
    WebSocketClientConnected();
    SetHandShakeMode(wscHandShake);
  } else {
    // The state changes first, so an OnDisconnect handler already sees SendingAvailable() as
    // false.
    SetHandShakeMode(wscDisconnected);
    WebSocketClientDisconnected();
  }
}

void TWebSocketClient::SetHandShakeMode(EWebSockConnState aMode) {
  if (FHandShakeMode.exchange(aMode) == aMode) return;
  if (aMode == wscHandShake) {
    FHandShake.Clear();
  } else if (aMode == wscTransmit) {
    // A new reader for each connection: a half-received frame or a pending skip from the last one
    // cannot leak into this stream.
    FFrames = std::make_unique<TWebSocketFrameReader>(FMaxMessageSize);
    DoHandleDataFrameReady();
  }
}

void TWebSocketClient::WebSocketClientConnected() {
  if (OnConnect) OnConnect(this);
}

void TWebSocketClient::WebSocketClientDisconnected() {
  if (OnDisconnect) OnDisconnect(this, FHandShakeErrCode.load());
}

std::string TWebSocketClient::MakeHandShakeStr() const {
  // Holds the lock over both texts and reads the fields directly; calling Uri() or HostAddr() here
  // would lock the same non-recursive mutex twice.
  std::lock_guard<std::mutex> g(FFieldLock);
  return TWebSocketRfc6455::MakeHandShakeStr(FUri, FHostAddr, FHostPort.load(), FOrigin);
}

void TWebSocketClient::SendHandShakeString() {
  SendHandShakeText(vorel::Utf8ToAnsi(MakeHandShakeStr()));
}

bool TWebSocketClient::SendJSON(const nlohmann::json& aJson) {
  std::string text = aJson.dump();
  return SendDataFrame(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool TWebSocketClient::SendString(const std::string& aText) {
  std::string ansi = vorel::Utf8ToAnsi(aText);
  return SendDataFrame(reinterpret_cast<const uint8_t*>(ansi.data()), ansi.size());
}

bool TWebSocketClient::ProcessReceived(const uint8_t* aData, size_t aLen) {
  switch (FHandShakeMode.load()) {
    case wscHandShake: {
      THandShakeReader::TStatus st = FHandShake.Append(aData, aLen);
      if (st == THandShakeReader::hsIncomplete) return true;
      // Stored before any close, so OnDisconnect gets the status of a refusal, such as 403. After
      // an accepted handshake it stays 101 until the next activation.
      FHandShakeErrCode.store(FHandShake.ErrCode());
      if (st == THandShakeReader::hsRefused) {
        vorel::AddLog(vorel::lolInfo, "TWebSocketClient handshake refused : " +
                                          std::to_string(FHandShake.ErrCode()) + " " +
                                          FHandShake.ErrMsg());
        CloseSocket();
        return false;
      }
      TBytes rest = FHandShake.TakeRemainder();
      // Creates FFrames, which the lines below use, and queues the ready notice ahead of the first
      // payload.
      SetHandShakeMode(wscTransmit);
      // Frames that came in the same read as the reply's blank line.
      if (!rest.empty()) {
        FFrames->Append(rest.data(), rest.size());
        return ParseDataFrame();
      }
      return true;
    }
    case wscTransmit:
      FFrames->Append(aData, aLen);
      return ParseDataFrame();
    default:
      return true;
  }
}

bool TWebSocketClient::ParseDataFrame() {
  try {
    TFrameEvent ev;
    TBytes payload;
    while (FFrames->Next(ev, payload)) {
      if (ev == TFrameEvent::feClose) {
        vorel::AddLog(vorel::lolInfo, "TWebSocketClient close frame received");
        CloseSocket();
        return false;
      }
      // Messages queued before a close frame or a framing error in the same read are still
      // delivered.
      DoHandleRcvStr(payload);
    }
    return true;
  } catch (const EWebSockFrameError& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TWebSocketClient.ParseDataFrame / Exception : ") + e.what());
    CloseSocket();
    return false;
  }
}

void TWebSocketClient::PushNoti(TWebSocketThreadNotiType aType, TBytes aData) {
  auto item = std::make_unique<TWebSocketThreadNotiData>();
  item->FNotiType = aType;
  item->FNotiData = std::move(aData);
  FNotiQueue.Push(std::move(item));
  // Each push posts one call and each call pops one item, so an item pushed without a post would
  // leave the queue one behind.
  PostToMain([this] { ProcessNotiQueue(); });
}

void TWebSocketClient::PostToMain(std::function<void()> aFn) {
  FAlive.Post(std::move(aFn));
}

void TWebSocketClient::DoHandleDataFrameReady() {
  PushNoti(wtnDataFrameReady, {});
}

void TWebSocketClient::DoHandleRcvStr(const TBytes& aData) {
  PushNoti(wtnDataRcv, aData);
}

void TWebSocketClient::ProcessNotiQueue() {
  auto item = FNotiQueue.Pop();
  if (!item) return;
  if (item->FNotiType == wtnDataFrameReady) {
    if (OnDataFrameReady) OnDataFrameReady(this);
  } else if (item->FNotiType == wtnDataRcv) {
    if (OnTextRcv) OnTextRcv(this, item->FNotiData);
  }
}

}  // namespace talk
