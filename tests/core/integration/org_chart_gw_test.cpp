// The chart manager against the loopback talk server's groupware: the demo
// organisation's chart downloaded and applied, the mail count through the
// talk server's item address (and again after a pulse), the check alarm's
// notice, and a page address asked of the talk server.
#include <gtest/gtest.h>

#include <fstream>

#include "comm/agents/agent.h"
#include "comm/agents/file_upload_agent.h"
#include "comm/transport/rest.h"
#include "core/chart/org_chart_links.h"
#include "core/chart/org_chart_mgr.h"
#include "foundation/runtime/main_thread.h"
#include "tests/comm/integration/http_peer_fixture.h"
#include "tests/core/chart/chart_test_util.h"
#include "tests/core/integration/talk_session.h"
#include "tests/foundation/test_support.h"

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
  ASSERT_NE(mgr.OfficeAutoLeave(), nullptr);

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
