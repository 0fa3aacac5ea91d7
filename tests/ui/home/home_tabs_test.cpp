// The home screen with its list tabs on Qt's offscreen platform, without a
// session: the built-in tabs in their slots, the chat-room tab's total on
// the home badge, a meeting row's own enter button, the contact tab's search
// box keys, and the lists' menus in either style.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <filesystem>
#include <functional>

#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "ui/home/list_rows.h"

#include "tests/support/test_pictures.h"
#include "tests/ui/own_menu_check.h"
#include "tests/ui/qt_test_env.h"
#include "tests/ui/widget_find.h"
#include "ui/home/chat_room_list.h"
#include "ui/home/home_tabs.h"
#include "ui/home/user_list.h"
#include "ui/home/va_list.h"
#include "ui/main/home_frame.h"

namespace talk::testing {
namespace {

struct Home {
  explicit Home(THomeRoomDialogs aDialogs = {}) {
    window.resize(360, 560);
    home = new TfmMain(&window);
    home->setGeometry(0, 0, 360, 560);
    THomeEnv env;
    env.IsExistGWPlugin = [] { return true; };
    env.IsMeetingEnabled = [] { return true; };
    env.RoomDialogs = std::move(aDialogs);
    home->init(env);
    window.show();
    QApplication::processEvents();
  }
  QWidget window;
  TfmMain* home;
};

TEST(HomeTabs, TheListTabsFillTheirSlotsAndTheTotalReachesTheBadge) {
  Home h;
  ASSERT_NE(talk::testing::FindOne<TfmUserList>(*h.home), nullptr);
  ASSERT_NE(h.home->FrameChatRoomList(), nullptr);
  ASSERT_NE(h.home->FrameGW(), nullptr);
  ASSERT_NE(h.home->FrameVAChatRoomList(), nullptr);
  EXPECT_NE(dynamic_cast<TFrameListTab*>(h.home->TabFrame(tmOrgChart)), nullptr);
  EXPECT_NE(dynamic_cast<TFrameListTab*>(h.home->TabFrame(tmMore)), nullptr);
  // The chat-room tab reported its (empty) total at start.
  EXPECT_TRUE(h.home->imgBadgeChat->isHidden());
  auto& total = h.home->FrameChatRoomList()->Presenter().FMsgUnreadTotalCntEvent;
  ASSERT_TRUE(total);
  total(120);
  EXPECT_EQ(h.home->lbMsgTotalBadge->text().toStdString(), "99+");
  EXPECT_FALSE(h.home->imgBadgeChat->isHidden());
  // Assistive technology reads the count as the tab's description.
  QWidget* chatTab = h.home->imgBadgeChat->parentWidget();
  EXPECT_EQ(chatTab->accessibleDescription().toStdString(), "99+");
  total(0);
  EXPECT_TRUE(h.home->imgBadgeChat->isHidden());
  EXPECT_TRUE(chatTab->accessibleDescription().isEmpty());
  // The groupware tab's mail count comes with the home badge.
  h.home->onGWMsgCountEvent(3);
  EXPECT_EQ(h.home->lbGWTotalBadge->text().toStdString(), "3");
  EXPECT_EQ(h.home->lbGWTotalBadge->parentWidget()->accessibleDescription().toStdString(), "3");
}

TEST(HomeTabs, AMeetingRowsEnterButtonJoinsItsOwnMeeting) {
  Home h;
  h.home->setTabMenu(tmVAChatList);
  TfmVAChatRoomList* va = h.home->FrameVAChatRoomList();
  std::vector<std::string> joins;
  va->Presenter().Env().JoinMeeting = [&](const std::string& aId, const std::string& aMeetId,
                                          std::string&) {
    joins.push_back(aId + "/" + aMeetId);
    return true;
  };
  for (const char* id : {"VM$a", "VM$b"}) {
    TVARoomFields f;
    f.RoomId = id;
    f.MeetId = std::string("M-") + id;
    f.VAState = 2;
    va->Presenter().onChatRoomAddEvent(f);
  }
  QApplication::processEvents();
  QListView* list = va->lbVAChatRoomList;
  // VM$b stands on top; the second row (VM$a) is not the selected one.
  list->setCurrentIndex(list->model()->index(0, 0));
  const QRect row = list->visualRect(list->model()->index(1, 0));
  const QPoint at = TfmVAChatRoomList::EnterButtonRect(row).center();
  const QPointF g = list->viewport()->mapToGlobal(QPointF(at));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), g, Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(list->viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), g, Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(list->viewport(), &release);
  EXPECT_EQ(joins, std::vector<std::string>{"VM$a/M-VM$a"});
  EXPECT_EQ(list->currentIndex().row(), 1);
  // A double click joins the row it lands on.
  emit list->doubleClicked(list->model()->index(0, 0));
  EXPECT_EQ(joins.back(), "VM$b/M-VM$b");
}

TEST(HomeTabs, TheSearchBoxKeys) {
  Home h;
  TfmUserList* users = talk::testing::FindOne<TfmUserList>(*h.home);
  ASSERT_NE(users, nullptr);
  // Screen readers name the box by its hint.
  EXPECT_EQ(users->edtSearch->accessibleName().toStdString(), "친구 찾기");
  users->edtSearch->setText("abc");
  EXPECT_TRUE(users->Presenter().IsSearching());
  EXPECT_TRUE(users->btnSearchClear->isVisibleTo(users));
  // Escape clears a text and is swallowed; in an empty box it goes on.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  EXPECT_TRUE(QApplication::sendEvent(users->edtSearch, &esc) && esc.isAccepted());
  EXPECT_TRUE(users->edtSearch->text().isEmpty());
  EXPECT_FALSE(users->Presenter().IsSearching());
  EXPECT_FALSE(users->btnSearchClear->isVisibleTo(users));
  QKeyEvent esc2(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(users->edtSearch, &esc2);
  EXPECT_TRUE(users->edtSearch->text().isEmpty());
}

TEST(HomeTabs, TheSelectedRoomsPictureOpensItsInformationAfterTheClick) {
  std::vector<std::string> opened;
  THomeRoomDialogs dialogs;
  dialogs.ShowRoomInfo = [&](const std::string& aRoomId, QPoint) { opened.push_back(aRoomId); };
  Home h(std::move(dialogs));
  h.home->setTabMenu(tmChatList);
  TfmChatRoomList* rooms = h.home->FrameChatRoomList();
  rooms->Presenter().addChatRoomItem({"RM$a", "a", "hi", 100, 0, ""});
  rooms->Presenter().addChatRoomItem({"RM$b", "b", "hi", 200, 0, ""});
  QApplication::processEvents();
  QListView* list = rooms->lvChatRoomList;
  const auto click = [&](int aRow, QPoint aLocal) {
    const QPoint at = list->visualRect(list->model()->index(aRow, 0)).topLeft() + aLocal;
    const QPointF g = list->viewport()->mapToGlobal(QPointF(at));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), g, Qt::LeftButton, Qt::NoButton,
                        {});
    QApplication::sendEvent(list->viewport(), &release);
    QApplication::processEvents();
  };
  list->setCurrentIndex(list->model()->index(1, 0));
  click(0, QPoint(30, 30));   // not the selected row
  click(1, QPoint(100, 30));  // the title, not the picture
  EXPECT_TRUE(opened.empty());
  click(1, QPoint(10, 4));  // the picture's corner
  click(1, QPoint(64, 58));
  EXPECT_EQ(opened, (std::vector<std::string>{"RM$a", "RM$a"}));
}

