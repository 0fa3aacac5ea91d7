// The agent REST client's 401 and resend rules, counted at the loopback peer,
// and an agent whose worker posts through it.
#include <gtest/gtest.h>

#include "comm/agents/agent.h"
#include "tests/comm/integration/http_peer_fixture.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

using namespace std::chrono_literals;

// Real HTTP posts go to a loopback peer whose replies are scripted in advance, and the tests
// compare both the JSON that comes back and the number of posts the peer saw. The first four tests
// call the client directly. The last two place it under an agent: Request queues the data, the
// worker thread pops and posts it, and the result reaches FOnWorkComplete while the test pumps the
// main thread.
class AgentRestTest : public test::HttpPeerTest {
 protected:
  std::unique_ptr<TAgentRestClient> Client() {
    auto c = std::make_unique<TAgentRestClient>(m_Address, test::kTalkPort, "/talkex/sync");
    return c;
  }
};

TEST_F(AgentRestTest, UnauthorisedGivesResult97WithOnePost) {
  StartPeer({"status=401"});
  auto c = Client();
  auto r = c->Request(TJson{{"q", 1}});
  ASSERT_TRUE(r);
  // The script gives only a status, so this object is made by the client and not received.
  EXPECT_EQ(r->dump(), R"({"result":97})");
  ASSERT_TRUE(WaitRequest(1));
  EXPECT_EQ(RequestCount(), 1);
  EXPECT_EQ(c->FHttpResponseNo, 401);
}

TEST_F(AgentRestTest, ResendRulesCountedAtThePeer) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    int posts;
    std::string answer;  // "" for none
  };
  // A 500, an unreadable 200 or a reset connection earns one more post and no third: two 500s end
  // without an answer after 2 posts. A 401 becomes 97 only when it answers the first post.
  const Case cases[] = {
      {"500 twice", {"status=500", "status=500"}, 2, ""},
      {"500 then ok", {"status=500", "body={\"result\":0}"}, 2, R"({"result":0})"},
      {"unreadable 200 then ok", {"body=garbage", "body={\"result\":1}"}, 2, R"({"result":1})"},
      {"reset then ok", {"reset", "body={\"result\":2}"}, 2, R"({"result":2})"},
      {"ok at once", {"body={\"result\":0}"}, 1, R"({"result":0})"},
      {"401 on the resend is no 97", {"status=500", "status=401"}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartPeer(c.replies);
    auto client = Client();
    auto r = client->Request(TJson{{"q", 1}});
    // An empty text can stand for no answer, since dumping a JSON value never yields one.
    EXPECT_EQ(r ? r->dump() : "", c.answer);
    ASSERT_TRUE(WaitRequest(c.posts));
    EXPECT_EQ(RequestCount(), c.posts);
    m_Peer->Stop();
    // Each row gets a fresh peer, so its script and its request count start from the beginning.
    m_Peer.reset();
  }
}

TEST_F(AgentRestTest, UnreadableReplyAfterAnEarlier401IsSentAgain) {
  StartPeer({"status=401", "body=garbage", "body={\"result\":0}"});
  auto c = Client();
  auto first = c->Request(TJson{{"q", 1}});
  ASSERT_TRUE(first);
  // This 401 must not linger in the client. If it did, the garbage that answers the next request
  // could be taken for another 97 instead of being sent again; the count is 1 + 2 = 3 posts.
  EXPECT_EQ((*first)["result"], 97);
  auto second = c->Request(TJson{{"q", 2}});
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["result"], 0);
  ASSERT_TRUE(WaitRequest(3));
  EXPECT_EQ(RequestCount(), 3);
}

