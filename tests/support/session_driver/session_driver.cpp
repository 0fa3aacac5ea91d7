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
// The session is the program's own session manager (TTalkMgr) with a
// recording main window: the device login through the gateway, the stored
// registration, activation when the notification channel connects, the
// agents and managers it makes, the device logout. The main thread is this
// process's own: a hand-pumped invoker that the loop below runs between
// commands.
//
// Whenever work for the main thread arrives, before and after running it
// (and at least every 10 ms), the driver looks for messages stored since it
// last looked, by row id, and prints a STORED line for each message of
// someone else. After "stored-hash off" it looks only when the room
// registry tells the chat list of a change, as the program's windows learn
// of new messages, and dates the lines with that moment. Secret-room
// invitations are accepted at once, as a user who always says yes.
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/agents/msg_pub_agent.h"
#include "core/contacts/buddy_mgr.h"
#include "core/db/db_mgr.h"
#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/rooms/msg_body_crypto.h"
#include "core/session/talk_mgr.h"
#include "foundation/runtime/logger.h"
#include "foundation/time/date_util.h"
#include "tests/core/support/fake_main_window.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/session_driver/driver_protocol.h"
#include "ui/art/drawn_pictures.h"

namespace {

using namespace talk;
using namespace std::chrono_literals;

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

// One session manager and what the driver tracks of it.
class TDriverSession {
 public:
  TDriverSession(const std::string& aHome, const std::string& aServer) {
    TTalkMgrEnv env;
    env.MainWindow = &FWindow;
    // The program's own pictures: they need no display, and the peer then
    // sees the same default picture text as from the program.
    env.Art = &FPictures;
    env.ThumbSettings.Fetch = &HttpThumbFetch;  // the contacts' pictures, as the program's
    env.SettingFolder = aHome + "/app/";
    env.DocumentsFolder = aHome + "/docs/";
    env.LoginGatewayHost = aServer;
    env.EndOtherCopies = false;  // other drivers are other users
    // A failed request or a lost channel is retried within milliseconds:
    // the server is on this machine.
    env.AgentWaits.FailRestBase = 10ms;
    env.AgentWaits.FailRestSpread = 10ms;
    for (size_t i = 1; i < env.NotiConsts.RetryStepDelay.size(); ++i)
      env.NotiConsts.RetryStepDelay[i] = 50;
    std::filesystem::create_directories(env.SettingFolder);
    FMgr = std::make_unique<TTalkMgr>(std::move(env));
    FMgr->OnTalkMgrActiveEvent = [this](bool aActive) { aActive ? Activated() : Deactivated(); };
    FMgr->OnConfirmSecretRoomInviteEvent =
        [this](const std::string&, const std::string& aRoomId, const std::string& aFromTalkId,
               const std::string& aFromName, const std::string& aFromUserId) {
          Accept(aRoomId, aFromTalkId, aFromName, aFromUserId);
        };
  }
  ~TDriverSession() {
    CloseReader();
    // Freeing the session manager deactivates it without the event.
    FMgr.reset();
  }

  bool Active() const { return FMgr->Active() && FRooms; }

  // A contact the session knows, as a profile would bring it.
  void AddContact(const std::string& aTalkId, const std::string& aUserId,
                  const std::string& aName) {
    FContacts[aTalkId] = {aUserId, aName};
    ApplyContacts();
  }

  // The device login: step 1 (the gateway "mails" the number), then the
  // number. 0: the session started; it is active once the channel is up.
  int Login(const std::string& aEmail, const std::string& aAuthNum) {
    const int init = FMgr->doLoginProcessInit(aEmail);
    if (init != 0 && init != 1) return init;
    return FMgr->doLoginProcess(aAuthNum, "", FMgr->ClientSetting()->FUUID, 0, 0);
  }

  // The stored device registration of aEmail.
  bool Resume(const std::string& aEmail) { return FMgr->StartWithDevAuthInfo(aEmail); }

  // The device logout: the server is told, the registration forgotten.
  void Logout() { FMgr->doLogoutProcess(true); }

