// The organisation chart: nodes read from chart elements, trees built from
// fixture charts with their counts, the render rule, search, check boxes,
// menus and actions of the view, and the editor's department buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "core/contacts/prof_thumbnail_dl_mgr.h"
#include "foundation/time/date_time.h"
#include "tests/core/rooms/room_fakes.h"
#include "tests/foundation/wait_until.h"
#include "tests/ui/orgchart/org_fixture.h"
#include "tests/ui/qt_test_env.h"
#include "ui/orgchart/org_chart_actions.h"
#include "ui/orgchart/org_chart_view.h"

namespace talk {
namespace {

using testing::Chart;
using testing::Dept;
using testing::OrgContacts;
using testing::User;

// ---------------------------------------------------------------- nodes

struct ParseCase {
  // Goes into the scoped trace, so that a failed check tells which row of the table it came from.
  const char* Name;
  TJson Element;
  EOrgNodeType Type;
  // Expected values after parsing. PosName is the text shown: a department's bare name, or for a
  // user title and name in brackets, with "|" and the extension when there is one.
  std::string NodeCode, ParentCode, PosName, TalkId;
};

TEST(OrgTreeItem, ParsesElementsTable) {
  OrgContacts c;
  // Only the last case needs this contact: its element has a blank talk id, and the parser finds
  // T7 through the user id.
  c.Add("T7", "seven@corp.kr", "Seven", true);
  const ParseCase cases[] = {
      {"department", Dept("000001", "", "본부"), ontDepart, "000001", "", "본부", ""},
      {"no nc or pnc", TJson{{"nt", 0}, {"nn", "팀"}}, ontDepart, "0", "", "팀", ""},
      {"user without extension",
       TJson{{"nt", 1},
             {"nc", "2"},
             {"pnc", "1"},
             {"nn", "N"},
             {"userid", "n@corp.kr"},
             {"talkid", "TN"},
             {"pos", "P"}},
       ontUser, "2", "1", "[P N]", "TN"},
      {"user with extension",
       TJson{{"nt", 1},
             {"nn", "N"},
             {"userid", "n@corp.kr"},
             {"talkid", "TN"},
             {"pos", "P"},
             {"ext", "123"}},
       ontUser, "0", "", "[P N|123]", "TN"},
      {"blank talk id takes the contact's",
       TJson{{"nt", 1}, {"nn", "S"}, {"userid", "seven@corp.kr"}, {"talkid", ""}, {"pos", "P"}},
       ontUser, "0", "", "[P S]", "T7"},
  };
  TOrgTree tree;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    TOrgNode n(&tree, ooftMain, tvuView);
    // Set before parsing, because filling in a blank talk id looks the user up among the contacts.
    n.BuddyMgr = c.Mgr.get();
    n.parseJsonItem(&k.Element);
    // The shown text belongs to the node's display objects, so they are made before ShownPosName
    // is compared.
    n.MakeNodeObjects();
    EXPECT_EQ(n.NodeType(), k.Type);
    EXPECT_EQ(n.NodeCode, k.NodeCode);
    EXPECT_EQ(n.ParentNodeCode, k.ParentCode);
    EXPECT_EQ(n.ShownPosName(), k.PosName);
    EXPECT_EQ(n.TalkId, k.TalkId);
    // Users start disabled outside the editor.
    EXPECT_EQ(n.Enabled(), k.Type == ontDepart);
  }
}

// An element of type 2 is passed over without an error and leaves the fields blank. The malformed
// ones each lack a required key: nt, a department's nn, a user's userid, a user's talkid. A talk
// id may therefore be blank but not absent.
TEST(OrgTreeItem, TypeTwoLeavesTheNodeEmptyAndMalformedElementsThrow) {
  TOrgTree tree;
  TOrgNode n(&tree, ooftMain, tvuView);
  const TJson two = {{"nt", 2}, {"nn", "X"}, {"nc", "9"}};
  n.parseJsonItem(&two);
  EXPECT_EQ(n.UserName, "");
  EXPECT_EQ(n.NodeCode, "");
  for (const TJson& bad :
       {TJson{{"nn", "X"}}, TJson{{"nt", 0}}, TJson{{"nt", 1}, {"nn", "X"}, {"talkid", "T"}},
        TJson{{"nt", 1}, {"nn", "X"}, {"userid", "x@corp.kr"}}}) {
    TOrgNode m(&tree, ooftMain, tvuView);
    EXPECT_THROW(m.parseJsonItem(&bad), std::exception) << bad.dump();
  }
}

TEST(OrgTreeItem, EEMarkFromTheElement) {
  OrgContacts c;
  TBuddy* b = c.Add("T1", "one@corp.kr", "One", true);
  TOrgTree tree;
  struct {
    TJson Extra;
    bool IsEE;
    // A code for the expected date and not a day count: 1 stands for 1 January 2017, used when the
    // element gives "null", 4 for 4 March 2020, and 0 means that the date is not checked.
    int StartDay;
  } cases[] = {{{{"ee", "Y"}, {"eesd", "null"}}, true, 1},
               {{{"ee", "N"}}, false, 0},
               {{{"ee", "y"}}, false, 0},
               {{{"ee", "Y"}, {"eesd", "2020-03-04"}}, true, 4},
               {{{"ee", "Y"}, {"eesd", "not a date"}}, false, 0}};
  for (auto& k : cases) {
    TJson el = {{"nt", 1}, {"nn", "One"}, {"userid", "one@corp.kr"}, {"talkid", "T1"}};
    for (auto& [key, v] : k.Extra.items()) el[key] = v;
    // Parsing writes the mark to the contact, not to the node. Starting from true makes the false
    // cases meaningful: "N", a lower-case "y" and an unreadable date must each actively clear it.
    b->FIsEE = true;
    b->FIsEEStartDate = 0;
    TOrgNode n(&tree, ooftMain, tvuView);
    n.BuddyMgr = c.Mgr.get();
    n.parseJsonItem(&el);
    EXPECT_EQ(b->FIsEE, k.IsEE) << el.dump();
    if (k.StartDay == 1) {
      EXPECT_EQ(b->FIsEEStartDate, vorel::EncodeDate(2017, 1, 1));
    } else if (k.StartDay == 4) {
      EXPECT_EQ(b->FIsEEStartDate, vorel::EncodeDate(2020, 3, 4));
    }
  }
}

// Builds root, sub-department and user by hand to separate the stored check state from the box on
// the row. The state and its event work at once, while the box exists only after the parent has
// been expanded.
TEST(OrgTreeItem, CheckStateWaitsForTheNodeToBeShown) {
  TOrgTree tree;
  auto root = std::make_unique<TOrgNode>(&tree, ooftDialog, tvuEdit);
  const TJson d = Dept("1", "", "R");
  root->parseJsonItem(&d);
  // Ownership passes to the tree and the local pointer is empty afterwards; Add returns the plain
  // pointer used from here on.
  TOrgNode* r = tree.Add(nullptr, std::move(root));
  auto sub = std::make_unique<TOrgNode>(&tree, ooftDialog, tvuEdit);
  const TJson sd = Dept("2", "1", "S");
  sub->parseJsonItem(&sd);
  TOrgNode* s = tree.Add(r, std::move(sub));
  auto leaf = std::make_unique<TOrgNode>(&tree, ooftDialog, tvuEdit);
  const TJson u = User("3", "2", "U", "TU", "u@corp.kr");
  leaf->parseJsonItem(&u);
  TOrgNode* l = tree.Add(s, std::move(leaf));
  int events = 0;
  l->OnCheckBoxChangeEvent = [&](TOrgNode*) { ++events; };
  r->MakeNodeObjects();
  // The state is already false, so setting it must not raise the change event; otherwise handlers
  // would run for nothing.
  l->SetIsCheckBoxChecked(false);
  EXPECT_EQ(events, 0) << "same value, no event";
  l->SetIsCheckBoxChecked(true);
  EXPECT_EQ(events, 1);
  EXPECT_TRUE(l->IsCheckBoxChecked());
  EXPECT_FALSE(l->ObjectsMade()) << "parent collapsed: nothing made yet";
  s->SetIsExpanded(true);
  ASSERT_TRUE(l->ObjectsMade());
  EXPECT_TRUE(l->ShownChecked()) << "the box shows the stored state once made";
}

// ---------------------------------------------------------------- building

// The contacts' picture downloads as the program's fetch would see them
// (each fails, so no picture arrives).
struct OrgThumbFetches {
  // Guards Urls, which the downloaders append to while the test's thread reads it.
  std::mutex Lock;
  std::vector<std::string> Urls;
  TProfThumbNailDLSettings Settings() {
    TProfThumbNailDLSettings s;
    // The callback keeps a pointer to this object, so the object must outlive the contact manager
    // that uses the settings. Returning false marks each download as failed, which leaves the
    // contacts' pictures untouched.
    s.Fetch = [this](int, const std::string& aUrl, std::string&, const std::atomic<bool>&) {
      std::lock_guard<std::mutex> lock(Lock);
      Urls.push_back(aUrl);
      return false;
    };
    return s;
  }
  // The addresses fetched so far, once every job asked for before has been
  // fetched: a new job for each downloader, which fetches its jobs in order.
  std::vector<std::string> Settled() {
    // Static, so the marker addresses differ between calls and between tests in one process; an
    // earlier round's marker can never be taken for this one's. In round 0 the addresses end in
    // mark0_0, mark0_1 and so on, one for each downloader.
    static int round = 0;
    std::vector<std::string> marks;
    for (int i = 0; i < TProfThumbNailDLMgr::cDownloaderCount; ++i) {
      marks.push_back("http://127.0.0.1:9/mark" + std::to_string(round) + "_" + std::to_string(i));
      TProfThumbNailDLMgr::PutDLObj(std::make_unique<TProfDLObj>("mark" + std::to_string(round), i,
                                                                 marks.back(), pdlntNoNoti));
    }
    ++round;
    // The lock is taken anew for each poll and released in between, so the downloaders can go on
    // adding addresses while the test waits.
    const bool all = vorel::WaitUntilTrue([&] {
      std::lock_guard<std::mutex> lock(Lock);
      return std::all_of(marks.begin(), marks.end(), [&](const std::string& m) {
        return std::find(Urls.begin(), Urls.end(), m) != Urls.end();
      });
    });
    EXPECT_TRUE(all);
    std::lock_guard<std::mutex> lock(Lock);
    std::vector<std::string> asked;
    for (const auto& u : Urls)
      if (u.find("/mark") == std::string::npos) asked.push_back(u);
    // Several downloaders work side by side and finish in no fixed order, so the addresses are
    // sorted before tests compare them.
    std::sort(asked.begin(), asked.end());
    return asked;
  }
};

class OrgChartViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument is the online state: T1, T2 and T4 are online and the other four are not.
    // The counts expected in the tests rest on this.
    contacts.Add("T1", "u1@corp.kr", "Kim", true);
    contacts.Add("T2", "u2@corp.kr", "Lee", true);
    contacts.Add("T3", "u3@corp.kr", "Park", false);
    contacts.Add("T4", "u4@corp.kr", "Choi", true);
    contacts.Add("T5", "u5@corp.kr", "Jung", false);
    contacts.Add("T6", "u6@corp.kr", "Kang", false);
    contacts.Add("T7", "u7@corp.kr", "Yoon", false);
  }
  // Builds a view in the given mode with callbacks that only record what would have been opened or
  // said. The environment is filled before init, and since the callbacks point into the fixture,
  // the view must not outlive the test.
  std::unique_ptr<TfmOrgChart> Make(EUserUIMode aMode, EOrgOwnerFrameType aKind = ooftMain) {
    auto f = std::make_unique<TfmOrgChart>();
    f->Env().BuddyMgr = contacts.Mgr.get();
    f->Env().ShowMessage = [this](const std::string& t) { messages.push_back(t); };
    f->Env().OpenChatRoom = [this](const std::string& aRoom, const std::string& aIds,
                                   const std::string& aNames, bool aSecret) {
      // Recorded as room, member ids and names joined by "|", with "|secret" appended for a secret
      // chat. A leading "|" therefore means that no room id was given.
      opened.push_back(aRoom + "|" + aIds + "|" + aNames + (aSecret ? "|secret" : ""));
    };
    f->Env().OpenGWWebPage = [this](const std::string& aUrl, const std::string& aParam,
                                    const std::string& aMethod, bool aReqDir,
                                    const std::string& aTmp) {
      pages.push_back(aUrl + " " + aParam + " " + aMethod + " " + (aReqDir ? "1 " : "0 ") + aTmp);
    };
    f->Env().MyTalkId = [] { return std::string(testing::kMyTalkId); };
    f->init(aMode, aKind);
    f->resize(327, 476);
    return f;
  }
  // One root with a department of two online and one offline user and a
  // sub-department of one online and three offline users.
  static TJson CountChart() {
    return Chart({Dept("000001", "", "본사"), Dept("000002", "000001", "개발팀"),
                  User("000003", "000002", "Kim", "T1", "u1@corp.kr", "010-1111-0001"),
                  User("000004", "000002", "Lee", "T2", "u2@corp.kr"),
                  User("000005", "000002", "Park", "T3", "u3@corp.kr", "(010) 2222 0003"),
                  Dept("000006", "000002", "메신저파트"),
                  User("000007", "000006", "Choi", "T4", "u4@corp.kr"),
                  User("000008", "000006", "Jung", "T5", "u5@corp.kr"),
                  User("000009", "000006", "Kang", "T6", "u6@corp.kr"),
                  User("000010", "000006", "Yoon", "T7", "u7@corp.kr")});
  }
  // Loads the chart and returns the name the view reports for the user's own entry; it is empty
  // when the chart has no such entry or when the editor keeps it as an ordinary node.
  std::string Build(TfmOrgChart& f, const TJson& aChart) {
    std::string me;
    f.doOrgChartUpdate(aChart, false, me);
    return me;
  }
  // Must stay declared before contacts: its settings are used to initialise them, and members are
  // destroyed in reverse order, so the lock and the list are still there for as long as the
  // contacts are.
  OrgThumbFetches fetches;
  OrgContacts contacts{fetches.Settings()};
  std::vector<std::string> messages, opened, pages;
};

