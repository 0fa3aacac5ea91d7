// The HTTP clients against the loopback HTTP peer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "comm/account/client_login_obj.h"
#include "comm/agents/http_file_agent.h"
#include "comm/transport/http.h"
#include "comm/transport/rest.h"
#include "foundation/net/net_socket.h"
#include "foundation/runtime/logger.h"
#include "tests/comm/integration/http_peer_fixture.h"
#include "tests/foundation/test_support.h"
#include "tests/support/tcp_listener.h"

namespace talk {
namespace {

using namespace std::chrono_literals;
using test::HexOf;
using Lines = std::vector<std::string>;

class HttpTest : public test::HttpPeerTest {};

TEST_F(HttpTest, HeadersArriveInOrderWithReplacementAndWithoutExpect) {
  StartPeer({"status=200,body=ok", "status=200,body=ok"});
  TIdHttpClient h(true, true);
  h.AddHeader("STID", "s1");
  h.AddHeader("Authenticator", "a1");
  h.AddHeader("X-Gone", "g");
  h.AddHeader("stid", "s2");
  h.AddHeader("X-Gone", "");
  h.AddHeader("X-Last", "l");
  // A body past 1 MiB is where libcurl would otherwise ask for a 100-continue.
  const std::string big(1'500'000, 'b');
  std::string reply;
  h.Post(Url("/talkex/publishmsg"), big, reply);
  EXPECT_EQ(reply, "ok");
  EXPECT_EQ(h.ResponseCode(), 200);
  ASSERT_TRUE(WaitRequest(1));
  const Lines hdr = Headers(1);
  const auto at = [&](const std::string& l) { return std::find(hdr.begin(), hdr.end(), l); };
  ASSERT_NE(at("User-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT)"), hdr.end());
  ASSERT_NE(at("Content-Type: application/x-www-form-urlencoded"), hdr.end());
  ASSERT_NE(at("Content-Length: 1500000"), hdr.end());
  // Custom headers keep list order, side by side, the replaced one in its
  // place.
  const auto first = at("STID: s2");
  ASSERT_NE(first, hdr.end());
  ASSERT_GE(hdr.end() - first, 3);
  EXPECT_EQ(Lines(first, first + 3), (Lines{"STID: s2", "Authenticator: a1", "X-Last: l"}));
  for (const auto& l : hdr) {
    EXPECT_EQ(l.rfind("Expect", 0), std::string::npos) << l;
    EXPECT_EQ(l.rfind("X-Gone", 0), std::string::npos) << l;
  }
  EXPECT_EQ(RequestLines(1).front(), "REQ 1 POST /talkex/publishmsg");

  // Cleared, the client sends none of them on its next request.
  h.clearHeader();
  h.Post(Url("/talkex/publishmsg"), "b", reply);
  ASSERT_TRUE(WaitRequest(2));
  for (const auto& l : Headers(2)) {
    for (const char* name : {"STID", "Authenticator", "X-Last"})
      EXPECT_EQ(l.rfind(name, 0), std::string::npos) << l;
  }
}

TEST_F(HttpTest, PeerParsesMultipartWithEucKrFieldsAndFiles) {
  StartPeer({"body=\xEC\x99\x84\xEB\xA3\x8C"});  // "완료" in UTF-8
  const auto file = std::filesystem::temp_directory_path() /
                    ("vorel-upload-" + std::to_string(::getpid()) + ".bin");
  {
    std::ofstream o(file, std::ios::binary);
    o << std::string("\x00\x01\xFFzz", 5);
  }
  THttpIndy indy;
  indy.URL = Url("/gw/upload");
  // The reply is read as UTF-8 whatever encoding the caller names.
  const std::string reply =
      indy.PostFile({"title=\xED\x95\x9C\xEA\xB8\x80", "n=1"}, {"file=" + file.string()}, "UTF-16");
  EXPECT_EQ(reply, "\xEC\x99\x84\xEB\xA3\x8C");
  std::filesystem::remove(file);
  ASSERT_TRUE(WaitRequest(1));
  // "한글" in EUC-KR is C7D1 B1DB.
  EXPECT_EQ(Parts(1), (Lines{"name=title filename= type=text/plain; charset=euc-kr cte=8bit "
                             "hex=c7d1b1db",
                             "name=n filename= type=text/plain; charset=euc-kr cte=8bit hex=31",
                             "name=file filename=" + file.filename().string() +
                                 " type=application/octet-stream cte= hex=0001ff7a7a"}));
  const Lines hdr = Headers(1);
  EXPECT_NE(std::find(hdr.begin(), hdr.end(), "Referer: " + Url("/gw/upload")), hdr.end());
}

TEST_F(HttpTest, MultipartListPassesValuesThroughTheAnsiCodePage) {
  StartPeer({});
  THttpIndy indy;
  indy.URL = Url("/gw/list");
  // A smiley is not in CP949: it arrives as "?".
  indy.Post(Lines{"a=x\xF0\x9F\x98\x80y", "b=\xED\x95\x9C"}, "UTF-8");
  ASSERT_TRUE(WaitRequest(1));
  const Lines parts = Parts(1);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], "name=a filename= type=text/plain; charset=utf-8 cte= hex=" + HexOf("x?y"));
  EXPECT_EQ(parts[1],
            "name=b filename= type=text/plain; charset=utf-8 cte= hex=" + HexOf("\xED\x95\x9C"));
}

