// The custom chart editor: its publication file byte for byte, the chart
// file's name, contacts placed and ordered, and the position manager.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/ui/orgchart/org_fixture.h"
#include "tests/ui/own_menu_check.h"
#include "tests/ui/qt_test_env.h"
#include "ui/chrome/window_chrome.h"
#include "ui/home/home_tabs.h"
#include "ui/home/list_rows.h"
#include "ui/orgchart/org_chart_actions.h"
#include "ui/orgchart/org_chart_manager.h"

namespace talk {
namespace {

using testing::OrgContacts;

// Runs the chart editor dialog against a made-up session. SetUp makes a temporary folder and three
// contacts, T1 and T3 online and T2 offline; Open then binds the callbacks and loads a chart, or
// none. Published files come back through sent, sentPath and sentVer, messages through messages,
// and position requests through posCalls, unless the real position dialog is bound. Tests set
// sessionPositionDialog before Open, which reads it once, while sendOk and pick are read at each
// call and may change at any time.
class OrgChartEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep concurrent runs apart, so that one test's TearDown
    // cannot delete the folder another is still writing to.
    tmp = std::filesystem::temp_directory_path() /
          ("orgeditor-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(tmp);
    contacts.Add("T1", "u1@corp.kr", "Kim", true);
    contacts.Add("T2", "u2@corp.kr", "Lee", false);
    contacts.Add("T3", "u3@corp.kr", "Park", true);
  }
  void TearDown() override { std::filesystem::remove_all(tmp); }

  void Open(const TJson* aChart) {
    TOrgChartEditorEnv env;
    env.View.BuddyMgr = contacts.Mgr.get();
    env.View.ShowMessage = [this](const std::string& t) { messages.push_back(t); };
    env.MyUserId = testing::kMyUserId;
    env.TempRoot = tmp.string();
    // Stands in for the upload. The file's bytes are copied during the call, in binary mode so
    // that the closing CR LF is compared as written. They are recorded even when sendOk makes the
    // upload fail, so sent counts attempts, not successes.
    env.SendOrgChart = [this](const std::string& aPath, int aVer) {
      std::ifstream in(aPath, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      sent.push_back(ss.str());
      sentPath = aPath;
      sentVer = aVer;
      return sendOk;
    };
    if (sessionPositionDialog)
      env.RunPosManager = &RunPosManagerDialog;  // as the session binds it
    else
      env.RunPosManager = [this](QWidget*, bool aMake, TJson&, std::string& aPicked,
                                 const std::function<void(const std::string&)>&) {
        posCalls.push_back(aMake);
        // An empty pick plays the user who closes the dialog without choosing: the callback then
        // returns false and the editor has to leave things as they are.
        aPicked = pick;
        return !pick.empty();
      };
    dlg.init(std::move(env), aChart);
  }
  // Searches the whole tree and gives one node, or null if the talk id is not in the chart. A
  // contact may stand in several departments, so tests that care about each occurrence use
  // findAllTreeItemByNodeCode instead.
  TOrgNode* Node(const std::string& aTalkId) {
    return dlg.FFrameOrgChart->findOneTreeItemByNodeCode(nullptr, ftTalkId, aTalkId);
  }
  // The talk ids of the contact column's shown rows.
  std::vector<std::string> ContactIds() {
    std::vector<std::string> ids;
    const QAbstractItemModel* m = dlg.FFrameUserList->lvUserList->model();
    // Reading through the view's model makes the list follow the search box: with "PAR" typed it
    // holds T3 alone, and with the box cleared all four contacts.
    for (int r = 0; r < m->rowCount(); ++r)
      ids.push_back(m->index(r, 0).data(rrKey).toString().toStdString());
    return ids;
  }
  // Makes the contact's row current, as a click would. If the talk id is not listed the current
  // row stays as it was, so a mistyped id shows up only in the later checks.
  void SelectContact(const std::string& aTalkId) {
    QListView* list = dlg.FFrameUserList->lvUserList;
    for (int r = 0; r < list->model()->rowCount(); ++r)
      if (list->model()->index(r, 0).data(rrKey).toString().toStdString() == aTalkId)
        list->setCurrentIndex(list->model()->index(r, 0));
  }

  std::filesystem::path tmp;
  OrgContacts contacts;
  TfrmOrgChartManager dlg;
  std::vector<std::string> messages, sent;
  std::string sentPath;
  // One entry for each request that reached the stub: true for editing the title list, false for
  // picking a title for someone.
  std::vector<bool> posCalls;
  int sentVer = 0;
  bool sendOk = true;
  std::string pick;
  bool sessionPositionDialog = false;
  // Parent of the answering timers. As the last data member it is destroyed first, so a timer that
  // never found its dialog is gone before the editor and the contacts are.
  QObject answers;

  // Answers the next modal position dialog as a user does.
  void AnswerPositionDialog(std::function<void(TfrmPosManager&)> aAnswer) {
    // The modal dialog blocks the test inside its own event loop, so the answer must be scheduled
    // before the call that opens it. The timer looks every 20 ms until the dialog is there.
    // Whatever aAnswer captures by reference has to live until that call returns.
    auto* timer = new QTimer(&answers);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, aAnswer] {
      // The cast gives null both when no modal window is open and when it is of another kind; in
      // either case the timer keeps polling.
      auto* pm = dynamic_cast<TfrmPosManager*>(QApplication::activeModalWidget());
      if (!pm || !pm->isVisible()) return;
      // Stopped before answering, so that events handled during the answer cannot start a second
      // one. deleteLater is needed because this lambda, and the aAnswer it holds, belong to the
      // timer's connection and are still in use.
      timer->stop();
      timer->deleteLater();
      aAnswer(*pm);
    });
    timer->start();
  }
};

