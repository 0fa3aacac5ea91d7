// Whole sessions end to end: two session drivers (each a process with its own
// device login, database and notification channel) talk through the loopback
// talk server. Every message A sends must be stored on B exactly once, in the
// order A sent it, and read back as A wrote it (a secret room's under the key
// the two agreed on), across B signing out for half of them and across B
// killed with SIGKILL in the middle of catching up or of a stream. Each driver
// is the program's session manager with a recording main window.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/core/db/db_test_util.h"
#include "tests/support/peer_process.h"
#include "tests/support/session_driver/driver_protocol.h"

namespace talk {
namespace {

using namespace std::chrono_literals;
using vorel::test::PeerProcess;

constexpr auto kPatience = 180s;  // an upper bound for a stuck peer, not a speed
constexpr const char* kNumA = "482915";
constexpr const char* kNumB = "731604";
constexpr const char* kA = "TA#a@x.com";
constexpr const char* kB = "TB#b@x.com";

bool StartsWith(const std::string& aText, const std::string& aPrefix) {
  return aText.compare(0, aPrefix.size(), aPrefix) == 0;
}

// One session driver on its own home folder; started again on the same
// folder it is the same device.
class Driver {
 public:
  Driver(std::string aHome, std::string aAddr) : FHome(std::move(aHome)), FAddr(std::move(aAddr)) {}

  bool Start() {
    proc = std::make_unique<PeerProcess>();
    return proc->StartWithInput(SESSION_DRIVER_PATH, {"--home", FHome, "--server", FAddr},
                                kPatience);
  }
  void Cmd(const std::string& aLine) { EXPECT_TRUE(proc->Send(aLine)) << aLine; }
  bool WaitLine(const std::string& aLine) { return proc->WaitForLine(aLine, kPatience); }
  // The first line that starts with aPrefix, once printed; empty on time-out.
  std::string WaitPrefix(const std::string& aPrefix) {
    std::string found;
    proc->WaitFor(
        [&](const std::vector<std::string>& aLines) {
          for (const auto& l : aLines)
            if (StartsWith(l, aPrefix)) return found = l, true;
          return false;
        },
        kPatience);
    return found;
  }
  std::vector<std::string> LinesWith(const std::string& aPrefix) const {
    std::vector<std::string> out;
    for (auto& l : proc->Lines())
      if (StartsWith(l, aPrefix)) out.push_back(l);
    return out;
  }
  // Opens a room and answers its id.
  std::string Open(const std::string& aAlias, const std::string& aKind, const std::string& aPeer) {
    Cmd("open " + aAlias + " " + aKind + " " + aPeer);
    const std::string line = WaitPrefix("ROOM " + aAlias + " ");
    return line.empty() ? "" : line.substr(line.rfind(' ') + 1);
  }
  void Kill() {
    ::kill(proc->Pid(), SIGKILL);
    proc->Stop();
  }

  std::unique_ptr<PeerProcess> proc;

 private:
  std::string FHome, FAddr;
};

// A's sends, room by room in the order A made them: (message id, hash of the
// text) from A's QUEUED lines and the texts A's streams made.
using TSent = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

class SessionDriverE2E : public ::testing::Test {
 protected:
  // The talk server with A and B as users of the gateway; aPage messages a
  // sync page. aHomes: a folder below the test's for A's and B's homes.
  void StartServer(int aPage, const std::string& aHomes = "") {
    FStreams.clear();
    sent.clear();
    server = vorel::test::StartPeerOnLoopback(
        TALK_SERVER_PATH,
        [aPage](const std::string& aAddr) {
          return std::vector<std::string>{"--address",
                                          aAddr,
                                          "--page",
                                          std::to_string(aPage),
                                          "--login-box-now",
                                          "--user",
                                          std::string("talkid=TA;userid=a@x.com;authnum=") + kNumA,
                                          "--user",
                                          std::string("talkid=TB;userid=b@x.com;authnum=") + kNumB};
        },
        addr);
    ASSERT_TRUE(server);
    a = std::make_unique<Driver>(home.Path() + aHomes + "a", addr);
    b = std::make_unique<Driver>(home.Path() + aHomes + "b", addr);
  }
  void TearDown() override {
    if (HasFailure() && server)
      for (Driver* d : {a.get(), b.get()})
        if (d && d->proc) {
          const auto lines = d->proc->Lines();
          const size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
          for (size_t i = from; i < lines.size(); ++i)
            std::printf("%s: %s\n", d == a.get() ? "A" : "B", lines[i].c_str());
        }
    if (HasFailure() && server) {
      const auto lines = server->Lines();
      for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
        std::printf("server: %.200s\n", lines[i].c_str());
    }
  }

