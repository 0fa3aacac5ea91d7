// A fixed-capacity byte ring and a ring of variable-size packets on top of
// it. Neither locks: owners guard them (the logger with a TSimpleLocker).
//
// Every operation is all-or-nothing: lack of room or data gives false and
// leaves the ring unchanged. Copies take at most two block moves, and nothing
// is allocated after creation (except by ReSizeBuffer). A ring of 1 MiB or
// more gets a mapping of its own instead of a heap block: its pages cost
// memory only once written, and it leaves the heap's top where it was (the
// logger's 10 MiB ring, carved from the top of a heap in 2 MiB pages,
// backed a fresh 2 MiB page beyond itself while the first screen was built,
// and pushed every later block past it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vorel {

// Frees a ring's bytes: a mapping of its own (Mapped bytes long) or a block
// from new[] (Mapped 0).
struct TRingBytesFree {
  size_t Mapped = 0;
  void operator()(uint8_t* aBytes) const;
};
using TRingBytes = std::unique_ptr<uint8_t[], TRingBytesFree>;

class TBuffer {
 public:
  explicit TBuffer(int32_t aSize);
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  bool Put(const void* aData, int32_t aSize);
  bool Get(void* aData, int32_t aSize);
  // As Get, but consumes nothing and changes no counter.
  bool View(void* aData, int32_t aSize) const;
  // As Get, but copies nothing: drops the oldest aSize bytes.
  bool Flush(int32_t aSize);
  // Drops, from the oldest end, the largest multiple of chunk_sz bytes held.
  void ClearChunk(int32_t chunk_sz);
  // Empties the ring; the statistics stay.
  void Clear();
  // Only on a new or cleared ring (count and both positions 0).
  bool ReSizeBuffer(int32_t aSize);

  int32_t Count() const { return FCount; }
  int32_t Size() const { return FSize; }
  int32_t ReadAt() const { return ReadPos; }
  int32_t GetSize() const { return FGetSize; }

 private:
  void CopyOut(void* aData, int32_t aSize) const;

  int32_t FGetSize = 0;
  int32_t FSize = 0;
  int32_t FCount = 0;
  int32_t ReadPos = 0;
  int32_t WritePos = 0;
  TRingBytes BufferPtr;
};

class TPacketBuffer {
 public:
  // 1,024 packets exactly, whatever their size.
  static constexpr int32_t kMaxPacketCount = 1024;

  explicit TPacketBuffer(int32_t aSize);
  TPacketBuffer(const TPacketBuffer&) = delete;
  TPacketBuffer& operator=(const TPacketBuffer&) = delete;

  bool Put(const void* aData, int32_t aSize);
  // aData must have room for NextPacketSize() bytes.
  bool Get(void* aData);
  bool Get(void* aData, int32_t& AReadCount);
  // Takes the oldest packet into aData, sized to fit.
  bool Get(std::string& aData);
  bool View(void* aData) const;
  bool Flush();
  void Clear();
  bool ReSizeBuffer(int32_t aSize) { return HavePacketBuffer.ReSizeBuffer(aSize); }

  int32_t Count() const { return FCount; }
  // Size of the oldest packet; 0 when empty.
  int32_t NextPacketSize() const { return FCount > 0 ? HavePacketSize[ReadPos] : 0; }

 private:
  void DropSlot();

  int32_t FCount = 0;
  int32_t ReadPos = 0;
  int32_t WritePos = 0;
  int32_t HavePacketSize[kMaxPacketCount] = {};
  TBuffer HavePacketBuffer;
};

}  // namespace vorel
