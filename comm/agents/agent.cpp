#include "comm/agents/agent.h"

#include <ostream>
#include <streambuf>

#include "foundation/crypto/secure_random.h"
#include "foundation/runtime/logger.h"
#include "foundation/time/date_time.h"
#include "foundation/time/date_util.h"

namespace talk {

// ---------------------------------------------------------------------------
// Queues

void TAgentReqQueue::Push(std::unique_ptr<TAgtReqData> aData) {
  if (!aData) return;
  std::lock_guard<std::mutex> g(FLock);
  if (!aData->FAllowDuplication) {
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
      if ((*it)->FDuplicationType == aData->FDuplicationType) return;  // the new one is freed
  }
  FItems.push_back(std::move(aData));
}

std::unique_ptr<TAgtReqData> TAgentReqQueue::Pop() {
  std::lock_guard<std::mutex> g(FLock);
  if (FItems.empty()) return nullptr;
  auto r = std::move(FItems.front());
  FItems.pop_front();
  return r;
}

void TAgentReqQueue::PushAtHead(std::unique_ptr<TAgtReqData> aData) {
  if (!aData) return;
  std::lock_guard<std::mutex> g(FLock);
  FItems.push_front(std::move(aData));
}

size_t TAgentReqQueue::Count() const {
  std::lock_guard<std::mutex> g(FLock);
  return FItems.size();
}

void TAgentMessageQueue::Push(std::unique_ptr<TAgentMessage> aObj) {
  if (!aObj) return;
  std::lock_guard<std::mutex> g(FLock);
  FItems.push_back(std::move(aObj));
}

std::unique_ptr<TAgentMessage> TAgentMessageQueue::Pop() {
  std::lock_guard<std::mutex> g(FLock);
  if (FItems.empty()) return nullptr;
  auto r = std::move(FItems.front());
  FItems.pop_front();
  return r;
}

size_t TAgentMessageQueue::Count() const {
  std::lock_guard<std::mutex> g(FLock);
  return FItems.size();
}

// ---------------------------------------------------------------------------
// TAgentRestClient

TAgentRestClient::TAgentRestClient(const std::string& aHostAddr, int aHostPort,
                                   const std::string& aUri, bool aSsl)
    : TRestClient(aHostAddr, aHostPort, aUri, aSsl) {
  FLastRequestTime = vorel::Now();
  SetResponseTimeOut(5000);
}

void TAgentRestClient::CloseHttpSocket() {
  try {
    Disconnect();
  } catch (...) {
  }
}

std::optional<TJson> TAgentRestClient::PostOnce(const std::string& aBody, bool& aFailedWith401) {
  aFailedWith401 = false;
  // The buffer of the reply before keeps its memory: a sync's pages are
  // tens of KiB each, and a fresh string grew to that size anew (and on
  // fresh pages of the heap) for every page. Up to 1 MiB is kept; a larger
  // buffer is let go after its reply.
  std::string& reply = FReplyBuffer;
  reply.clear();
  struct TLetGoLarge {
    std::string& Buffer;
    ~TLetGoLarge() {
      if (Buffer.capacity() > (size_t{1} << 20)) std::string().swap(Buffer);
    }
  } letGo{reply};
  if (!SendEncStream(aBody, reply)) {
    FHttpResponseNo = GetResponseCode();
    aFailedWith401 = FHttpResponseNo == 401;
    return std::nullopt;
  }
  // A reply that does not turn into JSON counts as no answer (and is sent
  // again), whatever the step that failed.
  try {
    std::optional<TJson> j;
    if (FOnJsonMsgDecryptCallBack)
      j = FOnJsonMsgDecryptCallBack(reply);
    else
      j = ParseJsonTextOrThrow(reply);
    if (j && !j->is_null()) return j;
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolDebug,
                  std::string("TAgentRestClient.Request reply unreadable: ") + e.what());
  }
  return std::nullopt;
}

std::string TAgentRestClient::Envelope(const TJson& aJson) {
  if (FOnHeaderSettingCallBack && HttpClient()) FOnHeaderSettingCallBack(*HttpClient());
  std::string body;
  if (FOnJsonMsgEncryptCallBack)
    FOnJsonMsgEncryptCallBack(aJson, body);
  else
    body = aJson.dump();
  return body;
}

