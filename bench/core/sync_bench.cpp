// Message sync into the encrypted database, as users feel it when they sign
// in after a while: B syncs and stores 10,000 waiting messages from the
// loopback talk server (HTTP pages of 100 in the talk API's encrypted
// envelope, the fetcher a page ahead of the store, the parser, one
// transaction for the pages that arrived while the one before was stored, up
// to 1,000 messages).
//
// Beside it, the raw-insert ceiling: the same messages straight into the
// database manager in calls of 100 and of 1,000 (the sync's largest commit),
// no network, no parser. The databases live in the system's temporary
// folder, not on tmpfs, because the commits' syncs are part of what a sync
// costs. The disk's sync times vary from run to run, so each sync iteration
// also times the 1,000-a-call insert on a fresh database just before it, and
// "vs_ceiling" is the ratio of those paired times. "fetch only" hands every
// list to a parser that stores nothing: the network side's own speed; the
// list path parses and stores on the worker, as the sync did before its
// fetcher prepared the pages.
//
// "prepare page" takes the network and the database away: one page of 100
// messages as the talk server writes it, read as the sync reads it (the list
// reader hands each message's text, which is parsed once) and prepared into
// rows, on one thread; the time is processor time a page. "written anew"
// parses with the general parser and writes every row's text from the parsed
// message (the sync before); "as it came" is the sync's way now: the quick
// reader (ReadJson), and the text a message came in stored where the message
// is unchanged. Their ratio is what the fetcher and the preparing thread
// save, whatever else the machine runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "comm/agents/msg_sync_agent.h"
#include "comm/transport/json_list_reader.h"
#include "comm/transport/json_reader.h"
#include "core/db/db_mgr.h"
#include "core/sync/sync_msg_parser.h"
#include "tests/core/db/db_test_util.h"
#include "tests/core/integration/talk_session.h"
#include "tests/support/hand_pumped_invoker.h"