TEST_F(OrgChartViewTest, CountsOfDepartmentsAboveASubDepartment) {
  auto f = Make(tvuView);
  Build(*f, CountChart());
  TOrgNode* dev = f->findOneTreeItemByNodeCode(nullptr, ftNodeCode, "000002");
  TOrgNode* part = f->findOneTreeItemByNodeCode(nullptr, ftNodeCode, "000006");
  TOrgNode* root = f->findOneTreeItemByNodeCode(nullptr, ftNodeCode, "000001");
  ASSERT_TRUE(dev && part && root);
  // The department has two of its own three users online, and its sub-department one of four: 2+1
  // of 3+4 gives (3/7). The root has no users of its own and shows the same.
  EXPECT_EQ(dev->ShownNick(), "(3/7)");
  EXPECT_EQ(root->ShownNick(), "(3/7)");
  // Users before sub-departments, in document order.
  ASSERT_EQ(dev->Count(), 4);
  EXPECT_EQ(dev->Children()[3].get(), part);
  // One root: expanded, its children made and shown.
  EXPECT_TRUE(root->IsExpanded());
  EXPECT_TRUE(dev->ObjectsMade());
  // The sub-department's parent is still collapsed, so its row has not been made yet.
  EXPECT_FALSE(part->ObjectsMade());
  // Opening the department shows the sub-department's count.
  dev->SetIsExpanded(true);
  EXPECT_EQ(part->ShownNick(), "(1/4)");
}