// The contact, chat-room and meeting menus open in the program's own style
// when the option "EnableVorelMenu" asks for it, else as platform popups.
TEST(HomeTabs, TheListMenusFollowTheOwnMenuOption) {
  Home h;
  TfmChatRoomList* rooms = h.home->FrameChatRoomList();
  rooms->Presenter().addChatRoomItem({"RM$a", "a", "hi", 100, 0, ""});
  TfmVAChatRoomList* va = h.home->FrameVAChatRoomList();
  TVARoomFields meeting;
  meeting.RoomId = "VM$a";
  meeting.VAState = 2;
  va->Presenter().onChatRoomAddEvent(meeting);
  TBuddyMgrEnv benv;
  benv.Art = &talk::testing::TestPictures();
  benv.UserId = "me@corp.kr";
  TBuddyMgr buddies(nullptr, "ME", false, benv);
  THomeTabContext ctx;
  ctx.Parent = &h.window;
  TUserListEnv env;
  env.Buddies = [&] { return &buddies; };
  auto* users = new TfmUserList(ctx, std::move(env));
  users->setGeometry(0, 0, 360, 400);
  users->init(tvuView);
  users->show();
  const std::string option =
      (std::filesystem::temp_directory_path() / ("home-menus-" + std::to_string(::getpid())))
          .string();
  const struct {
    const char* Name;
    ETabMenu Tab;
    QListView* List;
    QMenu* Menu;
    const char* First;
  } kCases[] = {
      {"contacts", tmUserList, users->lvUserList, users->pmUserListMenu, "대화방 생성"},
      {"rooms", tmChatList, rooms->lvChatRoomList, rooms->pmChatListMenu, "나가기"},
      {"meetings", tmVAChatList, va->lbVAChatRoomList, va->pmChatListMenu, "나가기"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    h.home->setTabMenu(c.Tab);
    users->raise();
    QApplication::processEvents();
    ASSERT_GT(c.List->model()->rowCount(), 0);
    const QModelIndex first = c.List->model()->index(0, 0);
    const QPoint row = c.List->visualRect(first).center();
    c.List->selectionModel()->clearSelection();
    ExpectMenuFollowsOwnMenuOption(c.Menu, option,
                                   [&] { emit c.List->customContextMenuRequested(row); });
    // The row under the press is the one the menu acts on.
    EXPECT_EQ(c.List->selectionModel()->selectedIndexes(), QModelIndexList{first});
    EXPECT_EQ(c.List->currentIndex(), first);
    ASSERT_FALSE(c.Menu->actions().isEmpty());
    EXPECT_EQ(c.Menu->actions().front()->text().toStdString(), c.First);
  }
  std::filesystem::remove(option);
}

TEST(HomeTabs, TheTitleResetAsksFirst) {
  TClearRoomTitleDlg dlg(nullptr);
  EXPECT_EQ(dlg.size(), QSize(305, 165));
  struct Case {
    std::function<void()> act;
    int result;
  };
  const Case cases[] = {
      {[&] { dlg.btnOK->click(); }, 1},
      {[&] { dlg.btnCancel->click(); }, 2},
      {[&] {
         QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&dlg, &esc);
       },
       2},
  };
  for (const Case& c : cases) {
    dlg.setResult(0);
    c.act();
    EXPECT_EQ(dlg.result(), c.result);
  }
  // The tab: a "취소" answer resets nothing; the note stays hidden.
  Home h;
  TfmChatRoomList* rooms = h.home->FrameChatRoomList();
  int asked = 0;
  rooms->ExecDialog = [&](QDialog&) {
    ++asked;
    return 2;
  };
  rooms->acClearRoomTitle();
  EXPECT_EQ(asked, 1);
  h.home->setTabMenu(tmChatList);
  EXPECT_TRUE(rooms->coutRoomUpd->isHidden());
}

