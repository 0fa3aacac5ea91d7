// The meeting frame: one layout for every command, picture, registration,
// ping and voice packet that goes to the meeting server, its cast host and
// its stream server.
//
//   0  u32 _fid      magic 0x564F5248 ("HROV" in memory: 48 52 4F 56)
//   4  i32 _flen     both headers and the payload, never the padding
//   8  u32 roomid    meeting id << 6 | (STID & 63)
//  12  u8  deststid  63: every participant
//  13  u32 timestamp sender's millisecond tick
//  17  u8  keyint   18 u8 seqno   19 u8 s_type   20 u8 compressed (0)
//  21  i16 v_width  23 i16 v_Height  25 u8 v_fps  26 u8 v_quant
//  27  payload
//
// Every field is little-endian and unaligned; the helpers below read and
// write them byte by byte, so the layout never depends on the compiler.
// On TCP every frame occupies whole 1024-byte blocks whose first block
// begins with the magic, which lets a reader resynchronise at the next block
// start after any loss. On UDP a frame goes in datagrams of at most 8192
// bytes without padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/runtime/buffer.h"

namespace talk {

inline constexpr uint32_t kFrameMagic = 0x564F5248;
inline constexpr int32_t kMsgHeaderSize = 8;      // _fid, _flen
inline constexpr int32_t kStreamHeaderSize = 19;  // roomid .. v_quant
inline constexpr int32_t kFrameHeadSize = 27;     // both headers
inline constexpr int32_t kFrameBlockSize = 1024;  // TCP block
inline constexpr int32_t kFrameChunkSize = 8192;  // TCP send chunk, UDP datagram
// A frame needing this many bytes or more is refused by a TCP reader: no
// command or picture comes near it, and a peer that announces more must not
// make the reader gather without bound.
inline constexpr int32_t kMaxTcpFrameSize = 1048576;

enum EStreamType : uint8_t {
  styUndefined = 0,
  styControl = 1,
  styAudio = 2,
  styVideo = 3,
  styUDPPing = 4,
  styScreen = 5,
  styCastUpReg = 6,
  styCastDnReg = 7,
  styCastUpPing = 8,
  styCastDnPing = 9,
  styMaxCount = 10
};

// Little-endian field access.
inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t GetLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The 19-byte stream header (offsets 8..26 of a frame).
struct TRMsgStreamHeader {
  uint32_t roomid = 0;
  uint8_t deststid = 0;
  uint32_t timestamp = 0;
  uint8_t keyint = 0;
  uint8_t seqno = 0;
  uint8_t s_type = styUndefined;
  uint8_t compressed = 0;
  int16_t v_width = 0;
  int16_t v_Height = 0;
  uint8_t v_fps = 0;
  uint8_t v_quant = 0;

  bool IsKeyFrame() const { return seqno == 0; }
  // Writes the 19 bytes at p / reads them from p.
  void WriteTo(uint8_t* p) const;
  static TRMsgStreamHeader ReadFrom(const uint8_t* p);
};

// roomid: the meeting id in the upper 26 bits, the STID's low 6 bits below.
inline uint32_t PackRoomId(int32_t aMeetId, uint16_t aSTID) {
  return (static_cast<uint32_t>(aMeetId) << 6) | (aSTID & 63u);
}
inline uint8_t RoomIdSTID(uint32_t aRoomId) {
  return static_cast<uint8_t>(aRoomId & 63u);
}

// _flen rounded up to whole blocks; unchanged when already whole or not
// positive.
int32_t GetNeedStreamSize(int32_t aFLen);

// A command frame: the JSON text as UTF-16LE with one zero code unit, s_type
// 1, every other header byte 0, padded to whole blocks when not already
// aligned (a JSON frame's length is always odd, so it always gets padding).
std::vector<uint8_t> BuildJsonFrame(std::string_view aUtf8Json);
// A frame from a stream header and payload; _flen is set here. With
// aPictureRule the frame is followed by 1024 - (_flen mod 1024) zero bytes
// (a whole zero block when already aligned); otherwise nothing is appended.
std::vector<uint8_t> BuildFrame(const TRMsgStreamHeader& aHead, const void* aPayload, size_t aLen,
                                bool aPictureRule);
// A UDP frame: the caller's bytes begin with the stream header; the 8-byte
// message header goes in front (_flen = 8 + length).
std::vector<uint8_t> BuildUdpFrame(const void* aHeadAndPayload, size_t aLen);
// The datagram pieces of a UDP frame: (offset, length), 8192 bytes each, the
// last the remainder (a frame of k x 8192 bytes gives k full pieces).
std::vector<std::pair<size_t, size_t>> SplitDatagrams(size_t aFrameLen);

// Reads one frame's header fields from a byte image of it.
inline uint32_t FrameId(const std::vector<uint8_t>& f) {
  return f.size() >= 4 ? GetLE32(f.data()) : 0;
}
inline int32_t FrameLen(const std::vector<uint8_t>& f) {
  return f.size() >= 8 ? static_cast<int32_t>(GetLE32(f.data() + 4)) : 0;
}

// The result of one non-blocking read: bytes read (> 0), 0 when the peer
// closed, -1 when nothing is waiting. Throws on a socket error.
using TReadFn = std::function<long(void* aBuf, size_t aLen)>;

// The receive side of one TCP connection: a 32 KiB ring fed by reads of at
// most 8192 bytes, taken apart in 1024-byte blocks. Belongs to the one
// thread that reads its connection.
class TTCPStream {
 public:
  TTCPStream();

