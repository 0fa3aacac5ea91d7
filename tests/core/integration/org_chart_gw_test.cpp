// The chart manager against the loopback talk server's groupware: the demo
// organisation's chart downloaded and applied, the mail count through the
// talk server's item address (and again after a pulse), the check alarm's
// notice, a page address asked of the talk server, and the leave report of
// an evening when the user has been away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>

#include "comm/agents/agent.h"
#include "comm/agents/file_upload_agent.h"
#include "comm/transport/rest.h"
#include "core/chart/org_chart_links.h"
#include "core/chart/org_chart_mgr.h"
#include "foundation/system/desktop_services.h"
#include "foundation/time/clock.h"
#include "tests/comm/integration/http_peer_fixture.h"
#include "tests/core/chart/chart_test_util.h"
#include "tests/core/integration/talk_session.h"
#include "tests/foundation/test_support.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

using namespace std::chrono_literals;
using testing::kAccountA;
using testing::kApiPort;
using testing::RecordingNotiMgr;
using testing::SignedIn;

// Fetches the chart file over plain HTTP (the file download agent's part).
class HttpChartDownloader final : public IOrgChartDownloader {
 public:
  std::vector<std::string> Urls;
  void Download(const TOrgChartDownloadReq& aReq, TDone aDone) override {
    Urls.push_back(aReq.FileUrl);
    const TGWHttpReply r = MakeGWHttp()->Get(aReq.FileUrl);
    std::ofstream(aReq.DestPath, std::ios::binary) << r.Body;
    aDone(r.Status == 200, aReq.DestPath);
  }
};

// The groupware's answers are counts and short texts: a reply past the
// small limit, announced or not, is no answer (as from a server that is not
// there) and is not held whole; one within it is read.
class GWHttpReplies : public test::HttpPeerTest {};

TEST_F(GWHttpReplies, AReplyPastTheSmallLimitIsNoAnswer) {
  const std::string max = std::to_string(TRestClient::cSmallReplyBytes);
  const std::string over = std::to_string(TRestClient::cSmallReplyBytes + 1);
  struct Case {
    std::string reply;  // the peer's scripted reply
    bool post;
    int status;
  };
  const std::vector<Case> cases = {
      {"size=" + over, false, 0},  {"nolength,size=" + over, false, 0}, {"size=" + over, true, 0},
      {"size=" + max, false, 200}, {"nolength,size=" + max, true, 200},
  };
  std::vector<std::string> replies;
  for (const Case& c : cases) replies.push_back(c.reply);
  StartPeer(replies);
  const std::shared_ptr<IGWHttp> http = MakeGWHttp();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].reply + (cases[i].post ? " / post" : " / get"));
    const std::string url = Url("/count" + std::to_string(i));
    const TGWHttpReply r = cases[i].post ? http->PostForm(url, "value=a") : http->Get(url);
    EXPECT_EQ(r.Status, cases[i].status);
    EXPECT_EQ(static_cast<int64_t>(r.Body.size()),
              cases[i].status == 200 ? TRestClient::cSmallReplyBytes : 0);
  }
}

