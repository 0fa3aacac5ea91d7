// Shortcut macros: slots and names, refusals, keys, opening rooms, deleting
// (memory and table together) and the recipients' rows.
#include <gtest/gtest.h>

#include "core/contacts/buddy_mgr.h"
#include "core/settings/macro_mgr.h"
#include "tests/core/db/db_test_util.h"
#include "tests/core/services/recording_fakes.h"
#include "tests/support/test_pictures.h"

namespace talk {
namespace {

using testing::FakeJoinedUserItems;
using testing::FakeMacroRoomOpener;
using testing::ScratchDb;

// Runs a TMacroMgr against a scratch database, a buddy manager that knows one person and a room
// opener that only records its calls. SetUp opens the database first because both managers are
// built on it. The tests change macros through mgr, then compare its list with the rows of the
// macro table. Make() builds a further manager over the same database and stands for a restart, so
// it shows what was really stored.
class MacroMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Open());
    TBuddyMgrEnv env;
    env.Art = &talk::testing::TestPictures();
    env.UserId = "kim@corp.com";
    buddys = std::make_unique<TBuddyMgr>(dir.db.get(), "AB12", false, env);
    // CD34 is the only known person, so its name resolves to "lee"; the other ids used below have
    // no profile here.
    buddys->parseProfileList(TJson::array(
        {{{"ftalkid", "CD34"}, {"ftype", 0}, {"fprofile", {{"pver", 1}, {"pname", "lee"}}}}}));
    mgr = Make();
  }

  std::unique_ptr<TMacroMgr> Make() {
    auto m = std::make_unique<TMacroMgr>();
    // The manager gets plain pointers, set before init() runs; the fixture keeps owning what they
    // point to.
    m->DBMgr = dir.db.get();
    m->ChatRoomMgr = &rooms;
    m->BuddyMgr = buddys.get();
    m->init();
    return m;
  }

  int64_t Rows(const std::string& aWhere = "1=1") {
    return testing::CountRows(*dir.db, "select count(*) as n from macro where " + aWhere);
  }

  ScratchDb dir{{.TalkId = "AB12", .UUID = "uuid-1", .UserId = "kim@corp.com"}};
  std::unique_ptr<TBuddyMgr> buddys;
  FakeMacroRoomOpener rooms;
  // Declared last, so it is destroyed before the database, buddies and opener it points to.
  std::unique_ptr<TMacroMgr> mgr;
};

TEST_F(MacroMgrTest, SlotsOneToNineThenZeroThenRefused) {
  const char* expected[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
  for (int i = 0; i < 10; ++i) {
    TMacroInfo* m = mgr->addMacro("RM$" + std::to_string(i), "CD34#lee@x.com");
    ASSERT_NE(m, nullptr) << i;
    EXPECT_EQ(m->FShortKey, std::string("Ctrl+") + expected[i]);
    EXPECT_EQ(m->FMacroName, std::string("매크로") + expected[i]);
    EXPECT_EQ(m->FToNameList, "lee");
  }
  // All ten slots are taken, so the eleventh macro gives null and must leave no row behind.
  EXPECT_EQ(mgr->addMacro("RM$X", "CD34#lee@x.com"), nullptr);
  EXPECT_EQ(Rows(), 10);
  EXPECT_EQ(Rows("mc_roomid = 'RM$X'"), 0);

  // A freed slot is the next one handed out; given names and keys are kept.
  mgr->delMacro("RM$4");
  // RM$4 was the fifth macro added and held Ctrl+5. The empty key asks for a free slot, while the
  // given name replaces the numbered one.
  TMacroInfo* m = mgr->addMacro("RM$Y", "CD34#lee@x.com", "mine", "");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->FShortKey, "Ctrl+5");
  EXPECT_EQ(m->FMacroName, "mine");

  // Everything is there after a restart.
  auto again = Make();
  EXPECT_EQ(again->MacroList().size(), 10u);
  EXPECT_EQ(again->MacroList().at("Ctrl+5")->FRoomId, "RM$Y");
  EXPECT_EQ(again->MacroList().at("Ctrl+5")->FToNameList, "lee");
}

