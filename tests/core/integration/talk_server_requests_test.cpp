// The talk server's answers to the session's direct requests, posted by hand
// through A's envelope: the domain policy of A's own domain only, notices to
// the organisation addressed to A's domain, profile updates of A's own
// profile, the add-on pass-through with the key the scripted service expects,
// forced results, and the arrival broadcast named by the bare talk id.
#include <gtest/gtest.h>

#include "comm/agents/agent.h"
#include "tests/core/integration/talk_session.h"
#include "tests/foundation/test_support.h"

namespace talk {
namespace {

using namespace talk::testing;

// Plays the session's direct requests against a real talk server process, one fresh server and one
// temporary store for each test. AsA posts a body through A's bound client, Result reduces the
// reply to its code, and the server's log lines confirm what it made of the request. Control
// scripts the server beforehand: a domain policy, a pass-through service or a forced result. Most
// tests first send a request that is accepted, then spoil one field at a time to see which code
// answers.
class TalkServerRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server has to start first: addr is filled in by this call, and SignedIn then writes it
    // into A's store as the talk host.
    server = StartTalkServer(addr);
    ASSERT_TRUE(server);
    a = std::make_unique<SignedIn>(dir.path().string() + "/a/", addr, kAccountA);
  }
  void TearDown() override {
    if (HasFailure())
      for (const auto& l : server->Lines()) std::printf("server: %s\n", l.c_str());
  }
  // One request as A, through A's envelope.
  std::optional<TJson> AsA(const std::string& aPath, const TJson& aBody) {
    // The body is sent just as the test wrote it, so a test can claim another sender or talk id in
    // it while the envelope stays A's. That mismatch is what several of the refusals below rest
    // on.
    TAgentRestClient client(addr, kApiPort, aPath);
    a->Setting->BindAgentClient(client);
    return client.Request(aBody);
  }
  void Control(const std::string& aPath, const TJson& aBody) {
    // This client is not bound to any account, so scripting requests travel without A's envelope.
    // The assertion only wants an answer and does not look at its code; if it fails it leaves this
    // helper, not the calling test.
    TAgentRestClient control(addr, kApiPort, aPath);
    ASSERT_TRUE(control.Request(aBody));
  }
  static int Result(const std::optional<TJson>& aReply) {
    // -1 stands for no reply as well as for a reply without "result", so neither can be mistaken
    // for a code the tests expect, such as 0, 1, 4 or 5.
    return aReply && aReply->contains("result") ? (*aReply)["result"].get<int>() : -1;
  }
  static TJson Policy(const std::string& aFrom, const std::string& aDomain) {
    return {{"cmd", "policy"}, {"from", aFrom}, {"stid", "SA"}, {"ver", 2}, {"domain", aDomain}};
  }

  vorel::test::TestDir dir{"talk_server_requests"};
  std::string addr;
  std::unique_ptr<vorel::test::PeerProcess> server;
  std::unique_ptr<SignedIn> a;
};

TEST_F(TalkServerRequests, DomainPolicyOfTheOwnDomainOnly) {
  auto reply = AsA("/talkex/getdomainpolicy", Policy(kA, "x.com"));
  EXPECT_EQ(Result(reply), 0);
  EXPECT_FALSE(reply->contains("policy"));  // none set

  // Compared as a whole further down, so the empty "pluginapps" must come back as an empty array,
  // not dropped or turned into null.
  const TJson policy = {{"uplimit", 50}, {"pluginapps", TJson::array()}};
  Control("/test/domainpolicy", {{"domain", "x.com"}, {"policy", policy}});
  reply = AsA("/talkex/getdomainpolicy", Policy(kA, "x.com"));
  EXPECT_EQ(Result(reply), 0);
  EXPECT_EQ((*reply)["policy"], policy);
  EXPECT_TRUE(server->WaitForLine("POLICY TA x.com 0"));

  // Another domain, somebody else's name, a forced result.
  EXPECT_EQ(Result(AsA("/talkex/getdomainpolicy", Policy(kA, "y.com"))), 5);
  EXPECT_EQ(Result(AsA("/talkex/getdomainpolicy", Policy(kB, "x.com"))), 5);
  // The forced code replaces the answer of the next request on that path only. The reply then
  // carries no policy although one is set for x.com, and the request after it gets 0 again.
  Control("/test/requestresult", {{"path", "/talkex/getdomainpolicy"}, {"code", 97}});
  reply = AsA("/talkex/getdomainpolicy", Policy(kA, "x.com"));
  EXPECT_EQ(Result(reply), 97);
  EXPECT_FALSE(reply->contains("policy"));
  EXPECT_EQ(Result(AsA("/talkex/getdomainpolicy", Policy(kA, "x.com"))), 0);  // used up
}

TEST_F(TalkServerRequests, NoticeToTheOrganisationIsAddressedToTheOwnDomain) {
  const auto notice = [](const std::string& aTo, const std::string& aBody, int aBcrp = 1) {
    return TJson{{"mcmd", "imsg"}, {"id", "N1"}, {"from", kA},    {"fromn", "A"},
                 {"stid", "SA"},   {"to", aTo},  {"ver", 2},      {"scmd", "bwr"},
                 {"type", "TEXT"}, {"rcnt", 0},  {"body", aBody}, {"bcrp", aBcrp}};
  };
  EXPECT_EQ(Result(AsA("/talkex/publicmsg", notice("*@x.com", "enc"))), 0);
  EXPECT_TRUE(server->WaitForLine("PUBLICMSG TA#a@x.com *@x.com N1 0"));
  // Each of these three differs from the accepted notice in one point: a foreign domain, an empty
  // body, and "bcrp" 0 instead of the default 1.
  EXPECT_EQ(Result(AsA("/talkex/publicmsg", notice("*@y.com", "enc"))), 5);
  EXPECT_EQ(Result(AsA("/talkex/publicmsg", notice("*@x.com", ""))), 5);
  EXPECT_EQ(Result(AsA("/talkex/publicmsg", notice("*@x.com", "plain", 0))), 5);
}