// The expected text shows what publishing rewrites: version 4 becomes 5, node codes A1, A2, A3
// become 000001 to 000003 with parent codes following, and orgid "X" is emptied. The user id also
// fills email, and absent fields are written out, tel, mob and ext as "" and sex as "0". Key order
// matters, since the comparison is of bytes.
TEST_F(OrgChartEditorTest, PublishWritesTheDocumentByteForByte) {
  const TJson chart = TJson::parse(R"({"ocdomain":"corp.kr","ocver":4,"custom":"true",
    "poslist":[{"idx":0,"pos":"팀장"}],"oclist":[
    {"nt":0,"nc":"A1","nn":"본사","orgid":"X"},
    {"nt":1,"nc":"A2","pnc":"A1","nn":"Kim","userid":"u1@corp.kr","talkid":"T1","pos":"팀장","tel":"02-1","mob":"010-1","ext":"7","sex":"1"},
    {"nt":1,"nc":"A3","pnc":"A1","nn":"Lee \"L\"","userid":"u2@corp.kr","talkid":"T2","pos":"사원"}]})");
  Open(&chart);
  ASSERT_TRUE(dlg.Publish(true));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0],
            R"({"ocdomain":"corp.kr","ocver":5,"custom":"true","poslist":[{"idx":0,"pos":"팀장"}],)"
            R"("oclist":[{"nt":0,"nc":"000001","nn":"본사","orgid":""},)"
            R"({"nt":1,"nc":"000002","pnc":"000001","nn":"Kim","userid":"u1@corp.kr",)"
            R"("email":"u1@corp.kr","tel":"02-1","mob":"010-1","ext":"7","sex":"1","talkid":"T1",)"
            R"("pos":"팀장"},{"nt":1,"nc":"000003","pnc":"000001","nn":"Lee \"L\"",)"
            R"("userid":"u2@corp.kr","email":"u2@corp.kr","tel":"","mob":"","ext":"","sex":"0",)"
            R"("talkid":"T2","pos":"사원"}]})"
            "\r\n");
  EXPECT_EQ(sentVer, 5);
  EXPECT_EQ(messages, (std::vector<std::string>{"조직도 게시에 성공하였습니다."}));
  // The file sits in a folder of its own that only this user can open.
  const std::filesystem::path file = sentPath;
  EXPECT_EQ(file.filename(), "corp.kr.oc");
  struct stat st {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  // The mask drops the file type bits, leaving only permissions; 0700 gives the owner full access
  // and group and others none.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The stub reads the flag at each call, so the same open editor can be made to fail on its
  // second publication.
  sendOk = false;
  EXPECT_FALSE(dlg.Publish(true));
  EXPECT_EQ(messages.back(), "조직도 게시에 실패하였습니다.");
}

