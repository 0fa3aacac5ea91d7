#include "meeting/streams/stream_pool.h"

#include <algorithm>
#include <cstring>

#include "meeting/wire/frame.h"

namespace talk {

void TMemStream::SetSize(size_t n) {
  if (FMem.size() < n) FMem.resize(n);
  FSize = n;
  if (FPos > n) FPos = n;
}

size_t TMemStream::Write(const void* aBuf, size_t aCount) {
  if (FMem.size() < FPos + aCount) FMem.resize(FPos + aCount);
  if (aCount) std::memcpy(FMem.data() + FPos, aBuf, aCount);
  FPos += aCount;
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

size_t TBinStream::Write(const void* aBuf, size_t aCount) {
  TMemStream::Write(aBuf, aCount);
  FRealPos = static_cast<int32_t>(FPos);  // also when smaller than before
  FSize = FPos;
  return aCount;
}

size_t TBinStream::Read(void* aBuf, size_t aCount) {
  const size_t real = static_cast<size_t>(FRealPos);
  if (FPos >= real) return 0;
  const size_t n = std::min(aCount, real - FPos);
  std::memcpy(aBuf, FMem.data() + FPos, n);
  FPos += n;
  return n;
}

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
  ++s->FUseCount;
  s->SetPosition(0);
  return s;
}

void TStreamPool::FreeBinStream(std::unique_ptr<TBinStream>& aStream) {
  if (!aStream) return;
  std::lock_guard lock(FBinStreamListSync);
  const size_t size = aStream->Capacity();
  auto it = std::find_if(FBinStreamList.begin(), FBinStreamList.end(),
                         [&](const auto& b) { return b->Capacity() >= size; });
  FBinStreamList.insert(it, std::move(aStream));
}

namespace {
std::unique_ptr<TMemStream> TakeFirst(std::mutex& m, std::vector<std::unique_ptr<TMemStream>>& l) {
  std::lock_guard lock(m);
  if (l.empty()) return std::make_unique<TMemStream>();
  auto s = std::move(l.front());
  l.erase(l.begin());
  s->SetPosition(0);
  return s;
}
size_t Total(std::mutex& m, const std::vector<std::unique_ptr<TMemStream>>& l, int& aCount) {
  std::lock_guard lock(m);
  size_t sum = 0;
  for (const auto& s : l) sum += s->Size();
  aCount = static_cast<int>(l.size());
  return sum;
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

size_t TStreamPool::GetPoolTotalBinMemory() const {
  std::lock_guard lock(FBinStreamListSync);
  size_t sum = 0;
  for (const auto& s : FBinStreamList) sum += s->Capacity();
  return sum;
}
size_t TStreamPool::GetPoolTotalSmallMemory(int& aCount) const {
  return Total(FSmallStreamListSync, FSmallStreamList, aCount);
}
size_t TStreamPool::GetPoolTotalLargeMemory(int& aCount) const {
  return Total(FLargeStreamListSync, FLargeStreamList, aCount);
}
size_t TStreamPool::BinCount() const {
  std::lock_guard lock(FBinStreamListSync);
  return FBinStreamList.size();
}
std::string TStreamPool::GetMemListStr() const {
  std::lock_guard lock(FBinStreamListSync);
  std::string s = "[" + std::to_string(FBinStreamList.size()) + "] ";
  for (const auto& b : FBinStreamList)
    s += "<" + std::to_string(b->UseCount()) + ">" + std::to_string(b->Capacity()) + ",";
  return s;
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
  SetSize(image + kHeaderSize);
}

uint8_t* TBmpMemoryStream::GetDataPtr() {
  return FMem.data() + GetLE32(FMem.data() + 10);
}
int32_t TBmpMemoryStream::GetBmpWidth() const {
  return static_cast<int32_t>(GetLE32(FMem.data() + 18));
}
int32_t TBmpMemoryStream::GetBmpHeight() const {
  return static_cast<int32_t>(GetLE32(FMem.data() + 22));
}
uint16_t TBmpMemoryStream::GetBitCount() const {
  return GetLE16(FMem.data() + 28);
}
uint32_t TBmpMemoryStream::GetBiSizeImage() const {
  return GetLE32(FMem.data() + 34);
}
uint32_t TBmpMemoryStream::GetBMSize() const {
  return GetLE32(FMem.data() + 2);
}

}  // namespace talk