// The counts do not depend on where users and sub-departments stand in the
// document: every department's total holds every user below it.
TEST_F(OrgChartViewTest, CountsHoldEveryUserWhateverTheDocumentOrder) {
  const TJson root = Dept("D1", "", "보렐"), support = Dept("D2", "D1", "경영지원팀"),
              dev = Dept("D3", "D1", "개발팀"), part = Dept("D4", "D3", "메신저파트"),
              kim = User("U1", "D2", "Kim", "T1", "u1@corp.kr"),
              choi = User("U4", "D4", "Choi", "T4", "u4@corp.kr"),
              park = User("U3", "D3", "Park", "T3", "u3@corp.kr"),
              jung = User("U5", "D4", "Jung", "T5", "u5@corp.kr");
  // The same eight elements in three orders, a parent always ahead of its children, since an
  // element whose parent is not yet known would end the list.
  const std::vector<std::vector<TJson>> orders = {
      // Departments first, then their users (the demo organisation's order).
      {root, support, dev, part, kim, choi, park, jung},
      {root, support, kim, dev, park, part, choi, jung},
      {root, dev, part, jung, choi, park, support, kim},
  };
  for (size_t i = 0; i < orders.size(); ++i) {
    SCOPED_TRACE(i);
    auto f = Make(tvuView);
    Build(*f, Chart(orders[i]));
    const auto nick = [&](const char* aCode) {
      TOrgNode* n = f->findOneTreeItemByNodeCode(nullptr, ftNodeCode, aCode);
      // Returning a word instead of following a null pointer turns a lost department into a
      // readable failed comparison.
      if (!n) return std::string("missing");
      // The count is shown once the department's row is in view.
      for (TOrgNode* p = n->ParentItem(); p; p = p->ParentItem()) p->SetIsExpanded(true);
      return n->ShownNick();
    };
    EXPECT_EQ(nick("D4"), "(1/2)");
    EXPECT_EQ(nick("D3"), "(1/3)") << "Park and the part's two";
    EXPECT_EQ(nick("D2"), "(1/1)");
    // The total adds up both branches: D2 has one online of one and D3 one of three, which gives 2
    // of 4.
    EXPECT_EQ(nick("D1"), "(2/4)");
  }
}

