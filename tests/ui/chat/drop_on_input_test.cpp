// A department dropped from the organisation chart on the message input:
// the input offers the drag's source, which names the department's active
// users, and the room invites them.
#include <gtest/gtest.h>

#include <QMimeData>
#include <QTreeView>

#include "tests/core/rooms/room_fakes.h"
#include "tests/ui/orgchart/org_fixture.h"
#include "ui/chat/drop_invite.h"
#include "ui/chat/msg_input.h"
#include "ui/orgchart/org_chart_view.h"

namespace talk::testing {
namespace {

class DropOnInput : public RoomFixture {};

TEST_F(DropOnInput, AChartDepartmentInvitesItsActiveUsers) {
  OrgContacts contacts;
  contacts.Add("EF56", "park@x.com", "Park", true);
  contacts.Add("GH78", "choi@x.com", "Choi", true);
  TfmOrgChart chart;
  chart.Env().BuddyMgr = contacts.Mgr.get();
  chart.Env().MyTalkId = [] { return std::string("ME"); };
  chart.init(tvuView, ooftMain);
  std::string me;
  chart.doOrgChartUpdate(
      Chart({Dept("000001", "", "본사"), User("000002", "000001", "Park", "EF56", "park@x.com"),
             User("000003", "000001", "Choi", "GH78", "choi@x.com")}),
      false, me);
  auto group = mgr->addChatRoom("RM$AB12x", Users({{kLee, "Lee"}}), false, true);
  std::vector<std::string> shown;
  TFrmMsgInput input;
  input.OnObjectInputComplete = [&](QObject* aSource) {
    std::string ids;
    if (!DroppedInviteTalkIds(aSource, ids)) return false;
    std::optional<TJson> msg;
    if (!ids.empty()) group->AddUserFromUI(ids, msg);
    if (msg) shown.push_back(msg->value("scmd", std::string()));
    return true;
  };
  int files = 0;
  input.OnFileInputComplete = [&](const std::string&, bool, const std::string&) { ++files; };
  chart.Select(chart.findOneTreeItemByNodeCode(nullptr, ftNodeCode, "000001"));
  QMimeData data;
  input.DropReceived(chart.tvOrgChart->viewport(), &data);
  EXPECT_TRUE(group->TalkIDExists("EF56"));
  EXPECT_TRUE(group->TalkIDExists("GH78"));
  EXPECT_EQ(shown, (std::vector<std::string>{"iv"}));
  EXPECT_EQ(files, 0);
}

}  // namespace
}  // namespace talk::testing
