// A personal-settings update on the loopback talk server reaches the user's
// open notification channel as the "ind" command notice naming the category.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/agents/client_noti_rcv_agent.h"
#include "comm/agents/http_async_agent.h"
#include "comm/protocol/talk_json.h"
#include "tests/comm/integration/bg_talk_session.h"
#include "tests/comm/noti/talk_server_peer.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

using namespace std::chrono_literals;

// NotiRequireSessKey hands out an authenticator encrypted under the same kSessKey that it returns
// as the key and that the server is started with, so the server can verify the handshake and the
// channel can decrypt the notices.
struct TIndvNoticeHandler : INotiChannelHandler {
  void NotiConnected(TClientNotiRcvAgent*) override { ++Connected; }
  void NotiDisconnected(TClientNotiRcvAgent*, int32_t) override {}
  void NotiReceived(TClientNotiRcvAgent*, const TJson& aJson) override { Notis.push_back(aJson); }
  void NotiRequireSessKey(TClientNotiRcvAgent*, std::string& aAuth, std::string& aKey) override {
    aAuth = test::MakeAuthenticator();
    aKey = test::kSessKey;
  }
  int Connected = 0;  // main thread
  std::vector<TJson> Notis;
};

TEST(IndvSettingNoticeTest, AnUpdateIsAnnouncedOnTheUsersChannel) {
  // Nothing queued for the main thread runs until the test pumps, so handler and mark change only
  // inside PumpUntil.
  vorel::THandPumpedInvoker main;
  test::TalkServerPeer server;
  // The channel's session, with the user id that the settings requests name.
  ASSERT_TRUE(
      server.Start({"--session", std::string(test::kTalkID) + "," + test::kStID + "," +
                                     test::kTicket + "," + test::kSessKey + ",ind@corp.kr"}));
  TIndvNoticeHandler handler;
  TNotiAgentConsts consts;
  consts.WebSock.ConnectTimeout = 3000ms;
  auto channel =
      std::make_unique<TClientNotiRcvAgent>(nullptr, test::kNotiPort, server.Address(), consts);
  channel->SetTalkID(test::kTalkID);
  channel->SetStID(test::kStID);
  channel->BindHandler(handler);
  channel->SetActive(true);
  // The channel has to be up before the update is sent, because the notice goes to the user's open
  // connection.
  ASSERT_TRUE(main.PumpUntil([&] { return handler.Connected >= 1; }, 20s));

  test::BgSignedIn acc(server.Address(), test::kTalkID, "ind@corp.kr", test::kStID, test::kTicket,
                       test::kSessKey);
  THttpAsyncAgent agent;
  std::string mark;
  agent.SetOnResponse(
      [&](const std::string&, const std::string& aUpdate, const TJson*) { mark = aUpdate; });
  auto o = std::make_unique<THttpAysncWorkObj>(acc.Setting.get());
  o->ReqID = "upd";
  o->ReqURL = "http://" + server.Address() + ":7088/talkex/indvsetting";
  o->ReqJson = std::make_unique<TJson>(TTalkJsonSpec::MakeUpdateIndvSetting(
      test::kTalkID, "ind@corp.kr", "rmtitles",
      TJson{{"catid", "rmtitles"}, {"updtag", "20261214100000001"}, {"items", TJson::array()}}));
  agent.PushObj(std::move(o));
  // The HTTP response and the notice travel on separate connections and may arrive in either
  // order, so the wait needs both.
  ASSERT_TRUE(main.PumpUntil([&] { return !mark.empty() && !handler.Notis.empty(); }, 20s));
  // Comparing the whole object also fails on an extra field, not just on a wrong category.
  EXPECT_EQ(handler.Notis[0],
            (TJson{{"notitype", "cm"}, {"msgtype", "ind"}, {"title", "rmtitles"}}));
  // The server's record must carry the same mark that the response gave the client, which ties the
  // reply to the stored update.
  EXPECT_TRUE(server.Process().WaitForLine(std::string("INDV UPD T1 rmtitles ") + mark + " 1"));
  // The channel is shut down and freed while the handler it is bound to and the server still
  // exist.
  channel->SetActive(false);
  channel.reset();
  server.Stop();
}

}  // namespace
}  // namespace talk