TEST(OrgChartTalkServer, TheDemoChartDrivesCountsAlarmsAndPages) {
  std::string addr;
  auto server = vorel::test::StartPeerOnLoopback(
      TALK_SERVER_PATH,
      [](const std::string& a) {
        return std::vector<std::string>{
            "--address",   a, "--control", "--session", kAccountA.SessionArg(), "--org-chart",
            DEMO_ORG_CHART};
      },
      addr);
  ASSERT_TRUE(server);
  const std::string base = "http://" + addr + ":" + std::to_string(kApiPort);
  vorel::test::TestDir dir("org_chart_gw");
  SignedIn a(dir.path().string() + "/a/", addr, kAccountA);
  TAgentRestClient control(addr, kApiPort, "/test/gw");
  ASSERT_TRUE(control.Request(TJson{{"userid", "a@x.com"}, {"count", 4}}));
  ASSERT_TRUE(control.Request(TJson{{"userid", "a@x.com"}, {"checkin", false}}));

  vorel::THandPumpedInvoker main;
  RecordingNotiMgr noti;
  auto downloader = std::make_shared<HttpChartDownloader>();
  std::vector<std::string> opened;
  TOrgChartEnv env;
  BindOrgChartAccount(env, *a.Setting);
  env.NotiMgr = &noti;
  env.Downloader = downloader;
  env.TempRoot = dir.path().string();
  env.Consts.PollerFirstMs = env.Consts.AlarmFirstMs = 10;
  env.Consts.PollerFirstJitterMs = env.Consts.AlarmFirstJitterMs = 10;
  env.Openers.OpenUrl = [&](const std::string& u) {
    opened.push_back(u);
    return 0;
  };
  env.Openers.ShowMessage = [&](const std::string& t) { opened.push_back("message " + t); };
  TOrgChartMgr mgr(env);
  std::vector<int> counts;
  mgr.FOnGWMsgCountEvent = [&](int n) { counts.push_back(n); };

  mgr.recvNewOrgChart({{"ocver", 3}, {"id", "OC3"}, {"fileurl", base + "/gw/orgchart.json"}});
  ASSERT_EQ(testing::ShownChartVer(mgr), 3);
  EXPECT_EQ(mgr.GWPluginList().Count(), 2u);
  EXPECT_EQ(mgr.GWPluginApis().GWTelUrl, base + "/gw/tel");

  // The first poll and the alarm's first check.
  ASSERT_TRUE(main.PumpUntil([&] { return !counts.empty() && noti.Size() > 0; }, 20s));
  EXPECT_EQ(counts, std::vector<int>{4});
  EXPECT_EQ(noti.Take(), std::vector<std::string>{
                             "add 3 checkalarm_1 체크알람 아직 출근체크를 하지 않으셨습니다."});
  EXPECT_TRUE(server->WaitForLine("GWCOUNT a@x.com 4"));
  EXPECT_TRUE(server->WaitForLine("GWALARM a@x.com false"));

  // A count notification pulses the poller.
  ASSERT_TRUE(control.Request(TJson{{"userid", "a@x.com"}, {"count", 9}}));
  mgr.RcvNotiCountSig(0);
  ASSERT_TRUE(main.PumpUntil([&] { return counts.size() == 2; }, 20s));
  EXPECT_EQ(counts.back(), 9);

  // A page whose address the talk server gives, and one it refuses.
  mgr.openGWWebPage(base + "/gw/approval", "a=1", "post", true, "x.html");
  mgr.openGWWebPage("http://elsewhere.example/p", "a=1", "get", true, "x.html");
  EXPECT_EQ(opened,
            (std::vector<std::string>{base + "/gw/approval?a=1",
                                      std::string("message ") + TOrgChartMgr::kPageFailText}));
}

// A wall clock that reads 19:00 local time today when the test starts and
// runs on from there; the monotonic clock is the system's.
class TEveningClock final : public vorel::IClock {
 public:
  TEveningClock() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = 19;
    local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    FStart = std::chrono::system_clock::from_time_t(std::mktime(&local));
  }
  std::chrono::system_clock::time_point Now() const override {
    return FStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::steady_clock::now() - FSteadyStart);
  }
  std::chrono::steady_clock::time_point Steady() const override {
    return std::chrono::steady_clock::now();
  }

 private:
  std::chrono::system_clock::time_point FStart;
  const std::chrono::steady_clock::time_point FSteadyStart = std::chrono::steady_clock::now();
};

// A user who is away longer at each look: an hour and a second more.
class TLeavingUser final : public vorel::IIdleTimeSource {
 public:
  TLeavingUser() : FPrevious(vorel::IdleTimeSource()) { vorel::SetIdleTimeSource(this); }
  ~TLeavingUser() override { vorel::SetIdleTimeSource(FPrevious); }
  TLeavingUser(const TLeavingUser&) = delete;
  TLeavingUser& operator=(const TLeavingUser&) = delete;
  uint32_t IdleSeconds() override { return FLooks++ * 3601u; }

 private:
  vorel::IIdleTimeSource* FPrevious;
  std::atomic<uint32_t> FLooks{0};
};

