// The heap placed in huge pages, in a process of its own (the peer program
// huge_heap_peer, built without the sanitizers, whose allocators would
// replace the one placed): the reserve is advised whole, the main thread's
// blocks come from it, and nothing written to it is lost.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/peer_process.h"

namespace vorel {
namespace {

using namespace std::chrono_literals;

// The peer's report for a reserve of aMiB, each line's words after the key.
std::map<std::string, std::string> Report(int aMiB) {
  test::PeerProcess peer;
  std::map<std::string, std::string> r;
  if (!peer.Start(HUGE_HEAP_PEER_PATH, {std::to_string(aMiB)}, 20s)) return r;
  for (const auto& line : peer.Lines()) {
    const size_t space = line.find(' ');
    if (space != std::string::npos) r[line.substr(0, space)] = line.substr(space + 1);
  }
  EXPECT_EQ(peer.WaitExit(10s), 0);
  return r;
}

std::uintptr_t RangeSize(const std::string& aRange) {
  std::istringstream in(aRange);
  std::uintptr_t from = 0, to = 0;
  in >> std::hex >> from >> to;
  return to - from;
}

TEST(HugeHeapTest, ReserveIsAdvisedWholeAndServesTheMainThread) {
  const auto r = Report(16);
  ASSERT_TRUE(r.count("placed"));
  ASSERT_EQ(r.at("placed"), "1");
  EXPECT_EQ(RangeSize(r.at("range")), std::uintptr_t(16) << 20);
  EXPECT_EQ(r.at("aligned"), "1");
  EXPECT_EQ(r.at("advised"), "1");
  EXPECT_EQ(r.at("small"), "2000 2000");
  // Another thread allocates from an arena of its own, and keeps its blocks.
  EXPECT_EQ(r.at("thread"), "0 200");
  EXPECT_EQ(r.at("large"), "1");
  EXPECT_EQ(r.at("again"), "0 the heap was placed before");
  EXPECT_EQ(r.at("intact"), "1");
}

TEST(HugeHeapTest, ReserveIsCutToWholeHugePages) {
  struct Case {
    int MiB;
    bool Placed;
    std::uintptr_t Size;
  };
  for (const Case& c : {Case{3, true, std::uintptr_t(2) << 20},
                        Case{4, true, std::uintptr_t(4) << 20}, Case{1, false, 0}}) {
    SCOPED_TRACE("reserve " + std::to_string(c.MiB) + " MiB");
    const auto r = Report(c.MiB);
    ASSERT_TRUE(r.count("placed"));
    EXPECT_EQ(r.at("placed").substr(0, 1), c.Placed ? "1" : "0");
    EXPECT_EQ(RangeSize(r.at("range")), c.Size);
    if (!c.Placed) {
      EXPECT_EQ(r.at("placed"), "0 the reserve is less than one huge page");
    }
    // Placed or not, the heap serves and keeps every block.
    EXPECT_EQ(r.at("intact"), "1");
    EXPECT_EQ(r.at("again").substr(0, 1), "0");
  }
}

}  // namespace
}  // namespace vorel
