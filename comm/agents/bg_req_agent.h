// Two small background services of a session.
//
// The background request agent (TBGReqAgent, reached through TBGReqAgentIntf)
// reports the user's presence and the PC's idle state to the talk server from
// a worker of its own. It keeps at most one waiting report per kind and
// person (a newer state replaces the waiting one) and retries reports that
// could not be delivered, without limit, 25 to 50 s apart.
//
// The two profile-request debouncers (TProfReqLatencyAgent) turn each burst of
// "pa" notifications into one profile sync request 2 to 4 s after the first:
// one debouncer for profiles (stProfileOnly), one for presence
// (stStateOnly).
//
// All three are process-wide single instances made on first use and ended at
// deactivation; ending one stops and joins its worker.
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
#include "comm/protocol/cmd.h"
#include "comm/transport/http.h"
#include "foundation/runtime/event.h"

namespace talk {

// The reporter's waits and time-outs, with the values servers are used to.
struct TBGReqWaits {
  // Nothing waiting: the worker sleeps this long unless a push wakes it.
  std::chrono::milliseconds IdleWait{180000};
  // Reports still waiting after one was handled: the next one goes Base plus
  // a random 0..Spread-1 later (25 to 50 s), one report per wake-up.
  std::chrono::milliseconds NextBase{25000};
  std::chrono::milliseconds NextSpread{25000};
  std::chrono::milliseconds ConnectTimeout{5000};
  std::chrono::milliseconds ReadTimeout{5000};
  // More waiting reports than this are all dropped at the next push.
  size_t MaxWaiting = 100;
};

// One report. Request: 1 on success, 0 otherwise; aNeedRetry is set when the
// server could not be reached (a refusal is not retried).
class TBGReqData {
 public:
  // aClientSetting (the account settings store) supplies the talk host, the
  // headers and the encryption; not owned, it must outlive the report.
  TBGReqData(const IRequestEnvelope* aClientSetting, std::string aUri, int aPort)
      : FClientSetting(aClientSetting), FReqPort(aPort), FReqUri(std::move(aUri)) {}
  virtual ~TBGReqData() = default;

  virtual int Request(TIdHttpClient& aHttpClient, bool& aNeedRetry);
  // Same kind of report about the same person.
  virtual bool SameTarget(const TBGReqData& aOther) const = 0;
  // Takes the other report's state (a newer state of the same target).
  virtual void TakeState(const TBGReqData& aOther) = 0;

  const IRequestEnvelope* FClientSetting;
  int FReqPort;
  std::string FReqUri;

 protected:
  virtual TJson MakeJson() const = 0;
};

// The presence of a user, to "/talkex/publishprofile".
class TBGReqUserStateData : public TBGReqData {
 public:
  TBGReqUserStateData(const IRequestEnvelope* aClientSetting, TUserStateType aState,
                      std::string aTalkID, std::string aUri, int aPort)
      : TBGReqData(aClientSetting, std::move(aUri), aPort),
        FTalkID(std::move(aTalkID)),
        FUserState(aState) {}
  bool SameTarget(const TBGReqData& aOther) const override;
  void TakeState(const TBGReqData& aOther) override;

  std::string FTalkID;
  TUserStateType FUserState;

 protected:
  TJson MakeJson() const override;
};

// The PC idle state (1 idle, 0 otherwise), to "/talkex/pcdevstatus".
class TBGReqDevIdleData : public TBGReqData {
 public:
  TBGReqDevIdleData(const IRequestEnvelope* aClientSetting, int aDevState, std::string aFullTalkID,
                    std::string aUri, int aPort)
      : TBGReqData(aClientSetting, std::move(aUri), aPort),
        FFullTalkID(std::move(aFullTalkID)),
        FDevState(aDevState) {}
  bool SameTarget(const TBGReqData& aOther) const override;
  void TakeState(const TBGReqData& aOther) override;

