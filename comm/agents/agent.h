// The agent framework: a long-lived object that sends one kind of request to
// the talk server in the background. It keeps a locked queue of requests, one
// worker thread that posts them one at a time through its REST client with
// encrypted JSON bodies, and a locked queue of results that reach the main
// thread one queued call each.
//
// Ownership: the agent owns its queues, its REST client and its worker; the
// worker is stopped and joined before any of them is freed. Agents are made,
// activated, deactivated and freed on the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "comm/protocol/cmd.h"
#include "comm/transport/json.h"
#include "comm/transport/rest.h"
#include "foundation/crypto/aes_cbc_stream.h"
#include "foundation/runtime/alive_guard.h"
#include "foundation/runtime/event.h"
#include "foundation/runtime/main_thread.h"
#include "foundation/runtime/sync_thread.h"

namespace talk {

// The worker's waits, with the values peers and servers are used to.
struct TAgentWaits {
  // After a failed request the worker rests Base plus a random 0..Spread-1
  // (10 to 20 s), so that a server in trouble is not hammered by every
  // client at once; a new request wakes it earlier.
  std::chrono::milliseconds FailRestBase{10000};
  std::chrono::milliseconds FailRestSpread{10000};
  // Pause between two handled requests.
  std::chrono::milliseconds NextRequestPause{1};
};

// One queued request; owned by the queue while queued, then by the worker.
class TAgtReqData {
 public:
  explicit TAgtReqData(TJson aRequestJson) : FRequestJson(std::move(aRequestJson)) {}
  virtual ~TAgtReqData() = default;

  TJson FRequestJson;
  std::string FTalkID;  // stamped when queued
  std::string FSTID;    // stamped when queued
  std::string FAuth;    // stamped when queued; never logged
  // False: the queue keeps at most one request of FDuplicationType.
  bool FAllowDuplication = true;
  std::string FDuplicationType;
  bool FIsIMSyncReq = false;
  bool FIsSyncModeForRestore = false;
  // The requester's own mark, copied into the request's result (0: none),
  // so that a requester can tell its requests' results from others'.
  uint64_t FReqTag = 0;
};

// One result, handed to the main thread.
class TAgtReqStatus {
 public:
  explicit TAgtReqStatus(const TAgtReqData* aReq) : FReqTag(aReq ? aReq->FReqTag : 0) {}
  virtual ~TAgtReqStatus() = default;

  uint64_t FReqTag = 0;  // the request's FReqTag
  bool FWorkResult = false;
  std::string FWorkErrMsg;
  int FWorkErrCode = -1;
  std::optional<TJson> FResponseJson;
};

class TAgentReqQueue {
 public:
  // Appends; a record that disallows duplicates is dropped when one of its
  // duplication type is already queued.
  void Push(std::unique_ptr<TAgtReqData> aData);
  std::unique_ptr<TAgtReqData> Pop();
  void PushAtHead(std::unique_ptr<TAgtReqData> aData);
  size_t Count() const;

 private:
  mutable std::mutex FLock;
  std::deque<std::unique_ptr<TAgtReqData>> FItems;
};

// A carrier of one result record.
class TAgentMessage {
 public:
  explicit TAgentMessage(std::unique_ptr<TAgtReqStatus> aObj) : TagObject(std::move(aObj)) {}
  virtual ~TAgentMessage() = default;
  std::unique_ptr<TAgtReqStatus> TagObject;
};

class TSyncAgentMessage : public TAgentMessage {
 public:
  TSyncAgentMessage(std::unique_ptr<TAgtReqStatus> aObj, bool aIsIMSync)
      : TAgentMessage(std::move(aObj)), FIsIMSync(aIsIMSync) {}
  bool FIsIMSync;
};

class TPubAgentMessage : public TAgentMessage {
 public:
  using TAgentMessage::TAgentMessage;
};

class TAgentMessageQueue {
 public:
  void Push(std::unique_ptr<TAgentMessage> aObj);
  std::unique_ptr<TAgentMessage> Pop();
  size_t Count() const;

