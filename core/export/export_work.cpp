/*
 * Turns stored chat rows into HTML pages and tells the dialog how the job ended. An export
 * procedure runs inside the worker thread, opens a page writer for each room and hands it to the
 * row reader, which decrypts each message and appends it as a record. Saving stays with the
 * procedures, because the reader returns normally on a cancel and throws on a database error. Both
 * sides share the job state: the stop flag is polled between rows and between rooms, and the
 * procedure reads it again after saving to choose between success and failure.
 */
#include "core/export/export_work.h"

#include <pthread.h>
#include <sqlite3.h>

#include <cmath>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "comm/protocol/cmd.h"
#include "comm/protocol/talk_ids.h"
#include "comm/transport/json.h"
#include "core/db/db_mgr.h"
#include "core/export/export_data.h"
#include "core/rooms/msg_body_crypto.h"
#include "foundation/runtime/logger.h"
#include "foundation/text/text_util.h"

namespace talk {

namespace {

// One statement stepped row by row (the query layer collects whole results,
// which a room of a hundred thousand messages must not do).
class TExportWorkStmt {
 public:
  // Throws when the SQL does not compile. The destructor does not run then, but nothing leaks,
  // since SQLite leaves the statement pointer null on a failed prepare.
  TExportWorkStmt(sqlite3* aDb, const char* aSql) : FDb(aDb) {
    if (sqlite3_prepare_v2(aDb, aSql, -1, &FStmt, nullptr) != SQLITE_OK)
      throw EDbError(sqlite3_errcode(aDb), sqlite3_errmsg(aDb));
  }
  ~TExportWorkStmt() { sqlite3_finalize(FStmt); }
  TExportWorkStmt(const TExportWorkStmt&) = delete;
  TExportWorkStmt& operator=(const TExportWorkStmt&) = delete;

  // Parameter numbers start at 1, matching ?1 and ?2 in the SQL. SQLite takes its own copy of the
  // text, so the caller's string may go away before the first step.
  void Bind(int aIndex, const std::string& aText) {
    if (sqlite3_bind_text(FStmt, aIndex, aText.data(), static_cast<int>(aText.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
      throw EDbError(sqlite3_errcode(FDb), sqlite3_errmsg(FDb));
  }
  // True while a row is ready, false once at the end; any other result, a busy or damaged database
  // included, throws.
  bool Step() {
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw EDbError(rc, sqlite3_errmsg(FDb));
  }
  // The view points into SQLite's row buffer and dies with the next Step or the destructor, so
  // copy what must last longer. A NULL column gives an empty view. The text is fetched before its
  // byte count because that call may convert the value.
  std::string_view Text(int aCol) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, aCol));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(FStmt, aCol)))
             : std::string_view();
  }
  std::int64_t Int(int aCol) const { return sqlite3_column_int64(FStmt, aCol); }

 private:
  sqlite3* FDb;
  sqlite3_stmt* FStmt = nullptr;
};

// Reports the progress within a room: a value equal to the last one is
// ignored, and only multiples of 10 reach the dialog.
class TExportWorkProgress {
 public:
  explicit TExportWorkProgress(IExportMsg* aIntf) : FIntf(aIntf) {}
  // Starting from 0 means a leading 0 is dropped. With 8 messages the values are 12, 25, 38, 50,
  // 62, 75, 88 and 100, of which the dialog gets 50 and 100.
  void Report(int aValue) {
    if (aValue == FLast) return;
    FLast = aValue;
    if (FIntf && aValue % 10 == 0) FIntf->UpdateSubProgress(aValue);
  }

 private:
  IExportMsg* FIntf;
  int FLast = 0;
};

// A missing key and a JSON null both give an empty string; a value of another type comes back as
// its JSON text, so the number 5 becomes "5".
std::string ExportWorkField(const TJson& aJson, const char* aKey) {
  auto it = aJson.find(aKey);
  if (it == aJson.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_null()) return {};
  return it->dump();
}

// "yyyy-mm-dd hh:nn:ss" of a stored "yyyy-mm-dd hh:nn:ss.zzz".
std::string ExportWorkDateText(std::string_view aStored) {
  // Ten characters of date, a space and eight of time make 19. A shorter or empty text is returned
  // whole.
  return std::string(aStored.substr(0, 19));
}

