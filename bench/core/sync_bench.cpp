// Message sync into the encrypted database, as users feel it when they sign
// in after a while: B syncs and stores 10,000 waiting messages from the
// loopback talk server (HTTP pages of 100 in the talk API's encrypted
// envelope, the parser, one transaction a page). Beside it, the raw
// database insert of the same messages in the same pages, which is the floor
// the sync can reach. Both report messages per second.
#include <benchmark/benchmark.h>

#include <chrono>

#include "comm/agents/msg_sync_agent.h"
#include "core/db/db_mgr.h"
#include "core/sync/sync_msg_parser.h"
#include "foundation/runtime/main_thread.h"
#include "tests/core/db/db_test_util.h"
#include "tests/core/integration/talk_session.h"

namespace {

using namespace talk;
using namespace std::chrono_literals;

constexpr int kMessages = 10000;
constexpr int kPage = 100;
constexpr int kPort = 7088;

using talk::testing::kDbAccountB;
using talk::testing::ScratchDb;

TJson Message(int n) {
  return {{"mcmd", "imsg"},
          {"id", "F" + std::to_string(n)},
          {"from", "TA#a@x.com"},
          {"fromn", "F"},
          {"stid", "S-fill"},
          {"to", "TB#b@x.com"},
          {"ton", "T"},
          {"ver", 2},
          {"scmd", "wr"},
          {"type", "TEXT"},
          {"body", "waiting message " + std::to_string(n)},
          {"rcnt", 1},
          {"rmid", "TA#a@x.com"},
          {"date", "2024-03-01 10:00:00.000"}};
}

void BM_RawDbInsert(benchmark::State& state) {
  std::vector<std::vector<std::pair<std::string, TJson>>> pages(kMessages / kPage);
  for (int n = 0; n < kMessages; ++n) pages[n / kPage].emplace_back("TA#a@x.com", Message(n + 1));
  for (auto _ : state) {
    state.PauseTiming();
    ScratchDb dir(kDbAccountB);
    dir.Open();
    state.ResumeTiming();
    for (const auto& p : pages) dir.db->insertTalkMsgPage(p, msSendOK);
    state.PauseTiming();
    dir.db.reset();
    state.ResumeTiming();
  }
  state.counters["msgs/s"] =
      benchmark::Counter(static_cast<double>(kMessages) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_SyncAndStore(benchmark::State& state) {
  vorel::THandPumpedInvoker main;
  std::string addr;
  auto server = talk::testing::StartTalkServer(addr, kPage);
  if (!server) {
    state.SkipWithError("talk server did not start");
    return;
  }
  TAgentRestClient fill(addr, kPort, "/test/fill");
  fill.Request(TJson{{"from", "TA#a@x.com"}, {"to", "TB#b@x.com"}, {"count", kMessages}});
  talk::testing::BRooms rooms;
  ScratchDb home;
  const talk::testing::SignedIn b(home.Path(), addr, talk::testing::kAccountB);
  for (auto _ : state) {
    ScratchDb dir(kDbAccountB);
    dir.Open();
    TDbMgr& db = *dir.db;
    TClientMsgSyncAgent agent(addr, kPort, "/talkex/requestmsgsync");
    b.Bind(agent);
    agent.setSettingFilePath(dir.Path());
    agent.FOnSyncIMMsgParse = [&](TMsgSyncAgtStatus& aStatus, TJson& aPage) {
      if (!aStatus.ParserObj) aStatus.ParserObj = std::make_unique<TSyncMsgParser>("SB", db, rooms);
      return static_cast<TSyncMsgParser&>(*aStatus.ParserObj).addPrivateSyncMsg(aPage, false);
    };
    bool done = false;
    agent.FOnWorkComplete = [&](TAgtReqStatus&, bool) { done = true; };
    agent.SetActive(true);
    const auto start = std::chrono::steady_clock::now();
    agent.requestSync("im");
    main.PumpUntil([&] { return done; }, 600s);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (agent.LastPrivSeq() != kMessages) state.SkipWithError("sync did not reach the end");
    agent.SetActive(false);
  }
  state.counters["msgs/s"] =
      benchmark::Counter(static_cast<double>(kMessages) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RawDbInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncAndStore)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