TEST_F(OrgChartViewTest, OwnNodeHiddenWhenBrowsingShownInTheEditor) {
  TJson chart = CountChart();
  chart["oclist"].push_back(User("000011", "000006", "나", testing::kMyTalkId, testing::kMyUserId));
  auto view = Make(tvuView);
  // When browsing, the own entry gets no node, but its name is still handed back through the last
  // argument of doOrgChartUpdate.
  EXPECT_EQ(Build(*view, chart), "나");
  EXPECT_EQ(view->findOneTreeItemByNodeCode(nullptr, ftUserId, testing::kMyUserId), nullptr);
  auto editor = Make(tvuMake, ooftDialog);
  EXPECT_EQ(Build(*editor, chart), "");
  EXPECT_NE(editor->findOneTreeItemByNodeCode(nullptr, ftUserId, testing::kMyUserId), nullptr);
  // The ten elements of the count chart and the own entry added here.
  EXPECT_EQ(editor->Tree().AllNodes().size(), 11u);
}

TEST_F(OrgChartViewTest, SeveralRootsStayCollapsedAndBadElementsEndTheList) {
  auto f = Make(tvuView);
  // User 4 names the unknown parent 99, which stops the reading there: A, B and the user below B
  // are kept, and C, though well formed, is never reached. That leaves two roots and three nodes
  // in all.
  Build(*f,
        Chart({Dept("1", "", "A"), Dept("2", "", "B"), User("3", "2", "Kim", "T1", "u1@corp.kr"),
               User("4", "99", "Lost", "T2", "u2@corp.kr"), Dept("5", "", "C")}));
  ASSERT_EQ(f->Tree().Count(), 2) << "the list ends at the unknown parent";
  for (const auto& r : f->Tree().Roots()) {
    EXPECT_FALSE(r->IsExpanded());
    EXPECT_TRUE(r->ObjectsMade());
  }
  EXPECT_EQ(f->Tree().AllNodes().size(), 3u);
  std::string me;
  // The missing list is noticed before the old tree is cleared, so a broken document does not cost
  // the user the chart already shown.
  EXPECT_THROW(f->doOrgChartUpdate(TJson{{"ocver", 1}}, false, me), std::exception);
  EXPECT_EQ(f->Tree().AllNodes().size(), 3u) << "a document without oclist leaves the tree";
  // A version that is not a number is refused as well, even with a valid, empty list.
  EXPECT_THROW(f->doOrgChartUpdate(TJson{{"ocver", "x"}, {"oclist", TJson::array()}}, false, me),
               std::exception);
}

TEST_F(OrgChartViewTest, DemoOrganisationChartBuilds) {
  // The loopback server's demo chart: every element is well formed.
  const TJson demo = TJson::parse(R"({"ocver":3,"oclist":[
    {"nt":0,"nc":"000001","nn":"보렐","orgid":"D1"},
    {"nt":0,"nc":"000002","pnc":"000001","nn":"경영지원팀","orgid":"D2"},
    {"nt":1,"nc":"000005","pnc":"000002","nn":"김민지","userid":"a@x.com","talkid":"TA","pos":"팀장","ext":"101"},
    {"nt":1,"nc":"000007","pnc":"000001","nn":"박서연","userid":"c@x.com","talkid":"","pos":"팀장"}]})");
  auto f = Make(tvuView);
  Build(*f, demo);
  EXPECT_EQ(f->Tree().AllNodes().size(), 4u);
  // The user's shown name exists only once the department is open, because rows are made when
  // their parent expands.
  f->findOneTreeItemByNodeCode(nullptr, ftNodeCode, "000002")->SetIsExpanded(true);
  EXPECT_EQ(f->findOneTreeItemByNodeCode(nullptr, ftNodeCode, "000005")->ShownPosName(),
            "[팀장 김민지|101]");
}

TEST_F(OrgChartViewTest, ThumbnailsAskedOnExpandForDirectUsersOnly) {
  for (const char* id : {"T1", "T2", "T3", "T4"}) {
    TBuddy* b = contacts.Mgr->getBuddyByPureTalkID(id);
    // The profile picture's version 3 against the stored thumbnail's 1 marks the thumbnail as out
    // of date, so showing the user asks for a download.
    b->FProfilePicVer = 3;
    b->FThumbNailPicVer = 1;
    b->FProfilePicThumbnailUrl = std::string("http://127.0.0.1:9/") + id;
  }
  auto f = Make(tvuView);
  Build(*f, CountChart());  // the root expands: it has no user child
  EXPECT_EQ(fetches.Settled(), std::vector<std::string>{});
  TOrgNode* dev = f->findOneTreeItemByNodeCode(nullptr, ftNodeCode, "000002");
  dev->SetIsExpanded(true);
  const std::vector<std::string> three = {"http://127.0.0.1:9/T1", "http://127.0.0.1:9/T2",
                                          "http://127.0.0.1:9/T3"};
  EXPECT_EQ(fetches.Settled(), three) << "T1 T2 T3, not T4 below";
  dev->SetIsExpanded(false);
  // The same three addresses as before: collapsing asks for nothing and does not repeat the
  // earlier requests.
  EXPECT_EQ(fetches.Settled(), three);
}

// ---------------------------------------------------------------- search

