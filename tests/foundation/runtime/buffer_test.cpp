#include "foundation/runtime/buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "foundation/runtime/reuse_stream.h"
#include "foundation/runtime/simple_locker.h"

namespace vorel {
namespace {

std::vector<uint8_t> Seq(int from, int n) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), static_cast<uint8_t>(from));
  return v;
}

TEST(Buffer, WrapsAroundInTwoPiecesAndIsAllOrNothing) {
  TBuffer b(10);
  const auto a = Seq(0, 7), c = Seq(100, 8);
  std::vector<uint8_t> out(10);
  ASSERT_TRUE(b.Put(a.data(), 7));
  ASSERT_TRUE(b.Get(out.data(), 5));
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5), Seq(0, 5));
  EXPECT_FALSE(b.Put(c.data(), 9));  // 2 held, 8 free
  ASSERT_TRUE(b.Put(c.data(), 8));   // 3 bytes at the end, 5 at the start
  EXPECT_EQ(b.Count(), 10);
  std::vector<uint8_t> view(10);
  ASSERT_TRUE(b.View(view.data(), 10));
  EXPECT_EQ(b.Count(), 10);
  ASSERT_TRUE(b.Get(out.data(), 10));
  std::vector<uint8_t> want = {5, 6};
  want.insert(want.end(), c.begin(), c.end());
  EXPECT_EQ(out, want);
  EXPECT_EQ(view, want);
  EXPECT_EQ(b.GetSize(), 15);
  const uint8_t one = 42;
  EXPECT_TRUE(b.Put(&one, 1));
  uint8_t got = 0;
  EXPECT_TRUE(b.Get(&got, 1));
  EXPECT_EQ(got, 42);
  EXPECT_FALSE(b.Get(&got, 1));
  EXPECT_FALSE(b.Put(&one, 0));
  EXPECT_FALSE(b.Put(&one, -1));
  EXPECT_FALSE(b.Get(&got, 0));
  EXPECT_FALSE(b.Flush(1));
  EXPECT_EQ(b.GetSize(), 16);
}

TEST(Buffer, ClearChunkDropsWholeChunksOnly) {
  TBuffer b(16);
  const auto d = Seq(0, 10);
  b.Put(d.data(), 10);
  b.ClearChunk(4);
  EXPECT_EQ(b.Count(), 2);
  EXPECT_EQ(b.GetSize(), 8);
  uint8_t two[2];
  ASSERT_TRUE(b.Get(two, 2));
  EXPECT_EQ(two[0], 8);
  b.Put(d.data(), 3);
  b.ClearChunk(4);
  EXPECT_EQ(b.Count(), 3);
}

TEST(Buffer, ReSizeOnlyWhenAsNew) {
  TBuffer b(4);
  const auto d = Seq(0, 8);
  uint8_t out[8];
  ASSERT_TRUE(b.Put(d.data(), 3));
  ASSERT_TRUE(b.Get(out, 3));
  EXPECT_FALSE(b.ReSizeBuffer(8));  // empty, but its positions moved
  b.Clear();
  EXPECT_EQ(b.GetSize(), 3);  // statistics survive Clear
  ASSERT_TRUE(b.ReSizeBuffer(8));
  EXPECT_EQ(b.Size(), 8);
  EXPECT_TRUE(b.Put(d.data(), 8));
  EXPECT_FALSE(b.ReSizeBuffer(16));
  TBuffer none(0);
  EXPECT_FALSE(none.ReSizeBuffer(8));
  EXPECT_FALSE(none.Put(d.data(), 1));
}

// Small rings are heap blocks, rings from 1 MiB up mappings of their own:
// each size wraps and keeps its bytes, and a resize between the two kinds
// frees the old bytes the way they were taken.
TEST(Buffer, EverySizeWrapsAndResizesAcrossHeapAndMapping) {
  constexpr int32_t kMiB = 1 << 20;
  const struct {
    int32_t Size;
    int32_t ResizeTo;
  } cases[] = {{64, 10 * kMiB}, {kMiB - 1, kMiB}, {kMiB, 64}, {10 * kMiB, 2 * kMiB}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    for (const int32_t size : {c.Size, c.ResizeTo}) {
      TBuffer b(c.Size);
      if (size != c.Size) {
        ASSERT_TRUE(b.ReSizeBuffer(size));
      }
      ASSERT_EQ(b.Size(), size);
      // Three quarters in and out, then three quarters across the end.
      const int32_t part = size / 4 * 3;
      const auto first = Seq(1, part), second = Seq(7, part);
      std::vector<uint8_t> out(static_cast<size_t>(part));
      ASSERT_TRUE(b.Put(first.data(), part));
      ASSERT_TRUE(b.Get(out.data(), part));
      EXPECT_EQ(out, first);
      ASSERT_TRUE(b.Put(second.data(), part));
      EXPECT_FALSE(b.Put(second.data(), size - part + 1));
      ASSERT_TRUE(b.Get(out.data(), part));
      EXPECT_EQ(out, second);
    }
  }
}

