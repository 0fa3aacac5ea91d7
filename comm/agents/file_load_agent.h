// The base of the two queued file agents (file_upload_agent.h,
// file_download_agent.h): a locked first-in first-out job list, one worker
// thread that runs the jobs one at a time, and the status messages that
// reach the main thread one queued call each.
//
// Ownership: the agent owns its jobs, its status queue and its worker; the
// worker is stopped and joined (a transfer in flight is aborted) before any
// of them is freed. Agents are made, activated and freed on the main thread.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "comm/agents/http_file_agent.h"
#include "foundation/runtime/alive_guard.h"
#include "foundation/runtime/event.h"

namespace talk {

// One queued job: the identity and keys taken when it was queued.
class TTalkloadDataObj {
 public:
  virtual ~TTalkloadDataObj() = default;
  std::string MsgID;
  std::string TalkID;
  std::string RoomID;
  std::string STID;
  std::string AUTH;       // never logged
  std::string SecretKey;  // never logged
};

class TTalkUploadDataObj : public TTalkloadDataObj {
 public:
  std::int32_t FileType = cFileTypeChatAttach;
  std::string FilePath;
  std::string SessKey;  // never logged
  std::string ReqAuthUrl;
};

class TTalkDownloadDataObj : public TTalkloadDataObj {
 public:
  std::string DnUrl;
  std::string SessKey;  // never logged
  std::string ReqAuthUrl;
  std::string WriterTalkID;
  std::string FileName;   // as the message names it; reduced to a base name
  std::string StorePath;  // folder, ending in "/"
  EPostFileWorkType PostFileWorkType = pfwNone;
};

// Locked, first in first out; frees the jobs still in it.
class TTalkloadDataObjList {
 public:
  void Push(std::unique_ptr<TTalkloadDataObj> aObj);
  std::unique_ptr<TTalkloadDataObj> Pop();
  std::size_t Count() const;

 private:
  mutable std::mutex FSyncObj;
  std::deque<std::unique_ptr<TTalkloadDataObj>> FItems;
};

// The worker's waits.
struct TFileAgentWaits {
  // After a job the next wait lasts at most this long, so that a job queued
  // meanwhile is taken without a signal; otherwise the worker waits for one.
  std::chrono::milliseconds AfterJobWait{500};
};

class TClientHttploadAgent : public TClientHttpAgent {
 public:
  // The handler takes ownership of each message.
  using TProgressEvent =
      std::function<void(TClientHttploadAgent& aSender, std::unique_ptr<THttpFileStatusMsgObj>)>;

  TClientHttploadAgent();
  // Subclasses call StopWorker() first in their own destructors.
  ~TClientHttploadAgent() override;

  TProgressEvent OnProgress;
  TFileAgentWaits FWaits;

  // Jobs waiting; status messages waiting for the main thread.
  std::size_t PendingJobs() const { return FWorkQ.Count(); }
  std::size_t PendingStatus() const { return FStatusMsgQ.Count(); }

 protected:
  virtual std::unique_ptr<THttpFileStatusMsgObj> CreateStatusMsgObj() const = 0;
  // One job from the list: false when there was none.
  virtual bool ProcessQ() = 0;

  void DoActivate() override;
  void DoDeactivate() override;
  void DoNotifyProgress(THttpWorkType aWorkType, int aProgress) override;

  // Queues a job and wakes the worker; aNotActiveText is thrown when the
  // agent is not active.
  void PushJob(std::unique_ptr<TTalkloadDataObj> aJob, const char* aNotActiveText);
  // Pushes a status to the queue and queues one delivery on the main thread.
  // A full queue frees the message and throws.
  void SendStatus(std::unique_ptr<THttpFileStatusMsgObj> aMsg);
  // Stops and joins the worker, aborting a transfer in flight (the job ends
  // with a failure status).
  void StopWorker();
  bool Exiting() const { return FExitFlag.load(); }

  TTalkloadDataObjList FWorkQ;
  THttpFileStatusMsgQueue FStatusMsgQ;
  // Worker thread only.
  TTalkloadDataObj* FCurrentWorkObj = nullptr;

 private:
  void Execute();
  void JoinWorker(bool aAbort);
  void ProcessStatusQueue();

  std::thread FWorker;
  vorel::TAutoResetEvent FEvent;
  std::atomic<bool> FExitFlag{false};
  // Queued deliveries hold a weak reference: a delivery that runs after the
  // agent is gone does nothing.
  vorel::TAliveGuard FAlive;
};

}  // namespace talk