TEST_F(MacroMgrTest, SameRoomAndRecipientsRefused) {
  ASSERT_NE(mgr->addMacro("RM$1", "CD34#lee@x.com;EF56#park@x.com"), nullptr);
  EXPECT_EQ(mgr->addMacro("RM$1", "CD34#lee@x.com;EF56#park@x.com"), nullptr);
  EXPECT_EQ(Rows(), 1);
}

// The table keeps one macro a room; memory follows it when a room gets a
// macro for other recipients, and when the room's macros are deleted.
TEST_F(MacroMgrTest, MemoryAndTableStayInStep) {
  mgr->addMacro("RM$1", "CD34#lee@x.com");
  mgr->addMacro("RM$2", "CD34#lee@x.com");
  TMacroInfo* other = mgr->addMacro("RM$1", "EF56#park@x.com");
  ASSERT_NE(other, nullptr);
  // RM$2 still holds Ctrl+2, so a new macro that did not reuse the room's old slot would get
  // Ctrl+3.
  EXPECT_EQ(other->FShortKey, "Ctrl+1");  // the room's earlier slot is free again
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(mgr->MacroList().size(), 2u);
  EXPECT_EQ(Make()->MacroList().at("Ctrl+1")->FToList, "EF56#park@x.com");
  mgr->delMacro("RM$1");
  EXPECT_EQ(Rows(), 1);
  ASSERT_EQ(mgr->MacroList().size(), 1u);
  EXPECT_EQ(mgr->MacroList().begin()->second->FRoomId, "RM$2");
  mgr->doMacro("Ctrl+3");
  EXPECT_TRUE(rooms.Opened.empty());
  EXPECT_EQ(Make()->MacroList().size(), mgr->MacroList().size());
}

TEST_F(MacroMgrTest, KeysOpenOnlyCtrlMacros) {
  mgr->addMacro("RM$1", "CD34#lee@x.com");
  struct {
    int Key;
    unsigned Shift;
    bool Opens;
  } cases[] = {
      {'1', mssCtrl, true},  {'1', mssCtrl | mssShift, true},  // Ctrl wins
      {'1', mssAlt, false},  {'1', mssShift, false},
      {'1', 0, false},       {kVkControl, mssCtrl, false},  // Ctrl alone builds nothing
      {'2', mssCtrl, false},                                // no macro there
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the size checked below counts one key press only.
    rooms.Opened.clear();
    mgr->doMacroCheck(c.Key, u'\0', c.Shift);
    EXPECT_EQ(rooms.Opened.size(), c.Opens ? 1u : 0u) << c.Key << " " << c.Shift;
  }
  mgr->doMacroCheck('1', u'\0', mssCtrl);
  ASSERT_EQ(rooms.Opened.size(), 1u);
  EXPECT_EQ(rooms.Opened[0], std::make_pair(std::string("RM$1"), std::string("CD34#lee@x.com")));
}

TEST_F(MacroMgrTest, RecipientRowsShowKnownAndUnknownPeople) {
  TMacroInfo* m = mgr->addMacro("RM$1", "ZZ99#who@x.com;CD34#lee@x.com;YY88#nobody@y.com");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->FToNameList, "lee");
  FakeJoinedUserItems items;
  // A leftover row, to prove that the list is cleared once before it is filled.
  items.AddItem(QImage(), "stale");
  mgr->GetJoinedUserInfo(*m, items);
  EXPECT_EQ(items.Clears, 1);
  EXPECT_EQ(items.Names, (std::vector<std::string>{"who@x.com", "lee", "nobody@y.com"}));
  // Unknown people get a picture of the same size as known ones.
  for (const QImage& pic : items.Pictures) EXPECT_EQ(pic.size(), QSize(36, 36));

  TMacroInfo* unknown = mgr->addMacro("RM$2", "ZZ99#who@x.com");
  EXPECT_EQ(unknown->FToNameList, "");
}

}  // namespace
}  // namespace talk
