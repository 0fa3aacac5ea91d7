// The more tab's rows and entries, and the notice composer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>

#include "tests/ui/orgchart/org_fixture.h"
#include "tests/ui/qt_test_env.h"
#include "ui/orgchart/domain_user_manager.h"
#include "ui/orgchart/more_tab.h"
#include "ui/orgchart/org_chart_manager.h"
#include "ui/orgchart/org_chart_view.h"
#include "ui/orgchart/org_tree_item.h"

namespace talk {
namespace {

// Checks which rows the more tab shows, what a click on each entry starts, and how the notice
// composer asks, sends and limits its text. The fixture replaces the tab's surroundings with
// lambdas: some answer from custom, manager and phone, which a test may change at any moment, the
// others append a line to calls. A test then clicks a row and compares calls, order included. The
// composer is tested apart, with its own three callbacks.
class MoreTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TMoreTabEnv& e = tab.Env();
    e.IsCustomOrgChart = [this] { return custom; };
    e.InetPhoneModel = [this]() -> std::optional<std::string> {
      // An empty phone stands for no phone model, which hides the phone row.
      if (phone.empty()) return std::nullopt;
      return phone;
    };
    e.ExecDialer = [this](const std::string& m) { calls.push_back("dialer " + m); };
    e.FileStorePath = [] { return std::string("/home/u/files"); };
    e.OpenFolder = [this](const std::string& f) { calls.push_back("folder " + f); };
    e.ShowSetting = [this] { calls.push_back("settings"); };
    e.ShowAbout = [this] { calls.push_back("about"); };
    e.MakeRDCRoom = [this] { calls.push_back("rdc host"); };
    e.JoinRDCRoom = [this] { calls.push_back("rdc join"); };
    e.IsDomainManager = [this] { return manager; };
    e.ShowMessage = [this](const std::string& t) { calls.push_back("message " + t); };
    e.InitOrgChartManager = [this](TfrmOrgChartManager& d) {
      TOrgChartEditorEnv env;
      env.View.BuddyMgr = contacts.Mgr.get();
      // A department with Kim below it. The chart is a local, so the editor must take what it
      // needs from the pointer during init.
      const TJson chart = testing::Chart(
          {testing::Dept("1", "", "본사"), testing::User("2", "1", "Kim", "T1", "t1@corp.kr")});
      d.init(std::move(env), &chart);
      calls.push_back("editor init");
    };
    e.InitDomainUserManager = [this](TfrmDomainUserManager&) { calls.push_back("domain init"); };
    // Stands in for the modal loop: it returns at once, and whatever has to happen while a dialog
    // is open happens in here.
    e.Exec = [this](QDialog& d) {
      calls.push_back("exec " + d.objectName().toStdString());
      // Only the chart editor has a chart to check; the domain user dialog is just logged.
      if (auto* b = dynamic_cast<TfrmOrgChartManager*>(&d)) {
        // A profile change reaches the open editor's chart.
        kim->FUserNicName = "새 별명";
        // Goes through the tab, not the editor, so the tab has to know which editor is open and
        // pass the change on.
        tab.updateBuddyProfile(kim);
        TOrgNode* node = b->FFrameOrgChart->findOneTreeItemByNodeCode(nullptr, ftTalkId, "T1");
        EXPECT_TRUE(node && node->ShownNick() == "새 별명") << "kept while open";
      }
      return 1;
    };
    // Comes after the hooks are set, so that init can already call them.
    tab.init();
  }
  testing::OrgContacts contacts;
  // Its initialiser uses contacts, which must therefore be declared above it.
  TBuddy* kim = contacts.Add("T1", "t1@corp.kr", "Kim", true);
  TfmMore tab;
  bool custom = false, manager = false;
  std::string phone;
  std::vector<std::string> calls;
};

