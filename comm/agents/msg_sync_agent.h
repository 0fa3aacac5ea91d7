// The message sync agent: fetches the private ("im") and common ("al")
// message tables from "/talkex/requestmsgsync", page by page while the server
// says "moremsg", keeping each table's last 64-bit sequence (its position) in
// memory and in the per-account "msgsync.ini".
//
// The worker posts a request's first page itself (a notification's sync is
// most often that one page). When the server has more, the request runs as a
// small pipeline: a fetcher thread posts the next page queries (each from the
// position the page before reached) while the worker stores what has arrived;
// when private pages are prepared before they are stored, a thread of their
// own prepares each page while the fetcher already waits for the next one.
// Both threads are the worker's and serve its next request too. The worker
// hands every page that has arrived, up to about 1,000 messages, to the parser
// in one list (the database stores it in one transaction), and only when the
// parser answers that the list is committed do the positions move past it.
// "msgsync.ini" gets them on a thread of its own, at most every
// TMsgSyncLimits::PositionWriteEvery (and at deactivation), each time after
// FOnMakeDurable has put the commits before it on disk: the database's
// commits themselves do not wait for the disk, so the file never names a
// position whose messages a power loss could take back. A crash or a database
// error anywhere makes the next sync fetch the uncommitted (or not yet
// written) pages again, and the database drops what it already holds by
// message id. A request that fails part-way (a page without a reply, or
// pages the database did not take) is queued again and runs from the stored
// positions when the worker's rest after the failure ends: a long catch-up
// does not wait for the next notification to go on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/agents/agent.h"

