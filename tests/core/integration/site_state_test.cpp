// The talk server keeps what a site keeps across a restart (--data): the
// sessions it handed out and the message boxes, read through the talk API as
// a device reads them. A state file that is missing, cut short or of another
// form starts an empty site with a line that says so; the file is set aside,
// never overwritten, and the server never fails to start over it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "comm/agents/agent.h"
#include "tests/core/integration/talk_session.h"
#include "tests/foundation/test_support.h"

namespace talk {
namespace {

using namespace talk::testing;
using namespace std::chrono_literals;

std::string ReadAll(const std::filesystem::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const std::filesystem::path& aPath, const std::string& aText) {
  std::ofstream(aPath, std::ios::binary) << aText;
}

TJson Msg(const std::string& aId) {
  return {{"mcmd", "imsg"}, {"id", aId},      {"from", kA},      {"fromn", "A"},
          {"stid", "SA"},   {"to", kB},       {"ton", "B"},      {"ver", 2},
          {"scmd", "wr"},   {"type", "TEXT"}, {"body", "hello"}, {"rcnt", 1}};
}

class SiteState : public ::testing::Test {
 protected:
  void SetUp() override {
    address = vorel::test::LoopbackAddress();
    data = dir.path() / "site";
  }
  void TearDown() override {
    if (HasFailure() && server)
      for (const auto& l : server->Lines()) std::printf("server: %s\n", l.c_str());
    if (server) server->Stop();
  }
  // The server on this test's address with the state folder; aSessions:
  // A's and B's sessions given on the command line as well.
  bool Start(bool aSessions) {
    if (server) server->Stop();
    server = std::make_unique<vorel::test::PeerProcess>();
    std::vector<std::string> args = {"--address", address, "--control", "--data", data.string()};
    if (aSessions)
      for (const Account* acc : {&kAccountA, &kAccountB})
        args.insert(args.end(), {"--session", acc->SessionArg()});
    return server->Start(TALK_SERVER_PATH, args);
  }
  // A request through the account's envelope; its "result" (97: the
  // session is refused), -1 without an answer.
  std::optional<TJson> As(const Account& aAcc, const std::string& aPath, const TJson& aBody) {
    SignedIn me((dir.path() / aAcc.TalkId).string() + "/", address, aAcc);
    TAgentRestClient client(address, kApiPort, aPath);
    me.Setting->BindAgentClient(client);
    return client.Request(aBody);
  }
  static int Result(const std::optional<TJson>& aReply) {
    return aReply && aReply->contains("result") ? (*aReply)["result"].get<int>() : -1;
  }
  // B's box after aSeq, as B's device pages it.
  std::optional<TJson> SyncB(int64_t aSeq) {
    return As(kAccountB, "/talkex/requestmsgsync",
              {{"tbl", "im"}, {"talkid", "TB"}, {"seq", aSeq}});
  }
  void Control(const std::string& aPath, const TJson& aBody) {
    TAgentRestClient control(address, kApiPort, aPath);
    ASSERT_TRUE(control.Request(aBody));
  }
  std::string StateLine() const {
    for (const auto& l : server->Lines())
      if (l.rfind("STATE ", 0) == 0) return l;
    return {};
  }