TEST_F(OrgChartViewTest, SearchWithNoneOneAndManyMatches) {
  auto f = Make(tvuView);
  Build(*f, CountChart());
  // Qt reports a child widget as visible only when its window is shown, so without this the
  // visibility checks on the list and the clear button would fail.
  f->show();
  // The text is part of one user id only. A single match is selected in the tree right away and
  // the result list stays hidden.
  f->edtSearch->setText("u4@");
  EXPECT_FALSE(f->lySearchBox->isVisible());
  ASSERT_NE(f->Selected(), nullptr);
  EXPECT_EQ(f->Selected()->TalkId, "T4") << "one match is selected";
  EXPECT_TRUE(f->btnSearchClear->isVisible());

  // Shared by all seven user ids, so the list opens. Each line gives department, title in brackets
  // and name, to tell people of the same name apart.
  f->edtSearch->setText("@corp.kr");
  EXPECT_TRUE(f->lySearchBox->isVisible());
  ASSERT_EQ(f->lbSearchBox->count(), 7);
  EXPECT_EQ(f->lbSearchBox->item(0)->text().toStdString(), "개발팀 [사원] Kim");

  f->edtSearch->setText("nobody");
  EXPECT_FALSE(f->lySearchBox->isVisible());
  f->edtSearch->setText("개발");  // a department's name
  EXPECT_EQ(f->Selected()->UserName, "개발팀");

  f->edtSearch->setText("K");
  ASSERT_TRUE(f->lySearchBox->isVisible());
  f->edtSearch->setText("");
  EXPECT_FALSE(f->lySearchBox->isVisible()) << "an empty text hides the list";
  EXPECT_FALSE(f->btnSearchClear->isVisible());
}

TEST_F(OrgChartViewTest, SearchKeys) {
  auto f = Make(tvuView);
  Build(*f, CountChart());
  f->show();
  // sendEvent delivers the key before it returns and does not take ownership, so an event on the
  // stack is fine and results can be checked on the next line.
  const auto key = [](QWidget* w, int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
  };
  f->edtSearch->setText("Lee");
  // With a single match already selected, Return opens the chat with that user and empties the box
  // for the next search.
  key(f->edtSearch, Qt::Key_Return);
  EXPECT_EQ(opened, (std::vector<std::string>{"T2#u2@corp.kr|T2#u2@corp.kr|Lee"}));
  EXPECT_TRUE(f->edtSearch->text().isEmpty());

  f->edtSearch->setText("@corp");
  ASSERT_TRUE(f->lySearchBox->isVisible());
  // Down leads from the search box into the list and makes its first row current.
  key(f->edtSearch, Qt::Key_Down);
  EXPECT_EQ(f->lbSearchBox->currentRow(), 0);
  f->lbSearchBox->setCurrentRow(2);
  // Row 2 is the third match in document order, T3. Choosing from the list closes it, clears the
  // text and selects the node, but opens no chat.
  key(f->lbSearchBox, Qt::Key_Return);
  EXPECT_FALSE(f->lySearchBox->isVisible());
  EXPECT_TRUE(f->edtSearch->text().isEmpty());
  ASSERT_NE(f->Selected(), nullptr);
  EXPECT_EQ(f->Selected()->TalkId, "T3");

  f->edtSearch->setText("x");
  key(f->edtSearch, Qt::Key_Escape);
  EXPECT_TRUE(f->edtSearch->text().isEmpty());
}

TEST_F(OrgChartViewTest, FindByKeysIsExactAndAllIsASubstring) {
  auto f = Make(tvuView);
  Build(*f, CountChart());
  std::vector<TOrgNode*> list;
  // Blanks around the key are trimmed before comparing; beyond that the match is exact, as the
  // upper-case "U1" shows.
  f->findAllTreeItemByNodeCode(nullptr, ftUserId, list, " u1@corp.kr ");
  EXPECT_EQ(list.size(), 1u);
  list.clear();
  f->findAllTreeItemByNodeCode(nullptr, ftUserId, list, "U1@corp.kr");
  EXPECT_TRUE(list.empty()) << "case matters";
  // In an all-user search the empty text is part of every entry, so this returns all seven users
  // and no department.
  f->findAllTreeItemByNodeCode(nullptr, ftAllUser, list, "");
  EXPECT_EQ(list.size(), 7u);
  std::vector<std::string> users;
  f->getDepartUserList(users, "메신저파트", 1);
  // Asking again adds nobody twice, and neither does the third call, which names the same
  // department by another key with kind 0. The four users therefore appear once each.
  f->getDepartUserList(users, "메신저파트", 1);
  f->getDepartUserList(users, "O000006", 0);
  EXPECT_EQ(users,
            (std::vector<std::string>{"u4@corp.kr", "u5@corp.kr", "u6@corp.kr", "u7@corp.kr"}));
  // A kind other than 0 and 1 adds nothing and leaves the list as it was.
  f->getDepartUserList(users, "메신저파트", 2);
  EXPECT_EQ(users.size(), 4u);
}

// ---------------------------------------------------------------- checks

TEST_F(OrgChartViewTest, CheckingADepartmentChecksItsSubtree) {
  auto f = Make(tvuEdit, ooftDialog);
  TJson chart = CountChart();
  // Ghost stands in the chart but is not among the contacts, so checking the department must not
  // put TX into the result.
  chart["oclist"].push_back(User("000012", "000006", "Ghost", "TX", "ghost@corp.kr"));
  Build(*f, chart);
  std::vector<std::string> fired;
  f->OnItemCheckChangeEvent = [&](TOrgNode* n) { fired.push_back(n->NodeCode); };
  f->findOneTreeItemByNodeCode(nullptr, ftNodeCode, "000002")->SetIsCheckBoxChecked(true);
  EXPECT_EQ(f->getCheckedTalkIdList(), "T1;T2;T3;T4;T5;T6;T7") << "not the inactive ghost";
  // The department's own event comes ahead of those of the nodes below it.
  EXPECT_EQ(fired.front(), "000002");
  // Unchecks a single user by talk id; the others keep their marks, although the whole department
  // was checked before.
  f->doChangeCheckItem("T5", false);
  EXPECT_EQ(f->getCheckedTalkIdList(), "T1;T2;T3;T4;T6;T7");
}

