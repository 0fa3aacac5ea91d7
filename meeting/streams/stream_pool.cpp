/*
 * Keeps used buffers for reuse and queues encoded frames between threads. GetBinStream and
 * FreeBinStream lend from and file into one list sorted by memory size, while small and large
 * picture streams sit in two plain free lists; each list has its own lock. TBinStreamList hands
 * out frames in order of arrival and gives those it drops back to its pool. Ownership travels in
 * the unique_ptr.
 */
#include "meeting/streams/stream_pool.h"

#include <algorithm>

namespace talk {

// Walking the levels in rising size leaves the list sorted, which the first-fit searches below
// rely on.
TStreamPool::TStreamPool() {
  for (const TStreamLevel& level : CstVidLevels) {
    for (int i = 0; i < level.Count; ++i) {
      auto s = std::make_unique<TBinStream>();
      s->SetCapacity(level.Size);
      static const uint8_t zeros[8] = {};
      s->Write(zeros, sizeof zeros);
      FBinStreamList.push_back(std::move(s));
    }
  }
}

std::unique_ptr<TBinStream> TStreamPool::GetBinStream(size_t aSize) {
  std::unique_ptr<TBinStream> s;
  {
    std::lock_guard lock(FBinStreamListSync);
    // In a sorted list the first fit is the smallest: on a fresh pool 12229 bytes passes over the
    // 12228 level and takes 16384.
    auto it = std::find_if(FBinStreamList.begin(), FBinStreamList.end(),
                           [&](const auto& b) { return b->Capacity() >= aSize; });
    if (it != FBinStreamList.end()) {
      s = std::move(*it);
      FBinStreamList.erase(it);
    }
  }
  if (!s) {
    s = std::make_unique<TBinStream>();
    s->SetCapacity(aSize);
  }
  s->Clear();
  s->SetPosition(0);
  return s;
}

void TStreamPool::FreeBinStream(std::unique_ptr<TBinStream>& aStream) {
  if (!aStream) return;
  std::lock_guard lock(FBinStreamListSync);
  const size_t size = aStream->Capacity();
  auto it = std::find_if(FBinStreamList.begin(), FBinStreamList.end(),
                         [&](const auto& b) { return b->Capacity() >= size; });
  // Inserting before the first stream of at least this size keeps the order; the move leaves the
  // caller's pointer null.
  FBinStreamList.insert(it, std::move(aStream));
}

namespace {
std::unique_ptr<TMemStream> TakeFirst(std::mutex& m, std::vector<std::unique_ptr<TMemStream>>& l) {
  std::lock_guard lock(m);
  if (l.empty()) return std::make_unique<TMemStream>();
  auto s = std::move(l.front());
  l.erase(l.begin());
  // Only the position is reset, so the borrower sets the size itself.
  s->SetPosition(0);
  return s;
}
}  // namespace

std::unique_ptr<TMemStream> TStreamPool::GetSmallStream() {
  return TakeFirst(FSmallStreamListSync, FSmallStreamList);
}
void TStreamPool::FreeSmallStream(std::unique_ptr<TMemStream> aStream) {
  if (!aStream) return;
  std::lock_guard lock(FSmallStreamListSync);
  FSmallStreamList.push_back(std::move(aStream));
}
std::unique_ptr<TMemStream> TStreamPool::GetLargeStream() {
  return TakeFirst(FLargeStreamListSync, FLargeStreamList);
}
void TStreamPool::FreeLargeStream(std::unique_ptr<TMemStream> aStream) {
  if (!aStream) return;
  std::lock_guard lock(FLargeStreamListSync);
  FLargeStreamList.push_back(std::move(aStream));
}

TStreamPool& gStreamPool() {
  static TStreamPool pool;
  return pool;
}

TBinStreamList::TBinStreamList(int aLimitCount, TStreamPool* aPool)
    : FLimitCount(static_cast<size_t>(aLimitCount)), FPool(aPool ? aPool : &gStreamPool()) {}

TBinStreamList::~TBinStreamList() {
  Clear();
}

// Call with FSync held: a std::mutex must not be locked twice by one thread, so PushStream and
// Clear share this helper.
void TBinStreamList::ClearLocked() {
  for (auto& s : FItems) FPool->FreeBinStream(s);
  FItems.clear();
}

void TBinStreamList::PushStream(std::unique_ptr<TBinStream> aStream) {
  std::lock_guard lock(FSync);
  if (FItems.size() >= FLimitCount) ClearLocked();
  FItems.push_back(std::move(aStream));
}

std::unique_ptr<TBinStream> TBinStreamList::PopStream() {
  std::lock_guard lock(FSync);
  if (FItems.empty()) return nullptr;
  auto s = std::move(FItems.front());
  FItems.pop_front();
  return s;
}

void TBinStreamList::Clear() {
  std::lock_guard lock(FSync);
  ClearLocked();
}

size_t TBinStreamList::Count() const {
  std::lock_guard lock(FSync);
  return FItems.size();
}

}  // namespace talk
