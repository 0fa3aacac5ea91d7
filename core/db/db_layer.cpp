#include "core/db/db_layer.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "core/db/db_page_memory.h"
#include "foundation/crypto/pbkdf2.h"
#include "foundation/crypto/secure_random.h"
#include "foundation/runtime/logger.h"
#include "foundation/time/date_util.h"

namespace talk {

namespace {

[[noreturn]] void Fail(sqlite3* aDb, int aRc, const std::string& aWhat) {
  std::string text = aWhat;
  text += ": ";
  text += aDb ? sqlite3_errmsg(aDb) : sqlite3_errstr(aRc);
  throw EDbError(aRc, text);
}

// Runs aBody; an error that names a fault is told to aConn first.
template <class F>
decltype(auto) Noting(const TDbConnection* aConn, F&& aBody) {
  try {
    return aBody();
  } catch (const EDbError& e) {
    if (aConn) aConn->NoteFailure(e.Code());
    throw;
  }
}

bool IsMemory(const std::string& aPath) {
  return aPath.empty() || aPath == ":memory:";
}

[[maybe_unused]] std::string Quote(const std::string& aText) {
  std::string out = "'";
  for (char c : aText) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

void ExecPlain(sqlite3* aDb, const std::string& aSql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(aDb, aSql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string text = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw EDbError(rc, text);
  }
}

bool IsEncrypted(const TDbConnectionParams& p) {
#ifdef SQLITE_HAS_CODEC
  return !p.Password.empty();
#else
  (void)p;
  return false;
#endif
}

// The database file readable and writable by its owner only (0600): made so
// when it is missing, and set so when an earlier version left it open to
// others. SQLite gives its "-wal" and "-shm" files the database file's mode
// when it makes them; existing ones are set here as well. The key comes from
// values other local users can read, so these modes are the file's
// protection.
void KeepOwnerOnly(const std::string& aPath) {
  const int fd = ::open(aPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string side = aPath + suffix;
    struct stat st {};
    if (::lstat(side.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
      ::chmod(side.c_str(), 0600);
  }
}

// Once per process, before SQLite initialises itself with the first open:
// the scratch buffers that a B-tree page split takes (about six pages) come
// from a fixed pool instead of malloc. A split happens every few inserts; on
// a thread other than the main one each such malloc grows the thread's heap
// and the free after it trims it again, so that every split paid fresh,
// zeroed pages (an eighth of a catch-up's storing thread went there).
// SQLite versions without scratch memory ignore the setting.
void ConfigureOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
#if defined(SQLITE_CONFIG_SCRATCH) && SQLITE_VERSION_NUMBER < 3021000
    // Six 4 KiB pages and the split's bookkeeping; one slot for each thread
    // that may split a page at the same time (the main thread, the message
    // sync's worker and a few more); a split beyond them uses malloc.
    constexpr int kSlotBytes = 6 * 4096 + 4096;
    constexpr int kSlots = 4;
    alignas(16) static char pool[kSlotBytes * kSlots];
    sqlite3_config(SQLITE_CONFIG_SCRATCH, pool, kSlotBytes, kSlots);
#endif
    // The page cache's blocks in huge pages (see db_page_memory.h).
    DbUsePageMemory();
  });
}

#ifdef SQLITE_HAS_CODEC
// SQLCipher 3 keys a file's pages with PBKDF2-HMAC-SHA1 of the password over
// the salt in the file's first 16 bytes, 64,000 rounds (its default; the
// file format fixes it). Through its crypto library that took 15-25 ms of
// every open: the session's, its checkpointer's, a backup's. The same key is
// derived here (the hardware SHA-1, a few milliseconds) and handed over as a
// raw key with the salt, x'<key><salt>' in hex, which SQLCipher takes as it
// stands; it derives the pages' HMAC key from it as it does from its own.
constexpr std::uint32_t kCipherKdfRounds = 64000;
constexpr std::size_t kCipherSaltBytes = 16;

std::size_t CipherKeyBytes(const std::string& aCipher) {
  std::string c = aCipher;
  std::transform(c.begin(), c.end(), c.begin(), [](unsigned char x) { return std::tolower(x); });
  if (c == "aes-128-cbc") return 16;
  if (c == "aes-192-cbc") return 24;
  if (c == "aes-256-cbc") return 32;
  return 0;
}

// The file's salt: its first 16 bytes, or a fresh random one for a file
// that holds nothing yet (as SQLCipher would choose). False where the salt
// cannot be known beforehand: a file shorter than its salt, or an empty file
// whose log already holds pages.
bool FileSalt(const std::string& aPath, std::uint8_t (&aSalt)[kCipherSaltBytes]) {
  const int fd = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && st.st_size == 0) {
    struct stat wal {};
    ok = !(::stat((aPath + "-wal").c_str(), &wal) == 0 && wal.st_size > 0);
    if (ok) vorel::SecureRandomBytes(aSalt, sizeof aSalt);
  } else if (ok) {
    ok = ::pread(fd, aSalt, sizeof aSalt, 0) == static_cast<ssize_t>(sizeof aSalt);
  }
  ::close(fd);
  return ok;
}

// Keys the handle: with the raw key where it can be derived here, otherwise
// with the password, which SQLCipher derives from itself.
void ApplyKey(sqlite3* aDb, const TDbConnectionParams& p, const std::string& aPath) {
  const std::size_t keyBytes = CipherKeyBytes(p.Cipher);
  std::uint8_t salt[kCipherSaltBytes];
  if (IsMemory(p.Database) || keyBytes == 0 || !FileSalt(aPath, salt)) {
    const int rc = sqlite3_key(aDb, p.Password.data(), static_cast<int>(p.Password.size()));
    if (rc != SQLITE_OK) Fail(aDb, rc, "key");
    return;
  }
  std::uint8_t raw[32 + kCipherSaltBytes];
  vorel::Pbkdf2HmacSha1(p.Password, salt, kCipherKdfRounds, std::span(raw, keyBytes));
  std::copy(std::begin(salt), std::end(salt), raw + keyBytes);
  static const char* kHex = "0123456789abcdef";
  std::string text;  // reserved whole: no copy of the key is left behind by a reallocation
  text.reserve(3 + 2 * (keyBytes + kCipherSaltBytes));
  text = "x'";
  for (std::size_t i = 0; i < keyBytes + kCipherSaltBytes; ++i) {
    text += kHex[raw[i] >> 4];
    text += kHex[raw[i] & 15];
  }
  text += '\'';
  const int rc = sqlite3_key(aDb, text.data(), static_cast<int>(text.size()));
  vorel::SecureWipe(raw, sizeof raw);
  vorel::SecureWipe(text.data(), text.size());
  if (rc != SQLITE_OK) Fail(aDb, rc, "key");
}
#endif

// Opens a handle and applies the key and the connection pragmas. On error
// the handle is closed and the error thrown.
sqlite3* OpenKeyed(const TDbConnectionParams& p) {
  ConfigureOnce();
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  const std::string path = IsMemory(p.Database) ? ":memory:" : p.Database;
  if (!IsMemory(p.Database)) KeepOwnerOnly(path);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    throw EDbError(rc, "open " + p.Database + ": " + text);
  }
  try {
    sqlite3_busy_timeout(db, p.BusyTimeoutMs);
#ifdef SQLITE_HAS_CODEC
    if (IsEncrypted(p)) {
      ApplyKey(db, p, path);
      // Both must precede the first read of the file (the key is derived
      // then, for the cipher named here).
      ExecPlain(db, "PRAGMA cipher = " + Quote(p.Cipher) + ";");
      ExecPlain(db, "PRAGMA cipher_page_size = " + std::to_string(p.PageSize) + ";");
    }
#endif
    // The first statement that reads the file: a wrong key or a file that
    // is not a database ("file is encrypted or is not a database") ends here.
    ExecPlain(db, "SELECT count(*) FROM sqlite_master;");
    // Both take effect only on a file that holds no table yet. An encrypted
    // file's page size is its cipher page size.
    if (!IsEncrypted(p) && p.PageSize > 0) {
      ExecPlain(db, "PRAGMA page_size = " + std::to_string(p.PageSize) + ";");
    }
    ExecPlain(db,
              std::string("PRAGMA encoding = ") + (p.CreateUtf16 ? "'UTF-16le'" : "'UTF-8'") + ";");
    // A negative cache size counts KiB, whatever the page size.
    ExecPlain(db, "PRAGMA cache_size = " +
                      std::to_string(-std::max<std::int64_t>(p.CacheBytes / 1024, 1)) + ";");
    if (!p.TempStore.empty()) ExecPlain(db, "PRAGMA temp_store = " + p.TempStore + ";");
    if (!p.JournalMode.empty() && !IsMemory(p.Database)) {
      ExecPlain(db, "PRAGMA journal_mode = " + p.JournalMode + ";");
    }
    if (!p.Synchronous.empty()) ExecPlain(db, "PRAGMA synchronous = " + p.Synchronous + ";");
    if (p.WalAutoCheckpointPages > 0) {
      ExecPlain(db,
                "PRAGMA wal_autocheckpoint = " + std::to_string(p.WalAutoCheckpointPages) + ";");
      // The log's file is cut back to that size when a checkpoint empties it.
      ExecPlain(db, "PRAGMA journal_size_limit = " +
                        std::to_string(std::int64_t{p.WalAutoCheckpointPages} * kDbPageSize) + ";");
    }
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  return db;
}

struct HandleCloser {
  sqlite3* db;
  ~HandleCloser() {
    if (db) sqlite3_close_v2(db);
  }
};

void RemoveDbFiles(const std::string& aFile) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(aFile + suffix, ec);
  }
}

