// The contact registry: loading with the system accounts, the profile and
// presence pages with their batching, storing (new contacts inserted, one
// transaction per page), lookups, lists and P2P invitations.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "core/contacts/buddy_mgr.h"
#include "core/db/db_mgr.h"
#include "foundation/runtime/logger.h"
#include "platform/qt/img_lib.h"
#include "tests/core/db/db_test_util.h"
#include "tests/foundation/test_support.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/test_pictures.h"
#include "ui/art/drawn_pictures.h"

namespace talk {
namespace {

using testing::ScratchDb;

// Counts the registry's two events.
struct BuddyMgrEvents {
  int Profile = 0;
  int Status = 0;
  void Bind(TBuddyMgr& aMgr) {
    aMgr.FOnBuddyProfileUpdateEvent = [this, &aMgr] {
      ++Profile;
      aMgr.FProfileUpdateBuddyList.clear();
    };
    aMgr.FOnBuddyStatusUpdateEvent = [this, &aMgr] {
      ++Status;
      aMgr.FStatusUpdateBuddyList.clear();
    };
  }
};

TJson BuddyMgrEntry(const std::string& aTalkId, int aVer, const std::string& aName, int aFType = 0,
                    int aState = -1) {
  TJson e = {{"ftalkid", aTalkId},
             {"ftype", aFType},
             {"fprofile", {{"pver", aVer}, {"pname", aName}, {"userid", aName + "@x.com"}}}};
  if (aState >= 0) e["fstate"] = aState;
  return e;
}

class BuddyMgrTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.Open()); }

  std::unique_ptr<TBuddyMgr> Make(bool aClear = false) {
    TBuddyMgrEnv env;
    env.Art = &talk::testing::TestPictures();
    env.UserId = "kim@corp.com";
    env.LastSTID = [] { return std::string("S9"); };
    env.RequestMsg = [this](std::unique_ptr<TAgtReqData> aReq) {
      sent.push_back(aReq->FRequestJson);
    };
    auto m = std::make_unique<TBuddyMgr>(dir.db.get(), "AB12", aClear, env);
    events.Bind(*m);
    return m;
  }

  int64_t Rows(const std::string& aWhere = "1=1") {
    return testing::CountRows(*dir.db, "select count(*) as n from talkbuddys where " + aWhere);
  }

  ScratchDb dir{{.TalkId = "AB12", .UUID = "uuid-1", .UserId = "kim@corp.com"}};
  BuddyMgrEvents events;
  std::vector<TJson> sent;
};

TEST_F(BuddyMgrTest, SystemAccountsAndOwnContactArePresent) {
  auto m = Make();
  ASSERT_NE(m->MyBuddy(), nullptr);
  EXPECT_EQ(m->MyBuddy()->TalkId(), "AB12");
  EXPECT_EQ(m->MyBuddy()->FUserId, "kim@corp.com");
  EXPECT_EQ(m->MyBuddy()->getUserName(), "kim@corp.com");
  struct {
    const char* TalkId;
    const char* Name;
    const char* Nick;
    TBuddyBotType Type;
    const std::string* Pic;
  } bots[] = {{"0000", "QelloTalk", "QelloTalk", bbtAdmin, &TBuddyMgr::AdminProf58Base64},
              {"0001", "메모", "개인 메모장", bbtMemo, &TBuddyMgr::MemoProf58Base64},
              {"0002", "공지", "", bbtAdmin, &TBuddyMgr::NoticeProf58Base64}};
  for (const auto& bot : bots) {
    TBuddy* b = m->getBuddyByPureTalkID(bot.TalkId);
    ASSERT_NE(b, nullptr) << bot.TalkId;
    EXPECT_TRUE(b->IsBot());
    EXPECT_EQ(b->getUserName(), bot.Name);
    EXPECT_EQ(b->FUserNicName, bot.Nick);
    EXPECT_EQ(b->FBuddyBotType, bot.Type);
    EXPECT_EQ(b->FDeviceState, dsOnline);
    EXPECT_FALSE(bot.Pic->empty());
    EXPECT_EQ(b->PicBase64Img(), *bot.Pic);
    EXPECT_NE(b->GetPicBitmap(), m->PicDefBitmap());
  }
  EXPECT_EQ(m->getBuddyByPureTalkID("0002")->FUserId, "broadcast@corp.com");
  // The groupware account arrives after the organisation chart manager.
  EXPECT_EQ(m->getBuddyByPureTalkID("0003"), nullptr);
  m->addGWBotProfile();
  ASSERT_NE(m->getBuddyByPureTalkID("0003"), nullptr);
  EXPECT_EQ(m->getBuddy("0003#anyone@else.com")->getUserName(), "그룹웨어");
  EXPECT_EQ(m->getBuddyByPureTalkID("0003")->PicBase64Img(), TBuddyMgr::GWProf58Base64);
}

