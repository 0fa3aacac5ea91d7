/*
 * Carries voice between the UDP socket and the pump through two queues and one event that both
 * pushing sides signal. A datagram from the server's host and port is joined to earlier pieces
 * from that source and, once an audio frame is complete, queued without its message header.
 * Outgoing packets enter through the audio manager's callback; the pump pops them, adds the stream
 * header and hands them back for sending. The pump must end before the sender is destroyed.
 */
#include "meeting/voice/stream_sender.h"

#include <cstring>

#include "foundation/runtime/logger.h"
#include "meeting/audio/audio_mgr.h"
#include "meeting/wire/frame.h"
#include "meeting/wire/udp_socket.h"

namespace talk::meet {

// --- TUDPSessionList ---

TUDPStream& TUDPSessionList::FindUdpSession(const std::string& aAddress, int32_t aPort) {
  // The key joins host and port, so two ports of one host build their frames apart.
  auto& slot = FItems[aAddress + "," + std::to_string(aPort)];
  if (!slot) slot = std::make_unique<TUDPStream>();
  return *slot;
}

void TUDPSessionList::Clear() {
  FItems.clear();
}

// --- TIdUdpSvr ---

TIdUdpSvr::TIdUdpSvr(TStreamSender& aOwner)
    : FOwner(aOwner), FUdpSocket(std::make_unique<ThxUDPSocket>()) {
  FUdpSocket->OnDataRead = [this](ThxUDPSocket& s, const TPeerInfo& p) {
    hxUDPServerUDPRead(s, p);
  };
  // A receive error (an ICMP "port unreachable" for an earlier send, say)
  // is logged once and cleared, so that it never ends reception.
  FUdpSocket->OnSocketError = [this](TUDPErrorType aType, int& aCode) {
    if (aType != utRecv) return;
    if (!FReportedRecvError)
      vorel::AddLog(vorel::lolWarn, "TIdUdpSvr receive error : " + std::to_string(aCode));
    FReportedRecvError = true;
    aCode = 0;
  };
  FUdpSocket->SetRecvBufSize(8192);
  FUdpSocket->SetSendBufSize(8192);
  FUdpSocket->EnableBroadcast = false;
  FUdpSocket->ThreadEvent = true;
  FUdpSocket->LocalBindAddress = "0.0.0.0";
  // Port 0 lets the system pick a free port when the socket opens; getLocalBoundPort reads the
  // number.
  FUdpSocket->Port = 0;
  vorel::AddLog(vorel::lolDebug, "TIdUdpSvr.Create");
}

TIdUdpSvr::~TIdUdpSvr() {
  // The socket stops first, because its read handler captures this object and uses the source
  // table and FOwner.
  FUdpSocket->SetActive(false);
  FUdpSessList.Clear();
  FUdpSocket.reset();
  vorel::AddLog(vorel::lolDebug, "TIdUdpSvr.Destroy");
}

void TIdUdpSvr::SetActive(bool aValue) {
  // The source table belongs to the receive thread: it is emptied while
  // that thread does not run (before opening, after closing).
  if (aValue) {
    FUdpSessList.Clear();
    // Each opening logs its first receive error anew.
    FReportedRecvError = false;
    FUdpSocket->SetActive(true);
  } else {
    FUdpSocket->SetActive(false);
    FUdpSessList.Clear();
  }
}

bool TIdUdpSvr::GetActive() const {
  return FUdpSocket->Active();
}

int32_t TIdUdpSvr::getLocalBoundPort() {
  const int32_t port = FUdpSocket->GetLocalBoundPort();
  vorel::AddLog(vorel::lolDebug, "Local Udp Bound Port:" + std::to_string(port));
  return port;
}

void TIdUdpSvr::SetServer(const std::string& aHost, uint16_t aPort) {
  std::lock_guard lock(FSrvLock);
  FSrvHost = aHost;
  FSrvPort = aPort;
}

std::string TIdUdpSvr::SrvHost() const {
  std::lock_guard lock(FSrvLock);
  return FSrvHost;
}

uint16_t TIdUdpSvr::SrvPort() const {
  std::lock_guard lock(FSrvLock);
  return FSrvPort;
}

void TIdUdpSvr::SendUDPData(const void* aData, int32_t aLen, int32_t aPort,
                            const std::string& aAddress) {
  SendBinary(*FUdpSocket, aData, static_cast<size_t>(aLen), aPort, aAddress);
}

void TIdUdpSvr::hxUDPServerUDPRead(ThxUDPSocket& aSocket, const TPeerInfo& aPeerIgnored) {
  (void)aPeerIgnored;
  TPeerInfo peer;
  const int n = aSocket.RecvBuf(FRecvBuf, sizeof FRecvBuf, peer);
  if (n <= 0) return;  // would-block, an empty datagram or a cleared error
  if (peer.PeerIP == "127.0.0.1") return;
  {
    // Voice only from the stream server the meeting server named.
    std::lock_guard lock(FSrvLock);
    if (peer.PeerIP != FSrvHost || peer.PeerPort != FSrvPort) return;
  }
  TUDPStream& stream = FUdpSessList.FindUdpSession(peer.PeerIP, peer.PeerPort);
  // Fewer than four bytes cannot hold the magic, so they count as a continuation. A frame split
  // over three datagrams is one start and two pieces without the magic, which are appended to it.
  const bool startsFrame = n >= 4 && GetLE32(FRecvBuf) == kFrameMagic;
  if (stream.LogicalSize() == 0 && !startsFrame) {
    FResyncs.fetch_add(1);  // a stray piece that begins no frame
    return;
  }
  if (stream.LogicalSize() > 0 && startsFrame) {
    stream.Clear();  // a new frame: the unfinished one is lost
    FResyncs.fetch_add(1);
  }
  const bool complete = stream.RcvFrame(FRecvBuf, static_cast<size_t>(n));
  if (stream.FrameHeadAvailable()) {
    // The announced length is tested as soon as the head is in, before the rest arrives. A value
    // with the top bit set turns negative in the cast and fails the first test, so the size_t cast
    // sees no negative number.
    const int32_t flen = static_cast<int32_t>(GetLE32(stream.Memory() + 4));
    if (flen < kFrameHeadSize || static_cast<size_t>(flen) > kMaxUdpFrameSize) {
      stream.Clear();
      FResyncs.fetch_add(1);
      return;
    }
  }
  if (!complete) return;
  if (stream.GetStreamType() == styAudio) {
    const int32_t flen = static_cast<int32_t>(GetLE32(stream.Memory() + 4));
    FOwner.PushAudioRcvData(stream.Memory() + kMsgHeaderSize, flen - kMsgHeaderSize);
  }
  // Emptied after every complete frame, so the next datagram from this source has to begin a new
  // one.
  stream.Clear();
}

// --- TStreamSender ---

TStreamSender::TStreamSender(void* aOwner, TAudioMgr& aAudioMgr)
    : FOwner(aOwner), FIdUdpSvr(std::make_unique<TIdUdpSvr>(*this)), FpAudioMgr(aAudioMgr) {
  FpAudioMgr.SetOnSendDataAvailable(
      [this](const void* d, int32_t n) { OnAudioSendDataAvailable(d, n); });
  vorel::AddLog(vorel::lolDebug, "TStreamSender.Create");
}

TStreamSender::~TStreamSender() {
  vorel::AddLog(vorel::lolDebug, "TStreamSender.Destroy start");
  // The callback goes first, then the socket with its receive thread; both push into queues and an
  // event that are still alive here.
  FpAudioMgr.SetOnSendDataAvailable(nullptr);
  FIdUdpSvr.reset();
  vorel::AddLog(vorel::lolDebug, "TStreamSender.Destroy end");
}

void TStreamSender::SetActive(bool aValue) {
  FIdUdpSvr->SetActive(aValue);
  // Runs on opening and closing alike, so packets encoded for an earlier connection are not sent
  // on the next one.
  std::lock_guard lock(FSrvSendAudioBufferSync);
  FSrvSendAudioBuffer.Clear();
}

bool TStreamSender::GetActive() const {
  return FIdUdpSvr->GetActive();
}

void TStreamSender::setSrvHost(const std::string& aAddress) {
  FIdUdpSvr->SetServer(aAddress, FIdUdpSvr->SrvPort());
  vorel::AddLog(vorel::lolDebug, "UDP HOST Set : " + aAddress);
}

std::string TStreamSender::getSrvHost() const {
  return FIdUdpSvr->SrvHost();
}

void TStreamSender::setSrvPort(uint16_t aPort) {
  FIdUdpSvr->SetServer(FIdUdpSvr->SrvHost(), aPort);
}

uint16_t TStreamSender::getSrvPort() const {
  return FIdUdpSvr->SrvPort();
}

int32_t TStreamSender::getLocalBoundPort() {
  return FIdUdpSvr->getLocalBoundPort();
}

void TStreamSender::OnAudioSendDataAvailable(const void* aData, int32_t aLen) {
  {
    std::lock_guard lock(FSrvSendAudioBufferSync);
    FSrvSendAudioBuffer.Put(aData, aLen);  // a full queue drops the packet
  }
  FDataEvent.Set();
}

void TStreamSender::PushAudioRcvData(const void* aData, int32_t aLen) {
  {
    std::lock_guard lock(FSrvRcvAudioBufferSync);
    FSrvRcvAudioBuffer.Put(aData, aLen);
  }
  // The same event serves both queues and does not say which one filled, so the pump drains both
  // at each wake-up.
  FDataEvent.Set();
}

int32_t TStreamSender::PopAudioRcvData(void* aBuffer, int32_t aSize) {
  std::lock_guard lock(FSrvRcvAudioBufferSync);
  const int32_t n = FSrvRcvAudioBuffer.NextPacketSize();
  if (n <= 0) return 0;
  if (n > aSize) {
    FSrvRcvAudioBuffer.Flush();  // never happens with the pump's 5000 bytes
    return 0;
  }
  return FSrvRcvAudioBuffer.Get(aBuffer) ? n : 0;
}

int32_t TStreamSender::PopAudioSendData(void* aBuffer, int32_t aSize) {
  std::lock_guard lock(FSrvSendAudioBufferSync);
  const int32_t n = FSrvSendAudioBuffer.NextPacketSize();
  if (n <= 0) return 0;
  // The pump offers its buffer size less the stream header, since it puts that header in front of
  // the packet before sending.
  if (n > aSize) {
    FSrvSendAudioBuffer.Flush();
    return 0;
  }
  return FSrvSendAudioBuffer.Get(aBuffer) ? n : 0;
}

void TStreamSender::SendUDPData(const void* aData, int32_t aLen, int32_t aPort,
                                const std::string& aAddress) {
  FIdUdpSvr->SendUDPData(aData, aLen, aPort, aAddress);
}

vorel::TWaitResult TStreamSender::WaitDataEvent(std::chrono::milliseconds aTimeOut) {
  // An event set while the pump is still draining stays set, so a packet queued after the last pop
  // does not wait for the time-out.
  return FDataEvent.WaitFor(aTimeOut);
}

}  // namespace talk::meet
