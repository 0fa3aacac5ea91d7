// The secret-room key exchange between two registries, relayed by hand: the
// creator (Kim) and the invitee (Lee) end with the same room key; a tampered
// signature or room id, a refusal, the invitation window, outsiders and a
// re-created key pair are each handled.
#include <gtest/gtest.h>

#include "core/rooms/msg_body_crypto.h"
#include "core/rooms/secret_room_key.h"
#include "tests/core/rooms/room_fakes.h"
#include "tests/support/manual_clock.h"

namespace talk::testing {
namespace {

// Contacts as one account sees them, with that account as "me".
class SideBuddies : public FakeBuddies {
 public:
  explicit SideBuddies(std::string aMe) : Me(std::move(aMe)) {
    Add("CD34", "lee@x.com", "Lee");
    Add("EF56", "park@x.com", "Park");
  }
  TRoomBuddy MyBuddy() const override { return Buddies.at(Me); }
  std::string Me;
};

// A second account's registry (the invitee, or an outsider).
struct Side {
  Side(const char* aTalkId, const char* aUserId)
      : dir(DbAccount{
            .TalkId = aTalkId, .UUID = std::string("uuid-") + aTalkId, .UserId = aUserId}),
        buddies(aTalkId) {}
  void Start() {
    ASSERT_TRUE(dir.Open());
    env.Db = dir.db.get();
    env.Buddies = &buddies;
    GiveRequired(env, desktop);
    env.STID = std::string("ST-") + buddies.Me;
    env.DeviceUUID = std::string("uuid-") + buddies.Me;
    env.Publish = [this](std::unique_ptr<TAgtReqData> aReq) {
      sent.push_back(std::move(aReq->FRequestJson));
    };
    env.MakeChatForm = [this](const std::string& aRoomId, ERoomType aType) {
      auto form = std::make_shared<FakeForm>(aRoomId, aType);
      forms.push_back(form);
      return form;
    };
    mgr = std::make_unique<TChatRoomMgr>(env);
    mgr->FOnSecretRoomInvite = [this](const TSecretRoomInvitation& i) { invites.push_back(i); };
    mgr->FOnSecretRoomInviteCancel = [this](const std::string& id) { cancels.push_back(id); };
  }
  ScratchDb dir;
  SideBuddies buddies;
  TChatRoomEnv env;
  FakeRoomDesktop desktop;
  std::unique_ptr<TChatRoomMgr> mgr;
  std::vector<TJson> sent;
  std::vector<std::shared_ptr<FakeForm>> forms;
  std::vector<TSecretRoomInvitation> invites;
  std::vector<std::string> cancels;
};

// A relayed message as the receiver's sync hands it over: stamped now.
TJson Relayed(TJson aMsg) {
  aMsg["date"] = vorel::TVorelDateUtil::FullDatetimeToStr(vorel::Now());
  return aMsg;
}

class SecretRoomKey : public RoomFixture {
 protected:
  void SetUp() override {
    RoomFixture::SetUp();
    lee.Start();
  }
  // Kim makes a secret room for Lee; Lee receives the invitation.
  std::string Invite() {
    auto room = mgr->addChatRoom("", Users({{kLee, "Lee"}}), true, true);
    EXPECT_TRUE(room);
    EXPECT_EQ(JsonFieldText(Pub(published.size() - 1), "scmd"), "priq");
    lee.mgr->processSyncIMSG_Secret(Relayed(Pub(published.size() - 1)));
    return room->RoomId();
  }
  // Lee accepts (or refuses) and Kim receives the request.
  void Answer(const std::string& aRoomId, bool aAccept) {
    if (aAccept) lee.mgr->addChatRoom(aRoomId, Users({{kKim, "Kim"}}), true, true);
    lee.mgr->doRequestSecretRoomKey(aRoomId, aAccept, kKim, "Kim");
    ASSERT_EQ(JsonFieldText(lee.sent.back(), "scmd"), "skq");
    mgr->processSyncIMSG_Secret(Relayed(lee.sent.back()));
  }
  std::string KimKey(const std::string& aRoomId) { return mgr->getChatRoom(aRoomId)->SecretKey(); }
  std::string LeeKey(const std::string& aRoomId) {
    return lee.mgr->getChatRoom(aRoomId)->SecretKey();
  }