namespace talk {

// Base of the parser objects that a sync status owns across the pages of one
// request (the message and profile parsers live in higher layers).
class TSyncParserObject {
 public:
  virtual ~TSyncParserObject() = default;
};

// One page of a sync request, as both sync workers post it.
struct TSyncPage {
  enum TOutcome { spNoQuery, spNoReply, spInvalid, spReply };
  std::optional<TJson> Qry;
  std::optional<TJson> Reply;
  int Result = -1;       // "result"
  bool MoreMsg = false;  // "moremsg" is JSON true
};
// Posts aQry and reads the reply's "result" and "moremsg"; logs the
// failures under aWorkerName.
TSyncPage::TOutcome PostSyncPage(TAgentRestClient& aClient, std::optional<TJson> aQry,
                                 const std::string& aWorkerName, TSyncPage& aPage);
// The same for a reply already in aPage (none: no reply).
TSyncPage::TOutcome ReadSyncReply(const std::string& aWorkerName, TSyncPage& aPage);

class TMsgSyncAgtStatus : public TAgtReqStatus {
 public:
  using TAgtReqStatus::TAgtReqStatus;
  std::unique_ptr<TSyncParserObject> ParserObj;
  // The positions after the last page of the request that was committed
  // (the positions before the request when none was); never ahead of what
  // the database holds.
  int64_t LastPrivSeq = -1;
  int64_t LastCommSeq = -1;
  bool IsRestoreSyncMode = false;
  // Messages of the request above TMsgSyncLimits::MsgBytes, stored as a
  // note that says so (kTooLargeMsgBody).
  int TooLargeMsgs = 0;
  // Messages of the request that could not be read (invalid text, nested
  // past the bound), stored as a note that says so (kUnreadableMsgBody).
  int UnreadableMsgs = 0;
  // The private table's request got everything up to the server's end (its
  // last page said no "moremsg") and stored all of it.
  bool ReachedEnd = false;
  // The request's "result" 2 put a table's position back to its start
  // (TClientMsgSyncAgent::RewindLastSeq); LastPrivSeq and LastCommSeq are
  // the positions after that. Whatever recorded the positions before (the
  // account's sign-in positions, the daily backup's) is lowered with them.
  bool PositionsRewound = false;
};

// How far the pipeline of one sync request runs ahead and how much goes into
// one commit: 1,000 messages a commit pay a commit's fixed cost once per ten
// pages of 100. A message
// takes about 1 KiB as a JSON document, so a request holds about 2 MiB: the
// list being stored and the pages fetched ahead of it.
//
// A page is read as it arrives and never held whole (a buggy or hostile
// peer's page of a hundred 1 MB messages once blocked the box for good): its
// messages go on in parts of about a batch's weight in text (a page of
// ordinary messages stays one part), and the position moves past the page
// once its last part is stored. Messages are counted by weight: one
// per message, or one per KiB of its text when that is more, so that large
// messages take their room in the batch and in what is fetched ahead.
struct TMsgSyncLimits {
  // Messages handed to the parser in one list (one transaction): the pages
  // (or parts of a page) that have arrived, whole, up to this weight; a
  // heavier one goes alone.
  size_t BatchMessages = 1000;
  // Messages fetched but not yet taken by the store; the fetcher waits for
  // the store beyond this. A page without messages counts as one.
  size_t AheadMessages = 1000;
  // The position file is written at most once in this long, across
  // requests: after a commit or at a request's end once this long has passed
  // since the last write, else when it has passed and the worker is idle.
  // The positions in memory move after every commit; the file only lags
  // (each write syncs the database's log to disk and replaces the file, a
  // discard of the old one's blocks on this disk: once per notification's
  // sync, a steady stream paid both per message), and a kill in between only
  // makes the next sync fetch up to this long's messages again. Zero: after
  // every commit and at every request's end.
  std::chrono::milliseconds PositionWriteEvery{250};
  // The largest message taken, in bytes of its JSON text. A larger one is
  // not held: it is stored as a note that says it was too large
  // (kTooLargeMsgBody), under what of it fits a small bound (its id,
  // sender, room and date), so that the sync goes on past it.
  size_t MsgBytes = TRestClient::cSyncPageReplyBytes;
};

// The body of the note that stands for a message above
// TMsgSyncLimits::MsgBytes ("the message was too large to receive").
inline constexpr const char* kTooLargeMsgBody = "메시지가 너무 커서 받지 못했습니다.";
// The note that stands for a message above the bound: the message's
// envelope fields among aKept (what fitted of it) with a text body saying
// so; nothing without an id to store it under.
std::optional<TJson> MakeTooLargeMsg(const TJson& aKept);
// The body of the note that stands for a message of a sync page that could
// not be read ("the message could not be read and is not shown"): its text
// is no valid UTF-8 or holds a lone surrogate escape, or it nests deeper
// than vorel::kJsonDepthBound. Skipped, it no longer stops the box.
inline constexpr const char* kUnreadableMsgBody = "메시지를 읽을 수 없어 표시하지 못했습니다.";
// The note for such a message, from the members of it that read alone
// (ReadableMembers): nothing unless they name a message ("mcmd"), its id and
// its room ("rmid" or "to"); the page then only logs where it was.
std::optional<TJson> MakeUnreadableMsg(const TJson& aReadable);

// A private sync that requestSync queued (see there).
class TMsgSyncAskData : public TAgtReqData {
 public:
  using TAgtReqData::TAgtReqData;
};

class TClientMsgSyncAgent : public TClientBaseAgent {
 public:
  // Private pages on the worker (the messages of one or more pages, in page
  // order); true once they are committed (a killed process keeps them; the
  // disk has them after FOnMakeDurable).
  using TSyncIMMsgParsingNotify =
      std::function<bool(TMsgSyncAgtStatus& aStatusObj, TJson& aJsonArr)>;
  // Optional, with FOnSyncIMPreparedParse: each private page's messages, one
  // page at a time in page order as the pages arrive (a request's first page
  // on the worker, the pages after it on a thread of the fetcher) (the user's
  // own messages to secret rooms already removed); what it returns goes to
  // FOnSyncIMPreparedParse in place of the messages. It must not touch what
  // the worker's parser holds. aTexts: each message's text as it came, in
  // list order, where that text is the message's compact text (what
  // writing the parsed message gives, JsonTextIsCompactForm), else empty;
  // the preparer may move them out, so that a message stored as it came is
  // not written anew.
  using TSyncIMMsgPrepareNotify = std::function<std::unique_ptr<TSyncParserObject>(
      TJson& aJsonArr, std::vector<std::string>& aTexts, bool aIsRestoreSync)>;
  // The prepared pages (one or more, in page order) on the worker; true once
  // they are committed, as above.
  using TSyncIMPreparedParsingNotify = std::function<bool(
      TMsgSyncAgtStatus& aStatusObj, std::vector<std::unique_ptr<TSyncParserObject>>& aPages)>;
  // Common pages (one or more, in page order) on the main thread.
  using TSyncALMsgParsingNotify = std::function<void(TJson& aJsonArr)>;
  // Puts every commit made before the call on disk; false when it could not
  // (the file is then not written). Called before each write of the file,
  // on the thread that writes it.
  using TMakeDurableNotify = std::function<bool()>;

  static constexpr const char* kSection = "MsgSyncAgent";

  TClientMsgSyncAgent(const std::string& aHostAddr, int aHostPort, const std::string& aUri);
  // Stops the worker, then writes both positions.
  ~TClientMsgSyncAgent() override;

  // aValue is the per-account folder with its trailing separator.
  void setSettingFilePath(const std::string& Value) { FSettingFilePath = Value + "msgsync.ini"; }
  const std::string& SettingFilePath() const { return FSettingFilePath; }

  // "im" or "al"; at most one request per table waits in the queue. A
  // private sync asked for while every ask before it is covered by a sync
  // that ended after it (the newest page posted after the ask, nothing
  // more on the server, everything stored) is dropped when its turn comes:
  // a notification that arrives during a sync is most often for a message
  // that sync already fetched, and its own sync would find nothing.
  void requestSync(const std::string& aTableType);
  // The request record of a sync of "im" or "al" (null for another table);
  // takes the restore mode for "im".
  std::unique_ptr<TAgtReqData> MakeSyncRequest(const std::string& aTableType);
  void RequestMsg(std::unique_ptr<TAgtReqData> aData) { Request(std::move(aData)); }

