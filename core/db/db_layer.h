// A small layer over SQLite (SQLCipher) for the local database: connections
// with page encryption, queries with named parameters and materialised
// results, multi-statement scripts, array binding, transactions and the
// online backup.
//
// Pages are encrypted with AES-128-CBC: every connection keys itself with
// sqlite3_key and issues PRAGMA cipher and PRAGMA cipher_page_size before its
// first read, because SQLCipher 3.x defaults to AES-256 and 1 KiB pages and a
// connection that skipped either pragma would read the file as garbage.
//
// File format: 4 KiB cipher pages (SQLite's own default page size) and UTF-8
// text. Every cipher page pays a random IV, cipher and HMAC set-up; with
// 1 KiB pages a 4 KiB write paid it four times. Text goes in and out of the
// layer as UTF-8 whatever the file holds, so the file's encoding is ours to
// choose; UTF-8 halves the bytes of the ASCII-heavy rows. Files of earlier
// builds (1 KiB cipher pages, UTF-16 text) are converted when they are opened
// (see TDbConnection::Connect). No other program reads these files.
//

// Date-times are stored as text "yyyy-mm-dd hh:nn:ss.zzz" (local time), so
// that comparing and ordering by a date column is chronological.
//
// Not thread-safe: the owner serialises every use of a connection and its
// queries (the database manager holds its lock around each operation).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/time/date_time.h"

struct sqlite3;
struct sqlite3_stmt;

namespace talk {

using TDbDateTime = vorel::TDateTime;

// The page size of every file the layer makes, and that of earlier builds'
// encrypted files (SQLCipher 3's default cipher page size).
inline constexpr int kDbPageSize = 4096;
inline constexpr int kDbLegacyPageSize = 1024;
// 64 MiB: the working set of a busy account's message index and recent rooms
// fits; a sync of hundreds of thousands of messages stays within it.
inline constexpr std::int64_t kDbCacheBytes = std::int64_t{64} << 20;

class TDbQuery;

// What a statement did to a row (TDbConnection::OnRowChange).
enum class TDbRowOp { rowInsert, rowUpdate, rowDelete };

// What a failed statement says of the store (TDbConnection::OnFault):
// dbfDamaged, a page of the file does not read ("database disk image is
// malformed", "file is not a database"); dbfFull, the disk (or the file's
// page limit) has no room for a write.
enum class TDbFault { dbfDamaged, dbfFull };

// The fault an error code means, if any (extended codes included).
std::optional<TDbFault> DbFaultOf(int aCode);
// Errors after which the store takes no write until something outside the
// program changes (the disk, the file): a fault above, an I/O error, no
// memory, a read-only or locked file. A row's own failure (a duplicate key,
// a bad value) is not one of them.
bool DbIsStoreFailure(int aCode);

class EDbError : public std::runtime_error {
 public:
  EDbError(int aCode, const std::string& aText) : std::runtime_error(aText), FCode(aCode) {}
  int Code() const { return FCode; }

 private:
  int FCode;
};

// A date-time parameter; stored as its "yyyy-mm-dd hh:nn:ss.zzz" text.
struct TDbDate {
  TDbDateTime Value = 0;
};
struct TDbNull {};
// A text parameter bound where it lies, not copied: it must stay as it is
// until the statement it is bound to has run (ExecSQL returned).
struct TDbTextRef {
  std::string_view Text;
};

using TDbValue = std::variant<TDbNull, std::int64_t, double, std::string, TDbDate, TDbTextRef>;
// (name without ':', value) pairs for one execution.
using TDbParamList = std::initializer_list<std::pair<const char*, TDbValue>>;

// The stored text form, "yyyy-mm-dd hh:nn:ss.zzz".
std::string DbDateToText(TDbDateTime aValue);
// Throws EDbError on a short text or a field out of range.
TDbDateTime DbTextToDate(std::string_view aText);

struct TDbConnectionParams {
  std::string Database;  // file path, or ":memory:"
  std::string Password;  // page key; empty for an unencrypted database
  std::string Cipher = "aes-128-cbc";
  // Bytes per page. Encrypted: the cipher page size, which must match the
  // one the file was written with. Plain: the page size of a new file.
  int PageSize = kDbPageSize;
  bool CreateUtf16 = false;  // text encoding of a newly created file
  // The page cache's budget in bytes, not in pages: 200,000 pages, the old
  // setting, would let the cache of 4 KiB pages grow to 800 MB.
  std::int64_t CacheBytes = kDbCacheBytes;
  std::string JournalMode = "WAL";
  // FULL: a commit returns only once its log frames are on disk, so a sync
  // position written after a commit never runs ahead of the stored messages.
  std::string Synchronous = "FULL";
  std::string TempStore = "MEMORY";
  // Log pages after which a commit copies the log into the file (a
  // checkpoint, with a disk sync of each), and the log file's size limit in
  // pages once a checkpoint emptied it; 0 keeps SQLite's 1,000 and no limit.
  int WalAutoCheckpointPages = 0;
  // With WalAutoCheckpointPages, a file database in WAL mode: the
  // checkpoints run on a thread of the connection's own, through a second
  // connection to the same file, so that the thread that commits neither
  // copies the log nor waits for the disk's syncs. Only when the log has
  // grown to kOwnThreadLogLimit times that many pages (that thread lags behind a
  // writer that never pauses, so the log cannot start again from its
  // beginning) does a commit checkpoint itself, and the log starts again.
  bool CheckpointOnOwnThread = false;
  static constexpr int kOwnThreadLogLimit = 4;
  int BusyTimeoutMs = 5000;
  // A file written with kDbLegacyPageSize cipher pages by an earlier build is
  // converted to the current format when opened (true) or refused (false);
  // either way a line is logged.
  bool ConvertOlderFormat = true;
};

class TDbConnection {
 public:
  explicit TDbConnection(TDbConnectionParams aParams = {});
  ~TDbConnection();
  TDbConnection(const TDbConnection&) = delete;
  TDbConnection& operator=(const TDbConnection&) = delete;

