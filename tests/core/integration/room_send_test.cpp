// Rooms sending through the loopback talk server: A's room registry
// publishes with the real publish agent, B's message sync stores what
// arrives and B's registry applies the summaries, so every message is
// checked from the keyboard to the other side's room list: stored as
// msTrySend, sent or failed, retried, and readable again on B's side.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <functional>

#include "comm/agents/msg_pub_agent.h"
#include "comm/agents/msg_sync_agent.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/rooms/msg_body_crypto.h"
#include "core/sync/private_sync_store.h"
#include "core/sync/sync_msg_parser.h"
#include "tests/core/integration/talk_session.h"
#include "tests/core/rooms/room_fakes.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

using namespace std::chrono_literals;
using namespace talk::testing;

constexpr auto kRoomPatience = 60s;  // an upper bound for a stuck peer, not a speed

// One side: its store, database, contacts and room registry.
struct RoomSide {
  // The checks here are EXPECT because gtest's ASSERT macros return from the function, which a
  // constructor does not allow. env ends up holding raw pointers into this object (dir.db,
  // buddies), so a RoomSide must stay where it was built; the fixture keeps each one behind a
  // unique_ptr.
  RoomSide(const Account& aAcc, const std::string& aUUID, const std::string& aName,
           const std::string& aAddr)
      : dir(DbAccount{.TalkId = aAcc.TalkId, .UUID = aUUID, .UserId = aAcc.UserId}),
        buddies(aAcc.TalkId, aAcc.UserId, aName) {
    // Opening comes first: env.Db below borrows the pointer that dir holds.
    EXPECT_TRUE(dir.Open());
    me = std::make_unique<SignedIn>(dir.Path() + "acct/", aAddr, aAcc);
    env.Db = dir.db.get();
    env.Buddies = &buddies;
    GiveRequired(env, desktop);
    env.STID = aAcc.StId;
    env.SessKey = aAcc.Key;
    env.DeviceUUID = aUUID;
    env.TalkHost = aAddr;
    env.FileStorePath = dir.Path() + "store/";
  }
  // Kept apart from the constructor so that SetUp can still put its own Publish into env; the
  // registry is built from env as it stands at this call.
  void Start() { mgr = std::make_unique<TChatRoomMgr>(env); }

  // Members are destroyed in reverse order, so mgr goes first, while the database, contacts and
  // desktop it was given through env still exist.
  ScratchDb dir;
  FakeBuddies buddies;
  std::unique_ptr<SignedIn> me;
  TChatRoomEnv env;
  FakeRoomDesktop desktop;
  std::unique_ptr<TChatRoomMgr> mgr;
};

