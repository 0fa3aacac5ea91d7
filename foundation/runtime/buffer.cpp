/*
 * Stores bytes in a ring that wraps at its end, and keeps packet boundaries in a second ring of
 * sizes beside it. Putting a packet adds its bytes to the byte ring and then its size to the size
 * ring. Taking, viewing or dropping one looks up the oldest size first and asks the byte ring for
 * that many bytes, so the two rings have to change together.
 */
#include "foundation/runtime/buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace vorel {

namespace {

constexpr size_t kOwnMappingFrom = size_t(1) << 20;

// aSize bytes for a ring, left uninitialised (only written bytes are ever
// read); empty when there is no memory for them.
TRingBytes NewRingBytes(int32_t aSize) {
  const auto size = static_cast<size_t>(aSize);
  if (size >= kOwnMappingFrom) {
    void* mapped =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return {};
    // The deleter carries the length because munmap needs it; a heap block keeps Mapped at 0.
    return TRingBytes(static_cast<uint8_t*>(mapped), TRingBytesFree{size});
  }
  return TRingBytes(new (std::nothrow) uint8_t[size]);
}

}  // namespace

void TRingBytesFree::operator()(uint8_t* aBytes) const {
  if (Mapped)
    ::munmap(aBytes, Mapped);
  else
    delete[] aBytes;
}

TBuffer::TBuffer(int32_t aSize) {
  // A size of 0 or less leaves FSize at 0; Put then refuses everything, so no modulo by zero is
  // reached.
  if (aSize > 0) {
    BufferPtr = NewRingBytes(aSize);
    if (!BufferPtr) throw std::bad_alloc();
    FSize = aSize;
  }
}

bool TBuffer::Put(const void* aData, int32_t aSize) {
  // Comparing with the free space by subtraction avoids the overflow that FCount + aSize could
  // have.
  if (aSize <= 0 || aSize > FSize - FCount) return false;
  const auto* src = static_cast<const uint8_t*>(aData);
  // With FSize 10, WritePos 8 and 5 bytes, 2 go to the end, 3 to the start, and WritePos becomes
  // 3.
  const int32_t first = std::min(aSize, FSize - WritePos);
  std::memcpy(BufferPtr.get() + WritePos, src, static_cast<size_t>(first));
  if (aSize > first) std::memcpy(BufferPtr.get(), src + first, static_cast<size_t>(aSize - first));
  WritePos = (WritePos + aSize) % FSize;
  FCount += aSize;
  return true;
}

void TBuffer::CopyOut(void* aData, int32_t aSize) const {
  auto* dst = static_cast<uint8_t*>(aData);
  const int32_t first = std::min(aSize, FSize - ReadPos);
  std::memcpy(dst, BufferPtr.get() + ReadPos, static_cast<size_t>(first));
  if (aSize > first) std::memcpy(dst + first, BufferPtr.get(), static_cast<size_t>(aSize - first));
}

bool TBuffer::Get(void* aData, int32_t aSize) {
  if (aSize <= 0 || aSize > FCount) return false;
  CopyOut(aData, aSize);
  return Flush(aSize);
}

bool TBuffer::View(void* aData, int32_t aSize) const {
  if (aSize <= 0 || aSize > FCount) return false;
  CopyOut(aData, aSize);
  return true;
}

bool TBuffer::Flush(int32_t aSize) {
  if (aSize <= 0 || aSize > FCount) return false;
  // Emptying the ring this way can leave ReadPos above 0, and ReSizeBuffer then refuses until
  // Clear.
  ReadPos = (ReadPos + aSize) % FSize;
  FCount -= aSize;
  FGetSize += aSize;
  return true;
}

void TBuffer::ClearChunk(int32_t chunk_sz) {
  if (chunk_sz <= 0 || FCount < chunk_sz) return;
  // With 10 bytes held and chunks of 4, 10 / 4 * 4 drops 8 and keeps the newest 2.
  Flush(FCount / chunk_sz * chunk_sz);
}

void TBuffer::Clear() {
  FCount = 0;
  ReadPos = 0;
  WritePos = 0;
}

bool TBuffer::ReSizeBuffer(int32_t aSize) {
  if (!BufferPtr || aSize <= 0 || FCount != 0 || ReadPos != 0 || WritePos != 0) return false;
  // The new block is obtained before the old one is released, so a failure leaves the ring usable.
  TRingBytes fresh = NewRingBytes(aSize);
  if (!fresh) return false;
  BufferPtr = std::move(fresh);
  FSize = aSize;
  return true;
}

TPacketBuffer::TPacketBuffer(int32_t aSize) : HavePacketBuffer(aSize) {}

bool TPacketBuffer::Put(const void* aData, int32_t aSize) {
  // The slot limit is tested first: once the bytes are in, their size must be recorded too, or
  // later packets would be read at wrong boundaries.
  if (FCount >= kMaxPacketCount || !HavePacketBuffer.Put(aData, aSize)) return false;
  HavePacketSize[WritePos] = aSize;
  WritePos = (WritePos + 1) % kMaxPacketCount;
  ++FCount;
  return true;
}

bool TPacketBuffer::Get(void* aData) {
  int32_t n = 0;
  return Get(aData, n);
}

bool TPacketBuffer::Get(void* aData, int32_t& AReadCount) {
  AReadCount = 0;
  if (FCount <= 0) return false;
  const int32_t size = HavePacketSize[ReadPos];
  if (!HavePacketBuffer.Get(aData, size)) return false;
  AReadCount = size;
  DropSlot();
  return true;
}

bool TPacketBuffer::Get(std::string& aData) {
  if (FCount <= 0) {
    aData.clear();
    return false;
  }
  aData.resize(static_cast<size_t>(HavePacketSize[ReadPos]));
  int32_t n = 0;
  if (!Get(aData.data(), n)) {
    aData.clear();
    return false;
  }
  return true;
}

bool TPacketBuffer::View(void* aData) const {
  if (FCount <= 0) return false;
  return HavePacketBuffer.View(aData, HavePacketSize[ReadPos]);
}

bool TPacketBuffer::Flush() {
  if (FCount <= 0 || !HavePacketBuffer.Flush(HavePacketSize[ReadPos])) return false;
  DropSlot();
  return true;
}

void TPacketBuffer::DropSlot() {
  HavePacketSize[ReadPos] = 0;
  ReadPos = (ReadPos + 1) % kMaxPacketCount;
  --FCount;
}

void TPacketBuffer::Clear() {
  HavePacketBuffer.Clear();
  std::fill(std::begin(HavePacketSize), std::end(HavePacketSize), 0);
  FCount = 0;
  ReadPos = 0;
  WritePos = 0;
}

}  // namespace vorel
