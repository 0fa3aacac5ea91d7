// WebSocket (RFC 6455) framing and the opening handshake, as pure code over
// byte buffers: the notification channel's client (comm/transport/web_sock_client.h)
// feeds it what the socket reads.
//
// Wire forms that the talk server's peers rely on stay as they are: the
// handshake always carries the RFC's sample nonce, an "Origin:" line (empty),
// and the server's accept value is not checked; a text payload of exactly
// "PING" is the server's keep-alive and is dropped.
//
// The receiving side is stricter than a plain "one frame, one payload" loop:
// fragmented messages are put together, control frames never reach the
// owner (close ends the connection; ping and pong are dropped, unanswered),
// bytes behind the handshake's blank line are kept as the first frame bytes,
// and a 64-bit length is read and the frame dropped (or delivered when it is
// below the cap) without losing the frames behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/runtime/reuse_stream.h"
#include "foundation/text/bytes.h"

namespace talk {

using vorel::TBytes;

enum EWebSockProtoSpec { wprUnknown, wprhixie76, wprRFC6455 };
enum EWebSockConnState { wscDisconnected, wscHandShake, wscTransmit };
enum EPayloadVolume { plvSmall, plvMedium, plvLarge };

// RFC 6455 opcodes.
enum : uint8_t {
  wsoContinuation = 0x0,
  wsoText = 0x1,
  wsoBinary = 0x2,
  wsoClose = 0x8,
  wsoPing = 0x9,
  wsoPong = 0xA
};

inline constexpr int CST_WEBSOCKET_VERSION = 13;
// The RFC's sample nonce; the server does not expect a fresh one.
inline constexpr const char* CST_WEBSOCKET_SAMPLE_KEY = "dGhlIHNhbXBsZSBub25jZQ==";
// The server's keep-alive text.
inline constexpr std::string_view CST_WEBSOCKET_PING_TEXT = "PING";

class EWebSockFrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A frame header laid over bytes (at least the header's size must be
// writable/readable behind P). Byte 0: FIN (0x80) and opcode (low 4 bits);
// byte 1: mask bit (0x80) and the 7-bit length code.
class TRWebSockDataAbstract {
 public:
  explicit TRWebSockDataAbstract(uint8_t* aP) : P(aP) {}
  void SetFIN(bool aOn);
  void SetOpCode(uint8_t aOpCode);
  void SetMask(bool aOn);
  void FillFlags(bool aFIN, uint8_t aOpCode, bool aMask);
  void FillPayloadLen(uint8_t aCode);
  bool FINEnabled() const { return (P[0] & 0x80) != 0; }
  uint8_t OpCode() const { return P[0] & 0x0F; }
  bool MASKEnabled() const { return (P[1] & 0x80) != 0; }
  uint8_t PayloadLenCode() const { return P[1] & 0x7F; }
  EPayloadVolume GetPayloadVolume() const;

 protected:
  uint8_t* P;
};

// The parts every header form shares once its length field's size is known:
// the mask key behind the length field, then the payload.
template <size_t LenBytes>
class TRWebSockDataSized : public TRWebSockDataAbstract {
 public:
  using TRWebSockDataAbstract::TRWebSockDataAbstract;
  static constexpr size_t kLenBytes = LenBytes;
  // Only when the mask bit is set.
  void SetMaskKey(const uint8_t aKey[4]) {
    if (MASKEnabled()) std::memcpy(P + kLenBytes, aKey, 4);
  }
  bool GetMaskKey(uint8_t aKey[4]) const {
    if (!MASKEnabled()) return false;
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): four key bytes, not text
    std::memcpy(aKey, P + kLenBytes, 4);
    return true;
  }
  uint8_t* GetPayloadPtr() const { return P + kLenBytes + (MASKEnabled() ? 4 : 0); }
};

// Length code 0-125.
class TRWebSockData8 : public TRWebSockDataSized<2> {
 public:
  using TRWebSockDataSized::TRWebSockDataSized;
  void SetPayloadLen(uint64_t aLen);
  uint64_t GetPayloadLen() const { return PayloadLenCode(); }
};

// Length code 126; a 16-bit big-endian length in bytes 2-3.
class TRWebSockData16 : public TRWebSockDataSized<4> {
 public:
  using TRWebSockDataSized::TRWebSockDataSized;
  void SetPayloadLen(uint64_t aLen);
  uint64_t GetPayloadLen() const;
};

// Length code 127; a 64-bit big-endian length in bytes 2-9.
class TRWebSockData64 : public TRWebSockDataSized<10> {
 public:
  using TRWebSockDataSized::TRWebSockDataSized;
  void SetPayloadLen(uint64_t aLen);
  uint64_t GetPayloadLen() const;
};

class TWebSocketRfc6455 {
 public:
  TWebSocketRfc6455() = delete;