  // The device login with the number the gateway mailed, then the contacts.
  void SignIn(Driver& aDriver, const std::string& aEmail, const std::string& aNum) {
    const size_t opens = ChannelsOpened();
    ASSERT_TRUE(aDriver.Start());
    // Known before the session starts, as a profile sync would bring them
    // (an invitation from somebody unknown is dropped).
    AddContacts(aDriver);
    aDriver.Cmd("login " + aEmail + " " + aNum);
    ASSERT_TRUE(server->WaitForLine("MAIL " + aEmail + " " + aNum, kPatience));
    ASSERT_TRUE(aDriver.WaitLine("LOGIN 0"));
    ASSERT_TRUE(aDriver.WaitLine("ACTIVE"));
    ASSERT_TRUE(WaitChannelOpened(opens));
  }
  void Resume(Driver& aDriver, const std::string& aEmail, int& aHave) {
    const size_t opens = ChannelsOpened();
    ASSERT_TRUE(aDriver.Start());
    AddContacts(aDriver);
    aDriver.Cmd("resume " + aEmail);
    const std::string have = aDriver.WaitPrefix("HAVE ");
    ASSERT_FALSE(have.empty());
    aHave = std::stoi(have.substr(5));
    ASSERT_TRUE(aDriver.WaitLine("ACTIVE"));
    ASSERT_TRUE(WaitChannelOpened(opens));
  }
  // A session is active before its notification channel is open: the
  // server hands a notification only to an open channel, so a test that
  // has the other user act at once waits for the channel first.
  size_t ChannelsOpened() const {
    size_t n = 0;
    for (const std::string& line : server->Lines()) n += line.rfind("WS OPEN ", 0) == 0;
    return n;
  }
  bool WaitChannelOpened(size_t aBefore) {
    return server->WaitFor(
        [aBefore](const std::vector<std::string>& aLines) {
          size_t n = 0;
          for (const std::string& line : aLines) n += line.rfind("WS OPEN ", 0) == 0;
          return n > aBefore;
        },
        kPatience);
  }
  // Ends a driver as a user quits; a sanitizer report makes the exit code non-zero.
  static void Quit(Driver& aDriver) {
    aDriver.Cmd("quit");
    EXPECT_TRUE(aDriver.WaitLine("BYE"));
    EXPECT_EQ(aDriver.proc->WaitExit(kPatience), 0);
  }
  static void AddContacts(Driver& aDriver) {
    aDriver.Cmd("contact TA a@x.com A");
    aDriver.Cmd("contact TB b@x.com B");
  }

