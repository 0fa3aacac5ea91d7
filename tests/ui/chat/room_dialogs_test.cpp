// The user picker base and the room dialogs on a room over a scratch
// database with faked contacts: the thumbnail redraws of the rows in view,
// the 100-member limit, the friends list and the organisation chart kept in
// step, the add-members dialog kept on the screen, the forward dialog's
// picks, the title dialog and the macro dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include "core/contacts/buddy_mgr.h"
#include "core/contacts/prof_thumbnail_dl_mgr.h"
#include "core/settings/macro_mgr.h"
#include "tests/core/rooms/room_fakes.h"
#include "tests/ui/modal_watch.h"
#include "tests/ui/orgchart/org_fixture.h"
#include "tests/ui/qt_test_env.h"
#include "tests/ui/widget_find.h"
#include "ui/chat/drop_invite.h"
#include "ui/chat/room_dialogs.h"
#include "ui/chrome/window_chrome.h"
#include "ui/home/list_rows.h"
#include "ui/orgchart/org_chart_view.h"
#include "ui/settings/macro_frame.h"

namespace talk::testing {
namespace {

// The base's redraws, recorded.
class RecordingPicker : public TInviteBaseForm {
 public:
  std::vector<std::string> Redrawn;

 protected:
  void UpdateProfDLImage(const std::string& aTalkID, int aItemIndex) override {
    Redrawn.push_back(aTalkID + "@" + std::to_string(aItemIndex));
  }
};

TProfDLObjList Batch(std::initializer_list<const char*> aIds) {
  TProfDLObjList list;
  for (const char* id : aIds) list.push_back(std::make_unique<TProfDLObj>(id, 2, "", pdlntNoNoti));
  return list;
}

TEST(InviteBaseForm, ABatchRedrawsExactlyTheVisibleRowsOfItsContacts) {
  OrgContacts contacts;
  auto picker = std::make_unique<RecordingPicker>();
  picker->setBuddyMgr(contacts.Mgr.get());
  picker->AddUserViewList("T1", 0);
  picker->AddUserViewList("T2", 1);
  picker->AddUserViewList("T1", 4);  // the same contact in a second row
  // Nobody in view.
  TProfDLObjList none = Batch({"T9", "T8"});
  contacts.Mgr->ProfThumbnailDownloadComplete(none);
  EXPECT_TRUE(picker->Redrawn.empty());
  TProfDLObjList some = Batch({"T1"});
  contacts.Mgr->ProfThumbnailDownloadComplete(some);
  EXPECT_EQ(picker->Redrawn, (std::vector<std::string>{"T1@0", "T1@4"}));
  // Gone: later batches no longer reach it.
  picker.reset();
  TProfDLObjList later = Batch({"T1", "T2"});
  contacts.Mgr->ProfThumbnailDownloadComplete(later);
  // A picker that never got a registry goes quietly.
  auto lone = std::make_unique<RecordingPicker>();
  lone.reset();
}

class RoomDialogs : public RoomFixture {
 protected:
  // Contacts U000 .. U(n-1), all friends.
  void AddContacts(int n) {
    for (int i = 0; i < n; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "U%03d", i);
      buddies.Add(id, std::string(id) + "@x.com", std::string("User ") + id);
    }
  }
  std::shared_ptr<TChatRoom> RoomOf(int aOthers) {
    TSimpleUserList list;
    for (int i = 0; i < aOthers; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "U%03d", i);
      list.push_back(std::make_unique<TSimpleUser>(std::string(id) + "#" + id + "@x.com",
                                                   std::string("User ") + id));
    }
    return mgr->addChatRoom("RM$AB12big", list, false, true);
  }
  // A left click as the mouse gives it.
  static void ClickAt(QWidget* aWidget, QPoint aAt) {
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(t, aAt, aWidget->mapToGlobal(aAt), Qt::LeftButton,
                    t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(aWidget, &e);
    }
  }
  static void Check(QListWidgetItem* aRow, bool aOn) {
    ASSERT_NE(aRow, nullptr);
    aRow->setCheckState(aOn ? Qt::Checked : Qt::Unchecked);
  }
};