// A registry is made only with the built-in pictures: every contact shows
// one of them.
TEST(BuddyMgrMaking, IsMadeOnlyWithThePictures) {
  EXPECT_THROW(TBuddyMgr(nullptr, "AB12", false, TBuddyMgrEnv{}), std::invalid_argument);
}

// The system accounts' pictures are the drawn PNGs as they are: the same
// text that decoding each and encoding it again as PNG gives, for every
// account and size, and each a picture of its size.
TEST_F(BuddyMgrTest, SystemPicturesAreTheDrawnPngs) {
  auto m = Make();
  const struct {
    const std::string* Text;
    ESystemPicture Kind;
    int Size;
  } pictures[] = {{&TBuddyMgr::AdminProf36Base64, ESystemPicture::spAdmin, 36},
                  {&TBuddyMgr::AdminProf54Base64, ESystemPicture::spAdmin, 54},
                  {&TBuddyMgr::AdminProf58Base64, ESystemPicture::spAdmin, 58},
                  {&TBuddyMgr::MemoProf36Base64, ESystemPicture::spMemo, 36},
                  {&TBuddyMgr::MemoProf54Base64, ESystemPicture::spMemo, 54},
                  {&TBuddyMgr::MemoProf58Base64, ESystemPicture::spMemo, 58},
                  {&TBuddyMgr::NoticeProf36Base64, ESystemPicture::spNotice, 36},
                  {&TBuddyMgr::NoticeProf54Base64, ESystemPicture::spNotice, 54},
                  {&TBuddyMgr::NoticeProf58Base64, ESystemPicture::spNotice, 58},
                  {&TBuddyMgr::GWProf36Base64, ESystemPicture::spNotice, 36},
                  {&TBuddyMgr::GWProf54Base64, ESystemPicture::spNotice, 54},
                  {&TBuddyMgr::GWProf58Base64, ESystemPicture::spNotice, 58}};
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.Size);
    const std::string png = TDrawnPictures::SystemPicturePng(p.Kind, p.Size);
    const QImage decoded = QImage::fromData(reinterpret_cast<const uchar*>(png.data()),
                                            static_cast<int>(png.size()), "PNG");
    ASSERT_EQ(decoded.width(), p.Size);
    ASSERT_EQ(decoded.height(), p.Size);
    EXPECT_EQ(*p.Text, vorel::TFmxImgLib::BitmapToPngBase64(decoded));
    const QImage shown =
        QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(*p.Text)), "PNG");
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32),
              decoded.convertToFormat(QImage::Format_ARGB32));
  }
}

// A contact that the profile sync brings for the first time is stored, and
// is there after the next start; the clear flag keeps only the own row.
TEST_F(BuddyMgrTest, NewContactsAreInsertedAndReloaded) {
  {
    auto m = Make();
    TJson page = TJson::array({BuddyMgrEntry("CD34", 1, "lee"),
                               BuddyMgrEntry("EF56", 1, "park", /*ftype*/ 1),
                               BuddyMgrEntry("AB12", 2, "Kim")});
    page.push_back({{"ftalkid", "GH78"}, {"ftype", 0}, {"fprofile", {{"pname", "no version"}}}});
    m->parseProfileList(page);
    EXPECT_EQ(Rows("tb_talkid = 'CD34' and tb_username = 'lee'"), 1);
    EXPECT_EQ(Rows("tb_talkid = 'EF56'"), 1);  // not a friend: stored all the same
    EXPECT_EQ(Rows("tb_talkid = 'AB12' and tb_username = 'Kim'"), 1);
    EXPECT_EQ(Rows("tb_talkid = 'GH78'"), 1);
  }
  {
    auto m = Make();
    ASSERT_NE(m->getBuddyByPureTalkID("CD34"), nullptr);
    EXPECT_EQ(m->getBuddyByPureTalkID("CD34")->getUserName(), "lee");
    EXPECT_EQ(m->getBuddyByPureTalkID("CD34")->FProfileVer, 1);
    EXPECT_EQ(m->MyBuddy()->getUserName(), "Kim");
  }
  {
    auto m = Make(/*aClear*/ true);
    EXPECT_EQ(m->getBuddyByPureTalkID("CD34"), nullptr);
    EXPECT_EQ(m->MyBuddy()->getUserName(), "Kim");
  }
}