TEST(HomeTabs, ARowsPictureOpensTheProfileAfterTheClick) {
  TBuddyMgrEnv benv;
  benv.Art = &talk::testing::TestPictures();
  benv.UserId = "me@corp.kr";
  TBuddyMgr buddies(nullptr, "ME", false, benv);
  const TJson profile = {{"pver", 1}, {"pname", "kim"}, {"userid", "kim@corp.kr"}};
  buddies.parseProfile("K1", fstFriend, &profile, dsOnline, usOnLine);
  QWidget window;
  window.resize(360, 400);
  THomeTabContext ctx;
  ctx.Parent = &window;
  TUserListEnv env;
  env.Buddies = [&] { return &buddies; };
  auto* users = new TfmUserList(ctx, std::move(env));
  users->setGeometry(0, 0, 360, 400);
  users->init(tvuView);
  window.show();
  QApplication::processEvents();
  std::vector<TBuddy*> shown;
  users->ShowProfile = [&](TBuddy* aBuddy) { shown.push_back(aBuddy); };
  QListView* list = users->lvUserList;
  const QModelIndex kim = list->model()->index(0, 0);
  ASSERT_EQ(kim.data(rrKey).toString().toStdString(), "K1");
  list->setCurrentIndex(kim);
  const QRect row = list->visualRect(kim);
  const auto click = [&](QPoint aAt) {
    const QPointF g = list->viewport()->mapToGlobal(QPointF(aAt));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(aAt), g, Qt::LeftButton, Qt::NoButton,
                        {});
    QApplication::sendEvent(list->viewport(), &release);
  };
  click(row.topLeft() + QPoint(200, 20));  // the name: no profile
  click(row.topLeft() + QPoint(28, row.height() / 2));
  EXPECT_TRUE(shown.empty());  // after the click, not inside it
  QApplication::processEvents();
  EXPECT_EQ(shown, std::vector<TBuddy*>{buddies.getBuddyByPureTalkID("K1")});
}

