// Memory streams that keep their memory across reuse, so that a path refilled
// per frame or per received block does not allocate each time.
//
// TReUseStream is a memory stream with a logical size, RealSize: where the
// last write ended (also when that is before an earlier end). Clear keeps the
// memory and the physical size; reads stop at RealSize. The meeting's stream
// pool hands these out for encoded frames, and the WebSocket reader refills
// two of them in turn.
//
// TDblReUseMemStream holds two of them used in turn: a reader appends received
// bytes to CurStream, parses complete units from its start and calls
// ChangeStream(consumed, true) to go on with only the unconsumed tail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/runtime/mem_stream.h"

namespace vorel {

class TReUseStream : public TMemStream {
 public:
  TReUseStream() = default;

  void Clear() {
    FPos = 0;
    FRealPos = 0;
  }
  // Writes at Position, growing the stream as needed; RealSize becomes the
  // position after the write. Returns the bytes written.
  size_t Write(const void* aBuffer, size_t aCount) override;
  // aCount bytes of aBuffer from aOffset, clipped to the array (0 for an
  // offset outside it).
  int64_t Write(const std::vector<uint8_t>& aBuffer, int64_t aOffset, int64_t aCount);
  // Reads at most up to RealSize. Returns the bytes read.
  size_t Read(void* aBuffer, size_t aCount) override;
  // RealSize - aThePos, or 0 when aThePos lies beyond RealSize.
  int64_t RemainRealSize(int64_t aThePos) const;

  int64_t RealSize() const { return FRealPos; }

 private:
  int64_t FRealPos = 0;
};

class TDblReUseMemStream {
 public:
  TDblReUseMemStream();

  // Clears the other stream; with aCopyRemainData, copies the current
  // stream's bytes from aPos to its logical end into it; then makes it
  // current. The old stream keeps its bytes until the next switch.
  void ChangeStream(int64_t aPos, bool aCopyRemainData);
  void Clear() { ChangeStream(-1, false); }

  TReUseStream& CurStream() { return *FMemStreams[FCurMemIdx]; }
  int64_t RealSize() const { return FMemStreams[FCurMemIdx]->RealSize(); }

 private:
  std::unique_ptr<TReUseStream> FMemStreams[2];
  int FCurMemIdx = 0;
};

}  // namespace vorel
