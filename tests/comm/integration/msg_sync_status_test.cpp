// The message sync agent against scripted pages from the loopback peer, its
// private pages stored in two steps as a session stores them (each page
// prepared as it arrives, the prepared pages stored on the worker): the
// positions its completion status carries and when there is none; the pages
// that arrive while a store runs going into one commit, with the position
// file written once per commit and never ahead of it; and the fetcher, the
// preparing thread and the store of one request meeting under small limits
// and a deactivation. The list hook, for a parser that takes the messages as
// they came, has a case of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm/agents/msg_sync_agent.h"
#include "foundation/text/ini_file.h"
#include "tests/comm/integration/http_peer_fixture.h"
#include "tests/foundation/wait_until.h"
#include "tests/support/hand_pumped_invoker.h"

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

std::string Page(int64_t aSeq, bool aMore, const char* aList = R"([{"id":"m"}])") {
  std::string p = std::string(R"(json={"result":0,"moremsg":)") + (aMore ? "true" : "false") +
                  R"(,"seq":)" + std::to_string(aSeq);
  if (aList) p += std::string(R"(,"msglist":)") + aList;
  return p + "}";
}

// Pages 1..aCount, page n holding aPerPage messages "p<n>-<i>" and reaching
// position 10 * n.
std::vector<std::string> NumberedPages(int aCount, int aPerPage) {
  std::vector<std::string> pages;
  for (int n = 1; n <= aCount; ++n) {
    std::string list = "[";
    for (int i = 0; i < aPerPage; ++i)
      list += std::string(i ? "," : "") + R"({"id":"p)" + std::to_string(n) + "-" +
              std::to_string(i) + R"("})";
    list += "]";
    pages.push_back(Page(10 * n, n < aCount, list.c_str()));
  }
  return pages;
}

// The page a message id "p<n>-<i>" came in.
int PageOfId(const std::string& aId) {
  return std::stoi(aId.substr(1, aId.find('-') - 1));
}
int PageOfId(const TJson& aMsg) {
  return PageOfId(aMsg.value("id", std::string()));
}

// A folder of its own for "msgsync.ini", removed at the end.
class MsgSyncStatusFolder {
 public:
  MsgSyncStatusFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorel-msgsync-XXXXXX").string();
    FPath = ::mkdtemp(tmpl.data());
  }
  ~MsgSyncStatusFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::string Path() const { return FPath + "/"; }
  int64_t FilePriv() const {
    return vorel::TIniFile(Path() + "msgsync.ini").ReadInt64("MsgSyncAgent", "LastPrivSeq", -1);
  }

 private:
  std::string FPath;
};

// What the parser saw of one list: its messages' pages in order, and the
// positions (the agent's and, when it has a file, the file's) at that time.
struct TSyncCall {
  std::vector<int> Pages;  // one entry per message
  int64_t AgentPriv = -1;
  int64_t FilePriv = -1;
  bool ViaList = false;  // through the list hook (FOnSyncIMMsgParse)
  // The pages (by their first message) prepared on the thread that stores.
  std::vector<int> PreparedOnWorker;
};

// A page as the test's preparer leaves it: its messages' ids and the thread
// that prepared it.
class MsgSyncTestPrepared : public TSyncParserObject {
 public:
  std::vector<std::string> Ids;
  std::thread::id PreparedOn;
  pid_t PreparedOnTid = 0;  // the kernel's id
};

// The prepared pages of one store, in page order.
using TTestPreparedPages = std::vector<const MsgSyncTestPrepared*>;

// Binds the agent's private pages to a store in two steps, as a session
// does: each page prepared as it arrives (its messages' ids taken), the
// prepared pages (one or more) handed to aStore on the worker, which answers
// whether they are committed.
void BindTestStore(TClientMsgSyncAgent& aAgent,
                   std::function<bool(TMsgSyncAgtStatus&, const TTestPreparedPages&)> aStore) {
  aAgent.FOnSyncIMMsgPrepare = [](TJson& aList, std::vector<std::string>&, bool) {
    auto page = std::make_unique<MsgSyncTestPrepared>();
    for (const TJson& m : aList) page->Ids.push_back(m.value("id", std::string()));
    page->PreparedOn = std::this_thread::get_id();
    page->PreparedOnTid = ::gettid();
    return std::unique_ptr<TSyncParserObject>(std::move(page));
  };
  aAgent.FOnSyncIMPreparedParse = [store = std::move(aStore)](
                                      TMsgSyncAgtStatus& aStatus,
                                      std::vector<std::unique_ptr<TSyncParserObject>>& aPages) {
    TTestPreparedPages pages;
    for (const auto& p : aPages) pages.push_back(&dynamic_cast<const MsgSyncTestPrepared&>(*p));
    return store(aStatus, pages);
  };
}

