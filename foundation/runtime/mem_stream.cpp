/*
 * Keeps a byte block whose vector length is the capacity, with a separate logical size and
 * position. Writes extend both as needed and reads stop at the size. The bitmap stream stores its
 * dimensions in the header bytes themselves, so its getters need a header in memory first.
 */
#include "foundation/runtime/mem_stream.h"

#include <algorithm>
#include <cstring>

namespace vorel {

namespace {
// The BMP header's fields are little-endian.
void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
}  // namespace

// Shrinking keeps the memory and pulls the position back to the new end.
void TMemStream::SetSize(size_t n) {
  if (FMem.size() < n) FMem.resize(n);
  FSize = n;
  if (FPos > n) FPos = n;
}

size_t TMemStream::Write(const void* aBuf, size_t aCount) {
  if (FMem.size() < FPos + aCount) FMem.resize(FPos + aCount);
  if (aCount) std::memcpy(FMem.data() + FPos, aBuf, aCount);
  FPos += aCount;
  // Overwriting inside the stream keeps its size: with size 10, writing 3 bytes at position 4
  // leaves position 7 and size 10.
  FSize = std::max(FSize, FPos);
  return aCount;
}

size_t TMemStream::Read(void* aBuf, size_t aCount) {
  if (FPos >= FSize) return 0;
  const size_t n = std::min(aCount, FSize - FPos);
  std::memcpy(aBuf, FMem.data() + FPos, n);
  FPos += n;
  return n;
}

// For 2 x 2 pixels of 4 bytes the image takes 16 bytes, so the file size field and the stream size
// become 70.
void TBmpMemoryStream::SetBitmapSize(int32_t aWidth, int32_t aHeight, int32_t aBytesPerPixel) {
  if (FMem.size() < kHeaderSize) FMem.resize(kHeaderSize);
  if (FSize < kHeaderSize) FSize = kHeaderSize;
  uint8_t* h = FMem.data();
  std::memset(h, 0, kHeaderSize);
  const uint32_t image = static_cast<uint32_t>(aWidth) * static_cast<uint32_t>(aHeight) *
                         static_cast<uint32_t>(aBytesPerPixel);
  PutLE16(h + 0, 19778);  // "BM"
  PutLE32(h + 2, image + kHeaderSize);
  PutLE32(h + 10, kHeaderSize);
  PutLE32(h + 14, 40);
  PutLE32(h + 18, static_cast<uint32_t>(aWidth));
  PutLE32(h + 22, static_cast<uint32_t>(aHeight));
  PutLE16(h + 26, 1);
  PutLE16(h + 28, static_cast<uint16_t>(aBytesPerPixel * 8));
  PutLE32(h + 34, image);
  // May reallocate the block, so h and earlier data pointers must not be used afterwards.
  SetSize(image + kHeaderSize);
}

// Follows the offset stored in the header, which SetBitmapSize sets to 54.
uint8_t* TBmpMemoryStream::GetDataPtr() {
  return FMem.data() + GetLE32(FMem.data() + 10);
}
int32_t TBmpMemoryStream::GetBmpWidth() const {
  return static_cast<int32_t>(GetLE32(FMem.data() + 18));
}
int32_t TBmpMemoryStream::GetBmpHeight() const {
  return static_cast<int32_t>(GetLE32(FMem.data() + 22));
}
uint32_t TBmpMemoryStream::GetBMSize() const {
  return GetLE32(FMem.data() + 2);
}

}  // namespace vorel
