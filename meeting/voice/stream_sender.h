// The UDP voice transport's endpoint and queues (TStreamSender): the socket
// (TIdUdpSvr) with one reassembly stream per source, a queue of packets to
// send (three voice packets) and a queue of received ones, and the event
// that wakes the pump (stream_prc.h).
//
// Voice is accepted only from the stream server's address and port; other
// datagrams are dropped and never open a source stream. A source stream is
// bounded: bytes that do not begin a frame, or a frame that would grow past
// kMaxUdpFrameSize, are dropped and the stream starts over.
//
// Threads: the encoder thread pushes into the send queue, the socket's
// receive thread into the receive queue, the pump takes from both. Each
// queue has its own lock; the source table belongs to the receive thread
// (opening and closing empty it while that thread is stopped).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/runtime/buffer.h"
#include "foundation/runtime/event.h"
#include "foundation/runtime/simple_locker.h"

namespace talk {
class ThxUDPSocket;
class TUDPStream;
struct TPeerInfo;
}  // namespace talk

namespace talk::meet {

class TAudioMgr;
class TStreamSender;

// The largest frame a source may build up over several datagrams (a voice
// packet makes a 279-byte frame); a frame that announces more is dropped,
// so one source never holds more than this plus one datagram.
inline constexpr size_t kMaxUdpFrameSize = 65536;

class TUDPSessionList {
 public:
  // The stream of that source, made on first use.
  TUDPStream& FindUdpSession(const std::string& aAddress, int32_t aPort);
  void Clear();
  size_t Count() const { return FItems.size(); }

 private:
  std::map<std::string, std::unique_ptr<TUDPStream>> FItems;
};

class TIdUdpSvr {
 public:
  explicit TIdUdpSvr(TStreamSender& aOwner);
  ~TIdUdpSvr();
  TIdUdpSvr(const TIdUdpSvr&) = delete;
  TIdUdpSvr& operator=(const TIdUdpSvr&) = delete;

  void SetActive(bool aValue);
  bool GetActive() const;
  int32_t getLocalBoundPort();
  void SendUDPData(const void* aData, int32_t aLen, int32_t aPort, const std::string& aAddress);

  void SetServer(const std::string& aHost, uint16_t aPort);
  std::string SrvHost() const;
  uint16_t SrvPort() const;
  // Source streams started over.
  uint64_t Resyncs() const { return FResyncs.load(); }

 private:
  void hxUDPServerUDPRead(ThxUDPSocket& aSocket, const TPeerInfo& aPeer);

  TStreamSender& FOwner;
  std::unique_ptr<ThxUDPSocket> FUdpSocket;
  TUDPSessionList FUdpSessList;
  mutable std::mutex FSrvLock;
  std::string FSrvHost;
  uint16_t FSrvPort = 0;
  bool FReportedRecvError = false;  // receive thread only
  std::atomic<uint64_t> FResyncs{0};
  uint8_t FRecvBuf[8192] = {};
};

class TStreamSender {
 public:
  TStreamSender(void* aOwner, TAudioMgr& aAudioMgr);
  ~TStreamSender();
  TStreamSender(const TStreamSender&) = delete;
  TStreamSender& operator=(const TStreamSender&) = delete;

  void SetActive(bool aValue);
  bool GetActive() const;
  void setSrvHost(const std::string& aAddress);
  std::string getSrvHost() const;
  void setSrvPort(uint16_t aPort);
  uint16_t getSrvPort() const;
  int32_t getLocalBoundPort();

  // An encoded packet from the encoder thread (dropped when the queue is
  // full).
  void OnAudioSendDataAvailable(const void* aData, int32_t aLen);
  // A received frame image (stream header and payload).
  void PushAudioRcvData(const void* aData, int32_t aLen);
  int32_t PopAudioRcvData(void* aBuffer, int32_t aSize);
  int32_t PopAudioSendData(void* aBuffer, int32_t aSize);
  void SendUDPData(const void* aData, int32_t aLen, int32_t aPort, const std::string& aAddress);
  vorel::TWaitResult WaitDataEvent(std::chrono::milliseconds aTimeOut);
  // Wakes the pump (its owner does so before stopping it).
  void SignalDataEvent() { FDataEvent.Set(); }

  TAudioMgr& AudioMgr() { return FpAudioMgr; }
  void* Owner() const { return FOwner; }

 private:
  void* FOwner;
  vorel::TAutoResetEvent FDataEvent;
  vorel::TPacketBuffer FSrvRcvAudioBuffer{2562};
  vorel::TSimpleLocker FSrvRcvAudioBufferSync;
  vorel::TPacketBuffer FSrvSendAudioBuffer{756};
  vorel::TSimpleLocker FSrvSendAudioBufferSync;
  std::unique_ptr<TIdUdpSvr> FIdUdpSvr;
  TAudioMgr& FpAudioMgr;
};

}  // namespace talk::meet
