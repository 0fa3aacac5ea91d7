// A department dropped from the organisation chart on the message input:
// the input offers the drag's source, which names the department's active
// users, and the room invites them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QTreeView>

#include "tests/core/rooms/room_fakes.h"
#include "tests/ui/orgchart/org_fixture.h"
#include "ui/chat/drop_invite.h"
#include "ui/chat/msg_input.h"
#include "ui/home/home_tabs.h"
#include "ui/home/list_rows.h"
#include "ui/home/user_list.h"
#include "ui/orgchart/org_chart_view.h"

namespace talk::testing {
namespace {

// Hands a drag's source widget to the message input's DropReceived and checks who ends up in a
// real group room from the fixture. The input's object callback turns the source into talk ids
// with DroppedInviteTalkIds and passes them to the room's AddUserFromUI. One test takes the source
// from a selected chart department, the other from the drag that a Ctrl mouse move starts in the
// contact list.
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
  // One department, 000001, with two users whose parent code is 000001. Their talk ids match the
  // contacts added above.
  chart.doOrgChartUpdate(
      Chart({Dept("000001", "", "본사"), User("000002", "000001", "Park", "EF56", "park@x.com"),
             User("000003", "000001", "Choi", "GH78", "choi@x.com")}),
      false, me);
  // Starts with Lee alone, so EF56 and GH78 can be in the room at the end only through the drop.
  auto group = mgr->addChatRoom("RM$AB12x", Users({{kLee, "Lee"}}), false, true);
  std::vector<std::string> shown;
  TFrmMsgInput input;
  // False means the source is not one that can invite. A known source with no ids still returns
  // true, but leaves the room as it was.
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
  // Only the department is selected, so both users' ids have to come from looking inside it.
  chart.Select(chart.findOneTreeItemByNodeCode(nullptr, ftNodeCode, "000001"));
  // Left empty: the ids can come only from the source widget.
  QMimeData data;
  input.DropReceived(chart.tvOrgChart->viewport(), &data);
  EXPECT_TRUE(group->TalkIDExists("EF56"));
  EXPECT_TRUE(group->TalkIDExists("GH78"));
  // A single "iv" for two people: both go into one invitation.
  EXPECT_EQ(shown, (std::vector<std::string>{"iv"}));
  EXPECT_EQ(files, 0);
}

// A contact dragged from the contact list with Ctrl held: the drag starts
// from the list with the row's picture, and the input invites the contact.
TEST_F(DropOnInput, AContactDraggedWithCtrlFromTheContactListIsInvited) {
  OrgContacts contacts;
  contacts.Add("EF56", "park@x.com", "Park", true);
  QWidget window;
  window.resize(360, 400);
  THomeTabContext ctx;
  ctx.Parent = &window;
  TUserListEnv env;
  env.Buddies = [&] { return contacts.Mgr.get(); };
  auto* users = new TfmUserList(ctx, std::move(env));
  users->setGeometry(0, 0, 360, 400);
  users->init(tvuView);
  window.show();
  // Lets the shown window lay itself out before the row's rectangle is read.
  QApplication::processEvents();
  std::vector<std::pair<QWidget*, QSize>> drags;
  // Records the source and the picture's size in place of a real drag, so nothing waits for a
  // drop.
  users->BeginComponentDrag = [&](QWidget* aSource, const QPixmap& aImage) {
    drags.emplace_back(aSource, aImage.size());
  };
  QListView* list = users->lvUserList;
  QModelIndex park;
  for (int r = 0; r < list->model()->rowCount(); ++r)
    if (list->model()->index(r, 0).data(rrKey).toString() == "EF56")
      park = list->model()->index(r, 0);
  ASSERT_TRUE(park.isValid());
  const QRect row = list->visualRect(park);
  const auto move = [&](Qt::KeyboardModifiers aKeys) {
    // A move changes no button, hence NoButton; the held left button is in the buttons state.
    QMouseEvent e(QEvent::MouseMove, QPointF(row.center()),
                  QPointF(list->viewport()->mapToGlobal(row.center())), Qt::NoButton,
                  Qt::LeftButton, aKeys);
    QApplication::sendEvent(list->viewport(), &e);
  };
  // Clears the current row, so that Ctrl alone is tried first.
  list->setCurrentIndex(QModelIndex());
  move(Qt::ControlModifier);  // nothing selected
  list->setCurrentIndex(park);
  move(Qt::NoModifier);  // without Ctrl: no drag
  EXPECT_TRUE(drags.empty());
  move(Qt::ControlModifier);
  ASSERT_EQ(drags.size(), 1u);
  EXPECT_EQ(drags[0].first, list);
  // The picture is in device pixels: a 300 by 60 row at a ratio of 2 gives 600 by 120.
  EXPECT_EQ(drags[0].second, row.size() * list->devicePixelRatio());

  auto group = mgr->addChatRoom("RM$AB12x", Users({{kLee, "Lee"}}), false, true);
  TFrmMsgInput input;
  input.OnObjectInputComplete = [&](QObject* aSource) {
    std::string ids;
    if (!DroppedInviteTalkIds(aSource, ids)) return false;
    std::optional<TJson> msg;
    if (!ids.empty()) group->AddUserFromUI(ids, msg);
    return true;
  };
  QMimeData data;
  // Drops the very source the list gave when the drag began, which joins the two halves of the
  // path.
  input.DropReceived(drags[0].first, &data);
  EXPECT_TRUE(group->TalkIDExists("EF56"));
}

}  // namespace
}  // namespace talk::testing
