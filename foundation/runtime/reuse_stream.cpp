#include "foundation/runtime/reuse_stream.h"

#include <algorithm>
#include <cstring>

namespace vorel {

void TReUseStream::Clear() {
  FPosition = 0;
  FRealPos = 0;
}

int64_t TReUseStream::Write(const void* aBuffer, int64_t aCount) {
  if (aCount <= 0) return 0;
  const int64_t end = FPosition + aCount;
  if (end > FSize) {
    if (static_cast<size_t>(end) > FMemory.size()) {
      // Grow by at least half again, so appending bytes one frame at a time
      // stays amortised linear.
      FMemory.resize(std::max(static_cast<size_t>(end), FMemory.size() + FMemory.size() / 2));
    }
    FSize = end;
  }
  std::memcpy(FMemory.data() + FPosition, aBuffer, static_cast<size_t>(aCount));
  FPosition = end;
  FRealPos = FPosition;
  return aCount;
}

int64_t TReUseStream::Write(const std::vector<uint8_t>& aBuffer, int64_t aOffset, int64_t aCount) {
  if (aOffset < 0 || aCount <= 0 || aOffset > static_cast<int64_t>(aBuffer.size())) return 0;
  aCount = std::min<int64_t>(aCount, static_cast<int64_t>(aBuffer.size()) - aOffset);
  return Write(aBuffer.data() + aOffset, aCount);
}

int64_t TReUseStream::Read(void* aBuffer, int64_t aCount) {
  if (FPosition + aCount > FRealPos) aCount = FRealPos - FPosition;
  if (aCount <= 0) return 0;
  std::memcpy(aBuffer, FMemory.data() + FPosition, static_cast<size_t>(aCount));
  FPosition += aCount;
  return aCount;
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
    const int64_t remain = cur.RemainRealSize(aPos);
    if (remain > 0) other.Write(cur.Memory() + aPos, remain);
  }
  FCurMemIdx = 1 - FCurMemIdx;
}

}  // namespace vorel
