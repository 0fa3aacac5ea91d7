// Delivery between whole sessions over loopback, as users feel it: session
// drivers (tests/support/session_driver, each a process with its own device
// login, database, publish and sync agents and notification channel) send
// through the loopback talk server to B.
//
//   single   one message at a time from A to B, the next once B stored the
//            one before: the latency from A pressing send to the message
//            stored in B's database (median, 99th percentile);
//   stream   several senders together at a steady 200 messages/s in all,
//            B online: the same latency under load;
//   catch-up B's program stopped while 10,000 messages wait for it, then
//            started again: messages stored per second until the last one
//            is stored, with the clock started at four points: B's
//            process start (its driver's launch; the driver then waits
//            for its command), its resume (the sign-in with the stored
//            registration: the main figure), the server's arrival of B's
//            first sync query (the first-synchronisation chain's first
//            page), and B's first stored message (without the start:
//            activation, the chain, the first page). B's driver
//            ("stored-hash off") learns of stored messages as the chat
//            list does, from the session's events once a sync request's
//            pages are committed, and reads the rows only then (no
//            decrypting, no hashing): a catch-up that is one request
//            dates all its messages at its end, and the figure from the
//            first stored message is then not printed. The senders have
//            ended before B returns.
//
// Beside catching up, the raw-insert ceiling in the same run: the same
// number of messages straight into a fresh database in calls of 1,000 (the
// sync's largest commit), no network, no parser, and the ratio. Beside the
// times, the processor time: B's (all its threads, from its resume to its
// last stored message) and the ceiling's, per message. On a machine whose
// cores other work also wants, the times say how the sessions fared, the
// processor time what the catch-up costs.
//
// Both ends take their times from CLOCK_MONOTONIC, which all processes of
// the machine share: A's QUEUED line carries the moment before the send, B's
// STORED line the moment its scan found the message stored. The databases
// live in the system's temporary folder, not on tmpfs: commits' syncs are
// part of what delivery costs.
//
// Options (by hand): --single n (200), --stream-seconds s (10), --senders n
// (4), --backlog n (10000). VOREL_BENCH_SESSION_SMOKE=1 (the CTest run)
// takes 10 single messages, 1 s of stream and a backlog of 500.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/db_mgr.h"
#include "tests/core/db/db_test_util.h"
#include "tests/support/peer_process.h"
#include "tests/support/session_driver/driver_protocol.h"

namespace {

using namespace std::chrono_literals;
using vorel::test::PeerProcess;

constexpr auto kPatience = 600s;  // an upper bound for a stuck peer

int64_t NowMicros() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Ends the run: the drivers and the server stop as the stack unwinds.
[[noreturn]] void Fail(const std::string& aWhy) {
  throw std::runtime_error(aWhy);
}

void Phase(const char* aName) {
  std::fprintf(stderr, "session_latency_bench: %s\n", aName);
}

struct TDriver {
  std::string Name, Email, Num, TalkId;
  std::unique_ptr<PeerProcess> Proc;

  void Cmd(const std::string& aLine) {
    if (!Proc->Send(aLine)) Fail(Name + " is gone");
  }
  void Wait(const std::string& aLine) {
    if (Proc->WaitForLine(aLine, kPatience)) return;
    const auto lines = Proc->Lines();
    for (size_t i = lines.size() > 10 ? lines.size() - 10 : 0; i < lines.size(); ++i)
      std::fprintf(stderr, "%s: %s\n", Name.c_str(), lines[i].c_str());
    Fail(Name + " never printed " + aLine);
  }
  // (message id, time) of every line that starts with aPrefix: the id is
  // word aIdWord, the time the last word.
  std::map<std::string, int64_t> Times(const std::string& aPrefix, size_t aIdWord) const {
    std::map<std::string, int64_t> out;
    for (const auto& l : Proc->Lines())
      if (l.compare(0, aPrefix.size(), aPrefix) == 0) {
        const auto w = vorel::test::SplitWords(l);
        out[w[aIdWord]] = std::stoll(w.back());
      }
    return out;
  }
};

struct TFigures {
  double Median = 0, P99 = 0;
  size_t Count = 0;
};

// Latencies in ms of the messages in aSent (id -> send time) found in B's
// STORED lines.
TFigures Latencies(const std::map<std::string, int64_t>& aSent,
                   const std::map<std::string, int64_t>& aStored) {
  std::vector<double> ms;
  for (const auto& [id, t] : aSent)
    if (auto it = aStored.find(id); it != aStored.end())
      ms.push_back(static_cast<double>(it->second - t) / 1000.0);
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  const size_t p99 = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(ms.size()))) - 1;
  return {ms[ms.size() / 2], ms[std::min(p99, ms.size() - 1)], ms.size()};
}

