#include "meeting/streams/stream_pool.h"

#include <gtest/gtest.h>

#include <vector>

namespace talk {
namespace {

TEST(MeetingStreamPool, LevelsAtCreation) {
  TStreamPool pool;
  EXPECT_EQ(pool.BinCount(), 82u);
  EXPECT_EQ(pool.GetPoolTotalBinMemory(), 4283216u);
}

TEST(MeetingStreamPool, BestFitTable) {
  const struct {
    size_t want, got;
  } rows[] = {{1, 4096},      {4096, 4096},     {4097, 8192},    {12228, 12228},
              {12229, 16384}, {524288, 524288}, {600000, 600000}};
  for (const auto& r : rows) {
    TStreamPool pool;
    auto s = pool.GetBinStream(r.want);
    EXPECT_EQ(s->Capacity(), r.got) << r.want;
    EXPECT_EQ(s->UseCount(), 1);
    EXPECT_EQ(s->RealSize(), 0);
    EXPECT_EQ(s->Position(), 0u);
  }
}

TEST(MeetingStreamPool, AnOversizeStreamStaysAndServesTheNextLargeRequest) {
  TStreamPool pool;
  auto big = pool.GetBinStream(600000);
  pool.FreeBinStream(big);
  EXPECT_EQ(big, nullptr);
  EXPECT_EQ(pool.BinCount(), 83u);
  auto a = pool.GetBinStream(524288);
  auto b = pool.GetBinStream(524288);
  auto c = pool.GetBinStream(524289);  // both 512 KiB streams are out
  EXPECT_EQ(c->Capacity(), 600000u);
  EXPECT_EQ(c->UseCount(), 2);
  EXPECT_EQ(pool.GetMemListStr().substr(0, 5), "[80] ");
}

TEST(MeetingStreamPool, BinStreamReadsUpToItsRealSize) {
  TStreamPool pool;
  auto s = pool.GetBinStream(4096);
  std::vector<uint8_t> data(1000, 9), out(4096);
  s->Write(data.data(), data.size());
  s->SetPosition(0);
  EXPECT_EQ(s->Read(out.data(), out.size()), 1000u);
  s->SetPosition(10);
  s->Write(data.data(), 5);  // a shorter write moves RealSize back
  EXPECT_EQ(s->RealSize(), 15);
  s->SetPosition(20);
  EXPECT_EQ(s->Read(out.data(), 10), 0u);
}

TEST(MeetingStreamPool, TheTwentyFirstPushDropsTheBacklog) {
  TStreamPool pool;
  TBinStreamList list(20, &pool);
  for (int i = 0; i < 20; ++i) list.PushStream(pool.GetBinStream(4096));
  EXPECT_EQ(pool.BinCount(), 62u);
  auto newest = pool.GetBinStream(8192);
  TBinStream* raw = newest.get();
  list.PushStream(std::move(newest));
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(pool.BinCount(), 81u);
  EXPECT_EQ(list.PopStream().get(), raw);
  EXPECT_EQ(list.PopStream(), nullptr);
}

TEST(MeetingStreamPool, SmallAndLargeListsReuse) {
  TStreamPool pool;
  auto s = pool.GetSmallStream();
  s->Write("abc", 3);
  TMemStream* raw = s.get();
  pool.FreeSmallStream(std::move(s));
  int count = 0;
  EXPECT_EQ(pool.GetPoolTotalSmallMemory(count), 3u);
  EXPECT_EQ(count, 1);
  auto again = pool.GetSmallStream();
  EXPECT_EQ(again.get(), raw);
  EXPECT_EQ(again->Position(), 0u);
  EXPECT_NE(pool.GetLargeStream(), nullptr);
}

TEST(MeetingBmpStream, HeaderFields) {
  TBmpMemoryStream b;
  b.SetBitmapSize(1024, 768, 4);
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
