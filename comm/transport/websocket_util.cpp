/*
 * Builds and reads the bytes of a WebSocket client: the opening request, the check of its reply,
 * and data frames in both directions. The header records are views that write and read length,
 * flags and key directly in a caller's buffer. THandShakeReader collects the reply until its blank
 * line and keeps whatever followed it, since those bytes already belong to the frame stream.
 * TWebSocketFrameReader then takes reads cut at arbitrary points through Append, and Next is
 * called until it returns false. Broken framing throws EWebSockFrameError, while frames that are
 * merely unwanted are skipped and counted.
 */
#include "comm/transport/websocket_util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/crypto/secure_random.h"
#include "foundation/text/code_page.h"

namespace talk {

namespace {

bool IsControl(uint8_t aOpCode) {
  // Opcodes 8 to 15 have this bit set; data opcodes and the reserved ones from 3 to 7 do not.
  return (aOpCode & 0x08) != 0;
}

}  // namespace

// ---- Header records -----------------------------------------------------

void TRWebSockDataAbstract::SetFIN(bool aOn) {
  P[0] = static_cast<uint8_t>(aOn ? (P[0] | 0x80) : (P[0] & 0x7F));
}

void TRWebSockDataAbstract::SetOpCode(uint8_t aOpCode) {
  // Keeps the high nibble, which holds FIN and the reserved bits, so the flag setters can run in
  // any order.
  P[0] = static_cast<uint8_t>((P[0] & 0xF0) | (aOpCode & 0x0F));
}

void TRWebSockDataAbstract::SetMask(bool aOn) {
  P[1] = static_cast<uint8_t>(aOn ? (P[1] | 0x80) : (P[1] & 0x7F));
}

void TRWebSockDataAbstract::FillFlags(bool aFIN, uint8_t aOpCode, bool aMask) {
  SetFIN(aFIN);
  SetOpCode(aOpCode);
  SetMask(aMask);
}

void TRWebSockDataAbstract::FillPayloadLen(uint8_t aCode) {
  // The top bit of this byte is the mask flag and is kept, so the length may be written after
  // FillFlags.
  P[1] = static_cast<uint8_t>((P[1] & 0x80) | (aCode & 0x7F));
}

EPayloadVolume TRWebSockDataAbstract::GetPayloadVolume() const {
  uint8_t code = PayloadLenCode();
  // Codes up to 125 are the length itself; 126 says that two length bytes follow, 127 that eight
  // do.
  return code <= 125 ? plvSmall : code == 126 ? plvMedium : plvLarge;
}

void TRWebSockData8::SetPayloadLen(uint64_t aLen) {
  if (aLen > 125) throw EWebSockFrameError("TRWebSockData8.SetPayloadLen Error. Limit Error");
  FillPayloadLen(static_cast<uint8_t>(aLen));
}

void TRWebSockData16::SetPayloadLen(uint64_t aLen) {
  // Both bounds matter: a length that fits the shorter form is refused too, so each length has
  // exactly one encoding. 125 belongs to the 8-bit record, 126 to 65535 here, and 65536 and up to
  // the 64-bit record.
  if (aLen < 126 || aLen > 0xFFFF)
    throw EWebSockFrameError("TRWebSockData16.SetPayloadLen Error. Limit Error");
  FillPayloadLen(126);
  // High byte first: a length of 300 (0x012C) is written as 0x01, 0x2C.
  P[2] = static_cast<uint8_t>(aLen >> 8);
  P[3] = static_cast<uint8_t>(aLen);
}

uint64_t TRWebSockData16::GetPayloadLen() const {
  return (static_cast<uint64_t>(P[2]) << 8) | P[3];
}

void TRWebSockData64::SetPayloadLen(uint64_t aLen) {
  if (aLen <= 0xFFFF) throw EWebSockFrameError("TRWebSockData64.SetPayloadLen Error. Limit Error");
  FillPayloadLen(127);
  // The shift falls from 56 to 0, so 70000 (0x11170) becomes five zero bytes followed by 0x01,
  // 0x11, 0x70.
  for (int i = 0; i < 8; ++i) P[2 + i] = static_cast<uint8_t>(aLen >> (56 - 8 * i));
}

uint64_t TRWebSockData64::GetPayloadLen() const {
  uint64_t len = 0;
  for (int i = 0; i < 8; ++i) len = (len << 8) | P[2 + i];
  return len;
}

// ---- Class-level operations ---------------------------------------------

void TWebSocketRfc6455::MaskData(uint8_t* aData, size_t aLen, uint32_t aMask) {
  uint8_t key[4];
  std::memcpy(key, &aMask, 4);
  for (size_t i = 0; i < aLen; ++i) aData[i] ^= key[i & 3];
}

TBytes TWebSocketRfc6455::PackDataFrame(const uint8_t* aData, size_t aLen, bool aMask,
                                        uint8_t aOpCode) {
  uint32_t maskValue = aMask ? vorel::SecureRandomBelow(2147483647u) : 0;
  return PackDataFrame(aData, aLen, aMask, maskValue, true, aOpCode);
}

TBytes TWebSocketRfc6455::PackDataFrame(const uint8_t* aData, size_t aLen, bool aMask,
                                        uint32_t aMaskValue, bool aFIN, uint8_t aOpCode) {
  // The cuts match the ranges the SetPayloadLen methods accept, so none of them throws here. A
  // masked payload of 300 bytes takes 4 header bytes, 4 key bytes and 300 of data, 308 in all.
  size_t lenBytes = aLen <= 125      ? TRWebSockData8::kLenBytes
                    : aLen <= 0xFFFF ? TRWebSockData16::kLenBytes
                                     : TRWebSockData64::kLenBytes;
  size_t header = lenBytes + (aMask ? 4 : 0);
  TBytes frame(header + aLen);
  // The key bytes are the mask value little-endian, whatever the host.
  const uint8_t key[4] = {static_cast<uint8_t>(aMaskValue), static_cast<uint8_t>(aMaskValue >> 8),
                          static_cast<uint8_t>(aMaskValue >> 16),
                          static_cast<uint8_t>(aMaskValue >> 24)};
  TRWebSockDataAbstract(frame.data()).FillFlags(aFIN, aOpCode, aMask);
  uint8_t* payload;
  if (lenBytes == TRWebSockData8::kLenBytes) {
    TRWebSockData8 r(frame.data());
    r.SetPayloadLen(aLen);
    r.SetMaskKey(key);
    payload = r.GetPayloadPtr();
  } else if (lenBytes == TRWebSockData16::kLenBytes) {
    TRWebSockData16 r(frame.data());
    r.SetPayloadLen(aLen);
    r.SetMaskKey(key);
    payload = r.GetPayloadPtr();
  } else {
    TRWebSockData64 r(frame.data());
    r.SetPayloadLen(aLen);
    r.SetMaskKey(key);
    payload = r.GetPayloadPtr();
  }
  // An empty payload may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (aLen) std::memcpy(payload, aData, aLen);
  if (aMask) {
    uint32_t inMemory;
    std::memcpy(&inMemory, key, 4);
    MaskData(payload, aLen, inMemory);
  }
  return frame;
}

std::string TWebSocketRfc6455::MakeHandShakeStr(const std::string& aUri, const std::string& aHost,
                                                int aPort, const std::string& aOrigin) {
  std::string s;
  s.reserve(200 + aUri.size() + aHost.size() + aOrigin.size());
  s += "GET " + aUri + " HTTP/1.1\r\n";
  s += "Host: " + aHost + ":" + std::to_string(aPort) + "\r\n";
  s += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  s += std::string("Sec-WebSocket-Key: ") + CST_WEBSOCKET_SAMPLE_KEY + "\r\n";
  s += "Sec-WebSocket-Version: " + std::to_string(CST_WEBSOCKET_VERSION) + "\r\n";
  // The second line break makes the blank line that ends the request; without it the server would
  // go on waiting for headers.
  s += "Origin: " + aOrigin + "\r\n\r\n";
  return s;
}

size_t TWebSocketPub::CheckResponse(std::string_view aText) {
  size_t p = aText.find("\r\n\r\n");
  // The result is the offset just past the blank line, which is where the first frame may begin.
  return p == std::string_view::npos ? std::string_view::npos : p + 4;
}

// ---- Handshake reply ------------------------------------------------------

THandShakeReader::TStatus THandShakeReader::Append(const uint8_t* aData, size_t aLen) {
  // Once the reply is decided, later bytes are not part of it and are kept in arrival order for
  // TakeRemainder.
  if (FStatus != hsIncomplete) {
    FRemainder.insert(FRemainder.end(), aData, aData + aLen);
    return FStatus;
  }
  // Search again only from where a new CR LF CR LF could start.
  size_t from = FText.size() >= 3 ? FText.size() - 3 : 0;
  FText.append(reinterpret_cast<const char*>(aData), aLen);
  size_t end = TWebSocketPub::CheckResponse(std::string_view(FText).substr(from));
  if (end == std::string_view::npos) {
    // Bounds the memory a server can claim by never sending the blank line. Code 0 tells this
    // refusal from one that carries an HTTP status.
    if (FText.size() > kMaxReplySize) {
      FStatus = hsRefused;
      FErrCode = 0;
      FErrMsg = "reply too long";
    }
    return FStatus;
  }
  // CheckResponse counted from the start of the substring. With 100 bytes held that end in CR LF
  // CR, from is 97; when the LF arrives the match gives 4, and end becomes 101.
  end += from;
  if (end > kMaxReplySize) {
    // Refused however the reply was cut into reads.
    FStatus = hsRefused;
    FErrCode = 0;
    FErrMsg = "reply too long";
    return FStatus;
  }
  FRemainder.assign(FText.begin() + static_cast<std::ptrdiff_t>(end), FText.end());
  // Cuts the text to the reply alone, after the remainder has been copied out, so ParseStatusLine
  // cannot pick words from frame bytes.
  FText.resize(end);
  ParseStatusLine();
  return FStatus;
}

void THandShakeReader::ParseStatusLine() {
  // The words of the reply, split at blanks and control characters.
  std::vector<std::string_view> words;
  // The words are views into FText, so it must not change until this method is done with them.
  std::string_view t(FText);
  size_t i = 0;
  while (i < t.size() && words.size() < 3) {
    while (i < t.size() && static_cast<unsigned char>(t[i]) <= 0x20) ++i;
    size_t s = i;
    while (i < t.size() && static_cast<unsigned char>(t[i]) > 0x20) ++i;
    if (i > s) words.push_back(t.substr(s, i - s));
  }
  FErrCode = 0;
  if (words.size() > 1) {
    std::string_view w = words[1];
    // Nine digits at most keep std::stoi within int, so it cannot throw; a longer or non-numeric
    // word leaves the code at 0.
    bool numeric = !w.empty() && w.size() <= 9 &&
                   std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric) FErrCode = std::stoi(std::string(w));
  }
  FErrMsg = words.size() > 2 ? vorel::AnsiToUtf8(words[2]) : std::string();
  // Both words must match exactly: a reply of "HTTP/1.0 101" is refused although ErrCode() then
  // reads 101.
  bool ok = !words.empty() && words[0] == "HTTP/1.1" && FErrCode == 101;
  FStatus = ok ? hsAccepted : hsRefused;
}

