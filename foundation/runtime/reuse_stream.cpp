/*
 * Refills memory streams without giving up their memory. Each write moves the logical end to where
 * it stopped, and the paired stream carries unread bytes from one buffer to the other before
 * switching.
 */
#include "foundation/runtime/reuse_stream.h"

#include <algorithm>
#include <cstring>

namespace vorel {

size_t TReUseStream::Write(const void* aBuffer, size_t aCount) {
  TMemStream::Write(aBuffer, aCount);
  // May move backwards: after 10 bytes, writing 3 at position 2 makes this 5, while Size stays 10.
  FRealPos = static_cast<int64_t>(FPos);
  return aCount;
}

int64_t TReUseStream::Write(const std::vector<uint8_t>& aBuffer, int64_t aOffset, int64_t aCount) {
  if (aOffset < 0 || aCount <= 0 || aOffset > static_cast<int64_t>(aBuffer.size())) return 0;
  // With 10 bytes in the array, offset 8 and count 5 are clipped to 2.
  aCount = std::min<int64_t>(aCount, static_cast<int64_t>(aBuffer.size()) - aOffset);
  return static_cast<int64_t>(Write(aBuffer.data() + aOffset, static_cast<size_t>(aCount)));
}

size_t TReUseStream::Read(void* aBuffer, size_t aCount) {
  const size_t real = static_cast<size_t>(FRealPos);
  if (FPos >= real) return 0;
  const size_t n = std::min(aCount, real - FPos);
  std::memcpy(aBuffer, FMem.data() + FPos, n);
  FPos += n;
  return n;
}

int64_t TReUseStream::RemainRealSize(int64_t aThePos) const {
  return aThePos > FRealPos ? 0 : FRealPos - aThePos;
}

TDblReUseMemStream::TDblReUseMemStream() {
  FMemStreams[0] = std::make_unique<TReUseStream>();
  FMemStreams[1] = std::make_unique<TReUseStream>();
}

void TDblReUseMemStream::ChangeStream(int64_t aPos, bool aCopyRemainData) {
  TReUseStream& cur = *FMemStreams[FCurMemIdx];
  TReUseStream& other = *FMemStreams[1 - FCurMemIdx];
  other.Clear();
  if (aCopyRemainData && aPos >= 0) {
    // With 100 bytes received and 60 consumed, 40 move to the front of the other stream, whose
    // position is then 40, ready for appending.
    const int64_t remain = cur.RemainRealSize(aPos);
    if (remain > 0) other.Write(cur.Memory() + aPos, static_cast<size_t>(remain));
  }
  FCurMemIdx = 1 - FCurMemIdx;
}

}  // namespace vorel