// The demo chart's "attend" reports the leave after 18:00 once the user has
// been away over an hour ("time_lag" 1) since the first look of the evening.
TEST(OrgChartTalkServer, AnEveningAwayReportsTheLeaveToTheGroupware) {
  std::string addr;
  auto server = vorel::test::StartPeerOnLoopback(
      TALK_SERVER_PATH,
      [](const std::string& a) {
        return std::vector<std::string>{
            "--address", a, "--session", kAccountA.SessionArg(), "--org-chart", DEMO_ORG_CHART};
      },
      addr);
  ASSERT_TRUE(server);
  vorel::test::TestDir dir("org_chart_leave");
  SignedIn a(dir.path().string() + "/a/", addr, kAccountA);
  TEveningClock evening;
  vorel::SetClock(&evening);
  struct TRestore {
    ~TRestore() { vorel::SetClock(nullptr); }
  } restore;
  TLeavingUser away;
  vorel::THandPumpedInvoker main;
  RecordingNotiMgr noti;
  TOrgChartEnv env;
  BindOrgChartAccount(env, *a.Setting);
  env.NotiMgr = &noti;
  env.Downloader = std::make_shared<HttpChartDownloader>();
  env.TempRoot = dir.path().string();
  env.Consts.LeaveTickMs = 15;
  TOrgChartMgr mgr(env);
  const std::string base = "http://" + addr + ":" + std::to_string(kApiPort);
  mgr.recvNewOrgChart({{"ocver", 3}, {"id", "OC3"}, {"fileurl", base + "/gw/orgchart.json"}});
  ASSERT_EQ(testing::ShownChartVer(mgr), 3);
  EXPECT_TRUE(server->WaitForLine("GWATTEND a@x.com 2", 20s));
}

// The administrator's chart file goes up through the upload agent (as the
// chart editor publishes it) and comes down through the chart manager's own
// download agent: file-access grant, file server, decrypting stream, the
// private folder.
const testing::Account kAdmin{"0000", "admin@x.com", "S0", "TK0", "0123456789abcdef"};

TEST(OrgChartTalkServer, AChartNoticeDownloadsTheFileThroughTheFileServer) {
  std::string addr;
  auto server = vorel::test::StartPeerOnLoopback(
      TALK_SERVER_PATH,
      [](const std::string& a) {
        return std::vector<std::string>{"--address", a, "--control", "--session",
                                        kAdmin.SessionArg()};
      },
      addr);
  ASSERT_TRUE(server);
  const std::string base = "http://" + addr + ":" + std::to_string(kApiPort);
  vorel::test::TestDir dir("org_chart_file");
  // The administrator account writes chart files and, here, reads them too.
  SignedIn a(dir.path().string() + "/admin/", addr, kAdmin);
  vorel::THandPumpedInvoker main;

  std::ifstream in(DEMO_ORG_CHART, std::ios::binary);
  std::string chart((std::istreambuf_iterator<char>(in)), {});
  const std::string chartPath = dir.path().string() + "/chart.json";
  std::ofstream(chartPath, std::ios::binary) << chart;
  std::string fileUrl;
  {
    TClientHttpUploadAgent up;
    up.OnProgress = [&](TClientHttploadAgent&, std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
      if (auto* u = dynamic_cast<THttpUploadStatusMsg*>(aMsg.get());
          u && u->WorkStatus == hwtEnd && u->Success)
        fileUrl = u->DnUrl;
    };
    up.SetActive(true);
    up.PostFile({.MsgID = "OCX1",
                 .TalkID = kAdmin.TalkId,
                 .RoomID = "0000",
                 .FilePath = chartPath,
                 .STID = kAdmin.StId,
                 .Authenticator = a.Setting->Authenticator(),
                 .SessKey = kAdmin.Key,
                 .ReqAuthUrl = base + "/talkex/requpauth"});
    ASSERT_TRUE(main.PumpUntil([&] { return !fileUrl.empty(); }, 60s));
  }

  TOrgChartEnv env;
  BindOrgChartAccount(env, *a.Setting);
  env.Downloader = std::make_shared<TOrgChartAgentDownloader>(*a.Setting);
  env.TempRoot = dir.path().string();
  TOrgChartMgr mgr(env);
  mgr.recvNewOrgChart({{"ocver", 3}, {"id", "OCX1"}, {"fileurl", fileUrl}});
  ASSERT_TRUE(main.PumpUntil([&] { return testing::ShownChartVer(mgr) == 3; }, 60s)) << [&] {
    std::string all;
    for (const std::string& l : server->Lines()) all += l + "\n";
    return all;
  }();
  EXPECT_TRUE(server->WaitForLine("FILEAUTH /talkex/reqdnauth 0000"));
  EXPECT_TRUE(std::filesystem::is_empty(mgr.PrivateDir())) << "the download is deleted";
}

}  // namespace
}  // namespace talk