// A's registry hands requests to pub, and pub's hooks report progress and results back to that
// registry. sync fetches for B, stores through B's registry and then applies the room summaries.
// Tests send from A, wait with WaitResults, fetch with SyncB, and then compare the two databases.
class RoomsOverTalkServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server = StartTalkServer(addr);
    ASSERT_TRUE(server);
    a = std::make_unique<RoomSide>(kAccountA, "uuid-a", "A", addr);
    b = std::make_unique<RoomSide>(kAccountB, "uuid-b", "B", addr);
    a->buddies.Add("TB", "b@x.com", "B");
    b->buddies.Add("TA", "a@x.com", "A");

    pub = std::make_unique<TClientMsgPubAgent>(addr, kApiPort, "/talkex/publishmsg");
    a->me->Bind(*pub);
    pub->FSessKey = kAccountA.Key;
    // Must be set before a->Start(), which builds the registry from env. The lambda reads pub at
    // call time, and TearDown resets pub, so nothing may be sent after that.
    a->env.Publish = [this](std::unique_ptr<TAgtReqData> aReq) {
      pub->RequestMsg(std::move(aReq));
    };
    a->Start();
    pub->FOnMsgPublishingUpdate = [this](const TJson& aJson) {
      a->mgr->MsgPublishingUpdate(aJson);
    };
    // The count goes up after the registry has handled the status, so once WaitResults returns,
    // the stored state and the view's results can be checked. A failed send counts as well.
    pub->FOnWorkComplete = [this](TAgtReqStatus& aStatus, bool) {
      a->mgr->MsgPubComplete(aStatus);
      ++results;
    };
    // The upload agent's part: each upload "succeeds" with an address.
    pub->FOnFileUploadCallBack = [this](const TFileUploadRequest& aReq) {
      uploads.push_back(aReq.FilePath);  // on the worker; read after the result
      // The address ends in the message id, which lets the picture test tell that the stored
      // fileurl belongs to that very message.
      pub->FileUploadThreadNotify({aReq.MsgID, "http://files.example/" + aReq.MsgID, true});
    };
    // Activated only after the hooks are in place, so no work can finish without being seen.
    pub->SetActive(true);

    // B's registry has to exist before the store is bound, because *b->mgr is dereferenced there.
    b->Start();
    sync = std::make_unique<TClientMsgSyncAgent>(addr, kApiPort, "/talkex/requestmsgsync");
    b->me->Bind(*sync);
    sync->setSettingFilePath(b->dir.Path() + "acct/");
    BindPrivateSyncStore(*sync, "SB", *b->dir.db, *b->mgr);  // as the session stores
    // Summaries are applied before syncs goes up, so B's room list is current when SyncB returns.
    // The count rises whatever the status holds, so SyncB's true means that a sync ended, not that
    // it brought messages.
    sync->FOnWorkComplete = [this](TAgtReqStatus* aStatus, bool) {
      if (auto* st = dynamic_cast<TMsgSyncAgtStatus*>(aStatus); st && st->ParserObj)
        b->mgr->rcvChatRoomSummary(static_cast<TSyncMsgParser&>(*st->ParserObj).FChatSummaryList);
      ++syncs;
    };
    sync->SetActive(true);
  }
  // The agents go first, while everything their hooks touch is alive. Left to member order,
  // uploads would be destroyed before pub, whose upload hook writes to it from the worker.
  void TearDown() override {
    sync.reset();
    pub.reset();
    if (HasFailure())
      for (const auto& l : server->Lines()) std::printf("server: %s\n", l.c_str());
  }

  // aCount is a running total since SetUp, not a number of new results: a test that has already
  // waited for 1 waits for 2 after its next send. False means the time ran out.
  bool WaitResults(int aCount) {
    return main.PumpUntil([&] { return results >= aCount; }, kRoomPatience);
  }
  // The count is taken before the request goes out, so the wait ends on a completion that came
  // after this call began.
  bool SyncB() {
    const int before = syncs;
    sync->requestSync("im");
    return main.PumpUntil([&] { return syncs > before; }, kRoomPatience);
  }
  // CountRows is used to fetch a value here: the state column is selected as n, so the answer is
  // the message's state and not a number of rows.
  int StoredState(RoomSide& aSide, const std::string& aMsgId) {
    return static_cast<int>(CountRows(
        *aSide.dir.db, "select tm_msgstate as n from talkmsg where tm_msgid = '" + aMsgId + "'"));
  }
  // Sets what the server answers to a publish, through its test entry. It has to be called before
  // the send it is meant for; the retry test counts on the send after that one being answered
  // normally.
  void ForceReply(const TJson& aReply) {
    TAgentRestClient control(addr, kApiPort, "/test/publishreply");
    ASSERT_TRUE(control.Request(aReply));
  }

  // Declared first so that it is destroyed last, after the agents and both sides.
  vorel::THandPumpedInvoker main;
  std::string addr;
  std::unique_ptr<vorel::test::PeerProcess> server;
  std::unique_ptr<RoomSide> a, b;
  std::unique_ptr<TClientMsgPubAgent> pub;
  std::unique_ptr<TClientMsgSyncAgent> sync;
  std::vector<std::string> uploads;
  int results = 0, syncs = 0;
};

