/*
 * Builds meeting frames as byte vectors, cuts them up for sending and gathers them again on the
 * receiving side. TCP bytes pass from the socket into the ring FBuffer and from there, in
 * 1024-byte blocks, into FFrame; UDP datagrams are appended straight to FMem. A finished frame
 * stays where it was gathered until the caller calls Clear: without that, a TCP reader reports the
 * same frame again and a UDP reader appends the next datagram behind it.
 */
#include "meeting/wire/frame.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/net/net_socket.h"
#include "foundation/text/utf16.h"

namespace talk {

// p must have room for 19 bytes. The offsets count from the stream header, so in a whole frame
// each is 8 higher: s_type at 11 here is byte 19 there.
void TRMsgStreamHeader::WriteTo(uint8_t* p) const {
  PutLE32(p + 0, roomid);
  p[4] = deststid;
  PutLE32(p + 5, timestamp);
  p[9] = keyint;
  p[10] = seqno;
  p[11] = s_type;
  p[12] = compressed;
  PutLE16(p + 13, static_cast<uint16_t>(v_width));
  PutLE16(p + 15, static_cast<uint16_t>(v_Height));
  p[17] = v_fps;
  p[18] = v_quant;
}

TRMsgStreamHeader TRMsgStreamHeader::ReadFrom(const uint8_t* p) {
  TRMsgStreamHeader h;
  h.roomid = GetLE32(p);
  h.deststid = p[4];
  h.timestamp = GetLE32(p + 5);
  h.keyint = p[9];
  h.seqno = p[10];
  h.s_type = p[11];
  h.compressed = p[12];
  h.v_width = static_cast<int16_t>(GetLE16(p + 13));
  h.v_Height = static_cast<int16_t>(GetLE16(p + 15));
  h.v_fps = p[17];
  h.v_quant = p[18];
  return h;
}

int32_t GetNeedStreamSize(int32_t aFLen) {
  if (aFLen <= 0 || aFLen % kFrameBlockSize == 0) return aFLen;
  // The sum is done in 64 bits because rounding up a length near INT32_MAX would overflow. 1025
  // gives (1 + 1) * 1024 = 2048. A result that does not fit returns aFLen itself, which is still
  // far above kMaxTcpFrameSize, so ParseBlocks refuses it.
  const int64_t need = (static_cast<int64_t>(aFLen) / kFrameBlockSize + 1) * kFrameBlockSize;
  return need > INT32_MAX ? aFLen : static_cast<int32_t>(need);
}

namespace {

void FillMsgHeader(std::vector<uint8_t>& f, size_t aFLen) {
  PutLE32(f.data(), kFrameMagic);
  PutLE32(f.data() + 4, static_cast<uint32_t>(aFLen));
}

}  // namespace

std::vector<uint8_t> BuildJsonFrame(std::string_view aUtf8Json) {
  const std::u16string text = vorel::Utf8ToUtf16(aUtf8Json);
  // The extra code unit is the terminating zero, already present from the zero fill. The text {}
  // gives 27 + 2 * 3 = 33 bytes, later padded to 1024.
  const size_t flen = kFrameHeadSize + 2 * (text.size() + 1);
  std::vector<uint8_t> f(flen, 0);
  uint8_t* p = f.data() + kFrameHeadSize;
  for (char16_t c : text) {
    PutLE16(p, static_cast<uint16_t>(c));
    p += 2;
  }
  // Uses flen from before the padding, so the reader can tell payload from fill.
  FillMsgHeader(f, flen);
  f[19] = styControl;
  if (flen % kFrameBlockSize != 0) f.resize(flen + kFrameBlockSize - flen % kFrameBlockSize, 0);
  return f;
}

std::vector<uint8_t> BuildFrame(const TRMsgStreamHeader& aHead, const void* aPayload, size_t aLen,
                                bool aPictureRule) {
  const size_t flen = kFrameHeadSize + aLen;
  std::vector<uint8_t> f(flen, 0);
  aHead.WriteTo(f.data() + kMsgHeaderSize);
  // The test allows a null aPayload with length 0, which memcpy does not.
  if (aLen > 0) std::memcpy(f.data() + kFrameHeadSize, aPayload, aLen);
  FillMsgHeader(f, flen);
  // A payload of 997 bytes makes flen 1024 and the result 2048 bytes. The reader completes such a
  // frame with its first block; the zero block behind it has no magic and is dropped once the
  // frame is cleared.
  if (aPictureRule) f.resize(flen + kFrameBlockSize - flen % kFrameBlockSize, 0);
  return f;
}

std::vector<uint8_t> BuildUdpFrame(const void* aHeadAndPayload, size_t aLen) {
  std::vector<uint8_t> f(kMsgHeaderSize + aLen, 0);
  if (aLen > 0) std::memcpy(f.data() + kMsgHeaderSize, aHeadAndPayload, aLen);
  FillMsgHeader(f, f.size());
  return f;
}

std::vector<std::pair<size_t, size_t>> SplitDatagrams(size_t aFrameLen) {
  std::vector<std::pair<size_t, size_t>> pieces;
  // 20000 bytes give (0, 8192), (8192, 8192) and (16384, 3616); a length of 0 gives no pieces.
  for (size_t off = 0; off < aFrameLen; off += kFrameChunkSize)
    pieces.emplace_back(off, std::min<size_t>(kFrameChunkSize, aFrameLen - off));
  return pieces;
}

// --- TTCPStream ---

TTCPStream::TTCPStream() : FBuffer(32768) {}

void TTCPStream::Clear() {
  FFrame.clear();
  FFrameStarted = false;
}

void TTCPStream::StartFrame(const uint8_t* aBlock, size_t aLen) {
  Clear();
  FFrame.assign(aBlock, aBlock + aLen);
  FFrameStarted = true;
}

bool TTCPStream::FrameAvailable() const {
  return FrameHeadAvailable() && static_cast<int64_t>(FFrame.size()) >= FrameLength();
}

int32_t TTCPStream::FrameLength() const {
  return FrameHeadAvailable() ? static_cast<int32_t>(GetLE32(FFrame.data() + 4)) : 0;
}

uint8_t TTCPStream::GetStreamType() const {
  if (FFrame.size() <= 26) return 0;
  return FFrame[19] < styMaxCount ? FFrame[19] : 0;
}

bool TTCPStream::GetJsonStr(std::string& aOut) const {
  aOut.clear();
  if (!FFrameStarted || !FrameAvailable()) return false;
  // Stops at the announced length, to leave out padding, and at the bytes held. A negative length
  // is clamped first, as it would turn into a huge size_t and let the loop run through the whole
  // block.
  const size_t end =
      std::min<size_t>(FFrame.size(), static_cast<size_t>(std::max(FrameLength(), 0)));
  std::u16string text;
  // Needs both bytes of a unit below end, so a lone last byte is ignored. With end 33 the units
  // start at 27, 29 and 31.
  for (size_t i = kFrameHeadSize; i + 1 < end; i += 2) {
    const char16_t c = static_cast<char16_t>(GetLE16(FFrame.data() + i));
    if (c == 0) break;
    text.push_back(c);
  }
  aOut = vorel::Utf16ToUtf8(text);
  return true;
}

// Takes only whole blocks; a shorter rest waits in the ring for the next read. Returns at the
// first complete frame, leaving later blocks in the ring.
bool TTCPStream::ParseBlocks() {
  uint8_t block[kFrameBlockSize];
  while (FBuffer.Count() >= kFrameBlockSize) {
    FBuffer.Get(block, kFrameBlockSize);
    // Tested before FFrameStarted, so a new head replaces a frame whose remaining blocks never
    // came.
    if (GetLE32(block) == kFrameMagic) {
      StartFrame(block, sizeof block);
    } else if (FFrameStarted) {
      FFrame.insert(FFrame.end(), block, block + sizeof block);
    } else {
      continue;  // garbage between frames
    }
    // The largest length accepted is 1047552, or 1023 blocks; one byte more rounds up to 1048576
    // and is refused.
    if (GetNeedStreamSize(FrameLength()) >= kMaxTcpFrameSize ||
        FFrame.size() >= static_cast<size_t>(kMaxTcpFrameSize)) {
      Clear();  // the following blocks are dropped until the next magic
      continue;
    }
    if (FrameAvailable()) return true;
  }
  return false;
}

bool TTCPStream::RcvFrame(const TReadFn& aRead) {
  if (FFrameStarted && FrameAvailable()) return true;  // not yet taken by the caller
  // Blocks left over from the last read must be tried before reading: a frame already in the ring
  // would otherwise wait until the peer sends something more.
  if (ParseBlocks()) return true;
  uint8_t buf[kFrameChunkSize];
  for (;;) {
    const size_t room = static_cast<size_t>(FBuffer.Size() - FBuffer.Count());
    const size_t want = std::min<size_t>(room, sizeof buf);
    // A read of 0 bytes could return 0, which would be taken for the peer's close.
    if (want == 0) break;
    const long got = aRead(buf, want);
    if (got == 0) FPeerClosed = true;
    if (got <= 0) break;
    FBuffer.Put(buf, static_cast<int32_t>(got));
    if (ParseBlocks()) return true;
  }
  return FFrameStarted && FrameAvailable();
}

bool TTCPStream::RcvFrame(int aFd) {
  // Translates recv to the TReadFn contract: an empty socket becomes -1, which ends the loop
  // without setting FPeerClosed, and other errors leave as an exception.
  return RcvFrame([aFd](void* aBuf, size_t aLen) -> long {
    for (;;) {
      const ssize_t n = ::recv(aFd, aBuf, aLen, MSG_DONTWAIT);
      if (n >= 0) return static_cast<long>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
      throw vorel::ESocketError("recv failed", errno);
    }
  });
}

// --- TUDPStream ---

bool TUDPStream::RcvFrame(const void* aData, size_t aLen) {
  if (aLen > 0) {
    if (FMem.size() < FPos + aLen) FMem.resize(FPos + aLen);
    std::memcpy(FMem.data() + FPos, aData, aLen);
    FPos += aLen;
  }
  // FMem never shrinks and may hold bytes of earlier frames beyond FPos, so completeness is judged
  // by FPos and not by its size.
  return FPos >= 4 && GetLE32(FMem.data()) == kFrameMagic && FrameAvailable();
}

void TUDPStream::Clear() {
  if (FMem.size() < 19) FMem.resize(19);
  std::memset(FMem.data(), 0, 19);
  FPos = 0;
}

bool TUDPStream::FrameAvailable() const {
  if (!FrameHeadAvailable()) return false;
  const int32_t flen = static_cast<int32_t>(GetLE32(FMem.data() + 4));
  return static_cast<int64_t>(FPos) >= flen;
}

// --- sending ---

TSendResult SendFrameNonBlocking(const TSendFn& aSend, const uint8_t* aData, size_t aLen,
                                 const std::function<void()>& aWouldBlockWait) {
  TSendResult r;
  size_t off = 0;
  while (off < aLen) {
    const size_t chunk = std::min<size_t>(kFrameChunkSize, aLen - off);
    const long n = aSend(aData + off, chunk);
    if (n >= 0) {
      off += static_cast<size_t>(n);  // a partial write goes on from here
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The count covers the whole frame and is not reset by progress, so there are at most two
      // waits. Errno stays 0 on this exit, which tells it from a real error; part of the frame may
      // already be out.
      if (++r.WouldBlocks >= 3) return r;
      aWouldBlockWait();
      continue;
    }
    r.Errno = errno;
    return r;
  }
  r.Ok = true;
  return r;
}

TSendResult SendFrameNonBlocking(int aFd, const uint8_t* aData, size_t aLen) {
  // With 3 ms per wait, a congested socket costs the caller about 6 ms per frame before it is
  // given up.
  return SendFrameNonBlocking(
      [aFd](const void* aBuf, size_t aSize) -> long {
        return static_cast<long>(::send(aFd, aBuf, aSize, MSG_NOSIGNAL | MSG_DONTWAIT));
      },
      aData, aLen, [] { std::this_thread::sleep_for(std::chrono::milliseconds(3)); });
}

}  // namespace talk
