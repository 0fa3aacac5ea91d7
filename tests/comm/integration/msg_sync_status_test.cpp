// The message sync agent's completion status against scripted pages from the
// loopback peer: the positions it carries and when there is none.
#include <gtest/gtest.h>

#include <optional>

#include "comm/agents/msg_sync_agent.h"
#include "foundation/runtime/main_thread.h"
#include "tests/comm/integration/http_peer_fixture.h"

namespace talk {
namespace {

using namespace std::chrono_literals;

// What the completion handler saw, with the agent's position at that time.
struct TSyncOutcome {
  bool HasStatus = false;
  int64_t StatusPriv = -1;
  int ErrCode = -1;
  int64_t AgentPriv = -1;
};

class MsgSyncStatusTest : public test::HttpPeerTest {
 protected:
  // Runs one "im" sync from position 5 over the scripted pages; the parser
  // stores pages until it has stored aStoredPages of them.
  TSyncOutcome SyncOnce(const std::vector<std::string>& aPages, int aStoredPages = 100) {
    StartPeer(aPages);
    vorel::THandPumpedInvoker main;
    TClientMsgSyncAgent agent(m_Address, test::kTalkPort, "/talkex/requestmsgsync");
    agent.FTalkID = "T1";
    agent.FIsPubDev = true;  // positions in memory only
    agent.SetLastPrivSeq(5);
    int pages = 0;
    agent.FOnSyncIMMsgParse = [&](TMsgSyncAgtStatus&, TJson&) { return ++pages <= aStoredPages; };
    std::optional<TSyncOutcome> got;
    agent.FOnWorkComplete = [&](TAgtReqStatus* aStatus, bool aIsIMSync) {
      EXPECT_TRUE(aIsIMSync);
      TSyncOutcome o;
      o.AgentPriv = agent.LastPrivSeq();
      if (auto* st = dynamic_cast<TMsgSyncAgtStatus*>(aStatus)) {
        o.HasStatus = true;
        o.StatusPriv = st->LastPrivSeq;
        o.ErrCode = st->FWorkErrCode;
      }
      got = o;
    };
    agent.SetActive(true);
    agent.requestSync("im");
    EXPECT_TRUE(main.PumpUntil([&] { return got.has_value(); }, 20s));
    agent.SetActive(false);
    return got.value_or(TSyncOutcome{});
  }
};

std::string Page(int64_t aSeq, bool aMore, const char* aList = R"([{"id":"m"}])") {
  std::string p = std::string(R"(json={"result":0,"moremsg":)") + (aMore ? "true" : "false") +
                  R"(,"seq":)" + std::to_string(aSeq);
  if (aList) p += std::string(R"(,"msglist":)") + aList;
  return p + "}";
}

TEST_F(MsgSyncStatusTest, StatusCarriesThePositionOfTheLastCommittedPage) {
  const TSyncOutcome o = SyncOnce({Page(10, true), Page(20, true), Page(30, false)});
  ASSERT_TRUE(o.HasStatus);
  EXPECT_EQ(o.StatusPriv, 30);
  EXPECT_EQ(o.AgentPriv, 30);
  EXPECT_EQ(o.ErrCode, -1);
}

TEST_F(MsgSyncStatusTest, StatusIsNeverAheadOfTheDatabase) {
  struct Case {
    const char* Name;
    std::vector<std::string> Pages;
    int Stored;
    int64_t StatusPriv;
    int64_t AgentPriv;
    int ErrCode;
  };
  const Case cases[] = {
      // The database refuses the second page: both stay at the first.
      {"refused", {Page(10, true), Page(20, true)}, 1, 10, 10, -1},
      // The server skips ahead ("result" 2): the agent follows it, the
      // status keeps what was stored.
      {"skip", {Page(10, true), R"(json={"result":2,"seq":50})"}, 100, 10, 50, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TSyncOutcome o = SyncOnce(c.Pages, c.Stored);
    ASSERT_TRUE(o.HasStatus);
    EXPECT_EQ(o.StatusPriv, c.StatusPriv);
    EXPECT_EQ(o.AgentPriv, c.AgentPriv);
    EXPECT_EQ(o.ErrCode, c.ErrCode);
    m_Peer->Stop();
  }
}

TEST_F(MsgSyncStatusTest, NoMessageListAndNoErrorHandsNoStatus) {
  const TSyncOutcome o = SyncOnce({Page(7, true, nullptr), Page(8, false, nullptr)});
  EXPECT_FALSE(o.HasStatus);
  EXPECT_EQ(o.AgentPriv, 8);  // the positions still move
}

}  // namespace
}  // namespace talk
