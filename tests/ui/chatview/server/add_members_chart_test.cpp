// The add-members dialog of a chat window signed in to the loopback talk
// server with the demo organisation's chart: opened from the room menu's
// "대화상대 추가", its "조직도" tab shows the people of the session's chart.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>

#include "core/chart/org_chart_mgr.h"
#include "core/rooms/chat_room_mgr.h"
#include "tests/core/integration/talk_mgr_session.h"
#include "tests/foundation/test_support.h"
#include "tests/support/peer_process.h"
#include "tests/ui/chat/chart_tab_reader.h"
#include "ui/chat/chat_form.h"
#include "ui/chat/room_dialogs.h"
#include "ui/chatview/chat_view_talk.h"
#include "ui/orgchart/org_chart_view.h"
#include "ui/orgchart/org_tree_item.h"

namespace talk::testing {
namespace {

using namespace std::chrono_literals;

class ChartMainWindow : public FakeMainWindow {
 public:
  TChatFormFactory ChatFormFactory() override { return &MakeChatForm; }
};

TEST(AddMembersChart, TheRoomMenusDialogShowsTheSessionsChartInItsChartTab) {
  vorel::test::TestDir dir("chatview_add_members_chart");
  std::string addr;
  auto server = vorel::test::StartPeerOnLoopback(
      TALK_SERVER_PATH,
      [](const std::string& aAddr) {
        return std::vector<std::string>{"--address",   aAddr,
                                        "--org-chart", DEMO_ORG_CHART,
                                        "--user",      "talkid=TA;userid=a@x.com;authnum=400001",
                                        "--user",      "talkid=TB;userid=b@x.com;authnum=400002"};
      },
      addr);
  ASSERT_TRUE(server);
  const auto pump = [](const std::function<bool()>& aDone, std::chrono::milliseconds aFor) {
    const auto end = std::chrono::steady_clock::now() + aFor;
    while (!aDone()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  };

  InstallTalkChatView();
  ChartMainWindow window;
  auto mgr = std::make_unique<TTalkMgr>(HeadlessEnv((dir.path() / "a").string(), addr, &window));
  ASSERT_EQ(DeviceLogin(*mgr, *server, "a@x.com"), 0);
  ASSERT_TRUE(pump([&] { return mgr->Active(); }, 20s));
  ASSERT_TRUE(pump([&] { return mgr->OrgChartMgr() && mgr->OrgChartMgr()->OrgChartJson(); }, 30s))
      << "the chart never loaded";

  TSimpleUserList users;
  users.push_back(std::make_unique<TSimpleUser>("TB#b@x.com", "B"));
  bool created = false;
  auto form = mgr->ChatRoomMgr()->showChatRoomForm("TB#b@x.com", users, false, created);
  ASSERT_TRUE(form);
  TfrmChat* chat = static_cast<TChatFormRef*>(form.get())->Form();
  ASSERT_NE(chat, nullptr);
  auto* view = dynamic_cast<TFrameChatViewTalk*>(chat->FrameChatView());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(pump([&] { return chat->getChatRoom()->Show() && chat->Inited(); }, 60s));
  ASSERT_NE(view->miAddUser, nullptr);
  ASSERT_EQ(view->miAddUser->text().toStdString(), "대화상대 추가");

  // The dialog is modal: read from the event loop it runs, with its chart
  // tab in front, then closed.
  const TChartTabSeen seen =
      ReadChartTab<TfrmChatRoomAddUser>([&] { view->miAddUser->trigger(); }, {"TA", "TB", "TC"});
  ASSERT_TRUE(seen.Opened);
  EXPECT_TRUE(seen.ChartMade);
  // The chart's people, the user (김민지, TA) left out as a pick.
  EXPECT_EQ(seen.People, (std::vector<std::string>{"이준호", "박서연"}));

  QPointer<TfrmChat> guard(chat);
  chat->close();
  pump([] { return false; }, 100ms);
  delete guard.data();
}

}  // namespace
}  // namespace talk::testing