std::map<std::string, int64_t> Only(const std::map<std::string, int64_t>& aAll,
                                    const std::map<std::string, int64_t>& aExcept) {
  std::map<std::string, int64_t> out;
  for (const auto& e : aAll)
    if (!aExcept.count(e.first)) out.insert(e);
  return out;
}

// Messages per second into a fresh database, 1,000 a call.
// Processor time that a process's threads have had so far, in microseconds
// (each thread's time on a core from /proc/<pid>/task/*/schedstat; a thread
// that has ended no longer counts).
int64_t ProcessCpuMicros(pid_t aPid) {
  int64_t ns = 0;
  std::error_code ec;
  for (const auto& t :
       std::filesystem::directory_iterator("/proc/" + std::to_string(aPid) + "/task", ec)) {
    std::ifstream in(t.path() / "schedstat");
    long long run = 0;
    if (in >> run) ns += run;
  }
  return ns / 1000;
}

// The ceiling's processor time, microseconds (RawInsertRate).
int64_t gCeilingCpuMicros = 0;

double RawInsertRate(int aCount) {
  talk::testing::ScratchDb dir(
      talk::testing::DbAccount{.TalkId = "TB", .UUID = "uuid-b", .UserId = "b@x.com"},
      std::filesystem::temp_directory_path());
  if (!dir.Open()) Fail("no database");
  std::vector<std::vector<std::pair<std::string, talk::TJson>>> calls;
  for (int n = 0; n < aCount; ++n) {
    if (n % 1000 == 0) calls.emplace_back();
    calls.back().emplace_back("TA#a@x.com",
                              talk::TJson{{"mcmd", "imsg"},
                                          {"id", "RAW" + std::to_string(n)},
                                          {"from", "TA#a@x.com"},
                                          {"fromn", "A"},
                                          {"stid", "S-raw"},
                                          {"to", "TB#b@x.com"},
                                          {"ton", "B"},
                                          {"ver", 2},
                                          {"scmd", "wr"},
                                          {"type", "TEXT"},
                                          {"body", vorel::test::StreamText("waiting-", n)},
                                          {"rcnt", 1},
                                          {"rmid", "TA#a@x.com"},
                                          {"date", "2024-03-01 10:00:00.000"}});
  }
  const int64_t cpuBefore = ProcessCpuMicros(getpid());
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : calls)
    if (!dir.db->insertTalkMsgPage(c, talk::msSendOK)) std::abort();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  gCeilingCpuMicros = ProcessCpuMicros(getpid()) - cpuBefore;
  return aCount / s;
}

}  // namespace

// The drivers' folders, removed once the drivers (declared after it) are gone.
struct TScratchRoot {
  std::filesystem::path Path =
      std::filesystem::temp_directory_path() / ("vorel-session-bench-" + std::to_string(getpid()));
  ~TScratchRoot() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
};