// A null chart is valid input. The editor starts from one department with a placeholder name,
// counts the version from zero so that the first publication is 1, and leaves poslist out
// altogether instead of writing an empty list.
TEST_F(OrgChartEditorTest, EmptyChartStartsWithOneDepartmentAndTheUsersDomain) {
  Open(nullptr);
  ASSERT_EQ(dlg.FFrameOrgChart->Tree().AllNodes().size(), 1u);
  EXPECT_EQ(dlg.FFrameOrgChart->Tree().Roots()[0]->UserName, "부서명을 입력해 주세요");
  ASSERT_TRUE(dlg.Publish(false));
  const TJson doc = TJson::parse(sent[0]);
  EXPECT_EQ(doc["ocdomain"], "corp.kr");
  EXPECT_EQ(doc["ocver"], 1);
  EXPECT_FALSE(doc.contains("poslist"));
}

TEST(OrgChartFile, DomainBecomesAPlainFileName) {
  const struct {
    const char* Domain;
    const char* Path;
  } cases[] = {{"Corp.KR", "/p/corp.kr.oc"},
               {"a-b_c.kr", "/p/a-b_c.kr.oc"},
               {"../etc", ""},
               {"x/y", ""},
               {"..", ""},
               {"", ""},
               {"a..b", ""},
               {"corp.kr\n", "/p/corp.kr.oc"},
               {"한국.kr", ""}};
  // An empty result means the domain is refused. Capitals are lowered and a trailing newline is
  // dropped, but slashes, two dots in a row, an empty name and letters outside ASCII give no path,
  // so the file cannot land outside the given folder.
  for (const auto& k : cases) EXPECT_EQ(CustomOrgChartFilePath("/p", k.Domain), k.Path) << k.Domain;
}

TEST_F(OrgChartEditorTest, PlacingContacts) {
  const TJson chart = TJson::parse(R"({"ocdomain":"corp.kr","ocver":1,"oclist":[
    {"nt":0,"nc":"1","nn":"본사"},
    {"nt":1,"nc":"3","pnc":"1","nn":"Kim","userid":"u1@corp.kr","talkid":"T1","pos":"팀장"},
    {"nt":0,"nc":"2","pnc":"1","nn":"팀"}]})");
  Open(&chart);
  // The tree owns the node; the raw pointer stays good through the test because the root itself is
  // never removed.
  TOrgNode* root = dlg.FFrameOrgChart->Tree().Roots()[0].get();
  dlg.AddSelectedContact();
  EXPECT_EQ(messages.back(), "부서를 선택해 주세요.");
  dlg.FFrameOrgChart->Select(root);
  dlg.FFrameUserList->lvUserList->setCurrentIndex(QModelIndex());
  dlg.AddSelectedContact();
  EXPECT_EQ(messages.back(), "사용자를 선택해 주세요.");
  SelectContact("T1");
  // T1 already stands directly in the root, so a second entry in the same department is refused.
  dlg.AddSelectedContact();
  EXPECT_EQ(messages.back(), "같은 사용자가 존재합니다.");
  // No position: the picker is asked; without a pick nothing is added.
  SelectContact("T2");
  dlg.AddSelectedContact();
  EXPECT_EQ(messages.back(), "직급을 선택하지 않으면 조직도에 추가할 수 없습니다.");
  // The stub reads pick through the fixture, so the next request already succeeds and T2 is shown
  // with the chosen title.
  pick = "대리";
  dlg.AddSelectedContact();
  ASSERT_NE(Node("T2"), nullptr);
  EXPECT_EQ(Node("T2")->ShownPosName(), "[대리 Lee]");
  // Users before sub-departments.
  ASSERT_EQ(root->Count(), 3);
  EXPECT_EQ(root->Children()[1]->TalkId, "T2");
  EXPECT_EQ(root->Children()[2]->UserName, "팀");
  // The same contact in another department is allowed.
  dlg.FFrameOrgChart->Select(root->Children()[2].get());
  SelectContact("T1");
  dlg.AddSelectedContact();
  std::vector<TOrgNode*> kims;
  dlg.FFrameOrgChart->findAllTreeItemByNodeCode(nullptr, ftTalkId, kims, "T1");
  EXPECT_EQ(kims.size(), 2u);

  // Moving: a user never goes below a department; a user goes up.
  dlg.FFrameOrgChart->Select(Node("T2"));
  // True moves down and false moves up. T2 is at index 1 with the sub-department at 2, so moving
  // down is refused; moving up swaps it with T1 to index 0.
  dlg.MoveSelected(true);
  EXPECT_EQ(Node("T2")->Index(), 1);
  dlg.MoveSelected(false);
  EXPECT_EQ(Node("T2")->Index(), 0);
  if (!testing::ScreenshotDir().isEmpty()) {
    dlg.show();
    testing::PumpUntil([&] { return dlg.isVisible(); });
    dlg.grab().save(testing::ScreenshotDir() + "/orgchart_editor.png");
  }
  // Removing takes the node and what is below it.
  dlg.FFrameOrgChart->Select(root->Children()[2].get());
  dlg.RemoveSelectedNode();
  // Five nodes stood before: the root, two users, the sub-department and T1's second entry in it.
  // Removing the sub-department takes two and leaves three.
  EXPECT_EQ(dlg.FFrameOrgChart->Tree().AllNodes().size(), 3u);
}