namespace {

using namespace talk;
using namespace std::chrono_literals;

// 10,000 waiting messages; VOREL_BENCH_SYNC_MSGS asks for exactly another
// count (at least one).
int WaitingMessages() {
  const char* env = std::getenv("VOREL_BENCH_SYNC_MSGS");
  const int asked = env ? std::atoi(env) : 10000;
  return std::max(1, asked);
}

const int kMessages = WaitingMessages();
constexpr int kPage = 100;
constexpr int kPort = 7088;
// Messages the server stores per fill request: 2,000 take it well under a
// second, far inside the REST client's 5 s timeout (a timed-out fill is sent
// again, which would store its messages twice).
constexpr int kFillChunk = 2000;

using talk::testing::kDbAccountB;
using talk::testing::ScratchDb;

std::unique_ptr<ScratchDb> OpenBenchDb() {
  auto dir = std::make_unique<ScratchDb>(kDbAccountB, std::filesystem::temp_directory_path());
  dir->Open();
  return dir;
}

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

using TBenchCalls = std::vector<std::vector<std::pair<std::string, TJson>>>;

TBenchCalls MakeCalls(size_t aPerCall) {
  TBenchCalls calls((kMessages + aPerCall - 1) / aPerCall);
  for (int n = 0; n < kMessages; ++n)
    calls[static_cast<size_t>(n) / aPerCall].emplace_back("TA#a@x.com", Message(n + 1));
  return calls;
}

// Seconds to store aCalls into a fresh database.
double TimeRawInsert(const TBenchCalls& aCalls) {
  auto dir = OpenBenchDb();
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : aCalls)
    if (!dir->db->insertTalkMsgPage(c, msSendOK)) std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RawDbInsert(benchmark::State& state) {
  const TBenchCalls calls = MakeCalls(static_cast<size_t>(state.range(0)));
  double total = 0;
  for (auto _ : state) {
    const double seconds = TimeRawInsert(calls);
    state.SetIterationTime(seconds);
    total += seconds;
  }
  if (total > 0)
    state.counters["msgs/s"] = kMessages * static_cast<double>(state.iterations()) / total;
}

void BM_SyncAndStore(benchmark::State& state) {
  // 1: stored, pages prepared on the fetcher; 2: stored, the list path
  // (parsed on the worker); 0: fetched only.
  const bool store = state.range(0) != 0;
  const bool listPath = state.range(0) == 2;
  state.SetLabel(!store ? "fetch only" : listPath ? "stored, parsed on the worker" : "stored");
  vorel::THandPumpedInvoker main;
  std::string addr;
  auto server = talk::testing::StartTalkServer(addr, kPage);
  if (!server) {
    state.SkipWithError("talk server did not start");
    return;
  }
  TAgentRestClient fill(addr, kPort, "/test/fill");
  for (int first = 1; first <= kMessages; first += kFillChunk) {
    if (!fill.Request(TJson{{"from", "TA#a@x.com"},
                            {"to", "TB#b@x.com"},
                            {"count", std::min(kFillChunk, kMessages - first + 1)},
                            {"first", first}})) {
      state.SkipWithError("the talk server was not filled");
      return;
    }
  }
  talk::testing::BRooms rooms;
  ScratchDb home;
  const talk::testing::SignedIn b(home.Path(), addr, talk::testing::kAccountB);
  const TBenchCalls ceilingCalls = MakeCalls(1000);
  double total = 0, ceilingTotal = 0;
  for (auto _ : state) {
    if (store) ceilingTotal += TimeRawInsert(ceilingCalls);
    auto dir = OpenBenchDb();
    TDbMgr& db = *dir->db;
    TClientMsgSyncAgent agent(addr, kPort, "/talkex/requestmsgsync");
    b.Bind(agent);
    agent.setSettingFilePath(dir->Path());
    // The pages prepared on the fetcher, the worker summarising and storing;
    // or (the list path) the worker doing all of it.
    agent.FOnSyncIMMsgParse = [&](TMsgSyncAgtStatus& aStatus, TJson& aList) {
      if (!aStatus.ParserObj) aStatus.ParserObj = std::make_unique<TSyncMsgParser>("SB", db, rooms);
      std::vector<std::unique_ptr<TSyncParserObject>> page;
      page.push_back(TSyncMsgPreparer("SB", rooms).preparePage(aList, aStatus.IsRestoreSyncMode));
      return static_cast<TSyncMsgParser&>(*aStatus.ParserObj)
          .addPreparedSyncMsgs(page, aStatus.IsRestoreSyncMode);
    };
    if (!listPath)
      agent.FOnSyncIMMsgPrepare = [prep = TSyncMsgPreparer("SB", rooms)](
                                      TJson& aList, std::vector<std::string>& aTexts,
                                      bool aRestore) {
        return std::unique_ptr<TSyncParserObject>(prep.preparePage(aList, &aTexts, aRestore));
      };
    agent.FOnSyncIMPreparedParse = [&](TMsgSyncAgtStatus& aStatus,
                                       std::vector<std::unique_ptr<TSyncParserObject>>& aPages) {
      if (!aStatus.ParserObj) aStatus.ParserObj = std::make_unique<TSyncMsgParser>("SB", db, rooms);
      return !store || static_cast<TSyncMsgParser&>(*aStatus.ParserObj)
                           .addPreparedSyncMsgs(aPages, aStatus.IsRestoreSyncMode);
    };
    bool done = false;
    agent.FOnWorkComplete = [&](TAgtReqStatus&, bool) { done = true; };
    agent.SetActive(true);
    const auto start = std::chrono::steady_clock::now();
    agent.requestSync("im");
    main.PumpUntil([&] { return done; }, 600s);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    if (agent.LastPrivSeq() != kMessages) state.SkipWithError("sync did not reach the end");
    agent.SetActive(false);
  }
  if (total <= 0) return;
  state.counters["msgs/s"] = kMessages * static_cast<double>(state.iterations()) / total;
  if (store && ceilingTotal > 0) {
    state.counters["ceiling_msgs/s"] =
        kMessages * static_cast<double>(state.iterations()) / ceilingTotal;
    state.counters["vs_ceiling"] = ceilingTotal / total;
  }
}

void BM_PreparePage(benchmark::State& state) {
  const bool asItCame = state.range(0) == 1;
  TJson list = TJson::array();
  for (int n = 1; n <= kPage; ++n) list.push_back(Message(n));
  const std::string text =
      jsonToBytes(TJson{{"result", 0}, {"seq", kPage}, {"moremsg", true}, {"msglist", list}});
  talk::testing::BRooms rooms;
  const TSyncMsgPreparer prep("SB", rooms);
  size_t rows = 0;
  for (auto _ : state) {
    TJson page = TJson::array();
    std::vector<std::string> texts;
    TJsonListReader reader(
        "msglist", {},
        [&](std::string_view aText) {
          TJson m =
              asItCame ? ReadJson(aText) : TJson::parse(aText.begin(), aText.end(), nullptr, false);
          if (asItCame)
            texts.push_back(JsonTextIsCompactForm(aText, m) ? std::string(aText) : std::string());
          page.push_back(std::move(m));
          return true;
        },
        nullptr);
    reader.Feed(text);
    reader.Finish();
    const auto prepared = prep.preparePage(page, asItCame ? &texts : nullptr, false);
    rows += prepared->Msgs.size();
    benchmark::DoNotOptimize(prepared.get());
  }
  if (rows != static_cast<size_t>(kPage) * state.iterations()) state.SkipWithError("rows missing");
  state.SetLabel(asItCame ? "as it came" : "written anew");
  state.counters["msgs/s"] =
      benchmark::Counter(kPage, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_PreparePage)
    ->Arg(0)
    ->Arg(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawDbInsert)->Arg(kPage)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncAndStore)->Arg(1)->Arg(2)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