  // A streams aCount messages "<prefix>000001".. into a room, aPerSecond a
  // second (0: as fast as it can); adds them to `sent` once A queued them
  // all (A's QUEUED lines give the ids).
  void Stream(const std::string& aAlias, const std::string& aRoomId, int aCount,
              const std::string& aPrefix, int aPerSecond = 0) {
    FStreams.push_back({aRoomId, aPrefix, aCount});
    a->Cmd("stream " + aAlias + " " + std::to_string(aCount) + " " + std::to_string(aPerSecond) +
           " " + aPrefix);
  }
  // Waits until A's sends completed, all of them sent; fills `sent`.
  void WaitSent(int aTotal) {
    a->Cmd("wait-sent " + std::to_string(aTotal));
    ASSERT_TRUE(a->WaitLine("SENT-ALL " + std::to_string(aTotal)));
    EXPECT_TRUE(a->LinesWith("SENT ").size() == static_cast<size_t>(aTotal));
    for (const auto& l : a->LinesWith("SENT ")) EXPECT_EQ(l.substr(l.rfind(' ') + 1), "OK") << l;
    // Each room's QUEUED lines in order; the streams into it in the order
    // they were asked for give the texts.
    std::map<std::string, std::vector<std::string>> ids;
    for (const auto& l : a->LinesWith("QUEUED ")) {
      const auto w = vorel::test::SplitWords(l);
      ids[w[1]].push_back(w[2]);
    }
    sent.clear();
    std::map<std::string, size_t> used;
    for (const auto& s : FStreams)
      for (int n = 1; n <= s.Count; ++n) {
        size_t& i = used[s.RoomId];
        ASSERT_LT(i, ids[s.RoomId].size());
        sent[s.RoomId].emplace_back(ids[s.RoomId][i++],
                                    vorel::test::TextHash(vorel::test::StreamText(s.Prefix, n)));
      }
  }

  // B's room id of A's room.
  static std::string OnB(const std::string& aRoomOnA) { return aRoomOnA == kB ? kA : aRoomOnA; }

  // B's database holds exactly what A sent, room by room, in order, each
  // readable as A wrote it.
  void ExpectDumpEqualsSent(Driver& aB) {
    for (const auto& [roomOnA, list] : sent) {
      const std::string room = OnB(roomOnA);
      aB.Cmd("dump " + room);
      ASSERT_TRUE(aB.WaitLine("DUMP-END " + room + " " + std::to_string(list.size())))
          << room << ": " << aB.WaitPrefix("DUMP-END " + room);
      std::vector<std::pair<std::string, std::string>> dumped;
      for (const auto& l : aB.LinesWith("DUMP " + room + " ")) {
        const auto w = vorel::test::SplitWords(l);
        dumped.emplace_back(w[3], w[4]);
      }
      // A driver dumps a room once per test.
      EXPECT_EQ(dumped, list) << room;
    }
  }

  // The STORED lines of one run of B: no message twice; per room in A's
  // order; each text as A wrote it.
  void ExpectStoredLinesInOrder(Driver& aB, size_t aExpected) {
    std::map<std::string, std::vector<vorel::test::TStoredLine>> byRoom;
    std::set<std::string> ids;
    size_t count = 0;
    for (const auto& l : aB.LinesWith("STORED ")) {
      vorel::test::TStoredLine s;
      ASSERT_TRUE(vorel::test::ParseStored(l, s)) << l;
      EXPECT_TRUE(ids.insert(s.MsgId).second) << "stored twice: " << l;
      byRoom[s.RoomId].push_back(s);
      ++count;
    }
    EXPECT_EQ(count, aExpected);
    for (const auto& [roomOnA, list] : sent) {
      const auto& got = byRoom[OnB(roomOnA)];
      // The lines of this run are the tail of what A sent into the room.
      ASSERT_LE(got.size(), list.size());
      const size_t skip = list.size() - got.size();
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].MsgId, list[skip + i].first) << roomOnA << " #" << i;
        EXPECT_EQ(got[i].Hash, list[skip + i].second) << roomOnA << " #" << i;
        EXPECT_EQ(got[i].Seq, static_cast<int64_t>(skip + i + 1));
      }
    }
  }

  struct TStream {
    std::string RoomId, Prefix;
    int Count;
  };

  testing::ScratchDb home;
  std::string addr;
  std::unique_ptr<PeerProcess> server;
  std::unique_ptr<Driver> a, b;
  TSent sent;

 private:
  std::vector<TStream> FStreams;
};