// The contact column is the contact list in its chart-making mode: the
// user's own contact without the memo bot, the search box, and a menu that
// offers only "직급 변경", in the platform's or the program's own style.
TEST_F(OrgChartEditorTest, ContactColumnSearchesAndChangesPositions) {
  Open(nullptr);
  dlg.show();
  ASSERT_TRUE(testing::PumpUntil([&] { return dlg.isVisible(); }));
  std::vector<std::string> ids = ContactIds();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"ME", "T1", "T2", "T3"}));
  TfmUserList* users = dlg.FFrameUserList;
  QAbstractItemModel* model = users->lvUserList->model();
  // Pictures, drawn as the rows came into view.
  for (int r = 0; r < model->rowCount(); ++r)
    EXPECT_FALSE(model->index(r, 0).data(rrImage).isNull()) << r;
  users->edtSearch->setText(QStringLiteral("PAR"));
  EXPECT_EQ(ContactIds(), std::vector<std::string>{"T3"});
  EXPECT_EQ(users->lvUserList->currentIndex().row(), 0);
  if (!testing::ScreenshotDir().isEmpty())
    dlg.grab().save(testing::ScreenshotDir() + "/orgchart_editor_search.png");

  // The menu signal carries a position in viewport coordinates, which is what visualRect gives.
  // With the search still on, row 0 is T3, so the menu acts on that contact.
  const QPoint row = users->lvUserList->visualRect(model->index(0, 0)).center();
  testing::ExpectMenuFollowsOwnMenuOption(users->pmMakeMode, (tmp / "option.ini").string(), [&] {
    emit users->lvUserList->customContextMenuRequested(row);
  });
  ASSERT_EQ(users->pmMakeMode->actions().size(), 1);
  QAction* change = users->pmMakeMode->actions()[0];
  EXPECT_EQ(change->text().toStdString(), "직급 변경");
  // Without a pick nothing changes; a pick is the contact's new position,
  // announced as the session's profile event would.
  TBuddy* park = contacts.Mgr->getBuddyByPureTalkID("T3");
  ASSERT_NE(park, nullptr);
  park->FOfficePos = "사원";
  change->trigger();
  EXPECT_EQ(park->FOfficePos, "사원");
  pick = "과장";
  change->trigger();
  EXPECT_EQ(park->FOfficePos, "과장");
  // Both requests, the abandoned one and the successful one, asked for picking and not for editing
  // the title list.
  EXPECT_EQ(posCalls, (std::vector<bool>{false, false}));
  // Double click opens nothing here.
  emit users->lvUserList->doubleClicked(model->index(0, 0));
  users->edtSearch->clear();
  EXPECT_EQ(ContactIds().size(), 4u);
}

