// The rooms over the real contact registry, and the shortcut macros opening
// rooms through the room registry.
#include <gtest/gtest.h>

#include "core/contacts/buddy.h"
#include "core/rooms/room_buddies.h"
#include "core/settings/macro_mgr.h"
#include "tests/core/rooms/room_fakes.h"
#include "tests/support/test_pictures.h"

namespace talk::testing {
namespace {

// Runs the chat room registry over the real TBuddyMgr instead of a fake contact list, to show that
// names, bot flags and pictures reach the rooms and that a shortcut macro ends in an open window.
// SetUp builds a chain of raw pointers: the scratch database goes to buddyMgr, the directory wraps
// buddyMgr, and env carries directory, database and desktop to the registry, so each link must
// exist before the next. Published requests and created windows land in vectors the tests read.
class RoomsWithContacts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Open());
    TBuddyMgrEnv benv;
    benv.Art = &talk::testing::TestPictures();
    benv.UserId = "kim@x.com";
    benv.LastSTID = [] { return std::string("ST-1"); };
    buddyMgr = std::make_unique<TBuddyMgr>(dir.db.get(), "AB12", false, benv);
    buddyMgr->parseProfileList(
        TJson::array({{{"ftalkid", "CD34"},
                       {"ftype", 0},
                       {"fprofile", {{"pver", 1}, {"pname", "Lee"}, {"userid", "lee@x.com"}}}},
                      {{"ftalkid", "EF56"},
                       {"ftype", 0},
                       {"fprofile", {{"pver", 1}, {"pname", "Park"}, {"userid", "park@x.com"}}}}}));
    directory = std::make_unique<TRoomBuddyDirectory>(*buddyMgr);
    env.Db = dir.db.get();
    env.Buddies = directory.get();
    env.STID = "ST-1";
    GiveRequired(env, desktop);
    env.Publish = [this](std::unique_ptr<TAgtReqData> aReq) {
      // Copies just the JSON out, because the request object dies when this callback returns.
      published.push_back(aReq->FRequestJson);
    };
    env.MakeChatForm = [this](const std::string& aRoomId, ERoomType aType) {
      auto form = std::make_shared<FakeForm>(aRoomId, aType);
      forms.push_back(form);
      return form;
    };
    mgr = std::make_unique<TChatRoomMgr>(env);
  }
  // published and forms are declared after mgr and would be destroyed before it, though the
  // callbacks in env still write to them; the reset makes the registry go first.
  void TearDown() override { mgr.reset(); }

  ScratchDb dir{DbAccount{.TalkId = "AB12", .UUID = "uuid-1", .UserId = "kim@x.com"}};
  std::unique_ptr<TBuddyMgr> buddyMgr;
  std::unique_ptr<TRoomBuddyDirectory> directory;
  TChatRoomEnv env;
  FakeRoomDesktop desktop;
  std::unique_ptr<TChatRoomMgr> mgr;
  std::vector<TJson> published;
  std::vector<std::shared_ptr<FakeForm>> forms;
};

TEST_F(RoomsWithContacts, TheContactRegistryGivesNamesBotsAndPictures) {
  ASSERT_TRUE(directory->getBuddy("CD34"));
  EXPECT_EQ(directory->getBuddy("CD34")->getTalkUserId(), "CD34#lee@x.com");
  EXPECT_EQ(directory->getBuddy("CD34")->UserName, "Lee");
  // A prefix of a known id finds nothing; the whole id has to match.
  EXPECT_FALSE(directory->getBuddy("CD3"));
  EXPECT_EQ(directory->MyBuddy().TalkId, "AB12");
  // 0001 and 0000 are not in the profile list given in SetUp, yet the directory knows both.
  ASSERT_TRUE(directory->getBuddy("0001"));
  EXPECT_TRUE(directory->getBuddy("0001")->IsMemoBot);
  EXPECT_TRUE(directory->getBuddy("0000")->IsBot);
  EXPECT_FALSE(directory->getBuddy("0000")->IsMemoBot);
  EXPECT_EQ(directory->getBuddyPic("CD34", 54).size(), QSize(54, 54));
  // An unknown id still yields a picture of the requested size, not an empty image.
  EXPECT_EQ(directory->getBuddyPic("NOPE", 36).size(), QSize(36, 36));

  // Opening by talk ids names the room's members from the registry.
  auto form = mgr->showChatRoomFormByUsers({"CD34", "EF56"});
  ASSERT_TRUE(form);
  EXPECT_EQ(form->getChatRoom()->TalkUserIdNameList(), "Lee;Park");
  QImage pic;
  form->getChatRoom()->getChatRoomImage(pic);
  EXPECT_EQ(pic.size(), QSize(54, 54));
  // The memo room is a bot room of the memo kind.
  auto memo = mgr->showChatRoomFormByUsers({"0001"});
  ASSERT_TRUE(memo);
  EXPECT_TRUE(memo->getChatRoom()->IsMemoChatRoom());
}

TEST_F(RoomsWithContacts, AMacroOpensItsRoomThroughTheRoomRegistry) {
  TMacroMgr macros;
  macros.DBMgr = dir.db.get();
  macros.BuddyMgr = buddyMgr.get();
  macros.ChatRoomMgr = mgr.get();
  macros.init();
  mgr->addChatRoom(
      "RM$AB12team",
      [] {
        TSimpleUserList l;
        l.push_back(std::make_unique<TSimpleUser>("CD34#lee@x.com", "Lee"));
        return l;
      }(),
      false, true);
  ASSERT_TRUE(macros.addMacro("RM$AB12team", "CD34#lee@x.com", "team", "Ctrl+1"));
  macros.doMacro("Ctrl+1");
  // One window in total: adding the room above opened none, and the macro opened one.
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0]->RoomId, "RM$AB12team");
  EXPECT_EQ(forms[0]->Shown, 1);
  EXPECT_TRUE(published.empty());
}

}  // namespace
}  // namespace talk::testing