TEST_F(HttpTest, FormTextPostsEveryLine) {
  StartPeer({"echo"});
  THttpIndy indy;
  indy.URL = Url("/form");
  EXPECT_EQ(indy.Post("a=1&&b=x y&c=\xED\x95\x9C&", "UTF-8"), "a=1&=&b=x%20y&c=%ED%95%9C");
}

TEST_F(HttpTest, ProgressEventsForDownloadAndUpload) {
  StartPeer({"size=200000", "status=200,body=done"});
  THttpIndy indy;
  indy.URL = Url("/big");
  std::vector<std::pair<int64_t, int64_t>> begins, works, ends;
  indy.OnWorkBegin = [&](THttpIndy&, int64_t t, int64_t c) { begins.emplace_back(t, c); };
  indy.OnWork = [&](THttpIndy&, int64_t t, int64_t c) { works.emplace_back(t, c); };
  indy.OnWorkEnd = [&](THttpIndy&, int64_t t, int64_t c) { ends.emplace_back(t, c); };
  EXPECT_EQ(indy.Get("UTF-8").size(), 200000u);
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0], (std::pair<int64_t, int64_t>{200000, 0}));
  ASSERT_GE(works.size(), 2u);  // the body came in pieces
  for (size_t i = 1; i < works.size(); ++i) EXPECT_GT(works[i].second, works[i - 1].second);
  EXPECT_EQ(works.back().second, 200000);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0], (std::pair<int64_t, int64_t>{200000, 200000}));

  // A post reports its upload first, then the reply.
  TIdHttpClient h;
  std::vector<std::string> events;
  h.OnWorkBegin = [&](THttpWorkMode m, int64_t max) {
    events.push_back(std::string(m == THttpWorkMode::wmWrite ? "W" : "R") + "begin " +
                     std::to_string(max));
  };
  h.OnWorkEnd = [&](THttpWorkMode m) {
    events.push_back(std::string(m == THttpWorkMode::wmWrite ? "W" : "R") + "end");
  };
  std::string reply;
  h.Post(Url("/up"), std::string(300000, 'u'), reply);
  EXPECT_EQ(events, (Lines{"Wbegin 300000", "Wend", "Rbegin 4", "Rend"}));
}

TEST_F(HttpTest, RedirectsOnlyForTheWrapperAndOnlyToHttp) {
  StartPeer({"status=302,location=/moved", "status=302,location=/moved", "body=here",
             "status=302,location=ftp://x/y"});
  TIdHttpClient plain;
  std::string reply;
  plain.Get(Url("/old"), reply);  // not followed: the 302 itself
  EXPECT_EQ(plain.ResponseCode(), 302);
  EXPECT_EQ(plain.ResponseHeader("location"), "/moved");

  THttpIndy indy;
  indy.URL = Url("/old2");
  EXPECT_EQ(indy.Get("UTF-8"), "here");
  EXPECT_EQ(indy.IdHttp().ResponseCode(), 200);
  ASSERT_TRUE(WaitRequest(3));
  EXPECT_EQ(RequestLines(3).front(), "REQ 3 GET /moved");
  // Not to another scheme.
  EXPECT_THROW(indy.Get("UTF-8"), EHttpConnectionError);
}

TEST_F(HttpTest, ErrorStatusRaisesWithTheBodyAndFreeHttpRebuilds) {
  StartPeer({"status=404,body=missing", "body=again"});
  THttpIndy indy;
  indy.URL = Url("/x");
  try {
    indy.Get("UTF-8");
    FAIL() << "no exception";
  } catch (const EHttpProtocolError& e) {
    EXPECT_EQ(e.ErrorCode(), 404);
    EXPECT_EQ(e.ErrorMessage(), "missing");
  }
  indy.freeHttp();
  EXPECT_EQ(indy.Get("UTF-8"), "again");
  EXPECT_EQ(indy.IdHttp().ReadTimeout.count(), 10000);
}

