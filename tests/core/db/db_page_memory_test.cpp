#include "core/db/db_page_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace talk {
namespace {

constexpr std::size_t kReserve = std::size_t{8} << 20;

// Which requests the page memory takes, and which it leaves to the caller's
// allocator.
TEST(DbPageMemory, TakesPageSizedBlocksOnly) {
  TDbPageMemory mem(kReserve);
  struct TCase {
    std::size_t Bytes;
    bool Taken;
  };
  for (const TCase& c : {TCase{0, false}, TCase{100, false}, TCase{4096, false}, TCase{4097, true},
                         TCase{4424, true}, TCase{TDbPageMemory::kMaxBlock, true},
                         TCase{TDbPageMemory::kMaxBlock + 1, false}, TCase{65536, false}}) {
    void* p = mem.Alloc(c.Bytes);
    EXPECT_EQ(p != nullptr, c.Taken) << c.Bytes;
    if (!p) continue;
    EXPECT_TRUE(mem.Owns(p));
    EXPECT_GE(mem.SizeOf(p), c.Bytes);
    EXPECT_EQ(mem.SizeOf(p) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    std::memset(p, 0xAB, mem.SizeOf(p));  // usable to its end
    mem.Free(p);
  }
  int local = 0;
  EXPECT_FALSE(mem.Owns(&local));
  EXPECT_FALSE(mem.Owns(nullptr));
}

// A freed block serves the next request of its size; blocks in use never
// overlap, whatever the mix of sizes.
TEST(DbPageMemory, ReusesFreedBlocksOfTheirSize) {
  TDbPageMemory mem(kReserve);
  std::vector<void*> a, b;
  for (int i = 0; i < 50; ++i) {
    a.push_back(mem.Alloc(4424));
    b.push_back(mem.Alloc(5000));
  }
  std::set<char*> starts;
  for (void* p : a) starts.insert(static_cast<char*>(p));
  for (void* p : b) starts.insert(static_cast<char*>(p));
  ASSERT_EQ(starts.size(), 100u);
  char* prevEnd = nullptr;
  for (char* p : starts) {
    EXPECT_GE(p, prevEnd);
    prevEnd = p + mem.SizeOf(p);
  }
  for (void* p : a) mem.Free(p);
  std::set<void*> freed(a.begin(), a.end());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(freed.count(mem.Alloc(4420)), 1u);  // the same class
  // All taken again: a new one, carved past every block so far.
  char* fresh = static_cast<char*>(mem.Alloc(4424));
  ASSERT_NE(fresh, nullptr);
  EXPECT_GE(fresh, prevEnd);
}

// A full region, or more sizes than it keeps classes for, leaves the request
// to the caller; an empty reservation takes nothing.
TEST(DbPageMemory, ARequestItCannotServeFallsThrough) {
  TDbPageMemory small(TDbPageMemory::kHugePage);  // one huge page
  std::set<void*> blocks;
  std::size_t n = 0;
  for (void* p = small.Alloc(6000); p; p = small.Alloc(6000), ++n) blocks.insert(p);
  EXPECT_GT(n, 300u);
  EXPECT_LT(n, TDbPageMemory::kHugePage / 6000 + 1);
  EXPECT_EQ(blocks.size(), n);  // each one carved anew

  TDbPageMemory classes(kReserve);
  int taken = 0;
  for (std::size_t size = 4112; size <= TDbPageMemory::kMaxBlock; size += 16)
    taken += classes.Alloc(size) != nullptr;
  EXPECT_EQ(taken, 8);

  TDbPageMemory none(0);
  EXPECT_EQ(none.Alloc(4424), nullptr);
}

// Threads that take and give back blocks at once never get the same block.
TEST(DbPageMemoryRace, ThreadsNeverShareABlock) {
  TDbPageMemory mem(std::size_t{32} << 20);
  std::vector<std::thread> threads;
  std::vector<int> faults(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::vector<unsigned char*> mine;
      for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 8; ++i) {
          auto* p = static_cast<unsigned char*>(mem.Alloc(4424 + 16 * (t % 2)));
          if (!p) continue;
          std::memset(p, t + 1, 4424);
          mine.push_back(p);
        }
        for (unsigned char* p : mine) faults[t] += p[0] != t + 1 || p[4423] != t + 1;
        for (unsigned char* p : mine) mem.Free(p);
        mine.clear();
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(faults[t], 0) << t;
}

}  // namespace
}  // namespace talk
