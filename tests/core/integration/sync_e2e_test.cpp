// Publishing and synchronising against the loopback talk server's message
// endpoints: A publishes to B, B's sync stores every message exactly once
// across pages, across syncs cut short between two pages and across sync
// processes killed with SIGKILL; the profile sync moves the right baselines.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

#include "comm/agents/msg_pub_agent.h"
#include "comm/agents/msg_sync_agent.h"
#include "comm/agents/profile_sync_agent.h"
#include "comm/agents/sync_profile_parser.h"
#include "core/db/db_mgr.h"
#include "core/sync/private_sync_store.h"
#include "foundation/text/ini_file.h"
#include "tests/core/db/db_test_util.h"
#include "tests/core/integration/talk_session.h"
#include "tests/foundation/wait_until.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

using namespace std::chrono_literals;
using namespace talk::testing;

constexpr int kPort = kApiPort;

class SyncE2E : public ::testing::Test {
 public:
  void SetUp() override {
    server = StartTalkServer(addr);
    ASSERT_TRUE(server);
    a = std::make_unique<SignedIn>(home.Path() + "a/", addr, kAccountA);
    b = std::make_unique<SignedIn>(home.Path() + "b/", addr, kAccountB);
  }

  // A publishes aCount messages to B; every one must come back sent.
  void PublishFromA(int aCount) {
    TClientMsgPubAgent pub(addr, kPort, "/talkex/publishmsg");
    a->Bind(pub);
    int ok = 0, failed = 0;
    std::atomic<int> updates{0};
    pub.FOnWorkComplete = [&](TAgtReqStatus& aStatus, bool) {
      (aStatus.FWorkResult ? ok : failed)++;
    };
    pub.FOnMsgPublishingUpdate = [&](const TJson& aJson) {
      if (aJson.contains("date")) updates++;
    };
    pub.SetActive(true);
    for (int i = 1; i <= aCount; ++i) {
      char id[32];
      std::snprintf(id, sizeof id, "A-%06d", i);
      TJson m = {{"mcmd", "imsg"},
                 {"id", id},
                 {"from", kA},
                 {"fromn", "A"},
                 {"stid", "SA"},
                 {"to", kB},
                 {"ton", "B"},
                 {"ver", 2},
                 {"scmd", "wr"},
                 {"type", "TEXT"},
                 {"body", std::string("message ") + id},
                 {"attach", ""},
                 {"attachsz", 0},
                 {"rcnt", 1},
                 {"rmid", kA}};
      pub.RequestMsg(std::make_unique<TAgtReqData>(std::move(m)));
    }
    ASSERT_TRUE(main.PumpUntil([&] { return ok + failed == aCount; }, 120s));
    EXPECT_EQ(ok, aCount);
    EXPECT_EQ(updates.load(), aCount);
  }

  vorel::THandPumpedInvoker main;
  ScratchDb home;  // the accounts' stores
  std::string addr;
  std::unique_ptr<vorel::test::PeerProcess> server;
  std::unique_ptr<SignedIn> a, b;
};

// One sync run of B. Each list of messages that the agent hands over (one
// commit) gets a number from 1: BeforeStore sees it before the parser stores
// the list, OnPage after, and answers whether the list counts as stored.
struct BSync {
  BSync(SyncE2E& aTest, const std::string& aAddr, const std::string& aFolder, TDbMgr& aDb,
        BRooms& aRooms)
      : agent(aAddr, kPort, "/talkex/requestmsgsync") {
    aTest.b->Bind(agent);
    agent.setSettingFilePath(aFolder);
    // As the session stores; each commit numbered around the session's store.
    BindPrivateSyncStore(agent, "SB", aDb, aRooms);
    agent.FOnSyncIMPreparedParse = [this, store = std::move(agent.FOnSyncIMPreparedParse)](
                                       TMsgSyncAgtStatus& aStatus,
                                       std::vector<std::unique_ptr<TSyncParserObject>>& aPages) {
      const int n = ++pages;
      if (BeforeStore) BeforeStore(n);
      const bool stored = store(aStatus, aPages);
      return stored && (!OnPage || OnPage(n));
    };
    agent.FOnWorkComplete = [this](TAgtReqStatus&, bool aIsIMSync) {
      if (aIsIMSync) completions++;
    };
    agent.FOnMakeDurable = [this, durable = std::move(agent.FOnMakeDurable)] {
      durableCalls++;
      return Durable ? Durable() : durable();
    };
  }
  // The worker calls back into the members below: stop it first.
  ~BSync() { agent.SetActive(false); }
  // In place of the log's sync to disk when set. Before the agent: its
  // destructor writes the positions through FOnMakeDurable.
  std::function<bool()> Durable;
  std::atomic<int> durableCalls{0};
  TClientMsgSyncAgent agent;
  std::function<void(int)> BeforeStore;
  std::function<bool(int)> OnPage;
  std::atomic<int> pages{0};
  int completions = 0;
};