  Side lee{"CD34", "lee@x.com"};
};

TEST_F(SecretRoomKey, BothSidesEndWithOneKeyAndAWrittenMessageReadsOnTheOtherSide) {
  const std::string roomId = Invite();
  EXPECT_EQ(SecretRoomCreatorTalkId(roomId), "AB12");
  ASSERT_EQ(lee.invites.size(), 1u);
  EXPECT_EQ(lee.invites[0].Text,
            "Kim\xEB\x8B\x98\xEC\x9D\xB4 \xEB\xB9\x84\xEB\xB0\x80\xEB\x8C\x80\xED\x99\x94\xEB"
            "\xB0\xA9\xEC\x97\x90 \xEC\xB4\x88\xEB\x8C\x80\xED\x95\x98\xEC\x98\x80\xEC\x8A\xB5"
            "\xEB\x8B\x88\xEB\x8B\xA4. \xEC\x88\x98\xEB\x9D\xBD\xED\x95\x98\xEC\x8B\x9C\xEA\xB2"
            "\xA0\xEC\x8A\xB5\xEB\x8B\x88\xEA\xB9\x8C?");
  EXPECT_EQ(lee.invites[0].RoomId, roomId);
  EXPECT_EQ(lee.invites[0].FromTalkId, "AB12");
  EXPECT_TRUE(KimKey(roomId).empty());

  Answer(roomId, true);
  const TJson skq = lee.sent.back();
  EXPECT_EQ(skq["accept"], 1);
  EXPECT_FALSE(JsonFieldText(skq, "pubkey").empty());
  const std::string key = KimKey(roomId);
  ASSERT_EQ(key.size(), 16u);
  EXPECT_EQ(
      key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  const TJson skr = Pub(published.size() - 1);
  ASSERT_EQ(JsonFieldText(skr, "scmd"), "skr");
  EXPECT_EQ(skr.dump().find(key), std::string::npos);  // sealed, never in the clear

  lee.mgr->processSyncIMSG_Secret(Relayed(skr));
  EXPECT_EQ(LeeKey(roomId), key);
  EXPECT_EQ(JsonFieldText(lee.sent.back(), "scmd"), "prir");
  EXPECT_TRUE(lee.mgr->getChatRoomForm(roomId));  // the window opens

  std::optional<TJson> wr;
  mgr->getChatRoom(roomId)->trySendMsg("under the room key", wr, false);
  const TJson& sent = Pub(published.size() - 1);
  EXPECT_NE(DecryptJsonBodyField(sent, ""), "under the room key");
  EXPECT_EQ(DecryptJsonBodyField(sent, LeeKey(roomId)), "under the room key");

  // A second request makes and sends a new key.
  const size_t before = published.size();
  Answer(roomId, true);
  ASSERT_EQ(published.size(), before + 1);
  EXPECT_NE(KimKey(roomId), key);
  lee.mgr->processSyncIMSG_Secret(Relayed(Pub(before)));
  EXPECT_EQ(LeeKey(roomId), KimKey(roomId));
}

TEST_F(SecretRoomKey, TamperedRequestsAreLoggedUnansweredAndLeaveTheKey) {
  const std::string roomId = Invite();
  Answer(roomId, true);
  const std::string key = KimKey(roomId);
  const TJson skq = lee.sent.back();
  // A second secret room of Kim with Lee, so that a moved request names a
  // real room.
  auto other = mgr->addChatRoom("", Users({{kLee, "Lee"}}), true, true);

  struct Case {
    const char* Name;
    std::function<void(TJson&)> Tamper;
    std::string RoomId;
  };
  const std::vector<Case> cases = {
      {"sign changed",
       [](TJson& m) {
         std::string s = m["sign"];
         s[3] = s[3] == 'A' ? 'B' : 'A';
         m["sign"] = s;
       },
       roomId},
      {"room id changed", [&](TJson& m) { m["rmid"] = other->RoomId(); }, other->RoomId()},
      {"another key",
       [](TJson& m) {
         vorel::TVorelRSA rsa;
         rsa.GenerateKey();
         m["pubkey"] = rsa.PublicKey();
       },
       roomId},
      {"no key", [](TJson& m) { m["pubkey"] = ""; }, roomId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TJson m = skq;
    c.Tamper(m);
    const std::string keyBefore = KimKey(c.RoomId);
    const size_t before = published.size();
    mgr->processSyncIMSG_Secret(Relayed(m));
    EXPECT_EQ(published.size(), before);
    EXPECT_EQ(KimKey(c.RoomId), keyBefore);
  }
  EXPECT_EQ(KimKey(roomId), key);
}

TEST_F(SecretRoomKey, ARefusalMakesTheCreatorLeaveTheRoom) {
  const std::string roomId = Invite();
  Answer(roomId, false);
  EXPECT_EQ(lee.sent.back()["accept"], 0);
  EXPECT_EQ(JsonFieldText(lee.sent.back(), "pubkey"), "");
  ASSERT_TRUE(mgr->getChatRoom(roomId));
  RunPosted();
  EXPECT_FALSE(mgr->getChatRoom(roomId));
}

TEST_F(SecretRoomKey, AnInvitationIsAskedWithinSixHundredSecondsOnly) {
  auto room = mgr->addChatRoom("", Users({{kLee, "Lee"}}), true, true);
  const TJson priq = Pub(published.size() - 1);
  vorel::ManualClock clock(std::chrono::system_clock::now());
  vorel::ScopedClock scoped(clock);
  struct Case {
    int AgeSeconds;
    bool Asked;
  };
  for (const Case c : {Case{600, true}, Case{601, false}, Case{0, true}, Case{-601, false}}) {
    SCOPED_TRACE(c.AgeSeconds);
    TJson m = priq;
    m["date"] = vorel::TVorelDateUtil::FullDatetimeToStr(vorel::Now() - c.AgeSeconds / 86400.0);
    lee.invites.clear();
    lee.mgr->processSyncIMSG_Secret(m);
    EXPECT_EQ(lee.invites.size(), c.Asked ? 1u : 0u);
  }
  // From someone who is not a contact, or sent by my other device: no question.
  lee.buddies.Buddies.erase("AB12");
  lee.invites.clear();
  lee.mgr->processSyncIMSG_Secret(Relayed(priq));
  EXPECT_TRUE(lee.invites.empty());
}

TEST_F(SecretRoomKey, OutsidersRequestsAndResponsesAreIgnored) {
  const std::string roomId = Invite();
  lee.mgr->addChatRoom(roomId, Users({{kKim, "Kim"}}), true, true);

  // Park, no member, asks Kim for the key with a valid signature of his own.
  Side park("EF56", "park@x.com");
  park.Start();
  park.mgr->doRequestSecretRoomKey(roomId, true, kKim, "Kim");
  size_t before = published.size();
  mgr->processSyncIMSG_Secret(Relayed(park.sent.back()));
  EXPECT_EQ(published.size(), before);
  EXPECT_TRUE(KimKey(roomId).empty());

  // Responses to Lee: from Park; from Kim's address but sealed as Park's;
  // sealed under a key pair Lee never had.
  vorel::TVorelRSA leePub;
  leePub.SetPublicExponent("65537");
  leePub.SetPublicKey(lee.mgr->RSAObj().PublicKey());
  vorel::TVorelRSA stranger;
  stranger.GenerateKey();
  TJson skr = {{"mcmd", "imsg"}, {"id", "X-1"},    {"scmd", "skr"},
               {"from", kKim},   {"fromn", "Kim"}, {"to", kLee},
               {"ton", "Lee"},   {"rmid", roomId}, {"stid", "ST-9"}};
  struct Case {
    const char* Name;
    std::string From;
    std::string Sealed;
  };
  const std::vector<Case> cases = {
      {"from an outsider", kPark, leePub.EncryptString("EF56,ABCDEFGHIJKLMNOP", true)},
      {"sealed id differs", kKim, leePub.EncryptString("EF56,ABCDEFGHIJKLMNOP", true)},
      {"no comma", kKim, leePub.EncryptString("AB12ABCDEFGHIJKLMNOP", true)},
      {"other key pair", kKim, stranger.EncryptString("AB12,ABCDEFGHIJKLMNOP", true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TJson m = skr;
    m["from"] = c.From;
    m["secretkey"] = c.Sealed;
    before = lee.sent.size();
    lee.mgr->processSyncIMSG_Secret(Relayed(m));
    EXPECT_EQ(lee.sent.size(), before);
    EXPECT_TRUE(LeeKey(roomId).empty());
  }
  // The same sealed as Kim's is taken.
  skr["secretkey"] = leePub.EncryptString("AB12,ABCDEFGHIJKLMNOP", true);
  lee.mgr->processSyncIMSG_Secret(Relayed(skr));
  EXPECT_EQ(LeeKey(roomId), "ABCDEFGHIJKLMNOP");
}

TEST_F(SecretRoomKey, AResponseToAnEarlierKeyPairIsIgnored) {
  const std::string roomId = Invite();
  Answer(roomId, true);
  const TJson skr = Pub(published.size() - 1);
  // Lee's registry is made again (a new activation): a new key pair.
  lee.mgr = std::make_unique<TChatRoomMgr>(lee.env);
  ASSERT_TRUE(lee.mgr->getChatRoom(roomId));
  lee.sent.clear();
  lee.mgr->processSyncIMSG_Secret(Relayed(skr));
  EXPECT_TRUE(LeeKey(roomId).empty());
  EXPECT_TRUE(lee.sent.empty());
}

TEST_F(SecretRoomKey, AnAnswerFromMyOtherDeviceWithdrawsTheQuestion) {
  const std::string roomId = Invite();
  Answer(roomId, true);
  // Lee's other device sees Lee's own request.
  lee.mgr->processSyncIMSG_Secret(Relayed(lee.sent.back()));
  EXPECT_EQ(lee.cancels, std::vector<std::string>{roomId});
}

TEST(ParseSecretKeyTest, SplitsAtTheFirstComma) {
  struct Case {
    const char* Text;
    const char* From;
    const char* Key;
  };
  for (const Case c :
       {Case{"AB12,key", "AB12", "key"}, Case{"AB12,k,ey", "AB12", "k,ey"}, Case{",key", "", "key"},
        Case{"AB12,", "AB12", ""}, Case{"nocomma", "", ""}, Case{"", "", ""}}) {
    std::string from = "x", key = "y";
    ParseSecretKey(c.Text, from, key);
    EXPECT_EQ(from, c.From) << c.Text;
    EXPECT_EQ(key, c.Key) << c.Text;
  }
}

}  // namespace
}  // namespace talk::testing
