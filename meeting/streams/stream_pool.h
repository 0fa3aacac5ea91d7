// Reusable frame buffers for the meeting's threads: binary streams in size
// levels for encoded frames, free lists of memory streams for raw camera and
// screen pictures, and the bounded frame queue between a producer and a
// consumer thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/runtime/reuse_stream.h"

namespace talk {

// The memory streams the meeting passes around live in foundation, where the
// screen-capture program finds them too.
using vorel::TBmpMemoryStream;
using vorel::TMemStream;

// A binary stream of the pool: a reusable stream (its memory size, Capacity,
// may exceed its logical size, RealSize).
class TBinStream final : public vorel::TReUseStream {};

struct TStreamLevel {
  size_t Size;
  int Count;
};
// The pre-made levels; 12228 (not 12288) is the level the meeting has always
// used, and requests just above it go to the next level.
inline constexpr TStreamLevel CstVidLevels[8] = {{4096, 10},  {8192, 20},  {12228, 20},
                                                 {16384, 10}, {65536, 10}, {131072, 5},
                                                 {262144, 5}, {524288, 2}};

class TStreamPool {
 public:
  TStreamPool();
  // A cleared stream of at least aSize bytes of memory, position 0; the
  // smallest held one that fits, else a new one of exactly aSize.
  std::unique_ptr<TBinStream> GetBinStream(size_t aSize);
  // Files the stream back under its (possibly grown) memory size.
  void FreeBinStream(std::unique_ptr<TBinStream>& aStream);
  std::unique_ptr<TMemStream> GetSmallStream();
  void FreeSmallStream(std::unique_ptr<TMemStream> aStream);
  std::unique_ptr<TMemStream> GetLargeStream();
  void FreeLargeStream(std::unique_ptr<TMemStream> aStream);

 private:
  mutable std::mutex FBinStreamListSync;
  std::vector<std::unique_ptr<TBinStream>> FBinStreamList;  // sorted by memory size
  mutable std::mutex FLargeStreamListSync;
  std::vector<std::unique_ptr<TMemStream>> FLargeStreamList;
  mutable std::mutex FSmallStreamListSync;
  std::vector<std::unique_ptr<TMemStream>> FSmallStreamList;
};

// The process's pool, made on first use and kept to process end.
TStreamPool& gStreamPool();

// A bounded queue of frames from one producer thread to one consumer
// thread. A push onto a full queue (20) first returns every queued frame to
// the pool: a consumer that falls that far behind goes on with the newest.
class TBinStreamList {
 public:
  explicit TBinStreamList(int aLimitCount = 20, TStreamPool* aPool = nullptr);
  ~TBinStreamList();
  TBinStreamList(const TBinStreamList&) = delete;
  TBinStreamList& operator=(const TBinStreamList&) = delete;

  void PushStream(std::unique_ptr<TBinStream> aStream);
  std::unique_ptr<TBinStream> PopStream();  // oldest first; null when empty
  void Clear();
  size_t Count() const;

 private:
  void ClearLocked();
  mutable std::mutex FSync;
  std::deque<std::unique_ptr<TBinStream>> FItems;
  const size_t FLimitCount;
  TStreamPool* FPool;
};

}  // namespace talk
