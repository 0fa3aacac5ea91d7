// The secret-room key exchange between two clients through the loopback talk
// server: A makes the room, B accepts, both end with the same room key, a
// written message of A reads on B, and the key appears in no relayed message
// and no log line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "comm/agents/msg_pub_agent.h"
#include "comm/agents/msg_sync_agent.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/rooms/msg_body_crypto.h"
#include "core/sync/private_sync_store.h"
#include "core/sync/sync_msg_parser.h"
#include "foundation/runtime/logger.h"
#include "tests/core/integration/talk_session.h"
#include "tests/core/rooms/room_fakes.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

using namespace std::chrono_literals;
using namespace talk::testing;

class E2EBuddies : public FakeBuddies {
 public:
  explicit E2EBuddies(std::string aMe) : Me(std::move(aMe)) {
    Buddies.clear();
    Add("TA", "a@x.com", "A");
    Add("TB", "b@x.com", "B");
  }
  TRoomBuddy MyBuddy() const override { return Buddies.at(Me); }
  std::string Me;
};

// One client: its store, its registry, its publish and sync agents. Every
// page the server relays is kept as text.
struct Client {
  Client(const std::string& aHome, const std::string& aAddr, const Account& aAcc,
         vorel::THandPumpedInvoker& aMain)
      : dir(DbAccount{.TalkId = aAcc.TalkId,
                      .UUID = std::string("uuid-") + aAcc.TalkId,
                      .UserId = aAcc.UserId}),
        signedIn(aHome, aAddr, aAcc),
        buddies(aAcc.TalkId),
        pub(aAddr, kApiPort, "/talkex/publishmsg"),
        sync(aAddr, kApiPort, "/talkex/requestmsgsync"),
        main(aMain) {
    EXPECT_TRUE(dir.Open());
    signedIn.Bind(pub);
    signedIn.Bind(sync);
    sync.setSettingFilePath(dir.Path());
    pub.FOnWorkComplete = [this](TAgtReqStatus& aStatus, bool) {
      (aStatus.FWorkResult ? published : failed)++;
    };
    env.Db = dir.db.get();
    env.Buddies = &buddies;
    GiveRequired(env, desktop);
    env.STID = aAcc.StId;
    env.SessKey = aAcc.Key;
    env.DeviceUUID = std::string("uuid-") + aAcc.TalkId;
    env.TalkHost = aAddr;
    env.Publish = [this](std::unique_ptr<TAgtReqData> aReq) {
      ++requested;
      pub.RequestMsg(std::move(aReq));
    };
    env.MakeChatForm = [](const std::string& aRoomId, ERoomType aType) {
      return std::make_shared<FakeForm>(aRoomId, aType);
    };
    mgr = std::make_unique<TChatRoomMgr>(env);
    // The pages stored as the session stores them; each list of messages
    // the server relayed is kept as text on its way in.
    BindPrivateSyncStore(sync, signedIn.Setting->getLastSTID(), *dir.db, *mgr);
    sync.FOnSyncIMMsgPrepare = [this, prepare = std::move(sync.FOnSyncIMMsgPrepare)](
                                   TJson& aList, std::vector<std::string>& aTexts, bool aRestore) {
      {
        std::lock_guard<std::mutex> lock(relayedLock);
        relayed += aList.dump();
      }
      return prepare(aList, aTexts, aRestore);
    };
    // The key-exchange messages the request brought, taken on the main
    // thread once it is done, as the session manager takes them.
    sync.FOnWorkComplete = [this](TAgtReqStatus* aStatus, bool aIsIMSync) {
      if (!aIsIMSync) return;
      if (auto* st = dynamic_cast<TMsgSyncAgtStatus*>(aStatus))
        if (auto* parser = dynamic_cast<TSyncMsgParser*>(st->ParserObj.get()))
          for (TJson& m : parser->FHandShakeMsgList) handShakes.push_back(std::move(m));
      syncs++;
    };
    mgr->FOnSecretRoomInvite = [this](const TSecretRoomInvitation& i) { invites.push_back(i); };
    pub.SetActive(true);
    sync.SetActive(true);
  }
  ~Client() {
    sync.SetActive(false);
    pub.SetActive(false);
  }
  // Waits until everything asked of the publish agent went out.
  void Flush() {
    ASSERT_TRUE(main.PumpUntil([&] { return published + failed == requested; }, 60s));
    EXPECT_EQ(failed, 0);
  }
  // One message sync; the key-exchange messages it brought go to the
  // registry, as the session manager's dispatch hands them over.
  void Sync() {
    const int before = syncs;
    sync.requestSync("im");
    ASSERT_TRUE(main.PumpUntil([&] { return syncs > before; }, 60s));
    std::vector<TJson> list;
    list.swap(handShakes);
    for (const TJson& m : list) mgr->processSyncIMSG_Secret(m);
  }