TEST_F(SessionDriverE2E, ThousandMessagesInThreeKindsOfRoomWithBOfflineForHalf) {
  StartServer(100);
  SignIn(*a, "a@x.com", kNumA);
  SignIn(*b, "b@x.com", kNumB);
  const std::string one = a->Open("one", "one", kB);
  const std::string grp = a->Open("grp", "group", kB);
  const std::string sec = a->Open("sec", "secret", kB);
  ASSERT_EQ(one, kB);
  ASSERT_TRUE(StartsWith(grp, "RM$TA"));
  ASSERT_TRUE(StartsWith(sec, "SM$TA"));
  // B accepts the invitation; both hold the room key before anyone writes.
  ASSERT_TRUE(b->WaitLine(std::string("INVITE ") + sec + " " + kA));
  ASSERT_TRUE(a->WaitLine("KEY " + sec));
  ASSERT_TRUE(b->WaitLine("KEY " + sec));

  // B online.
  Stream("one", one, 167, "one-a-");
  Stream("grp", grp, 167, "grp-a-");
  Stream("sec", sec, 166, "sec-a-");
  WaitSent(500);
  b->Cmd("wait-msgs 500");
  ASSERT_TRUE(b->WaitLine("MSGS 500"));

  // B's program ends: the server keeps the rest until B is back.
  Quit(*b);
  Stream("one", one, 166, "one-b-");
  Stream("grp", grp, 167, "grp-b-");
  Stream("sec", sec, 167, "sec-b-");
  WaitSent(1000);
  int have = -1;
  Resume(*b, "b@x.com", have);
  EXPECT_EQ(have, 500);
  b->Cmd("wait-msgs 1000");
  ASSERT_TRUE(b->WaitLine("MSGS 1000"));

  ExpectStoredLinesInOrder(*b, 500);
  ExpectDumpEqualsSent(*b);
  Quit(*a);
  Quit(*b);
}

TEST_F(SessionDriverE2E, BKilledWhileCatchingUpLosesNothingAndStoresNothingTwice) {
  // Small pages: catching up takes many requests, so the kill lands in the
  // middle of them.
  StartServer(20);
  SignIn(*a, "a@x.com", kNumA);
  SignIn(*b, "b@x.com", kNumB);
  const std::string one = a->Open("one", "one", kB);
  const std::string grp = a->Open("grp", "group", kB);
  Quit(*b);

  constexpr int kTotal = 2000;
  Stream("one", one, kTotal / 2, "one-");
  Stream("grp", grp, kTotal / 2, "grp-");
  WaitSent(kTotal);

  // B starts catching up and dies with the first stored message in sight.
  int have = -1;
  Resume(*b, "b@x.com", have);
  EXPECT_EQ(have, 0);
  ASSERT_FALSE(b->WaitPrefix("STORED ").empty());
  b->Kill();

  // Started again, B takes up where its database and sync position stand.
  Resume(*b, "b@x.com", have);
  RecordProperty("stored_before_kill", have);
  std::printf("B had stored %d of %d messages when it was killed\n", have, kTotal);
  EXPECT_GE(have, 1);
  b->Cmd("wait-msgs " + std::to_string(kTotal));
  ASSERT_TRUE(b->WaitLine("MSGS " + std::to_string(kTotal)));
  ExpectStoredLinesInOrder(*b, static_cast<size_t>(kTotal - have));
  ExpectDumpEqualsSent(*b);
  Quit(*a);
  Quit(*b);
}