static int Run(int argc, char** argv) {
  const TScratchRoot scratch;
  const std::filesystem::path& root = scratch.Path;
  const bool smoke = std::getenv("VOREL_BENCH_SESSION_SMOKE") != nullptr;
  int single = smoke ? 10 : 200, streamSeconds = smoke ? 1 : 10, senders = 4,
      backlog = smoke ? 500 : 10000;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--single")
      single = std::atoi(argv[++i]);
    else if (a == "--stream-seconds")
      streamSeconds = std::atoi(argv[++i]);
    else if (a == "--senders")
      senders = std::max(1, std::atoi(argv[++i]));
    else if (a == "--backlog")
      backlog = std::atoi(argv[++i]);
  }

  // The server with B and the senders as users of the gateway.
  std::vector<TDriver> drivers;
  drivers.push_back({"B", "b@x.com", "700000", "TB", nullptr});
  for (int i = 1; i <= senders; ++i)
    drivers.push_back({"A" + std::to_string(i), "a" + std::to_string(i) + "@x.com",
                       std::to_string(700000 + i), "TA" + std::to_string(i), nullptr});
  std::string addr;
  auto server = vorel::test::StartPeerOnLoopback(
      TALK_SERVER_PATH,
      [&](const std::string& aAddr) {
        std::vector<std::string> args{"--address", aAddr, "--login-box-now", "--sync-times"};
        for (const auto& d : drivers) {
          args.push_back("--user");
          args.push_back("talkid=" + d.TalkId + ";userid=" + d.Email + ";authnum=" + d.Num);
        }
        return args;
      },
      addr);
  if (!server) Fail("no talk server");

  for (auto& d : drivers) {
    d.Proc = std::make_unique<PeerProcess>();
    if (!d.Proc->StartWithInput(SESSION_DRIVER_PATH,
                                {"--home", (root / d.Name).string(), "--server", addr}, kPatience))
      Fail("no driver " + d.Name);
    d.Cmd("login " + d.Email + " " + d.Num);
    d.Wait("ACTIVE");
  }
  TDriver& b = drivers[0];
  for (size_t i = 1; i < drivers.size(); ++i) {
    drivers[i].Cmd("open b one TB#b@x.com");
    drivers[i].Wait("ROOM b TB#b@x.com");
  }
  int expected = 0;

  // Single messages.
  Phase("single messages");
  TDriver& a = drivers[1];
  for (int i = 1; i <= single; ++i) {
    a.Cmd("send b single " + std::to_string(i));
    b.Cmd("wait-msgs " + std::to_string(++expected));
    b.Wait("MSGS " + std::to_string(expected));
  }
  const auto singleSent = a.Times("QUEUED ", 2);
  const TFigures one = Latencies(singleSent, b.Times("STORED ", 2));

  // B's page queries (the server prints one line for each).
  const auto bQueries = [&] {
    size_t n = 0;
    for (const auto& l : server->Lines()) n += l.rfind("SYNC im TB ", 0) == 0;
    return n;
  };

  // A steady stream: 200 messages/s in all.
  Phase("stream");
  const size_t queriesBefore = bQueries();
  const double perSender = 200.0 / senders;
  const int perSenderCount = static_cast<int>(perSender * streamSeconds);
  for (size_t i = 1; i < drivers.size(); ++i)
    drivers[i].Cmd("stream b " + std::to_string(perSenderCount) + " " + std::to_string(perSender) +
                   " stream-");
  expected += perSenderCount * senders;
  b.Cmd("wait-msgs " + std::to_string(expected));
  b.Wait("MSGS " + std::to_string(expected));
  std::map<std::string, int64_t> streamSent;
  for (size_t i = 1; i < drivers.size(); ++i)
    for (const auto& e : drivers[i].Times("QUEUED ", 2))
      if (i != 1 || !singleSent.count(e.first)) streamSent.insert(e);
  const TFigures stream = Latencies(streamSent, b.Times("STORED ", 2));
  const size_t streamQueries = bQueries() - queriesBefore;

  // Catching up: B's program ends while the backlog waits.
  Phase("backlog");
  b.Cmd("quit");
  b.Wait("BYE");
  b.Proc->WaitExit(60s);
  const int perBacklog = backlog / senders;
  std::map<std::string, int64_t> before;
  for (size_t i = 1; i < drivers.size(); ++i) {
    for (const auto& e : drivers[i].Times("QUEUED ", 2)) before.insert(e);
    drivers[i].Cmd("stream b " + std::to_string(perBacklog) + " 0 waiting-");
  }
  for (size_t i = 1; i < drivers.size(); ++i) {
    const int mine = (i == 1 ? single : 0) + perSenderCount + perBacklog;
    drivers[i].Cmd("wait-sent " + std::to_string(mine));
    drivers[i].Wait("SENT-ALL " + std::to_string(mine));
  }
  expected += perBacklog * senders;
  // The senders' part is done: they end before B returns, so that their
  // idle looks (each driver scans its database every 10 ms) do not share
  // the two cores with B's catch-up. Their QUEUED lines stay readable.
  for (size_t i = 1; i < drivers.size(); ++i) drivers[i].Cmd("quit");
  for (size_t i = 1; i < drivers.size(); ++i) {
    drivers[i].Wait("BYE");
    drivers[i].Proc->WaitExit(60s);
  }
  b.Proc = std::make_unique<PeerProcess>();
  const int64_t launched = NowMicros();
  if (!b.Proc->StartWithInput(SESSION_DRIVER_PATH,
                              {"--home", (root / b.Name).string(), "--server", addr}, kPatience))
    Fail("B does not start again");
  // Only the stored times count here (the end-to-end tests check the texts):
  // B's driver learns of stored messages from the session's events, as the
  // chat list does, and reads them only then, neither decrypting nor
  // hashing: no look of its own takes the two cores from the sync.
  b.Cmd("stored-hash off");
  Phase("catching up");
  const size_t serverLinesBefore = server->Lines().size();
  const int64_t cpuAtResume = ProcessCpuMicros(b.Proc->Pid());
  const int64_t back = NowMicros();
  b.Cmd("resume b@x.com");
  b.Cmd("wait-msgs " + std::to_string(expected));
  b.Wait("MSGS " + std::to_string(expected));
  const int64_t catchUpCpu = ProcessCpuMicros(b.Proc->Pid()) - cpuAtResume;
  int64_t last = back;
  std::map<std::string, int64_t> backlogSent;
  for (size_t i = 1; i < drivers.size(); ++i)
    for (const auto& e : Only(drivers[i].Times("QUEUED ", 2), before)) backlogSent.insert(e);
  const auto stored = b.Times("STORED ", 2);
  int64_t first = INT64_MAX;
  for (const auto& e : backlogSent)
    if (auto it = stored.find(e.first); it != stored.end()) {
      last = std::max(last, it->second);
      first = std::min(first, it->second);
    }
  const double catchUp =
      last > back ? static_cast<double>(backlogSent.size()) / ((last - back) / 1e6) : 0;
  // The sync alone, without the start: the messages B found stored after
  // its first look that found any, over the time from that look to the last.
  size_t afterFirst = 0;
  for (const auto& e : backlogSent)
    if (auto it = stored.find(e.first); it != stored.end() && it->second > first) ++afterFirst;
  const double syncPhase = first != INT64_MAX && last > first
                               ? static_cast<double>(afterFirst) / ((last - first) / 1e6)
                               : 0;

  // The server's arrival of B's first sync query after the resume.
  int64_t firstQuery = INT64_MAX;
  {
    const auto lines = server->Lines();
    for (size_t i = serverLinesBefore; i < lines.size(); ++i) {
      const auto w = vorel::test::SplitWords(lines[i]);
      if (w.size() >= 6 && w[0] == "SYNC" && w[2] == "TB" && w[w.size() - 2] == "at") {
        firstQuery = std::stoll(w.back());
        break;
      }
    }
  }
  const auto rateFrom = [&](int64_t aStart) {
    return aStart != INT64_MAX && last > aStart
               ? static_cast<double>(backlogSent.size()) / ((last - aStart) / 1e6)
               : 0.0;
  };
  const double fromLaunch = rateFrom(launched), fromQuery = rateFrom(firstQuery);

  b.Cmd("quit");
  b.Proc->WaitExit(60s);
  server->Stop();

  const double ceiling = RawInsertRate(static_cast<int>(backlogSent.size()));
  std::printf("session delivery over loopback (A's send to B's stored message)\n");
  std::printf("  single messages      n=%-6zu median %7.2f ms  p99 %7.2f ms  (goal < 10 / < 50)\n",
              one.Count, one.Median, one.P99);
  std::printf(
      "  stream 200 msg/s, %d senders  n=%-6zu median %7.2f ms  p99 %7.2f ms  (goal < 10 / < 50)\n",
      senders, stream.Count, stream.Median, stream.P99);
  std::printf("    (B's sync page queries during the stream: %zu, %.2f a message)\n", streamQueries,
              stream.Count ? static_cast<double>(streamQueries) / stream.Count : 0.0);
  const auto ratio = [&](double aRate) { return ceiling > 0 ? aRate / ceiling : 0.0; };
  const auto ms = [&](int64_t aFrom, int64_t aTo) {
    return aFrom == INT64_MAX || aTo == INT64_MAX ? 0.0 : (aTo - aFrom) / 1000.0;
  };
  std::printf("  catching up %zu waiting: %9.0f msg/s from B's resume (goal >= 15000)\n",
              backlogSent.size(), catchUp);
  std::printf(
      "    (B's launch to its resume %.1f ms; resume to its first sync query %.1f ms, to its first"
      " stored message %.1f ms, to its last %.1f ms)\n",
      ms(launched, back), ms(back, firstQuery), ms(back, first), ms(back, last));
  std::printf("  raw insert ceiling, 1,000 a call: %9.0f msg/s\n", ceiling);
  std::printf("    ratio catch-up/ceiling %.2f  (%9.0f msg/s from B's resume)\n", ratio(catchUp),
              catchUp);
  std::printf("    from B's launch          %.2f  (%9.0f msg/s)\n", ratio(fromLaunch), fromLaunch);
  std::printf("    from B's first sync query %.2f (%9.0f msg/s)\n", ratio(fromQuery), fromQuery);
  if (!backlogSent.empty() && catchUpCpu > 0 && gCeilingCpuMicros > 0) {
    const double n = static_cast<double>(backlogSent.size());
    std::printf(
        "    processor time a message: B %.1f us (resume to last stored, all threads), ceiling"
        " %.1f us; ratio ceiling/B %.2f\n",
        catchUpCpu / n, gCeilingCpuMicros / n, static_cast<double>(gCeilingCpuMicros) / catchUpCpu);
  }
  if (syncPhase > 0)
    std::printf("    from its first stored message %.2f (%9.0f msg/s)\n", ratio(syncPhase),
                syncPhase);
  else
    std::printf("    (all of them reached B's chat list at once)\n");
  const bool ok = one.Count == static_cast<size_t>(single) &&
                  stream.Count == static_cast<size_t>(perSenderCount * senders) &&
                  backlogSent.size() == static_cast<size_t>(perBacklog * senders);
  if (!ok) Fail("messages went missing");
  return 0;
}

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "session_latency_bench: %s\n", e.what());
    return 1;
  }
}