  ScratchDb dir;
  SignedIn signedIn;
  E2EBuddies buddies;
  TChatRoomEnv env;
  FakeRoomDesktop desktop;
  std::unique_ptr<TChatRoomMgr> mgr;
  TClientMsgPubAgent pub;
  TClientMsgSyncAgent sync;
  vorel::THandPumpedInvoker& main;
  int requested = 0, published = 0, failed = 0, syncs = 0;
  std::mutex relayedLock;
  std::string relayed;            // under relayedLock
  std::vector<TJson> handShakes;  // main thread
  std::vector<TSecretRoomInvitation> invites;
};

TEST(SecretRoomE2E, TwoClientsAgreeOnTheKeyThroughTheTalkServer) {
  ScratchDb home;
  const std::string logDir = home.Path() + "log";
  vorel::InitLogger(logDir, 10, 0, 0, vorel::lolDebug);
  std::string addr;
  auto server = StartTalkServer(addr);
  ASSERT_TRUE(server);
  vorel::THandPumpedInvoker main;
  std::string key;
  {
    Client a(home.Path() + "a/", addr, kAccountA, main);
    Client b(home.Path() + "b/", addr, kAccountB, main);

    TSimpleUserList users;
    users.push_back(std::make_unique<TSimpleUser>(kB, "B"));
    auto roomA = a.mgr->addChatRoom("", users, true, true);
    ASSERT_TRUE(roomA);
    const std::string roomId = roomA->RoomId();
    a.Flush();

    b.Sync();
    ASSERT_EQ(b.invites.size(), 1u);
    EXPECT_EQ(b.invites[0].RoomId, roomId);
    TSimpleUserList inviter;
    inviter.push_back(std::make_unique<TSimpleUser>(kA, "A"));
    b.mgr->addChatRoom(roomId, inviter, true, true);
    b.mgr->doRequestSecretRoomKey(roomId, true, kA, "A");
    b.Flush();

    a.Sync();
    key = roomA->SecretKey();
    ASSERT_EQ(key.size(), 16u);
    a.Flush();

    b.Sync();
    auto roomB = b.mgr->getChatRoom(roomId);
    ASSERT_TRUE(roomB);
    EXPECT_EQ(roomB->SecretKey(), key);
    b.Flush();  // the receipt

    std::optional<TJson> wr;
    roomA->trySendMsg("hello under the room key", wr, false);
    ASSERT_TRUE(wr);
    a.Flush();
    b.Sync();
    std::optional<TJson> stored = b.dir.db->getMsgByMsgId(JsonFieldText(*wr, "id"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(DecryptJsonBodyField(*stored, roomB->SecretKey()), "hello under the room key");
    EXPECT_NE(DecryptJsonBodyField(*stored, ""), "hello under the room key");

    a.Sync();
    EXPECT_EQ(a.relayed.find(key), std::string::npos);
    EXPECT_EQ(b.relayed.find(key), std::string::npos);
    EXPECT_NE(b.relayed.find("\"skr\""), std::string::npos);
  }
  vorel::DeinitLogger();
  std::string logs;
  for (const auto& f : std::filesystem::directory_iterator(logDir)) {
    std::ifstream in(f.path());
    std::stringstream ss;
    ss << in.rdbuf();
    logs += ss.str();
  }
  EXPECT_FALSE(logs.empty());
  EXPECT_EQ(logs.find(key), std::string::npos);
}

}  // namespace
}  // namespace talk
