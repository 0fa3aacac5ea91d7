/*
 * Sends settings requests one at a time from a worker thread and hands the answers to FOnResponse
 * through posted calls. PushObj queues a request, or refreshes a waiting one with the same ReqID;
 * the worker takes the front one, posts it encrypted and either queues the answer, puts the
 * request back for a later try, or drops it. The request and response queues have separate locks,
 * and neither is held during the network call or the handler. A dropped request gives no response.
 */
#include "comm/agents/http_async_agent.h"

#include <cstdio>
#include <exception>

#include "comm/protocol/reply_result.h"
#include "comm/transport/rest.h"
#include "foundation/crypto/secure_random.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/sync_thread.h"
#include "foundation/runtime/vorel_error.h"

namespace talk {

namespace {

constexpr const char* kHttpAsyncClass = "THttpAsyncAgent";

void HttpAsyncLog(vorel::TLoggingLevel aLevel, const std::string& aText) {
  vorel::AddLog(aLevel, std::string(kHttpAsyncClass) + aText);
}

}  // namespace

// Moves the JSON out of aObj, which is left without it. The receiver keeps its own FClientSetting
// and any results.
void THttpAysncWorkObj::Assign(THttpAysncWorkObj& aObj) {
  ReqID = aObj.ReqID;
  ReqURL = aObj.ReqURL;
  ReqJson = std::move(aObj.ReqJson);
}

THttpAsyncAgent::THttpAsyncAgent(const THttpAsyncWaits& aWaits)
    : FWaits(aWaits), FHttpClient(std::make_unique<TIdHttpClient>()) {
  FHttpClient->ConnectTimeout = FWaits.ConnectTimeout;
  FHttpClient->ReadTimeout = FWaits.ReadTimeout;
  // Settings replies are small.
  FHttpClient->MaxReplyBytes = TRestClient::cSmallReplyBytes;
  // A request in flight ends within about 50 ms of the stop request.
  FHttpClient->SetAbortFlag(&FFreeFlag);
  // Started last, because Execute uses the client and the waits without a lock and needs them
  // fully set up.
  FWorkThread = std::thread([this] { Execute(); });
}

// The flag comes before the event so that the woken worker sees it. FAlive is revoked after the
// join, since the worker may still post a response until then.
THttpAsyncAgent::~THttpAsyncAgent() {
  FFreeFlag.store(true);
  FEvent.Set();
  vorel::JoinOwnedThread(FWorkThread);
  FAlive.Revoke();
}

void THttpAsyncAgent::PushObj(std::unique_ptr<THttpAysncWorkObj> aObj) {
  if (!aObj) return;
  bool signal = false;
  {
    std::lock_guard<std::mutex> lock(FQueueLock);
    // Tested before the push: with MaxWaiting at 10, eleven requests can wait, and the next push
    // discards those eleven and leaves only its own.
    if (FWorkQueue.size() > FWaits.MaxWaiting) {
      HttpAsyncLog(vorel::lolError, ".PushObj / WorkQueue.count is over / count : " +
                                        std::to_string(FWorkQueue.size()));
      FWorkQueue.clear();
    }
    if (FWorkQueue.empty()) {
      FWorkQueue.push_back(std::move(aObj));
      signal = true;
    } else {
      for (auto& waiting : FWorkQueue) {
        if (waiting->ReqID == aObj->ReqID) {
          // The newer content takes over the older request's place in line. No signal is needed,
          // as the push that added the waiting entry already gave one.
          waiting->Assign(*aObj);
          return;
        }
      }
      FWorkQueue.push_back(std::move(aObj));
      signal = true;
    }
  }
  if (signal) FEvent.Set();
}

size_t THttpAsyncAgent::WaitingCount() const {
  std::lock_guard<std::mutex> lock(FQueueLock);
  return FWorkQueue.size();
}

void THttpAsyncAgent::Execute() {
  std::chrono::milliseconds wait = FWaits.IdleWait;
  while (!FFreeFlag.load()) {
    FEvent.WaitFor(wait);
    if (FFreeFlag.load()) break;
    try {
      const TTry r = ProcessQ();
      if (r == TTry::ttRetry) {
        const auto spread = static_cast<uint32_t>(FWaits.RetrySpread.count());
        // The random part spreads out retries; a spread of 0 skips the draw. A push during this
        // wait sets the event and so brings the retry forward.
        wait = FWaits.RetryBase +
               std::chrono::milliseconds(spread ? vorel::SecureRandomBelow(spread) : 0);
      } else {
        // One signal of the auto-reset event can stand for several pushes
        // (two appended while the worker slept or was busy): what is still
        // waiting is handled at once instead of after the two-hour sleep.
        wait = WaitingCount() > 0 ? std::chrono::milliseconds(0) : FWaits.IdleWait;
      }
    } catch (const std::exception& e) {
      HttpAsyncLog(vorel::lolError, std::string(".Execute / exception : ") + e.what());
    }
  }
}

// The request is out of the queue while it is being sent, so a push with the same ReqID in that
// time is added as a new entry instead of changing the one in flight.
THttpAsyncAgent::TTry THttpAsyncAgent::ProcessQ() {
  std::unique_ptr<THttpAysncWorkObj> obj;
  {
    std::lock_guard<std::mutex> lock(FQueueLock);
    if (FWorkQueue.empty()) return TTry::ttNone;
    obj = std::move(FWorkQueue.front());
    FWorkQueue.pop_front();
  }
  try {
    if (Request(*obj)) {
      FRetryCount = 0;
      {
        std::lock_guard<std::mutex> lock(FResponseLock);
        FResponseQList.push_back(std::move(obj));
      }
      // Posted after the response is stored, one call per response, so each call finds an entry to
      // take.
      FAlive.Post([this] { ProcessResponseQueue(); });
      return TTry::ttDone;
    }
    if (FFreeFlag.load()) return TTry::ttNone;  // aborted by the stop: no try counted
    ++FRetryCount;
    // With MaxTries at 3, two failures put the request back and the third drops it. The count
    // lives in the agent, so it is reset here for the next request.
    if (FRetryCount >= FWaits.MaxTries) {
      HttpAsyncLog(vorel::lolInfo, ".ProcessQ / Retry limit Over : " + std::to_string(FRetryCount));
      FRetryCount = 0;
      return TTry::ttDone;
    }
    {
      std::lock_guard<std::mutex> lock(FQueueLock);
      // Back at the front, so that it is sent again before requests queued after it.
      FWorkQueue.push_front(std::move(obj));
    }
    HttpAsyncLog(vorel::lolInfo, ".ProcessQ / Retry / Count : " + std::to_string(FRetryCount));
    return TTry::ttRetry;
  } catch (const std::exception& e) {
    // Reached, for example, when the settings store is absent: the request is dropped without a
    // retry.
    HttpAsyncLog(vorel::lolError, std::string(".ProcessQ / exception : ") + e.what());
    return TTry::ttDone;
  }
}

// True means finished, not successful: it stops the retries and lets the object go to the response
// handler. Network errors, a status other than 200, unreadable replies and result codes other than
// 0 and 2 give false and are tried again.
bool THttpAsyncAgent::Request(THttpAysncWorkObj& aObj) {
  if (!aObj.ReqJson) {
    HttpAsyncLog(vorel::lolError, ".Request / Invalid ReqJson!");
    return true;
  }
  // Thrown outside the try block below, so it reaches ProcessQ and is not counted as a failed try.
  if (!aObj.FClientSetting) throw vorel::EVorelError("no account settings store");
  bool ok = false;
  try {
    std::string body;
    aObj.FClientSetting->getJsonMsgEncrypt(*aObj.ReqJson, body);
    aObj.FClientSetting->AddRestClientHeader(*FHttpClient);
    std::string reply;
    FHttpClient->Post(aObj.ReqURL, body, reply);
    const int status = FHttpClient->ResponseCode();
    if (status == 200) {
      const std::optional<TJson> ans = aObj.FClientSetting->getJsonMsgDecrypt(reply);
      int code = -1;
      // A reply that did not decrypt is passed as null; ans is used only once this check has
      // accepted it.
      if (JsonResultExists(ans ? &*ans : nullptr, code)) {
        char line[96];
        std::snprintf(line, sizeof line, ".Request / ret code : %d ,  ret_j : ", code);
        // The reply of a select carries settings, never secrets.
        HttpAsyncLog(vorel::lolDebug, line + ans->dump());
        if (code == 0) {
          ok = true;
          auto u = ans->find("update");
          if (u != ans->end() && u->is_string()) aObj.RetUpdate = u->get<std::string>();
          auto b = ans->find("body");
          if (b != ans->end() && b->is_object()) aObj.RetBodyJson = std::make_unique<TJson>(*b);
        } else if (code == 2) {
          ok = true;
        } else {
          HttpAsyncLog(vorel::lolWarn, ".Request / ret error code : " + std::to_string(code));
        }
      } else {
        HttpAsyncLog(vorel::lolWarn, ".Request / Invalid JSON Result");
      }
    } else {
      HttpAsyncLog(vorel::lolWarn,
                   ".Request / StatusCode : " + std::to_string(status) + ", Msg : " + reply);
    }
  } catch (const EHttpProtocolError& e) {
    HttpAsyncLog(vorel::lolWarn, ".Request / StatusCode : " + std::to_string(e.ErrorCode()) +
                                     ", Msg : " + e.ErrorMessage());
  } catch (const std::exception& e) {
    HttpAsyncLog(vorel::lolWarn, std::string(".Request / Exception : ") + e.what());
  }
  // Reached after success and after a caught failure alike, so the next request does not reuse
  // this connection.
  FHttpClient->Disconnect();
  return ok;
}

void THttpAsyncAgent::ProcessResponseQueue() {
  std::unique_ptr<THttpAysncWorkObj> obj;
  {
    std::lock_guard<std::mutex> lock(FResponseLock);
    if (FResponseQList.empty()) return;
    obj = std::move(FResponseQList.front());
    FResponseQList.pop_front();
  }
  try {
    // Called with the lock released, so a slow handler does not hold up the worker. The body
    // pointer belongs to obj and is valid only during the call.
    if (FOnResponse) FOnResponse(obj->ReqID, obj->RetUpdate, obj->RetBodyJson.get());
  } catch (const std::exception& e) {
    HttpAsyncLog(vorel::lolError, std::string(".ProcessResponseQueue / exception : ") + e.what());
  }
}

}  // namespace talk