TEST_F(RoomsOverTalkServer, ATextReachesTheOtherSidesRoomReadable) {
  auto room = a->mgr->addChatRoom(
      kB,
      [] {
        TSimpleUserList l;
        l.push_back(std::make_unique<TSimpleUser>(kB, "B"));
        return l;
      }(),
      false, true);
  FakeView view;
  // Bound before the send, so the view records the result that the room reports later.
  BindChatViewEvents(*room, view);
  std::optional<TJson> shown;
  room->trySendMsg("hello B, 안녕", shown, false);
  ASSERT_TRUE(shown);
  const std::string id = shown->value("id", "");
  // Nothing has been pumped since the send, so the completion hook has not been waited for and the
  // row still shows the state it was first stored with.
  EXPECT_EQ(StoredState(*a, id), msTrySend);
  ASSERT_TRUE(WaitResults(1));
  EXPECT_EQ(StoredState(*a, id), msSendOK);
  ASSERT_EQ(view.PubResults.size(), 1u);
  EXPECT_EQ(view.PubResults[0].Status, msSendOK);
  EXPECT_GT(view.PubResults[0].Date, 0);
  // The server's date is in A's stored copy.
  EXPECT_TRUE(a->dir.db->getMsgByMsgId(id)->contains("date"));

  ASSERT_TRUE(SyncB());
  auto bRoom = b->mgr->getChatRoom(kA);  // B files it under its sender
  ASSERT_TRUE(bRoom);
  EXPECT_EQ(bRoom->RecentMsg(), "hello B, 안녕");
  EXPECT_EQ(bRoom->RecentSenderTalkUserId(), kA);
  EXPECT_EQ(bRoom->MsgUnreadCnt(), 1);
  auto stored = b->dir.db->getMsgByMsgId(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->value("bcrp", 0), 1);
  EXPECT_EQ(DecryptJsonBodyField(*stored, ""), "hello B, 안녕");
  // view is a local of this test, while the room belongs to a registry that outlives it, so the
  // events are unbound before view goes away.
  UnbindChatViewEvents(*room);
}

// Both sides get the same room id and key by hand, so this covers sealing and reading only,
// without the key exchange.
TEST_F(RoomsOverTalkServer, ASecretRoomsMessagesNeedTheSharedKey) {
  const std::string id = "SM$TA20240301120000000";
  auto users = [](const char* aId, const char* aName) {
    TSimpleUserList l;
    l.push_back(std::make_unique<TSimpleUser>(aId, aName));
    return l;
  };
  auto aRoom = a->mgr->addChatRoom(id, users(kB, "B"), true, true);
  auto bRoom = b->mgr->addChatRoom(id, users(kA, "A"), true, true);
  // Both keys are set before anything is sent or synced: A seals with its key, and B needs the
  // same one to show the text in its room list.
  aRoom->setSecretKey("SharedRoomKey016");
  bRoom->setSecretKey("SharedRoomKey016");
  std::optional<TJson> shown;
  aRoom->trySendMsg("between us", shown, false);
  ASSERT_TRUE(WaitResults(1));
  ASSERT_TRUE(SyncB());
  EXPECT_EQ(bRoom->RecentMsg(), "between us");
  auto stored = b->dir.db->getMsgByMsgId(shown->value("id", ""));
  ASSERT_TRUE(stored);
  // The pair of checks matters: the text must not come out without the room key, and must come out
  // with it. The second alone would not show that the key was needed.
  EXPECT_NE(DecryptJsonBodyField(*stored, ""), "between us");
  EXPECT_EQ(DecryptJsonBodyField(*stored, "SharedRoomKey016"), "between us");
}