  // Only forward; written to the file at once while active, unless on a
  // public device (before activation the destructor writes it).
  void SetLastPrivSeq(int64_t Value);
  void SetLastCommSeq(int64_t Value);
  // The one move back. The server's position of "im" or "al" (aValue, not
  // negative) below ours is where its box ends, not where our unseen
  // messages begin: the box was renumbered (the server lost its messages or
  // went back to a backup), and every entry it holds may be new to us. The
  // table's position becomes -1 (no position) and is written at once; the
  // caller syncs the table from its start, "im" in restore mode (this
  // session's own messages applied too), and the position then takes each
  // page's "seq" from there. The database drops what it stores already (by
  // message id), and only what it newly stores is summarised. False
  // (nothing changed) when aValue is not below ours.
  bool RewindLastSeq(const std::string& aTable, int64_t aValue);
  // Forward as SetLastPrivSeq / SetLastCommSeq, in memory only: the file
  // gets it with the next WriteMovedSeqs (or at deactivation). For
  // positions whose messages are committed.
  void MoveLastPrivSeq(int64_t Value);
  void MoveLastCommSeq(int64_t Value);
  // Writes the positions that moved since they were last written (one write
  // of the file for both, after FOnMakeDurable); nothing when none did,
  // before activation or on a public device.
  void WriteMovedSeqs();
  // Some position moved since the file was last written.
  bool SeqsMoved() const { return FPrivSeqMoved.load() || FCommSeqMoved.load(); }
  int64_t LastPrivSeq() const { return FLastPrivSeq.load(); }
  int64_t LastCommSeq() const { return FLastCommSeq.load(); }
  // The positions loaded at activation came from a restore ("RestoreMode"):
  // the session then keeps them, whatever the login's positions say.
  bool PositionsRestored() const { return FPositionsRestored.load(); }
  void loadLastSeq();
  void storeLastSeq();

  bool DoIMParse(TMsgSyncAgtStatus& aStatusObj, TJson& aJsonArr);
  // False when the main thread did not run the handler (the worker stops).
  bool DoALParse(TJson& aJsonArr);

  // The query of the next page, from the request and the positions as they
  // are now; nothing when the request has no "notitype".
  std::optional<TJson> MakeSyncQry(const TJson& aJson, bool aIsIMRestoreSync) const;
  // The same from given positions (the fetcher's, ahead of the stored ones).
  std::optional<TJson> MakeSyncQry(const TJson& aJson, bool aIsIMRestoreSync, int64_t aPrivSeq,
                                   int64_t aCommSeq) const;
  // Removes the user's own "wr" messages to secret rooms from a page (and
  // their texts from aTexts, the page's texts in list order, when given).
  void decSecretMsgs(TJson& aJsonArray, std::vector<std::string>* aTexts = nullptr) const;

  TSyncIMMsgParsingNotify FOnSyncIMMsgParse;
  // Both set: private pages are prepared on the fetcher and parsed by
  // FOnSyncIMPreparedParse (FOnSyncIMMsgParse is not called).
  TSyncIMMsgPrepareNotify FOnSyncIMMsgPrepare;
  TSyncIMPreparedParsingNotify FOnSyncIMPreparedParse;
  TSyncALMsgParsingNotify FOnSyncALMsgParse;
  // Unset: the parsers' commits are durable by themselves.
  TMakeDurableNotify FOnMakeDurable;
  bool FIsPubDev = false;
  // Set on the main thread (a restore, a sign-in behind us) and by the
  // worker (a server behind us); taken once by the next private sync.
  std::atomic<bool> FIsRestoreMode{false};
  std::atomic<bool> FPositionsRestored{false};
  // Read when a request starts.
  TMsgSyncLimits FSyncLimits;

 protected:
  void DoActivate() override { loadLastSeq(); }
  std::unique_ptr<TAgentWorkThread> CreateWorkThread() override;

 private:
  friend class TMsgSyncThread;
  void WriteSeq(const char* aKey, int64_t aValue, const char* aOperation,
                bool aEvenInactive = false);
  // FOnMakeDurable, logged under aOperation when it fails.
  bool MakeDurable(const char* aOperation);
  // WriteMovedSeqs once the worker has stopped (the agent is no longer
  // active then).
  void WriteMovedSeqsAtStop();
  // A sync of the table from the position as it is now, queued ahead of
  // every waiting request, "im" in restore mode (after RewindLastSeq, on
  // the worker).
  void RequestSyncAtHead(const std::string& aTableType);

  // Private syncs asked for with requestSync, and how many of those asks
  // the newest complete sync covered (see requestSync).
  std::atomic<uint64_t> FImAsks{0};
  std::atomic<uint64_t> FImAsksCovered{0};
  std::atomic<int64_t> FLastPrivSeq{-1};
  std::atomic<int64_t> FLastCommSeq{-1};
  // Moved since the file last got them.
  std::atomic<bool> FPrivSeqMoved{false};
  std::atomic<bool> FCommSeqMoved{false};
  std::string FSettingFilePath;
  std::mutex FSettingFileLock;
};

}  // namespace talk