void THandShakeReader::Clear() {
  FText.clear();
  FStatus = hsIncomplete;
  FErrCode = 0;
  FErrMsg.clear();
  FRemainder.clear();
}

TBytes THandShakeReader::TakeRemainder() {
  TBytes r;
  // The swap leaves the member empty, so the same bytes cannot be handed to the frame reader
  // twice.
  r.swap(FRemainder);
  return r;
}

// ---- Frame reader -----------------------------------------------------------

TWebSocketFrameReader::TWebSocketFrameReader(uint64_t aMaxMessageSize)
    : FMaxMessageSize(aMaxMessageSize) {}

void TWebSocketFrameReader::Append(const uint8_t* aData, size_t aLen) {
  // The rest of a skipped payload is dropped before it is stored, so an oversized message costs no
  // memory however long it is. With 500 bytes left to skip and 800 arriving, the last 300 are
  // buffered.
  if (FSkipRemain) {
    uint64_t skip = std::min<uint64_t>(FSkipRemain, aLen);
    FSkipRemain -= skip;
    aData += skip;
    aLen -= static_cast<size_t>(skip);
  }
  if (!aLen) return;
  vorel::TReUseStream& s = RcvStream.CurStream();
  // New bytes go after everything held, wherever the stream's position stood.
  s.SetPosition(s.RealSize());
  s.Write(aData, static_cast<int64_t>(aLen));
}

