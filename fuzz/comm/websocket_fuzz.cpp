// The WebSocket receive path over arbitrary bytes: the handshake reply
// reader, then the frame reader on what follows it. The same input is fed
// once whole and once cut into pieces; both must give the same messages, the
// same close and the same error, and no message may exceed the cap.
//
// Input: byte 0 picks the piece size (0: whole), byte 1 the message cap and
// whether a handshake reply comes first (bit 7 clear), the rest is the wire.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "comm/transport/websocket_util.h"

using talk::TBytes;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct TResult {
  int Status = -1;
  int Code = 0;
  std::vector<TBytes> Messages;
  bool Closed = false;
  bool Error = false;
};

TResult Feed(const uint8_t* aData, size_t aSize, size_t aPiece, bool aHandshake, uint64_t aCap) {
  TResult r;
  talk::THandShakeReader hs;
  talk::TWebSocketFrameReader frames(aCap);
  bool inFrames = !aHandshake;
  const size_t step = aPiece ? aPiece : (aSize ? aSize : 1);
  for (size_t off = 0; off < aSize && !r.Closed && !r.Error; off += step) {
    const uint8_t* p = aData + off;
    size_t n = std::min(step, aSize - off);
    TBytes rest;
    if (!inFrames) {
      auto st = hs.Append(p, n);
      if (st == talk::THandShakeReader::hsIncomplete) continue;
      r.Status = st;
      r.Code = hs.ErrCode();
      if (st == talk::THandShakeReader::hsRefused) return r;
      inFrames = true;
      rest = hs.TakeRemainder();
      p = rest.data();
      n = rest.size();
    }
    try {
      frames.Append(p, n);
      talk::TFrameEvent ev;
      TBytes payload;
      while (frames.Next(ev, payload)) {
        if (ev == talk::TFrameEvent::feClose) {
          r.Closed = true;
          break;
        }
        Check(!payload.empty() && payload.size() <= aCap);
        r.Messages.push_back(std::move(payload));
      }
    } catch (const talk::EWebSockFrameError&) {
      r.Error = true;
    }
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = data[0] % 17;
  const bool handshake = (data[1] & 0x80) == 0;
  const uint64_t cap = 16u + (data[1] & 0x7F) * 64u;
  data += 2;
  size -= 2;
  TResult whole = Feed(data, size, 0, handshake, cap);
  TResult cut = Feed(data, size, piece ? piece : 1, handshake, cap);
  Check(whole.Status == cut.Status && whole.Code == cut.Code);
  Check(whole.Messages == cut.Messages);
  Check(whole.Closed == cut.Closed && whole.Error == cut.Error);
  return 0;
}