TEST_F(MoreTabTest, RowsFollowTheChartAndThePolicy) {
  EXPECT_TRUE(tab.liP2PVChat->isHidden());
  EXPECT_TRUE(tab.ListBoxItem5->isHidden()) << "not a custom chart";
  custom = true;
  // Changing custom alone does nothing to the rows; this event makes the tab ask again.
  tab.onOrgChartOptionChangeEvent();
  EXPECT_FALSE(tab.ListBoxItem5->isHidden());
  EXPECT_TRUE(tab.liIntPhone->isHidden());
  phone = "VD100";
  EXPECT_TRUE(tab.liIntPhone->isHidden()) << "until the tab is shown again";
  tab.TabChanged(true);
  EXPECT_FALSE(tab.liIntPhone->isHidden());
  phone.clear();
  // Leaving the tab does not ask for the phone again: the row stays although the model is already
  // gone, and hides at the next TabChanged(true).
  tab.TabChanged(false);
  EXPECT_FALSE(tab.liIntPhone->isHidden());
  tab.TabChanged(true);
  EXPECT_TRUE(tab.liIntPhone->isHidden());
  if (!testing::ScreenshotDir().isEmpty()) {
    tab.resize(327, 520);
    tab.show();
    testing::PumpUntil([&] { return tab.isVisible(); });
    tab.grab().save(testing::ScreenshotDir() + "/more_tab.png");
    TfrmBroadCastMsg composer;
    composer.mmMsg->setPlainText("공지 사항입니다.");
    composer.show();
    testing::PumpUntil([&] { return composer.isVisible(); });
    composer.grab().save(testing::ScreenshotDir() + "/broadcast.png");
  }
  EXPECT_EQ(tab.ListBoxItem1->sizeHint().height(), 47);
  EXPECT_EQ(tab.liRDCJoin->sizeHint().height(), 46);
}

TEST_F(MoreTabTest, Entries) {
  phone = "VD100";
  for (QListWidgetItem* i : {tab.liIntPhone, tab.ListBoxItem2, tab.ListBoxItem3, tab.ListBoxItem4,
                             tab.liRDCCreate, tab.liRDCJoin, tab.liP2PVChat})
    tab.onRowClick(i);
  // Seven rows clicked, six calls: liP2PVChat starts nothing.
  EXPECT_EQ(calls, (std::vector<std::string>{"dialer VD100", "folder /home/u/files", "settings",
                                             "about", "rdc host", "rdc join"}));
  calls.clear();
  // The row is hidden here, as custom is false, but onRowClick is called directly. The nickname
  // check in Exec runs during this call.
  tab.onRowClick(tab.ListBoxItem5);
  EXPECT_EQ(calls, (std::vector<std::string>{"editor init", "exec frmOrgChartManager"}));
  // The editor is gone: a later profile change reaches nothing freed.
  tab.updateBuddyProfile(kim);
}

// Dark pixels of the row as the list draws it: its caption's strokes.
int RowTextPixels(QListWidget* aList, QListWidgetItem* aRow) {
  const QImage img = aList->viewport()->grab().toImage();
  // The row's rectangle is in viewport coordinates, like the image. The clipping keeps pixel()
  // inside the image when the row is partly out of view.
  const QRect r = aList->visualItemRect(aRow).intersected(img.rect());
  int dark = 0;
  // QRect's bottom() and right() are the last pixels inside, hence <=.
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (qGray(img.pixel(x, y)) < 110) ++dark;
  return dark;
}