// ---------------------------------------------------------------- actions

TEST_F(OrgChartViewTest, OneToOneAndSecretChats) {
  TJson chart = CountChart();
  chart["oclist"].push_back(User("000012", "000006", "Ghost", "TX", "ghost@corp.kr"));
  auto f = Make(tvuView);
  Build(*f, chart);
  f->Select(f->findOneTreeItemByNodeCode(nullptr, ftTalkId, "T2"));
  f->OpenOneToOneChat();
  // A secret chat is asked for without a room id, while the ordinary one-to-one chat passes the
  // contact's id pair as its room.
  f->OpenSecretChat();
  f->Select(f->findOneTreeItemByNodeCode(nullptr, ftTalkId, "TX"));
  f->OpenOneToOneChat();
  f->Select(f->findOneTreeItemByNodeCode(nullptr, ftNodeCode, "000002"));
  // With a department selected a one-to-one chat does nothing: no room and no further message, so
  // the one message below comes from the unregistered user.
  f->OpenOneToOneChat();
  EXPECT_EQ(opened, (std::vector<std::string>{"T2#u2@corp.kr|T2#u2@corp.kr|Lee",
                                              "|T2#u2@corp.kr|Lee|secret"}));
  EXPECT_EQ(messages, (std::vector<std::string>{"보렐톡에 등록된 사용자가 아닙니다."}));
}

TEST_F(OrgChartViewTest, GroupwareSmsAndMailTargets) {
  auto f = Make(tvuView);
  Build(*f, CountChart());
  f->Select(f->findOneTreeItemByNodeCode(nullptr, ftNodeCode, "000002"));
  f->OpenGWApi(gptSMS);
  EXPECT_TRUE(pages.empty()) << "no gateway: nothing";
  // Gives the view its gateway address; before this call OpenGWApi returns without opening a page
  // or saying anything.
  f->OrgChartApisUpdate("http://gw/gate");
  f->OpenGWApi(gptSMS);
  f->OpenGWApi(gptMail);
  f->Select(f->findOneTreeItemByNodeCode(nullptr, ftNodeCode, "000006"));
  // None of the four users here has a mobile number, so there is nobody to send to. The user is
  // told so and no page opens.
  f->OpenGWApi(gptSMS);
  ASSERT_EQ(pages.size(), 2u);
  // Only users with a mobile number are listed, numbered from 0 without gaps, and the numbers are
  // cut down to digits: "(010) 2222 0003" becomes 01022220003.
  EXPECT_EQ(pages[0],
            "http://gw/gate type=4&data_list[0]=Kim|+|01011110001&data_list[1]=Park|+|01022220003 "
            "get 1 B3A9E5CBC9E8CAA5DB4.html");
  // Mail goes to every user below the department, those of the sub-department included, so all
  // seven are listed, whether online or not.
  EXPECT_EQ(pages[1],
            "http://gw/gate type=1&data_list[0]=u1@corp.kr&data_list[1]=u2@corp.kr&data_list[2]="
            "u3@corp.kr&data_list[3]=u4@corp.kr&data_list[4]=u5@corp.kr&data_list[5]=u6@corp.kr&"
            "data_list[6]=u7@corp.kr get 1 B3A9E5CBC9E8CAA5DB1.html");
  EXPECT_EQ(messages, (std::vector<std::string>{"대상이 존재하지 않습니다."}));
}

TEST_F(OrgChartViewTest, MenusFollowTheGatewayAndThePhone) {
  auto f = Make(tvuView);
  Build(*f, CountChart());
  bool phone = false;
  // The callback refers to the local flag and is asked each time the menu opens, so changing the
  // flag later is enough to change the menu.
  f->Env().HasInetPhone = [&] { return phone; };
  f->Select(f->findOneTreeItemByNodeCode(nullptr, ftTalkId, "T1"));
  // The items are set when the menu is about to show. Emitting the signal runs that step without
  // popping up a menu that would wait for the mouse.
  emit f->pmUserMenu->aboutToShow();
  EXPECT_FALSE(f->miSecretChat->isVisible());
  EXPECT_FALSE(f->miSMS->isVisible());
  EXPECT_FALSE(f->miDialEntry->isVisible());
  f->OrgChartApisUpdate("http://gw/gate");
  phone = true;
  emit f->pmUserMenu->aboutToShow();
  EXPECT_TRUE(f->miSecretChat->isVisible());
  EXPECT_TRUE(f->miMail->isVisible());
  ASSERT_TRUE(f->miDialEntry->isVisible());
  // One dial entry for the telephone and one for the mobile number, in that order; each action
  // also carries its number as data.
  ASSERT_EQ(f->miDial->actions().size(), 2);
  EXPECT_EQ(f->miDial->actions()[0]->text().toStdString(), "02-100-03");
  EXPECT_EQ(f->miDial->actions()[1]->data().toString().toStdString(), "010-1111-0001");
  emit f->pmDepartMenu->aboutToShow();
  EXPECT_TRUE(f->miGroupSMS->isVisible());
}

TEST_F(OrgChartViewTest, UserCardLines) {
  auto f = Make(tvuView);
  TJson chart =
      Chart({Dept("1", "", "A"), User("2", "1", "Kim", "T1", "u1@corp.kr", "010-1", "77")});
  Build(*f, chart);
  std::vector<std::string> lines;
  // The lines are copied out because the card is handed over by reference for the call only.
  f->Env().ShowUserCard = [&](const TOrgUserCard& c) { lines = c.Lines; };
  f->Select(f->findOneTreeItemByNodeCode(nullptr, ftTalkId, "T1"));
  f->ShowUserCard(QPoint(10, 10));
  EXPECT_EQ(lines,
            (std::vector<std::string>{"직급 : 사원", "성명 : Kim", "전자우편 : u1@corp.kr",
                                      "전화번호 : 02-100-2", "내선번호 : 77", "휴대폰 : 010-1"}));
}