// Replaces a file of earlier builds' format by a copy in the current one:
// the copy is made beside it and renamed over it, so that a failure leaves
// the old file as it was.
void ConvertOlderFile(const TDbConnectionParams& p) {
  TDbConnectionParams from = p;
  from.PageSize = kDbLegacyPageSize;
  from.JournalMode.clear();
  TDbConnectionParams to = p;
  to.Database = p.Database + ".convert";
  to.JournalMode.clear();
  RemoveDbFiles(to.Database);
  DbCopyInto(from, to);
  // The source's log was checkpointed and removed when its last connection
  // closed; whatever is left of it belongs to the old format.
  std::error_code ec;
  std::filesystem::remove(p.Database + "-wal", ec);
  std::filesystem::remove(p.Database + "-shm", ec);
  std::filesystem::rename(to.Database, p.Database, ec);
  if (ec) {
    RemoveDbFiles(to.Database);
    throw EDbError(SQLITE_CANTOPEN, "convert " + p.Database + ": " + ec.message());
  }
}

// OpenKeyed, after converting (or refusing) a file of the older format.
sqlite3* OpenCurrentFormat(const TDbConnectionParams& p) {
  try {
    return OpenKeyed(p);
  } catch (const EDbError& e) {
    if (e.Code() != SQLITE_NOTADB || !DbIsOlderFormat(p)) throw;
  }
  const std::string what = p.Database + " has " + std::to_string(kDbLegacyPageSize) +
                           "-byte cipher pages and UTF-16 text (an earlier build's format)";
  if (!p.ConvertOlderFormat) {
    vorel::AddLog(vorel::lolError, "TDbConnection.Connect / " + what + "; refused");
    throw EDbError(SQLITE_NOTADB, what + "; refused");
  }
  try {
    ConvertOlderFile(p);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, "TDbConnection.Connect / " + what +
                                       "; conversion failed: " + std::string(e.what()));
    throw;
  }
  vorel::AddLog(vorel::lolSysInfo, "TDbConnection.Connect / " + what + "; converted to " +
                                       std::to_string(p.PageSize) + "-byte pages and UTF-8 text");
  return OpenKeyed(p);
}

