// Memory streams that keep their memory across reuse, so that a receive path
// refilled per frame does not allocate per frame.
//
// TReUseStream is a memory stream (position, physical size, memory) with a
// logical size, RealSize: the bytes written since the last Clear. Clear keeps
// the memory and the physical size; reads stop at RealSize.
//
// TDblReUseMemStream holds two of them used in turn: a reader appends received
// bytes to CurStream, parses complete units from its start and calls
// ChangeStream(consumed, true) to go on with only the unconsumed tail.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vorel {

class TReUseStream {
 public:
  TReUseStream() = default;

  void Clear();
  // Writes at Position, growing the stream as needed; RealSize becomes the
  // position after the write. Returns the bytes written.
  int64_t Write(const void* aBuffer, int64_t aCount);
  int64_t Write(const std::vector<uint8_t>& aBuffer, int64_t aOffset, int64_t aCount);
  // Reads at most up to RealSize. Returns the bytes read.
  int64_t Read(void* aBuffer, int64_t aCount);
  // RealSize - aThePos, or 0 when aThePos lies beyond RealSize.
  int64_t RemainRealSize(int64_t aThePos) const;

  int64_t RealSize() const { return FRealPos; }
  int64_t Position() const { return FPosition; }
  void SetPosition(int64_t aPos) { FPosition = aPos < 0 ? 0 : aPos; }
  // The physical size (bytes ever written up to, kept across Clear).
  int64_t Size() const { return FSize; }
  const uint8_t* Memory() const { return FMemory.data(); }
  uint8_t* Memory() { return FMemory.data(); }

 private:
  std::vector<uint8_t> FMemory;  // capacity; FSize bytes of it are the stream
  int64_t FSize = 0;
  int64_t FPosition = 0;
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
  int CurMemIdx() const { return FCurMemIdx; }

 private:
  std::unique_ptr<TReUseStream> FMemStreams[2];
  int FCurMemIdx = 0;
};

}  // namespace vorel