TEST_F(BuddyMgrTest, ProfilePageReadsStatesAndSkipsBrokenEntries) {
  auto m = Make();
  TJson page = TJson::array({BuddyMgrEntry("CD34", 1, "lee", 0, 13),  // 1101: online, user state 6
                             BuddyMgrEntry("EF56", 1, "park"),  // no state: online and on line
                             {{"ftype", 0}, {"fprofile", {{"pver", 1}}}},
                             {{"ftalkid", "X1"}, {"fprofile", {{"pver", 1}}}},
                             {{"ftalkid", "X2"}, {"ftype", 0}, {"fprofile", "text"}},
                             "not an object"});
  m->parseProfileList(page);
  TBuddy* lee = m->getBuddyByPureTalkID("CD34");
  ASSERT_NE(lee, nullptr);
  EXPECT_EQ(lee->FDeviceState, dsOnline);
  EXPECT_EQ(lee->UserState(), usIdle);
  EXPECT_EQ(m->getBuddyByPureTalkID("EF56")->FDeviceState, dsOnline);
  EXPECT_EQ(m->getBuddyByPureTalkID("EF56")->UserState(), usOnLine);
  for (const char* id : {"X1", "X2"}) EXPECT_EQ(m->getBuddyByPureTalkID(id), nullptr) << id;
}

TEST_F(BuddyMgrTest, EachChangeFiresItsEvent) {
  auto m = Make();
  m->parseProfileList(TJson::array({BuddyMgrEntry("CD34", 1, "lee", 0, 1)}));
  EXPECT_EQ(events.Profile, 1);
  EXPECT_EQ(events.Status, 1);  // offline -> online

  // The same state again fires nothing; the same version changes nothing but
  // its presence is still applied.
  TBuddy* lee = m->getBuddyByPureTalkID("CD34");
  m->parseState(lee, dsOnline, usOnLine);
  EXPECT_EQ(events.Status, 1);
  m->parseProfileList(TJson::array({BuddyMgrEntry("CD34", 1, "renamed", 0, 5)}));
  EXPECT_EQ(events.Profile, 1);
  EXPECT_EQ(events.Status, 2);
  EXPECT_EQ(lee->getUserName(), "lee");
  EXPECT_EQ(lee->UserState(), usBusy);
}

// The rows of a page are written together at the page's end: the session's
// profile event, which fires for each contact while the page is read, finds
// none of them stored yet.
TEST_F(BuddyMgrTest, PageRowsAreWrittenTogetherAtItsEnd) {
  auto m = Make();
  std::vector<int64_t> storedAtEvent;
  m->FOnBuddyProfileUpdateEvent = [&] {
    storedAtEvent.push_back(Rows("tb_talkid like 'P%'"));
    m->FProfileUpdateBuddyList.clear();
  };
  TJson page = TJson::array();
  for (int i = 0; i < 30; ++i) page.push_back(BuddyMgrEntry("P" + std::to_string(i), 1, "p"));
  m->parseProfileList(page);
  EXPECT_EQ(storedAtEvent, std::vector<int64_t>(30, 0));
  EXPECT_EQ(Rows("tb_talkid like 'P%'"), 30);
}

TEST_F(BuddyMgrTest, OwnStateIsStoredOthersOnlyInMemory) {
  auto m = Make();
  m->parseProfileList(TJson::array({BuddyMgrEntry("CD34", 1, "lee")}));
  m->parseState(m->getBuddyByPureTalkID("CD34"), dsOffline, usAway);
  m->parseState(m->MyBuddy(), dsOnline, usBusy);
  auto again = Make();
  EXPECT_EQ(again->MyBuddy()->UserState(), usBusy);
  EXPECT_EQ(again->getBuddyByPureTalkID("CD34")->UserState(), usOnLine);
}