TEST_F(RoomDialogs, AddMembersStopsAtTheHundredthMemberAndUnchecksTheRefusedBox) {
  AddContacts(102);
  auto room = RoomOf(98);  // and the user: 99 members
  TfrmChatRoomAddUser dlg;
  dlg.init(room);
  EXPECT_EQ(dlg.size(), QSize(500, 416));
  // Named by its caption for screen readers, though its frame draws it.
  EXPECT_EQ(dlg.windowTitle().toStdString(), "대화상대 추가");
  EXPECT_EQ(dlg.lbInviteList->count(), 99);
  EXPECT_FALSE(dlg.InviteItem(0)->isCanCancel());
  // The 100th member is taken.
  Check(dlg.UserRow("U098"), true);
  EXPECT_EQ(dlg.lbInviteList->count(), 100);
  EXPECT_TRUE(dlg.InviteItem(99)->isCanCancel());
  EXPECT_FALSE(dlg.popWarn->isVisible());
  // The 101st is refused with the note, and its box does not stay ticked.
  dlg.show();
  Check(dlg.UserRow("U099"), true);
  EXPECT_EQ(dlg.lbInviteList->count(), 100);
  EXPECT_TRUE(dlg.popWarn->isVisible());
  EXPECT_EQ(dlg.txtPopup->text().toStdString(),
            "대화방 참여자 최대 인원이 초과되었습니다.  최대 인원 : 100");
  EXPECT_EQ(dlg.UserRow("U099")->checkState(), Qt::Unchecked);
  // Its chart node neither.
  ASSERT_NE(talk::testing::FindOne<TfmOrgChart>(dlg), nullptr);
  // Removing a picked member makes room again.
  Check(dlg.UserRow("U098"), false);
  EXPECT_EQ(dlg.lbInviteList->count(), 99);
  Check(dlg.UserRow("U099"), true);
  EXPECT_EQ(dlg.lbInviteList->count(), 100);
  std::string confirmed = "<none>";
  dlg.OnConfirmBtnClickEvent = [&](const std::string& aList) { confirmed = aList; };
  dlg.btnOK->click();
  EXPECT_EQ(confirmed, "U099");
}

// The room menu opens the dialog with its left edge half the view's width
// left of the mouse and its top at the mouse, as long as it fits; near an
// edge of the view's screen it is moved wholly onto it, a gap off the edge.
TEST_F(RoomDialogs, AddMembersOpensWhollyOnTheViewsScreen) {
  auto room = mgr->addChatRoom("RM$AB12x", Users({{kLee, "Lee"}}), false, true);
  QWidget view;
  view.resize(400, 500);
  const QRect area = view.screen()->availableGeometry();
  ASSERT_GE(area.width(), 500);
  ASSERT_GE(area.height(), 416);
  // The chat window at the screen's right edge.
  view.move(area.right() + 1 - 400, area.top());
  view.show();
  const QPoint o = area.topLeft();
  struct Case {
    const char* What;
    QPoint Mouse, Placed;
  };
  // Moved in from an edge, a dialog keeps a gap to it.
  const int gap = kRoomDialogScreenGap;
  ASSERT_GE(gap, 4);
  const Case cases[] = {
      {"fits", o + QPoint(300, 40), o + QPoint(100, 40)},
      {"near the right edge", QPoint(area.right() - 10, o.y() + 40),
       QPoint(area.right() + 1 - gap - 500, o.y() + 40)},
      {"near the bottom", QPoint(o.x() + 300, area.bottom() - 10),
       QPoint(o.x() + 100, area.bottom() + 1 - gap - 416)},
      {"past the left edge", o + QPoint(50, 40), o + QPoint(gap, 40)},
      {"in the bottom right corner", QPoint(area.right(), area.bottom()),
       QPoint(area.right() + 1 - gap - 500, area.bottom() + 1 - gap - 416)},
  };
  for (const Case& c : cases) {
    TfrmChatRoomAddUser dlg(&view);
    PlaceRoomDialog(dlg, view, c.Mouse);
    dlg.init(room);
    dlg.show();
    EXPECT_EQ(dlg.pos(), c.Placed) << c.What;
    EXPECT_TRUE(area.contains(dlg.frameGeometry())) << c.What;
    // On a real display, what the screen shows near its right edge.
    if (QGuiApplication::platformName() == "xcb" && !ScreenshotDir().isEmpty() &&
        std::string(c.What) == "near the right edge") {
      PumpUntil([] { return false; }, 300);
      view.screen()->grabWindow(0).save(ScreenshotDir() + "/chatwin-add-members-right-edge.png");
    }
  }
}