// Sets aSql's parameters from aParams; a parameter the map lacks is NULL.
// True when a text was bound where it lies (TDbTextRef): the statement must
// let go of it once it has run.
bool BindAll(sqlite3* aDb, sqlite3_stmt* aStmt, const std::map<std::string, TDbValue>& aParams) {
  bool refs = false;
  const int n = sqlite3_bind_parameter_count(aStmt);
  for (int i = 1; i <= n; ++i) {
    const char* raw = sqlite3_bind_parameter_name(aStmt, i);
    if (!raw) throw EDbError(SQLITE_MISUSE, "unnamed parameter in statement");
    const auto it = aParams.find(raw + 1);  // skip ':'
    if (it == aParams.end()) {
      // A name nobody set is a statement fault (two pieces glued into one
      // name, say); binding NULL would hide it.
      throw EDbError(SQLITE_RANGE, std::string("parameter not set: ") + raw);
    }
    int rc = SQLITE_OK;
    {
      const TDbValue& v = it->second;
      if (std::holds_alternative<TDbNull>(v)) {
        rc = sqlite3_bind_null(aStmt, i);
      } else if (const auto* iv = std::get_if<std::int64_t>(&v)) {
        rc = sqlite3_bind_int64(aStmt, i, *iv);
      } else if (const auto* dv = std::get_if<double>(&v)) {
        rc = sqlite3_bind_double(aStmt, i, *dv);
      } else if (const auto* sv = std::get_if<std::string>(&v)) {
        rc =
            sqlite3_bind_text(aStmt, i, sv->data(), static_cast<int>(sv->size()), SQLITE_TRANSIENT);
      } else if (const auto* rv = std::get_if<TDbTextRef>(&v)) {
        rc = sqlite3_bind_text(aStmt, i, rv->Text.data(), static_cast<int>(rv->Text.size()),
                               SQLITE_STATIC);
        refs = true;
      } else {
        const std::string text = DbDateToText(std::get<TDbDate>(v).Value);
        rc = sqlite3_bind_text(aStmt, i, text.data(), static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
      }
    }
    if (rc != SQLITE_OK) Fail(aDb, rc, std::string("bind ") + raw);
  }
  return refs;
}

struct StmtCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// Calls aEach for every statement of aSql with its prepared handle.
template <class F>
void ForEachStatement(sqlite3* aDb, const std::string& aSql, F&& aEach) {
  const char* tail = aSql.c_str();
  const char* end = tail + aSql.size();
  while (tail < end) {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    const int rc = sqlite3_prepare_v2(aDb, tail, static_cast<int>(end - tail), &raw, &next);
    if (rc != SQLITE_OK) Fail(aDb, rc, "prepare");
    StmtPtr stmt(raw);
    tail = next;
    if (!stmt) continue;  // whitespace or a comment
    aEach(stmt.get());
  }
}

}  // namespace

std::string DbDateToText(TDbDateTime aValue) {
  return vorel::TVorelDateUtil::FullDatetimeToStr(aValue);
}

TDbDateTime DbTextToDate(std::string_view aText) {
  try {
    return vorel::TVorelDateUtil::FullStrToDateTime(aText);
  } catch (const vorel::EConvertError& e) {
    throw EDbError(SQLITE_MISMATCH, e.what());
  }
}

std::optional<TDbFault> DbFaultOf(int aCode) {
  switch (aCode & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return TDbFault::dbfDamaged;
    case SQLITE_FULL:
      return TDbFault::dbfFull;
    default:
      return std::nullopt;
  }
}

bool DbIsStoreFailure(int aCode) {
  switch (aCode & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CANTOPEN:
      return true;
    default:
      return false;
  }
}

// --- TDbConnection ---------------------------------------------------------

TDbConnection::TDbConnection(TDbConnectionParams aParams) : FParams(std::move(aParams)) {}