 private:
  mutable std::mutex FLock;
  std::deque<std::unique_ptr<TAgentMessage>> FItems;
};

// What reads a reply as it arrives (TAgentRestClient::RequestStreamed).
class TReplySink {
 public:
  virtual ~TReplySink() = default;
  // A new attempt begins: what an earlier one read is forgotten.
  virtual void Reset() = 0;
  // The next plain bytes of the reply; false stops the transfer.
  virtual bool Piece(std::string_view aPlain) = 0;
  // The reply has ended: true when it was whole and readable.
  virtual bool End() = 0;
  // Something of the reply has gone on to its receiver: the request is not
  // sent again (it would hand the same over twice).
  virtual bool HandedOver() const = 0;
};

// The agent's REST client: headers, encryption and decryption as callbacks,
// HTTP 401 as the answer "result" 97, and one immediate resend on any other
// failure. Each attempt goes out in an envelope of its own (headers with a
// fresh authenticator, the body encrypted anew): the server takes an
// authenticator once, so a resend of the same headers is refused as a
// replay.
class TAgentRestClient : public TRestClient {
 public:
  using THeaderSettingPrc = std::function<void(TIdHttpClient& aHttpClient)>;
  using TJsonMsgEncryptPrc = std::function<void(const TJson& aJsonMsg, std::string& aEncMsgByte)>;
  using TJsonMsgDecryptPrc = std::function<std::optional<TJson>(const std::string& aMsg)>;
  using TAuthenticatorPrc = std::function<std::string()>;
  // The decrypter of one reply, for replies read as they arrive.
  using TReplyDecrypterPrc = std::function<std::unique_ptr<vorel::TAesCbcInFrontDecrypter>()>;
  enum class TStreamedResult { srReply, srNoReply, srUnauthorized };

  static constexpr int cUnauthorizedResult = 97;

  TAgentRestClient(const std::string& aHostAddr, int aHostPort, const std::string& aUri,
                   bool aSsl = false);

  // The reply JSON, or nothing.
  std::optional<TJson> Request(const TJson& aJson);
  // The same with the reply read as it arrives: its plain bytes go to
  // aSink piece by piece, so that no more of it is held than aSink holds.
  // Resent once at once when the first attempt failed before aSink handed
  // anything over.
  TStreamedResult RequestStreamed(const TJson& aJson, TReplySink& aSink);
  void CloseHttpSocket();

  TDateTime FLastRequestTime = 0;
  THeaderSettingPrc FOnHeaderSettingCallBack;
  TJsonMsgEncryptPrc FOnJsonMsgEncryptCallBack;
  TJsonMsgDecryptPrc FOnJsonMsgDecryptCallBack;
  // A fresh authenticator (the account's): the agent stamps one on each
  // request it queues, for the requests a request leads to (a file's
  // access request). The server takes each once and within minutes of its
  // time, so one made at activation would fail the second file and every
  // file after five minutes.
  TAuthenticatorPrc FOnAuthenticatorCallBack;
  // Unset: a streamed reply is plain JSON.
  TReplyDecrypterPrc FOnReplyDecrypterCallBack;
  int FHttpResponseNo = 0;  // status of the last failed POST

 private:
  // One POST; the reply JSON when it came with 200 and turned into JSON.
  std::optional<TJson> PostOnce(const std::string& aBody, bool& aFailedWith401);
  // The envelope of one attempt: the headers set (a fresh authenticator)
  // and the body encrypted.
  std::string Envelope(const TJson& aJson);
  // One streamed POST; true when a whole reply reached aSink.
  bool PostStreamedOnce(const std::string& aBody, TReplySink& aSink, bool& aFailedWith401);

  std::string FReplyBuffer;  // the reply's bytes, reused from one POST to the next
};

class TClientBaseAgent;

// The worker: a TSyncThread, so it follows the one thread lifecycle of the
// program (see foundation/runtime/sync_thread.h). The agent creates it
// suspended and starts it; a request wakes it with SendSig; deactivation
// stops and joins it with Stop before the agent frees anything it uses.
// Subclasses implement ProcessQ: 0 nothing to do, 1 one request handled,
// 2 one request failed. A subclass with members of its own calls Stop()
// first thing in its destructor.
class TAgentWorkThread : public vorel::TSyncThread {
 public:
  explicit TAgentWorkThread(TClientBaseAgent& aOwner);
  // Stops and joins the thread.
  ~TAgentWorkThread() override;

  // Hands a result to the owner's result queue and queues one delivery on
  // the main thread.
  void SendEvtMsg(std::unique_ptr<TAgentMessage> aMsgObj);
  // True once the worker is told to stop: a request with several steps ends
  // between two of them.
  bool Exiting() const { return FreeFlag() || Terminated(); }

 protected:
  virtual uint8_t ProcessQ() { return 0; }
  // How long the worker waits for a signal once its queue is empty; when
  // the wait ends without one, ProcessQ runs again (and finds no request).
  // A worker with nothing to do later waits for ever.
  virtual std::chrono::milliseconds IdleWait() { return vorel::kInfinite; }