// The position dialog the session binds, answered as a user does: it offers
// the chart's own titles; closing it changes nothing, a chosen title becomes
// the contact's position; in making mode a saved list is said in the
// editor's message box and published.
TEST_F(OrgChartEditorTest, TheSessionsPositionDialogOffersTheChartsTitles) {
  const TJson chart = TJson::parse(R"({"ocdomain":"corp.kr","ocver":1,
    "poslist":[{"idx":0,"pos":"팀장"},{"idx":1,"pos":"과장"}],
    "oclist":[{"nt":0,"nc":"1","nn":"본사"}]})");
  // Has to precede Open, where the choice between the real dialog and the stub is made.
  sessionPositionDialog = true;
  Open(&chart);
  TBuddy* park = contacts.Mgr->getBuddyByPureTalkID("T3");
  ASSERT_NE(park, nullptr);
  park->FOfficePos = "사원";
  std::vector<std::string> offered;
  AnswerPositionDialog([&](TfrmPosManager& aDialog) {
    offered = aDialog.Titles();
    if (!testing::ScreenshotDir().isEmpty())
      aDialog.grab().save(testing::ScreenshotDir() + "/orgchart_position_dialog.png");
    // Closes the dialog by its title bar button, the way out that must not count as a choice.
    aDialog.Chrome->btnFormClose->click();
  });
  dlg.ChangePosition(park);
  EXPECT_EQ(offered, (std::vector<std::string>{"팀장", "과장"}));
  EXPECT_EQ(park->FOfficePos, "사원");
  AnswerPositionDialog([](TfrmPosManager& aDialog) {
    aDialog.ListBox1->setCurrentRow(1);
    aDialog.btnBottom->click();
  });
  dlg.ChangePosition(park);
  EXPECT_EQ(park->FOfficePos, "과장");

  AnswerPositionDialog([](TfrmPosManager& aDialog) {
    aDialog.edtPosName->setText("고문");
    aDialog.AddEntry();
    aDialog.btnBottom->click();
  });
  dlg.EditPositions();
  ASSERT_EQ(sent.size(), 1u);
  // The added title lands last and takes the next idx, 2, and the saved list goes out with the
  // published chart.
  EXPECT_EQ(TJson::parse(sent[0])["poslist"].dump(),
            R"([{"idx":0,"pos":"팀장"},{"idx":1,"pos":"과장"},{"idx":2,"pos":"고문"}])");
  // Just one message: the publication that follows saving the titles does not add its own success
  // message to it.
  EXPECT_EQ(messages, (std::vector<std::string>{"저장하였습니다."}));
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_TRUE(posCalls.empty());
}

TEST_F(OrgChartEditorTest, PositionManagerDefaultsAndSaving) {
  TfrmPosManager pm;
  TJson chart = TJson::object();
  std::vector<std::string> shown;
  pm.ShowMessage = [&](const std::string& t) { shown.push_back(t); };
  pm.init(&chart, true);
  // A chart without poslist makes the dialog offer the default titles.
  EXPECT_EQ(pm.Titles(), DefaultPositionTitles());
  pm.ListBox1->setCurrentRow(1);
  pm.edtPosName->setText("고문");
  // The new title goes in at the current row, 1, pushing the rest down. Moving row 0 up does
  // nothing; moving it down swaps the first two, so the new title ends at 0 and the former first
  // at 1. Fifteen defaults and one addition make the 16 counted below.
  pm.AddEntry();
  pm.MoveItem(0, -1);  // not past the top
  pm.MoveItem(0, +1);
  pm.Confirm();
  EXPECT_EQ(pm.result(), QDialog::Accepted);
  EXPECT_EQ(shown, (std::vector<std::string>{"저장하였습니다."}));
  ASSERT_TRUE(chart["poslist"].is_array());
  EXPECT_EQ(chart["poslist"][0].dump(), R"({"idx":0,"pos":"고문"})");
  EXPECT_EQ(chart["poslist"][1].dump(), R"({"idx":1,"pos":"회장"})");
  EXPECT_EQ(chart["poslist"].size(), 16u);

  TfrmPosManager picker;
  picker.init(&chart, false);
  EXPECT_EQ(picker.btnBottom->text().toStdString(), "선택");
  // Confirming without a selected row still ends as Accepted, so a caller has to test
  // SelectPosName for an empty title and not rely on the dialog's result alone.
  picker.Confirm();
  EXPECT_EQ(picker.result(), QDialog::Accepted);
  EXPECT_EQ(picker.SelectPosName(), "") << "no selection: OK with no title";
  EXPECT_EQ(chart["poslist"].size(), 16u) << "picking saves nothing";
}

}  // namespace
}  // namespace talk