TEST(PacketBuffer, HoldsExactly1024PacketsAndKeepsTheirBoundaries) {
  TPacketBuffer p(1 << 16);
  const auto d = Seq(0, 3);
  EXPECT_FALSE(p.Put(d.data(), 0));
  for (int i = 0; i < TPacketBuffer::kMaxPacketCount; ++i) {
    const uint8_t v[2] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
    ASSERT_TRUE(p.Put(v, 1 + i % 2)) << i;
  }
  EXPECT_FALSE(p.Put(d.data(), 1));  // the 1,025th, although bytes are free
  EXPECT_EQ(p.Count(), 1024);
  uint8_t out[4] = {};
  int32_t n = -1;
  ASSERT_TRUE(p.View(out));
  EXPECT_EQ(p.Count(), 1024);
  ASSERT_TRUE(p.Get(out, n));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(out[0], 0);
  ASSERT_TRUE(p.Flush());  // drops packet 1 (two bytes)
  std::string s;
  ASSERT_TRUE(p.Get(s));
  EXPECT_EQ(s, std::string(1, '\x02'));
  // Slots wrap: room for three more.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(p.Put(d.data(), 3));
  EXPECT_FALSE(p.Put(d.data(), 3));
  for (int i = 3; i < 1024; ++i) {
    ASSERT_TRUE(p.Get(s));
    EXPECT_EQ(s.size(), static_cast<size_t>(1 + i % 2));
    EXPECT_EQ(static_cast<uint8_t>(s[0]), static_cast<uint8_t>(i));
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(p.Get(out, n));
    EXPECT_EQ(n, 3);
  }
  EXPECT_FALSE(p.Get(out, n));
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(p.Flush());
  EXPECT_EQ(p.NextPacketSize(), 0);
}

TEST(PacketBuffer, RefusesAPacketTheByteRingCannotHold) {
  TPacketBuffer p(10);
  const auto d = Seq(0, 11);
  EXPECT_FALSE(p.Put(d.data(), 11));
  ASSERT_TRUE(p.Put(d.data(), 6));
  EXPECT_FALSE(p.Put(d.data(), 5));
  EXPECT_FALSE(p.ReSizeBuffer(100));
  p.Clear();
  EXPECT_EQ(p.Count(), 0);
  EXPECT_TRUE(p.ReSizeBuffer(100));
  EXPECT_TRUE(p.Put(d.data(), 11));
}

TEST(ReUseStream, KeepsMemoryAndReadsOnlyToTheLogicalSize) {
  TReUseStream s;
  const auto big = Seq(0, 100), small = Seq(200, 10);
  s.Write(big.data(), 100);
  const uint8_t* mem = s.Memory();
  s.Clear();
  s.Write(small, 0, 10);
  EXPECT_EQ(s.RealSize(), 10);
  EXPECT_EQ(s.Size(), 100);
  EXPECT_EQ(s.Memory(), mem);  // no reallocation
  s.SetPosition(0);
  std::vector<uint8_t> out(50);
  EXPECT_EQ(s.Read(out.data(), 50), 10);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 10), small);
  EXPECT_EQ(s.Read(out.data(), 1), 0);
  EXPECT_EQ(s.RemainRealSize(4), 6);
  EXPECT_EQ(s.RemainRealSize(11), 0);
  EXPECT_EQ(s.Write(small, 8, 5), 2);  // clipped to the array
  EXPECT_EQ(s.Write(small, 11, 1), 0);
}

// RealSize follows the end of the last write, also back to before an earlier
// end; the size and the memory follow the furthest write.
TEST(ReUseStream, RealSizeIsWhereTheLastWriteEnded) {
  const struct {
    size_t at, count;
    int64_t real;
    size_t size;
  } steps[] = {{0, 100, 100, 100}, {10, 5, 15, 100}, {40, 0, 40, 100}, {90, 20, 110, 110}};
  TReUseStream s;
  const auto bytes = Seq(0, 100);
  for (const auto& st : steps) {
    s.SetPosition(st.at);
    EXPECT_EQ(s.Write(bytes.data(), st.count), st.count) << st.at;
    EXPECT_EQ(s.RealSize(), st.real) << st.at;
    EXPECT_EQ(s.Size(), st.size) << st.at;
    EXPECT_EQ(s.Capacity(), st.size) << st.at;  // the memory grows to fit, no further
  }
  std::vector<uint8_t> out(200);
  s.SetPosition(100);
  EXPECT_EQ(s.Read(out.data(), out.size()), 10u);
  s.SetPosition(111);
  EXPECT_EQ(s.Read(out.data(), 1), 0u);  // from beyond RealSize
}

TEST(DblReUseMemStream, ChangeStreamCarriesTheUnconsumedTail) {
  TDblReUseMemStream d;
  const auto bytes = Seq(0, 30);
  d.CurStream().Write(bytes.data(), 30);
  TReUseStream& old = d.CurStream();
  d.ChangeStream(20, true);
  EXPECT_NE(&d.CurStream(), &old);
  EXPECT_EQ(d.RealSize(), 10);
  EXPECT_EQ(d.CurStream().Position(), 10);
  EXPECT_EQ(d.CurStream().Memory()[0], 20);
  EXPECT_EQ(old.RealSize(), 30);  // kept until the next switch
  d.ChangeStream(10, true);       // everything consumed
  EXPECT_EQ(d.RealSize(), 0);
  EXPECT_EQ(old.RealSize(), 0);
  d.CurStream().Write(bytes.data(), 5);
  d.Clear();
  EXPECT_EQ(d.RealSize(), 0);
  EXPECT_NE(&d.CurStream(), &old);  // Clear keeps the current stream
}

TEST(SimpleLocker, IsRecursiveAndExcludesOtherThreads) {
  TSimpleLocker lock;
  std::atomic<int> shared{0};
  std::thread t;
  {
    auto guard = lock.ProtectMethod();
    lock.Lock();  // again, on the same thread
    t = std::thread([&] {
      auto g = lock.ProtectMethod();  // waits for both releases
      shared = 2;
    });
    lock.UnLock();  // the guard still holds it: the other thread waits
    shared = 1;
  }
  t.join();
  EXPECT_EQ(shared, 2);
  // Free again for another thread.
  std::thread([&] {
    auto g = lock.ProtectMethod();
    shared = 3;
  }).join();
  EXPECT_EQ(shared, 3);
}

}  // namespace
}  // namespace vorel