  vorel::test::TestDir dir{"site_state"};
  std::string address;
  std::filesystem::path data;
  std::unique_ptr<vorel::test::PeerProcess> server;
};

TEST_F(SiteState, SessionsAndBoxesOutliveARestart) {
  ASSERT_TRUE(Start(true));
  EXPECT_EQ(StateLine(), "STATE NEW " + (data / "talk_server.json").string());
  ASSERT_EQ(Result(As(kAccountA, "/talkex/publishmsg", Msg("M1"))), 0);
  ASSERT_EQ(Result(As(kAccountA, "/talkex/publishmsg", Msg("M2"))), 0);

  // Started again without the sessions on its command line: the devices'
  // stored logins are still good, and B's box holds what it held.
  ASSERT_TRUE(Start(false));
  EXPECT_EQ(StateLine(),
            "STATE LOADED " + (data / "talk_server.json").string() + " sessions 2 boxes 2");
  auto page = SyncB(0);
  ASSERT_EQ(Result(page), 0);
  ASSERT_EQ((*page)["msglist"].size(), 2u);
  EXPECT_EQ((*page)["msglist"][0]["id"], "M1");
  TJson second = Msg("M2");
  second["date"] = (*page)["msglist"][1]["date"];  // stamped by the server
  EXPECT_EQ((*page)["msglist"][1], second);
  EXPECT_EQ((*page)["seq"], 2);
  // The numbers go on from where they were.
  ASSERT_EQ(Result(As(kAccountA, "/talkex/publishmsg", Msg("M3"))), 0);
  EXPECT_TRUE(server->WaitFor([](const std::vector<std::string>& aLines) {
    for (const auto& l : aLines)
      if (l.rfind("MSG STORED M3 TB im 3 ", 0) == 0) return true;
    return false;
  }));

  // A session the site revoked stays refused after a restart; the other
  // stays good.
  Control("/test/revoke", {{"talkid", "TA"}});
  EXPECT_TRUE(server->WaitForLine("REVOKED TA SA"));
  EXPECT_EQ(Result(As(kAccountA, "/talkex/publishmsg", Msg("M4"))),
            TAgentRestClient::cUnauthorizedResult);
  ASSERT_TRUE(Start(false));
  EXPECT_EQ(Result(As(kAccountA, "/talkex/publishmsg", Msg("M5"))),
            TAgentRestClient::cUnauthorizedResult);
  page = SyncB(2);
  ASSERT_EQ(Result(page), 0);
  ASSERT_EQ((*page)["msglist"].size(), 1u);
  EXPECT_EQ((*page)["msglist"][0]["id"], "M3");
  // The file holds session keys: the owner's alone.
  using std::filesystem::perms;
  const perms mode = std::filesystem::status(data / "talk_server.json").permissions();
  EXPECT_EQ(mode & (perms::group_all | perms::others_all), perms::none);
}

// What a file holds when the server starts, and how the server takes it: the
// whole file or nothing.
TEST_F(SiteState, AnUnreadableStateFileStartsAnEmptySite) {
  const TJson session = {{"talkid", "TA"},
                         {"userid", "a@x.com"},
                         {"stid", "SA"},
                         {"sesskey", kAccountA.Key},
                         {"ticket", "TKA"}};
  const TJson box = {{"box", "TB/im"},
                     {"last", 7},
                     {"messages", TJson::array({{{"seq", 7}, {"msg", Msg("M7")}}})}};
  const auto doc = [&](const TJson& aSessions, const TJson& aBoxes) {
    return TJson{{"format", 1}, {"sessions", aSessions}, {"boxes", aBoxes}}.dump();
  };
  const std::string good = doc(TJson::array({session}), TJson::array({box}));
  const auto withFiles = [&](const std::string& aToken) {
    TJson d = TJson::parse(good);
    d["files"] = {{"next", 1},
                  {"files", TJson::array({{{"token", aToken},
                                           {"msgid", "M7"},
                                           {"name", "a.txt"},
                                           {"size", 1},
                                           {"filetype", 0}}})},
                  {"thumbs", TJson::array()}};
    return d.dump();
  };
  TJson noKey = session;
  noKey.erase("sesskey");
  TJson noUser = session;
  noUser["userid"] = "";
  TJson backwards = box;
  backwards["messages"] =
      TJson::array({{{"seq", 5}, {"msg", Msg("M5")}}, {{"seq", 4}, {"msg", Msg("M4")}}});
  TJson beyond = box;
  beyond["last"] = 6;
  TJson textLast = box;
  textLast["last"] = "7";
  const struct {
    const char* name;
    std::optional<std::string> file;  // none: no file
    const char* line;                 // the start of the STATE line
    // A's publish: 0 from a file taken whole, 97 (unknown session) else;
    // a session that names no user is known, but a message "from" A's
    // user is not its own (5).
    int publish = -2;
  } rows[] = {
      {"good", good, "STATE LOADED"},
      {"missing", std::nullopt, "STATE NEW"},
      {"empty", "", "STATE UNREADABLE"},
      {"cut short", good.substr(0, good.size() / 2), "STATE UNREADABLE"},
      {"binary", std::string("\x00\xff\x13\x37", 4), "STATE UNREADABLE"},
      {"array", "[]", "STATE UNREADABLE"},
      {"other format", TJson{{"format", 2}, {"sessions", TJson::array()}}.dump(),
       "STATE UNREADABLE"},
      {"format as text", TJson{{"format", "1"}}.dump(), "STATE UNREADABLE"},
      {"session without key", doc(TJson::array({session, noKey}), TJson::array()),
       "STATE UNREADABLE"},
      // A session given on the command line may name no user.
      {"session without user id", doc(TJson::array({noUser}), TJson::array({box})), "STATE LOADED",
       5},
      {"session list no array", doc(session, TJson::array()), "STATE UNREADABLE"},
      {"no boxes", TJson{{"format", 1}, {"sessions", TJson::array({session})}}.dump(),
       "STATE UNREADABLE"},
      {"numbers backwards", doc(TJson::array({session}), TJson::array({backwards})),
       "STATE UNREADABLE"},
      {"number beyond the last", doc(TJson::array({session}), TJson::array({beyond})),
       "STATE UNREADABLE"},
      {"last as text", doc(TJson::array({session}), TJson::array({textLast})), "STATE UNREADABLE"},
      {"box twice", doc(TJson::array({session}), TJson::array({box, box})), "STATE UNREADABLE"},
      {"file token with a path", withFiles("../../etc/passwd"), "STATE UNREADABLE"},
      {"files kept", withFiles("F1abc"), "STATE LOADED"},
  };
  server = std::make_unique<vorel::test::PeerProcess>();
  const std::filesystem::path file = data / "talk_server.json";
  const std::filesystem::path aside = data / "talk_server.json.unreadable";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    server->Stop();  // it writes its state as it ends
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    if (r.file) WriteAll(file, *r.file);
    ASSERT_TRUE(Start(false)) << "the server did not start";
    EXPECT_EQ(StateLine().rfind(std::string(r.line) + " " + file.string(), 0), 0u) << StateLine();
    const bool loaded = std::string(r.line) == "STATE LOADED";
    // A's session and B's message only from a file taken whole.
    EXPECT_EQ(Result(As(kAccountA, "/talkex/publishmsg", Msg("N1"))),
              r.publish != -2 ? r.publish
              : loaded        ? 0
                              : TAgentRestClient::cUnauthorizedResult);
    if (std::string(r.line) == "STATE UNREADABLE") {
      // Set aside byte for byte; the site writes a new file of its own.
      EXPECT_EQ(ReadAll(aside), *r.file);
      Control("/test/revoke", {{"talkid", "TX"}});
      ASSERT_TRUE(server->WaitForLine("REVOKED TX -"));
      ASSERT_TRUE(Start(false));
      EXPECT_EQ(StateLine(), "STATE LOADED " + file.string() + " sessions 0 boxes 0");
      EXPECT_EQ(ReadAll(aside), *r.file);
    } else {
      EXPECT_FALSE(std::filesystem::exists(aside));
    }
  }
}

// A state folder the server cannot make: it says so and does not start,
// rather than run a site that forgets.
TEST_F(SiteState, AStateFolderThatCannotBeMadeIsSaid) {
  WriteAll(dir.path() / "plain", "a file, not a folder");
  data = dir.path() / "plain" / "site";
  EXPECT_FALSE(Start(false));
  EXPECT_TRUE(server->WaitFor([](const std::vector<std::string>& aLines) {
    for (const auto& l : aLines)
      if (l.rfind("STATE FOLDER FAILED cannot make ", 0) == 0) return true;
    return false;
  }));
}

}  // namespace
}  // namespace talk