  TDbConnectionParams& Params() { return FParams; }
  const TDbConnectionParams& Params() const { return FParams; }

  // Opens the file (creating it when missing), keys it, sets the connection
  // pragmas, then calls AfterConnect. A wrong key or a file that is not a
  // database fails here, on the first statement that reads the file. A file
  // of an earlier build's format is first converted (or refused) as
  // Params().ConvertOlderFormat says.
  void Connect();
  void Disconnect();
  bool Connected() const { return FDb != nullptr; }

  // Runs every statement of a text, one after the other; no parameters.
  void ExecScript(std::string_view aSql);

  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const;
  // Rowid of the last row this connection inserted.
  std::int64_t LastInsertRowId() const;

  std::function<void(TDbConnection&)> AfterConnect;

  // For a cache of query results that must notice the changes made through
  // this connection. Set before Connect (they stay over reconnects); they
  // run inside the statement, on its thread, and must not use the
  // connection.
  //
  // OnRowChange: a row inserted, updated or deleted in a table with rowids
  // by a statement, triggers' statements included (SQLite's update hook).
  // SQLite does not report the rows that a REPLACE removes, the rows of a
  // DELETE without WHERE on a table without triggers (it empties the table
  // at once), nor schema changes.
  std::function<void(TDbRowOp aOp, std::string_view aTable, std::int64_t aRowId)> OnRowChange;
  // OnUndo: changes may have been undone without OnRowChange: a transaction
  // rolled back (asked for or forced by an error), or a nested
  // TDbTransaction rolled back to its savepoint. A ROLLBACK TO run as a
  // statement of its own is not reported.
  std::function<void()> OnUndo;
  // OnFault: a statement, a commit or the connect failed with an error that
  // DbFaultOf names (for every such error, so maybe more than once for one
  // failure). Set before Connect; it runs on the statement's thread before
  // the error is thrown and must not use the connection.
  std::function<void(TDbFault aFault)> OnFault;
  // Calls OnFault when aCode names a fault.
  void NoteFailure(int aCode) const;

  sqlite3* Handle() const { return FDb; }
  // Throws EDbError when not connected.
  sqlite3* RequireHandle() const;
  // Changes at every connect and disconnect; a query's prepared statement
  // belongs to one generation.
  unsigned Generation() const { return FGeneration; }

 private:
  friend class TDbQuery;
  void FinalizeQueries();

  TDbConnectionParams FParams;
  std::vector<TDbQuery*> FQueries;  // queries bound to this connection
  sqlite3* FDb = nullptr;
  unsigned FGeneration = 0;
  // Params().CheckpointOnOwnThread while connected; stopped before FDb closes.
  std::unique_ptr<class TDbLogCheckpointer> FCheckpointer;
};

// A transaction for a scope: commits on Commit(), rolls back otherwise.
// Begun inside another transaction it is a savepoint of that one: its
// Commit() keeps its changes for the outer commit (durable only then), and
// without Commit() only its own changes are undone.
class TDbTransaction {
 public:
  explicit TDbTransaction(TDbConnection& aConn);
  ~TDbTransaction();
  TDbTransaction(const TDbTransaction&) = delete;
  TDbTransaction& operator=(const TDbTransaction&) = delete;
  void Commit();

 private:
  TDbConnection& FConn;
  bool FNested = false;
  bool FDone = false;
};

class TDbField {
 public:
  explicit TDbField(const TDbValue* aValue) : FValue(aValue) {}
  std::string AsString() const;
  // A text value in place (valid until the query moves on); empty for
  // values that are not text.
  std::string_view AsTextView() const;
  std::int64_t AsLargeInt() const;
  int AsInteger() const { return static_cast<int>(AsLargeInt()); }
  // The zero date for NULL or an empty text; throws on unreadable text.
  TDbDateTime AsDateTime() const;