// The checkpoints of one writing connection, on a thread of their own (see
// TDbConnectionParams::CheckpointOnOwnThread). The writer's commit hook wakes
// the thread once the log holds WalAutoCheckpointPages pages; the thread runs
// a passive checkpoint through its own connection (opened at its first
// checkpoint, keyed as the writer's), which copies what the log holds while
// the writer goes on committing. A passive checkpoint syncs the log and then
// the file, as the writer's own did. The log starts again from its beginning
// when a write begins with the whole log copied; a writer that never pauses
// leaves no such moment, so at kOwnThreadLogLimit times the pages the commit
// checkpoints itself (mostly copied already by then) and the next write
// starts the log again.
class TDbLogCheckpointer {
 public:
  TDbLogCheckpointer(const TDbConnectionParams& aParams, sqlite3* aWriter)
      : FParams(aParams),
        FWriter(aWriter),
        FPages(aParams.WalAutoCheckpointPages),
        FLimit(aParams.WalAutoCheckpointPages * TDbConnectionParams::kOwnThreadLogLimit) {
    FParams.CheckpointOnOwnThread = false;
    FThread = std::thread([this] { Run(); });
    // Replaces the hook that PRAGMA wal_autocheckpoint set.
    sqlite3_wal_hook(FWriter, &TDbLogCheckpointer::OnCommit, this);
  }
  ~TDbLogCheckpointer() {
    // Back to SQLite's own checkpoints at FPages before the thread goes.
    sqlite3_wal_autocheckpoint(FWriter, FPages);
    {
      std::lock_guard lock(FLock);
      FQuit = true;
      FWake.notify_all();
    }
    FThread.join();
  }
  TDbLogCheckpointer(const TDbLogCheckpointer&) = delete;
  TDbLogCheckpointer& operator=(const TDbLogCheckpointer&) = delete;

