// Personal settings without a reachable server: changes the server does not
// take are undone in memory and never written; the legacy titles wait in
// their column until they are stored; select replies are applied, stored and
// announced once; the process-wide store's class operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "comm/account/client_setting.h"
#include "core/db/db_layer.h"
#include "core/settings/indv_settings.h"
#include "tests/core/db/db_test_util.h"
#include "tests/foundation/test_support.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

using testing::ScratchDb;

class IndvSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Open());
    const std::string folder = (store.path() / "app").string();
    std::filesystem::create_directories(folder);
    setting = std::make_unique<TTalkClientSetting>(folder, (store.path() / "docs").string());
    setting->setActiveTalkClient("kim@corp.com");
    setting->BeginUpdate();
    setting->setPubDev(1);
    // Port 1 on the loopback address: nothing listens there, every request
    // fails at once.
    setting->setTalkHost("127.0.0.1");
    setting->setTalkId("AB12");
    setting->setUserId("kim@corp.com");
    setting->setLastSTID("S1");
    setting->setSessKey("1111111111111111");
    setting->setServiceTicket("TK1");
    setting->EndUpdate();
    consts.Port = 1;
    consts.AgentWaits.MaxTries = 1;
  }

  std::unique_ptr<TIndvSettings> Make() {
    auto s = std::make_unique<TIndvSettings>(dir.db.get(), setting.get(), consts);
    s->Start();
    return s;
  }

  std::string Scalar(const std::string& aSql) {
    TDbQuery q(dir.db->SqlConn());
    q.SetSQL(aSql);
    q.Open();
    return q.Eof() ? "<none>" : q.FieldByName(q.FieldNames().at(0)).AsString();
  }
  int64_t Count(const std::string& aTable, const std::string& aWhere = "1=1") {
    return testing::CountRows(*dir.db, "select count(*) as n from " + aTable + " where " + aWhere);
  }
  void AddLegacyRoom(const std::string& aId, const std::string& aTitle) {
    TDbQuery q(dir.db->SqlConn());
    q.SetSQL(
        "insert into talkroom (tr_roomid, tr_roomusers, tr_roomusernames, tr_roomtitle) "
        "values (:id, 'AB12#kim@corp.com', 'kim', :t)");
    q.SetParam("id", aId);
    q.SetParam("t", aTitle);
    q.ExecSQL();
  }
  TJson Reply(const std::string& aTag, TJson aItems) {
    return TJson{{"categories", TJson::array({TJson{
                                    {"catid", "rmtitles"}, {"updtag", aTag}, {"items", aItems}}})}};
  }

  vorel::THandPumpedInvoker main;
  ScratchDb dir{{.TalkId = "AB12", .UUID = "uuid-1", .UserId = "kim@corp.com"}};
  vorel::test::TestDir store{"indv_unit"};
  std::unique_ptr<TTalkClientSetting> setting;
  TIndvSettingsConsts consts;
};

TEST_F(IndvSettingsTest, RefusedChangesAreUndoneAndNotWritten) {
  auto s = Make();
  EXPECT_EQ(Count("rmtitles"), 0);  // the tables exist
  EXPECT_FALSE(s->SetRoomTitle("RM$1", "Project"));
  EXPECT_EQ(s->RoomTitle("RM$1"), "");
  EXPECT_EQ(Count("rmtitles"), 0);
  EXPECT_EQ(Count("categories"), 0);
  // Removing a title that does not exist, or clearing none, fails at once.
  EXPECT_FALSE(s->SetRoomTitle("RM$1", "   "));
  EXPECT_FALSE(s->ClearAllTitles());
  EXPECT_EQ(s->Update(), "");
}

// A first select that fails keeps the legacy titles in their column, so the
// next start queues them again; once the server says it has nothing, they
// are stored as private titles (under a local mark when the update fails)
// and the column is emptied in the same transaction.
TEST_F(IndvSettingsTest, LegacyTitlesWaitUntilStored) {
  AddLegacyRoom("RM$1", "Old one");
  AddLegacyRoom("RM$2", "Old two");
  AddLegacyRoom("RM$3", "");
  {
    auto s = Make();
    // The select does not answer (nothing listens) before the session ends.
  }
  EXPECT_EQ(Count("talkroom", "tr_roomtitle <> ''"), 2);
  auto s = Make();
  s->HttpReqAgentReceive("-firstselect-", "", nullptr);
  EXPECT_EQ(s->RoomTitle("RM$1"), "Old one");
  EXPECT_EQ(s->RoomTitle("RM$2"), "Old two");
  EXPECT_EQ(Count("rmtitles"), 2);
  EXPECT_EQ(Count("talkroom", "tr_roomtitle <> ''"), 0);
  // The update failed: a local mark "yyyymmddThhnnss".
  ASSERT_EQ(s->Update().size(), 15u);
  EXPECT_EQ(s->Update()[8], 'T');
  EXPECT_EQ(Scalar("select is_update from indvSetting"), s->Update());
  EXPECT_EQ(Make()->RoomTitle("RM$2"), "Old two");
}

// When the server already holds settings, they win and the legacy column goes.
TEST_F(IndvSettingsTest, ServerSettingsReplaceLegacyTitles) {
  AddLegacyRoom("RM$1", "Old one");
  auto s = Make();
  s->HttpReqAgentReceive("-firstselect-", "20260101000000001",
                         nullptr);  // nothing newer to apply, but the server has settings
  EXPECT_EQ(Count("talkroom", "tr_roomtitle <> ''"), 0);
  EXPECT_EQ(s->RoomTitle("RM$1"), "");
}