  // ---- Rooms and messages (main thread) ----

  void OpenRoom(const std::string& aAlias, const std::string& aKind, const std::string& aPeers) {
    TSimpleUserList users;
    for (const std::string& id : Split(aPeers, ',')) {
      auto it = FContacts.find(id.substr(0, id.find('#')));
      users.push_back(
          std::make_unique<TSimpleUser>(id, it != FContacts.end() ? it->second.second : id));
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
    if (!FRooms) return Out("ERROR not signed in: send");
    auto room = FRooms->getChatRoom(RoomIdOf(aRoom));
    if (!room) return Out("ERROR no room " + aRoom);
    // The send's completion, as the room's window hears it: only the
    // driver's own sends count (not key exchanges and receipts).
    room->FOnMsgPubCompleteEvent = [this, id = room->RoomId()](const std::string& aMsgId,
                                                               vorel::TDateTime,
                                                               EMsgStatus aStatus) {
      if (aMsgId.empty() || !FQueued.erase(aMsgId)) return;
      ++FCompleted;
      Out("SENT " + id + " " + aMsgId + (aStatus == msSendOK ? " OK" : " FAIL"));
    };
    std::optional<TJson> shown;
    const int64_t t = NowMicros();  // the moment the user pressed send
    room->trySendMsg(aText, shown, false);
    if (!shown) return Out("ERROR not sent");
    FQueued.insert(shown->value("id", ""));
    Out("QUEUED " + room->RoomId() + " " + shown->value("id", "") + " " + std::to_string(t));
  }

  // The user read the room up to its newest message: the read mark goes
  // out, as an open window sends it when it becomes active.
  void Read(const std::string& aRoom) {
    if (!FRooms) return Out("ERROR not signed in: read");
    auto room = FRooms->getChatRoom(RoomIdOf(aRoom));
    if (!room) return Out("ERROR no room " + aRoom);
    if (room->RecentDate() <= 0) return Out("ERROR nothing to read in " + aRoom);
    room->sendMsgReadDate(room->RecentDate());
    Out("READ " + room->RoomId() + " " +
        vorel::TVorelDateUtil::FullDatetimeToStr(room->RecentDate()));
  }

  // Whether the room is registered now (a refused secret room is left).
  void Has(const std::string& aRoom) {
    const std::string roomId = RoomIdOf(aRoom);
    Out("HAS " + roomId + " " + (FRooms && FRooms->getChatRoom(roomId) ? "1" : "0"));
  }

  void Dump(const std::string& aRoom) {
    const std::string roomId = RoomIdOf(aRoom);
    int seq = 0;
    if (TDbMgr* db = FMgr->DBMgr()) {
      db->SqlLockAcquire();
      try {
        TDbQuery q(db->SqlConn());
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
      db->SqlLockRelease();
    }
    Out("DUMP-END " + roomId + " " + std::to_string(seq));
  }

  // Prints what was stored since the last look; true when something was.
  // The lines carry the moment the chat list was told of a change when it
  // was ("stored-hash off"), else the moment of the look.
  bool Scan() {
    TDbMgr* db = FRooms ? FMgr->DBMgr() : nullptr;
    const int64_t noted = std::exchange(FNotedAt, 0);
    if (!db) return false;
    TakeReader();
    struct TRow {
      int64_t RowId;
      std::string RoomId, MsgId, Json;
    };
    std::vector<TRow> rows;
    // Through the driver's own connection when it has one: no lock.
    const bool own = FNewRows != nullptr;
    if (!own) db->SqlLockAcquire();
    try {
      std::optional<TDbQuery> shared;
      TDbQuery& q = own ? *FNewRows : shared.emplace(db->SqlConn());
      q.SetSQL(kNewRowsSql);
      q.SetParam("r", FLastRowId);
      q.Open();
      for (; !q.Eof(); q.Next())
        rows.push_back({q.FieldByName("r").AsLargeInt(), q.FieldByName("rm").AsString(),
                        q.FieldByName("id").AsString(), q.FieldByName("js").AsString()});
      q.Close();
    } catch (const std::exception& e) {
      Out(std::string("ERROR scan ") + e.what());
    }
    if (!own) db->SqlLockRelease();
    const int64_t now = noted != 0 ? noted : NowMicros();
    if (!rows.empty())
      vorel::AddLog(vorel::lolDebug,
                    "session_driver: " + std::to_string(rows.size()) + " new rows");
    // One write for all the lines of a look.
    std::string lines;
    for (const TRow& r : rows) {
      FLastRowId = std::max(FLastRowId, r.RowId);
      const TJson msg = FCheckStored ? TJson::parse(r.Json, nullptr, false) : ParseHead(r.Json);
      if (!IsWrite(msg) || IsMine(msg)) continue;
      ++FStoredTotal;
      const int64_t seq = ++FRoomSeq[r.RoomId];
      if (FScanQuiet) continue;
      const std::string hash =
          FCheckStored ? vorel::test::TextHash(DecryptJsonBodyField(msg, KeyOf(r.RoomId)))
                       : std::string(vorel::test::kNoHash);
      lines += "STORED " + r.RoomId + " " + r.MsgId + " " + std::to_string(seq) + " " + hash + " " +
               std::to_string(now) + "\n";
    }
    if (!lines.empty()) {
      std::fwrite(lines.data(), 1, lines.size(), stdout);
      std::fflush(stdout);
    }
    CheckKeys();
    return !rows.empty();
  }

  // "stored-hash off": STORED lines carry kNoHash instead of the hash of the
  // decrypted text, and a stored row's JSON is read only as far as the
  // fields that tell a message from someone else (for a benchmark that needs
  // only the times; the tests check every text).
  // Without its own looks the driver needs no connection of its own (whose
  // key derivation would take the cores from the session's start): it reads
  // through the session's connection, once the session's work is done.
  void SetCheckStored(bool aOn) {
    FCheckStored = aOn;
    if (!FRooms) return;
    if (aOn && !FReader && !FOpening.valid()) OpenReader();
    if (!aOn) CloseReader();
  }
  // Whether the driver looks into the database on its own (every 10 ms and
  // around each piece of main-thread work): with "stored-hash on". With it
  // off, the driver learns of stored messages as the program's chat list
  // does, from the room registry's events (a room's newest message, its
  // unread count, a new room), which the session raises once a sync's pages
  // are committed; the driver notes the moment and reads the new rows only
  // after the session's work of the moment is done. Its looks so take none
  // of the cores while the sync runs, as no window's would.
  bool WatchesStore() const { return FCheckStored; }
  // The chat list was told of a change since the last look.
  bool LookDue() const { return FNotedAt != 0; }

  int StoredTotal() const { return FStoredTotal; }
  int Completed() const { return FCompleted; }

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
  // The message's top-level "scmd", "type" and "from" only: the other
  // values are read past without being kept.
  static TJson ParseHead(const std::string& aJson) {
    return TJson::parse(
        aJson,
        [](int aDepth, TJson::parse_event_t aEvent, TJson& aParsed) {
          if (aDepth != 1 || aEvent != TJson::parse_event_t::key) return true;
          const std::string& key = aParsed.get_ref<const std::string&>();
          return key == "scmd" || key == "type" || key == "from";
        },
        false);
  }
  static bool IsWrite(const TJson& aMsg) {
    if (!aMsg.is_object() || aMsg.value("scmd", "") != "wr") return false;
    const std::string type = aMsg.value("type", "");
    return type == "TEXT" || type == "IMG" || type == "BIN";
  }
  bool IsMine(const TJson& aMsg) const {
    const std::string from = aMsg.value("from", "");
    return from.substr(0, from.find('#')) == FTalkId;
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
  void ApplyContacts() {
    TBuddyMgr* buddies = FRooms ? FMgr->BuddyMgr() : nullptr;
    if (!buddies) return;
    for (const auto& [talkId, who] : FContacts) {
      if (talkId == FTalkId) continue;
      const TJson profile = {{"pver", 1}, {"pname", who.second}, {"userid", who.first}};
      buddies->parseProfile(talkId, fstFriend, &profile, dsOnline, usOnLine);
    }
  }

  // The channel connected and the session manager made its agents and
  // managers: hook the driver's lines onto them.
  void Activated() {
    FRooms = FMgr->ChatRoomMgr();
    if (!FRooms || !FMgr->DBMgr()) return Out("ERROR activation left parts out");
    FTalkId = FMgr->ClientSetting()->getTalkId();
    ApplyContacts();
    // The chat list's events, as the home screen binds them.
    FRooms->FOnChatRoomAddEvent = [this](TChatRoom&) { NoteRoomsChanged(); };
    FRooms->FOnChatRoomModEvent = [this](TChatRoom&) { NoteRoomsChanged(); };
    FRooms->FOnMsgUnreadCntEvent = [this](const std::string&, int) { NoteRoomsChanged(); };
    if (FCheckStored) OpenReader();
    // What is already stored counts as seen.
    FLastRowId = 0;
    FStoredTotal = 0;
    FRoomSeq.clear();
    FScanQuiet = true;
    Scan();
    FScanQuiet = false;
    Out("HAVE " + std::to_string(FStoredTotal));
    Out("ACTIVE");
  }
  // The driver looks for stored messages through a connection of its own:
  // the file is in WAL mode, so it reads what is committed without the
  // session's lock, and a look neither waits for the sync worker's commit
  // (which would date a message stored before it as late as that commit)
  // nor holds the worker's next commit back. Without one the driver reads
  // through the session's connection under its lock. The connection is
  // opened on a thread of its own (deriving the file's key takes a while):
  // the main thread goes on with the session's work at once, and looks
  // through the session's connection until the driver's is ready.
  void OpenReader() {
    CloseReader();
    TDbConnectionParams p;
    p.Database = TDbMgr::DBFileName(FMgr->AppSettingPath(), TDbMgr::kCurrentDBVer);
    p.Password = TDbMgr::PasswordFor(FTalkId, FMgr->ClientSetting()->FUUID);
    p.ConvertOlderFormat = false;
    FOpening = std::async(std::launch::async, [p = std::move(p)]() mutable {
      auto conn = std::make_unique<TDbConnection>(std::move(p));
      conn->Connect();
      return conn;
    });
  }
  // The connection, once opened.
  void TakeReader() {
    if (!FOpening.valid() ||
        FOpening.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      return;
    try {
      auto conn = FOpening.get();
      FNewRows = std::make_unique<TDbQuery>(*conn);
      FReader = std::move(conn);
    } catch (const std::exception& e) {
      Out(std::string("ERROR reader ") + e.what());
    }
  }
  void CloseReader() {
    if (FOpening.valid()) FOpening.wait();
    FOpening = {};
    FNewRows.reset();
    FReader.reset();
  }

  void NoteRoomsChanged() {
    if (FNotedAt == 0) FNotedAt = NowMicros();
  }

  void Deactivated() {
    CloseReader();
    FNotedAt = 0;
    FRooms = nullptr;
    FAliases.clear();
    Out("INACTIVE");
  }

  // The user says yes to every invitation, as the main window answers.
  void Accept(const std::string& aRoomId, const std::string& aFromTalkId,
              const std::string& aFromName, const std::string& aFromUserId) {
    const std::string talkId = aFromTalkId.substr(0, aFromTalkId.find('#'));
    Out("INVITE " + aRoomId + " " + talkId + "#" + aFromUserId);
    FMgr->confirmInviteSecretRoom(aRoomId, talkId, aFromName, aFromUserId, true);
  }

  talk::testing::FakeMainWindow FWindow;
  TDrawnPictures FPictures;
  std::unique_ptr<TTalkMgr> FMgr;
  TChatRoomMgr* FRooms = nullptr;  // the session manager's, while active
  static constexpr const char* kNewRowsSql =
      "select rowid as r, tr_roomid as rm, tm_msgid as id, tm_jsonmsg as js from talkmsg "
      "where rowid > :r order by rowid";
  // The driver's own connection to the session's file, while active.
  std::unique_ptr<TDbConnection> FReader;
  std::unique_ptr<TDbQuery> FNewRows;                    // on FReader
  std::future<std::unique_ptr<TDbConnection>> FOpening;  // FReader, being opened
  bool FCheckStored = true;
  // When the chat list was first told of a change since the last look (0:
  // not since).
  int64_t FNotedAt = 0;
  std::string FTalkId;
  bool FScanQuiet = false;
  int64_t FLastRowId = 0;
  int FStoredTotal = 0;
  int FCompleted = 0;
  std::set<std::string> FQueued;  // sent, not yet completed
  std::map<std::string, int64_t> FRoomSeq;
  std::map<std::string, std::string> FAliases;
  std::map<std::string, std::pair<std::string, std::string>> FContacts;  // talk id: email, name
  std::set<std::string> FKeyed;
};

// The driver's main thread: a hand-pumped queue whose idle wait ends as soon
// as a worker posts to it or a command arrives, so that the driver adds no
// polling delay of its own to the latencies it reports.
class TWakingInvoker final : public vorel::IMainThreadInvoker {
 public:
  TWakingInvoker() { vorel::SetMainThreadInvoker(this); }
  ~TWakingInvoker() override { vorel::SetMainThreadInvoker(nullptr); }
  void Post(std::function<void()> aFn) override {
    FQueue.Post(std::move(aFn));
    Wake();
  }
  bool IsMainThread() const override { return FQueue.IsMainThread(); }
  size_t PumpAll() { return FQueue.PumpAll(); }
  size_t Pending() const { return FQueue.Pending(); }
  void Wake() {
    {
      std::lock_guard lock(FLock);
      FWoken = true;
    }
    FWake.notify_one();
  }
  // Returns at aDeadline, or earlier once woken (also by a wake that came
  // since the last wait).
  void WaitUntil(std::chrono::steady_clock::time_point aDeadline) {
    std::unique_lock lock(FLock);
    FWake.wait_until(lock, aDeadline, [this] { return FWoken; });
    FWoken = false;
  }

 private:
  vorel::THandPumpedInvoker FQueue{false};
  std::mutex FLock;
  std::condition_variable FWake;
  bool FWoken = false;
};

// stdin, read on its own thread so that the main thread keeps pumping. The
// thread polls, so that it ends within 50 ms of being told to; each line (and
// the end of stdin) wakes the main thread.
class TCommandReader {
 public:
  explicit TCommandReader(std::function<void()> aOnLine)
      : FOnLine(std::move(aOnLine)), FThread([this] { Run(); }) {}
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
        {
          std::lock_guard lock(FLock);
          FLines.push_back(std::move(line));
        }
        FOnLine();
      }
    }
    {
      std::lock_guard lock(FLock);
      FEnded = true;
    }
    FOnLine();
  }
  const std::function<void()> FOnLine;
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

// A store without a post to the main thread (none is known) is still seen
// this soon.
constexpr auto kScanEvery = 10ms;

// The messenger's window has drawn pictures long before a session starts, so
// Qt has loaded its image readers by then; the driver has no window, and
// without this the session's first picture (the default contact picture
// when the contacts are made) would pay that loading inside activation.
void WarmUpImageReaders() {
  QImage dot(1, 1, QImage::Format_ARGB32);
  dot.fill(0);
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  dot.save(&out, "PNG");
  QImage back;
  back.loadFromData(png);  // no format named: every reader is asked
}

int Run(const std::string& aHome, const std::string& aServer) {
  TWakingInvoker main;
  TDriverSession session(aHome, aServer);
  TCommandReader reader([&main] { main.Wake(); });
  int waitMsgs = -1, waitSent = -1;  // -1: no wait asked
  std::vector<TStream> streams;
  auto lastScan = std::chrono::steady_clock::now();
  Out("READY");
  for (;;) {
    // The sync commits a page before its worker posts the completion: the
    // driver looks before the queued work runs, so that a STORED line has
    // the time the message was stored, not the time the completion's own
    // work (the rooms' summaries) ended.
    const bool watch = session.WatchesStore();
    if (watch && main.Pending() > 0) {
      session.Scan();
      lastScan = std::chrono::steady_clock::now();
    }
    bool busy = main.PumpAll() > 0;
    if (watch ? busy || std::chrono::steady_clock::now() - lastScan >= kScanEvery
              : session.LookDue()) {
      session.Scan();
      lastScan = std::chrono::steady_clock::now();
    }
    // When the loop may sleep until: the next look, or a stream's next send.
    // Without looks of its own the driver sleeps until woken (a post, a
    // command), at most a second.
    auto wakeAt = watch ? lastScan + kScanEvery : std::chrono::steady_clock::now() + 1s;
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
      if (it->Sent >= it->Count) {
        it = streams.erase(it);
        continue;
      }
      // The (n+1)-th send is due n / rate after the start.
      wakeAt = std::min(wakeAt,
                        it->Start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::duration<double>(it->Sent / it->PerSecond)));
      ++it;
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
      if (!busy) main.WaitUntil(wakeAt);
      continue;
    }
    const auto w = vorel::test::SplitWords(*line);
    if (w.empty()) continue;
    vorel::AddLog(vorel::lolDebug, "session_driver: command " + *line);
    const std::string& cmd = w[0];
    try {
      if (cmd == "login" && w.size() == 3) {
        Out("LOGIN " + std::to_string(session.Login(w[1], w[2])));
      } else if (cmd == "resume" && w.size() == 2) {
        if (!session.Resume(w[1])) Out("ERROR no stored registration for " + w[1]);
      } else if (cmd == "contact" && w.size() >= 4) {
        session.AddContact(w[1], w[2], Rest(*line, 3));
      } else if (!session.Active() &&
                 (cmd == "open" || cmd == "send" || cmd == "stream" || cmd == "read")) {
        Out("ERROR not signed in: " + cmd);
      } else if (cmd == "open" && w.size() == 4) {
        session.OpenRoom(w[1], w[2], w[3]);
      } else if (cmd == "send" && w.size() >= 3) {
        session.Send(w[1], Rest(*line, 2));
      } else if (cmd == "stream" && w.size() == 5) {
        streams.push_back(
            {w[1], w[4], std::stoi(w[2]), 0, std::stod(w[3]), std::chrono::steady_clock::now()});
      } else if (cmd == "stored-hash" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
        session.SetCheckStored(w[1] == "on");
      } else if (cmd == "wait-msgs" && w.size() == 2) {
        waitMsgs = std::stoi(w[1]);
      } else if (cmd == "wait-sent" && w.size() == 2) {
        waitSent = std::stoi(w[1]);
      } else if (cmd == "read" && w.size() == 2) {
        session.Scan();
        session.Read(w[1]);
      } else if (cmd == "has" && w.size() == 2) {
        session.Has(w[1]);
      } else if (cmd == "dump" && w.size() == 2) {
        session.Scan();
        session.Dump(w[1]);
      } else if (cmd == "logout") {
        session.Logout();
      } else if (cmd == "quit") {
        break;
      } else {
        Out("ERROR unknown command: " + *line);
      }
    } catch (const std::exception& e) {
      Out(std::string("ERROR ") + cmd + ": " + e.what());
    }
  }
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
  WarmUpImageReaders();
  // VOREL_SESSION_DRIVER_LOG=<folder>: the session's log, with its
  // millisecond times, goes to <folder>/<home's name>/ (by hand, to see
  // where a session's time goes).
  const char* logDir = std::getenv("VOREL_SESSION_DRIVER_LOG");
  if (logDir && *logDir)
    vorel::InitLogger(
        std::string(logDir) + "/" + std::filesystem::path(home).filename().string() + "/", 1000, 0,
        0, vorel::lolDebug);
  const int rc = Run(home, server);
  if (logDir && *logDir) vorel::DeinitLogger();
  return rc;
}