TEST_F(AgentRestTest, CallbacksSetHeadersAndTransformBodies) {
  StartPeer({"body=ENC:{\"result\":5}"});
  auto c = Client();
  c->FOnHeaderSettingCallBack = [](TIdHttpClient& h) {
    h.AddHeader("STID", "st-1");
    h.AddHeader("Authenticator", "auth-1");
  };
  c->FOnJsonMsgEncryptCallBack = [](const TJson& j, std::string& out) { out = "ENC:" + j.dump(); };
  c->FOnJsonMsgDecryptCallBack = [](const std::string& in) -> std::optional<TJson> {
    // A reply without the prefix is reported as unreadable by returning no value.
    if (in.rfind("ENC:", 0) != 0) return std::nullopt;
    return TJson::parse(in.substr(4));
  };
  auto r = c->Request(TJson{{"q", 1}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["result"], 5);
  ASSERT_TRUE(WaitRequest(1));
  const auto hdr = Headers(1);
  EXPECT_NE(std::find(hdr.begin(), hdr.end(), "STID: st-1"), hdr.end());
  EXPECT_NE(std::find(hdr.begin(), hdr.end(), "Authenticator: auth-1"), hdr.end());
  // The peer saw the transformed body: 4 bytes of prefix and 7 of JSON make 11.
  EXPECT_EQ(RequestLines(1).back(), "BODY 11 " + test::HexOf("ENC:{\"q\":1}"));
}

// A worker that posts each queued request and hands the reply back.
class TPostWorker : public TAgentWorkThread {
 public:
  using TAgentWorkThread::TAgentWorkThread;

 protected:
  // Handles one request per call and returns 0 when the queue was empty, 1 otherwise. A request
  // that got no reply is still handed back, with FWorkResult false. The status is moved into the
  // message, so it must not be used after SendEvtMsg.
  uint8_t ProcessQ() override {
    auto req = FpReqMsgQ.Pop();
    if (!req) return 0;
    auto st = std::make_unique<TAgtReqStatus>(req.get());
    st->FResponseJson = FpRestClient.Request(req->FRequestJson);
    st->FWorkResult = st->FResponseJson.has_value();
    SendEvtMsg(std::make_unique<TPubAgentMessage>(std::move(st)));
    return 1;
  }
};

class TPostAgent : public TClientBaseAgent {
 public:
  using TClientBaseAgent::TClientBaseAgent;
  // The worker refers to this agent, so it is stopped here, while the derived part still exists,
  // and not left to the base destructor.
  ~TPostAgent() override { SetActive(false); }

 protected:
  std::unique_ptr<TAgentWorkThread> CreateWorkThread() override {
    return std::make_unique<TPostWorker>(*this);
  }
};

TEST_F(AgentRestTest, AgentPostsAndDeliversOnThePumpedMainThread) {
  StartPeer({"body={\"n\":1}", "status=401"});
  // Declared before the agent so that it is still there while the agent shuts down.
  vorel::THandPumpedInvoker main;
  TPostAgent agent(m_Address, test::kTalkPort, "/talkex/publishmsg");
  std::vector<std::string> got;
  agent.FOnWorkComplete = [&](TAgtReqStatus& st, bool) {
    EXPECT_TRUE(main.IsMainThread());
    got.push_back(st.FResponseJson ? st.FResponseJson->dump() : "none");
  };
  agent.SetActive(true);
  agent.Request(std::make_unique<TAgtReqData>(TJson{{"m", 1}}));
  agent.Request(std::make_unique<TAgtReqData>(TJson{{"m", 2}}));
  ASSERT_TRUE(main.PumpUntil([&] { return got.size() == 2; }, 20s));
  // Results come in the order of the requests, and the 401 of the second is delivered as an
  // ordinary reply of 97.
  EXPECT_EQ(got, (std::vector<std::string>{R"({"n":1})", R"({"result":97})"}));
  // The peer's lines arrive on their own pipe, possibly after its replies.
  ASSERT_TRUE(WaitRequest(2));
  EXPECT_EQ(RequestCount(), 2);
}

TEST_F(AgentRestTest, DeactivationEndsARequestInFlight) {
  StartPeer({"delay=20000"});
  vorel::THandPumpedInvoker main;
  TPostAgent agent(m_Address, test::kTalkPort, "/talkex/slow");
  // At 60 s the client's own time-out lies beyond the peer's 20 s delay, so it cannot be what ends
  // the request.
  agent.RestClient().SetResponseTimeOut(60000);
  agent.SetActive(true);
  agent.Request(std::make_unique<TAgtReqData>(TJson{{"m", 1}}));
  // Makes sure that the request has reached the peer; without this the agent might be stopped
  // while it is still queued.
  ASSERT_TRUE(WaitRequest(1));
  // The worker is inside a request that would last 20 s; deactivation stops
  // it and joins the worker well before that (bounded by the test time-out).
  agent.SetActive(false);
  EXPECT_FALSE(agent.Active());
}

}  // namespace
}  // namespace talk