  std::string FFullTalkID;
  int FDevState;

 protected:
  TJson MakeJson() const override;
};

class TBGReqAgent {
 public:
  explicit TBGReqAgent(const TBGReqWaits& aWaits = {});
  // Stops and joins the worker (a request in flight is aborted); waiting
  // reports are lost.
  ~TBGReqAgent();
  TBGReqAgent(const TBGReqAgent&) = delete;
  TBGReqAgent& operator=(const TBGReqAgent&) = delete;

  // The agent owns the report from then on. Never waits for a request in
  // flight: the lock guards the queue only.
  void PushData(std::unique_ptr<TBGReqData> aData);

  size_t WaitingCount() const;

 private:
  void Execute();
  // Handles the first waiting report; true when reports remain.
  bool ProcessOne();

  const TBGReqWaits FWaits;
  std::unique_ptr<TIdHttpClient> FHttpClient;  // worker only
  mutable std::mutex FLocker;
  std::deque<std::unique_ptr<TBGReqData>> FQueue;
  std::atomic<bool> FFreeFlag{false};
  vorel::TAutoResetEvent FEvent;
  std::thread FWorker;
};

// The process-wide reporter. Main thread.
class TBGReqAgentIntf {
 public:
  // Makes the agent when there is none and hands it the report.
  static void PushData(std::unique_ptr<TBGReqData> aData);
  // Ends the agent (joining its worker) when there is one.
  static void Deinit();
  // The agent, or null (tests).
  static TBGReqAgent* Instance();
};

// The debouncers' waits.
struct TProfReqLatencyWaits {
  std::chrono::milliseconds IdleWait{180000};
  // From the first request of a burst to the sync request: Base plus a random
  // 0..Spread-1 (2 to 4 s).
  std::chrono::milliseconds DelayBase{2000};
  std::chrono::milliseconds DelaySpread{2000};
};

// The pending sync type of a debouncer. Started and type change together,
// under one lock.
class TProfReqTypeObj {
 public:
  // True when this push started a request (the worker must be signalled).
  bool Push(ESyncType aType);
  // The pending type (stMaxCount: none), clearing it and the started flag.
  ESyncType Take();
  bool Started() const;

 private:
  mutable std::mutex FLocker;
  bool FReqStarted = false;
  ESyncType FCurReqType = stMaxCount;
};

class TProfReqLatencyAgent {
 public:
  using TOnReqProfSync = std::function<void(ESyncType aSyncType)>;

  explicit TProfReqLatencyAgent(TOnReqProfSync aCallBack, const TProfReqLatencyWaits& aWaits = {});
  // Clears the callback, then stops and joins the worker.
  ~TProfReqLatencyAgent();
  TProfReqLatencyAgent(const TProfReqLatencyAgent&) = delete;
  TProfReqLatencyAgent& operator=(const TProfReqLatencyAgent&) = delete;

  // Marks a request pending; the first of a burst wakes the worker, which
  // calls the callback with it, on the worker's thread, 2 to 4 s later.
  void Push(ESyncType aType);

  // ---- The two process-wide debouncers (main thread)
  // Makes each debouncer that does not exist yet, with the callback.
  static void Init(const TOnReqProfSync& aCallBackProc);
  // stProfileOnly to the profile debouncer, stStateOnly to the presence
  // debouncer (made with the callback when missing); other types are ignored.
  static void RequestProfSync(ESyncType aSyncType, const TOnReqProfSync& aCallBackProc);
  // Ends both (joining their workers).
  static void Deinit();

 private:
  void Execute();
  void Call(ESyncType aType);

  const TProfReqLatencyWaits FWaits;
  TProfReqTypeObj FReqObj;
  std::mutex FCallLock;
  TOnReqProfSync FOnReqProfSync;
  std::atomic<bool> FFreeFlag{false};
  vorel::TAutoResetEvent FEvent;
  std::thread FWorkThread;
};

}  // namespace talk
