// Memory for the database's page cache, handed out in huge pages.
//
// Every page that SQLite reads or makes takes a block of the page cache (the
// 4 KiB page and SQLite's own header, a little over 4 KiB). A catch-up grows
// the cache by several thousand blocks on fresh memory, and on this kind of
// virtual machine the first touch of each fresh 4 KiB page of the heap costs
// some 11 us (a trap to the hypervisor); a tenth of the storing thread's time
// went there. Blocks carved from a region that the kernel backs with 2 MiB
// pages (transparent huge pages, madvise mode, the Debian default) pay one
// such trap per 2 MiB instead of one per 4 KiB.
//
// TDbPageMemory carves blocks of a few sizes (the page-cache sizes of the
// connections, in 16-byte steps between kMinBlock and kMaxBlock) from one
// reserved region, in the order they are asked for, and keeps freed blocks
// for the next request of their size; it never gives memory back to the
// system while it lives (the page cache's high-water mark stays resident,
// as the heap's would). A request it does not take (another size, a full
// region, too many sizes) is for the caller's own allocator.
//
// DbUsePageMemory() puts one of them in front of SQLite's allocator, once a
// process, before SQLite initialises; builds with a sanitizer keep SQLite on
// the plain allocator, so that the sanitizer sees every block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace talk {

class TDbPageMemory {
 public:
  static constexpr std::size_t kMinBlock = 4096 + 1;  // more than a page
  static constexpr std::size_t kMaxBlock = 4096 + 2048;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  // Reserves aReserveBytes of address space (no memory yet); an empty region
  // when the system refuses.
  explicit TDbPageMemory(std::size_t aReserveBytes);
  ~TDbPageMemory();
  TDbPageMemory(const TDbPageMemory&) = delete;
  TDbPageMemory& operator=(const TDbPageMemory&) = delete;

  // A block of at least aBytes, or null when this memory does not serve it.
  void* Alloc(std::size_t aBytes);
  // Whether aPtr is one of this memory's blocks.
  bool Owns(const void* aPtr) const;
  // The usable size of one of its blocks.
  std::size_t SizeOf(const void* aPtr) const;
  // Keeps one of its blocks for the next request of its size.
  void Free(void* aPtr);

 private:
  // Each block is preceded by 16 bytes that hold its size class.
  static constexpr std::size_t kHeader = 16;
  struct TClass {
    std::size_t Size = 0;  // usable bytes, a multiple of 16
    std::vector<void*> Free;
  };

  char* FBase = nullptr;  // 2 MiB aligned
  char* FEnd = nullptr;
  char* FNext = nullptr;  // first byte never carved
  void* FMapping = nullptr;
  std::size_t FMappingBytes = 0;
  std::size_t FCarved = 0;
  std::vector<TClass> FClasses;  // a few at most
  mutable std::mutex FLock;
};

// Once per process, before SQLite's first use (a later call changes
// nothing): page-cache blocks from a TDbPageMemory, everything else from
// SQLite's own allocator. False when SQLite was already initialised or the
// build has a sanitizer.
bool DbUsePageMemory();

}  // namespace talk