// Empty pieces are dropped, so "Ann;;Bob" split at the semicolons becomes "Ann, Bob" without a
// stray comma.
std::string ExportWorkMemberNames(const std::string& aNames) {
  std::vector<std::string> list;
  vorel::strToList(aNames, list, ';');
  std::string out;
  for (const std::string& n : list) {
    if (n.empty()) continue;
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// The page name of a stored room: its id for group and secret rooms, the
// peer's user id for a one-to-one room.
std::string ExportWorkPageName(const std::string& aRoomId) {
  if (getRoomType(aRoomId) == rtOneNOne) return getUserIdByTalkNUserID(aRoomId);
  return aRoomId;
}

}  // namespace

void ExportRoomMsg2(TDbMgr& aDb, TExportMsgData& aExportObj, const std::string& aRoomID,
                    const std::string& aSecretKey, TExportEvtObj* aEvtObj, IExportMsg* aProgIntf) {
  static const std::string kWritten = "wr";
  // Declared ahead of the statements so that it is destroyed after them: they are finalised while
  // the lock is still held, also when an exception unwinds.
  struct TLockGuard {
    TDbMgr& Db;
    explicit TLockGuard(TDbMgr& d) : Db(d) { Db.SqlLockAcquire(); }
    ~TLockGuard() { Db.SqlLockRelease(); }
  } lock(aDb);
  sqlite3* db = aDb.SqlConn().RequireHandle();
  TExportWorkProgress progress(aProgIntf);

  std::int64_t total = 0;
  {
    TExportWorkStmt count(db,
                          "select count(*) from talkmsg where (tr_roomid = ?1) and "
                          "(tm_msgtype = ?2)");
    count.Bind(1, aRoomID);
    count.Bind(2, kWritten);
    if (count.Step()) total = count.Int(0);
  }
  // Leaving here also keeps zero from becoming the divisor of the percentage below.
  if (total <= 0) {
    progress.Report(100);
    return;
  }
  // Oldest first, and within one date in the order they were stored, as
  // the chat page shows them: a burst shares its millisecond.
  TExportWorkStmt rows(db,
                       "select tm_jsonmsg, tm_date from talkmsg where (tr_roomid = ?1) and "
                       "(tm_msgtype = ?2) order by tm_date, rowid");
  rows.Bind(1, aRoomID);
  rows.Bind(2, kWritten);
  const std::string& me = aExportObj.MyTalkUserID();
  std::int64_t index = 0;
  // The flag is tested before the step, so a cancel fetches no further row. Records already
  // appended stay in the page.
  while (!(aEvtObj && aEvtObj->StopWork.load()) && rows.Step()) {
    const std::string_view raw = rows.Text(0);
    TJson msg = ParseJsonText(raw);
    if (!msg.is_object()) {
      vorel::AddLog(vorel::lolWarn, "ExportRoomMsg2 / a stored message is not JSON; skipped");
      msg = TJson::object();
    }
    const std::string from = ExportWorkField(msg, "from");
    std::string name = ExportWorkField(msg, "fromn");
    // The sender's id stands in only when the key is absent; a name stored as null or as an empty
    // string stays empty.
    if (msg.find("fromn") == msg.end()) name = from;
    const std::string body = DecryptJsonBodyField(msg, aSecretKey);
    const std::string date = ExportWorkDateText(rows.Text(1));
    const bool isLeft = from != me;
    const bool isEven = index % 2 == 0;
    if (ExportWorkField(msg, "type") == "IMG")
      aExportObj.AddIMGMsgRecord(isLeft, isEven, name, body, ExportWorkField(msg, "attach"), date);
    else
      aExportObj.AddOtherMsgRecord(isLeft, isEven, name, body, date);
    ++index;
    // Rounded to the nearest integer, halves to even (the default mode).
    progress.Report(static_cast<int>(
        std::nearbyint(static_cast<double>(index) / static_cast<double>(total) * 100.0)));
  }
}

void ExportAllRoomsProc(const TExportEnv& aEnv, const std::string& aSaveDir,
                        TExportEvtObj& aEvtObj) {
  if (!aEnv.Db) throw std::logic_error("export without a database");
  IExportMsg* intf = aEvtObj.ExportIntf;
  TExportRoomList index(aSaveDir, aEnv.MyUserID);
  std::vector<std::pair<std::string, TChatRoomInfo>> rooms;
  aEnv.Db->getChatRoomsByMsgDate(rooms);
  const std::size_t count = rooms.size();
  std::size_t done = 0;
  // Walked from the back to give the newest-first order that the header promises.
  for (auto it = rooms.rbegin(); it != rooms.rend(); ++it) {
    if (aEvtObj.StopWork.load()) break;
    const TChatRoomInfo& room = it->second;
    // The index row and the page writer must get the same name, or the link would miss its file.
    // Messages are still selected by the stored room id.
    const std::string pageName = ExportWorkPageName(room.RoomId);
    const std::string members = ExportWorkMemberNames(room.RoomUserNames);
    const std::string title = aEnv.RoomTitle ? aEnv.RoomTitle(room.RoomId) : std::string();
    index.AddRoomInfo(title, members, room.RecentMsgDateStr, room.RecentMsg, pageName);
    if (intf) intf->InitSubProgress(members);
    {
      TExportMsgData page(aSaveDir, aEnv.MyTalkUserID, pageName, members, false);
      ExportRoomMsg2(*aEnv.Db, page, room.RoomId, room.SecretKey, &aEvtObj, intf);
      // The result is not used, so a page that fails does not stop the remaining rooms or turn the
      // outcome into a failure.
      page.Save();
    }
    ++done;
    if (intf)
      intf->UpdateMainProgress(static_cast<int>(
          std::nearbyint(static_cast<double>(done) / static_cast<double>(count) * 100.0)));
  }
  // Runs after a cancel too, leaving an index of the rooms reached so far.
  const bool saved = index.Save();
  if (!intf) return;
  if (aEvtObj.StopWork.load() || !saved)
    intf->WorkFailure();
  else
    intf->WorkSuccess();
}

void ExportOneRoomProc(const TExportEnv& aEnv, const std::string& aRoomID,
                       const std::string& aSaveDir, const std::string& aFileName,
                       TExportEvtObj& aEvtObj) {
  if (!aEnv.Db) throw std::logic_error("export without a database");
  IExportMsg* intf = aEvtObj.ExportIntf;
  // For a room that is not found the key is empty and the id serves as the title; the messages are
  // still looked up by that id.
  const auto room = aEnv.Db->getChatRoomInfoWithRoomID(aRoomID);
  const std::string secretKey = room ? room->SecretKey : std::string();
  const std::string title = room ? ExportWorkMemberNames(room->RoomUserNames) : aRoomID;
  TExportMsgData page(aSaveDir, aEnv.MyTalkUserID, aFileName, title, true);
  ExportRoomMsg2(*aEnv.Db, page, aRoomID, secretKey, &aEvtObj, intf);
  const bool saved = page.Save();
  if (!intf) return;
  if (aEvtObj.StopWork.load() || !saved)
    intf->WorkFailure();
  else
    intf->WorkSuccess();
}

// ---- TExportWorkThread

TExportWorkThread::TExportWorkThread(TExportEvtObj& aEvtObj, TExecProc aProc)
    : FEvtObj(aEvtObj), FExecProc(std::move(aProc)) {
  // Set before the thread exists. Set afterwards, it could overwrite the false that a quickly
  // finished Execute had stored, and the job would look as if it ran forever.
  FEvtObj.Started.store(true);
  try {
    FThread = std::thread([this] { Execute(); });
  } catch (...) {
    FEvtObj.Started.store(false);
    throw;
  }
}

TExportWorkThread::~TExportWorkThread() {
  Join();
}

void TExportWorkThread::Join() {
  // A second call does nothing, so the owner may join early and still let the destructor run.
  if (FThread.joinable()) FThread.join();
}

void TExportWorkThread::Execute() {
  pthread_setname_np(pthread_self(), "ExportWorkThrea");  // 15 characters at most
  // An exception leaving a thread's function ends the whole program, hence the catch-all as well.
  try {
    if (FExecProc) FExecProc(FEvtObj);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TExportWorkThread.Execute / Exception : ") + e.what());
    // The dialog waits for an end: an error is one.
    if (FEvtObj.ExportIntf) FEvtObj.ExportIntf->WorkFailure();
  } catch (...) {
    vorel::AddLog(vorel::lolError, "TExportWorkThread.Execute / Exception : unknown");
    if (FEvtObj.ExportIntf) FEvtObj.ExportIntf->WorkFailure();
  }
  // Cleared last, so a dialog still sees Started as true while it is inside WorkSuccess or
  // WorkFailure.
  FEvtObj.Started.store(false);
}

}  // namespace talk