// The push summary "pmsg" travels beside the sealed body and the server reads
// it: a secret room's never carries the text, the file's name or the
// emoticon, whatever was sent; a plain room's summarises as before. Checked
// on what the server handed on to B.
TEST_F(RoomsOverTalkServer, ASecretRoomsPushSummaryNamesNothingOfTheMessage) {
  const std::string secretId = "SM$TA20240301120000001";
  const std::string secretSummary = "비밀대화방 메시지";
  auto users = [](const char* aId, const char* aName) {
    TSimpleUserList l;
    l.push_back(std::make_unique<TSimpleUser>(aId, aName));
    return l;
  };
  auto secret = a->mgr->addChatRoom(secretId, users(kB, "B"), true, true);
  secret->setSecretKey("SharedRoomKey016");
  // B's room needs no variable: the registry keeps it, and the checks below read B's database.
  b->mgr->addChatRoom(secretId, users(kA, "A"), true, true)->setSecretKey("SharedRoomKey016");
  auto plain = a->mgr->addChatRoom(kB, users(kB, "B"), false, true);
  std::filesystem::create_directories(a->dir.Path() + "src");
  const std::string pic = a->dir.Path() + "src/월말 보고.png";
  QImage img(64, 48, QImage::Format_RGB32);
  img.fill(QColor(20, 90, 160));
  ASSERT_TRUE(img.save(QString::fromStdString(pic), "PNG"));
  const std::string doc = a->dir.Path() + "src/급여 명세.txt";
  { std::ofstream(doc, std::ios::binary) << "salary"; }
  const char* kEmoticon = R"({"dir":"basic","name":"smile.png","desc":"smile"})";
  // One row per kind of send. send fills the optional with the message as A shows it, from which
  // the test takes the id.
  struct Case {
    const char* name;
    std::shared_ptr<TChatRoom> room;
    std::function<void(TChatRoom&, std::optional<TJson>&)> send;
    std::string pmsg;
    std::string attach;  // still in the clear: the receivers need it
  };
  const Case cases[] = {
      {"secret text", secret,
       [](TChatRoom& r, std::optional<TJson>& m) { r.trySendMsg("the merger is off", m, false); },
       secretSummary, ""},
      {"secret file", secret,
       [&](TChatRoom& r, std::optional<TJson>& m) { r.trySendMsg(doc, m, true); }, secretSummary,
       "급여 명세.txt"},
      {"secret picture", secret,
       [&](TChatRoom& r, std::optional<TJson>& m) { r.trySendMsg(pic, m, true); }, secretSummary,
       "월말 보고.png"},
      {"secret emoticon", secret,
       [&](TChatRoom& r, std::optional<TJson>& m) { r.trySendEmoticon(kEmoticon, m); },
       secretSummary, ""},
      {"plain text", plain,
       [](TChatRoom& r, std::optional<TJson>& m) { r.trySendMsg("lunch at noon", m, false); },
       "lunch at noon", ""},
      {"plain file", plain,
       [&](TChatRoom& r, std::optional<TJson>& m) { r.trySendMsg(doc, m, true); }, "급여 명세.txt",
       "급여 명세.txt"},
  };
  // Filled in the order of cases, so ids[i] is the message of cases[i] when B's copies are
  // checked.
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    std::optional<TJson> shown;
    c.send(*c.room, shown);
    ASSERT_TRUE(shown) << c.name;
    ids.push_back(shown->value("id", ""));
  }
  // All six sends must be answered before the sync, since the single SyncB below has to bring
  // every one of them.
  ASSERT_TRUE(WaitResults(static_cast<int>(std::size(cases))));
  ASSERT_TRUE(SyncB());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto got = b->dir.db->getMsgByMsgId(ids[i]);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value("pmsg", ""), cases[i].pmsg);
    // A missing attach field reads as "", so the text and emoticon rows pass whether the field is
    // absent or empty.
    EXPECT_EQ(got->value("attach", ""), cases[i].attach);
  }
}