TEST_F(HttpTest, ReadTimeOutWhenThePeerStaysSilent) {
  StartPeer({"delay=3000", "delay=3000"});
  TIdHttpClient h;
  h.ReadTimeout = 200ms;
  std::string reply;
  try {
    h.Get(Url("/slow"), reply);
    FAIL() << "no exception";
  } catch (const EHttpConnectionError& e) {
    EXPECT_EQ(e.Kind(), THttpFailure::hfReadTimeout) << e.what();
  }
  // The REST client, with its 1,000 ms floor, reports nothing.
  TRestClient rest2(m_Address, test::kTalkPort, "/slow", false);
  rest2.SetResponseTimeOut(100);
  EXPECT_FALSE(rest2.SendJson(TJson{{"a", 1}}));
}

TEST(HttpConnect, ConnectTimeOutAgainstAFullBacklog) {
  // A listener that never accepts, with a backlog of one, filled: further
  // SYNs are dropped, so a connect hangs until its time-out.
  const std::string addr = vorel::test::LoopbackAddress();
  vorel::test::TTcpListener l;
  l.Listen(addr, 0, 0);
  std::vector<vorel::TTcpSocket> fill;
  for (int i = 0; i < 16; ++i) {
    vorel::TTcpSocket s;
    try {
      s.Connect(addr, l.Port(), 300ms);
    } catch (const vorel::ESocketTimeout&) {
      break;  // full
    }
    fill.push_back(std::move(s));
  }
  ASSERT_LT(fill.size(), 16u) << "the backlog never filled";
  TIdHttpClient h;
  h.ConnectTimeout = 300ms;
  std::string reply;
  try {
    h.Get("http://" + addr + ":" + std::to_string(l.Port()) + "/", reply);
    FAIL() << "no exception";
  } catch (const EHttpConnectionError& e) {
    EXPECT_EQ(e.Kind(), THttpFailure::hfConnectTimeout) << e.what();
  }
  // Nothing listening: refused at once.
  vorel::test::TTcpListener gone;
  gone.Listen(addr, 0);
  const uint16_t port = gone.Port();
  gone.Close();
  try {
    h.Get("http://" + addr + ":" + std::to_string(port) + "/", reply);
    FAIL() << "no exception";
  } catch (const EHttpConnectionError& e) {
    EXPECT_EQ(e.Kind(), THttpFailure::hfConnect) << e.what();
  }
}

TEST_F(HttpTest, SendEncStreamReportsStatusAndClosesEachTime) {
  StartPeer({"body=raw\x01", "status=500,body=err", "reset"});
  TRestClient c(m_Address, test::kTalkPort, "/talkex/x", false);
  std::string reply;
  EXPECT_TRUE(c.SendEncStream("req1", reply));
  EXPECT_EQ(reply, "raw\x01");
  std::string r2;
  EXPECT_FALSE(c.SendEncStream("req2", r2));
  EXPECT_EQ(c.GetResponseCode(), 500);
  std::string r3;
  EXPECT_FALSE(c.SendEncStream("req3", r3));
  ASSERT_TRUE(WaitRequest(3));
  EXPECT_EQ(RequestLines(2).back(), "BODY 4 " + HexOf("req2"));
  // Each encrypted request asked for its own connection: the client closed
  // the previous one, so every request arrived on a new one (the peer
  // counts requests, and all three were answered or reset in turn).
  EXPECT_EQ(RequestCount(), 3);
}

// A reply larger than the client takes is refused as soon as it shows,
// announced or not. An error reply's body is only held up to its own limit
// (or the client's, where smaller), with or without a limit of the client's:
// the failure stays the reply's status. A Content-Length beyond 64 bits is
// refused whatever the limit.
TEST_F(HttpTest, RepliesBeyondTheLimitAndLengthsBeyond64BitsAreRefused) {
  constexpr int64_t kMax = 48 * 1024;
  constexpr int64_t kErr = TIdHttpClient::cErrorBodyBytes;
  const std::string over = std::to_string(kMax + 1);
  const std::string huge = std::to_string(4 * kErr);
  struct Case {
    std::string reply;  // the peer's scripted reply
    int64_t max;
    std::optional<THttpFailure> failure;  // none: taken whole, or the status
    int status = 0;                       // an error reply: its status
    int64_t held = kMax;                  // the body taken or held
  };
  const std::vector<Case> cases = {
      {"size=" + over, kMax, THttpFailure::hfReplyTooLarge},
      {"nolength,size=" + over, kMax, THttpFailure::hfReplyTooLarge},
      {"size=" + std::to_string(kMax), kMax, std::nullopt},
      {"nolength,size=" + std::to_string(kMax), kMax, std::nullopt},
      {"status=500,size=" + over, kMax, std::nullopt, 500, kMax},
      {"status=500,size=" + huge, 0, std::nullopt, 500, kErr},
      {"status=404,nolength,size=" + huge, 0, std::nullopt, 404, kErr},
      {"status=403,size=100", 0, std::nullopt, 403, 100},
      {"length=99999999999999999999", 0, THttpFailure::hfBadReply},
      {"length=18446744073709551616", kMax, THttpFailure::hfBadReply},
      {"length=9223372036854775808", 0, THttpFailure::hfBadReply},
  };
  std::vector<std::string> replies;
  for (const Case& c : cases) replies.push_back(c.reply);
  StartPeer(replies);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].reply);
    TIdHttpClient h;
    h.MaxReplyBytes = cases[i].max;
    std::string reply;
    try {
      h.Get(Url("/r" + std::to_string(i)), reply);
      EXPECT_FALSE(cases[i].failure || cases[i].status) << "taken: " << reply.size() << " bytes";
      EXPECT_EQ(static_cast<int64_t>(reply.size()), cases[i].held);
    } catch (const EHttpProtocolError& e) {
      EXPECT_EQ(e.ErrorCode(), cases[i].status) << e.what();
      EXPECT_EQ(static_cast<int64_t>(e.ErrorMessage().size()), cases[i].held);
    } catch (const EHttpConnectionError& e) {
      ASSERT_TRUE(cases[i].failure) << e.what();
      EXPECT_EQ(e.Kind(), *cases[i].failure) << e.what();
      EXPECT_LE(static_cast<int64_t>(reply.size()), kMax);
    }
  }
}

