/*
 * Checks the framing of meeting traffic from building to sending and reading. The builders put a
 * 27-byte head before a stream payload, or an 8-byte one before a UDP body, and some pad the
 * result to 1024-byte blocks. TFeed plays the network for the TCP reader, and ReadAll drains it
 * frame by frame, which shows how the reader finds its place again after garbage or a cut frame.
 * The last test replaces the socket with send functions that accept part of the data, would block
 * or fail.
 */
#include "meeting/wire/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace talk {
namespace {

using Bytes = std::vector<uint8_t>;

// Feeds a TTCPStream from a byte queue in reads of a chosen size.
struct TFeed {
  std::deque<uint8_t> q;
  size_t readSize = 8192;
  long operator()(void* b, size_t n) {
    // An empty queue answers -1 like a failed read; 0 would be a stream socket's sign that the
    // peer has closed.
    if (q.empty()) return -1;
    n = std::min({n, readSize, q.size()});
    std::copy_n(q.begin(), n, static_cast<uint8_t*>(b));
    q.erase(q.begin(), q.begin() + static_cast<long>(n));
    return static_cast<long>(n);
  }
  void Add(const Bytes& b) { q.insert(q.end(), b.begin(), b.end()); }
};

std::vector<std::string> ReadAll(TTCPStream& s, TFeed& feed) {
  std::vector<std::string> out;
  // The lambda refers to the caller's feed rather than to a copy, so a test can check afterwards
  // what was left unread.
  TReadFn fn = [&](void* b, size_t n) { return feed(b, n); };
  while (s.RcvFrame(fn)) {
    std::string text;
    EXPECT_TRUE(s.GetJsonStr(text));
    out.push_back(text);
    // Clear ends the finished frame before the next RcvFrame; it must not lose bytes already read
    // beyond that frame.
    s.Clear();
  }
  return out;
}

TEST(MeetingFrame, HeaderFieldsAreLittleEndianAtTheirOffsets) {
  TRMsgStreamHeader h;
  // 5 + 64 is 69, and 69 & 63 is 5, so the room field holds 1000 * 64 + 5 = 64005.
  h.roomid = PackRoomId(1000, 5 + 64);  // only the low 6 bits of the STID travel
  h.deststid = 63;
  h.timestamp = 0x11223344;
  h.keyint = 7;
  h.seqno = 9;
  h.s_type = styVideo;
  h.v_width = 640;
  h.v_Height = -2;
  h.v_fps = 15;
  h.v_quant = 4;
  const uint8_t payload[3] = {0xAA, 0xBB, 0xCC};
  const Bytes f = BuildFrame(h, payload, 3, false);
  // The head takes 27 bytes and the payload 3; with the last argument false nothing is appended.
  // The length field counts the head as well.
  ASSERT_EQ(f.size(), 30u);
  const Bytes expectHead = {0x48, 0x52, 0x4F, 0x56, 30, 0, 0, 0};
  EXPECT_TRUE(std::equal(expectHead.begin(), expectHead.end(), f.begin()));
  EXPECT_EQ(GetLE32(f.data() + 8), (1000u << 6) | 5u);
  EXPECT_EQ(f[12], 63);
  // Fields are packed without alignment gaps: the 32-bit timestamp starts at offset 13 and the
  // 16-bit width at 21.
  EXPECT_EQ(f[13], 0x44);
  EXPECT_EQ(f[16], 0x11);
  EXPECT_EQ(f[17], 7);
  EXPECT_EQ(f[18], 9);
  EXPECT_EQ(f[19], styVideo);
  EXPECT_EQ(f[20], 0);
  EXPECT_EQ(GetLE16(f.data() + 21), 640);
  // -2 as a 16-bit two's complement number is 0xFFFE, low byte first.
  EXPECT_EQ(f[23], 0xFE);
  EXPECT_EQ(f[24], 0xFF);
  EXPECT_EQ(f[25], 15);
  EXPECT_EQ(f[26], 4);
  EXPECT_EQ(f[27], 0xAA);
  // ReadFrom expects the bytes after the magic and the length, hence the 8.
  const TRMsgStreamHeader back = TRMsgStreamHeader::ReadFrom(f.data() + 8);
  EXPECT_EQ(back.v_Height, -2);
  EXPECT_EQ(RoomIdSTID(back.roomid), 5);
  EXPECT_FALSE(back.IsKeyFrame());
}

// Positive lengths round up to a multiple of 1024; zero and negative ones come back unchanged.
TEST(MeetingFrame, NeedStreamSizeTable) {
  const struct {
    int32_t flen, need;
  } rows[] = {{29, 1024}, {1024, 1024}, {1025, 2048}, {0, 0}, {-5, -5}, {2047, 2048}};
  for (const auto& r : rows) EXPECT_EQ(GetNeedStreamSize(r.flen), r.need) << r.flen;
}

TEST(MeetingFrame, JsonFrameLengthsAndPadding) {
  // The length is 27 + 2 * (UTF-16 units + 1). For "{}" that is 27 + 2 * 3 = 33, and 498 letters
  // give 1025, one byte past the first block.
  const struct {
    std::string text;
    size_t flen, total;
  } rows[] = {
      {"", 29, 1024},
      {"{}", 33, 1024},
      {std::string(497, 'a'), 1023, 1024},  // 27 + 2*498
      {std::string(498, 'a'), 1025, 2048},
      {"\xED\x9A\x8C", 31, 1024},  // one UTF-16 unit
  };
  for (const auto& r : rows) {
    const Bytes f = BuildJsonFrame(r.text);
    // The length field leaves out the zero padding, so it differs from the size of the buffer.
    EXPECT_EQ(FrameLen(f), static_cast<int32_t>(r.flen)) << r.text.size();
    EXPECT_EQ(f.size(), r.total);
    EXPECT_EQ(f[19], styControl);
    EXPECT_TRUE(std::all_of(f.begin() + static_cast<long>(r.flen), f.end(),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(r.flen % 2, 1u);  // always odd, so never an extra block
  }
}

TEST(MeetingFrame, PictureRuleAlwaysAppendsUpToAWholeExtraBlock) {
  TRMsgStreamHeader h;
  h.s_type = styVideo;
  // 997 bytes and the head fill one block exactly, yet a further 1024 bytes are appended. The
  // 10-byte payload below makes 37 and is only filled up to 1024.
  const Bytes exact(1024 - 27, 1);
  EXPECT_EQ(BuildFrame(h, exact.data(), exact.size(), true).size(), 2048u);
  const Bytes small(10, 1);
  EXPECT_EQ(BuildFrame(h, small.data(), small.size(), true).size(), 1024u);
  h.s_type = styCastUpReg;
  const uint8_t two[2] = {};
  EXPECT_EQ(BuildFrame(h, two, 2, false).size(), 29u);
}

TEST(MeetingFrame, UdpFramesAndDatagramPieces) {
  // 8185 bytes plus the 8-byte head make 8193, one more than a datagram piece holds, so the second
  // piece is a single byte. An exact 16384 must not yield an empty third piece.
  const Bytes body(8193 - 8, 3);
  const Bytes f = BuildUdpFrame(body.data(), body.size());
  EXPECT_EQ(FrameLen(f), 8193);
  const auto pieces = SplitDatagrams(f.size());
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].second, 8192u);
  EXPECT_EQ(pieces[1].second, 1u);
  EXPECT_EQ(SplitDatagrams(16384).size(), 2u);
  EXPECT_EQ(SplitDatagrams(31).size(), 1u);
}

TEST(MeetingFrame, TcpReaderTable) {
  const Bytes a = BuildJsonFrame(R"({"CMD":202})");
  const Bytes big = BuildJsonFrame(std::string(1500, 'x'));  // 3 blocks
  // Garbage comes in whole blocks, so the frames behind it still start on a 1024-byte boundary.
  Bytes garbage(1024, 0x5A);
  Bytes fakeMagicMid = big;  // a middle block that begins with the magic restarts the frame
  PutLE32(fakeMagicMid.data() + 1024, kFrameMagic);
  PutLE32(fakeMagicMid.data() + 1028, 40);
  Bytes truncated(big.begin(), big.begin() + 1024);  // _flen says 3 blocks, only 1 follows
  const struct {
    const char* name;
    std::vector<Bytes> parts;
    size_t readSize;
    std::vector<std::string> expect;
  } rows[] = {
      {"one frame", {a}, 8192, {R"({"CMD":202})"}},
      {"two in one segment", {a, a}, 8192, {R"({"CMD":202})", R"({"CMD":202})"}},
      {"split in 7-byte reads", {big}, 7, {std::string(1500, 'x')}},
      {"garbage blocks before, between, after",
       {garbage, a, garbage, garbage, a, garbage},
       8192,
       {R"({"CMD":202})", R"({"CMD":202})"}},
      {"truncated frame dropped at the next magic", {truncated, a}, 8192, {R"({"CMD":202})"}},
  };
  for (const auto& r : rows) {
    TTCPStream s;
    TFeed feed;
    // Reads of 7 bytes are shorter than the head, so even the head arrives in several parts.
    feed.readSize = r.readSize;
    for (const auto& p : r.parts) feed.Add(p);
    EXPECT_EQ(ReadAll(s, feed), r.expect) << r.name;
  }
  // The restarted frame: the second block's 40-byte "frame" carries 13 bytes
  // of the old payload (six 'x'); the old frame's third block is dropped.
  TTCPStream s;
  TFeed feed;
  // The false head sits 1024 bytes into the old frame, an even distance, so its payload still
  // starts on a whole UTF-16 unit and decodes as 'x'; the thirteenth byte is half a unit and gives
  // no letter.
  feed.Add(fakeMagicMid);
  feed.Add(a);
  EXPECT_EQ(ReadAll(s, feed), (std::vector<std::string>{"xxxxxx", R"({"CMD":202})"}));
}

TEST(MeetingFrame, ABurstOfSixtyFramesKeepsItsFraming) {
  // 60 frames of 2 blocks arrive at once (120 KiB, far more than the ring):
  // the reader takes only what fits and loses nothing.
  TFeed feed;
  std::vector<std::string> sent;
  for (int i = 0; i < 60; ++i) {
    // The text is 616 or 617 letters long, so a frame has 1261 or 1263 bytes and is padded to
    // 2048. The running number exposes a lost or swapped frame.
    sent.push_back("{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(600, 'p') + "\"}");
    feed.Add(BuildJsonFrame(sent.back()));
  }
  TTCPStream s;
  EXPECT_EQ(ReadAll(s, feed), sent);
  EXPECT_TRUE(feed.q.empty());
}

TEST(MeetingFrame, OversizedAnnouncedFrameIsRefused) {
  Bytes huge = BuildJsonFrame("{}");
  PutLE32(huge.data() + 4, kMaxTcpFrameSize);  // announces 1 MiB
  TFeed feed;
  feed.Add(huge);
  // Four blocks without the magic follow the refused head; the reader must pass over them and
  // still return the good frame.
  feed.Add(Bytes(4096, 0));
  feed.Add(BuildJsonFrame("{}"));
  TTCPStream s;
  EXPECT_EQ(ReadAll(s, feed), (std::vector<std::string>{"{}"}));
}

TEST(MeetingFrame, StreamTypeAndLengthWithoutAHead) {
  TTCPStream s;
  EXPECT_EQ(s.FrameLength(), 0);
  EXPECT_EQ(s.GetStreamType(), 0);
  // Filled beforehand to show that a failed GetJsonStr empties the string instead of leaving old
  // text in it.
  std::string t = "x";
  EXPECT_FALSE(s.GetJsonStr(t));
  EXPECT_TRUE(t.empty());
  Bytes f = BuildJsonFrame("{}");
  f[19] = 12;  // out of range reads as 0
  s.StartFrame(f.data(), f.size());
  EXPECT_EQ(s.GetStreamType(), 0);
}

TEST(MeetingFrame, UdpStreamReuseMode) {
  TUDPStream s;
  const Bytes body(100, 7);
  const Bytes f = BuildUdpFrame(body.data(), body.size());
  // The 108-byte frame comes in two pieces, and only the second call reports it complete.
  EXPECT_FALSE(s.RcvFrame(f.data(), 50));
  EXPECT_TRUE(s.RcvFrame(f.data() + 50, f.size() - 50));
  const size_t cap = s.Capacity();
  s.Clear();
  // Clear keeps the memory for the next frame but wipes its start, so the old head is not taken
  // for a new one.
  EXPECT_EQ(s.Capacity(), cap);
  EXPECT_FALSE(s.FrameHeadAvailable());
  EXPECT_EQ(s.Memory()[0], 0);
  // A datagram that does not begin a frame never completes one.
  const Bytes junk(40, 1);
  EXPECT_FALSE(s.RcvFrame(junk.data(), junk.size()));
}

TEST(MeetingFrame, PartialWritesResumeAndWouldBlocksAreCountedPerFrame) {
  const Bytes frame = BuildJsonFrame(std::string(9000, 'q'));  // 18 KiB
  Bytes got;
  int call = 0;
  int waits = 0;
  // Accepts 1000 bytes, then would-block once, then everything.
  TSendFn send = [&](const void* b, size_t n) -> long {
    ++call;
    if (call == 2) {
      // The sender tells a full socket from a broken one by errno, so it must be set before -1 is
      // returned.
      errno = EAGAIN;
      return -1;
    }
    const size_t take = call == 1 ? std::min<size_t>(n, 1000) : n;
    const auto* p = static_cast<const uint8_t*>(b);
    got.insert(got.end(), p, p + take);
    return static_cast<long>(take);
  };
  const TSendResult r = SendFrameNonBlocking(send, frame.data(), frame.size(), [&] { ++waits; });
  EXPECT_TRUE(r.Ok);
  // Equality shows that sending resumed at byte 1000, with nothing repeated or skipped.
  EXPECT_EQ(got, frame);
  EXPECT_EQ(waits, 1);

  int blocks = 0;
  TSendFn always = [&](const void*, size_t) -> long {
    ++blocks;
    errno = EAGAIN;
    return -1;
  };
  const TSendResult r2 = SendFrameNonBlocking(always, frame.data(), frame.size(), [] {});
  EXPECT_FALSE(r2.Ok);
  // A socket that never accepts data ends the frame at the third would-block, so the sender cannot
  // loop for ever.
  EXPECT_EQ(r2.WouldBlocks, 3);
  TSendFn broken = [](const void*, size_t) -> long {
    errno = ECONNRESET;
    return -1;
  };
  EXPECT_EQ(SendFrameNonBlocking(broken, frame.data(), frame.size(), [] {}).Errno, ECONNRESET);
}

}  // namespace
}  // namespace talk
