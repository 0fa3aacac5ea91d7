#include "core/db/db_page_memory.h"

#include <sqlite3.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace talk {

namespace {

constexpr std::size_t kMaxClasses = 8;

std::size_t RoundUp(std::size_t aValue, std::size_t aStep) {
  return (aValue + aStep - 1) / aStep * aStep;
}

}  // namespace

TDbPageMemory::TDbPageMemory(std::size_t aReserveBytes) {
  if (aReserveBytes == 0) return;
  // Reserved, not committed: memory comes with the first touch of each huge
  // page. The extra huge page leaves room to align the start.
  FMappingBytes = RoundUp(aReserveBytes, kHugePage) + kHugePage;
  void* p = ::mmap(nullptr, FMappingBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    FMappingBytes = 0;
    return;
  }
  FMapping = p;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  FBase = static_cast<char*>(p) + (RoundUp(start, kHugePage) - start);
  FEnd = FBase + RoundUp(aReserveBytes, kHugePage);
  FNext = FBase;
  // Without transparent huge pages (disabled, or an older kernel) the region
  // is ordinary memory: the blocks still work, at the usual first-touch cost.
  ::madvise(FBase, static_cast<std::size_t>(FEnd - FBase), MADV_HUGEPAGE);
  FClasses.reserve(kMaxClasses);
}

TDbPageMemory::~TDbPageMemory() {
  if (FMapping) ::munmap(FMapping, FMappingBytes);
}

void* TDbPageMemory::Alloc(std::size_t aBytes) {
  if (aBytes < kMinBlock || aBytes > kMaxBlock || !FBase) return nullptr;
  const std::size_t size = RoundUp(aBytes, 16);
  std::lock_guard lock(FLock);
  std::size_t cls = 0;
  while (cls < FClasses.size() && FClasses[cls].Size != size) ++cls;
  if (cls == FClasses.size()) {
    if (FClasses.size() == kMaxClasses) return nullptr;
    FClasses.push_back({size, {}});
  }
  TClass& c = FClasses[cls];
  if (!c.Free.empty()) {
    void* p = c.Free.back();
    c.Free.pop_back();
    return p;
  }
  if (static_cast<std::size_t>(FEnd - FNext) < kHeader + size) return nullptr;
  // Room for the free list to take every block of its class back: freeing
  // never allocates (nor fails).
  try {
    if (c.Free.capacity() < FCarved + 1)
      c.Free.reserve(std::max<std::size_t>({2 * c.Free.capacity(), FCarved + 1, 64}));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  char* block = FNext;
  FNext += kHeader + size;
  std::memcpy(block, &cls, sizeof cls);
  ++FCarved;
  return block + kHeader;
}

bool TDbPageMemory::Owns(const void* aPtr) const {
  const char* p = static_cast<const char*>(aPtr);
  return p && p >= FBase && p < FEnd;
}

std::size_t TDbPageMemory::SizeOf(const void* aPtr) const {
  std::size_t cls = 0;
  std::memcpy(&cls, static_cast<const char*>(aPtr) - kHeader, sizeof cls);
  std::lock_guard lock(FLock);
  return FClasses[cls].Size;
}

void TDbPageMemory::Free(void* aPtr) {
  std::size_t cls = 0;
  std::memcpy(&cls, static_cast<const char*>(aPtr) - kHeader, sizeof cls);
  std::lock_guard lock(FLock);
  FClasses[cls].Free.push_back(aPtr);
}

// ---- SQLite's allocator ---------------------------------------------------------------

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// 256 MiB of address space: four connections' page caches at their 64 MiB
// budget. Only what is used becomes memory.
constexpr std::size_t kPageMemoryReserve = std::size_t{256} << 20;

sqlite3_mem_methods gDefault{};
TDbPageMemory* gPages = nullptr;  // set once, before SQLite initialises; never freed

void* PageMalloc(int aBytes) {
  if (aBytes > 0)
    if (void* p = gPages->Alloc(static_cast<std::size_t>(aBytes))) return p;
  return gDefault.xMalloc(aBytes);
}

void PageFree(void* aPtr) {
  if (gPages->Owns(aPtr))
    gPages->Free(aPtr);
  else
    gDefault.xFree(aPtr);
}

int PageSize(void* aPtr) {
  return gPages->Owns(aPtr) ? static_cast<int>(gPages->SizeOf(aPtr)) : gDefault.xSize(aPtr);
}

void* PageRealloc(void* aPtr, int aBytes) {
  if (!gPages->Owns(aPtr)) return gDefault.xRealloc(aPtr, aBytes);
  const std::size_t have = gPages->SizeOf(aPtr);
  if (aBytes > 0 && static_cast<std::size_t>(aBytes) <= have) return aPtr;
  void* to = PageMalloc(aBytes);
  if (!to) return nullptr;  // the old block stays, as realloc's
  std::memcpy(to, aPtr, have);
  gPages->Free(aPtr);
  return to;
}

int PageRoundup(int aBytes) {
  if (aBytes >= static_cast<int>(TDbPageMemory::kMinBlock) &&
      aBytes <= static_cast<int>(TDbPageMemory::kMaxBlock))
    return static_cast<int>(RoundUp(static_cast<std::size_t>(aBytes), 16));
  return gDefault.xRoundup(aBytes);
}

int PageInit(void* aData) {
  return gDefault.xInit(aData);
}

void PageShutdown(void* aData) {
  gDefault.xShutdown(aData);
}

}  // namespace

bool DbUsePageMemory() {
  if (kSanitized || gPages) return false;
  sqlite3_mem_methods defaults{};
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &defaults) != SQLITE_OK) return false;
  gDefault = defaults;
  gPages = new TDbPageMemory(kPageMemoryReserve);
  sqlite3_mem_methods mine{PageMalloc,  PageFree, PageRealloc,  PageSize,
                           PageRoundup, PageInit, PageShutdown, gDefault.pAppData};
  if (sqlite3_config(SQLITE_CONFIG_MALLOC, &mine) != SQLITE_OK) {
    // SQLite is initialised already: it keeps its allocator.
    delete gPages;
    gPages = nullptr;
    return false;
  }
  return true;
}

}  // namespace talk