// A finished thumbnail download comes back to the node that asked for it, in
// the view of its kind; a node freed meanwhile is skipped.
TEST(OrgChartThumbnails, FinishedDownloadRedrawsTheAskingNode) {
  QByteArray png;
  {
    QImage img(8, 8, QImage::Format_ARGB32);
    img.fill(Qt::red);
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
  }
  TProfThumbNailDLSettings thumbs;
  // A short interval lets finished downloads be reported quickly, so the test need not wait long
  // for the redraw.
  thumbs.ReportInterval = std::chrono::milliseconds(10);
  // Atomic because Fetch runs on the downloaders while the test polls the counter. It is declared
  // before the contacts, as png is, so both outlive the callback that uses them.
  std::atomic<int> fetched{0};
  thumbs.Fetch = [&](int, const std::string&, std::string& aBody, const std::atomic<bool>&) {
    // Copied with an explicit length, since PNG data contains zero bytes that would cut off a
    // plain C string.
    aBody.assign(png.constData(), static_cast<size_t>(png.size()));
    ++fetched;
    return true;
  };
  OrgContacts contacts(thumbs);
  for (const char* id : {"T1", "T2"}) {
    TBuddy* b = contacts.Add(id, std::string(id) + "@corp.kr", id, true);
    b->FProfilePicVer = 2;
    b->FProfilePicThumbnailUrl = std::string("http://pics/") + id;
  }
  TfmOrgChart dialog;
  dialog.Env().BuddyMgr = contacts.Mgr.get();
  dialog.init(tvuEdit, ooftDialog);
  std::string me;
  // Two roots stay collapsed, so no picture is asked for until the test expands one. That lets it
  // treat the two downloads separately.
  dialog.doOrgChartUpdate(
      Chart({Dept("1", "", "A"), Dept("2", "", "B"), User("3", "1", "One", "T1", "T1@corp.kr"),
             User("4", "2", "Two", "T2", "T2@corp.kr")}),
      false, me);
  TOrgNode* a = dialog.Tree().Roots()[0].get();
  TOrgNode* b = dialog.Tree().Roots()[1].get();
  a->SetIsExpanded(true);
  TOrgNode* one = a->Children()[0].get();
  // Taken before the event loop runs again, so the placeholder picture is held for comparison with
  // the one that arrives later.
  const QImage before = one->Picture();
  ASSERT_TRUE(testing::PumpUntil([&] { return one->Picture() != before; }, 5000))
      << "the download's message redraws the node";
  // T2's node goes before its picture arrives.
  b->SetIsExpanded(true);
  // Destroys the node after its download was asked for. The report must then find no node to
  // redraw; touching the old one would be a use after free.
  dialog.Tree().Remove(b->Children()[0].get());
  ASSERT_TRUE(testing::PumpUntil([&] { return fetched == 2; }, 5000));
  // The picture belongs to the contact and not to the node, so the contact's thumbnail version
  // still rises to 2.
  EXPECT_TRUE(testing::PumpUntil(
      [&] { return contacts.Mgr->getBuddyByPureTalkID("T2")->FThumbNailPicVer == 2; }, 20000))
      << "stored anyway";
}

// The group chat of a department through the real room registry: the second
// time the same members open the room made the first time.
class OrgGroupChatTest : public testing::RoomFixture {};

TEST_F(OrgGroupChatTest, SameDepartmentTwiceReusesTheRoom) {
  OrgContacts contacts;
  contacts.Add("CD34", "lee@x.com", "Lee", true);
  contacts.Add("EF56", "park@x.com", "Park", false);
  TfmOrgChart f;
  f.Env().BuddyMgr = contacts.Mgr.get();
  f.Env().MyTalkId = [] { return std::string("AB12"); };
  // The registry is passed as a function that fetches it when asked, not as a fixed pointer.
  BindOrgChartRooms(f.Env(), [this] { return mgr.get(); });
  f.init(tvuView, ooftMain);
  std::string me;
  f.doOrgChartUpdate(Chart({Dept("1", "", "A"), User("2", "1", "Lee", "CD34", "lee@x.com"),
                            User("3", "1", "Park", "EF56", "park@x.com")}),
                     false, me);
  f.Select(f.findOneTreeItemByNodeCode(nullptr, ftNodeCode, "1"));
  f.OpenGroupChat();
  ASSERT_EQ(mgr->Rooms().size(), 1u);
  const std::string first = mgr->Rooms().begin()->first;
  // rfind with position 0 can only match at the start, so this tests for a prefix: the room id
  // begins with RM$ and the user's own talk id.
  EXPECT_EQ(first.rfind("RM$AB12", 0), 0u) << first;
  f.OpenGroupChat();
  EXPECT_EQ(mgr->Rooms().size(), 1u);
  // The second request added neither a room nor a second form.
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0]->RoomId, first);
}

// ---------------------------------------------------------------- editor