TEST_F(RoomsOverTalkServer, AFailedSendIsRetriedAsANewMessage) {
  TSimpleUserList users;
  users.push_back(std::make_unique<TSimpleUser>(kB, "B"));
  auto room = a->mgr->addChatRoom(kB, users, false, true);
  FakeView view;
  BindChatViewEvents(*room, view);
  // Forced before trySendMsg, so the first publish is the one that gets result 5 and ends as
  // msSendFail.
  ForceReply({{"result", 5}, {"date", "2024-03-01 10:00:00.000"}});
  std::optional<TJson> shown;
  room->trySendMsg("first try", shown, false);
  const std::string failed = shown->value("id", "");
  ASSERT_TRUE(WaitResults(1));
  EXPECT_EQ(StoredState(*a, failed), msSendFail);
  ASSERT_EQ(view.PubResults.size(), 1u);
  EXPECT_EQ(view.PubResults[0].Status, msSendFail);

  // The retry gets an id of its own: the failed row disappears from A's database, and the new
  // message carries the same text.
  std::optional<TJson> retried = room->tryMsgRetry(failed);
  ASSERT_TRUE(retried);
  // Two in total: the failed send and its retry.
  ASSERT_TRUE(WaitResults(2));
  EXPECT_FALSE(a->dir.db->getMsgByMsgId(failed));
  EXPECT_EQ(StoredState(*a, retried->value("id", "")), msSendOK);
  ASSERT_TRUE(SyncB());
  // The refused message must not have reached B under its old id; only the retried one may.
  EXPECT_FALSE(b->dir.db->getMsgByMsgId(failed));
  auto stored = b->dir.db->getMsgByMsgId(retried->value("id", ""));
  ASSERT_TRUE(stored);
  EXPECT_EQ(DecryptJsonBodyField(*stored, ""), "first try");
  UnbindChatViewEvents(*room);
}

TEST_F(RoomsOverTalkServer, PicturesFilesAndEmoticonsArriveWithTheirParts) {
  TSimpleUserList users;
  users.push_back(std::make_unique<TSimpleUser>(kB, "B"));
  auto room = a->mgr->addChatRoom(kB, users, false, true);
  std::filesystem::create_directories(a->dir.Path() + "src");
  const std::string pic = a->dir.Path() + "src/photo.png";
  QImage img(240, 160, QImage::Format_RGB32);
  img.fill(QColor(200, 40, 40));
  ASSERT_TRUE(img.save(QString::fromStdString(pic), "PNG"));
  std::optional<TJson> p, e;
  room->trySendMsg(pic, p, true);
  room->trySendEmoticon(R"({"dir":"basic","name":"smile.png","desc":"smile"})", e);
  ASSERT_TRUE(p && e);
  ASSERT_TRUE(WaitResults(2));
  // Exactly one upload, the picture's: the emoticon is sent without one.
  EXPECT_EQ(uploads, (std::vector<std::string>{pic}));
  EXPECT_EQ(StoredState(*a, p->value("id", "")), msSendOK);
  EXPECT_EQ(StoredState(*a, e->value("id", "")), msSendOK);

  ASSERT_TRUE(SyncB());
  auto sp = b->dir.db->getMsgByMsgId(p->value("id", ""));
  auto se = b->dir.db->getMsgByMsgId(e->value("id", ""));
  ASSERT_TRUE(sp && se);
  EXPECT_EQ(sp->value("type", ""), "IMG");
  EXPECT_EQ(sp->value("attach", ""), "photo.png");
  EXPECT_EQ(sp->value("fileurl", ""), "http://files.example/" + p->value("id", ""));
  // rfind with position 0 can match only at the start, so 0 means the body begins with this
  // prefix. The body carries jpg data although the file sent was a PNG.
  EXPECT_EQ(DecryptJsonBodyField(*sp, "").rfind("data:image/jpg;base64,", 0), 0u);
  EXPECT_EQ(se->value("type", ""), "EMOTICON");
  EXPECT_EQ((*se)["emoticon"].value("name", ""), "smile.png");
  // B's room list shows the last of them.
  EXPECT_EQ(b->mgr->getChatRoom(kA)->RecentMsg(),
            "\xEC\x9D\xB4\xEB\xAA\xA8\xED\x8B\xB0\xEC\xBD\x98");
}

}  // namespace
}  // namespace talk