std::optional<TJson> TAgentRestClient::Request(const TJson& aJson) {
  try {
    bool was401 = false;
    std::optional<TJson> answer = PostOnce(Envelope(aJson), was401);
    if (!answer && was401) {
      // Unauthorised: the session is gone; a resend cannot help.
      TJson r = TJson::object();
      r["result"] = cUnauthorizedResult;
      return r;
    }
    if (!answer) {
      CloseHttpSocket();
      vorel::AddLog(vorel::lolInfo,
                    "Retry SendJson.../ Response Code : " + std::to_string(FHttpResponseNo));
      // A new envelope: the server refuses an authenticator it has seen.
      answer = PostOnce(Envelope(aJson), was401);
    }
    if (!answer) vorel::AddLog(vorel::lolDebug, "TAgentRestClient.Request failure");
    return answer;
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string("TAgentRestClient.Request Exception :") + e.what());
    return std::nullopt;
  }
}

namespace {

// Hands what is written to it on to a function, unbuffered; a false answer
// fails the write (and so the transfer).
class TPieceStreamBuf : public std::streambuf {
 public:
  explicit TPieceStreamBuf(std::function<bool(std::string_view)> aOnPiece)
      : FOnPiece(std::move(aOnPiece)) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n <= 0) return 0;
    return FOnPiece(std::string_view(s, static_cast<size_t>(n))) ? n : 0;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return FOnPiece(std::string_view(&ch, 1)) ? c : traits_type::eof();
  }

 private:
  std::function<bool(std::string_view)> FOnPiece;
};

}  // namespace

bool TAgentRestClient::PostStreamedOnce(const std::string& aBody, TReplySink& aSink,
                                        bool& aFailedWith401) {
  aFailedWith401 = false;
  aSink.Reset();
  std::unique_ptr<vorel::TAesCbcInFrontDecrypter> decrypter;
  if (FOnReplyDecrypterCallBack) decrypter = FOnReplyDecrypterCallBack();
  std::string plain;
  bool readable = true;
  // Runs inside the HTTP library's callback: nothing may leave it as an
  // exception.
  TPieceStreamBuf buf([&](std::string_view aBytes) {
    try {
      if (!decrypter) return aSink.Piece(aBytes);
      plain.clear();
      decrypter->Update(aBytes, plain);
      return plain.empty() || aSink.Piece(plain);
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError,
                    std::string("TAgentRestClient.Request reply / Exception : ") + e.what());
      readable = false;
      return false;
    }
  });
  std::ostream out(&buf);
  if (!SendEncStream(aBody, out)) {
    FHttpResponseNo = GetResponseCode();
    aFailedWith401 = FHttpResponseNo == 401;
    return false;
  }
  if (!readable) return false;
  if (decrypter) {
    plain.clear();
    try {
      decrypter->Final(plain);
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolDebug,
                    std::string("TAgentRestClient.Request reply unreadable: ") + e.what());
      return false;
    }
    if (!plain.empty() && !aSink.Piece(plain)) return false;
  }
  return aSink.End();
}

TAgentRestClient::TStreamedResult TAgentRestClient::RequestStreamed(const TJson& aJson,
                                                                    TReplySink& aSink) {
  try {
    if (FOnJsonMsgDecryptCallBack && !FOnReplyDecrypterCallBack) {
      // A decryption of whole replies only: the reply is read whole and
      // handed on as its text.
      const std::optional<TJson> whole = Request(aJson);
      if (!whole) return TStreamedResult::srNoReply;
      aSink.Reset();
      return aSink.Piece(whole->dump()) && aSink.End() ? TStreamedResult::srReply
                                                       : TStreamedResult::srNoReply;
    }
    bool was401 = false;
    if (PostStreamedOnce(Envelope(aJson), aSink, was401)) return TStreamedResult::srReply;
    if (was401) return TStreamedResult::srUnauthorized;
    if (!aSink.HandedOver()) {
      CloseHttpSocket();
      vorel::AddLog(vorel::lolInfo,
                    "Retry SendJson.../ Response Code : " + std::to_string(FHttpResponseNo));
      if (PostStreamedOnce(Envelope(aJson), aSink, was401)) return TStreamedResult::srReply;
    }
    vorel::AddLog(vorel::lolDebug, "TAgentRestClient.Request failure");
    return TStreamedResult::srNoReply;
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string("TAgentRestClient.Request Exception :") + e.what());
    return TStreamedResult::srNoReply;
  }
}

// ---------------------------------------------------------------------------
// TAgentWorkThread

TAgentWorkThread::TAgentWorkThread(TClientBaseAgent& aOwner)
    : vorel::TSyncThread(false, true, "AgentWorkThread"),
      FOwner(aOwner),
      FpReqMsgQ(*aOwner.FReqQueue),
      FpRestClient(*aOwner.FRestClient) {}

TAgentWorkThread::~TAgentWorkThread() {
  Stop();
}

void TAgentWorkThread::SendEvtMsg(std::unique_ptr<TAgentMessage> aMsgObj) {
  FOwner.FAsyncMsgQ->Push(std::move(aMsgObj));
  if (!vorel::HasMainThread()) {
    vorel::AddLog(vorel::lolWarn, "TAgentWorkThread.SendEvtMsg: no main thread to deliver to");
    return;
  }
  FOwner.FAlive.Post([owner = &FOwner] { owner->ProcessAsyncMsgQ(); });
}

