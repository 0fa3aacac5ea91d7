/*
 * Exercises the stream pool, the bounded list that queues its streams, and the bitmap stream. The
 * pool tests recognise the stream served by its capacity, or by its address where a returned one
 * must come back. Each pool test builds its own pool, because every stream taken changes what the
 * next request gets.
 */
#include "meeting/streams/stream_pool.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace talk {
namespace {

// Requests of one byte each take the smallest held stream: the pre-made
// levels in order, then new streams once all 82 are out.
TEST(MeetingStreamPool, LevelsAtCreation) {
  TStreamPool pool;
  std::vector<std::unique_ptr<TBinStream>> out;
  std::vector<size_t> got, want;
  for (const auto& level : CstVidLevels)
    for (int i = 0; i < level.Count; ++i) want.push_back(level.Size);
  ASSERT_EQ(want.size(), 82u);
  // Streams taken stay in out, so each request has to move on to the next one held.
  for (size_t i = 0; i < want.size(); ++i) {
    out.push_back(pool.GetBinStream(1));
    got.push_back(out.back()->Capacity());
  }
  EXPECT_EQ(got, want);
  size_t total = 0;
  for (size_t c : got) total += c;
  EXPECT_EQ(total, 4283216u);
  EXPECT_LT(pool.GetBinStream(1)->Capacity(), 4096u);  // none held: a new one
}

TEST(MeetingStreamPool, BestFitTable) {
  const struct {
    size_t want, got;
  } rows[] = {{1, 4096},      {4096, 4096},     {4097, 8192},    {12228, 12228},
              {12229, 16384}, {524288, 524288}, {600000, 600000}};
  for (const auto& r : rows) {
    // A fresh pool keeps earlier rows out of the choice. One byte over a level moves up to the
    // next: 12229 no longer fits 12228 and gets 16384.
    TStreamPool pool;
    auto s = pool.GetBinStream(r.want);
    EXPECT_EQ(s->Capacity(), r.got) << r.want;
    EXPECT_EQ(s->RealSize(), 0);
    EXPECT_EQ(s->Position(), 0u);
  }
}

TEST(MeetingStreamPool, AnOversizeStreamStaysAndServesTheNextLargeRequest) {
  TStreamPool pool;
  auto big = pool.GetBinStream(600000);
  pool.FreeBinStream(big);
  EXPECT_EQ(big, nullptr);
  auto a = pool.GetBinStream(524288);
  auto b = pool.GetBinStream(524288);
  // One byte more than 512 KiB, so only the returned stream fits; its capacity of 600000 shows the
  // reuse.
  auto c = pool.GetBinStream(524289);  // both 512 KiB streams are out
  EXPECT_EQ(c->Capacity(), 600000u);
}

TEST(MeetingStreamPool, BinStreamReadsUpToItsRealSize) {
  TStreamPool pool;
  auto s = pool.GetBinStream(4096);
  std::vector<uint8_t> data(1000, 9), out(4096);
  s->Write(data.data(), data.size());
  // The write left the position at 1000. Reading from 0 stops at RealSize, not at the 4096 asked
  // for.
  s->SetPosition(0);
  EXPECT_EQ(s->Read(out.data(), out.size()), 1000u);
  s->SetPosition(10);
  s->Write(data.data(), 5);  // a shorter write moves RealSize back
  EXPECT_EQ(s->RealSize(), 15);
  // Position 20 lies past the RealSize of 10 + 5 = 15, so the read gives nothing.
  s->SetPosition(20);
  EXPECT_EQ(s->Read(out.data(), 10), 0u);
}

TEST(MeetingStreamPool, TheTwentyFirstPushDropsTheBacklog) {
  TStreamPool pool;
  TBinStreamList list(20, &pool);
  // The pool's ten 4096-byte streams are among the twenty pushed.
  std::set<TBinStream*> pushed;
  for (int i = 0; i < 20; ++i) {
    auto s = pool.GetBinStream(4096);
    pushed.insert(s.get());
    list.PushStream(std::move(s));
  }
  auto newest = pool.GetBinStream(8192);
  TBinStream* raw = newest.get();
  // The list already holds its limit of 20, so this push clears them and keeps only the newest.
  list.PushStream(std::move(newest));
  EXPECT_EQ(list.Count(), 1u);
  // The backlog went back to the pool: its 4096-byte streams serve again.
  std::vector<std::unique_ptr<TBinStream>> again;
  for (int i = 0; i < 10; ++i) {
    again.push_back(pool.GetBinStream(4096));
    EXPECT_EQ(again.back()->Capacity(), 4096u);
    // Capacity alone could not tell a returned stream from a new one, so the address is compared.
    EXPECT_EQ(pushed.count(again.back().get()), 1u) << i;
  }
  EXPECT_EQ(list.PopStream().get(), raw);
  EXPECT_EQ(list.PopStream(), nullptr);
}

TEST(MeetingStreamPool, SmallAndLargeListsReuse) {
  TStreamPool pool;
  auto s = pool.GetSmallStream();
  s->Write("abc", 3);
  TMemStream* raw = s.get();
  // Handed back at position 3, the stream must come out again rewound to 0.
  pool.FreeSmallStream(std::move(s));
  auto again = pool.GetSmallStream();
  EXPECT_EQ(again.get(), raw);
  EXPECT_EQ(again->Position(), 0u);
  EXPECT_NE(pool.GetLargeStream(), nullptr);
}

TEST(MeetingBmpStream, HeaderFields) {
  TBmpMemoryStream b;
  b.SetBitmapSize(1024, 768, 4);
  // 54 header bytes plus 1024 * 768 * 4 = 3145728 picture bytes.
  EXPECT_EQ(b.GetBMSize(), 3145782u);
  EXPECT_EQ(b.Size(), 3145782u);
  EXPECT_EQ(b.GetDataPtr(), b.Memory() + 54);
  EXPECT_EQ(b.GetBmpWidth(), 1024);
  EXPECT_EQ(b.GetBmpHeight(), 768);
  const uint8_t* h = b.Memory();
  auto le32 = [&](int at) {
    return static_cast<uint32_t>(h[at] | h[at + 1] << 8 | h[at + 2] << 16 | h[at + 3] << 24);
  };
  EXPECT_EQ(h[0], 'B');
  EXPECT_EQ(h[1], 'M');
  EXPECT_EQ(h[10], 54);
  EXPECT_EQ(h[14], 40);
  EXPECT_EQ(h[26], 1);
  EXPECT_EQ(h[28] | h[29] << 8, 32);  // bits a pixel
  EXPECT_EQ(h[30], 0);                // compression
  EXPECT_EQ(le32(34), 3145728u);      // the image's bytes
}

}  // namespace
}  // namespace talk