  // XORs the data with the mask value as it lies in memory (4-byte steps,
  // then byte j of the value for each remaining byte): for a key read from a
  // frame this is the RFC's masking, whatever the data's length.
  static void MaskData(uint8_t* aData, size_t aLen, uint32_t aMask);
  // A FIN frame with `aOpCode` (text by default). With `aMask` a random mask
  // value below 2,147,483,647 is drawn and stored little-endian as the key.
  // 7-bit code up to 125, 16-bit form up to 65,535, 64-bit form above.
  static TBytes PackDataFrame(const uint8_t* aData, size_t aLen, bool aMask,
                              uint8_t aOpCode = wsoText);
  // The same with a given mask value (tests and fuzz seeds).
  static TBytes PackDataFrame(const uint8_t* aData, size_t aLen, bool aMask, uint32_t aMaskValue,
                              bool aFIN, uint8_t aOpCode);
  // The opening request, byte for byte as the server expects it.
  static std::string MakeHandShakeStr(const std::string& aUri, const std::string& aHost, int aPort,
                                      const std::string& aOrigin);
};

class TWebSocketPub {
 public:
  TWebSocketPub() = delete;
  // Where the reply's header block ends (behind its first CR LF CR LF), or
  // npos while it is incomplete.
  static size_t CheckResponse(std::string_view aText);
};

// Collects the handshake reply across reads.
class THandShakeReader {
 public:
  enum TStatus { hsIncomplete, hsAccepted, hsRefused };
  // A reply whose header block grows beyond this is refused (code 0).
  static constexpr size_t kMaxReplySize = size_t{16} * 1024;

  // Appends received bytes. Once the header block is complete, the status
  // line decides: "HTTP/1.1" and 101 accepts. Bytes behind the blank line
  // go to Remainder (the first frame bytes, when they came in the same read).
  TStatus Append(const uint8_t* aData, size_t aLen);
  void Clear();

  TStatus Status() const { return FStatus; }
  // The status code (0 when there was none or it is not a number).
  int32_t ErrCode() const { return FErrCode; }
  // The third word of the status line.
  const std::string& ErrMsg() const { return FErrMsg; }
  const std::string& Text() const { return FText; }
  TBytes TakeRemainder();

 private:
  void ParseStatusLine();

  std::string FText;
  TStatus FStatus = hsIncomplete;
  int32_t FErrCode = 0;
  std::string FErrMsg;
  TBytes FRemainder;
};

// What the frame loop found in the received bytes.
enum class TFrameEvent {
  feMessage,  // a complete data message (payload handed over)
  feClose     // the server's close frame: the connection is over
};

// Received frames to messages. Append what the socket gives, then call
// Next until it says there is nothing complete yet.
class TWebSocketFrameReader {
 public:
  // 16 MiB: far above any notification; a larger message is skipped.
  static constexpr uint64_t kDefaultMaxMessageSize = 16ull * 1024 * 1024;

  explicit TWebSocketFrameReader(uint64_t aMaxMessageSize = kDefaultMaxMessageSize);

  void Append(const uint8_t* aData, size_t aLen);
  // Takes the next event from the buffered bytes: feMessage with the
  // message's payload in aPayload, or feClose. False when no complete frame
  // remains. Dropped frames (ping, pong, "PING", empty, oversized, stray
  // continuations) are consumed silently on the way. Throws
  // EWebSockFrameError on bytes that cannot be a frame (a length with its top
  // bit set, a fragmented or oversized control frame); the stream is lost then.
  bool Next(TFrameEvent& aEvent, TBytes& aPayload);
  void Clear();

  uint64_t Dropped() const { return FDropped; }

 private:
  // Consumes `aCount` bytes from the front of the buffer.
  void Consume(int64_t aCount);
  void DropMessage();

  const uint64_t FMaxMessageSize;
  vorel::TDblReUseMemStream RcvStream;
  int64_t FPos = 0;          // consumed bytes at the front of the current stream
  uint64_t FSkipRemain = 0;  // payload bytes of a dropped frame still to skip
  bool FInMessage = false;   // a fragmented data message is open
  bool FDiscarding = false;  // the open message is being dropped (too large)
  TBytes FMessage;           // fragments so far
  uint64_t FDropped = 0;
};

}  // namespace talk
