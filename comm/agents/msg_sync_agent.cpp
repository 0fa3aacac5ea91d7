#include "comm/agents/msg_sync_agent.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "comm/agents/sync_page_sink.h"
#include "comm/protocol/talk_ids.h"
#include "comm/transport/json_key.h"
#include "foundation/runtime/logger.h"
#include "foundation/text/ini_file.h"

namespace talk {

namespace {

void Log(vorel::TLoggingLevel aLevel, const std::string& aText) {
  vorel::AddLog(aLevel, aText);
}

constexpr const char* kClassName = "TClientMsgSyncAgent";

// A 64-bit number from a reply field, or nothing.
std::optional<int64_t> SeqOf(const TJson& aJson) {
  auto it = aJson.find("seq");
  if (it == aJson.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

int64_t ParseSeq(const std::string& aText) {
  try {
    size_t used = 0;
    const long long v = std::stoll(aText, &used, 10);
    return used == aText.size() ? v : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace

TSyncPage::TOutcome PostSyncPage(TAgentRestClient& aClient, std::optional<TJson> aQry,
                                 const std::string& aWorkerName, TSyncPage& aPage) {
  aPage.Qry = std::move(aQry);
  if (!aPage.Qry) {
    Log(vorel::lolWarn, "MakeSyncQry failure");
    return TSyncPage::spNoQuery;
  }
  aPage.Reply = aClient.Request(*aPage.Qry);
  return ReadSyncReply(aWorkerName, aPage);
}

TSyncPage::TOutcome ReadSyncReply(const std::string& aWorkerName, TSyncPage& aPage) {
  if (!aPage.Reply) {
    Log(vorel::lolInfo, aWorkerName + ".ProcessQ failure.");
    return TSyncPage::spNoReply;
  }
  const TJson& reply = *aPage.Reply;
  auto res = reply.is_object() ? reply.find("result") : reply.end();
  if (!reply.is_object() || res == reply.end()) {
    Log(vorel::lolError, aWorkerName + ".ProcessQ / Invalid Return JSON");
    return TSyncPage::spInvalid;
  }
  aPage.Result = res->is_number_integer() ? res->get<int>() : -1;
  auto more = reply.find("moremsg");
  aPage.MoreMsg = more != reply.end() && more->is_boolean() && more->get<bool>();
  return TSyncPage::spReply;
}

namespace {

// The hand-over between the fetcher and the store of one request. The
// fetcher pushes every answer in order and finishes; the store takes what has
// arrived and closes the pipe when it stops early, which ends the fetcher at
// its next page.
class TMsgSyncPipe {
 public:
  explicit TMsgSyncPipe(const TMsgSyncLimits& aLimits)
      : FBatch(std::max<size_t>(1, aLimits.BatchMessages)),
        FAhead(std::max<size_t>(1, aLimits.AheadMessages)) {}

  // Waits while the store is FAhead messages behind; false (the item
  // dropped) once the pipe is closed.
  bool Push(TMsgSyncFetched aItem) {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FClosed || FWeight < FAhead; });
    if (FClosed) return false;
    FWeight += aItem.Weight;
    FItems.push_back(std::move(aItem));
    FChanged.notify_all();
    return true;
  }
  // The fetcher posts nothing more.
  void Finish() {
    std::lock_guard lock(FLock);
    FFinished = true;
    FChanged.notify_all();
  }
  void Close() {
    std::lock_guard lock(FLock);
    FClosed = true;
    FChanged.notify_all();
  }
  bool Closed() const {
    std::lock_guard lock(FLock);
    return FClosed;
  }
  // Waits for what comes next: the pages that have arrived, whole, up to
  // FBatch messages (at least one page), or the one answer that ends the
  // request. False when the fetcher has finished and everything was taken.
  bool PopBatch(std::vector<TMsgSyncFetched>& aOut) {
    aOut.clear();
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return !FItems.empty() || FFinished; });
    if (FItems.empty()) return false;
    size_t taken = 0;
    const bool pages = FItems.front().IsPage();
    while (!FItems.empty()) {
      TMsgSyncFetched& next = FItems.front();
      if (!aOut.empty() && (!pages || !next.IsPage() || taken + next.Weight > FBatch)) break;
      taken += next.Weight;
      aOut.push_back(std::move(next));
      FItems.pop_front();
    }
    FWeight -= taken;
    FChanged.notify_all();
    return true;
  }
  // The store is done with aItems (left empty): the thread that made them
  // takes them back with TakeDone and frees them. A thread that frees
  // another's memory waits on that heap's lock, and the store, the busiest
  // thread of a catch-up, did so for every page it stored.
  void GiveBack(std::vector<TMsgSyncFetched>& aItems) {
    std::lock_guard lock(FLock);
    for (TMsgSyncFetched& item : aItems) FDone.push_back(std::move(item));
    aItems.clear();
  }
  std::vector<TMsgSyncFetched> TakeDone() {
    std::lock_guard lock(FLock);
    return std::exchange(FDone, {});
  }

 private:
  const size_t FBatch;
  const size_t FAhead;
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TMsgSyncFetched> FItems;
  std::vector<TMsgSyncFetched> FDone;  // given back by the store
  size_t FWeight = 0;                  // of FItems
  bool FFinished = false;
  bool FClosed = false;
};

}  // namespace

// A thread that runs one job at a time for the sync worker and is kept for
// the worker's next request: a stream of single messages makes one request
// each, and a thread started per request cost each message a thread start
// (and a fresh heap arena to grow). Started with the first job; stopped and
// joined by its owner, the worker, after the worker's own thread ended.
class TMsgSyncJobThread {
 public:
  TMsgSyncJobThread() = default;
  TMsgSyncJobThread(const TMsgSyncJobThread&) = delete;
  TMsgSyncJobThread& operator=(const TMsgSyncJobThread&) = delete;
  ~TMsgSyncJobThread() {
    {
      std::lock_guard lock(FLock);
      FQuit = true;
      FChanged.notify_all();
    }
    vorel::JoinOwnedThread(FThread);
  }
  // Runs aJob on the thread; the job before it must have ended (Wait).
  void Start(std::function<void()> aJob) {
    std::lock_guard lock(FLock);
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
    FJob = std::move(aJob);
    FBusy = true;
    FChanged.notify_all();
  }
  // Runs aJob unless the job before it is still running (false).
  bool TryStart(std::function<void()>& aJob) {
    {
      std::lock_guard lock(FLock);
      if (FBusy) return false;
    }
    Start(std::move(aJob));
    return true;
  }
  // Until the job started last has returned (at once when there is none).
  void Wait() {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return !FBusy; });
  }