TEST_F(TalkServerRequests, ProfileUpdateOfTheOwnProfile) {
  const auto update = [](const std::string& aTalkId, const std::string& aUserId) {
    return TJson{{"cmd", "pru"},
                 {"talkid", aTalkId},
                 {"ver", 2},
                 {"body",
                  {{"pname", "A Kim"},
                   {"pnicname", ""},
                   {"ppicurl", "http://f/p"},
                   {"ptnail", "http://f/t"},
                   {"ppicver", 2},
                   {"pver", 5},
                   {"userid", aUserId},
                   {"telno", "010"},
                   {"poffice", {{"tel", "02"}, {"ext", "11"}}}}}};
  };
  EXPECT_EQ(Result(AsA("/talkex/publishprofile", update("TA", "a@x.com"))), 0);
  // The body is compared as text, so the order of the keys counts: it is the order in which update
  // lists them, not the alphabetical one.
  EXPECT_TRUE(server->WaitForLine(
      R"(PROFILE TA 0 {"pname":"A Kim","pnicname":"","ppicurl":"http://f/p","ptnail":"http://f/t",)"
      R"("ppicver":2,"pver":5,"userid":"a@x.com","telno":"010","poffice":{"tel":"02","ext":"11"}})"));
  // The talk id and the user id are checked separately: one wrong value is enough for a refusal
  // even when the other is A's own.
  EXPECT_EQ(Result(AsA("/talkex/publishprofile", update("TB", "a@x.com"))), 5);
  EXPECT_EQ(Result(AsA("/talkex/publishprofile", update("TA", "b@x.com"))), 5);
  Control("/test/requestresult", {{"path", "/talkex/publishprofile"}, {"code", 99}});
  EXPECT_EQ(Result(AsA("/talkex/publishprofile", update("TA", "a@x.com"))), 99);
  // The presence report still goes its own way.
  EXPECT_EQ(Result(AsA("/talkex/publishprofile",
                       {{"cmd", "sta"}, {"talkid", "TA"}, {"ver", 2}, {"body", 1}})),
            0);
  // The same path serves both kinds of request and "cmd" tells them apart; the 1 at the end is the
  // body of the "sta" request.
  EXPECT_TRUE(server->WaitForLine("PRESENCE TA 1"));
}

TEST_F(TalkServerRequests, PassThroughAnswersWithTheScriptedServiceForItsKey) {
  const std::string url = "http://va.example/auth";
  Control("/test/bypass", {{"url", url},
                           {"apikey", "K-1"},
                           {"reply", {{"result", 0}, {"data", {{"vaserverhost", "10.1.1.1"}}}}}});
  const auto bypass = [&](const std::string& aUrl, const std::string& aKey) {
    return TJson{{"talkid", kA},
                 {"url", aUrl},
                 {"method", "POST"},
                 {"head", TJson::object()},
                 {"content", {{"userid", "a@x.com"}, {"apikey", aKey}}}};
  };
  auto reply = AsA("/talkex/restbypass", bypass(url, "K-1"));
  EXPECT_EQ(Result(reply), 0);
  EXPECT_EQ((*reply)["data"]["vaserverhost"], "10.1.1.1");
  EXPECT_TRUE(server->WaitForLine("BYPASS POST " + url + " a@x.com apikey ok 0"));
  // The codes tell the causes apart: 1 for a known address with the wrong key, 4 for an address
  // nobody scripted, and 5 when the request itself is refused.
  EXPECT_EQ(Result(AsA("/talkex/restbypass", bypass(url, "K-2"))), 1);
  EXPECT_EQ(Result(AsA("/talkex/restbypass", bypass("http://other.example", "K-1"))), 4);
  TJson asB = bypass(url, "K-1");
  asB["talkid"] = kB;
  EXPECT_EQ(Result(AsA("/talkex/restbypass", asB)), 5);
  // "head" is an object: a strict service refuses null.
  TJson nullHead = bypass(url, "K-1");
  nullHead["head"] = nullptr;
  EXPECT_EQ(Result(AsA("/talkex/restbypass", nullHead)), 5);
}

TEST_F(TalkServerRequests, ArrivalBroadcastIsNamedByTheBareTalkId) {
  const auto arrival = [](const std::string& aFrom) {
    return TJson{{"mcmd", "bmsg"},   {"id", "BR-" + aFrom}, {"from", aFrom},
                 {"stid", "SA"},     {"to", "*"},           {"ver", 2},
                 {"scmd", "br"},     {"type", "TEXT"},      {"hashemail", "h1"},
                 {"hashtelno", "h2"}};
  };
  EXPECT_EQ(Result(AsA("/talkex/publishmsg", arrival("TA"))), 0);
  EXPECT_TRUE(server->WaitForLine("MSG STORED BR-TA * al 1 notified 0 br TEXT \"\""));
  EXPECT_EQ(Result(AsA("/talkex/publishmsg", arrival("TB"))), 5);
}

}  // namespace
}  // namespace talk
