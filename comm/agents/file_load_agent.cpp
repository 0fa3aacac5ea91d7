/*
 * Runs queued file jobs one after another on a worker thread and brings their status messages back
 * to the main thread. A pushed job goes into a locked list and sets an event; the woken worker
 * lets the subclass take one job through ProcessQ and keeps looking until a pass finds none.
 * Statuses travel the other way, through a second queue with one posted call per message, and end
 * in OnProgress. Both stop flags outlive a worker, so they are cleared before the next one starts.
 */
#include "comm/agents/file_load_agent.h"

#include <stdexcept>

#include "foundation/runtime/logger.h"
#include "foundation/runtime/main_thread.h"
#include "foundation/runtime/sync_thread.h"
#include "foundation/runtime/vorel_error.h"

namespace talk {

// ---------------------------------------------------------------------------
// TTalkloadDataObjList

void TTalkloadDataObjList::Push(std::unique_ptr<TTalkloadDataObj> aObj) {
  std::lock_guard<std::mutex> lock(FSyncObj);
  FItems.push_back(std::move(aObj));
}

std::unique_ptr<TTalkloadDataObj> TTalkloadDataObjList::Pop() {
  std::lock_guard<std::mutex> lock(FSyncObj);
  if (FItems.empty()) return nullptr;
  auto obj = std::move(FItems.front());
  FItems.pop_front();
  return obj;
}

std::size_t TTalkloadDataObjList::Count() const {
  std::lock_guard<std::mutex> lock(FSyncObj);
  return FItems.size();
}

// ---------------------------------------------------------------------------
// TClientHttploadAgent

TClientHttploadAgent::TClientHttploadAgent() = default;

// Stopping again after a subclass has done so is harmless, since JoinWorker skips a thread that is
// not joinable. FAlive is revoked last because the worker can post through it until it is joined.
TClientHttploadAgent::~TClientHttploadAgent() {
  StopWorker();
  FAlive.Revoke();
}

void TClientHttploadAgent::DoActivate() {
  // A worker of an earlier activation that was told to stop is joined first.
  JoinWorker(true);
  // Cleared only after the join: JoinWorker has just set both flags, and an earlier clear would
  // let the old worker run on.
  FExitFlag.store(false);
  FAbortHttp.store(false);
  FWorker = std::thread([this] { Execute(); });
}

void TClientHttploadAgent::DoDeactivate() {
  // The worker stops after its current job; it is joined at the next
  // activation or when the agent is freed, so the main thread does not wait
  // here for a long transfer.
  FExitFlag.store(true);
  FEvent.Set();
}

void TClientHttploadAgent::JoinWorker(bool aAbort) {
  FExitFlag.store(true);
  if (aAbort) FAbortHttp.store(true);
  // Set after the flag, so that a worker in its endless wait wakes and finds the flag already
  // true.
  FEvent.Set();
  if (FWorker.joinable()) vorel::JoinOwnedThread(FWorker);
}

void TClientHttploadAgent::StopWorker() {
  FActive.store(false);
  JoinWorker(true);
}

void TClientHttploadAgent::Execute() {
  vorel::AddLog(vorel::lolInfo, "THttpAgentWorkThread started.");
  std::chrono::milliseconds wait = vorel::kInfinite;
  while (!FExitFlag.load()) {
    FEvent.WaitFor(wait);
    if (FExitFlag.load()) break;
    bool took = false;
    try {
      took = ProcessQ();
    } catch (const std::exception& e) {
      // A job never stops the worker.
      vorel::AddLog(vorel::lolError,
                    std::string("THttpAgentWorkThread.Execute / Exception : ") + e.what());
      // ProcessQ's owner of the job was freed as the exception left it, so this pointer would
      // dangle.
      FCurrentWorkObj = nullptr;
      took = true;
    }
    // One signal can stand for several jobs. If two are pushed while the worker is busy, the first
    // is taken on the signal and the second when AfterJobWait runs out; the next empty pass
    // restores the endless wait.
    wait = took ? FWaits.AfterJobWait : vorel::kInfinite;
  }
}

void TClientHttploadAgent::PushJob(std::unique_ptr<TTalkloadDataObj> aJob,
                                   const char* aNotActiveText) {
  if (!Active()) throw vorel::EVorelError(aNotActiveText);
  FWorkQ.Push(std::move(aJob));
  FEvent.Set();
}

void TClientHttploadAgent::DoNotifyProgress(THttpWorkType aWorkType, int aProgress) {
  const TTalkloadDataObj* job = FCurrentWorkObj;
  if (!job) return;
  auto msg = CreateStatusMsgObj();
  msg->MsgID = job->MsgID;
  msg->TalkID = job->TalkID;
  msg->RoomID = job->RoomID;
  msg->WorkStatus = aWorkType;
  msg->Progress = aProgress;
  // A full status queue costs one progress report here, not the transfer that is reporting.
  try {
    SendStatus(std::move(msg));
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolWarn, e.what());
  }
}

void TClientHttploadAgent::SendStatus(std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
  FStatusMsgQ.Push(std::move(aMsg));
  // Without a main thread the message stays queued and is still counted by PendingStatus.
  if (!vorel::HasMainThread()) return;
  FAlive.Post([this] { ProcessStatusQueue(); });
}

void TClientHttploadAgent::ProcessStatusQueue() {
  std::unique_ptr<THttpFileStatusMsgObj> msg = FStatusMsgQ.Pop();
  if (!msg) return;
  if (OnProgress) {
    try {
      OnProgress(*this, std::move(msg));
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError,
                    std::string("TClientHttploadAgent.OnProgress / Exception : ") + e.what());
    }
  }
}

}  // namespace talk
