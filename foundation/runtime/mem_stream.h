// Memory streams: a byte block with a size and a position, and the one that
// holds a whole BMP file (the screen-capture program writes each frame in
// that form and the meeting reads it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorel {

// An in-memory stream. Its memory (Capacity) may be larger than its size:
// writes grow the memory to exactly what they need (the vector underneath
// grows geometrically, so appending stays amortised linear), and the size
// is where the furthest write ended.
class TMemStream {
 public:
  virtual ~TMemStream() = default;
  size_t Capacity() const { return FMem.size(); }
  void SetCapacity(size_t n) { FMem.resize(n); }
  size_t Position() const { return FPos; }
  void SetPosition(size_t p) { FPos = p; }
  uint8_t* Memory() { return FMem.data(); }
  const uint8_t* Memory() const { return FMem.data(); }
  // Writes at Position, growing the memory as needed. Returns aCount.
  virtual size_t Write(const void* aBuf, size_t aCount);
  // Reads at most up to Size. Returns the bytes read.
  virtual size_t Read(void* aBuf, size_t aCount);
  size_t Size() const { return FSize; }
  void SetSize(size_t n);

 protected:
  std::vector<uint8_t> FMem;
  size_t FSize = 0;
  size_t FPos = 0;
};

// A memory stream holding one BMP file: a 54-byte header (14-byte file
// header, 40-byte BITMAPINFOHEADER), then rows bottom-up without padding.
class TBmpMemoryStream final : public TMemStream {
 public:
  static constexpr size_t kHeaderSize = 54;
  void SetBitmapSize(int32_t aWidth, int32_t aHeight, int32_t aBytesPerPixel);
  uint8_t* GetDataPtr();
  int32_t GetBmpWidth() const;
  int32_t GetBmpHeight() const;
  uint32_t GetBMSize() const;
};

}  // namespace vorel
