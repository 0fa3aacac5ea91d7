// The asynchronous request agent: posts encrypted JSON requests to the talk
// server from a worker thread of its own, merges repeated requests with the
// same request id while they wait, tries a failed request at most four times
// and hands every answer to the main thread. The personal-settings store owns
// one and queues its selects of "/talkex/indvsetting" through it.
//
// Ownership: the agent owns its waiting requests, its answers, its HTTP client
// and its worker; the destructor stops and joins the worker (a request in
// flight is aborted) before anything is freed. Made and freed on the main
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "comm/agents/request_envelope.h"
#include "comm/transport/http.h"
#include "comm/transport/json.h"
#include "foundation/runtime/alive_guard.h"
#include "foundation/runtime/event.h"

namespace talk {

// The worker's waits and the client's time-outs, with the values servers are
// used to.
struct THttpAsyncWaits {
  // Nothing to do: the worker sleeps this long unless a push wakes it.
  std::chrono::milliseconds IdleWait{7200000};
  // After a failed try the worker rests Base plus a random 0..Spread-1 (60 to
  // 120 s) before the next one, so that a server in trouble is not hammered.
  std::chrono::milliseconds RetryBase{60000};
  std::chrono::milliseconds RetrySpread{60000};
  std::chrono::milliseconds ConnectTimeout{10000};
  std::chrono::milliseconds ReadTimeout{10000};
  // A request is tried at most this many times, then dropped.
  int MaxTries = 4;
  // More waiting requests than this are all dropped at the next push.
  size_t MaxWaiting = 10;
};

// One request.
class THttpAysncWorkObj {
 public:
  // aClientSetting (the account settings store) encrypts the body and
  // supplies the headers; not owned, it must outlive the request.
  explicit THttpAysncWorkObj(const IRequestEnvelope* aClientSetting)
      : FClientSetting(aClientSetting) {}

  // Takes the other request's id, address and body (the other is left
  // without one).
  void Assign(THttpAysncWorkObj& aObj);

  const IRequestEnvelope* FClientSetting;
  std::string ReqID;
  std::unique_ptr<TJson> ReqJson;
  std::string ReqURL;
  // Out: the reply's "update" and a copy of its "body" object.
  std::string RetUpdate;
  std::unique_ptr<TJson> RetBodyJson;
};

class THttpAsyncAgent {
 public:
  // Called on the main thread for every answered request; the body (null when
  // the reply had none) belongs to the agent and is freed right after the
  // call, so the handler copies what it keeps.
  using TOnResponse = std::function<void(const std::string& aReqID, const std::string& aRetUpdate,
                                         const TJson* aRetBodyJson)>;

  explicit THttpAsyncAgent(const THttpAsyncWaits& aWaits = {});
  // Stops and joins the worker, then frees the waiting requests and answers.
  ~THttpAsyncAgent();
  THttpAsyncAgent(const THttpAsyncAgent&) = delete;
  THttpAsyncAgent& operator=(const THttpAsyncAgent&) = delete;

  // Queues a request; the agent owns it from then on. A waiting request with
  // the same id takes over the new one's body and address instead.
  void PushObj(std::unique_ptr<THttpAysncWorkObj> aObj);
  // Main thread; set before the first push.
  void SetOnResponse(TOnResponse aHandler) { FOnResponse = std::move(aHandler); }

  size_t WaitingCount() const;

 private:
  enum class TTry { ttNone, ttDone, ttRetry };
  void Execute();
  TTry ProcessQ();
  bool Request(THttpAysncWorkObj& aObj);
  void ProcessResponseQueue();

  const THttpAsyncWaits FWaits;
  int FRetryCount = 0;                         // worker only
  std::unique_ptr<TIdHttpClient> FHttpClient;  // worker only
  mutable std::mutex FQueueLock;
  std::deque<std::unique_ptr<THttpAysncWorkObj>> FWorkQueue;
  std::mutex FResponseLock;
  std::deque<std::unique_ptr<THttpAysncWorkObj>> FResponseQList;
  TOnResponse FOnResponse;
  std::atomic<bool> FFreeFlag{false};
  vorel::TAutoResetEvent FEvent;
  // Queued deliveries hold a weak reference, so an answer whose call runs
  // after the agent is gone is dropped.
  vorel::TAliveGuard FAlive;
  std::thread FWorkThread;
};

}  // namespace talk