 private:
  void Run() {
    std::unique_lock lock(FLock);
    for (;;) {
      FChanged.wait(lock, [&] { return FQuit || FJob; });
      if (!FJob) return;
      std::function<void()> job = std::move(FJob);
      FJob = nullptr;
      lock.unlock();
      try {
        job();
      } catch (const std::exception& e) {
        Log(vorel::lolError, std::string("TMsgSyncThread job / Exception : ") + e.what());
      }
      // What the job captured goes before its end is told.
      job = nullptr;
      lock.lock();
      FBusy = false;
      FChanged.notify_all();
    }
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  std::function<void()> FJob;
  bool FBusy = false;
  bool FQuit = false;
  std::thread FThread;  // last: started once the rest is made
};

namespace {

// Between the fetcher and the pipe when private pages are prepared: the
// fetcher hands each answer over and posts the next query at once, while
// the worker's preparing thread prepares the answers, one at a time in the
// order they came, and pushes them into the pipe. At most two answers wait
// for it.
class TMsgSyncPrepareStage {
 public:
  using TPrepare = std::function<void(TMsgSyncFetched&)>;
  TMsgSyncPrepareStage(TMsgSyncPipe& aPipe, TPrepare aPrepare, TMsgSyncJobThread& aThread)
      : FPipe(aPipe), FPrepare(std::move(aPrepare)), FThread(aThread) {
    FThread.Start([this] { Run(); });
  }
  ~TMsgSyncPrepareStage() {
    Finish();
    FThread.Wait();
  }
  // Waits while two answers wait; false (the answer dropped) once the pipe
  // took no more or preparing failed.
  bool Push(TMsgSyncFetched aItem) {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FStopped || FItems.size() < 2; });
    if (FStopped) return false;
    FItems.push_back(std::move(aItem));
    FChanged.notify_all();
    return true;
  }
  // Nothing more comes; what waits is still prepared and pushed.
  void Finish() {
    std::lock_guard lock(FLock);
    FFinished = true;
    FChanged.notify_all();
  }

 private:
  void Run() {
    for (;;) {
      TMsgSyncFetched item;
      {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [&] { return FStopped || FFinished || !FItems.empty(); });
        if (FStopped || FItems.empty()) return;
        item = std::move(FItems.front());
        FItems.pop_front();
        FChanged.notify_all();
      }
      // What the store gave back, freed here, where it was prepared.
      FPipe.TakeDone();
      bool pushed = false;
      try {
        FPrepare(item);
        pushed = FPipe.Push(std::move(item));
      } catch (const std::exception& e) {
        Log(vorel::lolError, std::string("TMsgSyncThread.PreparePage / Exception : ") + e.what());
      }
      if (!pushed) {
        std::lock_guard lock(FLock);
        FStopped = true;
        FItems.clear();
        FChanged.notify_all();
        return;
      }
    }
  }

  TMsgSyncPipe& FPipe;
  const TPrepare FPrepare;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TMsgSyncFetched> FItems;
  bool FFinished = false;
  bool FStopped = false;
  TMsgSyncJobThread& FThread;
};

}  // namespace

class TMsgSyncThread : public TAgentWorkThread {
 public:
  explicit TMsgSyncThread(TClientMsgSyncAgent& aOwner)
      : TAgentWorkThread(aOwner),
        FAgent(aOwner),
        FPositionWriteEvery(aOwner.FSyncLimits.PositionWriteEvery) {}
  // The worker's thread ends first: no job runs after that. Then the
  // positions that moved since the file's last write are written.
  ~TMsgSyncThread() override {
    Stop();
    FPositionWriter.Wait();
    FAgent.WriteMovedSeqsAtStop();
  }

 protected:
  uint8_t ProcessQ() override;
  // Idle with positions the file lacks: until their write is due.
  std::chrono::milliseconds IdleWait() override;

