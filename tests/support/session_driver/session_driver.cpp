// The headless session driver: one signed-in session of the messenger without
// a window, run by a test or a benchmark as a child process. It reads
// commands on stdin and prints what happens on stdout, one line each; the
// protocol is in driver_protocol.h.
//
//   session_driver --home <folder> --server <127.0.0.N>
//
// --home is the driver's own folder (the account store, the database and the
// sync positions live below it, so a driver started again on the same folder
// is the same device); --server is the loopback talk server's address: the
// login gateway, the talk API (7088) and the notification channel (7018).
//
// The session is assembled as the session manager assembles it: the device
// login through the gateway (pre-registration, temporary session, the mailed
// number), the account store, the encrypted database, the room registry, the
// publish and message-sync agents (pages prepared on the fetcher, stored in
// one commit), and the notification channel, whose "im" notices ask for a
// sync. The main thread is this process's own: a hand-pumped invoker that the
// loop below runs between commands.
//
// After every batch of main-thread work (and every 10 ms) the driver looks
// for messages stored since it last looked, by row id, and prints a STORED
// line for each message of someone else. Secret-room invitations are
// accepted at once, as a user who always says yes.
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm/account/client_login_obj.h"
#include "comm/account/client_setting.h"
#include "comm/agents/client_noti_rcv_agent.h"
#include "comm/agents/msg_pub_agent.h"
#include "comm/agents/msg_sync_agent.h"
#include "comm/protocol/client_lib.h"
#include "core/db/db_mgr.h"
#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/sync/sync_msg_parser.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/main_thread.h"
#include "foundation/system/deploy_settings.h"
#include "tests/support/session_driver/driver_protocol.h"

