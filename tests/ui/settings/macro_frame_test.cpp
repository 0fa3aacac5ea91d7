// The macro list against a macro registry in memory: the rows in the
// registry's order, a new macro appended (replacing the room's earlier
// one), a delete carried out 10 ms after its click in the registry and the
// list, and the recipients' popup.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "core/settings/macro_mgr.h"
#include "tests/ui/qt_test_env.h"
#include "tests/ui/settings/fake_setting_session.h"
#include "ui/settings/macro_frame.h"
#include "ui/settings/setting_form.h"

namespace talk::testing {
namespace {

std::vector<std::string> Rows(const TFrameMacro& aFrame) {
  std::vector<std::string> out;
  for (int i = 0; i < aFrame.Count(); ++i)
    out.push_back(aFrame.Item(i)->FLbShortCut->text().toStdString() + " " +
                  aFrame.Item(i)->FLbMacroName->text().toStdString() + " " +
                  aFrame.Item(i)->RoomId());
  return out;
}

TEST(MacroFrame, ListsTheRegistryInItsOrderAndAppendsNewMacros) {
  TMacroMgr mgr;
  mgr.addMacro("RM1", "T1#a@x.com;T2#b@x.com");
  mgr.addMacro("RM2", "T3#c@x.com", "Team", "Ctrl+5");
  mgr.addMacro("RM3", "T4#d@x.com");
  TFrameMacro frame;
  frame.init(&mgr);
  EXPECT_EQ(Rows(frame), (std::vector<std::string>{"Ctrl+1 매크로1 RM1", "Ctrl+2 매크로2 RM3",
                                                   "Ctrl+5 Team RM2"}));
  // A new macro is appended.
  const TMacroInfo* added = mgr.addMacro("RM4", "T5#e@x.com");
  ASSERT_NE(added, nullptr);
  frame.addMacro(*added);
  EXPECT_EQ(Rows(frame).back(), "Ctrl+3 매크로3 RM4");
  // Screen readers read a row as its name, members and shortcut.
  EXPECT_EQ(frame.lbMacroList->item(3)->data(Qt::AccessibleTextRole).toString().toStdString(),
            "매크로3, " + added->FToNameList + ", Ctrl+3");
  // The same room with other members: the registry replaces its macro, and
  // so does the list (no row of the dropped macro stays).
  const TMacroInfo* again = mgr.addMacro("RM1", "T9#z@x.com");
  ASSERT_NE(again, nullptr);
  frame.addMacro(*again);
  EXPECT_EQ(Rows(frame), (std::vector<std::string>{"Ctrl+2 매크로2 RM3", "Ctrl+5 Team RM2",
                                                   "Ctrl+3 매크로3 RM4", "Ctrl+1 매크로1 RM1"}));
  EXPECT_EQ(mgr.MacroList().size(), 4u);
  // Opened again, the list follows the registry's order.
  frame.init(&mgr);
  EXPECT_EQ(frame.Count(), 4);
  EXPECT_EQ(frame.Item(0)->FLbShortCut->text().toStdString(), "Ctrl+1");
}

TEST(MacroFrame, DeleteRunsAfterItsClickInTheRegistryAndTheList) {
  TMacroMgr mgr;
  mgr.addMacro("RM1", "T1#a@x.com");
  mgr.addMacro("RM2", "T2#b@x.com");
  TFrameMacro frame;
  frame.init(&mgr);
  TMacroItem* first = frame.Item(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->FBtnDelete->text().toStdString(), "삭제");
  first->FBtnDelete->click();
  // Nothing is freed inside the click.
  EXPECT_EQ(frame.Count(), 2);
  EXPECT_EQ(mgr.MacroList().size(), 2u);
  EXPECT_TRUE(frame.tmMacroDelete->isActive());
  EXPECT_EQ(frame.tmMacroDelete->interval(), 10);
  ASSERT_TRUE(PumpUntil([&] { return frame.Count() == 1; }));
  EXPECT_EQ(frame.Item(0)->RoomId(), "RM2");
  EXPECT_EQ(mgr.MacroList().size(), 1u);
  EXPECT_EQ(mgr.MacroList().begin()->second->FRoomId, "RM2");
  // A slot given up is handed out again.
  EXPECT_EQ(mgr.addMacro("RM3", "T3#c@x.com")->FShortKey, "Ctrl+1");
}

TEST(MacroFrame, PendingDeleteWhoseTimeHasComeStillRunsWhenTheFrameGoes) {
  TMacroMgr mgr;
  mgr.addMacro("RM1", "T1#a@x.com");
  {
    TFrameMacro frame;
    frame.init(&mgr);
    frame.Item(0)->FBtnDelete->click();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30) {
    }
  }
  EXPECT_TRUE(mgr.MacroList().empty());
}

TEST(MacroFrame, ClickingARowShowsItsRecipients) {
  TMacroMgr mgr;  // no contacts registry: the user-id parts are shown
  mgr.addMacro("RM1", "T1#a@x.com;T2#b@x.com");
  TFrameMacro frame;
  frame.resize(320, 200);
  frame.init(&mgr);
  frame.show();
  frame.ShowRecipients(0);
  EXPECT_TRUE(frame.Popup1->isVisible());
  EXPECT_EQ(frame.Popup1->size(), QSize(225, 225));
  ASSERT_EQ(frame.ListView1->count(), 2);
  EXPECT_EQ(frame.ListView1->item(0)->text().toStdString(), "a@x.com");
  EXPECT_EQ(frame.ListView1->item(1)->text().toStdString(), "b@x.com");
  frame.Popup1->hide();
}

TEST(MacroFrame, SettingsDialogShowsTheSessionsMacros) {
  TMacroMgr mgr;
  mgr.addMacro("RM1", "T1#a@x.com");
  FakeSettingSession session;
  session.Macros = &mgr;
  vorel::TAppOption options(std::string("/dev/null/none.ini"));
  TfrmSetting dlg(nullptr, &options);
  dlg.init(&session);
  EXPECT_EQ(dlg.lbMacroNote->text().toStdString(), "대화방 바로가기(단축Key) 목록입니다.");
  EXPECT_EQ(dlg.TFrameMacro1->MacroMgr(), &mgr);
  EXPECT_EQ(dlg.TFrameMacro1->Count(), 1);
}

}  // namespace
}  // namespace talk::testing

namespace talk::testing {
namespace {

TEST(MacroFrame, ASessionEndedWhileTheDialogIsOpenLeavesAnEmptyList) {
  auto mgr = std::make_unique<TMacroMgr>();
  mgr->addMacro("RM1", "T1#a@x.com");
  FakeSettingSession session;
  session.Macros = mgr.get();
  vorel::TAppOption options(std::string("/dev/null/none.ini"));
  TfrmSetting dlg(nullptr, &options);
  dlg.init(&session);
  ASSERT_EQ(dlg.TFrameMacro1->Count(), 1);
  dlg.TFrameMacro1->Item(0)->FBtnDelete->click();
  // The session deactivates: its registry is freed before the delete runs.
  session.Macros = nullptr;
  mgr.reset();
  ASSERT_TRUE(PumpUntil([&] { return dlg.TFrameMacro1->Count() == 0; }));
  EXPECT_EQ(dlg.TFrameMacro1->MacroMgr(), nullptr);
  dlg.TFrameMacro1->ShowRecipients(0);
  EXPECT_FALSE(dlg.TFrameMacro1->Popup1->isVisible());
}

}  // namespace
}  // namespace talk::testing
