/*
 * Delivers small state reports over HTTP from one worker thread, and folds bursts of sync requests
 * into single delayed callbacks. A pushed report merges into a waiting one with the same target or
 * joins the queue; the worker takes the head out, posts it without holding the queue lock, and
 * puts it back in front when it was not delivered. A debouncer's first push wakes its own worker,
 * which waits a random delay, takes the pending type and runs the callback. Workers start in the
 * constructors, and the destructors set a stop flag, signal the event and join. Global locks guard
 * the shared instances.
 */
#include "comm/agents/bg_req_agent.h"

#include <pthread.h>

#include <exception>

#include "comm/protocol/reply_result.h"
#include "comm/protocol/talk_json.h"
#include "comm/transport/rest.h"
#include "foundation/crypto/secure_random.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/sync_thread.h"
#include "foundation/runtime/vorel_error.h"

namespace talk {

namespace {

void BgReqLog(vorel::TLoggingLevel aLevel, const char* aClass, const std::string& aText) {
  vorel::AddLog(aLevel, std::string(aClass) + aText);
}

// Base 25000 and spread 25000 give 25000 to 49999 ms. A spread of 0 returns the base without
// asking for a random number.
std::chrono::milliseconds BgReqSpread(std::chrono::milliseconds aBase,
                                      std::chrono::milliseconds aSpread) {
  const auto spread = static_cast<uint32_t>(aSpread.count());
  return aBase + std::chrono::milliseconds(spread ? vorel::SecureRandomBelow(spread) : 0);
}

// The system keeps 15 bytes of a thread name.
void BgReqNameThread(const std::string& aName) {
  ::pthread_setname_np(::pthread_self(), aName.substr(0, 15).c_str());
}

}  // namespace

// ---- Reports

int TBGReqData::Request(TIdHttpClient& aHttpClient, bool& aNeedRetry) {
  static constexpr const char* kClass = "TBGReqData";
  // Only the std::exception handler below sets this, so an answer with a bad status or a result
  // code other than 0 drops the report.
  aNeedRetry = false;
  int ok = 0;
  try {
    if (!FClientSetting) throw vorel::EVorelError("no account settings store");
    std::string body;
    FClientSetting->getJsonMsgEncrypt(MakeJson(), body);
    FClientSetting->AddRestClientHeader(aHttpClient);
    const std::string url =
        "http://" + FClientSetting->getTalkHost() + ":" + std::to_string(FReqPort) + FReqUri;
    std::string reply;
    aHttpClient.Post(url, body, reply);
    const int status = aHttpClient.ResponseCode();
    if (status == 200) {
      const std::optional<TJson> ans = FClientSetting->getJsonMsgDecrypt(reply);
      // Success needs both status 200 and result code 0: a 200 reply with code 5 is logged and
      // returns 0 without a retry.
      int code = -1;
      if (!JsonResultExists(ans ? &*ans : nullptr, code))
        BgReqLog(vorel::lolWarn, kClass, ".Request / Invalid JSON Result");
      else if (code != 0)
        BgReqLog(vorel::lolWarn, kClass, ".Request / ret error code : " + std::to_string(code));
      else
        ok = 1;
    } else {
      BgReqLog(vorel::lolWarn, kClass,
               ".Request / StatusCode : " + std::to_string(status) + ", Msg : " + reply);
    }
  } catch (const EHttpProtocolError& e) {
    // Handled apart from the handler below so that aNeedRetry stays false: the server did answer,
    // with an error status.
    BgReqLog(
        vorel::lolWarn, kClass,
        ".Request / StatusCode : " + std::to_string(e.ErrorCode()) + ", Msg : " + e.ErrorMessage());
  } catch (const std::exception& e) {
    // Not reached, refused, timed out: the report waits for another try.
    aNeedRetry = true;
    BgReqLog(vorel::lolWarn, kClass, std::string(".Request / Exception : ") + e.what());
  }
  // Reached on each outcome, since both handlers fall through to it; the same client object serves
  // the next report, which may be many seconds away.
  aHttpClient.Disconnect();
  return ok;
}

bool TBGReqUserStateData::SameTarget(const TBGReqData& aOther) const {
  // The cast gives null for another kind of report, so a presence report and an idle report never
  // merge, even with equal ids. URI and port are not compared.
  auto* o = dynamic_cast<const TBGReqUserStateData*>(&aOther);
  return o && o->FTalkID == FTalkID;
}
void TBGReqUserStateData::TakeState(const TBGReqData& aOther) {
  // A reference cast throws std::bad_cast on another kind, so SameTarget must have returned true
  // first. Only the state is taken; the waiting report keeps its own URI, port and settings.
  FUserState = dynamic_cast<const TBGReqUserStateData&>(aOther).FUserState;
}
TJson TBGReqUserStateData::MakeJson() const {
  return TTalkJsonSpec::MakeUserState(FTalkID, FUserState);
}

bool TBGReqDevIdleData::SameTarget(const TBGReqData& aOther) const {
  auto* o = dynamic_cast<const TBGReqDevIdleData*>(&aOther);
  return o && o->FFullTalkID == FFullTalkID;
}
void TBGReqDevIdleData::TakeState(const TBGReqData& aOther) {
  // Needs a prior SameTarget match, as in the presence report.
  FDevState = dynamic_cast<const TBGReqDevIdleData&>(aOther).FDevState;
}
TJson TBGReqDevIdleData::MakeJson() const {
  return TTalkJsonSpec::MakeDeviceIdleState(FFullTalkID, FDevState);
}

// ---- The reporter

TBGReqAgent::TBGReqAgent(const TBGReqWaits& aWaits)
    : FWaits(aWaits), FHttpClient(std::make_unique<TIdHttpClient>()) {
  FHttpClient->MaxReplyBytes = TRestClient::cSmallReplyBytes;
  FHttpClient->ConnectTimeout = FWaits.ConnectTimeout;
  FHttpClient->ReadTimeout = FWaits.ReadTimeout;
  // The client gets the address of the stop flag, which the destructor sets, so stopping also
  // reaches a request in flight.
  FHttpClient->SetAbortFlag(&FFreeFlag);
  // Started last, when the client is set up and the queue, flag and event exist: FWorker is the
  // last member declared.
  FWorker = std::thread([this] { Execute(); });
}

TBGReqAgent::~TBGReqAgent() {
  // The flag goes before the signal. The other way round, the worker could wake, see no stop and
  // sleep again for up to IdleWait while the join waits.
  FFreeFlag.store(true);
  FEvent.Set();
  vorel::JoinOwnedThread(FWorker);
}

void TBGReqAgent::PushData(std::unique_ptr<TBGReqData> aData) {
  if (!aData) return;
  {
    std::lock_guard<std::mutex> lock(FLocker);
    // Checked before merging and with "greater than": at a limit of 100 the queue can reach 101,
    // and the next push drops those 101 and leaves only its own report, even if it could have
    // merged.
    if (FQueue.size() > FWaits.MaxWaiting) FQueue.clear();
    for (auto& waiting : FQueue) {
      if (waiting->SameTarget(*aData)) {
        waiting->TakeState(*aData);
        return;  // a merged push does not wake the worker
      }
    }
    FQueue.push_back(std::move(aData));
  }
  FEvent.Set();
}

size_t TBGReqAgent::WaitingCount() const {
  std::lock_guard<std::mutex> lock(FLocker);
  return FQueue.size();
}

void TBGReqAgent::Execute() {
  BgReqNameThread("BGReqAgentThread");
  std::chrono::milliseconds wait = FWaits.IdleWait;
  while (!FFreeFlag.load()) {
    // A time-out and a signal are treated alike. A push that adds a report therefore also cuts
    // short the spread wait between two reports.
    FEvent.WaitFor(wait);
    if (FFreeFlag.load()) break;
    try {
      // If ProcessOne throws, the assignment is skipped and the previous wait stays in force. The
      // handler keeps the exception from leaving the thread function, which would end the process.
      wait = ProcessOne() ? BgReqSpread(FWaits.NextBase, FWaits.NextSpread) : FWaits.IdleWait;
    } catch (const std::exception& e) {
      BgReqLog(vorel::lolError, "TBGReqAgentThread",
               std::string(".Execute / Exception : ") + e.what());
    }
  }
}

bool TBGReqAgent::ProcessOne() {
  // The report leaves the queue for the request, so that pushes from the main
  // thread never wait for the network (up to 10 s with both time-outs).
  std::unique_ptr<TBGReqData> head;
  {
    std::lock_guard<std::mutex> lock(FLocker);
    if (FQueue.empty()) return false;
    head = std::move(FQueue.front());
    FQueue.pop_front();
  }
  bool retry = false;
  // The return value is not needed here; only retry decides whether the report comes back.
  head->Request(*FHttpClient, retry);
  std::lock_guard<std::mutex> lock(FLocker);
  // A request cut off by the stop flag must not go back into the queue.
  if (retry && !FFreeFlag.load()) {
    bool newer = false;
    // While the head was out of the queue, a push for its target found nothing to merge with and
    // was appended, so both may exist now.
    for (auto& waiting : FQueue) newer = newer || waiting->SameTarget(*head);
    // A newer state of the same target pushed meanwhile replaces this one.
    if (!newer) FQueue.push_front(std::move(head));
  }
  // Counts a report just put back, so a single undelivered one gives true and is tried again after
  // the spread wait, not after IdleWait.
  return !FQueue.empty();
}

namespace {
std::mutex gBgReqIntfLock;
std::unique_ptr<TBGReqAgent> gBGReqAgent;
}  // namespace

void TBGReqAgentIntf::PushData(std::unique_ptr<TBGReqData> aData) {
  std::lock_guard<std::mutex> lock(gBgReqIntfLock);
  // Created under the lock, so two concurrent first pushes cannot make two agents. The order is
  // this lock, then the agent's FLocker; the worker never takes this one.
  if (!gBGReqAgent) gBGReqAgent = std::make_unique<TBGReqAgent>();
  gBGReqAgent->PushData(std::move(aData));
}

void TBGReqAgentIntf::Deinit() {
  std::unique_ptr<TBGReqAgent> agent;
  {
    std::lock_guard<std::mutex> lock(gBgReqIntfLock);
    agent = std::move(gBGReqAgent);
  }
  agent.reset();  // joins the worker outside the lock
}

TBGReqAgent* TBGReqAgentIntf::Instance() {
  std::lock_guard<std::mutex> lock(gBgReqIntfLock);
  // The pointer holds only until Deinit; the lock covers reading it, not using it.
  return gBGReqAgent.get();
}

// ---- The debouncers

bool TProfReqTypeObj::Push(ESyncType aType) {
  std::lock_guard<std::mutex> lock(FLocker);
  // The smallest enum value of a burst wins. FCurReqType rests at stMaxCount, so any smaller type
  // replaces it; the result depends on the order of ESyncType.
  if (aType < FCurReqType) FCurReqType = aType;
  if (FReqStarted) return false;
  FReqStarted = true;
  return true;
}

ESyncType TProfReqTypeObj::Take() {
  // Both flags change together: a push that comes after this starts a new
  // request (and signals), one that came before is part of this one.
  std::lock_guard<std::mutex> lock(FLocker);
  const ESyncType t = FCurReqType;
  FCurReqType = stMaxCount;
  FReqStarted = false;
  return t;
}

bool TProfReqTypeObj::Started() const {
  std::lock_guard<std::mutex> lock(FLocker);
  return FReqStarted;
}

TProfReqLatencyAgent::TProfReqLatencyAgent(TOnReqProfSync aCallBack,
                                           const TProfReqLatencyWaits& aWaits)
    : FWaits(aWaits), FOnReqProfSync(std::move(aCallBack)) {
  FWorkThread = std::thread([this] { Execute(); });
}

TProfReqLatencyAgent::~TProfReqLatencyAgent() {
  {
    // Waits for a callback that is running. The callback must not destroy its own debouncer: this
    // thread would already hold the lock, and std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(FCallLock);
    FOnReqProfSync = nullptr;
  }
  FFreeFlag.store(true);
  FEvent.Set();
  vorel::JoinOwnedThread(FWorkThread);
}

void TProfReqLatencyAgent::Push(ESyncType aType) {
  if (FReqObj.Push(aType)) FEvent.Set();
}

void TProfReqLatencyAgent::Execute() {
  BgReqNameThread("ProfReqLatencyThread");
  while (!FFreeFlag.load()) {
    FEvent.WaitFor(FWaits.IdleWait);
    if (FFreeFlag.load()) break;
    // An idle time-out with nothing pending goes back to sleep.
    if (!FReqObj.Started()) continue;
    // Pushes during this wait do not signal (a request is pending), so only
    // the stop request ends it early.
    FEvent.WaitFor(BgReqSpread(FWaits.DelayBase, FWaits.DelaySpread));
    if (FFreeFlag.load()) break;
    const ESyncType t = FReqObj.Take();
    if (t != stMaxCount) Call(t);
  }
}

void TProfReqLatencyAgent::Call(ESyncType aType) {
  try {
    // Held during the call, so that once the owner has cleared the callback
    // none runs any more.
    std::lock_guard<std::mutex> lock(FCallLock);
    if (FOnReqProfSync) FOnReqProfSync(aType);
  } catch (const std::exception&) {
    // The callback only queues a request; a failure there loses this one.
  }
}

namespace {
std::mutex gProfReqIntfLock;
std::unique_ptr<TProfReqLatencyAgent> gDomProfReqLatencyAgent;
std::unique_ptr<TProfReqLatencyAgent> gDomStaReqLatencyAgent;
}  // namespace

void TProfReqLatencyAgent::Init(const TOnReqProfSync& aCallBackProc) {
  std::lock_guard<std::mutex> lock(gProfReqIntfLock);
  // The callback is used only for a debouncer being made; an existing one keeps the callback it
  // was given first.
  if (!gDomProfReqLatencyAgent)
    gDomProfReqLatencyAgent = std::make_unique<TProfReqLatencyAgent>(aCallBackProc);
  if (!gDomStaReqLatencyAgent)
    gDomStaReqLatencyAgent = std::make_unique<TProfReqLatencyAgent>(aCallBackProc);
}

void TProfReqLatencyAgent::RequestProfSync(ESyncType aSyncType,
                                           const TOnReqProfSync& aCallBackProc) {
  if (aSyncType != stProfileOnly && aSyncType != stStateOnly) return;
  // Init takes the same lock itself, so it has to finish before the lock is taken below.
  Init(aCallBackProc);
  std::lock_guard<std::mutex> lock(gProfReqIntfLock);
  (aSyncType == stProfileOnly ? gDomProfReqLatencyAgent : gDomStaReqLatencyAgent)->Push(aSyncType);
}

void TProfReqLatencyAgent::Deinit() {
  // Moved out under the lock and joined after it: a callback still running may call
  // RequestProfSync, which needs that lock, and joining while holding it would deadlock.
  std::unique_ptr<TProfReqLatencyAgent> a, b;
  {
    std::lock_guard<std::mutex> lock(gProfReqIntfLock);
    a = std::move(gDomProfReqLatencyAgent);
    b = std::move(gDomStaReqLatencyAgent);
  }
  a.reset();
  b.reset();
}

}  // namespace talk