class MsgSyncStatusTest : public test::HttpPeerTest {
 protected:
  // Runs one "im" sync from position 5 over the scripted pages, one page a
  // commit; the store takes pages until it has stored aStoredPages of them.
  // aViaList: the pages go to the list hook instead.
  TSyncOutcome SyncOnce(const std::vector<std::string>& aPages, int aStoredPages = 100,
                        bool aViaList = false) {
    StartPeer(aPages);
    vorel::THandPumpedInvoker main;
    TClientMsgSyncAgent agent(m_Address, test::kTalkPort, "/talkex/requestmsgsync");
    agent.FTalkID = "T1";
    agent.FIsPubDev = true;  // positions in memory only
    agent.FSyncLimits.BatchMessages = 1;
    agent.SetLastPrivSeq(5);
    int pages = 0;
    if (aViaList)
      agent.FOnSyncIMMsgParse = [&](TMsgSyncAgtStatus&, TJson&) { return ++pages <= aStoredPages; };
    else
      BindTestStore(agent, [&](TMsgSyncAgtStatus&, const TTestPreparedPages&) {
        return ++pages <= aStoredPages;
      });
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
      // The database refuses the second page: both stay at the first,
      // although the fetcher has already read further.
      {"refused", {Page(10, true), Page(20, true), Page(30, false)}, 1, 10, 10, -1},
      // The server skips ahead ("result" 2): the agent follows it once the
      // page before is committed, the status keeps what was stored.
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

// A sync that fails part-way goes on by itself once the worker's rest after
// the failure ends: nothing else asks for it again (no notification comes
// during a catch-up).
TEST_F(MsgSyncStatusTest, AFailedSyncRunsAgainAfterTheRest) {
  struct Case {
    const char* Name;
    std::vector<std::string> Replies;  // the last one repeats
    int Refused;                       // lists the database refuses first
    int Lists;                         // lists the parser sees in all
  };
  const Case cases[] = {
      // Both tries of the post fail: the page has no reply.
      {"no reply", {"status=500", "status=500", Page(10, false)}, 0, 1},
      // The database does not take the page.
      {"not stored", {Page(10, false)}, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    StartPeer(c.Replies);
    vorel::THandPumpedInvoker main;
    TClientMsgSyncAgent agent(m_Address, test::kTalkPort, "/talkex/requestmsgsync");
    agent.FTalkID = "T1";
    agent.FIsPubDev = true;
    agent.FWaits.FailRestBase = 20ms;
    agent.FWaits.FailRestSpread = 1ms;
    agent.SetLastPrivSeq(5);
    std::atomic<int> lists{0};
    BindTestStore(
        agent, [&](TMsgSyncAgtStatus&, const TTestPreparedPages&) { return ++lists > c.Refused; });
    std::vector<int64_t> completions;  // the status's position, or -1 without one
    agent.FOnWorkComplete = [&](TAgtReqStatus* aStatus, bool) {
      auto* st = dynamic_cast<TMsgSyncAgtStatus*>(aStatus);
      completions.push_back(st ? st->LastPrivSeq : -1);
    };
    agent.SetActive(true);
    agent.requestSync("im");
    EXPECT_TRUE(main.PumpUntil([&] { return completions.size() == 2; }, 20s));
    agent.SetActive(false);
    EXPECT_EQ(agent.LastPrivSeq(), 10);
    EXPECT_EQ(lists.load(), c.Lists);
    ASSERT_EQ(completions.size(), 2u);
    // The failed try moved nothing; the second one carries the page.
    EXPECT_EQ(completions[0], c.Refused ? 5 : -1);
    EXPECT_EQ(completions[1], 10);
    m_Peer->Stop();
  }
}

// Runs one "im" sync over numbered pages with aLimits; aOnCall runs in the
// store after each store was recorded (on the worker). The pages are
// prepared, then stored; with aViaList they go to the list hook instead.
class MsgSyncRun {
 public:
  MsgSyncRun(const std::string& aAddress, const TMsgSyncLimits& aLimits,
             const MsgSyncStatusFolder* aFolder, bool aViaList = false)
      : agent(aAddress, test::kTalkPort, "/talkex/requestmsgsync"), FFolder(aFolder) {
    agent.FTalkID = "T1";
    agent.FIsPubDev = aFolder == nullptr;
    if (aFolder) agent.setSettingFilePath(aFolder->Path());
    agent.FSyncLimits = aLimits;
    if (aViaList) {
      agent.FOnSyncIMMsgParse = [this](TMsgSyncAgtStatus&, TJson& aList) {
        TSyncCall call;
        for (const TJson& m : aList) call.Pages.push_back(PageOfId(m));
        call.ViaList = true;
        return Record(std::move(call));
      };
    } else {
      BindTestStore(agent, [this](TMsgSyncAgtStatus&, const TTestPreparedPages& aPages) {
        TSyncCall call;
        for (const MsgSyncTestPrepared* page : aPages) {
          for (const std::string& id : page->Ids) call.Pages.push_back(PageOfId(id));
          if (page->PreparedOn == std::this_thread::get_id() && !page->Ids.empty())
            call.PreparedOnWorker.push_back(PageOfId(page->Ids.front()));
        }
        return Record(std::move(call));
      });
      // Counts the pages prepared: the preparing thread hands each page to
      // the store's pipe before it prepares the next.
      agent.FOnSyncIMMsgPrepare = [this, prepare = agent.FOnSyncIMMsgPrepare](
                                      TJson& aList, std::vector<std::string>& aTexts,
                                      bool aRestore) {
        auto page = prepare(aList, aTexts, aRestore);
        ++prepared;
        return page;
      };
    }
    agent.FOnWorkComplete = [this](TAgtReqStatus*, bool) { done = true; };
  }

  // Records a list with the positions as they are now.
  bool Record(TSyncCall call) {
    call.AgentPriv = agent.LastPrivSeq();
    if (FFolder) call.FilePriv = FFolder->FilePriv();
    size_t n;
    {
      std::lock_guard lock(FLock);
      FCalls.push_back(std::move(call));
      n = FCalls.size();
    }
    return !OnCall || OnCall(n);
  }
  ~MsgSyncRun() { agent.SetActive(false); }

  bool Run(vorel::THandPumpedInvoker& aMain) {
    agent.SetActive(true);
    agent.requestSync("im");
    return aMain.PumpUntil([&] { return done; }, 60s);
  }
  std::vector<TSyncCall> Calls() const {
    std::lock_guard lock(FLock);
    return FCalls;
  }

  TClientMsgSyncAgent agent;
  // Answers whether list n (from 1) counts as stored.
  std::function<bool(size_t)> OnCall;
  bool done = false;
  std::atomic<int> prepared{0};  // pages prepared so far

 private:
  const MsgSyncStatusFolder* FFolder;
  mutable std::mutex FLock;
  std::vector<TSyncCall> FCalls;
};

// The invariants of every run: each message reached the parser once, in
// page order, in whole pages, lists within the batch limit (a larger page
// alone); at each list the position was the end of the list before, never
// further; the run ends at the end of the last stored list. The file had
// that position too when every commit's position is written; when writes
// are spaced out (on a thread beside the worker) it was never further.
void ExpectWholeOrderedCommits(const std::vector<TSyncCall>& aCalls, int aPerPage,
                               const TMsgSyncLimits& aLimits, bool aWithFile) {
  int next = 1;
  int64_t committed = -1;
  for (size_t k = 0; k < aCalls.size(); ++k) {
    SCOPED_TRACE("list " + std::to_string(k + 1));
    const TSyncCall& c = aCalls[k];
    ASSERT_FALSE(c.Pages.empty());
    EXPECT_TRUE(c.Pages.size() <= aLimits.BatchMessages ||
                c.Pages.size() == static_cast<size_t>(aPerPage));
    EXPECT_EQ(c.Pages.size() % aPerPage, 0u);
    for (size_t i = 0; i < c.Pages.size(); ++i)
      ASSERT_EQ(c.Pages[i], next + static_cast<int>(i) / aPerPage);
    next = c.Pages.back() + 1;
    EXPECT_EQ(c.AgentPriv, committed);
    if (aWithFile && aLimits.PositionWriteEvery == std::chrono::milliseconds(0)) {
      EXPECT_EQ(c.FilePriv, committed);
    } else if (aWithFile) {
      EXPECT_LE(c.FilePriv, committed);
    }
    committed = 10 * c.Pages.back();
  }
}

TEST_F(MsgSyncStatusTest, PagesThatArriveDuringAStoreShareOneCommit) {
  constexpr int kPages = 6;
  StartPeer(NumberedPages(kPages, 1));
  vorel::THandPumpedInvoker main;
  MsgSyncStatusFolder dir;
  const TMsgSyncLimits limits;  // the defaults
  MsgSyncRun run(m_Address, limits, &dir);
  std::atomic<bool> sawLast{false};
  run.OnCall = [&](size_t n) {
    // The fetcher posts page 6 only after it has handed page 5 to the
    // preparing thread, which hands each page to the store before it
    // prepares the next: once page 6 is prepared, pages 1 to 5 are with the
    // store, and the second list takes every one of them the first did not.
    if (n == 1)
      sawLast = WaitRequest(kPages) &&
                vorel::WaitUntilTrue([&] { return run.prepared.load() >= kPages; });
    return true;
  };
  ASSERT_TRUE(run.Run(main));
  EXPECT_TRUE(sawLast.load());
  const std::vector<TSyncCall> calls = run.Calls();
  EXPECT_LE(calls.size(), 3u);
  ExpectWholeOrderedCommits(calls, 1, limits, true);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().Pages.back(), kPages);
  EXPECT_EQ(run.agent.LastPrivSeq(), 10 * kPages);
  // The last write's turn comes while the worker is idle, the agent still
  // active.
  EXPECT_TRUE(vorel::WaitUntilTrue([&] { return dir.FilePriv() == 10 * kPages; }));
  // Every query carried the position the page before reached, committed or
  // not: 6 posts for 6 pages.
  EXPECT_EQ(RequestCount(), kPages);
}

// The list hook, for a parser that takes the messages as they came: the
// pages that have arrived go to it as one list, whole and in page order, the
// position moves past a list once it answers that the list is committed, and
// a list it refuses holds the position at the list before.
TEST_F(MsgSyncStatusTest, TheListHookTakesWholePagesInOrderAndHoldsThePositionOnARefusal) {
  constexpr int kPages = 12;
  constexpr int kPerPage = 2;
  StartPeer(NumberedPages(kPages, kPerPage));
  {
    vorel::THandPumpedInvoker main;
    MsgSyncStatusFolder dir;
    TMsgSyncLimits limits;
    limits.BatchMessages = 6;  // up to three pages a list
    limits.AheadMessages = 4;
    limits.PositionWriteEvery = std::chrono::milliseconds(0);
    MsgSyncRun run(m_Address, limits, &dir, /*aViaList=*/true);
    std::atomic<bool> sawFourth{false};
    run.OnCall = [&](size_t n) {
      // The fetcher posts page 4 only after it has handed over page 3: the
      // second list holds pages 2 and 3 at least.
      if (n == 1) sawFourth = WaitRequest(4);
      return true;
    };
    ASSERT_TRUE(run.Run(main));
    EXPECT_TRUE(sawFourth.load());
    const std::vector<TSyncCall> calls = run.Calls();
    ExpectWholeOrderedCommits(calls, kPerPage, limits, true);
    for (const TSyncCall& c : calls) EXPECT_TRUE(c.ViaList);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_GE(calls[1].Pages.size(), 2u * kPerPage);
    EXPECT_EQ(calls.back().Pages.back(), kPages);
    EXPECT_EQ(run.agent.LastPrivSeq(), 10 * kPages);
    EXPECT_EQ(dir.FilePriv(), 10 * kPages);
  }
  m_Peer->Stop();
  // The second list refused: the status and the agent stay at the first,
  // although the fetcher has already read further.
  const TSyncOutcome o =
      SyncOnce({Page(10, true), Page(20, true), Page(30, false)}, 1, /*aViaList=*/true);
  ASSERT_TRUE(o.HasStatus);
  EXPECT_EQ(o.StatusPriv, 10);
  EXPECT_EQ(o.AgentPriv, 10);
  EXPECT_EQ(o.ErrCode, -1);
}

// ---------------------------------------------------------------------------
// The fetcher thread and the worker meet in the pipe of each request.

class MsgSyncPipelineRace : public test::HttpPeerTest {
 protected:
  // One message a list and one list fetched ahead, positions in memory only.
  static void OneByOne(TClientMsgSyncAgent& aAgent) {
    aAgent.FTalkID = "T1";
    aAgent.FIsPubDev = true;
    aAgent.FSyncLimits.BatchMessages = 1;
    aAgent.FSyncLimits.AheadMessages = 1;
  }
};

// A notification that arrives while a sync is still fetching announces a
// message that sync fetches: the sync it asks for is dropped unposted. One
// asked for after the last query went out runs.
TEST_F(MsgSyncPipelineRace, AskCoveredByTheRunningSyncPostsNothing) {
  // One page a list and one fetched ahead: while the store holds page 1,
  // the fetcher has posted page 3 at most, so page 4, the last, goes out
  // after the ask made meanwhile.
  std::vector<std::string> pages = NumberedPages(4, 1);
  pages.push_back(Page(40, false, nullptr));
  StartPeer(pages);
  vorel::THandPumpedInvoker main;
  TClientMsgSyncAgent agent(m_Address, test::kTalkPort, "/talkex/requestmsgsync");
  OneByOne(agent);
  agent.SetLastPrivSeq(5);
  std::promise<void> storing, asked;
  std::shared_future<void> askedNow = asked.get_future().share();
  std::atomic<int> lists{0};
  BindTestStore(agent, [&](TMsgSyncAgtStatus&, const TTestPreparedPages&) {
    if (++lists == 1) {
      storing.set_value();
      askedNow.wait();
    }
    return true;
  });
  std::vector<uint64_t> tags;  // of the completions
  agent.FOnWorkComplete = [&](TAgtReqStatus* aStatus, bool) {
    tags.push_back(aStatus ? aStatus->FReqTag : 0);
  };
  agent.SetActive(true);
  agent.requestSync("im");
  ASSERT_EQ(storing.get_future().wait_for(20s), std::future_status::ready);
  agent.requestSync("im");
  asked.set_value();
  ASSERT_TRUE(main.PumpUntil([&] { return tags.size() == 1; }, 20s));
  // A marked request queued behind the dropped one shows where it went.
  auto marked = agent.MakeSyncRequest("im");
  marked->FAllowDuplication = true;
  marked->FReqTag = 7;
  agent.RequestMsg(std::move(marked));
  ASSERT_TRUE(main.PumpUntil([&] { return tags.size() == 2; }, 20s));
  // The peer's lines come through a pipe, maybe after its reply.
  ASSERT_TRUE(WaitRequest(5));
  EXPECT_EQ(RequestCount(), 5);
  agent.requestSync("im");
  ASSERT_TRUE(main.PumpUntil([&] { return tags.size() == 3; }, 20s));
  agent.SetActive(false);
  ASSERT_TRUE(WaitRequest(6));
  EXPECT_EQ(RequestCount(), 6);
  EXPECT_EQ(tags, (std::vector<uint64_t>{0, 7, 0}));
  EXPECT_EQ(lists.load(), 4);
  EXPECT_EQ(agent.LastPrivSeq(), 40);
}

// At most two pages a list and two pages ahead: the fetcher waits for the
// store and the store for the fetcher, over and over.
TMsgSyncLimits SmallPipelineLimits(std::chrono::milliseconds aPositionWriteEvery) {
  TMsgSyncLimits limits;
  limits.BatchMessages = 7;
  limits.AheadMessages = 5;
  limits.PositionWriteEvery = aPositionWriteEvery;
  return limits;
}

// Positions written at every store by the worker, or every millisecond by
// the position writer beside it (the file read at every store meanwhile).
// The pages prepared on the fetcher as they arrive reach the worker's store
// in page order, each once.
TEST_F(MsgSyncPipelineRace, SmallLimitsKeepEveryMessageOnceInOrder) {
  constexpr int kPages = 60;
  constexpr int kPerPage = 3;
  for (const auto every : {std::chrono::milliseconds(0), std::chrono::milliseconds(1)}) {
    SCOPED_TRACE("position writes every " + std::to_string(every.count()) + " ms");
    StartPeer(NumberedPages(kPages, kPerPage));
    vorel::THandPumpedInvoker main;
    MsgSyncStatusFolder dir;
    const TMsgSyncLimits limits = SmallPipelineLimits(every);
    std::atomic<int> durable{0};  // outlives the agent, whose end writes through it
    MsgSyncRun run(m_Address, limits, &dir);
    run.agent.FOnMakeDurable = [&] {
      ++durable;
      return true;
    };
    ASSERT_TRUE(run.Run(main));
    const std::vector<TSyncCall> calls = run.Calls();
    ExpectWholeOrderedCommits(calls, kPerPage, limits, true);
    // The worker fetches and prepares the first page itself; the fetcher's
    // preparing thread takes every page after it.
    std::vector<int> onWorker;
    for (const TSyncCall& c : calls) {
      EXPECT_FALSE(c.ViaList);
      onWorker.insert(onWorker.end(), c.PreparedOnWorker.begin(), c.PreparedOnWorker.end());
    }
    EXPECT_EQ(onWorker, std::vector<int>{1});
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().Pages.back(), kPages);
    EXPECT_EQ(run.agent.LastPrivSeq(), 10 * kPages);
    // With every commit writing, the file has the last one's position when
    // the request completes.
    if (every == std::chrono::milliseconds(0)) {
      EXPECT_EQ(dir.FilePriv(), 10 * kPages);
    }
    EXPECT_TRUE(vorel::WaitUntilTrue([&] { return dir.FilePriv() == 10 * kPages; }));
    run.agent.SetActive(false);
    EXPECT_EQ(dir.FilePriv(), 10 * kPages);
    EXPECT_GE(durable.load(), 1);
    m_Peer->Stop();
  }
}

TEST_F(MsgSyncPipelineRace, DeactivationDuringTheSyncStopsBothThreads) {
  constexpr int kPages = 60;
  // Pages prepared on the fetcher's own thread, stored on the worker (three
  // threads to stop).
  StartPeer(NumberedPages(kPages, 2));
  vorel::THandPumpedInvoker main;
  TMsgSyncLimits limits;
  limits.BatchMessages = 4;
  MsgSyncRun run(m_Address, limits, nullptr);
  std::atomic<bool> second{false};
  run.OnCall = [&](size_t n) {
    if (n == 2) second = true;
    return true;
  };
  run.agent.SetActive(true);
  run.agent.requestSync("im");
  ASSERT_TRUE(main.PumpUntil([&] { return second.load(); }, 30s));
  // Joins the worker, which joins the fetcher, wherever each one is.
  run.agent.SetActive(false);
  const std::vector<TSyncCall> calls = run.Calls();
  ASSERT_GE(calls.size(), 2u);
  ExpectWholeOrderedCommits(calls, 2, limits, false);
  // Every store handed over was committed, so the position is the last one's end.
  EXPECT_EQ(run.agent.LastPrivSeq(), 10 * calls.back().Pages.back());
}

// Request after request, the worker's fetcher and preparing threads stay
// the same ones (a stream of messages makes a request each; the worker
// prepares each request's first page itself), and every page of every
// request reaches the parser once, in order.
TEST_F(MsgSyncPipelineRace, SuccessiveRequestsShareTheFetchingThreads) {
  constexpr int kRequests = 5;
  constexpr int kPagesEach = 3;
  std::vector<std::string> pages;
  for (int n = 1; n <= kRequests * kPagesEach; ++n)
    pages.push_back(Page(10 * n, n % kPagesEach != 0,
                         (R"([{"id":"p)" + std::to_string(n) + R"(-0"}])").c_str()));
  StartPeer(pages);
  vorel::THandPumpedInvoker main;
  TClientMsgSyncAgent agent(m_Address, test::kTalkPort, "/talkex/requestmsgsync");
  OneByOne(agent);
  std::mutex lock;
  // Kernel thread ids: a new thread does not take a recent one's (a
  // std::thread::id may be reused at once).
  std::set<pid_t> preparedOn, storedOn;
  std::vector<int> stored;
  BindTestStore(agent, [&](TMsgSyncAgtStatus&, const TTestPreparedPages& aPages) {
    std::lock_guard g(lock);
    storedOn.insert(::gettid());
    for (const MsgSyncTestPrepared* page : aPages) {
      preparedOn.insert(page->PreparedOnTid);
      for (const std::string& id : page->Ids) stored.push_back(PageOfId(id));
    }
    return true;
  });
  agent.FOnSyncIMMsgParse = [](TMsgSyncAgtStatus&, TJson&) {
    ADD_FAILURE() << "a prepared page went the list's way";
    return false;
  };
  int done = 0;
  agent.FOnWorkComplete = [&](TAgtReqStatus*, bool) { ++done; };
  agent.SetActive(true);
  for (int r = 1; r <= kRequests; ++r) {
    agent.requestSync("im");
    ASSERT_TRUE(main.PumpUntil([&] { return done == r; }, 20s)) << r;
  }
  agent.SetActive(false);
  std::vector<int> expected;
  for (int n = 1; n <= kRequests * kPagesEach; ++n) expected.push_back(n);
  std::lock_guard g(lock);
  EXPECT_EQ(stored, expected);
  // Each request's first page on the worker, the rest on the one preparing
  // thread that every request shares.
  EXPECT_EQ(preparedOn.size(), 2u);
  ASSERT_EQ(storedOn.size(), 1u);
  EXPECT_EQ(preparedOn.count(*storedOn.begin()), 1u);
  EXPECT_EQ(agent.LastPrivSeq(), 10 * kRequests * kPagesEach);
  EXPECT_EQ(RequestCount(), kRequests * kPagesEach);
}

// Pages of large messages go to the store in parts as they arrive (here a
// message each), on the worker for the first page and through the fetcher
// and the preparing thread after it: every message once, in order, and the
// position never past a page before all of it is stored.
TEST_F(MsgSyncPipelineRace, LargeMessagesGoInPartsEachOnceInOrder) {
  constexpr int kPages = 12;
  constexpr int kPerPage = 4;
  const std::string body(3000, 'b');
  std::vector<std::string> pages;
  for (int n = 1; n <= kPages; ++n) {
    std::string list = "[";
    for (int i = 0; i < kPerPage; ++i)
      list += std::string(i ? "," : "") + R"({"id":"p)" + std::to_string(n) + "-" +
              std::to_string(i) + R"(","body":")" + body + R"("})";
    pages.push_back(Page(10 * n, n < kPages, (list + "]").c_str()));
  }
  StartPeer(pages);
  vorel::THandPumpedInvoker main;
  TMsgSyncLimits limits;
  limits.BatchMessages = 2;  // a part at 2 KiB of text: one message
  limits.AheadMessages = 2;
  MsgSyncRun run(m_Address, limits, nullptr);
  ASSERT_TRUE(run.Run(main));
  const std::vector<TSyncCall> calls = run.Calls();
  std::vector<int> seen;
  for (const TSyncCall& c : calls) {
    // The pages whole before this store: the position is not beyond them.
    const int whole = static_cast<int>(seen.size()) / kPerPage;
    EXPECT_LE(c.AgentPriv, 10 * whole);
    seen.insert(seen.end(), c.Pages.begin(), c.Pages.end());
  }
  std::vector<int> expected;
  for (int n = 1; n <= kPages; ++n) expected.insert(expected.end(), kPerPage, n);
  EXPECT_EQ(seen, expected);
  EXPECT_GT(calls.size(), static_cast<size_t>(kPages));
  EXPECT_EQ(run.agent.LastPrivSeq(), 10 * kPages);
}

}  // namespace
}  // namespace talk