 private:
  // On the writer's thread, after each commit, with the writer's handle
  // locked: aFrames is the log's size in pages.
  static int OnCommit(void* aSelf, sqlite3* aDb, const char* aName, int aFrames) {
    auto& self = *static_cast<TDbLogCheckpointer*>(aSelf);
    if (aFrames >= self.FLimit || (aFrames >= self.FPages && self.FFailed.load())) {
      // The thread's checkpoint, if one runs, ends first (it holds the
      // checkpoint's lock, and most of the copying is done by then); none
      // starts until this one has ended. As SQLite's own hook: a passive
      // checkpoint, its failure left to the next commit.
      {
        std::unique_lock lock(self.FLock);
        self.FIdle.wait(lock, [&] { return !self.FRunning; });
        self.FHeld = true;
      }
      sqlite3_wal_checkpoint_v2(aDb, aName, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      std::lock_guard lock(self.FLock);
      self.FHeld = false;
      self.FWake.notify_all();
    } else if (aFrames >= self.FPages) {
      std::lock_guard lock(self.FLock);
      self.FDue = true;
      self.FWake.notify_all();
    }
    return SQLITE_OK;
  }

  void Run() {
    sqlite3* own = nullptr;
    for (;;) {
      {
        std::unique_lock lock(FLock);
        FWake.wait(lock, [&] { return FQuit || (FDue && !FHeld); });
        if (FQuit) break;
        FDue = false;
        FRunning = true;
      }
      try {
        if (!own) own = OpenKeyed(FParams);
        const int rc =
            sqlite3_wal_checkpoint_v2(own, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
          throw EDbError(rc, std::string("checkpoint: ") + sqlite3_errmsg(own));
      } catch (const std::exception& e) {
        // The writer checkpoints for itself from now on, as without this
        // thread.
        vorel::AddLog(vorel::lolError, std::string("TDbConnection.Checkpoint / ") + e.what() +
                                           "; the committing thread checkpoints from now on");
        FFailed = true;
      }
      std::lock_guard lock(FLock);
      FRunning = false;
      FIdle.notify_all();
    }
    if (own) sqlite3_close_v2(own);
  }

  TDbConnectionParams FParams;
  sqlite3* const FWriter;
  const int FPages;
  const int FLimit;
  std::atomic<bool> FFailed{false};
  std::mutex FLock;
  std::condition_variable FWake;  // for the thread
  std::condition_variable FIdle;  // for the writer
  bool FDue = false;              // the log has grown past FPages since the last checkpoint began
  bool FRunning = false;          // the thread checkpoints
  bool FHeld = false;             // the writer checkpoints
  bool FQuit = false;
  std::thread FThread;
};

TDbConnection::~TDbConnection() {
  FCheckpointer.reset();
  if (FDb) {
    FinalizeQueries();
    sqlite3_close_v2(FDb);
  }
  for (TDbQuery* q : FQueries) q->FConn = nullptr;
}

void TDbConnection::FinalizeQueries() {
  for (TDbQuery* q : FQueries) q->DropCache();
}

namespace {

void DbUpdateHook(void* aConn, int aOp, const char* /*aDb*/, const char* aTable,
                  sqlite3_int64 aRowId) {
  auto& conn = *static_cast<TDbConnection*>(aConn);
  if (!conn.OnRowChange) return;
  const TDbRowOp op = aOp == SQLITE_INSERT   ? TDbRowOp::rowInsert
                      : aOp == SQLITE_DELETE ? TDbRowOp::rowDelete
                                             : TDbRowOp::rowUpdate;
  conn.OnRowChange(op, aTable ? std::string_view(aTable) : std::string_view(), aRowId);
}

void DbRollbackHook(void* aConn) {
  auto& conn = *static_cast<TDbConnection*>(aConn);
  if (conn.OnUndo) conn.OnUndo();
}

}  // namespace

void TDbConnection::Connect() {
  if (FDb) return;
  FDb = Noting(this, [&] { return OpenCurrentFormat(FParams); });
  ++FGeneration;
  if (FParams.CheckpointOnOwnThread && FParams.WalAutoCheckpointPages > 0 &&
      !IsMemory(FParams.Database) && FParams.JournalMode == "WAL")
    FCheckpointer = std::make_unique<TDbLogCheckpointer>(FParams, FDb);
  sqlite3_update_hook(FDb, &DbUpdateHook, this);
  sqlite3_rollback_hook(FDb, &DbRollbackHook, this);
  // A copy: the handler may clear or replace itself while it runs.
  const auto handler = AfterConnect;
  if (handler) handler(*this);
}

void TDbConnection::Disconnect() {
  if (!FDb) return;
  // Finalize the queries' statements first: a connection closed with
  // statements still open stays open as a zombie, keeping the file (and its
  // log) open while a restore moves it away.
  FinalizeQueries();
  // Its connection closes first: the writer's close, the file's last, then
  // checkpoints the whole log and removes it.
  FCheckpointer.reset();
  sqlite3_close_v2(FDb);
  FDb = nullptr;
  ++FGeneration;
}

void TDbConnection::NoteFailure(int aCode) const {
  const std::optional<TDbFault> fault = DbFaultOf(aCode);
  if (!fault) return;
  const auto handler = OnFault;
  if (handler) handler(*fault);
}

sqlite3* TDbConnection::RequireHandle() const {
  if (!FDb) throw EDbError(SQLITE_MISUSE, "SQLConnection not connected!");
  return FDb;
}

void TDbConnection::ExecScript(std::string_view aSql) {
  Noting(this, [&] { ExecPlain(RequireHandle(), std::string(aSql)); });
}

void TDbConnection::StartTransaction() {
  Noting(this, [&] { ExecPlain(RequireHandle(), "BEGIN IMMEDIATE;"); });
}
void TDbConnection::Commit() {
  Noting(this, [&] { ExecPlain(RequireHandle(), "COMMIT;"); });
}
void TDbConnection::Rollback() {
  ExecPlain(RequireHandle(), "ROLLBACK;");
}
bool TDbConnection::InTransaction() const {
  return FDb && sqlite3_get_autocommit(FDb) == 0;
}
std::int64_t TDbConnection::LastInsertRowId() const {
  return sqlite3_last_insert_rowid(RequireHandle());
}

TDbTransaction::TDbTransaction(TDbConnection& aConn)
    : FConn(aConn), FNested(aConn.InTransaction()) {
  if (FNested)
    FConn.ExecScript("SAVEPOINT vorel_nested;");
  else
    FConn.StartTransaction();
}

TDbTransaction::~TDbTransaction() {
  if (FDone) return;
  try {
    if (!FConn.InTransaction()) return;
    if (FNested) {
      // SQLite's rollback hook is not called for a savepoint.
      if (FConn.OnUndo) FConn.OnUndo();
      FConn.ExecScript("ROLLBACK TO vorel_nested; RELEASE vorel_nested;");
    } else {
      FConn.Rollback();
    }
  } catch (...) {  // a failed rollback leaves SQLite's own rollback on close
  }
}

void TDbTransaction::Commit() {
  if (FNested)
    FConn.ExecScript("RELEASE vorel_nested;");
  else
    FConn.Commit();
  FDone = true;
}

// --- TDbField ----------------------------------------------------------------

std::string TDbField::AsString() const {
  if (const auto* s = std::get_if<std::string>(FValue)) return *s;
  if (const auto* r = std::get_if<TDbTextRef>(FValue)) return std::string(r->Text);
  if (const auto* i = std::get_if<std::int64_t>(FValue)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(FValue)) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", *d);
    return buf;
  }
  if (const auto* t = std::get_if<TDbDate>(FValue)) return DbDateToText(t->Value);
  return {};
}

std::string_view TDbField::AsTextView() const {
  if (const auto* s = std::get_if<std::string>(FValue)) return *s;
  if (const auto* r = std::get_if<TDbTextRef>(FValue)) return r->Text;
  return {};
}

std::int64_t TDbField::AsLargeInt() const {
  if (const auto* i = std::get_if<std::int64_t>(FValue)) return *i;
  if (const auto* d = std::get_if<double>(FValue)) return static_cast<std::int64_t>(*d);
  if (const auto* s = std::get_if<std::string>(FValue)) {
    try {
      std::size_t used = 0;
      const long long v = std::stoll(*s, &used);
      return v;
    } catch (const std::exception&) {
      throw EDbError(SQLITE_MISMATCH, "not an integer: " + *s);
    }
  }
  return 0;
}

TDbDateTime TDbField::AsDateTime() const {
  if (const auto* d = std::get_if<double>(FValue)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(FValue)) return static_cast<double>(*i);
  if (const auto* s = std::get_if<std::string>(FValue)) {
    if (s->empty()) return 0;
    return DbTextToDate(*s);
  }
  return 0;
}

// --- TDbQuery ------------------------------------------------------------------

void TDbQuery::SetSQL(std::string aSql) {
  Close();
  FSql = std::move(aSql);
  FParams.clear();
  FArrayParams.clear();
}

void TDbQuery::SetParam(const std::string& aName, TDbValue aValue) {
  FParams[aName] = std::move(aValue);
}

void TDbQuery::SetArrayParam(const std::string& aName, std::vector<TDbValue> aValues) {
  FArrayParams[aName] = std::move(aValues);
}

void TDbQuery::Close() {
  FColumns.clear();
  FRows.clear();
  FRow = 0;
  FActive = false;
}

TDbQuery::TDbQuery(TDbConnection& aConn) : FConn(&aConn) {
  FConn->FQueries.push_back(this);
}

TDbQuery::~TDbQuery() {
  if (!FConn) return;
  DropCache();
  auto& qs = FConn->FQueries;
  qs.erase(std::remove(qs.begin(), qs.end(), this), qs.end());
}

void TDbQuery::DropCache() {
  for (TCachedStatement& c : FCache) sqlite3_finalize(c.Stmt);
  FCache.clear();
}

TDbConnection& TDbQuery::Conn() const {
  if (!FConn) throw EDbError(SQLITE_MISUSE, "query without connection");
  return *FConn;
}

sqlite3_stmt* TDbQuery::CachedStatement() {
  sqlite3* db = Conn().RequireHandle();
  if (FCacheGeneration != FConn->Generation()) {
    DropCache();
    FCacheGeneration = FConn->Generation();
  }
  for (auto it = FCache.begin(); it != FCache.end(); ++it) {
    if (it->Sql != FSql) continue;
    sqlite3_stmt* stmt = it->Stmt;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    std::rotate(FCache.begin(), it, it + 1);
    return stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db, FSql.c_str(), static_cast<int>(FSql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) Fail(db, rc, "prepare");
  const bool single =
      stmt && std::string_view(tail).find_first_not_of(" \t\r\n;") == std::string_view::npos;
  if (!single) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  if (FCache.size() >= kStatementCacheSize) {
    sqlite3_finalize(FCache.back().Stmt);
    FCache.pop_back();
  }
  FCache.insert(FCache.begin(), TCachedStatement{FSql, stmt});
  return stmt;
}

void TDbQuery::StepStatement(sqlite3_stmt* stmt, bool aCollect,
                             const std::map<std::string, TDbValue>& aParams) {
  sqlite3* db = Conn().RequireHandle();
  // Texts bound where they lie are let go of however the run ends.
  struct TUnbind {
    sqlite3_stmt* s;
    bool refs = false;
    ~TUnbind() {
      if (refs) sqlite3_clear_bindings(s);
    }
  } unbind{stmt};
  unbind.refs = BindAll(db, stmt, aParams);
  const int cols = sqlite3_column_count(stmt);
  if (aCollect && cols > 0) {
    FColumns.clear();
    FRows.clear();
    for (int c = 0; c < cols; ++c) FColumns.emplace_back(sqlite3_column_name(stmt, c));
  }
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      sqlite3_reset(stmt);
      Fail(db, rc, "step");
    }
    if (!aCollect) continue;
    std::vector<TDbValue> row;
    row.reserve(static_cast<std::size_t>(cols));
    for (int c = 0; c < cols; ++c) row.push_back(TDbRowView(stmt).Value(c));
    FRows.push_back(std::move(row));
  }
  FRowsAffected = sqlite3_changes(db);
  // Ends the statement's read transaction now rather than at its next use.
  sqlite3_reset(stmt);
}