 private:
  // Posts one page query from aPriv / aComm and moves them past its reply.
  // The parts of a large page go to aOnPart as they arrive (false stops
  // the page); the item returned is the page's end.
  TMsgSyncFetched FetchPage(const TAgtReqData& aReq, int64_t& aPriv, int64_t& aComm,
                            const std::function<bool(TMsgSyncFetched)>& aOnPart);
  // The fetcher's body: posts the page queries after the first, each from
  // the position the page before reached, until the server says no more, an
  // answer ends the request, the store closes the pipe or the worker is told
  // to stop.
  void FetchPages(const TAgtReqData& aReq, TMsgSyncPipe& aPipe, int64_t aPriv, int64_t aComm);
  // On the fetcher: a private page's list, without the user's own secret
  // room messages, handed to the agent's preparer.
  void PrepareIMPage(TMsgSyncFetched& aItem, const TAgtReqData& aReq);
  // Hands the pages' messages to their parser in one list, then moves the
  // position past them (and writes the file when its turn has come); false
  // when they were not stored (the request stops, the position stays).
  bool doMsgSync(std::vector<TMsgSyncFetched>& aPages,
                 std::unique_ptr<TMsgSyncAgtStatus>& aStatusObj, const TAgtReqData& aReq);
  // A "result" 2's "seq": forward, or back to the table's start when it is
  // below ours (true).
  bool UpdateSyncNo(const std::string& aTable, const TJson& aSyncJson);
  // A request that failed part-way goes back into the queue, to be run from
  // the stored positions once the worker's rest after the failure ends.
  void QueueAgain(const TAgtReqData& aFailed);
  std::unique_ptr<TMsgSyncAgtStatus> NewStatus(const TAgtReqData& aReq) const;
  // Writes the positions that moved when the file's turn has come (see
  // TMsgSyncLimits): on the position writer, or here when every commit
  // writes.
  void WritePositionsWhenDue();

  TClientMsgSyncAgent& FAgent;
  // The agent's limits, read when a request starts.
  TMsgSyncLimits FLimits;
  // The fetcher, and the thread that prepares private pages beside it; both
  // kept from one request to the next.
  TMsgSyncJobThread FFetcher;
  TMsgSyncJobThread FPreparer;
  // Writes the position file (the database's log to disk first) beside the
  // worker, which meanwhile takes the next notification's sync.
  TMsgSyncJobThread FPositionWriter;
  // When the last write of the file began (see TMsgSyncLimits); read at a
  // request's start.
  std::chrono::milliseconds FPositionWriteEvery{0};
  std::optional<std::chrono::steady_clock::time_point> FLastPositionWrite;
};

