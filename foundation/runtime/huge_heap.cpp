#include "foundation/runtime/huge_heap.h"

#include <atomic>

// The allocator's own heap is tuned only where it is glibc's (the
// sanitizers bring allocators of their own) and the huge page is 2 MiB.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VOREL_HUGE_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define VOREL_HUGE_HEAP 0
#endif
#endif
#if !defined(VOREL_HUGE_HEAP)
#if defined(__GLIBC__) && defined(__x86_64__)
#define VOREL_HUGE_HEAP 1
#else
#define VOREL_HUGE_HEAP 0
#endif
#endif

#if VOREL_HUGE_HEAP
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace vorel {

namespace {

std::atomic<bool> gHeapPlaced{false};

}  // namespace

#if VOREL_HUGE_HEAP

namespace {

constexpr std::uintptr_t kHeapHugePage = std::uintptr_t(2) << 20;
constexpr std::uintptr_t kHeapPage = 4096;
// Allocations made to grow the heap, before giving them back. Each is half
// a page: the one that grows the heap lies below the reserve with the
// heap's new top after it, so that nothing touches the reserve before it is
// advised (a 2 MiB range with a 4 KiB page in it gets no huge page).
constexpr int kHeapGrowingBlocks = 64;
constexpr size_t kHeapGrowingBlock = kHeapPage / 2;

std::uintptr_t HeapBreak() {
  return reinterpret_cast<std::uintptr_t>(::sbrk(0));
}

}  // namespace

THugeHeap PlaceHeapInHugePages(const THugeHeapSettings& aSettings) {
  THugeHeap r;
  if (gHeapPlaced.exchange(true)) {
    r.Why = "the heap was placed before";
    return r;
  }
  const std::uintptr_t reserve = aSettings.Reserve & ~(kHeapHugePage - 1);
  if (reserve == 0) {
    r.Why = "the reserve is less than one huge page";
    return r;
  }
  if (aSettings.ArenaMax > 0) ::mallopt(M_ARENA_MAX, aSettings.ArenaMax);
  // The free top of the heap is given back first: the allocations would
  // use its untouched 4 KiB pages before they reach the huge ones.
  ::mallopt(M_TOP_PAD, 0);
  ::malloc_trim(0);
  const std::uintptr_t top = HeapBreak();
  if (top == std::uintptr_t(-1)) {
    r.Why = "the heap's break cannot be read";
    return r;
  }
  // The break moves to one page below the next 2 MiB boundary: the space
  // skipped is the C library's concern no more (it handles a break moved by
  // someone else as a gap it never touches).
  const std::uintptr_t boundary = (top + kHeapPage + kHeapHugePage - 1) & ~(kHeapHugePage - 1);
  const std::uintptr_t below = boundary - kHeapPage;
  if (::sbrk(static_cast<intptr_t>(below - top)) == reinterpret_cast<void*>(-1)) {
    ::mallopt(M_TOP_PAD, static_cast<int>(aSettings.TopPad));
    r.Why = "the heap's break cannot move";
    return r;
  }
  // One growth by the whole reserve: the first allocation that the heap's
  // old top cannot hold makes it.
  ::mallopt(M_TOP_PAD, static_cast<int>(reserve + kHeapPage));
  void* held[kHeapGrowingBlocks];
  int n = 0;
  while (n < kHeapGrowingBlocks && HeapBreak() == below) {
    void* p = std::malloc(kHeapGrowingBlock);
    if (!p) break;
    held[n++] = p;
  }
  const std::uintptr_t end = HeapBreak();
  if (end >= boundary + kHeapHugePage) {
    r.Begin = boundary;
    r.End = boundary + ((end - boundary) & ~(kHeapHugePage - 1));
    if (::madvise(reinterpret_cast<void*>(r.Begin), r.End - r.Begin, MADV_HUGEPAGE) == 0)
      r.Placed = true;
    else
      r.Why = "the kernel has no huge pages to advise";
  } else {
    r.Why = "the heap did not grow by the reserve";
  }
  while (n > 0) std::free(held[--n]);
  ::mallopt(M_TOP_PAD, static_cast<int>(aSettings.TopPad));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(aSettings.TrimThreshold));
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(aSettings.MmapThreshold));
  if (!r.Placed) r.Begin = r.End = 0;
  return r;
}

#else

THugeHeap PlaceHeapInHugePages(const THugeHeapSettings&) {
  THugeHeap r;
  if (gHeapPlaced.exchange(true))
    r.Why = "the heap was placed before";
  else
    r.Why = "the allocator is not the C library's, or its huge page is not 2 MiB";
  return r;
}

#endif

}  // namespace vorel