void TDbQuery::Run(bool aCollect, const std::map<std::string, TDbValue>& aParams) {
  if (sqlite3_stmt* stmt = CachedStatement()) {
    StepStatement(stmt, aCollect, aParams);
    return;
  }
  ForEachStatement(Conn().RequireHandle(), FSql,
                   [&](sqlite3_stmt* stmt) { StepStatement(stmt, aCollect, aParams); });
}

void TDbQuery::Open() {
  Close();
  Noting(FConn, [&] { Run(true, FParams); });
  FActive = true;
}

std::size_t TDbQuery::OpenEach(const std::function<bool(const TDbRowView&)>& aRow) {
  return Noting(FConn, [&] { return OpenEachRow(aRow); });
}

std::size_t TDbQuery::OpenEachRow(const std::function<bool(const TDbRowView&)>& aRow) {
  Close();
  sqlite3_stmt* stmt = CachedStatement();
  if (!stmt) throw EDbError(SQLITE_MISUSE, "OpenEach runs one statement: " + FSql);
  sqlite3* db = Conn().RequireHandle();
  // Ends the statement's read transaction however the walk ends.
  struct TReset {
    sqlite3_stmt* s;
    ~TReset() { sqlite3_reset(s); }
  } reset{stmt};
  BindAll(db, stmt, FParams);
  std::size_t rows = 0;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) Fail(db, rc, "step");
    ++rows;
    if (!aRow(TDbRowView(stmt))) break;
  }
  return rows;
}

// --- TDbRowView ----------------------------------------------------------------

int TDbRowView::Column(std::string_view aName) const {
  const std::string name(aName);
  for (int c = 0, n = sqlite3_column_count(FStmt); c < n; ++c) {
    if (sqlite3_stricmp(sqlite3_column_name(FStmt, c), name.c_str()) == 0) return c;
  }
  throw EDbError(SQLITE_RANGE, "Field '" + name + "' not found");
}

TDbValue TDbRowView::Value(int aColumn) const {
  switch (sqlite3_column_type(FStmt, aColumn)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(FStmt, aColumn));
    case SQLITE_FLOAT:
      return sqlite3_column_double(FStmt, aColumn);
    case SQLITE_NULL:
      return TDbNull{};
    default:
      return std::string(Text(aColumn));
  }
}

std::string_view TDbRowView::Text(int aColumn) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, aColumn));
  if (!text) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(FStmt, aColumn))};
}

void TDbQuery::ExecSQL() {
  Close();
  Noting(FConn, [&] { Run(false, FParams); });
}