void TMsgSyncThread::WritePositionsWhenDue() {
  if (!FAgent.SeqsMoved()) return;
  if (FPositionWriteEvery.count() <= 0) {
    FAgent.WriteMovedSeqs();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (FLastPositionWrite && now - *FLastPositionWrite < FPositionWriteEvery) return;
  std::function<void()> job = [this] { FAgent.WriteMovedSeqs(); };
  // A write still under way (a slow disk) leaves these positions to the
  // next turn.
  FPositionWriter.TryStart(job);
  FLastPositionWrite = now;
}

std::chrono::milliseconds TMsgSyncThread::IdleWait() {
  // Writing at every commit, a write that failed waits for the next commit
  // or the stop.
  if (!FAgent.SeqsMoved() || FPositionWriteEvery.count() <= 0) return vorel::kInfinite;
  if (!FLastPositionWrite) return std::chrono::milliseconds(1);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      *FLastPositionWrite + FPositionWriteEvery - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

std::unique_ptr<TMsgSyncAgtStatus> TMsgSyncThread::NewStatus(const TAgtReqData& aReq) const {
  auto s = std::make_unique<TMsgSyncAgtStatus>(&aReq);
  s->LastPrivSeq = FAgent.LastPrivSeq();
  s->LastCommSeq = FAgent.LastCommSeq();
  s->IsRestoreSyncMode = aReq.FIsSyncModeForRestore;
  return s;
}

TMsgSyncFetched TMsgSyncThread::FetchPage(const TAgtReqData& aReq, int64_t& aPriv, int64_t& aComm,
                                          const std::function<bool(TMsgSyncFetched)>& aOnPart) {
  TMsgSyncFetched item;
  item.AsksBefore = FAgent.FImAsks.load();
  item.Page.Qry = FAgent.MakeSyncQry(aReq.FRequestJson, aReq.FIsSyncModeForRestore, aPriv, aComm);
  if (!item.Page.Qry) {
    Log(vorel::lolWarn, "MakeSyncQry failure");
    item.Outcome = TSyncPage::spNoQuery;
    return item;
  }
  // The texts serve the private pages' preparer.
  const bool keepTexts = FAgent.FOnSyncIMMsgPrepare && FAgent.FOnSyncIMPreparedParse &&
                         item.Page.Qry->value("tbl", "") == "im";
  TSyncPageSink sink(*item.Page.Qry, FLimits, aOnPart, keepTexts);
  switch (FpRestClient.RequestStreamed(*item.Page.Qry, sink)) {
    case TAgentRestClient::TStreamedResult::srReply:
      item.Page.Reply = std::move(sink.Reply());
      item.Texts = std::move(sink.Texts());
      item.Weight = sink.LastWeight();
      item.TooLarge = sink.LastTooLarge();
      item.Unreadable = sink.LastUnreadable();
      break;
    case TAgentRestClient::TStreamedResult::srUnauthorized:
      item.Page.Reply = TJson{{"result", TAgentRestClient::cUnauthorizedResult}};
      break;
    case TAgentRestClient::TStreamedResult::srNoReply:
      break;
  }
  item.Outcome = ReadSyncReply("TMsgSyncThread", item.Page);
  if (item.IsPage()) {
    if (const std::optional<int64_t> seq = SeqOf(*item.Page.Reply)) {
      const TJson& tbl = item.Page.Qry->at("tbl");
      if (tbl == "im")
        aPriv = std::max(aPriv, *seq);
      else if (tbl == "al")
        aComm = std::max(aComm, *seq);
    }
  }
  return item;
}

void TMsgSyncThread::FetchPages(const TAgtReqData& aReq, TMsgSyncPipe& aPipe, int64_t aPriv,
                                int64_t aComm) {
  try {
    // The fetcher's own positions: ahead of the stored ones by what waits
    // in the pipe or in the store, and only forward, as the stored ones.
    std::optional<TMsgSyncPrepareStage> stage;
    if (FAgent.FOnSyncIMMsgPrepare && FAgent.FOnSyncIMPreparedParse)
      stage.emplace(
          aPipe,
          [this, &aReq](TMsgSyncFetched& aItem) {
            if (aItem.IsPage()) PrepareIMPage(aItem, aReq);
          },
          FPreparer);
    // A large page's parts go the way of the pages, as they arrive.
    const std::function<bool(TMsgSyncFetched)> onPart = [&](TMsgSyncFetched aPart) {
      if (Exiting()) return false;
      return stage ? stage->Push(std::move(aPart)) : aPipe.Push(std::move(aPart));
    };
    bool more = true;
    while (more && !Exiting() && !aPipe.Closed()) {
      // Without a preparer, what the store gave back is freed here.
      if (!stage) aPipe.TakeDone();
      TMsgSyncFetched item = FetchPage(aReq, aPriv, aComm, onPart);
      more = item.IsPage() && item.Page.MoreMsg;
      if (!(stage ? stage->Push(std::move(item)) : aPipe.Push(std::move(item)))) break;
    }
    // What the stage holds goes into the pipe before the pipe is finished.
    stage.reset();
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string("TMsgSyncThread.FetchPages / Exception : ") + e.what());
  }
  aPipe.Finish();
}

void TMsgSyncThread::PrepareIMPage(TMsgSyncFetched& aItem, const TAgtReqData& aReq) {
  if (aItem.Page.Qry->at("tbl") != "im") return;
  TJson& reply = *aItem.Page.Reply;
  auto it = reply.find("msglist");
  if (it == reply.end() || !it->is_array()) return;
  std::vector<std::string>& texts = aItem.Texts;
  if (texts.size() != it->size()) texts.clear();
  FAgent.decSecretMsgs(*it, &texts);
  texts.resize(it->size());
  aItem.Prepared = FAgent.FOnSyncIMMsgPrepare(*it, texts, aReq.FIsSyncModeForRestore);
  // The messages are in the prepared page now.
  reply.erase(it);
}

uint8_t TMsgSyncThread::ProcessQ() {
  std::unique_ptr<TAgtReqData> req = FpReqMsgQ.Pop();
  if (!req) {
    // Idle: positions whose write was not due at the last commit.
    WritePositionsWhenDue();
    return 0;
  }
  if (dynamic_cast<const TMsgSyncAskData*>(req.get()) &&
      FAgent.FImAsks.load() <= FAgent.FImAsksCovered.load())
    return 1;  // every ask is covered: the sync would find nothing new
  uint8_t answer = 2;
  FLimits = FAgent.FSyncLimits;
  FPositionWriteEvery = FLimits.PositionWriteEvery;
  // A page without a reply, or pages the database did not take.
  bool failed = false;
  bool reachedEnd = false;
  std::unique_ptr<TMsgSyncAgtStatus> status;
  {
    TMsgSyncPipe pipe(FLimits);
    try {
      // The first page is fetched (and prepared) here: most requests are a
      // notification's one page, which then costs no hand-over between
      // threads. Only when the server has more does the fetcher take over,
      // so that the next page is on the wire while this thread stores the
      // ones before it; the REST client is the fetcher's alone until it ends.
      int64_t priv = FAgent.LastPrivSeq();
      int64_t comm = FAgent.LastCommSeq();
      const bool prepare = FAgent.FOnSyncIMMsgPrepare && FAgent.FOnSyncIMPreparedParse;
      // The parts of a large first page are stored here as they arrive
      // (prepared here too): this thread is the store, and the pipe is not
      // read while the page is.
      const std::function<bool(TMsgSyncFetched)> storePart = [&](TMsgSyncFetched aPart) {
        if (Exiting()) return false;
        if (prepare) PrepareIMPage(aPart, *req);
        std::vector<TMsgSyncFetched> part;
        part.push_back(std::move(aPart));
        if (doMsgSync(part, status, *req)) return !Exiting();
        answer = 2;
        failed = true;
        return false;
      };
      TMsgSyncFetched firstPage = FetchPage(*req, priv, comm, storePart);
      const bool more = firstPage.IsPage() && firstPage.Page.MoreMsg;
      if (firstPage.IsPage() && prepare) PrepareIMPage(firstPage, *req);
      pipe.Push(std::move(firstPage));
      if (more && !Exiting())
        FFetcher.Start([this, &req, &pipe, priv, comm] { FetchPages(*req, pipe, priv, comm); });
      else
        pipe.Finish();
      std::vector<TMsgSyncFetched> batch;
      while (!Exiting() && pipe.PopBatch(batch)) {
        for (const TMsgSyncFetched& item : batch) {
          if (item.Outcome == TSyncPage::spNoReply) {
            answer = 2;
            failed = true;
          } else if (item.Outcome != TSyncPage::spNoQuery) {
            answer = 1;
          }
        }
        TMsgSyncFetched& first = batch.front();
        if (first.IsPage()) {
          const TMsgSyncFetched& last = batch.back();
          const bool complete = last.IsPage() && !last.Partial && !last.Page.MoreMsg &&
                                last.Page.Qry->at("tbl") == "im";
          const uint64_t asks = last.AsksBefore;
          const bool stored = doMsgSync(batch, status, *req);
          pipe.GiveBack(batch);
          if (!stored) {
            answer = 2;
            failed = true;
            break;
          }
          // Nothing more on the server when the last query went out, and
          // all of it stored: the asks before that query are covered.
          if (complete && asks > FAgent.FImAsksCovered.load()) FAgent.FImAsksCovered.store(asks);
          reachedEnd = reachedEnd || complete;
          continue;
        }
        if (first.Outcome == TSyncPage::spReply) {
          // Every page before this answer is committed by now. The status
          // is made before a "result" 2 moves the position: it carries the
          // positions of the last page committed, never the server's skip
          // ahead; a move back to a table's start it carries, so that what
          // recorded the positions before is lowered with them.
          if (!status) status = NewStatus(*req);
          status->FWorkErrCode = first.Page.Result;
          if (first.Page.Result == 2 &&
              UpdateSyncNo(first.Page.Qry->at("tbl").get<std::string>(), *first.Page.Reply)) {
            status->PositionsRewound = true;
            status->LastPrivSeq = FAgent.LastPrivSeq();
            status->LastCommSeq = FAgent.LastCommSeq();
          }
        }
        break;
      }
    } catch (const std::exception& e) {
      Log(vorel::lolError, std::string("TMsgSyncThread.ProcessQ / Exception : ") + e.what());
    }
    // Pages fetched but not stored are dropped: the next sync asks for them
    // again from the stored position.
    pipe.Close();
    FFetcher.Wait();
  }
  // The request's last committed positions, when the file's turn has come
  // (with every commit writing: before its completion).
  WritePositionsWhenDue();
  // No status when no page carried a message list and no error code arose:
  // the carrier goes without one, unless the requester marked the request
  // (FReqTag) and so needs to tell its completion from others'.
  if (!status && req->FReqTag != 0) status = NewStatus(*req);
  if (status) status->ReachedEnd = reachedEnd && !failed;
  SendEvtMsg(std::make_unique<TSyncAgentMessage>(std::move(status), req->FIsIMSyncReq));
  if (failed && !Exiting()) QueueAgain(*req);
  return answer;
}

void TMsgSyncThread::QueueAgain(const TAgtReqData& aFailed) {
  // Queued without waking the worker: it takes the request when the rest
  // after a failure ends (or earlier, with the next request that wakes it).
  // A request of the table that is already queued stands instead.
  auto again = std::make_unique<TAgtReqData>(aFailed.FRequestJson);
  auto noti = aFailed.FRequestJson.find("notitype");
  const std::string table =
      noti != aFailed.FRequestJson.end() && noti->is_string() ? noti->get<std::string>() : "";
  if (table == "im")
    again->FRequestJson["seq"] = std::to_string(FAgent.LastPrivSeq());
  else if (table == "al")
    again->FRequestJson["seq"] = std::to_string(FAgent.LastCommSeq());
  again->FTalkID = aFailed.FTalkID;
  again->FSTID = aFailed.FSTID;
  again->FAuth = aFailed.FAuth;
  again->FAllowDuplication = aFailed.FAllowDuplication;
  again->FDuplicationType = aFailed.FDuplicationType;
  again->FIsIMSyncReq = aFailed.FIsIMSyncReq;
  again->FIsSyncModeForRestore = aFailed.FIsSyncModeForRestore;
  // The requester's mark stays with the request it made, whose result it
  // has had.
  Log(vorel::lolInfo, "TMsgSyncThread.ProcessQ / sync of " + table + " queued again");
  FpReqMsgQ.Push(std::move(again));
}

bool TMsgSyncThread::doMsgSync(std::vector<TMsgSyncFetched>& aPages,
                               std::unique_ptr<TMsgSyncAgtStatus>& aStatusObj,
                               const TAgtReqData& aReq) {
  const std::string table = aPages.front().Page.Qry->at("tbl").get<std::string>();
  // The pages' lists as one, in page order; the position is the furthest
  // "seq" among them (a page without one leaves it, a lower one never moves
  // it back).
  TJson list = TJson::array();
  std::vector<std::unique_ptr<TSyncParserObject>> prepared;
  std::vector<size_t> preparedAt;  // the pages' places in aPages
  bool hasList = false;
  std::optional<int64_t> seq;
  for (size_t i = 0; i < aPages.size(); ++i) {
    TMsgSyncFetched& item = aPages[i];
    TJson& reply = *item.Page.Reply;
    if (const std::optional<int64_t> s = SeqOf(reply); s && (!seq || *s > *seq)) seq = s;
    if (item.Prepared) {
      hasList = true;
      prepared.push_back(std::move(item.Prepared));
      preparedAt.push_back(i);
      continue;
    }
    auto it = reply.find("msglist");
    if (it == reply.end() || !it->is_array()) continue;
    hasList = true;
    if (table == "im") FAgent.decSecretMsgs(*it);
    for (TJson& m : *it) list.push_back(std::move(m));
  }
  if (table == "im" && hasList) {
    if (!aStatusObj) aStatusObj = NewStatus(aReq);
    const bool stored = prepared.empty() ? FAgent.DoIMParse(*aStatusObj, list)
                                         : FAgent.FOnSyncIMPreparedParse(*aStatusObj, prepared);
    // The prepared pages go back into their items, to be freed where they
    // were made (TMsgSyncPipe::GiveBack).
    for (size_t i = 0; i < prepared.size() && i < preparedAt.size(); ++i)
      aPages[preparedAt[i]].Prepared = std::move(prepared[i]);
    if (!stored) {
      Log(vorel::lolError, "TMsgSyncThread.doMsgSync / pages not stored; position kept");
      return false;
    }
  } else if (table == "al" && hasList) {
    if (!FAgent.DoALParse(list)) return false;
  }
  // Committed (or nothing to store): now, and only now, the position
  // moves; the file gets it when its turn has come.
  if (seq) {
    if (table == "im")
      FAgent.MoveLastPrivSeq(*seq);
    else if (table == "al")
      FAgent.MoveLastCommSeq(*seq);
    WritePositionsWhenDue();
  }
  if (aStatusObj) {
    aStatusObj->LastPrivSeq = FAgent.LastPrivSeq();
    aStatusObj->LastCommSeq = FAgent.LastCommSeq();
    for (const TMsgSyncFetched& item : aPages) {
      aStatusObj->TooLargeMsgs += item.TooLarge;
      aStatusObj->UnreadableMsgs += item.Unreadable;
    }
  }
  return true;
}

namespace {

// A note in place of a message: the message's envelope fields among aKept,
// with a text body of aBody; nothing without an id to store it under.
std::optional<TJson> MakeNoteMsg(const TJson& aKept, const char* aBody) {
  const auto id = aKept.find("id");
  if (!aKept.is_object() || id == aKept.end() || !id->is_string() ||
      id->get_ref<const std::string&>().empty())
    return std::nullopt;
  // The envelope as it came, in its order; whatever else it held (its body,
  // attachment, cipher mark) is not taken.
  static const char* const kEnvelope[] = {"mcmd", "id",  "from", "fromn", "stid", "to",
                                          "ton",  "ver", "scmd", "rmid",  "date", "rcnt"};
  TJson note = TJson::object();
  for (auto it = aKept.begin(); it != aKept.end(); ++it)
    for (const char* key : kEnvelope)
      if (it.key() == key) note[it.key()] = it.value();
  // A written message in its room, whatever it was: the user sees it there.
  note["scmd"] = "wr";
  note["type"] = "TEXT";
  note["body"] = aBody;
  return note;
}

}  // namespace

std::optional<TJson> MakeTooLargeMsg(const TJson& aKept) {
  return MakeNoteMsg(aKept, kTooLargeMsgBody);
}

std::optional<TJson> MakeUnreadableMsg(const TJson& aReadable) {
  // Only a room message: a command ("mcmd"), its id and its room.
  const auto text = [&](const char* aKey) {
    const auto it = aReadable.find(aKey);
    return it != aReadable.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
  };
  if (!aReadable.is_object() || !text("mcmd") || !(text("rmid") || text("to"))) return std::nullopt;
  return MakeNoteMsg(aReadable, kUnreadableMsgBody);
}

bool TMsgSyncThread::UpdateSyncNo(const std::string& aTable, const TJson& aSyncJson) {
  const std::optional<int64_t> seq = SeqOf(aSyncJson);
  if (!seq) return false;
  // Below ours, the server's position is where its renumbered box ends:
  // the table is synced again from its start at once, ahead of what waits.
  if (FAgent.RewindLastSeq(aTable, *seq)) {
    FAgent.RequestSyncAtHead(aTable);
    return true;
  }
  if (aTable == "im")
    FAgent.SetLastPrivSeq(*seq);
  else if (aTable == "al")
    FAgent.SetLastCommSeq(*seq);
  return false;
}

// ---------------------------------------------------------------------------

TClientMsgSyncAgent::TClientMsgSyncAgent(const std::string& aHostAddr, int aHostPort,
                                         const std::string& aUri)
    : TClientBaseAgent(aHostAddr, aHostPort, aUri) {
  // A page's reply has a limit of its own, above the small replies'.
  RestClient().SetMaxReplyBytes(TRestClient::cSyncPageReplyBytes);
}

TClientMsgSyncAgent::~TClientMsgSyncAgent() {
  SetActive(false);
  storeLastSeq();
}

std::unique_ptr<TAgentWorkThread> TClientMsgSyncAgent::CreateWorkThread() {
  return std::make_unique<TMsgSyncThread>(*this);
}

void TClientMsgSyncAgent::requestSync(const std::string& aTableType) {
  std::unique_ptr<TAgtReqData> req = MakeSyncRequest(aTableType);
  if (!req) return;
  if (aTableType == "im" && !req->FIsSyncModeForRestore) {
    // Counted before it is queued: a query that goes out after this sees
    // the message that the notification announced.
    FImAsks.fetch_add(1);
    auto ask = std::make_unique<TMsgSyncAskData>(std::move(req->FRequestJson));
    ask->FAllowDuplication = req->FAllowDuplication;
    ask->FDuplicationType = req->FDuplicationType;
    ask->FIsIMSyncReq = req->FIsIMSyncReq;
    req = std::move(ask);
  }
  RequestMsg(std::move(req));
}

std::unique_ptr<TAgtReqData> TClientMsgSyncAgent::MakeSyncRequest(const std::string& aTableType) {
  int64_t seq;
  if (aTableType == "im")
    seq = FLastPrivSeq;
  else if (aTableType == "al")
    seq = FLastCommSeq;
  else
    return nullptr;
  TJson j;
  j["notitype"] = aTableType;
  j["talkid"] = FTalkID;
  j["tbl"] = aTableType;
  j["seq"] = std::to_string(seq);
  auto req = std::make_unique<TAgtReqData>(std::move(j));
  req->FAllowDuplication = false;
  req->FDuplicationType = aTableType;
  req->FIsIMSyncReq = aTableType == "im";
  if (aTableType == "im" && FIsRestoreMode.exchange(false)) {
    Log(vorel::lolInfo, "TClientMsgSyncAgent.requestSync / Request RestoreMode");
    req->FIsSyncModeForRestore = true;
  }
  return req;
}

void TClientMsgSyncAgent::RequestSyncAtHead(const std::string& aTableType) {
  std::unique_ptr<TAgtReqData> req = MakeSyncRequest(aTableType);
  if (!req || !Active()) return;
  // Marked here, not through FIsRestoreMode, which a notification's sync on
  // the main thread could take first. Stamped as Request does; at the head,
  // so that a request of the table that already waits does not stand in
  // for it.
  if (aTableType == "im") req->FIsSyncModeForRestore = true;
  req->FTalkID = FTalkID;
  req->FSTID = FStID;
  req->FAuth = FRestClient->FOnAuthenticatorCallBack ? FRestClient->FOnAuthenticatorCallBack() : "";
  FReqQueue->PushAtHead(std::move(req));
  if (FWorkThread) FWorkThread->SendSig();
}

std::optional<TJson> TClientMsgSyncAgent::MakeSyncQry(const TJson& aJson,
                                                      bool aIsIMRestoreSync) const {
  return MakeSyncQry(aJson, aIsIMRestoreSync, FLastPrivSeq.load(), FLastCommSeq.load());
}

std::optional<TJson> TClientMsgSyncAgent::MakeSyncQry(const TJson& aJson, bool aIsIMRestoreSync,
                                                      int64_t aPrivSeq, int64_t aCommSeq) const {
  auto noti = aJson.find("notitype");
  if (noti == aJson.end() || !noti->is_string()) return std::nullopt;
  const std::string table = noti->get<std::string>();
  TJson q;
  q["talkid"] = FTalkID;
  q["tbl"] = table;
  if (table == "im")
    q["seq"] = aPrivSeq;
  else if (table == "al")
    q["seq"] = aCommSeq;
  if (aIsIMRestoreSync) q["restore"] = 1;
  q["ver"] = 2;
  return q;
}

void TClientMsgSyncAgent::decSecretMsgs(TJson& aJsonArray, std::vector<std::string>* aTexts) const {
  if (!aJsonArray.is_array()) return;
  if (aTexts && aTexts->size() != aJsonArray.size()) aTexts = nullptr;
  for (size_t i = aJsonArray.size(); i-- > 0;) {
    const TJson& m = aJsonArray[i];
    if (!m.is_object()) continue;
    // The three members in one pass over the message's members.
    const TJson *scmd = nullptr, *rmid = nullptr, *from = nullptr;
    for (const auto& [key, value] : m.get_ref<const TJson::object_t&>()) {
      if (key.size() != 4) continue;
      if (JsonKeyIs(key, "scmd"))
        scmd = &value;
      else if (JsonKeyIs(key, "rmid"))
        rmid = &value;
      else if (JsonKeyIs(key, "from"))
        from = &value;
    }
    if (!scmd || !rmid || !from) continue;
    if (!scmd->is_string() || !rmid->is_string() || !from->is_string()) continue;
    // The talk id part compared exactly, never by substring.
    if (scmd->get_ref<const std::string&>() == "wr" &&
        getRoomType(rmid->get_ref<const std::string&>()) == rtSecret &&
        getTalkIdByTalkNUserID(from->get_ref<const std::string&>()) == FTalkID) {
      aJsonArray.erase(i);
      if (aTexts) aTexts->erase(aTexts->begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

bool TClientMsgSyncAgent::DoIMParse(TMsgSyncAgtStatus& aStatusObj, TJson& aJsonArr) {
  return FOnSyncIMMsgParse ? FOnSyncIMMsgParse(aStatusObj, aJsonArr) : true;
}

bool TClientMsgSyncAgent::DoALParse(TJson& aJsonArr) {
  if (!FOnSyncALMsgParse) return true;
  if (!vorel::HasMainThread() || !FWorkThread) return false;
  return vorel::MainThread().Call([&] { FOnSyncALMsgParse(aJsonArr); }, FWorkThread->CancelToken());
}

bool TClientMsgSyncAgent::MakeDurable(const char* aOperation) {
  bool durable = false;
  try {
    durable = !FOnMakeDurable || FOnMakeDurable();
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string(kClassName) + aOperation + " / Exception : " + e.what());
    return false;
  }
  if (!durable)
    Log(vorel::lolError, std::string(kClassName) + aOperation +
                             " / the stored messages are not on disk; positions not written");
  return durable;
}

void TClientMsgSyncAgent::WriteSeq(const char* aKey, int64_t aValue, const char* aOperation,
                                   bool aEvenInactive) {
  // Before activation a position is the login's floor, kept in memory: the
  // file keeps what the pages stored (and a restore's rewind) until loaded.
  if (FIsPubDev || FSettingFilePath.empty() || (!Active() && !aEvenInactive)) return;
  std::lock_guard lock(FSettingFileLock);
  // The positions are taken before the database's log goes to disk: a
  // position that moves after this point covers a commit that the disk may
  // not have yet, and waits for the next write.
  const bool priv = !aKey && FPrivSeqMoved.exchange(false);
  const bool comm = !aKey && FCommSeqMoved.exchange(false);
  const int64_t privSeq = FLastPrivSeq.load(), commSeq = FLastCommSeq.load();
  if (!MakeDurable(aOperation)) {
    // Written with the next write.
    if (priv || (aKey && std::string_view(aKey) == "LastPrivSeq")) FPrivSeqMoved = true;
    if (comm || (aKey && std::string_view(aKey) == "LastCommSeq")) FCommSeqMoved = true;
    return;
  }
  try {
    // Replaced whole, without a disk sync of its own: what it names is on
    // disk (MakeDurable), so a write that a power loss takes back only makes
    // the next sync fetch those pages again, and the database drops them by
    // message id.
    vorel::TMemIniFile ini(FSettingFilePath);
    ini.SetSyncOnSave(false);
    if (aKey) {
      ini.WriteInt64(kSection, aKey, aValue);
    } else {
      // Both that moved (aValue unused).
      if (priv) ini.WriteInt64(kSection, "LastPrivSeq", privSeq);
      if (comm) ini.WriteInt64(kSection, "LastCommSeq", commSeq);
    }
    ini.UpdateFile();
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string(kClassName) + aOperation + " / Exception : " + e.what() +
                             " / filepath : " + FSettingFilePath);
  }
}

void TClientMsgSyncAgent::SetLastPrivSeq(int64_t Value) {
  int64_t cur = FLastPrivSeq;
  if (Value <= cur) return;
  FLastPrivSeq = Value;
  FPrivSeqMoved = false;  // written now
  WriteSeq("LastPrivSeq", Value, ".SetLastPrivSeq");
}

void TClientMsgSyncAgent::SetLastCommSeq(int64_t Value) {
  int64_t cur = FLastCommSeq;
  if (Value <= cur) return;
  FLastCommSeq = Value;
  FCommSeqMoved = false;  // written now
  WriteSeq("LastCommSeq", Value, ".SetLastCommSeq");
}

bool TClientMsgSyncAgent::RewindLastSeq(const std::string& aTable, int64_t aValue) {
  const bool priv = aTable == "im";
  if (aValue < 0 || (!priv && aTable != "al")) return false;
  std::atomic<int64_t>& pos = priv ? FLastPrivSeq : FLastCommSeq;
  const int64_t was = pos.load();
  if (aValue >= was) return false;
  pos = -1;
  (priv ? FPrivSeqMoved : FCommSeqMoved) = false;  // written now
  Log(vorel::lolWarn, std::string(kClassName) + ".RewindLastSeq / the server's " + aTable +
                          " box ends at " + std::to_string(aValue) + ", behind our position " +
                          std::to_string(was) + ": renumbered, synced again from its start");
  WriteSeq(priv ? "LastPrivSeq" : "LastCommSeq", -1, ".RewindLastSeq");
  return true;
}

void TClientMsgSyncAgent::MoveLastPrivSeq(int64_t Value) {
  if (Value <= FLastPrivSeq.load()) return;
  FLastPrivSeq = Value;
  FPrivSeqMoved = true;
}

void TClientMsgSyncAgent::MoveLastCommSeq(int64_t Value) {
  if (Value <= FLastCommSeq.load()) return;
  FLastCommSeq = Value;
  FCommSeqMoved = true;
}

void TClientMsgSyncAgent::WriteMovedSeqs() {
  if (!SeqsMoved()) return;
  WriteSeq(nullptr, 0, ".WriteMovedSeqs");
}

void TClientMsgSyncAgent::WriteMovedSeqsAtStop() {
  if (!SeqsMoved()) return;
  WriteSeq(nullptr, 0, ".WriteMovedSeqs", true);
}

void TClientMsgSyncAgent::loadLastSeq() {
  if (FIsPubDev || FSettingFilePath.empty()) return;
  std::lock_guard lock(FSettingFileLock);
  try {
    vorel::TIniFile ini(FSettingFilePath);
    const int64_t priv = ParseSeq(ini.ReadString(kSection, "LastPrivSeq", "-1"));
    const int64_t comm = ParseSeq(ini.ReadString(kSection, "LastCommSeq", "-1"));
    if (ini.ReadBool(kSection, "RestoreMode", false)) {
      // A restored backup: its positions replace the login's, so that what
      // came after the backup is fetched again. Used once.
      FIsRestoreMode = true;
      FPositionsRestored = true;
      FLastPrivSeq = priv;
      FLastCommSeq = comm;
      ini.WriteBool(kSection, "RestoreMode", false);
    } else {
      // The login's positions (from the account) never move back.
      if (priv > FLastPrivSeq) FLastPrivSeq = priv;
      if (comm > FLastCommSeq) FLastCommSeq = comm;
    }
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string(kClassName) + ".loadLastSeq / Exception : " + e.what() +
                             " / filepath : " + FSettingFilePath);
  }
}

void TClientMsgSyncAgent::storeLastSeq() {
  if (FIsPubDev || FSettingFilePath.empty()) return;
  std::lock_guard lock(FSettingFileLock);
  const int64_t privSeq = FLastPrivSeq.load(), commSeq = FLastCommSeq.load();
  if (!MakeDurable(".storeLastSeq")) return;
  try {
    vorel::TIniFile ini(FSettingFilePath);
    ini.WriteInt64(kSection, "LastCommSeq", commSeq);
    ini.WriteInt64(kSection, "LastPrivSeq", privSeq);
  } catch (const std::exception& e) {
    Log(vorel::lolError, std::string(kClassName) + ".storeLastSeq / Exception : " + e.what() +
                             " / filepath : " + FSettingFilePath);
  }
}

}  // namespace talk