TEST_F(RoomDialogs, FriendsListAndChartStayInStepAndFixedMembersStay) {
  auto room = mgr->addChatRoom("RM$AB12x", Users({{kLee, "Lee"}}), false, true);
  TfrmChatRoomAddUser dlg;
  dlg.init(room);
  // Me and Lee are fixed; the friends are Park and Choi.
  EXPECT_EQ(dlg.lbInviteList->count(), 2);
  ASSERT_EQ(dlg.lvUserList->count(), 2);
  // The room's registry has no session here: the chart view, made on
  // first need, gets its chart by hand.
  TfmOrgChart* chart = dlg.OrgChart();
  ASSERT_NE(chart, nullptr);
  chart->Env().MyTalkId = [] { return std::string("AB12"); };
  chart->doOrgChartUpdate(
      Chart({Dept("000001", "", "본사"), User("000002", "000001", "Park", "EF56", "park@x.com"),
             User("000003", "000001", "Choi", "GH78", "choi@x.com"),
             User("000004", "000001", "Lee", "CD34", "lee@x.com")}),
      false);
  // A friend ticked by a click on the box at the row's left (a click on the
  // name leaves it), then the chart tab: the same chart view, the friend
  // checked.
  dlg.show();
  QListWidget* friends = dlg.lvUserList;
  auto* shown = dynamic_cast<TListRowDelegate*>(friends->itemDelegate());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(RowAppearanceName(shown->ShownAppearance()), "ChatRoomInfoListItemShowCheck");
  const QRect parkRow = friends->visualItemRect(dlg.UserRow("EF56"));
  ClickAt(friends->viewport(), parkRow.center());
  EXPECT_EQ(dlg.UserRow("EF56")->checkState(), Qt::Unchecked);
  ClickAt(friends->viewport(), RowGlyphBox(parkRow).center());
  EXPECT_EQ(dlg.UserRow("EF56")->checkState(), Qt::Checked);
  // The rows draw their boxes: Park's ticked, Choi's empty.
  const QImage rows = friends->viewport()->grab().toImage();
  const auto blue = [&](const QRect& aRow) {
    int n = 0;
    const QRect box = RowGlyphBox(aRow);
    for (int x = box.left(); x <= box.right(); ++x)
      for (int y = box.top(); y <= box.bottom(); ++y) {
        const QRgb c = rows.pixel(x, y);
        n += qBlue(c) > 0xC0 && qRed(c) < 0x70;
      }
    return n;
  };
  EXPECT_GT(blue(parkRow), 100);
  EXPECT_EQ(blue(friends->visualItemRect(dlg.UserRow("GH78"))), 0);
  dlg.TabControl1->setCurrentWidget(dlg.tabOrg);
  EXPECT_EQ(talk::testing::FindAll<TfmOrgChart>(dlg),
            std::vector<TfmOrgChart*>{chart});  // made once
  TOrgNode* park = chart->findOneTreeItemByNodeCode(nullptr, ftTalkId, "EF56");
  TOrgNode* choi = chart->findOneTreeItemByNodeCode(nullptr, ftTalkId, "GH78");
  TOrgNode* lee = chart->findOneTreeItemByNodeCode(nullptr, ftTalkId, "CD34");
  ASSERT_TRUE(park && choi && lee);
  EXPECT_EQ(park->CheckBoxWidth(), 20) << "the editing chart's check boxes";
  EXPECT_TRUE(park->IsCheckBoxChecked());
  // A person checked in the chart joins the list and checks the friend row.
  choi->SetIsCheckBoxChecked(true);
  EXPECT_EQ(dlg.lbInviteList->count(), 4);
  EXPECT_EQ(dlg.UserRow("GH78")->checkState(), Qt::Checked);
  // Unchecking a member who was already in the room changes nothing.
  lee->SetIsCheckBoxChecked(true);
  lee->SetIsCheckBoxChecked(false);
  EXPECT_EQ(dlg.lbInviteList->count(), 4);
  // The remove button of a picked member unchecks it everywhere.
  dlg.InviteItem(2)->FCancelBtn->click();
  ASSERT_TRUE(PumpUntil([&] { return dlg.lbInviteList->count() == 3; }));
  EXPECT_EQ(dlg.UserRow("EF56")->checkState(), Qt::Unchecked);
  EXPECT_FALSE(park->IsCheckBoxChecked());
  EXPECT_EQ(talk::testing::FindAll<TfmOrgChart>(dlg), std::vector<TfmOrgChart*>{chart});
  std::string confirmed;
  dlg.OnConfirmBtnClickEvent = [&](const std::string& aList) { confirmed = aList; };
  dlg.btnOKClick();
  EXPECT_EQ(confirmed, "GH78");
  if (!ScreenshotDir().isEmpty()) {
    dlg.TabControl1->setCurrentWidget(dlg.tabUser);
    dlg.show();
    PumpUntil([] { return false; }, 100);
    dlg.grab().save(ScreenshotDir() + "/chatwin-add-members.png");
    dlg.TabControl1->setCurrentWidget(dlg.tabOrg);
    PumpUntil([] { return false; }, 100);
    dlg.grab().save(ScreenshotDir() + "/chatwin-add-members-chart.png");
  }
}