  // Works through the blocks already in the ring, then reads (only into the
  // ring's free space, never more than 8192 bytes at a time) until a whole
  // frame is present or nothing more is waiting. True with a whole frame;
  // the bytes after it stay in the ring for the next call.
  bool RcvFrame(const TReadFn& aRead);
  // The same on a non-blocking socket descriptor.
  bool RcvFrame(int aFd);
  // True once a read reported the peer's close.
  bool PeerClosed() const { return FPeerClosed; }

  // Ends the frame (the ring keeps the blocks that follow it).
  void Clear();
  // Clear, then the block starts a new frame.
  void StartFrame(const uint8_t* aBlock, size_t aLen);

  bool FrameStarted() const { return FFrameStarted; }
  bool FrameHeadAvailable() const { return FFrame.size() >= kMsgHeaderSize; }
  bool FrameAvailable() const;
  int32_t FrameLength() const;
  // s_type when more than 26 bytes are held and it is below 10, else 0.
  uint8_t GetStreamType() const;
  // The payload as UTF-16 text up to its first zero code unit, in UTF-8;
  // false (empty text) without a whole frame.
  bool GetJsonStr(std::string& aOut) const;
  const std::vector<uint8_t>& Data() const { return FFrame; }

 private:
  bool ParseBlocks();

  vorel::TBuffer FBuffer;
  std::vector<uint8_t> FFrame;
  bool FFrameStarted = false;
  bool FPeerClosed = false;
};

// The receive side of one UDP source, reusing its memory between frames:
// its logical size is its write position; Clear zeroes the first 19 bytes
// and returns to offset 0, keeping the memory.
class TUDPStream {
 public:
  // Appends a datagram; true when the stream then begins with the magic and
  // holds a whole frame.
  bool RcvFrame(const void* aData, size_t aLen);
  void Clear();
  size_t LogicalSize() const { return FPos; }
  size_t Capacity() const { return FMem.size(); }
  bool FrameHeadAvailable() const { return FPos >= static_cast<size_t>(kMsgHeaderSize); }
  bool FrameAvailable() const;
  uint8_t GetStreamType() const { return FMem.size() > 19 ? FMem[19] : 0; }
  const uint8_t* Memory() const { return FMem.data(); }

 private:
  std::vector<uint8_t> FMem;
  size_t FPos = 0;
};

// Sends a built frame on a non-blocking TCP socket in chunks of at most
// 8192 bytes. A partial write goes on exactly where it stopped; a would-block
// waits aWouldBlockWait and tries again, and the third would-block of the
// frame abandons it. Any other error abandons it too. True when every byte
// went out. aSend defaults to send(2) with MSG_NOSIGNAL on aFd.
struct TSendResult {
  bool Ok = false;
  int WouldBlocks = 0;
  int Errno = 0;
};
using TSendFn = std::function<long(const void* aBuf, size_t aLen)>;  // -1 and errno on failure
TSendResult SendFrameNonBlocking(const TSendFn& aSend, const uint8_t* aData, size_t aLen,
                                 const std::function<void()>& aWouldBlockWait);
TSendResult SendFrameNonBlocking(int aFd, const uint8_t* aData, size_t aLen);

}  // namespace talk