TEST_F(SyncE2E, ThousandMessagesStoredOnceAcrossPagesAndCutSyncs) {
  PublishFromA(1000);

  ScratchDb dir(kDbAccountB);
  ASSERT_TRUE(dir.Open());
  TDbMgr& db = *dir.db;
  BRooms rooms;
  const std::string ini = dir.Path() + "msgsync.ini";

  // Runs 1 and 2 store one page of 100 a commit, so that they stop at a
  // known page. Run 1: the process dies on page 4 after the database
  // committed it but before the position was written.
  {
    BSync b(*this, addr, dir.Path(), db, rooms);
    b.agent.FSyncLimits.BatchMessages = 100;
    b.OnPage = [](int n) { return n < 4; };
    b.agent.SetActive(true);
    b.agent.requestSync("im");
    ASSERT_TRUE(main.PumpUntil([&] { return b.completions == 1; }, 60s));
    EXPECT_EQ(b.agent.LastPrivSeq(), 300);
  }
  EXPECT_EQ(vorel::TIniFile(ini).ReadString("MsgSyncAgent", "LastPrivSeq", ""), "300");
  EXPECT_EQ(CountRows(db, "select count(*) as n from talkmsg"), 400);

  // Run 2: killed between two pages (the agent is freed while it pages).
  {
    BSync b(*this, addr, dir.Path(), db, rooms);
    b.agent.FSyncLimits.BatchMessages = 100;
    std::atomic<bool> kill{false};
    b.OnPage = [&](int n) {
      if (n == 2) {
        // Hold the page until the kill has begun, so that the worker is
        // stopped right after it.
        kill = true;
        for (int i = 0; i < 10000 && b.agent.Active(); ++i) std::this_thread::sleep_for(1ms);
      }
      return true;
    };
    b.agent.SetActive(true);
    EXPECT_EQ(b.agent.LastPrivSeq(), 300);  // from the file
    b.agent.requestSync("im");
    ASSERT_TRUE(main.PumpUntil([&] { return kill.load(); }, 60s));
  }
  // The position names every list committed before the worker stopped: list
  // 2, or list 3 as well when the worker took it before it saw the stop
  // (the agent reads as inactive a moment before its worker is told to end).
  // Either way the file names exactly what is stored.
  const int64_t afterKill = vorel::TIniFile(ini).ReadInt64("MsgSyncAgent", "LastPrivSeq", -1);
  EXPECT_TRUE(afterKill == 500 || afterKill == 600) << afterKill;
  EXPECT_EQ(CountRows(db, "select count(*) as n from talkmsg"), afterKill);

  // Run 3: the login knows an older position; the file's stands. The pages
  // that arrive while a list is stored share a commit.
  {
    BSync b(*this, addr, dir.Path(), db, rooms);
    b.agent.SetLastPrivSeq(100);
    b.agent.SetActive(true);
    EXPECT_EQ(b.agent.LastPrivSeq(), afterKill);
    b.agent.requestSync("im");
    ASSERT_TRUE(main.PumpUntil([&] { return b.completions == 1; }, 60s));
  }
  EXPECT_EQ(vorel::TIniFile(ini).ReadString("MsgSyncAgent", "LastPrivSeq", ""), "1000");
  EXPECT_EQ(CountRows(db, "select count(*) as n from talkmsg"), 1000);
  EXPECT_EQ(CountRows(db, "select count(distinct tm_msgid) as n from talkmsg where tr_roomid = '" +
                              std::string(kA) + "'"),
            1000);
  auto last = db.getMsgByMsgId("A-001000");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->contains("date"));  // the server's stamp
}