TEST_F(RoomDialogs, ConfirmWithoutPicksPassesAnEmptyTextAndPicturesFollowTheView) {
  auto room = mgr->addChatRoom("RM$AB12x", Users({{kLee, "Lee"}}), false, true);
  TfrmChatRoomAddUser dlg;
  dlg.init(room);
  dlg.show();
  // The first refresh 10 ms later draws the rows in view and asks for
  // thumbnails without a notice.
  ASSERT_TRUE(PumpUntil([&] { return !buddies.Thumbnails.empty(); }));
  EXPECT_FALSE(dlg.lvUserList->item(0)->icon().isNull());
  // One thumbnail asked for each row in view.
  const QRect view = dlg.lvUserList->viewport()->rect();
  size_t inView = 0;
  for (int i = 0; i < dlg.lvUserList->count(); ++i)
    inView += view.intersects(dlg.lvUserList->visualItemRect(dlg.lvUserList->item(i)));
  EXPECT_EQ(buddies.Thumbnails.size(), inView);
  // Search: rows filtered, the clear image shown while there is text.
  dlg.edtSearch->setText("  PAR ");
  EXPECT_TRUE(dlg.btnSearchClear->isVisible());
  EXPECT_FALSE(dlg.UserRow("EF56")->isHidden());
  EXPECT_TRUE(dlg.UserRow("GH78")->isHidden());
  dlg.btnSearchClear->click();
  EXPECT_TRUE(dlg.edtSearch->text().isEmpty());
  EXPECT_FALSE(dlg.UserRow("GH78")->isHidden());
  std::string confirmed = "<none>";
  dlg.OnConfirmBtnClickEvent = [&](const std::string& aList) { confirmed = aList; };
  dlg.btnOKClick();
  EXPECT_EQ(confirmed, "");
}

TEST_F(RoomDialogs, ForwardPicksOneContactAtATimeOrAllAndForwardsInOneCall) {
  auto room = mgr->addChatRoom("RM$AB12x", Users({{kLee, "Lee"}}), false, true);
  dir.db->insertTalkMsg(
      "RM$AB12x", Incoming("RM$AB12x", "IDCD34m1", kLee, "2024-05-01 10:00:00.000"), msSendOK);
  TfrmChatRoomMsgForward dlg;
  dlg.ForwardMsgId = "IDCD34m1";
  dlg.init(room);
  EXPECT_EQ(dlg.size(), QSize(334, 450));
  ASSERT_EQ(dlg.lvUserList->count(), 2);  // Park, Choi
  QListWidgetItem* first = dlg.lvUserList->item(0);
  QListWidgetItem* second = dlg.lvUserList->item(1);
  first->setCheckState(Qt::Checked);
  dlg.UserRowClicked(first);
  second->setCheckState(Qt::Checked);
  dlg.UserRowClicked(second);
  EXPECT_EQ(first->checkState(), Qt::Unchecked);
  EXPECT_EQ(second->checkState(), Qt::Checked);
  dlg.chkUsers->click();
  EXPECT_EQ(first->checkState(), Qt::Checked);
  EXPECT_EQ(second->checkState(), Qt::Checked);
  dlg.btnOKClick();
  // One group room of both, the message queued into its new window.
  ASSERT_EQ(forms.size(), 1u);
  auto target = forms[0]->getChatRoom();
  ASSERT_TRUE(target);
  EXPECT_TRUE(target->TalkIDExists("EF56"));
  EXPECT_TRUE(target->TalkIDExists("GH78"));
  EXPECT_EQ(forms[0]->Reserved.size(), 1u);
}