// Rows get their pictures as they come into view: also when the list was
// filled before it was laid out (as the home screen fills it at sign-in),
// and when rows come and go.
TEST(HomeTabs, EveryRowInViewHasItsPicture) {
  TBuddyMgrEnv benv;
  benv.Art = &talk::testing::TestPictures();
  benv.UserId = "me@corp.kr";
  TBuddyMgr buddies(nullptr, "ME", false, benv);
  for (const char* who : {"kim", "lee"}) {
    const TJson profile = {{"pver", 1}, {"pname", who}, {"userid", std::string(who) + "@corp.kr"}};
    buddies.parseProfile(who, fstFriend, &profile, dsOnline, usOnLine);
  }
  QWidget window;
  window.resize(360, 400);
  THomeTabContext ctx;
  ctx.Parent = &window;
  TUserListEnv env;
  env.Buddies = [&] { return &buddies; };
  auto* users = new TfmUserList(ctx, std::move(env));
  users->init(tvuView);
  users->setGeometry(0, 0, 360, 400);
  window.show();
  QApplication::processEvents();
  QAbstractItemModel* model = users->lvUserList->model();
  const auto without = [&] {
    std::vector<std::string> ids;
    for (int r = 0; r < model->rowCount(); ++r)
      if (model->index(r, 0).data(rrImage).isNull())
        ids.push_back(model->index(r, 0).data(rrKey).toString().toStdString());
    return ids;
  };
  ASSERT_EQ(model->rowCount(), 3);  // kim, lee and the memo
  EXPECT_EQ(without(), std::vector<std::string>{});
  // A new friend on top moves the others down; one who goes pulls them up.
  const TJson first = {{"pver", 1}, {"pname", "ahn"}, {"userid", "ahn@corp.kr"}};
  buddies.parseProfile("ahn", fstFriend, &first, dsOnline, usOnLine);
  users->updateBuddyProfile(buddies.getBuddyByPureTalkID("ahn"));
  users->doDeleteUserItem("kim");
  QApplication::processEvents();
  ASSERT_EQ(model->rowCount(), 3);
  EXPECT_EQ(without(), std::vector<std::string>{});
}

}  // namespace
}  // namespace talk::testing