  TClientBaseAgent& FOwner;
  TAgentReqQueue& FpReqMsgQ;
  TAgentRestClient& FpRestClient;

 private:
  // Waits for a request, handles the queue one request at a time, rests
  // after a failure; ends when told to stop.
  void Execute() final;
};

// The completion handler of an agent, on the main thread. Some requests end
// without a status (a message sync whose pages carried no message list and
// no error code): a handler taking `TAgtReqStatus*` is then called with
// nullptr; a handler taking `TAgtReqStatus&` is called only with a status.
class TAgentWorkCompleteEvent {
 public:
  using TFn = std::function<void(TAgtReqStatus* aStatus, bool aIsIMSync)>;

  TAgentWorkCompleteEvent() = default;
  TAgentWorkCompleteEvent(std::nullptr_t) {}
  template <class F,
            class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TAgentWorkCompleteEvent> &&
                                     !std::is_same_v<std::decay_t<F>, std::nullptr_t>>>
  TAgentWorkCompleteEvent(F aFn) : FFn(Wrap(std::move(aFn))) {}

  explicit operator bool() const { return static_cast<bool>(FFn); }
  void operator()(TAgtReqStatus* aStatus, bool aIsIMSync) const { FFn(aStatus, aIsIMSync); }

 private:
  template <class F>
  static TFn Wrap(F aFn) {
    if constexpr (std::is_invocable_v<F&, TAgtReqStatus*, bool>) {
      return TFn(std::move(aFn));
    } else {
      static_assert(std::is_invocable_v<F&, TAgtReqStatus&, bool>,
                    "a completion handler takes (TAgtReqStatus* or TAgtReqStatus&, bool)");
      return [fn = std::move(aFn)](TAgtReqStatus* aStatus, bool aIsIMSync) mutable {
        if (aStatus) fn(*aStatus, aIsIMSync);
      };
    }
  }

  TFn FFn;
};

class TClientBaseAgent {
 public:
  using TAgentWorkCompleteEvent = talk::TAgentWorkCompleteEvent;

  TClientBaseAgent(const std::string& aHostAddr, int aHostPort, const std::string& aUri);
  // Deactivates (joining the worker), then frees the client and the queues.
  // A subclass whose worker uses the subclass's own members calls
  // SetActive(false) in its own destructor.
  virtual ~TClientBaseAgent();
  TClientBaseAgent(const TClientBaseAgent&) = delete;
  TClientBaseAgent& operator=(const TClientBaseAgent&) = delete;

  bool Active() const { return FActive.load(); }
  // true: DoActivate, then the worker from CreateWorkThread starts.
  // false: DoDeactivate, then the worker is stopped and joined.
  void SetActive(bool Value);

  // Queues a request while active (stamping the identity and a fresh
  // authenticator) and wakes the worker; while inactive the request is
  // dropped with a warning.
  void Request(std::unique_ptr<TAgtReqData> aData);
  void SetConnectedSignal();
  std::string getTalkUserID() const { return FTalkID + "#" + FUserID; }

  // Runs on the main thread, once per queued result: pops one carrier and
  // hands its record to FOnWorkComplete.
  virtual void ProcessAsyncMsgQ();

  // Identity and session values, set by the session manager before
  // activation.
  std::string FTalkID, FStID, FUserID, FSessKey;
  TAgentWorkCompleteEvent FOnWorkComplete;
  TAgentWaits FWaits;

  TAgentMessageQueue& AsyncMsgQ() { return *FAsyncMsgQ; }
  TAgentRestClient& RestClient() { return *FRestClient; }

 protected:
  virtual void DoActivate() {}
  virtual void DoDeactivate() {}
  // The worker of this kind of agent, not started yet; the base has none.
  virtual std::unique_ptr<TAgentWorkThread> CreateWorkThread() { return nullptr; }

  std::atomic<bool> FActive{false};
  std::unique_ptr<TAgentMessageQueue> FAsyncMsgQ;
  std::unique_ptr<TAgentReqQueue> FReqQueue;
  std::unique_ptr<TAgentRestClient> FRestClient;
  // Its deleter stops and joins the worker before freeing it.
  vorel::TThreadPtr<TAgentWorkThread> FWorkThread;

 private:
  friend class TAgentWorkThread;
  // Ends a request in flight, stops and joins the worker, then frees it.
  void StopWorker();

  // Set while the worker is told to stop: a request in flight ends at once.
  std::atomic<bool> FAbortHttp{false};
  // Queued deliveries hold a weak reference, so a result whose call runs
  // after the agent is gone is dropped.
  vorel::TAliveGuard FAlive;
};

}  // namespace talk