// The position file during a sync of lists of 100: written after the
// request's first commit, then as often as the limit lets it, and at the end.
// At list n (committed, its position not yet moved) the file holds what the
// last write saw. The file is written at most once in PositionWriteEvery
// (the worker's first write at once), on a thread beside the worker, and
// after the stored messages are on disk; the worker's stop writes what is
// left. A log that cannot go to disk keeps every position out of the file.
// The write beside the worker names the position at the time it runs: list
// 2 waits for it here, so that it names list 1's end.
TEST_F(SyncE2E, PositionFileIsWrittenAtMostAsOftenAsSetAndOnlyOverDurableMessages) {
  PublishFromA(1000);
  struct Case {
    const char* Name;
    std::chrono::milliseconds Every;
    bool Durable;
    const char* AtList3;       // the file's position at list 3
    const char* AtCompletion;  // when the request's completion arrives
    const char* AfterStop;     // once the agent is inactive
  };
  const Case cases[] = {
      {"after every commit", 0ms, true, "200", "1000", "1000"},
      {"at most once an hour", std::chrono::hours(1), true, "100", "100", "1000"},
      {"the log does not reach the disk", 0ms, false, "<none>", "<none>", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDb dir(kDbAccountB);
    ASSERT_TRUE(dir.Open());
    BRooms rooms;
    const std::string ini = dir.Path() + "msgsync.ini";
    const auto filePos = [&] {
      return vorel::TIniFile(ini).ReadString("MsgSyncAgent", "LastPrivSeq", "<none>");
    };
    std::string atList3;
    {
      BSync b(*this, addr, dir.Path(), *dir.db, rooms);
      b.agent.FSyncLimits.BatchMessages = 100;
      b.agent.FSyncLimits.PositionWriteEvery = c.Every;
      if (!c.Durable) b.Durable = [] { return false; };
      // The hourly write after list 1 runs beside the worker, and none comes
      // after it until the stop.
      std::atomic<bool> firstWriteLanded{c.Every == 0ms};
      b.BeforeStore = [&](int n) {
        if (n == 2 && !firstWriteLanded)
          firstWriteLanded = vorel::WaitUntilTrue([&] { return filePos() != "<none>"; }, 60s);
      };
      b.OnPage = [&](int n) {
        if (n == 3) atList3 = filePos();
        return true;
      };
      b.agent.SetActive(true);
      b.agent.requestSync("im");
      ASSERT_TRUE(main.PumpUntil([&] { return b.completions == 1; }, 60s));
      EXPECT_TRUE(firstWriteLanded.load());
      EXPECT_EQ(filePos(), c.AtCompletion);
      EXPECT_EQ(b.agent.LastPrivSeq(), 1000);
      b.agent.SetActive(false);
      EXPECT_EQ(filePos(), c.AfterStop);
      EXPECT_GE(b.durableCalls.load(), 1);
    }
    EXPECT_EQ(atList3, c.AtList3);
    EXPECT_EQ(CountRows(*dir.db, "select count(*) as n from talkmsg"), 1000);
  }
}

// The server loses its messages while B's position is past all it then
// holds (it went back to a backup with 10 of B's 40 messages, and 21 new ones
// came after): B's sync from 40 is answered "result" 2 with the box's end,
// B syncs the box again from its start at once, in restore mode, and gets
// every message the server holds; the 10 it had stay once.
TEST_F(SyncE2E, AServerBehindUsIsSyncedAgainFromItsStart) {
  PublishFromA(40);
  ScratchDb dir(kDbAccountB);
  ASSERT_TRUE(dir.Open());
  TDbMgr& db = *dir.db;
  BRooms rooms;
  const std::string ini = dir.Path() + "msgsync.ini";
  const auto rows = [&](const char* aWhere) {
    return CountRows(db, std::string("select count(*) as n from talkmsg where ") + aWhere);
  };
  {
    BSync b(*this, addr, dir.Path(), db, rooms);
    std::vector<bool> restore;  // each completion's restore mode
    std::vector<int> codes;     // and its "result" when not 0
    b.agent.FOnWorkComplete = [&](TAgtReqStatus* aStatus, bool) {
      auto* st = dynamic_cast<TMsgSyncAgtStatus*>(aStatus);
      restore.push_back(st && st->IsRestoreSyncMode);
      codes.push_back(st ? st->FWorkErrCode : -1);
      b.completions++;
    };
    b.agent.SetActive(true);
    b.agent.requestSync("im");
    ASSERT_TRUE(main.PumpUntil([&] { return b.completions == 1; }, 60s));
    ASSERT_EQ(b.agent.LastPrivSeq(), 40);
    ASSERT_EQ(rows("tm_msgid like 'A-%'"), 40);

    TAgentRestClient reset(addr, kPort, "/test/reset");
    ASSERT_TRUE(reset.Request(TJson::object()));
    PublishFromA(10);  // A-000001..A-000010 again, as the backup holds them
    TAgentRestClient fill(addr, kPort, "/test/fill");
    ASSERT_TRUE(fill.Request(TJson{{"from", kA}, {"to", kB}, {"count", 21}, {"prefix", "N"}}));

    b.agent.requestSync("im");
    ASSERT_TRUE(main.PumpUntil([&] { return b.completions == 3; }, 60s))
        << "position " << b.agent.LastPrivSeq();
    EXPECT_EQ(b.agent.LastPrivSeq(), 31);
    EXPECT_EQ(codes, (std::vector<int>{-1, 2, -1}));
    EXPECT_EQ(restore, (std::vector<bool>{false, false, true}));
  }
  EXPECT_EQ(vorel::TIniFile(ini).ReadString("MsgSyncAgent", "LastPrivSeq", ""), "31");
  EXPECT_EQ(rows("tm_msgid like 'N%'"), 21);
  EXPECT_EQ(rows("tm_msgid like 'A-%'"), 40);
  EXPECT_EQ(CountRows(db, "select count(distinct tm_msgid) as n from talkmsg"), 61);
  // The query after the rewind went from the box's start.
  EXPECT_TRUE(server->WaitFor([](const std::vector<std::string>& aLines) {
    const std::vector<std::string> want = {"RESET messages", "SYNC im TB 40",
                                           "SYNC im TB -1 restore"};
    size_t at = 0;
    for (const std::string& l : aLines)
      if (at < want.size() && l == want[at]) ++at;
    return at == want.size();
  }));
}

// How a sync process dies in the kill tests: by its own SIGKILL at a point of
// its choosing, or by the parent's at whatever point it has reached.
enum class ESyncKill { BeforeFirstCommit, BetweenCommitAndPosition, FromOutside };

// The child's side: B's sync into aDir's database, stored in lists of at most
// 300 messages (so at least four commits for 1,000), dying as aKill says.
// Never returns; an exit code says how it went wrong.
[[noreturn]] void RunSyncUntilKilled(SyncE2E& aTest, ScratchDb& aDir, BRooms& aRooms,
                                     ESyncKill aKill, int aProgressFd) {
  try {
    std::unique_ptr<TDbMgr> db = aDir.Make();
    if (!db->doDBSchemaCheckAndRecovery()) ::_exit(11);
    BSync b(aTest, aTest.addr, aDir.Path(), *db, aRooms);
    b.agent.FSyncLimits.BatchMessages = 300;
    b.BeforeStore = [aKill](int n) {
      if (aKill == ESyncKill::BeforeFirstCommit && n == 1) ::kill(::getpid(), SIGKILL);
    };
    const std::string ini = aDir.Path() + "msgsync.ini";
    b.OnPage = [aKill, aProgressFd, &ini](int n) {
      // List 2 is committed and its position not written yet. List 1's
      // position goes to the file beside the worker: the kill waits for it.
      if (aKill == ESyncKill::BetweenCommitAndPosition && n == 2) {
        if (!vorel::WaitUntilTrue(
                [&] {
                  return vorel::TIniFile(ini).ReadInt64("MsgSyncAgent", "LastPrivSeq", -1) >= 0;
                },
                60s))
          ::_exit(15);
        ::kill(::getpid(), SIGKILL);
      }
      const char one = 1;
      if (aKill == ESyncKill::FromOutside && ::write(aProgressFd, &one, 1) != 1) ::_exit(14);
      return true;
    };
    b.agent.SetActive(true);
    b.agent.requestSync("im");
    if (!aTest.main.PumpUntil([&] { return b.completions == 1; }, 60s)) ::_exit(12);
    // The parent's kill may come after the end.
    if (aKill == ESyncKill::FromOutside)
      for (;;) ::pause();
    ::_exit(10);  // ran to the end without dying
  } catch (...) {
    ::_exit(13);
  }
}

// A child process that is killed and reaped whatever happens to the test.
struct SyncChild {
  explicit SyncChild(pid_t aPid) : Pid(aPid) {}
  ~SyncChild() {
    if (Pid <= 0) return;
    ::kill(Pid, SIGKILL);
    int st = 0;
    ::waitpid(Pid, &st, 0);
  }
  // Its wait status once it has ended (at most 120 s).
  std::optional<int> Wait() {
    for (int i = 0; i < 12000; ++i) {
      int st = 0;
      const pid_t r = ::waitpid(Pid, &st, WNOHANG);
      if (r == Pid) {
        Pid = -1;
        return st;
      }
      if (r < 0) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  pid_t Pid;
};

TEST_F(SyncE2E, SigkilledSyncLosesNoMessageAndStoresNoneTwice) {
  PublishFromA(1000);
  struct Case {
    const char* Name;
    ESyncKill Kill;
  };
  const Case cases[] = {
      {"before the first commit", ESyncKill::BeforeFirstCommit},
      {"between a commit and its position", ESyncKill::BetweenCommitAndPosition},
      {"from outside, after three commits", ESyncKill::FromOutside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDb dir(kDbAccountB);
    BRooms rooms;
    const std::string ini = dir.Path() + "msgsync.ini";
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(progress[0]);
      RunSyncUntilKilled(*this, dir, rooms, c.Kill, progress[1]);
    }
    SyncChild child(pid);
    ::close(progress[1]);
    if (c.Kill == ESyncKill::FromOutside) {
      // Wherever the child is after its third commit: storing, writing the
      // position, fetching.
      char buf[3];
      size_t got = 0;
      while (got < sizeof buf) {
        const ssize_t r = ::read(progress[0], buf + got, sizeof buf - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      EXPECT_EQ(got, sizeof buf);
      ::kill(pid, SIGKILL);
    }
    ::close(progress[0]);
    const std::optional<int> st = child.Wait();
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGKILL)
        << "exit code " << (WIFEXITED(*st) ? WEXITSTATUS(*st) : -1);

    // What the killed process left: every message up to the written position
    // is stored (message n has sequence n).
    const int64_t pos = vorel::TIniFile(ini).ReadInt64("MsgSyncAgent", "LastPrivSeq", -1);
    ASSERT_TRUE(dir.Open());
    const int64_t rows = CountRows(*dir.db, "select count(*) as n from talkmsg");
    EXPECT_GE(rows, pos);
    switch (c.Kill) {
      case ESyncKill::BeforeFirstCommit:
        EXPECT_EQ(pos, -1);
        EXPECT_EQ(rows, 0);
        break;
      case ESyncKill::BetweenCommitAndPosition:
        EXPECT_GE(pos, 100);   // the first list's end
        EXPECT_GT(rows, pos);  // the second list, committed, not positioned
        break;
      case ESyncKill::FromOutside:
        EXPECT_GE(rows, 300);
        break;
    }

    // The next sync fetches from the written position: every message once.
    {
      BSync b(*this, addr, dir.Path(), *dir.db, rooms);
      b.agent.SetActive(true);
      EXPECT_EQ(b.agent.LastPrivSeq(), pos);
      b.agent.requestSync("im");
      // As long as the position moves, the sync is under way: a loaded
      // machine slows it, and only a sync that stops moving fails.
      for (int64_t seen = b.agent.LastPrivSeq(); b.completions != 1; seen = b.agent.LastPrivSeq()) {
        ASSERT_TRUE(main.PumpUntil(
            [&] { return b.completions == 1 || b.agent.LastPrivSeq() != seen; }, 30s))
            << "the sync stopped at " << seen;
      }
    }
    EXPECT_EQ(vorel::TIniFile(ini).ReadString("MsgSyncAgent", "LastPrivSeq", ""), "1000");
    EXPECT_EQ(CountRows(*dir.db, "select count(*) as n from talkmsg"), 1000);
    EXPECT_EQ(CountRows(*dir.db, "select count(distinct tm_msgid) as n from talkmsg"), 1000);
  }
}

TEST_F(SyncE2E, ProfileSyncTypesMoveTheirBaselines) {
  TAgentRestClient control(addr, kPort, "/test/setprofile");
  ASSERT_TRUE(control.Request(TJson{{"ftalkid", "12"}, {"name", "Lee"}}));
  ASSERT_TRUE(control.Request(TJson{{"ftalkid", "15"}, {"name", "Park"}}));
  TAgentRestClient state(addr, kPort, "/test/setstate");
  ASSERT_TRUE(state.Request(TJson{{"talkid", "12"}, {"state", 3}}));

  ScratchDb dir;
  TClientProfileSyncAgent agent(addr, kPort, "/talkex/requestprofsync");
  b->Bind(agent);
  agent.setSettingFilePath(dir.Path());
  agent.FOnSyncProfileParse = [](TProfileSyncAgtStatus& aStatus, const TJson* aProfiles,
                                 const std::string& aStates) {
    if (!aStatus.ParserObj) aStatus.ParserObj = std::make_unique<TSyncProfileParser>(kB, "SB");
    static_cast<TSyncProfileParser&>(*aStatus.ParserObj).addSyncProfile(aProfiles, aStates);
  };
  std::vector<std::string> profiles, states;
  int done = 0;
  agent.FOnWorkComplete = [&](TAgtReqStatus& aStatus, bool) {
    auto& st = static_cast<TProfileSyncAgtStatus&>(aStatus);
    profiles.clear();
    states.clear();
    if (auto* p = static_cast<TSyncProfileParser*>(st.ParserObj.get())) {
      for (const auto& e : p->ProfileList) profiles.push_back(e.first);
      for (const auto& e : p->StatusList) states.push_back(e.first);
    }
    done++;
  };
  agent.SetActive(true);
  const std::string def = TClientProfileSyncAgent::kDefaultDate;
  auto run = [&](ESyncType aType) {
    const int before = done;
    agent.requestSync("pa", aType, "");
    return main.PumpUntil([&] { return done == before + 1; }, 30s);
  };
  ASSERT_TRUE(run(stAll));
  EXPECT_EQ(profiles, (std::vector<std::string>{"12", "15"}));
  EXPECT_EQ(agent.LastDomProfDate(), def);  // type 0 moves neither
  EXPECT_EQ(agent.LastDomStaDate(), def);

  ASSERT_TRUE(run(stProfileOnly));
  const std::string profToken = agent.LastDomProfDate();
  EXPECT_NE(profToken, def);
  EXPECT_EQ(agent.LastDomStaDate(), def);

  ASSERT_TRUE(run(stStateOnly));
  EXPECT_EQ(states, (std::vector<std::string>{"12"}));
  EXPECT_NE(agent.LastDomStaDate(), def);
  EXPECT_EQ(agent.LastDomProfDate(), profToken);

  // Only what changed after the baseline comes next time.
  ASSERT_TRUE(control.Request(TJson{{"ftalkid", "16"}, {"name", "Choi"}}));
  ASSERT_TRUE(run(stProfileOnly));
  EXPECT_EQ(profiles, (std::vector<std::string>{"16"}));
  EXPECT_EQ(vorel::TIniFile(dir.Path() + "profilesync.ini")
                .ReadString("ProfileSyncAgent", "LastDomProfDate", ""),
            agent.LastDomProfDate());
}

}  // namespace
}  // namespace talk

namespace talk {
namespace {

class PublishE2E : public SyncE2E {
 public:
  void SetUp() override {
    SyncE2E::SetUp();
    pub = std::make_unique<TClientMsgPubAgent>(addr, kPort, "/talkex/publishmsg");
    a->Bind(*pub);
    pub->FPubWaits.UploadWait = 300ms;
    pub->FOnWorkComplete = [this](TAgtReqStatus& aStatus, bool) {
      auto& st = static_cast<TMsgPubAgtStatus&>(aStatus);
      results.push_back(st.FMsgID + ":" + (st.FWorkResult ? "ok" : st.FWorkErrMsg) + ":" +
                        std::to_string(st.FWorkErrCode));
    };
    pub->FOnMsgPublishingUpdate = [this](const TJson& aJson) { published.push_back(aJson); };
  }
  void TearDown() override { pub.reset(); }

  static TJson Msg(const std::string& aId) {
    return {{"mcmd", "imsg"},  {"id", aId}, {"from", kA},   {"stid", "SA"},
            {"to", kB},        {"ver", 2},  {"scmd", "wr"}, {"type", "BIN"},
            {"body", "f.txt"}, {"rcnt", 1}, {"rmid", kA}};
  }
  bool WaitResults(size_t aCount) {
    return main.PumpUntil([&] { return results.size() >= aCount; }, 30s);
  }
  void ForceReply(const TJson& aReply) {
    TAgentRestClient control(addr, kPort, "/test/publishreply");
    ASSERT_TRUE(control.Request(aReply));
  }

  std::unique_ptr<TClientMsgPubAgent> pub;
  std::vector<std::string> results;
  std::vector<TJson> published;
};

TEST_F(PublishE2E, OnlyResultZeroWithADateIsSent) {
  ForceReply({{"result", 5}, {"date", "2024-03-01 10:00:00.000"}});  // refused, dated
  ForceReply({{"result", 0}});                                       // no date
  ForceReply({{"date", "2024-03-01 10:00:00.000"}});                 // no result
  ForceReply({{"result", 99}});
  ForceReply({{"result", 97}});
  pub->SetActive(true);
  for (const char* id : {"m1", "m2", "m3", "m4", "m5", "m6"})
    pub->RequestMsg(std::make_unique<TAgtReqData>(Msg(id)));
  ASSERT_TRUE(WaitResults(6));
  EXPECT_EQ(results, (std::vector<std::string>{
                         "m1:Msg Publish Failed.:-1", "m2:Msg Publish Failed.:-1",
                         "m3:Msg Publish Failed.:-1", "m4:Protocol Version Dismatched.:99",
                         "m5:Unauthorized:97", "m6:ok:-1"}));
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["id"], "m6");
  EXPECT_EQ(published[0].items().begin().key(), "mcmd");
  EXPECT_EQ((--published[0].end()).key(), "date");  // appended last
}

TEST_F(PublishE2E, LateUploadResultsAreDroppedAndTheWaitGoesOn) {
  std::thread uploader;
  pub->FOnFileUploadCallBack = [&](const TFileUploadRequest& aReq) {
    const std::string msgId = aReq.MsgID;
    if (uploader.joinable()) uploader.join();
    // The upload agent's thread: a late result of an earlier upload first,
    // then this message's own (only for "u1"; "u2" never gets one).
    uploader = std::thread([this, msgId] {
      pub->FileUploadThreadNotify({"stale-" + msgId, "http://files/stale", true});
      if (msgId == "u1") {
        std::this_thread::sleep_for(20ms);
        pub->FileUploadThreadNotify({msgId, "http://files/" + msgId, true});
      }
    });
  };
  pub->SetActive(true);
  pub->RequestMsg(std::make_unique<TMsgPubAgtReqData>(Msg("u1"), "/tmp/f.txt", "", ""));
  pub->RequestMsg(std::make_unique<TMsgPubAgtReqData>(Msg("u2"), "/tmp/f.txt", "", ""));
  pub->RequestMsg(std::make_unique<TAgtReqData>(Msg("u3")));
  ASSERT_TRUE(WaitResults(3));
  if (uploader.joinable()) uploader.join();
  EXPECT_EQ(results,
            (std::vector<std::string>{"u1:ok:-1", "u2:File upload failed.:-1", "u3:ok:-1"}));
  ASSERT_GE(published.size(), 1u);
  EXPECT_EQ(published[0]["fileurl"], "http://files/u1");
}

TEST_F(PublishE2E, DeactivationEndsAnUploadWait) {
  pub->FPubWaits.UploadWait = 60s;
  std::atomic<bool> asked{false};
  pub->FOnFileUploadCallBack = [&](const TFileUploadRequest&) { asked = true; };
  pub->SetActive(true);
  pub->RequestMsg(std::make_unique<TMsgPubAgtReqData>(Msg("w1"), "/tmp/f.txt", "", ""));
  ASSERT_TRUE(main.PumpUntil([&] { return asked.load(); }, 30s));
  const auto start = std::chrono::steady_clock::now();
  pub->SetActive(false);  // joins the worker: must not sit out the 60 s
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace talk