// Advances past parsed bytes. It may clear the buffer or move its tail, so pointers into the
// buffer and an earlier byte count are stale afterwards; payloads are copied out before the call.
void TWebSocketFrameReader::Consume(int64_t aCount) {
  FPos += aCount;
  int64_t size = RcvStream.RealSize();
  if (FPos >= size) {
    RcvStream.Clear();
    FPos = 0;
  } else if (FPos >= int64_t{64} * 1024) {
    // Move the unparsed tail to the other stream so that the front does
    // not grow without bound on a steady stream of frames.
    RcvStream.ChangeStream(FPos, true);
    FPos = 0;
  }
}

void TWebSocketFrameReader::DropMessage() {
  FMessage.clear();
  FInMessage = false;
  FDiscarding = false;
}

void TWebSocketFrameReader::Clear() {
  RcvStream.Clear();
  FPos = 0;
  // A skip left over from an old stream would swallow the first bytes of the new one.
  FSkipRemain = 0;
  DropMessage();
}

// Returns one event per call, or false when more bytes are needed. A frame that is still
// incomplete is not consumed, so its header is simply parsed again on the next call.
bool TWebSocketFrameReader::Next(TFrameEvent& aEvent, TBytes& aPayload) {
  for (;;) {
    int64_t avail = RcvStream.RealSize() - FPos;
    if (avail < 2) return false;
    uint8_t* p = RcvStream.CurStream().Memory() + FPos;
    TRWebSockDataAbstract head(p);
    const uint8_t op = head.OpCode();
    const bool fin = head.FINEnabled();
    const bool masked = head.MASKEnabled();
    size_t lenBytes;
    switch (head.GetPayloadVolume()) {
      case plvSmall:
        lenBytes = TRWebSockData8::kLenBytes;
        break;
      case plvMedium:
        lenBytes = TRWebSockData16::kLenBytes;
        break;
      default:
        lenBytes = TRWebSockData64::kLenBytes;
        break;
    }
    const int64_t headerLen = static_cast<int64_t>(lenBytes) + (masked ? 4 : 0);
    // The length and key may be read only once the whole header is here; the two bytes checked
    // above reveal just its size.
    if (avail < headerLen) return false;
    uint64_t len;
    uint8_t key[4] = {0, 0, 0, 0};
    switch (head.GetPayloadVolume()) {
      case plvSmall:
        len = TRWebSockData8(p).GetPayloadLen();
        TRWebSockData8(p).GetMaskKey(key);
        break;
      case plvMedium:
        len = TRWebSockData16(p).GetPayloadLen();
        TRWebSockData16(p).GetMaskKey(key);
        break;
      default:
        len = TRWebSockData64(p).GetPayloadLen();
        TRWebSockData64(p).GetMaskKey(key);
        break;
    }
    // The protocol forbids this bit, and rejecting it keeps the later casts to int64_t from
    // turning negative.
    if (len >> 63) throw EWebSockFrameError("frame length with its top bit set");

    if (IsControl(op)) {
      if (!fin || len > 125) throw EWebSockFrameError("fragmented or oversized control frame");
      // Control frames are at most 125 bytes, so waiting for the whole frame is cheap. They may
      // come between the fragments of a message, so FMessage and its flags are left alone.
      if (avail < headerLen + static_cast<int64_t>(len)) return false;
      Consume(headerLen + static_cast<int64_t>(len));
      if (op == wsoClose) {
        aEvent = TFrameEvent::feClose;
        aPayload.clear();
        return true;
      }
      ++FDropped;  // ping, pong and reserved control codes: never answered
      continue;
    }

    const bool known = op == wsoContinuation || op == wsoText || op == wsoBinary;
    // A continuation with no message open, for example after an unknown opcode has abandoned one,
    // has nothing to join.
    const bool stray = op == wsoContinuation && !FInMessage;
    if (op != wsoContinuation && FInMessage) DropMessage();  // an unfinished message is abandoned
    // The limit covers the joined message, not one frame: with a limit of 1000, a fragment of 600
    // followed by one of 500 makes 1100 and the whole message is discarded. It is tested on the
    // announced length, before the payload has arrived.
    const uint64_t total = FMessage.size() + len;
    if (!known || stray || FDiscarding || total > FMaxMessageSize) {
      // Skip this frame's payload as it arrives; keep the framing.
      Consume(headerLen);
      // Counted afresh because Consume may have reset FPos. If a skipped frame announces 5,000,000
      // bytes and 1,400 are here, FSkipRemain becomes 4,998,600. A skip remains only when the
      // buffer has been used up, so Append can take it from the next bytes.
      int64_t here = std::min<int64_t>(RcvStream.RealSize() - FPos,
                                       static_cast<int64_t>(std::min<uint64_t>(len, INT64_MAX)));
      Consume(here);
      FSkipRemain = len - static_cast<uint64_t>(here);
      if (known && !stray) {
        FMessage.clear();
        // Until the final fragment arrives, the message stays open in discarding mode, so its
        // later continuations are skipped too instead of being joined to nothing.
        FInMessage = !fin;
        FDiscarding = !fin;
      }
      ++FDropped;
      continue;
    }
    if (avail < headerLen + static_cast<int64_t>(len)) return false;
    uint8_t* payload = p + headerLen;
    // Unmasking changes the buffer in place, so it waits for the complete frame; doing it on a
    // partial one would apply the key again at the next attempt.
    if (masked) {
      uint32_t inMemory;
      std::memcpy(&inMemory, key, 4);
      TWebSocketRfc6455::MaskData(payload, static_cast<size_t>(len), inMemory);
    }
    // Copied before Consume, which may invalidate payload.
    FMessage.insert(FMessage.end(), payload, payload + len);
    Consume(headerLen + static_cast<int64_t>(len));
    if (!fin) {
      FInMessage = true;
      continue;
    }
    FInMessage = false;
    TBytes message;
    // Hands over the joined bytes and leaves FMessage empty for the next message.
    message.swap(FMessage);
    // Compared only after joining, so a ping text split over fragments is recognised too. Neither
    // it nor an empty message reaches the caller, and the loop goes on to the next frame.
    if (message.empty() || std::string_view(reinterpret_cast<const char*>(message.data()),
                                            message.size()) == CST_WEBSOCKET_PING_TEXT) {
      ++FDropped;
      continue;
    }
    aEvent = TFrameEvent::feMessage;
    aPayload = std::move(message);
    return true;
  }
}

}  // namespace talk