TEST_F(RoomDialogs, ForwardWithNothingCheckedForwardsNothing) {
  auto room = mgr->addChatRoom("RM$AB12x", Users({{kLee, "Lee"}}), false, true);
  TfrmChatRoomMsgForward dlg;
  dlg.ForwardMsgId = "IDCD34m1";
  dlg.init(room);
  dlg.tabForwardList->setCurrentWidget(dlg.tabChatRoom);
  dlg.btnOKClick();
  EXPECT_TRUE(forms.empty());
}

TEST_F(RoomDialogs, TitleIsStoredOnlyWhenItReallyChanged) {
  auto room = mgr->addChatRoom("RM$AB12x", Users({{kLee, "Lee"}}), false, true);
  room->SetRoomTitle("Team");
  struct Case {
    int Result;
    const char* Edited;
    bool Stored;
    const char* After;
  } cases[] = {
      {QDialog::Rejected, "Other", false, "Team"},  // close button or Esc
      {QDialog::Accepted, "  Team ", false, "Team"},
      {QDialog::Accepted, " New team ", true, "New team"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplyRoomTitleDialog(*room, c.Result, c.Edited), c.Stored) << c.Edited;
    EXPECT_EQ(room->GetRoomTitle(), c.After) << c.Edited;
  }
  TfrmChatRoomSetting dlg;
  EXPECT_EQ(dlg.size(), QSize(250, 180));
  EXPECT_EQ(dlg.windowTitle().toStdString(), "대화방 설정");
  dlg.show();
  dlg.edtRoomTitle->setText("x");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(dlg.edtRoomTitle, &enter);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  dlg.show();
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&dlg, &esc);
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST_F(RoomDialogs, AMacroForTheSameRoomAndMembersIsRefusedTheSecondTime) {
  auto room = mgr->addChatRoom("RM$AB12x", Users({{kLee, "Lee"}}), false, true);
  TMacroMgr macros;
  TfrmChatRoomMacro dlg;
  // The message boxes over the dialog, read and answered as a person does.
  std::vector<std::string> shown;
  TModalWatch<QMessageBox> boxes([&](QMessageBox& aBox) {
    EXPECT_EQ(aBox.parentWidget(), &dlg);
    shown.push_back(aBox.text().toStdString());
    aBox.button(QMessageBox::Ok)->click();
  });
  dlg.init(room, &macros);
  EXPECT_EQ(dlg.size(), QSize(334, 333));
  dlg.btnAdd->click();
  ASSERT_EQ(dlg.TFrameMacro1->Count(), 1);
  EXPECT_EQ(dlg.TFrameMacro1->Item(0)->RoomId(), "RM$AB12x");
  EXPECT_EQ(dlg.TFrameMacro1->Item(0)->FLbShortCut->text().toStdString(), "Ctrl+1");
  EXPECT_TRUE(shown.empty());
  dlg.btnAdd->click();
  EXPECT_EQ(dlg.TFrameMacro1->Count(), 1);
  EXPECT_EQ(shown, (std::vector<std::string>{"이미 등록된 대화방입니다."}));
  if (!ScreenshotDir().isEmpty()) {
    dlg.show();
    PumpUntil([] { return false; }, 100);
    dlg.grab().save(ScreenshotDir() + "/chatwin-macro.png");
    TfrmChatRoomMsgForward fwd;
    fwd.init(room);
    fwd.show();
    PumpUntil([] { return false; }, 100);
    fwd.grab().save(ScreenshotDir() + "/chatwin-forward.png");
    TfrmChatRoomSetting title;
    title.edtRoomTitle->setText("Team");
    title.show();
    PumpUntil([] { return false; }, 100);
    title.grab().save(ScreenshotDir() + "/chatwin-title.png");
  }
}

}  // namespace
}  // namespace talk::testing