TEST_F(SessionDriverE2E, BKilledAtRandomPointsOfAStreamLosesNothingAndStoresNothingTwice) {
  StartServer(100);
  SignIn(*a, "a@x.com", kNumA);
  SignIn(*b, "b@x.com", kNumB);
  const std::string one = a->Open("one", "one", kB);
  const std::string grp = a->Open("grp", "group", kB);

  // A steady stream into two rooms while B is online: B's syncs are single
  // pages of a message or a few, each its own commit and position move.
  constexpr int kTotal = 900;
  Stream("one", one, kTotal / 2, "one-", 150);
  Stream("grp", grp, kTotal / 2, "grp-", 150);

  // B dies at random points of the stream: after a random number of
  // messages stored in each run, and is started again at once. What B had
  // stored (its STORED lines come from committed rows) is there after the
  // restart.
  const unsigned seed = std::random_device{}();
  RecordProperty("seed", static_cast<int>(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  int have = 0;
  for (int kill = 0; kill < 3; ++kill) {
    const size_t storedBefore = std::uniform_int_distribution<size_t>(1, 40)(rng);
    ASSERT_TRUE(b->proc->WaitFor(
        [&](const std::vector<std::string>& aLines) {
          return static_cast<size_t>(std::count_if(aLines.begin(), aLines.end(), [](auto& l) {
                   return StartsWith(l, "STORED ");
                 })) >= storedBefore;
        },
        kPatience));
    b->Kill();
    int had = -1;
    Resume(*b, "b@x.com", had);
    std::printf("killed after %zu stored in the run; B has %d after the restart\n", storedBefore,
                had);
    EXPECT_GE(had, have + static_cast<int>(storedBefore)) << "kill " << kill;
    have = had;
  }

  WaitSent(kTotal);
  b->Cmd("wait-msgs " + std::to_string(kTotal));
  ASSERT_TRUE(b->WaitLine("MSGS " + std::to_string(kTotal)));
  ExpectStoredLinesInOrder(*b, static_cast<size_t>(kTotal - have));
  ExpectDumpEqualsSent(*b);
  Quit(*a);
  Quit(*b);
}

// B's database is lost (an empty file) or unreadable (its first page
// overwritten) while B is away. B's next session (after one that fails on
// the unreadable file) starts with a new database and fetches every message
// again: the sync positions B kept would otherwise skip all of them. A device
// login again (whose positions say "from now") must not skip them either.
TEST_F(SessionDriverE2E, LostOrUnreadableDatabaseIsFilledAgainFromTheServer) {
  enum EDamage { dmEmpty, dmFirstPage };
  struct Case {
    const char* Name;
    EDamage Damage;
    bool SignInAgain;  // else the stored registration resumes
  };
  const Case cases[] = {
      {"empty", dmEmpty, false},
      {"firstpage", dmFirstPage, false},
      {"empty-signin", dmEmpty, true},
  };
  constexpr int kTotal = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    StartServer(100, std::string(c.Name) + "/");
    SignIn(*a, "a@x.com", kNumA);
    SignIn(*b, "b@x.com", kNumB);
    const std::string one = a->Open("one", "one", kB);
    Stream("one", one, kTotal, "one-");
    WaitSent(kTotal);
    b->Cmd("wait-msgs " + std::to_string(kTotal));
    ASSERT_TRUE(b->WaitLine("MSGS " + std::to_string(kTotal)));
    Quit(*b);

    std::string db;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home.Path() + c.Name + "/b"))
      if (e.path().filename() == "VorelTalkV2.db3") db = e.path().string();
    ASSERT_FALSE(db.empty());
    if (c.Damage == dmEmpty) {
      std::ofstream(db, std::ios::trunc | std::ios::binary);
    } else {
      std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
      const std::string junk(4096, '\x5a');
      f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }

    ASSERT_TRUE(b->Start());
    AddContacts(*b);
    const std::string start =
        c.SignInAgain ? "login b@x.com " + std::string(kNumB) : std::string("resume b@x.com");
    b->Cmd(start);
    if (c.Damage == dmFirstPage) {
      // The file is set aside and the session start fails; the next one
      // makes a new file.
      const std::string failed = b->WaitPrefix("ERROR ");
      EXPECT_NE(failed.find("[TLK-E01]"), std::string::npos) << failed;
      EXPECT_TRUE(std::filesystem::exists(db + ".crash"));
      b->Cmd(start);
    }
    ASSERT_EQ(b->WaitPrefix("HAVE "), "HAVE 0");
    ASSERT_TRUE(b->WaitLine("ACTIVE"));
    b->Cmd("wait-msgs " + std::to_string(kTotal));
    ASSERT_TRUE(b->WaitLine("MSGS " + std::to_string(kTotal)));
    ExpectDumpEqualsSent(*b);
    Quit(*a);
    Quit(*b);
  }
}

}  // namespace
}  // namespace talk