TEST_F(IndvSettingsTest, SelectRepliesAreAppliedStoredAndAnnouncedOnce) {
  auto s = Make();
  int messages = 0;
  const int sub = s->SubscribeCategory("rmtitles", [&](const TIndvCateMsg& m) {
    EXPECT_EQ(m.CatID, "rmtitles");
    ++messages;
  });
  ASSERT_NE(sub, 0);
  EXPECT_EQ(s->SubscribeCategory("other", [](const TIndvCateMsg&) {}), 0);

  const TJson body =
      Reply("tag1",
            TJson::array({{{"rmid", "RM$1"}, {"title", "A"}}, {{"rmid", "RM$2"}, {"title", "B"}}}));
  s->HttpReqAgentReceive("-select-", "M1", &body);
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(s->RoomTitle("RM$2"), "B");
  EXPECT_EQ(s->Update(), "M1");
  EXPECT_EQ(Count("rmtitles"), 2);
  EXPECT_EQ(Scalar("select cat_updtag from categories"), "tag1");

  // Not newer, no body, a body without categories: nothing changes.
  const TJson newer = Reply("tag2", TJson::array({{{"rmid", "RM$9"}, {"title", "Z"}}}));
  s->HttpReqAgentReceive("-select-", "M1", &newer);
  s->HttpReqAgentReceive("-select-", "M0", &newer);
  s->HttpReqAgentReceive("-select-", "M2", nullptr);
  const TJson wrong = TJson{{"cats", 1}};
  s->HttpReqAgentReceive("-select-", "M2", &wrong);
  s->HttpReqAgentReceive("-select-", "", nullptr);
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(s->RoomTitle("RM$9"), "");
  // The same tag again changes nothing either.
  const TJson same = Reply("tag1", TJson::array());
  s->HttpReqAgentReceive("-select-", "M3", &same);
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(s->RoomTitle("RM$1"), "A");

  // A restart reads what was stored.
  s->UnsubscribeCategory("rmtitles", sub);
  s->HttpReqAgentReceive("-select-", "M4", &newer);
  EXPECT_EQ(messages, 1);
  auto again = Make();
  EXPECT_EQ(again->RoomTitle("RM$9"), "Z");
  EXPECT_EQ(again->RoomTitle("RM$1"), "");
  EXPECT_EQ(again->Update(), "M4");
}

// Titles that came from the server stay when a clear is refused.
TEST_F(IndvSettingsTest, RefusedClearKeepsTheTitles) {
  auto s = Make();
  const TJson body = Reply("tag1", TJson::array({{{"rmid", "RM$1"}, {"title", "A"}}}));
  s->HttpReqAgentReceive("-select-", "M1", &body);
  EXPECT_FALSE(s->ClearAllTitles());
  EXPECT_EQ(s->RoomTitle("RM$1"), "A");
  EXPECT_EQ(s->Update(), "M1");
  EXPECT_EQ(Count("rmtitles"), 1);
  EXPECT_FALSE(s->SetRoomTitle("RM$1", ""));
  EXPECT_EQ(s->RoomTitle("RM$1"), "A");
}

TEST_F(IndvSettingsTest, ProcessWideStore) {
  EXPECT_EQ(TIndvSettings::Subscribe("rmtitles", [](const TIndvCateMsg&) {}), 0);
  EXPECT_EQ(TIndvSettings::getRoomTitle("RM$1"), "");
  EXPECT_FALSE(TIndvSettings::UpdateRoomTitle("RM$1", "x"));
  TIndvSettings::Init(dir.db.get(), setting.get(), consts);
  TIndvSettings* first = TIndvSettings::Instance();
  ASSERT_NE(first, nullptr);
  TIndvSettings::Init(dir.db.get(), setting.get(), consts);  // a second Init does nothing
  EXPECT_EQ(TIndvSettings::Instance(), first);
  EXPECT_NE(TIndvSettings::Subscribe("rmtitles", [](const TIndvCateMsg&) {}), 0);
  EXPECT_FALSE(TIndvSettings::ClearAllRoomTitle());
  TIndvSettings::Deinit();
  EXPECT_EQ(TIndvSettings::Instance(), nullptr);
}

TEST(IndvCategory, UpdateTagIsDateAndNineDigits) {
  const std::string tag = TIndvCatetory::NewUpdTag();
  ASSERT_EQ(tag.size(), 17u);
  for (char c : tag) EXPECT_TRUE(isdigit(static_cast<unsigned char>(c))) << tag;
  EXPECT_GE(std::stoi(tag.substr(8)), 100000000);
}

TEST(IndvCategory, RollbackRestoresTitlesNewestFirst) {
  TIndvCateRmTitles cat(nullptr);
  cat.BeginTrans();
  cat.UpdateRMTitle("R1", "one");
  cat.UpdateRMTitle("R2", "two");
  cat.SetUpdTag("base");
  cat.BeginTrans();
  cat.UpdateRMTitle("R1", "uno");
  EXPECT_TRUE(cat.DeleteRMTitle("R2"));
  EXPECT_FALSE(cat.DeleteRMTitle("R3"));
  cat.UpdateRMTitle("R3", "tres");
  EXPECT_NE(cat.UpdTag(), "base");
  EXPECT_EQ(cat.ToJSON()["items"].size(), 2u);
  cat.RollbackTrans();
  EXPECT_EQ(cat.UpdTag(), "base");
  EXPECT_EQ(cat.GetRMTitle("R1"), "one");
  EXPECT_EQ(cat.GetRMTitle("R2"), "two");
  EXPECT_EQ(cat.GetRMTitle("R3"), "");
  EXPECT_EQ(cat.ToJSON(), (TJson{{"catid", "rmtitles"},
                                 {"updtag", "base"},
                                 {"items", TJson::array({{{"rmid", "R1"}, {"title", "one"}},
                                                         {{"rmid", "R2"}, {"title", "two"}}})}}));
}

}  // namespace
}  // namespace talk