void TDbQuery::Execute(std::size_t aArraySize) {
  Noting(FConn, [&] { ExecuteRows(aArraySize); });
}

void TDbQuery::ExecuteRows(std::size_t aArraySize) {
  Close();
  if (aArraySize == 0) return;
  for (const auto& [name, values] : FArrayParams) {
    if (values.size() < aArraySize) {
      throw EDbError(SQLITE_RANGE, "array parameter " + name + " has too few rows");
    }
  }
  // One prepared statement for all rows, inside one transaction (or inside
  // the caller's), so that N rows cost one commit.
  sqlite3* db = Conn().RequireHandle();
  const bool own = !Conn().InTransaction();
  if (own) Conn().StartTransaction();
  try {
    ForEachStatement(db, FSql, [&](sqlite3_stmt* stmt) {
      std::map<std::string, TDbValue> row = FParams;
      for (std::size_t i = 0; i < aArraySize; ++i) {
        for (const auto& [name, values] : FArrayParams) row[name] = values[i];
        BindAll(db, stmt, row);
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(db, rc, "step");
        sqlite3_reset(stmt);
      }
    });
    if (own) Conn().Commit();
  } catch (...) {
    if (own && Conn().InTransaction()) Conn().Rollback();
    throw;
  }
}

TDbField TDbQuery::FieldByName(const std::string& aName) const {
  if (Eof()) throw EDbError(SQLITE_RANGE, "no current row");
  for (std::size_t c = 0; c < FColumns.size(); ++c) {
    if (sqlite3_stricmp(FColumns[c].c_str(), aName.c_str()) == 0) return TDbField(&FRows[FRow][c]);
  }
  throw EDbError(SQLITE_RANGE, "Field '" + aName + "' not found");
}

// --- Backup --------------------------------------------------------------------

namespace {

std::string PragmaText(sqlite3* aDb, const char* aPragma) {
  sqlite3_stmt* raw = nullptr;
  const std::string sql = std::string("PRAGMA ") + aPragma;
  const int rc = sqlite3_prepare_v2(aDb, sql.c_str(), -1, &raw, nullptr);
  if (rc != SQLITE_OK) Fail(aDb, rc, sql);
  StmtPtr stmt(raw);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) Fail(aDb, sqlite3_errcode(aDb), sql);
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
  return text ? text : "";
}

std::string QuoteName(const std::string& aName) {
  std::string out = "\"";
  for (char c : aName) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

bool StartsWithNoCase(const std::string& aText, std::string_view aHead) {
  return aText.size() >= aHead.size() &&
         sqlite3_strnicmp(aText.c_str(), aHead.data(), static_cast<int>(aHead.size())) == 0;
}

// Copies the rows of one table, rowids included, with values as stored
// (text is read and written as UTF-8, whatever each file's encoding).
void CopyRows(sqlite3* aFrom, sqlite3* aTo, const std::string& aTable) {
  sqlite3_stmt* raw = nullptr;
  const std::string select = "SELECT rowid, * FROM " + QuoteName(aTable);
  int rc = sqlite3_prepare_v2(aFrom, select.c_str(), -1, &raw, nullptr);
  if (rc != SQLITE_OK) Fail(aFrom, rc, "copy " + aTable);
  StmtPtr src(raw);
  const int cols = sqlite3_column_count(src.get());
  std::string names = "rowid";
  std::string marks = "?";
  for (int c = 1; c < cols; ++c) {
    names += ", " + QuoteName(sqlite3_column_name(src.get(), c));
    marks += ", ?";
  }
  const std::string insert =
      "INSERT INTO " + QuoteName(aTable) + " (" + names + ") VALUES (" + marks + ")";
  rc = sqlite3_prepare_v2(aTo, insert.c_str(), -1, &raw, nullptr);
  if (rc != SQLITE_OK) Fail(aTo, rc, "copy " + aTable);
  StmtPtr dst(raw);
  while ((rc = sqlite3_step(src.get())) == SQLITE_ROW) {
    for (int c = 0; c < cols; ++c) {
      int brc = SQLITE_OK;
      switch (sqlite3_column_type(src.get(), c)) {
        case SQLITE_INTEGER:
          brc = sqlite3_bind_int64(dst.get(), c + 1, sqlite3_column_int64(src.get(), c));
          break;
        case SQLITE_FLOAT:
          brc = sqlite3_bind_double(dst.get(), c + 1, sqlite3_column_double(src.get(), c));
          break;
        case SQLITE_TEXT: {
          const unsigned char* text = sqlite3_column_text(src.get(), c);
          brc = sqlite3_bind_text(dst.get(), c + 1, reinterpret_cast<const char*>(text),
                                  sqlite3_column_bytes(src.get(), c), SQLITE_TRANSIENT);
          break;
        }
        case SQLITE_BLOB:
          brc = sqlite3_bind_blob(dst.get(), c + 1, sqlite3_column_blob(src.get(), c),
                                  sqlite3_column_bytes(src.get(), c), SQLITE_TRANSIENT);
          break;
        default:
          brc = sqlite3_bind_null(dst.get(), c + 1);
      }
      if (brc != SQLITE_OK) Fail(aTo, brc, "copy " + aTable);
    }
    if (sqlite3_step(dst.get()) != SQLITE_DONE) Fail(aTo, sqlite3_errcode(aTo), "copy " + aTable);
    sqlite3_reset(dst.get());
  }
  if (rc != SQLITE_DONE) Fail(aFrom, rc, "copy " + aTable);
}

}  // namespace

