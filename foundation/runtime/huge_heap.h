// The program's heap in 2 MiB pages from the start.
//
// On a virtual machine like the ones the program is built and measured on,
// the first touch of a fresh 4 KiB page costs about 12 us (a trap to the
// hypervisor), while a 2 MiB transparent huge page costs about 150 us once:
// the heap that the start-up fills (some 300 pages of 4 KiB up to the login
// screen) is cheaper in huge pages by an order of magnitude. Where
// transparent huge pages are given only on request ("madvise" mode), the
// heap must ask for them, and the C library does so only when told through
// the environment before the program runs.
//
// PlaceHeapInHugePages, called first in main() before any thread starts,
// moves the heap's break to just below the next 2 MiB boundary (the space
// skipped is never touched, so it costs no memory), lets the allocator grow
// its heap by the reserve in one step and advises the reserve's whole 2 MiB
// ranges for huge pages. The main thread allocates from that heap; other
// threads keep arenas of their own (see ArenaMax). Only the 2 MiB ranges
// that allocations reach are backed: the reserve is address space until
// then.
//
// Under AddressSanitizer or ThreadSanitizer (their own allocators) and on a
// C library other than glibc, nothing is changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorel {

struct THugeHeapSettings {
  // The heap's part in huge pages (whole 2 MiB ranges). The login screen
  // reaches two of them; only the ranges reached are backed, the rest is
  // address space for the home screen's start.
  size_t Reserve = size_t(16) << 20;
  // The allocator's limit of arenas; 0 leaves the C library's own (an arena
  // per thread up to eight per core). One arena for every thread would
  // spare the workers started with the program (fonts, pictures, the bus)
  // their fresh arenas' first touches, 2-4 % more of the start, but the
  // threads of a message sync would then share one lock: the sync
  // benchmark stored 20-35 % fewer messages a second with one arena.
  int ArenaMax = 0;
  // Blocks from this size up get mappings of their own (fresh pages each
  // time). Setting the other parameters ends the C library's own raising
  // of this bound (from 128 KiB up to 32 MiB, to the largest block freed):
  // fixed at 4 MiB, an image or a buffer of up to that size reuses the heap.
  size_t MmapThreshold = size_t(4) << 20;
  // The free space at the heap's top kept before it is given back: the
  // reserve stays whole until the heap has grown past it.
  size_t TrimThreshold = size_t(32) << 20;
  // The free space added to each later growth (the C library's default).
  size_t TopPad = size_t(128) << 10;
};

struct THugeHeap {
  bool Placed = false;
  // The part of the heap advised for huge pages, 2 MiB aligned.
  std::uintptr_t Begin = 0;
  std::uintptr_t End = 0;
  // Why it was not placed, when it was not.
  std::string Why;
};

// Once per process, before the first thread starts; a second call changes
// nothing and says so.
THugeHeap PlaceHeapInHugePages(const THugeHeapSettings& aSettings = {});

}  // namespace vorel
