// Publishing and synchronising against the loopback talk server's message
// endpoints: A publishes to B, B's sync stores every message exactly once
// across pages and across syncs cut short between two pages; the profile
// sync moves the right baselines.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "comm/msg_pub_agent.h"
#include "comm/msg_sync_agent.h"
#include "comm/profile_sync_agent.h"
#include "comm/sync_profile_parser.h"
#include "core/db_mgr.h"
#include "core/sync_msg_parser.h"
#include "foundation/ini_file.h"
#include "foundation/main_thread.h"
#include "tests/core/db_test_util.h"
#include "tests/support/peer_process.h"

namespace talk {
namespace {

using namespace std::chrono_literals;
using testing::EnvCapture;
using testing::TempDir;

constexpr int kPort = 7088;
constexpr const char* kA = "TA#a@x.com";
constexpr const char* kB = "TB#b@x.com";

class BRooms : public ISyncChatRoomMgr {
 public:
  std::string MyTalkUserId() const override { return kB; }
  std::string MyUserName() const override { return "B"; }
};

class SyncE2E : public ::testing::Test {
 public:
  void SetUp() override {
    server = vorel::test::StartPeerOnLoopback(
        TALK_MSG_SERVER_PATH,
        [](const std::string& aAddr) {
          return std::vector<std::string>{"--address",           aAddr,    "--port",
                                          std::to_string(kPort), "--page", "100"};
        },
        addr);
    ASSERT_TRUE(server);
  }

  template <class T>
  void Fast(T& aAgent) {
    // A failed request would rest 10 to 20 s; here a failure is a test
    // failure, so the rest only needs to be short.
    aAgent.FWaits.FailRestBase = 10ms;
    aAgent.FWaits.FailRestSpread = 10ms;
  }

  // A publishes aCount messages to B; every one must come back sent.
  void PublishFromA(int aCount) {
    TClientMsgPubAgent pub(addr, kPort, "/talkex/publishmsg");
    Fast(pub);
    pub.FTalkID = "TA";
    pub.FUserID = "a@x.com";
    pub.FStID = "SA";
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

  int64_t Count(TDbMgr& aDb, const std::string& aSql) {
    TDbQuery q(aDb.SqlConn());
    q.SetSQL(aSql);
    q.Open();
    return q.FieldByName("n").AsLargeInt();
  }

  vorel::THandPumpedInvoker main;
  std::string addr;
  std::unique_ptr<vorel::test::PeerProcess> server;
};

// One sync run of B. aOnPage sees the page number (from 1) after the parser
// stored it and answers whether the page counts as stored.
struct BSync {
  BSync(SyncE2E& aTest, const std::string& aAddr, const std::string& aFolder, TDbMgr& aDb,
        BRooms& aRooms)
      : agent(aAddr, kPort, "/talkex/requestmsgsync") {
    aTest.Fast(agent);
    agent.FTalkID = "TB";
    agent.FUserID = "b@x.com";
    agent.FStID = "SB";
    agent.setSettingFilePath(aFolder);
    agent.FOnSyncIMMsgParse = [this, &aDb, &aRooms](TMsgSyncAgtStatus& aStatus, TJson& aPage) {
      if (!aStatus.ParserObj)
        aStatus.ParserObj = std::make_unique<TSyncMsgParser>("SB", aDb, aRooms);
      auto& parser = static_cast<TSyncMsgParser&>(*aStatus.ParserObj);
      const bool stored = parser.addPrivateSyncMsg(aPage, aStatus.IsRestoreSyncMode);
      const int n = ++pages;
      return stored && (!OnPage || OnPage(n));
    };
    agent.FOnWorkComplete = [this](TAgtReqStatus&, bool aIsIMSync) {
      if (aIsIMSync) completions++;
    };
  }
  // The worker calls back into the members below: stop it first.
  ~BSync() { agent.SetActive(false); }
  TClientMsgSyncAgent agent;
  std::function<bool(int)> OnPage;
  std::atomic<int> pages{0};
  int completions = 0;
};

TEST_F(SyncE2E, ThousandMessagesStoredOnceAcrossPagesAndCutSyncs) {
  PublishFromA(1000);

  TempDir dir;
  EnvCapture env;
  TDbMgr db(dir.Path(), "TB", "uuid-b", false, "b@x.com", env.Env());
  ASSERT_TRUE(db.doDBSchemaCheckAndRecovery());
  BRooms rooms;
  const std::string ini = dir.Path() + "msgsync.ini";

  // Run 1: the process dies on page 4 after the database committed it but
  // before the position was written.
  {
    BSync b(*this, addr, dir.Path(), db, rooms);
    b.OnPage = [](int n) { return n < 4; };
    b.agent.SetActive(true);
    b.agent.requestSync("im");
    ASSERT_TRUE(main.PumpUntil([&] { return b.completions == 1; }, 60s));
    EXPECT_EQ(b.agent.LastPrivSeq(), 300);
  }
  EXPECT_EQ(vorel::TIniFile(ini).ReadString("MsgSyncAgent", "LastPrivSeq", ""), "300");
  EXPECT_EQ(Count(db, "select count(*) as n from talkmsg"), 400);

  // Run 2: killed between two pages (the agent is freed while it pages).
  {
    BSync b(*this, addr, dir.Path(), db, rooms);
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
  const int64_t afterKill = vorel::TIniFile(ini).ReadInt64("MsgSyncAgent", "LastPrivSeq", -1);
  EXPECT_EQ(afterKill, 500);

  // Run 3: the login knows an older position; the file's stands.
  {
    BSync b(*this, addr, dir.Path(), db, rooms);
    b.agent.SetLastPrivSeq(100);
    b.agent.SetActive(true);
    EXPECT_EQ(b.agent.LastPrivSeq(), afterKill);
    b.agent.requestSync("im");
    ASSERT_TRUE(main.PumpUntil([&] { return b.completions == 1; }, 60s));
  }
  EXPECT_EQ(vorel::TIniFile(ini).ReadString("MsgSyncAgent", "LastPrivSeq", ""), "1000");
  EXPECT_EQ(Count(db, "select count(*) as n from talkmsg"), 1000);
  EXPECT_EQ(Count(db, "select count(distinct tm_msgid) as n from talkmsg where tr_roomid = '" +
                          std::string(kA) + "'"),
            1000);
  auto last = db.getMsgByMsgId("A-001000");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->contains("date"));  // the server's stamp
}

TEST_F(SyncE2E, ProfileSyncTypesMoveTheirBaselines) {
  TAgentRestClient control(addr, kPort, "/test/setprofile");
  ASSERT_TRUE(control.Request(TJson{{"ftalkid", "12"}, {"name", "Lee"}}));
  ASSERT_TRUE(control.Request(TJson{{"ftalkid", "15"}, {"name", "Park"}}));
  TAgentRestClient state(addr, kPort, "/test/setstate");
  ASSERT_TRUE(state.Request(TJson{{"talkid", "12"}, {"state", 3}}));

  TempDir dir;
  TClientProfileSyncAgent agent(addr, kPort, "/talkex/requestprofsync");
  Fast(agent);
  agent.FTalkID = "TB";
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