void TAgentWorkThread::Execute() {
  vorel::AddLog(vorel::lolDebug, "TAgentWorkThread started.");
  const TAgentWaits waits = FOwner.FWaits;
  std::chrono::milliseconds wait = vorel::kInfinite;
  // The flag is tested before every wait: a stop that lands during the
  // pause between requests consumes the signal there.
  while (!Exiting()) {
    WaitSig(wait);
    if (Exiting()) break;
    wait = vorel::kInfinite;
    while (!Exiting()) {
      uint8_t r = 0;
      try {
        r = ProcessQ();
      } catch (const std::exception& e) {
        vorel::AddLog(vorel::lolError,
                      std::string("TAgentWorkThread.ProcessQ / Exception : ") + e.what());
        vorel::ReportThreadException(vorel::CurrentThreadDesc(), e.what());
        r = 2;
      }
      if (r == 0) {
        wait = IdleWait();
        break;
      }
      if (r == 2) {
        const auto spread =
            static_cast<uint32_t>(std::max<int64_t>(1, waits.FailRestSpread.count()));
        wait = waits.FailRestBase + std::chrono::milliseconds(vorel::SecureRandomBelow(spread));
        break;
      }
      WaitSig(waits.NextRequestPause);
    }
  }
  SendExitSig();
}

// ---------------------------------------------------------------------------
// TClientBaseAgent

TClientBaseAgent::TClientBaseAgent(const std::string& aHostAddr, int aHostPort,
                                   const std::string& aUri)
    : FAsyncMsgQ(std::make_unique<TAgentMessageQueue>()),
      FReqQueue(std::make_unique<TAgentReqQueue>()),
      FRestClient(std::make_unique<TAgentRestClient>(aHostAddr, aHostPort, aUri, false)) {
  if (FRestClient->HttpClient()) FRestClient->HttpClient()->SetAbortFlag(&FAbortHttp);
}

TClientBaseAgent::~TClientBaseAgent() {
  SetActive(false);
  StopWorker();
  FAlive.Revoke();
}

void TClientBaseAgent::SetActive(bool Value) {
  if (Value == FActive.load()) return;
  FActive = Value;
  if (Value) {
    DoActivate();
    if (!FWorkThread) {
      FAbortHttp = false;
      FWorkThread.reset(CreateWorkThread().release());
      if (FWorkThread) FWorkThread->Start();
    }
  } else {
    // From the destructor this is the base's own, which does nothing: a
    // subclass with a DoDeactivate of its own deactivates in its destructor.
    DoDeactivate();  // NOLINT(clang-analyzer-optin.cplusplus.VirtualCall)
    StopWorker();
  }
}

void TClientBaseAgent::StopWorker() {
  if (!FWorkThread) return;
  FAbortHttp = true;
  // Joined while FWorkThread still points at it: the worker reads it (the
  // cancel token of its main-thread calls) until it ends.
  FWorkThread->Stop();
  FWorkThread.reset();
}

void TClientBaseAgent::Request(std::unique_ptr<TAgtReqData> aData) {
  if (!aData) return;
  if (!FActive) {
    vorel::AddLog(vorel::lolWarn,
                  "TClientMsgPubAgent.Publish not activate. The request-object was destroyed.");
    return;
  }
  aData->FTalkID = FTalkID;
  aData->FSTID = FStID;
  aData->FAuth =
      FRestClient->FOnAuthenticatorCallBack ? FRestClient->FOnAuthenticatorCallBack() : "";
  FReqQueue->Push(std::move(aData));
  if (FWorkThread) FWorkThread->SendSig();
}

void TClientBaseAgent::SetConnectedSignal() {
  if (!FActive) return;
  vorel::AddLog(vorel::lolInfo, "TClientBaseAgent.SetConnectedSignal");
  if (FWorkThread) FWorkThread->SendSig();
}

void TClientBaseAgent::ProcessAsyncMsgQ() {
  std::unique_ptr<TAgentMessage> msg = FAsyncMsgQ->Pop();
  if (!msg) return;
  if (!FOnWorkComplete) {
    vorel::AddLog(vorel::lolWarn,
                  "TClientBaseAgent.ProcessAsyncMsgQ: no completion handler; result dropped");
    return;
  }
  const auto* sync = dynamic_cast<const TSyncAgentMessage*>(msg.get());
  // A carrier without a record stands for "no status" (see the handler).
  FOnWorkComplete(msg->TagObject.get(), sync != nullptr && sync->FIsIMSync);
}

}  // namespace talk