void DbBackup(TDbConnection& aSource, const TDbConnectionParams& aDest, bool aWaitForLocks) {
  sqlite3* src = aSource.RequireHandle();
  TDbConnectionParams destParams = aDest;
  destParams.JournalMode.clear();  // the copy brings the source's header
  sqlite3* dst = OpenCurrentFormat(destParams);
  HandleCloser closer{dst};
  // The backup copies pages verbatim: a page size or encoding that differs
  // would end as an unreadable copy (or a failed step part-way).
  const std::string srcPage = PragmaText(src, "page_size");
  const std::string dstPage = PragmaText(dst, "page_size");
  const std::string srcEnc = PragmaText(src, "encoding");
  const std::string dstEnc = PragmaText(dst, "encoding");
  if (srcPage != dstPage || srcEnc != dstEnc) {
    throw EDbError(SQLITE_MISMATCH, "backup: the files differ in page size or encoding (" +
                                        srcPage + " " + srcEnc + ", " + dstPage + " " + dstEnc +
                                        ")");
  }
  sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
  if (!backup) Fail(dst, sqlite3_errcode(dst), "backup");
  // Waiting for locks: up to 200 rounds of 25 ms (5 s) while another
  // connection writes the source.
  int rc = SQLITE_OK;
  for (int busyRounds = 0;; ++busyRounds) {
    rc = sqlite3_backup_step(backup, -1);
    const bool busy = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
    if (!busy || !aWaitForLocks || busyRounds >= 200) break;
    sqlite3_sleep(25);
  }
  const int finish = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) Fail(dst, rc, "backup step");
  if (finish != SQLITE_OK) Fail(dst, finish, "backup finish");
}

void DbCopyInto(const TDbConnectionParams& aSource, const TDbConnectionParams& aDest) {
  if (IsMemory(aDest.Database) || std::filesystem::exists(aDest.Database)) {
    throw EDbError(SQLITE_CANTOPEN, "copy: " + aDest.Database + " exists");
  }
  try {
    sqlite3* from = OpenKeyed(aSource);
    HandleCloser fromCloser{from};
    sqlite3* to = OpenKeyed(aDest);
    HandleCloser toCloser{to};
    struct Entry {
      std::string type, name, sql;
    };
    std::vector<Entry> entries;
    {
      sqlite3_stmt* raw = nullptr;
      const int rc = sqlite3_prepare_v2(
          from, "SELECT type, name, sql FROM sqlite_master WHERE sql NOT NULL ORDER BY rowid", -1,
          &raw, nullptr);
      if (rc != SQLITE_OK) Fail(from, rc, "copy");
      StmtPtr stmt(raw);
      while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        Entry e;
        for (int c = 0; c < 3; ++c) {
          const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), c));
          (c == 0 ? e.type : c == 1 ? e.name : e.sql) = t ? t : "";
        }
        entries.push_back(std::move(e));
      }
    }
    // A virtual table makes its own shadow tables ("<name>_content" ...):
    // they are filled through it, not copied.
    std::vector<std::string> virtualTables;
    for (const Entry& e : entries) {
      if (StartsWithNoCase(e.sql, "CREATE VIRTUAL TABLE")) virtualTables.push_back(e.name + "_");
    }
    const auto isShadow = [&](const std::string& aName) {
      return std::any_of(virtualTables.begin(), virtualTables.end(),
                         [&](const std::string& v) { return aName.rfind(v, 0) == 0; });
    };
    ExecPlain(to, "BEGIN;");
    ExecPlain(to, "PRAGMA user_version = " + PragmaText(from, "user_version") + ";");
    // Definitions in the order they were made (tables before the views and
    // triggers on them; the triggers are INSTEAD OF triggers on a view, so
    // copying table rows fires none of them).
    for (const Entry& e : entries) {
      if (StartsWithNoCase(e.name, "sqlite_") || isShadow(e.name)) continue;
      ExecPlain(to, e.sql + ";");
    }
    for (const Entry& e : entries) {
      if (e.type != "table" || isShadow(e.name) || e.name == "sqlite_stat1") continue;
      CopyRows(from, to, e.name);
    }
    ExecPlain(to, "COMMIT;");
  } catch (...) {
    RemoveDbFiles(aDest.Database);
    throw;
  }
}

bool DbIsOlderFormat(const TDbConnectionParams& aParams) {
  if (!IsEncrypted(aParams) || IsMemory(aParams.Database)) return false;
  std::error_code ec;
  if (std::filesystem::file_size(aParams.Database, ec) == 0 || ec) return false;
  TDbConnectionParams older = aParams;
  older.PageSize = kDbLegacyPageSize;
  older.JournalMode.clear();
  try {
    HandleCloser probe{OpenKeyed(older)};
    return true;
  } catch (const EDbError&) {
    return false;
  }
}

bool DbSyncLogToDisk(const std::string& aDatabase) {
  if (aDatabase.empty() || IsMemory(aDatabase)) return true;
  const std::string log = aDatabase + "-wal";
  // Any descriptor of the file syncs its data: the one SQLite writes through
  // stays SQLite's.
  const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;
  const bool synced = ::fdatasync(fd) == 0;
  ::close(fd);
  return synced;
}

std::string DbLibVersion() {
  return sqlite3_libversion();
}

}  // namespace talk