namespace {

using namespace talk;
using namespace std::chrono_literals;

constexpr int kNotiPort = 7018;

int64_t NowMicros() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// stdout, a line at a time, flushed: the reader is a pipe.
void Out(const std::string& aLine) {
  std::fwrite(aLine.data(), 1, aLine.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The contacts: the user and whoever a "contact" command named.
class TDriverBuddies : public IRoomBuddies {
 public:
  void Add(const std::string& aTalkId, const std::string& aUserId, const std::string& aName) {
    TRoomBuddy b;
    b.TalkId = aTalkId;
    b.UserId = aUserId;
    b.UserName = aName;
    FBuddies[aTalkId] = b;
  }
  void SetMe(const std::string& aTalkId, const std::string& aUserId) {
    FMe = aTalkId;
    if (!FBuddies.count(aTalkId)) Add(aTalkId, aUserId, aUserId);
  }
  TRoomBuddy MyBuddy() const override { return FBuddies.at(FMe); }
  std::optional<TRoomBuddy> getBuddy(const std::string& aTalkId) const override {
    auto it = FBuddies.find(aTalkId);
    if (it == FBuddies.end()) return std::nullopt;
    return it->second;
  }
  std::vector<TRoomBuddy> getBuddyList() const override {
    std::vector<TRoomBuddy> v;
    for (const auto& [id, b] : FBuddies) v.push_back(b);
    return v;
  }
  QImage getBuddyPic(const std::string&, int aSize) const override { return DefaultPic(aSize); }
  QImage DefaultPic(int aSize) const override {
    QImage img(aSize, aSize, QImage::Format_ARGB32);
    img.fill(Qt::gray);
    return img;
  }
  QImage RoundMask54() const override { return {}; }
  QImage EEBadge(const std::string&, int) const override { return {}; }
  std::string ProfileCSS(const std::string&) const override { return ""; }
  void downloadThumbnailImg(const std::string&) override {}

 private:
  std::string FMe;
  std::map<std::string, TRoomBuddy> FBuddies;
};

// One signed-in session and what the driver tracks of it.
class TDriverSession : public INotiChannelHandler {
 public:
  TDriverSession(const std::string& aHome, const std::string& aServer)
      : FSettingFolder(aHome + "/setting/"), FServer(aServer) {
    std::filesystem::create_directories(FSettingFolder);
    FSetting = std::make_unique<TTalkClientSetting>(FSettingFolder, aHome + "/docs/");
    FUUID = Upper(vorel::TVorelCryptoFmx::SHA1_toString(GetUUID(FSettingFolder)));
  }
  ~TDriverSession() override { Stop(); }

  bool Active() const { return FStarted; }
  TDriverBuddies& Buddies() { return FBuddies; }

  // The device login: steps 1 and 2, then the number.
  int Login(const std::string& aEmail, const std::string& aAuthNum) {
    if (FStarted) return -1;
    auto client = TLoginRestClient::CreateGatewayClient(LoginGatewayHost());
    TLoginReqInfo req;
    req.FUserId = aEmail;
    req.FParam = aEmail;
    req.FHashUUID = FSetting->getHashedUUID(aEmail);
    const int step1 = client->getTempSSID(req);
    if (step1 != 0 && step1 != 1) return step1;
    TLoginResult res;
    const int code = client->doLoginProcess(aAuthNum, "", FUUID, 0, 0, res);
    if (code != 0) return code;
    FSetting->setActiveTalkClient(res.FEmail, 0);
    FSetting->BeginUpdate();
    FSetting->setPubDev(0);
    FSetting->setTalkHost(res.FTalkHost);
    FSetting->setTalkId(res.FTalkID);
    FSetting->setUserId(res.FEmail);
    FSetting->setLastSTID(res.FSTID);
    FSetting->setSessKey(res.FSessKey);
    FSetting->setServiceTicket(res.FServiceTicket);
    FSetting->EndUpdate();
    Start();
    return 0;
  }

  // The stored device registration of aEmail.
  bool Resume(const std::string& aEmail) {
    if (FStarted || !FSetting->getTalkClientInfoByUserId(aEmail)) return false;
    FSetting->setActiveTalkClient(aEmail, 0);
    if (!FSetting->ValidAuthInfo()) return false;
    Start();
    return true;
  }

  void Stop() {
    if (!FStarted) return;
    // The workers call into the registry and the database: they stop first.
    if (FNoti) FNoti->SetActive(false);
    if (FSync) FSync->SetActive(false);
    if (FPub) FPub->SetActive(false);
    FNoti.reset();
    FSync.reset();
    FPub.reset();
    FRooms.reset();
    FDb.reset();
    FStarted = false;
    FAliases.clear();
    Out("INACTIVE");
  }

  // ---- Rooms and messages (main thread) ----

  void OpenRoom(const std::string& aAlias, const std::string& aKind, const std::string& aPeers) {
    TSimpleUserList users;
    for (const std::string& id : Split(aPeers, ',')) {
      const auto buddy = FBuddies.getBuddy(id.substr(0, id.find('#')));
      users.push_back(std::make_unique<TSimpleUser>(id, buddy ? buddy->UserName : id));
    }
    if (users.empty()) return Out("ERROR open needs a peer");
    std::string roomId;
    bool secret = false;
    if (aKind == "one") {
      roomId = Split(aPeers, ',').front();
    } else if (aKind == "group") {
      roomId = FRooms->NewRoomId("RM$");
    } else if (aKind == "secret") {
      secret = true;  // the registry names it and starts the key exchange
    } else {
      return Out("ERROR unknown room kind " + aKind);
    }
    auto room = FRooms->addChatRoom(roomId, users, secret, true);
    if (!room) return Out("ERROR room not made");
    FAliases[aAlias] = room->RoomId();
    Out("ROOM " + aAlias + " " + room->RoomId());
  }

  void Send(const std::string& aRoom, const std::string& aText) {
    auto room = FRooms->getChatRoom(RoomIdOf(aRoom));
    if (!room) return Out("ERROR no room " + aRoom);
    std::optional<TJson> shown;
    const int64_t t = NowMicros();  // the moment the user pressed send
    room->trySendMsg(aText, shown, false);
    if (!shown) return Out("ERROR not sent");
    FQueued.insert(shown->value("id", ""));
    Out("QUEUED " + room->RoomId() + " " + shown->value("id", "") + " " + std::to_string(t));
  }

  void Dump(const std::string& aRoom) {
    const std::string roomId = RoomIdOf(aRoom);
    int seq = 0;
    if (FDb) {
      FDb->SqlLockAcquire();
      try {
        TDbQuery q(FDb->SqlConn());
        q.SetSQL(
            "select tm_msgid as id, tm_jsonmsg as js from talkmsg where tr_roomid = :rm "
            "order by rowid");
        q.SetParam("rm", roomId);
        q.Open();
        for (; !q.Eof(); q.Next()) {
          const TJson msg = TJson::parse(q.FieldByName("js").AsString(), nullptr, false);
          if (!IsWrite(msg)) continue;
          const std::string text = DecryptJsonBodyField(msg, KeyOf(roomId));
          Out("DUMP " + roomId + " " + std::to_string(++seq) + " " +
              q.FieldByName("id").AsString() + " " + vorel::test::TextHash(text) + " " + text);
        }
      } catch (const std::exception& e) {
        Out(std::string("ERROR dump ") + e.what());
      }
      FDb->SqlLockRelease();
    }
    Out("DUMP-END " + roomId + " " + std::to_string(seq));
  }

  // Prints what was stored since the last look; true when something was.
  bool Scan() {
    if (!FDb) return false;
    struct TRow {
      int64_t RowId;
      std::string RoomId, MsgId, Json;
    };
    std::vector<TRow> rows;
    FDb->SqlLockAcquire();
    try {
      TDbQuery q(FDb->SqlConn());
      q.SetSQL(
          "select rowid as r, tr_roomid as rm, tm_msgid as id, tm_jsonmsg as js from talkmsg "
          "where rowid > :r order by rowid");
      q.SetParam("r", FLastRowId);
      q.Open();
      for (; !q.Eof(); q.Next())
        rows.push_back({q.FieldByName("r").AsLargeInt(), q.FieldByName("rm").AsString(),
                        q.FieldByName("id").AsString(), q.FieldByName("js").AsString()});
    } catch (const std::exception& e) {
      Out(std::string("ERROR scan ") + e.what());
    }
    FDb->SqlLockRelease();
    const int64_t now = NowMicros();
    for (const TRow& r : rows) {
      FLastRowId = std::max(FLastRowId, r.RowId);
      const TJson msg = TJson::parse(r.Json, nullptr, false);
      if (!IsWrite(msg) || IsMine(msg)) continue;
      ++FStoredTotal;
      const int64_t seq = ++FRoomSeq[r.RoomId];
      if (FScanQuiet) continue;
      const std::string text = DecryptJsonBodyField(msg, KeyOf(r.RoomId));
      Out("STORED " + r.RoomId + " " + r.MsgId + " " + std::to_string(seq) + " " +
          vorel::test::TextHash(text) + " " + std::to_string(now));
    }
    CheckKeys();
    return !rows.empty();
  }

  int StoredTotal() const { return FStoredTotal; }
  int Completed() const { return FCompleted; }

  // ---- The notification channel ----

  void NotiConnected(TClientNotiRcvAgent*) override {
    if (!FAnnounced) Out("ACTIVE");
    FAnnounced = true;
    // What arrived while the channel was down.
    if (FSync) FSync->requestSync("im");
  }
  void NotiDisconnected(TClientNotiRcvAgent*, int32_t) override {}
  void NotiReceived(TClientNotiRcvAgent*, const nlohmann::json& aJson) override {
    if (aJson.value("notitype", "") == "im" && FSync) FSync->requestSync("im");
  }
  void NotiRequireSessKey(TClientNotiRcvAgent*, std::string& aAuthenticator,
                          std::string& aSessSecKey) override {
    aAuthenticator = FSetting->Authenticator();
    aSessSecKey = FSetting->getSessKey();
  }

 private:
  static std::vector<std::string> Split(const std::string& aText, char aSep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= aText.size()) {
      const size_t end = aText.find(aSep, start);
      const std::string part = aText.substr(start, end == std::string::npos ? end : end - start);
      if (!part.empty()) out.push_back(part);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }
  static bool IsWrite(const TJson& aMsg) {
    return aMsg.is_object() && aMsg.value("scmd", "") == "wr" && aMsg.value("type", "") == "TEXT";
  }
  bool IsMine(const TJson& aMsg) const {
    const std::string from = aMsg.value("from", "");
    return from.substr(0, from.find('#')) == FSetting->getTalkId();
  }
  std::string RoomIdOf(const std::string& aRoom) const {
    auto it = FAliases.find(aRoom);
    return it == FAliases.end() ? aRoom : it->second;
  }
  std::string KeyOf(const std::string& aRoomId) const {
    if (!FRooms) return "";
    auto room = FRooms->getChatRoom(aRoomId);
    return room ? room->SecretKey() : std::string();
  }
  void CheckKeys() {
    if (!FRooms) return;
    std::vector<TChatRoomMgr::TRoomPtr> rooms;
    FRooms->getChatRoomList(rooms, nullptr);
    for (const auto& room : rooms)
      if (!room->SecretKey().empty() && FKeyed.insert(room->RoomId()).second)
        Out("KEY " + room->RoomId());
  }

  void Start() {
    const std::string talkId = FSetting->getTalkId();
    const std::string userId = FSetting->getUserId();
    const std::string folder = FSetting->GetAppSettingPath();
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(folder + "store/");
    FBuddies.SetMe(talkId, userId);

    FDb = std::make_unique<TDbMgr>(folder, talkId, FUUID, false, userId, TDbMgrEnv{});
    FDb->doDBSchemaCheckAndRecovery();

    FEnv = TChatRoomEnv{};
    FEnv.Db = FDb.get();
    FEnv.Buddies = &FBuddies;
    FEnv.STID = FSetting->getLastSTID();
    FEnv.SessKey = FSetting->getSessKey();
    FEnv.DeviceUUID = FUUID;
    FEnv.TalkHost = FSetting->getTalkHost();
    FEnv.FileStorePath = folder + "store/";
    FEnv.AppSettingPath = folder;
    FEnv.Publish = [this](std::unique_ptr<TAgtReqData> aReq) { FPub->RequestMsg(std::move(aReq)); };
    FEnv.PostToMainThread = [](std::function<void()> aFn) {
      vorel::MainThread().Post(std::move(aFn));
    };
    FRooms = std::make_unique<TChatRoomMgr>(FEnv);
    FRooms->loadChatRoomListFromDB();
    FRooms->FOnSecretRoomInvite = [this](const TSecretRoomInvitation& aInv) { Accept(aInv); };

    const std::string host = FSetting->getTalkHost();
    FPub = std::make_unique<TClientMsgPubAgent>(host, cTalkHttpPort, "/talkex/publishmsg");
    Bind(*FPub);
    FPub->FSessKey = FSetting->getSessKey();
    FPub->FOnMsgPublishingUpdate = [this](const TJson& aJson) {
      FRooms->MsgPublishingUpdate(aJson);
    };
    FPub->FOnWorkComplete = [this](TAgtReqStatus* aStatus, bool) {
      if (!aStatus) return;
      FRooms->MsgPubComplete(*aStatus);
      // Only the driver's own sends count (not key exchanges and receipts).
      auto* st = dynamic_cast<TMsgPubAgtStatus*>(aStatus);
      if (!st || !FQueued.erase(st->FMsgID)) return;
      ++FCompleted;
      Out("SENT " + st->FRoomID + " " + st->FMsgID + (aStatus->FWorkResult ? " OK" : " FAIL"));
    };
    FPub->SetActive(true);

    FSync = std::make_unique<TClientMsgSyncAgent>(host, cTalkHttpPort, "/talkex/requestmsgsync");
    Bind(*FSync);
    FSync->setSettingFilePath(folder);
    FSync->FOnSyncIMMsgPrepare = [prep = TSyncMsgPreparer(FSetting->getLastSTID(), *FRooms)](
                                     TJson& aList, bool aRestore) {
      return std::unique_ptr<TSyncParserObject>(prep.preparePage(aList, aRestore));
    };
    FSync->FOnSyncIMPreparedParse = [this](
                                        TMsgSyncAgtStatus& aStatus,
                                        std::vector<std::unique_ptr<TSyncParserObject>>& aPages) {
      if (!aStatus.ParserObj)
        aStatus.ParserObj =
            std::make_unique<TSyncMsgParser>(FSetting->getLastSTID(), *FDb, *FRooms);
      return static_cast<TSyncMsgParser&>(*aStatus.ParserObj)
          .addPreparedSyncMsgs(aPages, aStatus.IsRestoreSyncMode);
    };
    FSync->FOnWorkComplete = [this](TAgtReqStatus* aStatus, bool) {
      auto* st = dynamic_cast<TMsgSyncAgtStatus*>(aStatus);
      if (!st || !st->ParserObj) return;
      auto& parser = static_cast<TSyncMsgParser&>(*st->ParserObj);
      FRooms->rcvChatRoomSummary(parser.FChatSummaryList);
      for (const TJson& m : parser.FHandShakeMsgList) FRooms->processSyncIMSG_Secret(m);
      parser.FHandShakeMsgList.clear();
    };
    FSync->SetActive(true);

    // What is already stored counts as seen.
    FLastRowId = 0;
    FStoredTotal = 0;
    FRoomSeq.clear();
    FStarted = true;
    FScanQuiet = true;
    Scan();
    FScanQuiet = false;
    Out("HAVE " + std::to_string(FStoredTotal));

    TNotiAgentConsts consts;
    consts.WebSock.QuantumHandShake = 20ms;
    consts.WebSock.QuantumIdle = 50ms;
    FNoti = std::make_unique<TClientNotiRcvAgent>(nullptr, kNotiPort, host, consts);
    FNoti->SetTalkID(talkId);
    FNoti->SetStID(FSetting->getLastSTID());
    FNoti->SetUserID(userId);
    FNoti->BindHandler(*this);
    FAnnounced = false;
    FNoti->SetActive(true);
  }

  void Bind(TClientBaseAgent& aAgent) {
    aAgent.FTalkID = FSetting->getTalkId();
    aAgent.FUserID = FSetting->getUserId();
    aAgent.FStID = FSetting->getLastSTID();
    FSetting->BindAgentClient(aAgent.RestClient());
  }

  // The user says yes to every invitation.
  void Accept(const TSecretRoomInvitation& aInv) {
    const std::string from = aInv.FromTalkId.find('#') == std::string::npos
                                 ? aInv.FromTalkId + "#" + aInv.FromUserId
                                 : aInv.FromTalkId;
    Out("INVITE " + aInv.RoomId + " " + from);
    TSimpleUserList inviter;
    inviter.push_back(std::make_unique<TSimpleUser>(from, aInv.FromName));
    if (!FRooms->getChatRoom(aInv.RoomId)) FRooms->addChatRoom(aInv.RoomId, inviter, true, true);
    FRooms->doRequestSecretRoomKey(aInv.RoomId, true, from, aInv.FromName);
  }

  const std::string FSettingFolder;
  const std::string FServer;
  std::string FUUID;
  std::unique_ptr<TTalkClientSetting> FSetting;
  TDriverBuddies FBuddies;
  std::unique_ptr<TDbMgr> FDb;
  TChatRoomEnv FEnv;
  std::unique_ptr<TChatRoomMgr> FRooms;
  std::unique_ptr<TClientMsgPubAgent> FPub;
  std::unique_ptr<TClientMsgSyncAgent> FSync;
  std::unique_ptr<TClientNotiRcvAgent> FNoti;
  bool FStarted = false;
  bool FAnnounced = false;
  bool FScanQuiet = false;
  int64_t FLastRowId = 0;
  int FStoredTotal = 0;
  std::set<std::string> FQueued;  // sent, not yet completed
  int FCompleted = 0;
  std::map<std::string, int64_t> FRoomSeq;
  std::map<std::string, std::string> FAliases;
  std::set<std::string> FKeyed;
};

// stdin, read on its own thread so that the main thread keeps pumping. The
// thread polls, so that it ends within 50 ms of being told to.
class TCommandReader {
 public:
  TCommandReader() : FThread([this] { Run(); }) {}
  ~TCommandReader() {
    FStop = true;
    FThread.join();
  }
  std::optional<std::string> Next() {
    std::lock_guard lock(FLock);
    if (FLines.empty()) return std::nullopt;
    std::string l = std::move(FLines.front());
    FLines.pop_front();
    return l;
  }
  // stdin closed and every line taken.
  bool Ended() {
    std::lock_guard lock(FLock);
    return FEnded && FLines.empty();
  }

 private:
  void Run() {
    std::string pending;
    char buf[4096];
    while (!FStop) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::lock_guard lock(FLock);
        FLines.push_back(std::move(line));
      }
    }
    std::lock_guard lock(FLock);
    FEnded = true;
  }
  std::mutex FLock;
  std::deque<std::string> FLines;
  bool FEnded = false;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// A "stream" in progress.
struct TStream {
  std::string Room, Prefix;
  int Count = 0, Sent = 0;
  double PerSecond = 0;
  std::chrono::steady_clock::time_point Start;
};

std::string Rest(const std::string& aLine, size_t aWords) {
  size_t pos = 0;
  for (size_t i = 0; i < aWords; ++i) {
    pos = aLine.find(' ', pos);
    if (pos == std::string::npos) return "";
    ++pos;
  }
  return aLine.substr(pos);
}

int Run(const std::string& aHome, const std::string& aServer) {
  vorel::THandPumpedInvoker main;
  TDriverSession session(aHome, aServer);
  TCommandReader reader;
  int waitMsgs = -1, waitSent = -1;  // -1: no wait asked
  std::vector<TStream> streams;
  auto lastScan = std::chrono::steady_clock::now();
  Out("READY");
  for (;;) {
    bool busy = main.PumpAll() > 0;
    if (busy || std::chrono::steady_clock::now() - lastScan > 10ms) {
      session.Scan();
      lastScan = std::chrono::steady_clock::now();
    }
    for (auto it = streams.begin(); it != streams.end();) {
      const double due =
          it->PerSecond <= 0
              ? it->Count
              : std::chrono::duration<double>(std::chrono::steady_clock::now() - it->Start)
                        .count() *
                    it->PerSecond;
      while (it->Sent < it->Count && it->Sent < due + 1) {
        session.Send(it->Room, vorel::test::StreamText(it->Prefix, ++it->Sent));
        busy = true;
      }
      it = it->Sent >= it->Count ? streams.erase(it) : it + 1;
    }
    if (waitMsgs >= 0 && session.StoredTotal() >= waitMsgs) {
      Out("MSGS " + std::to_string(waitMsgs));
      waitMsgs = -1;
    }
    if (waitSent >= 0 && session.Completed() >= waitSent) {
      Out("SENT-ALL " + std::to_string(waitSent));
      waitSent = -1;
    }
    std::optional<std::string> line = reader.Next();
    if (!line) {
      if (reader.Ended()) break;
      if (!busy) std::this_thread::sleep_for(500us);
      continue;
    }
    const auto w = vorel::test::SplitWords(*line);
    if (w.empty()) continue;
    const std::string& cmd = w[0];
    try {
      if (cmd == "login" && w.size() == 3) {
        Out("LOGIN " + std::to_string(session.Login(w[1], w[2])));
      } else if (cmd == "resume" && w.size() == 2) {
        if (!session.Resume(w[1])) Out("ERROR no stored registration for " + w[1]);
      } else if (cmd == "contact" && w.size() >= 4) {
        session.Buddies().Add(w[1], w[2], Rest(*line, 3));
      } else if (!session.Active() && cmd != "quit" && cmd != "logout") {
        Out("ERROR not signed in: " + cmd);
      } else if (cmd == "open" && w.size() == 4) {
        session.OpenRoom(w[1], w[2], w[3]);
      } else if (cmd == "send" && w.size() >= 3) {
        session.Send(w[1], Rest(*line, 2));
      } else if (cmd == "stream" && w.size() == 5) {
        streams.push_back(
            {w[1], w[4], std::stoi(w[2]), 0, std::stod(w[3]), std::chrono::steady_clock::now()});
      } else if (cmd == "wait-msgs" && w.size() == 2) {
        waitMsgs = std::stoi(w[1]);
      } else if (cmd == "wait-sent" && w.size() == 2) {
        waitSent = std::stoi(w[1]);
      } else if (cmd == "dump" && w.size() == 2) {
        session.Scan();
        session.Dump(w[1]);
      } else if (cmd == "logout") {
        session.Stop();
      } else if (cmd == "quit") {
        break;
      } else {
        Out("ERROR unknown command: " + *line);
      }
    } catch (const std::exception& e) {
      Out(std::string("ERROR ") + cmd + ": " + e.what());
    }
  }
  session.Stop();
  Out("BYE");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string home, server;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--home")
      home = argv[i + 1];
    else if (a == "--server")
      server = argv[i + 1];
  }
  if (home.empty() || server.empty()) {
    std::fprintf(stderr, "usage: session_driver --home <folder> --server <address>\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::filesystem::create_directories(home);
  // The gateway is the loopback server.
  const std::string deploy = home + "/deploy.ini";
  std::ofstream(deploy) << "[talk]\ngatewayhost=" << server << "\n";
  vorel::ReloadDeploySettings(deploy);
  return Run(home, server);
}
