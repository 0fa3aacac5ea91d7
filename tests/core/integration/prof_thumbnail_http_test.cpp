// The contacts' picture download as the program makes it (HttpThumbFetch),
// against the loopback HTTP peer: what counts as a picture, and a download in
// flight that the manager's end cuts short.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "core/contacts/prof_thumbnail_dl_mgr.h"
#include "tests/comm/integration/http_peer_fixture.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

using namespace std::chrono_literals;

class ProfThumbNailHttp : public test::HttpPeerTest {};

TEST_F(ProfThumbNailHttp, OnlyAWholeReplyOfTheServerIsAPicture) {
  struct Case {
    const char* Reply;
    bool Ok;
    const char* Body;
  };
  const Case cases[] = {
      {"status=200,body=PICTURE", true, "PICTURE"},
      {"status=404,body=PICTURE", false, ""},
      {"status=200,body=", false, ""},
      {"reset", false, ""},
  };
  std::vector<std::string> replies;
  for (const Case& c : cases) replies.push_back(c.Reply);
  StartPeer(replies);
  const std::atomic<bool> stop{false};
  for (const Case& c : cases) {
    std::string body;
    bool ok = false;
    try {
      ok = HttpThumbFetch(0, Url("/pic/" + std::to_string(&c - cases)), body, stop);
    } catch (const std::exception&) {
      ok = false;  // the downloader drops the job
    }
    EXPECT_EQ(ok, c.Ok) << c.Reply;
    if (c.Ok) {
      EXPECT_EQ(body, c.Body) << c.Reply;
    }
  }
  ASSERT_TRUE(WaitRequest(3));
  EXPECT_EQ(RequestLines(1)[0], "REQ 1 GET /pic/0");
}

TEST_F(ProfThumbNailHttp, TheManagersEndCutsADownloadInFlightShort) {
  StartPeer({"status=200,body=late,delay=20000"});
  vorel::THandPumpedInvoker main;
  TProfThumbNailDLSettings s;
  s.Fetch = &HttpThumbFetch;
  TProfThumbNailDLMgr::Init([](TProfDLObjList&) {}, s);
  TProfThumbNailDLMgr::PutDLObj(std::make_unique<TProfDLObj>("T1", 1, Url("/pic/T1"), pdlntNoNoti));
  ASSERT_TRUE(WaitRequest(1));
  const auto start = std::chrono::steady_clock::now();
  TProfThumbNailDLMgr::Deinit();
  // Well before the reply's 20 seconds (or the client's 10 s read wait).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace talk