TEST_F(OrgChartViewTest, EditorButtonsAddAndDeleteDepartments) {
  auto f = Make(tvuMake, ooftDialog);
  Build(*f, CountChart());
  std::string answer = "신규팀";
  // Plays the user typing a department name. aValue comes in holding the prompt text and goes out
  // as the answer; returning true means the input was confirmed.
  f->Env().InputQuery = [&](const std::string& aCaption, const std::string& aPrompt,
                            std::string& aValue) {
    EXPECT_EQ(aCaption, "부서명");
    EXPECT_EQ(aPrompt, "이름");
    EXPECT_EQ(aValue, "이름을 입력해 주세요.");
    aValue = answer;
    return true;
  };
  TOrgNode* root = f->Tree().Roots().front().get();
  EXPECT_TRUE(root->HasButtons());
  f->onBtnAddClick(root);
  // The root already held one department, and the new one is added behind it at index 1.
  ASSERT_EQ(root->Count(), 2);
  TOrgNode* added = root->Children()[1].get();
  EXPECT_EQ(added->UserName, "신규팀");
  EXPECT_EQ(added->OrgId, "000000");
  // A department added here has the placeholder code "0" until publishing numbers the nodes
  // afresh.
  EXPECT_EQ(added->NodeCode, "0");
  EXPECT_TRUE(added->ObjectsMade());

  f->onBtnDelClick(root);
  EXPECT_EQ(messages, (std::vector<std::string>{"최상위 아이템은 삭제할 수 없습니다."}));
  EXPECT_EQ(f->Tree().Count(), 1);
  f->onBtnDelClick(added);
  // Gives the event loop the chance to carry out the removal. After it, added points to a
  // destroyed node and must not be used, and the selection must no longer refer to it.
  ASSERT_TRUE(testing::PumpUntil([&] { return root->Count() == 1; }));
  EXPECT_EQ(f->Selected(), nullptr);
}

}  // namespace
}  // namespace talk

namespace talk {
namespace {

// Pixels of a row near a colour (text is antialiased).
int NearPixels(const QImage& aShot, const QRect& aRow, QRgb aColor) {
  int n = 0;
  // The row is clipped at the bottom and right of the picture only, so its top left corner must
  // lie inside. A pixel counts when red, green and blue are each less than 10 away from the wanted
  // value.
  for (int y = aRow.top(); y <= aRow.bottom() && y < aShot.height(); ++y)
    for (int x = aRow.left(); x <= aRow.right() && x < aShot.width(); ++x) {
      const QRgb p = aShot.pixel(x, y);
      if (std::abs(qRed(p) - qRed(aColor)) < 10 && std::abs(qGreen(p) - qGreen(aColor)) < 10 &&
          std::abs(qBlue(p) - qBlue(aColor)) < 10)
        ++n;
    }
  return n;
}

// The view's row of a node, found as a user's tool walks the tree's rows.
QModelIndex RowIndex(TfmOrgChart& aView, const TOrgNode* aNode) {
  // An invalid index stands for the level above the roots, which ends the recursion. For the first
  // user of the department it resolves root 0, then department 0, then user 0.
  if (!aNode) return {};
  return aView.tvOrgChart->model()->index(aNode->Index(), 0, RowIndex(aView, aNode->ParentItem()));
}

TEST_F(OrgChartViewTest, PaintedRowsShowCountsNicknamesAndPictures) {
  auto f = Make(tvuView);
  Build(*f, CountChart());
  TOrgNode* dev = f->findOneTreeItemByNodeCode(nullptr, ftNodeCode, "000002");
  dev->SetIsExpanded(true);
  f->show();
  ASSERT_TRUE(testing::PumpUntil([&] { return f->isVisible(); }));
  // Selects a user whose row is not measured below, so the selection's colours do not affect the
  // two rows examined.
  f->Select(f->findOneTreeItemByNodeCode(nullptr, ftTalkId, "T2"));
  const QImage shot = f->grab().toImage();
  if (!testing::ScreenshotDir().isEmpty())
    shot.save(testing::ScreenshotDir() + "/orgchart_view.png");
  // visualRect counts from the viewport, the grabbed picture from the whole view. Shifting by the
  // viewport's origin brings the rows into the picture's coordinates.
  const QPoint origin = f->tvOrgChart->viewport()->mapTo(f.get(), QPoint(0, 0));
  const QRect devRow = f->tvOrgChart->visualRect(RowIndex(*f, dev)).translated(origin);
  const QRect kimRow =
      f->tvOrgChart->visualRect(RowIndex(*f, dev->Children()[0].get())).translated(origin);
  EXPECT_EQ(devRow.height(), TOrgNode::kItemHeight);
  EXPECT_GT(NearPixels(shot, devRow, TOrgNode::kDepartNickColor), 5) << "the (3/7) label";
  EXPECT_GT(NearPixels(shot, kimRow, TOrgNode::kUserNickColor), 5) << "the nickname";
  // The department above T4 was never opened, so the row takes no space and its rectangle is
  // empty.
  EXPECT_TRUE(
      f->tvOrgChart->visualRect(RowIndex(*f, f->findOneTreeItemByNodeCode(nullptr, ftTalkId, "T4")))
          .isEmpty())
      << "below a collapsed department";
}

TEST_F(OrgChartViewTest, BrowsingRowsStartLinkDragsAndTheEditorsDoNot) {
  auto view = Make(tvuView);
  Build(*view, CountChart());
  QAbstractItemModel* model = view->tvOrgChart->model();
  const QModelIndex root = model->index(0, 0, {});
  const QModelIndex dept = model->index(0, 0, root);
  ASSERT_TRUE(dept.isValid());
  EXPECT_TRUE(model->flags(dept) & Qt::ItemIsDragEnabled);
  EXPECT_TRUE(model->supportedDragActions() & Qt::LinkAction);
  // mimeData hands a new object to the caller, so the unique_ptr has to take it over or it would
  // leak.
  std::unique_ptr<QMimeData> data(model->mimeData({dept}));
  EXPECT_NE(data, nullptr);
  EXPECT_TRUE(view->tvOrgChart->dragEnabled());
  auto editor = Make(tvuMake, ooftDialog);
  // In the editor the tree itself refuses to start drags, whatever the model's flags allow.
  EXPECT_FALSE(editor->tvOrgChart->dragEnabled());
}

}  // namespace
}  // namespace talk