TEST_F(MoreTabTest, AClickedRowKeepsItsCaption) {
  tab.resize(327, 520);
  tab.show();
  ASSERT_TRUE(testing::PumpUntil([&] { return tab.isVisible(); }));
  QListWidget* list = tab.lbPluginList;
  const int before = RowTextPixels(list, tab.ListBoxItem3);
  // Without this a caption missing from the start would make the later comparison meaningless.
  ASSERT_GT(before, 20) << "the caption is drawn";
  // A click as the mouse gives it: the settings open (and close again).
  const QPoint at = list->visualItemRect(tab.ListBoxItem3).center();
  for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // The buttons argument is the state after the event: held on the press, none on the release.
    // Both go to the viewport, which receives a list's mouse events.
    QMouseEvent e(t, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                  t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &e);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"settings"}));
  // No row stays selected (a selected row of an inactive window was drawn
  // white on white): the caption is drawn as before.
  EXPECT_TRUE(list->selectedItems().isEmpty());
  // Half is enough, as the row's drawing may differ slightly after a click: with 300 dark pixels
  // before, more than 150 must remain.
  EXPECT_GT(RowTextPixels(list, tab.ListBoxItem3), before / 2);
  if (!testing::ScreenshotDir().isEmpty())
    tab.grab().save(testing::ScreenshotDir() + "/more_tab_after_click.png");
}

TEST_F(MoreTabTest, DomainUsersOnlyForTheDomainsAdministrators) {
  tab.onRowClick(tab.ListBoxItem6);
  // The message alone: the dialog is neither initialised nor run.
  EXPECT_EQ(calls, (std::vector<std::string>{"message 도메인 관리자가 아닙니다."}));
  calls.clear();
  // Asked at the click, so no new init is needed.
  manager = true;
  tab.onRowClick(tab.ListBoxItem6);
  EXPECT_EQ(calls, (std::vector<std::string>{"domain init", "exec frmDomainUserManager"}));
}

TEST(BroadCastMsg, SendsAsTypedAfterTheQuestion) {
  TfrmBroadCastMsg dlg;
  std::vector<std::string> sent, shown, asked;
  // The callbacks read these by reference, so the answers can change between clicks without
  // another init.
  bool yes = false, ok = true;
  dlg.init(
      [&](const std::string& t) {
        sent.push_back(t);
        return ok;
      },
      [&](const std::string& q) {
        asked.push_back(q);
        return yes;
      },
      [&](const std::string& t) { shown.push_back(t); });
  dlg.mmMsg->setPlainText("  \n ");
  // Spaces and line breaks alone count as blank, and the question is not even asked.
  dlg.onSendClick();
  EXPECT_TRUE(asked.empty()) << "blank: nothing";
  dlg.mmMsg->setPlainText("  공지 \n");
  dlg.onSendClick();
  EXPECT_EQ(asked, (std::vector<std::string>{"도메인 공지를 발송하시겠습니까?"}));
  EXPECT_TRUE(sent.empty()) << "No sends nothing";
  yes = true;
  ok = false;
  dlg.onSendClick();
  EXPECT_EQ(shown, (std::vector<std::string>{"전송에 실패하였습니다."}));
  EXPECT_EQ(dlg.mmMsg->toPlainText().toStdString(), "  공지 \n") << "kept after a failure";
  ok = true;
  dlg.onSendClick();
  // Sent with its outer spaces and line break: trimming only decides whether the text is blank.
  // The box is emptied after a success only.
  EXPECT_EQ(sent.back(), "  공지 \n");
  EXPECT_EQ(shown.back(), "전송하였습니다.");
  EXPECT_TRUE(dlg.mmMsg->toPlainText().isEmpty());

  // The emoji takes two UTF-16 units, the 8000th and 8001st. With a limit of 8000 a plain cut
  // would keep its first half, so the whole character goes and 7999 remain.
  dlg.mmMsg->setPlainText(QString(7999, QChar('a')) + QString::fromUtf8("\xF0\x9F\x98\x80xyz"));
  EXPECT_EQ(dlg.mmMsg->toPlainText().size(), 7999) << "never half a surrogate pair";
  dlg.mmMsg->setPlainText(QString(9000, QChar('b')));
  EXPECT_EQ(dlg.mmMsg->toPlainText().size(), TfrmBroadCastMsg::kMaxLength);
}

}  // namespace
}  // namespace talk