TEST_F(BuddyMgrTest, LookupsAndLists) {
  auto m = Make();
  m->parseProfileList(
      TJson::array({BuddyMgrEntry("CD34", 1, "lee"), BuddyMgrEntry("EF56", 1, "park"),
                    BuddyMgrEntry("GH78", 1, "choi", /*ftype*/ 1)}));
  // getBuddy falls back to user ids and names for display.
  EXPECT_EQ(m->getBuddy("CD34#whatever")->TalkId(), "CD34");
  EXPECT_EQ(m->getBuddy("lee@x.com")->TalkId(), "CD34");
  EXPECT_EQ(m->getBuddy("park")->TalkId(), "EF56");  // bare user id, any domain
  EXPECT_EQ(m->getBuddyByUserId("park")->TalkId(), "EF56");
  EXPECT_EQ(m->getBuddyByUserId("park@other.com"), nullptr);
  EXPECT_EQ(m->getTalkIdFromUserId("lee@x.com"), "CD34");
  EXPECT_EQ(m->getBuddy(""), nullptr);
  // The exact lookup never falls back: a name or user id is no talk id.
  EXPECT_EQ(m->getBuddyByPureTalkID("lee@x.com"), nullptr);
  EXPECT_EQ(m->getBuddyByPureTalkID("park"), nullptr);
  EXPECT_EQ(m->getBuddyByPureTalkID(""), nullptr);

  EXPECT_EQ(m->TalkIdsToUserNames("CD34#lee@x.com;ZZ99#who@x.com;EF56#park@x.com"), "lee, park");

  TBuddyList all;
  m->getBuddyList(all, false, false);
  std::vector<std::string> ids;
  for (const auto& [name, b] : all.FItems) ids.push_back(b->TalkId());
  // Friends only, the memo account but no other system account, not me.
  EXPECT_EQ(ids, (std::vector<std::string>{"0001", "CD34", "EF56"}));
  TBuddyList withBots;
  m->getBuddyList(withBots, true, true);
  EXPECT_EQ(withBots.Count(), 6u);

  m->delBuddy("CD34");
  EXPECT_EQ(m->getBuddyByPureTalkID("CD34"), nullptr);
  EXPECT_EQ(Rows("tb_talkid = 'CD34'"), 0);
}

// The default picture at each size asked for, the same every time: what one
// caller paints on its copy never reaches the next caller's.
TEST_F(BuddyMgrTest, DefaultPictureKeepsItsSizeAndPixels) {
  auto m = Make();
  QImage first, again, other;
  m->GetDefBuddyPicPitmap(first, 58);
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(first.size(), QSize(58, 58));
  const QImage untouched = first.copy();
  first.fill(Qt::red);
  m->GetDefBuddyPicPitmap(again, 58);
  EXPECT_EQ(again, untouched);
  m->GetDefBuddyPicPitmap(other, 36);
  EXPECT_EQ(other.size(), QSize(36, 36));
}

// Invitations go to the publish agent; the log never shows the join address.
TEST_F(BuddyMgrTest, P2PInviteCarriesTheJoinUrlOnlyOnTheWire) {
  vorel::test::TestDir logs("buddy_p2p_log");
  vorel::InitLogger(logs.path().string() + "/", 10, 0, 0, vorel::lolDebug);
  auto m = Make();
  m->parseProfileList(TJson::array({BuddyMgrEntry("CD34", 1, "lee")}));
  const std::string url = "https://vm.example/join?token=SECRET-7f3a";
  m->SendP2PChatInviteMsg("CD34#lee@x.com", url);
  m->SendP2PRDCInviteMsg("ZZ99#who@x.com", url);
  vorel::DeinitLogger();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["rmid"], url);
  EXPECT_EQ(sent[0]["msgtype"], "p2pvm");
  EXPECT_EQ(sent[0]["ton"], "lee");
  EXPECT_EQ(sent[0]["stid"], "S9");
  EXPECT_EQ(sent[1]["msgtype"], "p2prdc");
  EXPECT_EQ(sent[1]["ton"], "");
  std::string all;
  for (const auto& f : std::filesystem::directory_iterator(logs.path()))
    all += vorel::test::ReadBytes(f.path());
  EXPECT_NE(all.find("SendP2PChatInviteMsg / j : "), std::string::npos);
  EXPECT_NE(all.find("SendP2PRDCInviteMsg / j : "), std::string::npos);
  EXPECT_EQ(all.find("SECRET-7f3a"), std::string::npos);
}