 private:
  const TDbValue* FValue;
};

// One result row while it is stepped (TDbQuery::OpenEach): values are read
// from the statement in place and are valid until the next row.
class TDbRowView {
 public:
  // The index of a column; throws EDbError for a name the result lacks.
  int Column(std::string_view aName) const;
  // The column's value as Open() keeps it.
  TDbValue Value(int aColumn) const;
  // A text column in place; empty for NULL.
  std::string_view Text(int aColumn) const;

 private:
  friend class TDbQuery;
  explicit TDbRowView(sqlite3_stmt* aStmt) : FStmt(aStmt) {}
  sqlite3_stmt* FStmt;
};

// A statement text with named parameters (":name"); each statement of a
// multi-statement text takes the parameters it names; a new text starts with
// none. Open() reads the whole result into memory, so the connection is free
// for other statements while the rows are walked.
class TDbQuery {
 public:
  explicit TDbQuery(TDbConnection& aConn);
  ~TDbQuery();
  TDbQuery(const TDbQuery&) = delete;
  TDbQuery& operator=(const TDbQuery&) = delete;

  void SetSQL(std::string aSql);
  const std::string& SQL() const { return FSql; }

  void SetParam(const std::string& aName, TDbValue aValue);  // name without ':'

  // Array binding: row i of every added column is bound for execution i.
  // Execute(n) runs the text n times in one transaction.
  void SetArrayParam(const std::string& aName, std::vector<TDbValue> aValues);

  void Open();
  // Runs a single-statement text and hands each row to aRow as it is
  // stepped, keeping nothing: a page read this way copies only what it
  // uses. aRow returns false to stop. Returns the rows handed over; the
  // query is closed afterwards.
  std::size_t OpenEach(const std::function<bool(const TDbRowView&)>& aRow);
  void ExecSQL();
  void Execute(std::size_t aArraySize);
  void Close();

  bool Active() const { return FActive; }
  bool Eof() const { return FRow >= FRows.size(); }
  void Next() { ++FRow; }
  // Throws EDbError for a name the result lacks.
  TDbField FieldByName(const std::string& aName) const;
  const std::vector<std::string>& FieldNames() const { return FColumns; }
  int RowsAffected() const { return FRowsAffected; }

 private:
  friend class TDbConnection;
  void Run(bool aCollect, const std::map<std::string, TDbValue>& aParams);
  std::size_t OpenEachRow(const std::function<bool(const TDbRowView&)>& aRow);
  void ExecuteRows(std::size_t aArraySize);
  void StepStatement(sqlite3_stmt* aStmt, bool aCollect,
                     const std::map<std::string, TDbValue>& aParams);
  // The prepared statement of a single-statement text, kept while the
  // connection stays: the operations run the same texts over and over, and
  // preparing one that goes through the message view and its triggers costs
  // more than running it. A query runs many texts in turn (an operation
  // often runs three or four), so the last kStatementCacheSize texts keep
  // theirs, the most recently used first.
  sqlite3_stmt* CachedStatement();
  void DropCache();
  TDbConnection& Conn() const;

  static constexpr std::size_t kStatementCacheSize = 24;
  struct TCachedStatement {
    std::string Sql;
    sqlite3_stmt* Stmt = nullptr;
  };

  TDbConnection* FConn;
  std::vector<TCachedStatement> FCache;  // every one prepared on FCacheGeneration
  unsigned FCacheGeneration = 0;
  std::string FSql;
  std::map<std::string, TDbValue> FParams;
  std::map<std::string, std::vector<TDbValue>> FArrayParams;
  std::vector<std::string> FColumns;
  std::vector<std::vector<TDbValue>> FRows;
  std::size_t FRow = 0;
  bool FActive = false;
  int FRowsAffected = 0;
};

// Copies the whole database of aSource into the file of aDest (opened here
// with aDest's key and cipher). When aWaitForLocks is false a busy source
// fails at once instead of waiting. The online backup copies pages as they
// are, so both files must have the same page size and text encoding; when
// they differ it throws EDbError before anything is copied.
void DbBackup(TDbConnection& aSource, const TDbConnectionParams& aDest, bool aWaitForLocks);

// Copies every table, index, view and trigger of aSource, row by row, into
// the new file aDest (which must not exist): the way from one page size or
// text encoding to another. Throws EDbError; aDest is removed on failure.
void DbCopyInto(const TDbConnectionParams& aSource, const TDbConnectionParams& aDest);

// Whether aFile opens under aParams's key only with earlier builds' page size
// (false for a missing file, an unencrypted one, or a wrong key).
bool DbIsOlderFormat(const TDbConnectionParams& aParams);

// Version of the linked SQLite library ("3.15.2" for SQLCipher 3.4.1).
std::string DbLibVersion();

// Puts the write-ahead log of the database file aDatabase on disk: every
// commit made before the call then survives a power loss too. A database in
// WAL mode with synchronous NORMAL commits without waiting for the disk (a
// killed process loses nothing: the log is in the system's cache) and syncs
// the log only when it checkpoints. True for an in-memory database and when
// there is no log (its pages are in the file, synced by the checkpoint that
// removed it); false when the log could not be synced.
[[nodiscard]] bool DbSyncLogToDisk(const std::string& aDatabase);

}  // namespace talk