// Each kind of request has its limit: the login's replies and a file's
// access keys are small, a sync page may be larger, the rest lies between. A
// reply past its limit is refused with an error in the log, and is no
// answer.
TEST_F(HttpTest, LoginAndFileAccessRepliesAreSmallAndAnOversizedOneIsRefused) {
  EXPECT_LT(TRestClient::cSmallReplyBytes, TRestClient::cDefaultReplyBytes);
  EXPECT_LT(TRestClient::cDefaultReplyBytes, TRestClient::cSyncPageReplyBytes);
  EXPECT_EQ(TRestClient(m_Address, test::kTalkPort, "/x", false).MaxReplyBytes(),
            TRestClient::cDefaultReplyBytes);
  StartPeer({"size=" + std::to_string(TRestClient::cSmallReplyBytes + 1)});
  vorel::test::TestDir logs("http_refused_log");
  vorel::InitLogger(logs.path().string() + "/", 10, 0, 0, vorel::lolInfo);
  struct Case {
    std::string url;
    std::function<std::unique_ptr<TRestClient>()> make;
    std::function<bool(TRestClient&)> ask;  // true: an answer
  };
  const std::vector<Case> cases = {
      {Url("/talkgw/preregi"), [&] { return TLoginRestClient::CreateGatewayClient(m_Address); },
       [](TRestClient& aClient) {
         TLoginReqInfo info;
         info.FUserId = "kim@corp.kr";
         return static_cast<TLoginRestClient&>(aClient).getTempSSID(info) != -1;
       }},
      {Url("/talkex/fileauth"),
       [&] { return std::make_unique<TFileAuthRequester>(Url("/talkex/fileauth"), "stid"); },
       [](TRestClient& aClient) {
         TFileAccessAuth access;
         return static_cast<TFileAuthRequester&>(aClient).doRequest("1001", "auth",
                                                                    "0123456789abcdef", access);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::unique_ptr<TRestClient> client = c.make();
    EXPECT_EQ(client->MaxReplyBytes(), TRestClient::cSmallReplyBytes);
    EXPECT_FALSE(c.ask(*client));
  }
  vorel::DeinitLogger();
  std::string all;
  for (const auto& f : std::filesystem::directory_iterator(logs.path()))
    all += vorel::test::ReadBytes(f.path());
  for (const Case& c : cases)
    EXPECT_NE(all.find(",ERROR,TRestClient / " + c.url + " / Reply refused: larger than " +
                       std::to_string(TRestClient::cSmallReplyBytes) + " bytes."),
              std::string::npos)
        << c.url << "\n"
        << all;
}

TEST_F(HttpTest, SendJsonReturnsObjectsOnly) {
  StartPeer({"body={\"result\":0}", "body=[1]", "status=500"});
  TRestClient c(m_Address, test::kTalkPort, "/j", false);
  auto a = c.SendJson(TJson{{"k", "\xED\x95\x9C"}});
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["result"], 0);
  EXPECT_FALSE(c.SendJson(TJson{{"k", 2}}));
  EXPECT_FALSE(c.SendJson(TJson{{"k", 3}}));
  ASSERT_TRUE(WaitRequest(1));
  const std::string sent = "{\"k\":\"\xED\x95\x9C\"}";
  EXPECT_EQ(RequestLines(1).back(), "BODY " + std::to_string(sent.size()) + " " + HexOf(sent));
}

}  // namespace
}  // namespace talk