// A user-picking dialog that records the batches it is given.
struct BuddyMgrDialog : IProfDLObjReceiver {
  BuddyMgrDialog(std::vector<std::string>& aLog, std::string aName)
      : Log(aLog), Name(std::move(aName)) {}
  void ProfDLObjReceive(const TProfDLObjList& aList) override {
    Log.push_back(Name + ":" + std::to_string(aList.size()));
  }
  std::vector<std::string>& Log;
  std::string Name;
};

// Thumbnails: asked for only when the server announced a newer picture,
// stored when newer than the one held, every batch handed to the dialogs
// (the last registered first), and one profile event per batch.
TEST_F(BuddyMgrTest, ThumbnailsReachContactsTableAndDialogs) {
  vorel::THandPumpedInvoker main;
  QImage red(80, 80, QImage::Format_ARGB32);
  red.fill(Qt::red);
  std::string png;
  vorel::TFmxImgLib::savePngtoStream(red, png);
  std::atomic<int> fetched{0};
  TBuddyMgrEnv env;
  env.Art = &talk::testing::TestPictures();
  env.UserId = "kim@corp.com";
  env.ThumbSettings.ReportInterval = std::chrono::milliseconds(5);
  env.ThumbSettings.Fetch = [&](int, const std::string& aUrl, std::string& aBody,
                                const std::atomic<bool>&) {
    ++fetched;
    if (aUrl.find("broken") != std::string::npos) return false;
    aBody = png;
    return true;
  };
  auto m = std::make_unique<TBuddyMgr>(dir.db.get(), "AB12", false, env);
  events.Bind(*m);
  TJson lee = BuddyMgrEntry("CD34", 1, "lee");
  lee["fprofile"]["ppicver"] = 2;
  lee["fprofile"]["ptnail"] = "http://files/t/CD34.png";
  TJson park = BuddyMgrEntry("EF56", 1, "park");  // no picture announced
  m->parseProfileList(TJson::array({lee, park}));
  events.Profile = 0;

  std::vector<std::string> log;
  BuddyMgrDialog first(log, "first"), second(log, "second");
  m->AddProdDLMsgListener(&first);
  m->AddProdDLMsgListener(&second);
  m->AddProdDLMsgListener(&first);  // once only

  TBuddy* b = m->getBuddyByPureTalkID("CD34");
  m->downloadThumbnailImg(m->getBuddyByPureTalkID("EF56"), pdlntNoNoti);
  m->downloadThumbnailImg(nullptr, pdlntNoNoti);
  m->downloadThumbnailImg(b, pdlntNoNoti);
  ASSERT_TRUE(main.PumpUntil([&] { return !log.empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(fetched.load(), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"second:1", "first:1"}));
  EXPECT_EQ(b->FThumbNailPicVer, 2);
  EXPECT_EQ(qRed(b->GetPicBitmap().pixel(29, 29)), 255);
  EXPECT_EQ(events.Profile, 1);
  EXPECT_EQ(Rows("tb_talkid = 'CD34' and tb_tnailpicver = 2 and tb_userpic <> ''"), 1);

  // Up to date now: no request. A batch of an older version is ignored, yet
  // the dialogs still get it; no event then.
  m->downloadThumbnailImg(b, pdlntNoNoti);
  TProfDLObjList batch;
  batch.push_back(std::make_unique<TProfDLObj>("CD34", 2, "u", pdlntNoNoti));
  batch.back()->PicBase64 = vorel::TFmxImgLib::BitmapToPngBase64(red);
  batch.push_back(std::make_unique<TProfDLObj>("lee", 9, "u", pdlntNoNoti));  // not a talk id
  batch.back()->PicBase64 = batch.front()->PicBase64;
  m->RemoveProdDLMsgListener(&first);
  m->ProfThumbnailDownloadComplete(batch);
  EXPECT_EQ(log.back(), "second:2");
  EXPECT_EQ(log.size(), 3u);
  EXPECT_EQ(events.Profile, 1);
  EXPECT_EQ(fetched.load(), 1);
  m.reset();
}

}  // namespace
}  // namespace talk
