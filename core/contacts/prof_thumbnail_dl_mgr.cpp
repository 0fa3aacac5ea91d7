#include "core/contacts/prof_thumbnail_dl_mgr.h"

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "comm/transport/http.h"
#include "comm/transport/rest.h"
#include "foundation/runtime/event.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/main_thread.h"
#include "foundation/runtime/sync_thread.h"
#include "foundation/time/clock.h"
#include "platform/qt/img_lib.h"

namespace talk {

namespace {

void PtdLog(vorel::TLoggingLevel aLevel, const std::string& aText) {
  vorel::AddLog(aLevel, aText);
}

}  // namespace

namespace prof_dl_detail {

// A first-in first-out queue of jobs with its own lock. A push onto a queue
// that holds more than the limit empties it first.
class TProfDLObjQueue {
 public:
  explicit TProfDLObjQueue(std::size_t aLimit) : FLimit(aLimit) {}
  void PushObj(std::unique_ptr<TProfDLObj> aObj) {
    std::lock_guard<std::mutex> lock(FLocker);
    if (FItems.size() > FLimit) {
      PtdLog(vorel::lolWarn, "TProfDLObjQueue.PushObj / queue over " + std::to_string(FLimit) +
                                 ", " + std::to_string(FItems.size()) + " jobs dropped");
      FItems.clear();
    }
    FItems.push_back(std::move(aObj));
  }
  std::unique_ptr<TProfDLObj> PopObj() {
    std::lock_guard<std::mutex> lock(FLocker);
    if (FItems.empty()) return nullptr;
    auto obj = std::move(FItems.front());
    FItems.pop_front();
    return obj;
  }
  // Everything waiting, under the lock.
  TProfDLObjList TakeAll() {
    std::lock_guard<std::mutex> lock(FLocker);
    TProfDLObjList out;
    for (auto& obj : FItems) out.push_back(std::move(obj));
    FItems.clear();
    return out;
  }
  bool Empty() const {
    std::lock_guard<std::mutex> lock(FLocker);
    return FItems.empty();
  }

 private:
  mutable std::mutex FLocker;
  std::deque<std::unique_ptr<TProfDLObj>> FItems;
  const std::size_t FLimit;
};

enum EProfDLReportWorkStep { pdlrIdle = 0, pdlrBusy = 1 };

}  // namespace prof_dl_detail

using prof_dl_detail::EProfDLReportWorkStep;
using prof_dl_detail::pdlrBusy;
using prof_dl_detail::pdlrIdle;
using prof_dl_detail::TProfDLObjQueue;

TProfDLObj::TProfDLObj(std::string aTalkID, std::int32_t aPicVer, std::string aDNUrl,
                       EProfDLNotiType aNotiType, TProfDLNodeRef aTreeViewItemNode)
    : TalkID(std::move(aTalkID)),
      PicVer(aPicVer),
      DnUrl(std::move(aDNUrl)),
      NotiType(aNotiType),
      NodeItem(std::move(aTreeViewItemNode)) {
  ReqID = TalkID + "_" + std::to_string(PicVer);
}

bool HttpThumbFetch(int /*aWorkIndex*/, const std::string& aUrl, std::string& aBody,
                    const std::atomic<bool>& aStop) {
  // The downloader's own client: each downloader is one thread.
  thread_local std::unique_ptr<TIdHttpClient> client;
  if (!client) {
    client = std::make_unique<TIdHttpClient>();
    // A profile picture, held whole before it is decoded.
    client->MaxReplyBytes = TRestClient::cDefaultReplyBytes;
    client->ConnectTimeout = std::chrono::milliseconds(5000);
    client->ReadTimeout = std::chrono::milliseconds(10000);
  }
  client->SetAbortFlag(&aStop);
  client->Get(aUrl, aBody);
  return client->ResponseCode() == 200 && client->ResponseContentLength() > 0 && !aBody.empty();
}

// ---------------------------------------------------------------------------
// The instance

class TProfThumbNailDLMgr::TImpl : public std::enable_shared_from_this<TProfThumbNailDLMgr::TImpl> {
 public:
  TImpl(TProfDLNotify aCallBack, TProfThumbNailDLSettings aSettings);
  ~TImpl();

  void PutDLObj(std::unique_ptr<TProfDLObj> aDLObj);
  int Subscribe(EProfDLNotiType aNotiType, TProfDLMsgListener aListener);
  void Unsubscribe(EProfDLNotiType aNotiType, int aSubID);
  void DoReport();

  TProfDLNotify FOnCallbackProc;
  int FNextLoaderIndex = 0;
  std::unordered_set<std::string> FReqLastDic;

 private:
  struct TDownloader {
    explicit TDownloader(std::size_t aLimit) : ObjQ(aLimit) {}
    int WorkIndex = 0;
    TProfDLObjQueue ObjQ;
    vorel::TAutoResetEvent Event;
    std::thread Thread;
  };

  // Starts the reporter and aLoader's thread when they are not running yet.
  void StartFor(TDownloader& aLoader);
  void DownloaderExecute(TDownloader& aLoader);
  bool Fetch(TDownloader& aLoader, const std::string& aUrl, std::string& aBody);
  void ReporterExecute();
  void SetWorkStep(EProfDLReportWorkStep aStep);
  void Stop();

  const TProfThumbNailDLSettings FSettings;
  std::chrono::steady_clock::time_point FReqLastDate;
  TProfDLObjQueue FDLCompleteObjList;
  std::array<std::unique_ptr<TDownloader>, TProfThumbNailDLMgr::cDownloaderCount> FDownloader;
  // The reporter.
  std::thread FReporter;
  vorel::TAutoResetEvent FReporterEvent;
  std::mutex FWorkStepLock;
  EProfDLReportWorkStep FWorkStep = pdlrIdle;
  std::chrono::milliseconds FInterval = vorel::kInfinite;
  // Stop request of every thread; also ends a download in flight.
  std::atomic<bool> FFreeFlag{false};
  // Subscriptions by notice type (the publish-subscribe manager).
  std::map<int, std::pair<EProfDLNotiType, TProfDLMsgListener>> FSubscribers;
  int FNextSubID = 0;
};

TProfThumbNailDLMgr::TImpl::TImpl(TProfDLNotify aCallBack, TProfThumbNailDLSettings aSettings)
    : FOnCallbackProc(std::move(aCallBack)),
      FSettings(std::move(aSettings)),
      FReqLastDate(vorel::Clock().Steady()),
      FDLCompleteObjList(FSettings.MaxQueuedJobs) {
  for (int i = 0; i < TProfThumbNailDLMgr::cDownloaderCount; ++i) {
    FDownloader[i] = std::make_unique<TDownloader>(FSettings.MaxQueuedJobs);
    FDownloader[i]->WorkIndex = i;
  }
}

void TProfThumbNailDLMgr::TImpl::StartFor(TDownloader& aLoader) {
  // Started with their first job rather than with the contacts: eight
  // threads with their HTTP clients took 12-27 ms of a sign-in, before the
  // first synchronisation, most often for no picture at all.
  if (!FReporter.joinable()) FReporter = std::thread([this] { ReporterExecute(); });
  if (aLoader.Thread.joinable()) return;
  aLoader.Thread = std::thread([this, &aLoader] { DownloaderExecute(aLoader); });
}

TProfThumbNailDLMgr::TImpl::~TImpl() {
  Stop();
}

void TProfThumbNailDLMgr::TImpl::Stop() {
  FFreeFlag.store(true);
  for (auto& d : FDownloader) d->Event.Set();
  FReporterEvent.Set();
  // Every thread is joined before the queues, clients and jobs go.
  for (auto& d : FDownloader)
    if (d->Thread.joinable()) vorel::JoinOwnedThread(d->Thread);
  if (FReporter.joinable()) vorel::JoinOwnedThread(FReporter);
}

void TProfThumbNailDLMgr::TImpl::PutDLObj(std::unique_ptr<TProfDLObj> aDLObj) {
  if (!aDLObj) return;
  const auto now = vorel::Clock().Steady();
  // A quiet minute forgets every request, counted in whole seconds: 60.9 s
  // without an accepted job still remembers.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - FReqLastDate) >
      FSettings.ForgetAfterQuiet)
    FReqLastDic.clear();
  // The same contact and picture version are not fetched twice while accepted
  // jobs keep following each other. The set holds one id per contact and
  // version, so it is bounded by the organisation's size.
  if (!FReqLastDic.insert(aDLObj->ReqID).second) return;  // freed
  FReqLastDate = now;
  FNextLoaderIndex = (FNextLoaderIndex + 1) % TProfThumbNailDLMgr::cDownloaderCount;
  TDownloader& loader = *FDownloader[FNextLoaderIndex];
  StartFor(loader);
  loader.ObjQ.PushObj(std::move(aDLObj));
  loader.Event.Set();
}

bool TProfThumbNailDLMgr::TImpl::Fetch(TDownloader& aLoader, const std::string& aUrl,
                                       std::string& aBody) {
  return FSettings.Fetch && FSettings.Fetch(aLoader.WorkIndex, aUrl, aBody, FFreeFlag);
}

void TProfThumbNailDLMgr::TImpl::DownloaderExecute(TDownloader& aLoader) {
  while (!FFreeFlag.load()) {
    aLoader.Event.WaitFor(vorel::kInfinite);
    // Everything queued so far, one job after the other; a push meanwhile
    // sets the event again.
    while (!FFreeFlag.load()) {
      std::unique_ptr<TProfDLObj> job = aLoader.ObjQ.PopObj();
      if (!job) break;
      try {
        std::string body;
        if (Fetch(aLoader, job->DnUrl, body)) {
          job->PicStream = std::move(body);
          FDLCompleteObjList.PushObj(std::move(job));
          SetWorkStep(pdlrBusy);
        }
      } catch (const std::exception& e) {
        // The job is dropped; the same picture may be asked for again once
        // its window has passed.
        PtdLog(vorel::lolDebug,
               std::string("TProfThumbNailDownloader / download failed : ") + e.what());
      }
    }
  }
}

void TProfThumbNailDLMgr::TImpl::SetWorkStep(EProfDLReportWorkStep aStep) {
  std::lock_guard<std::mutex> lock(FWorkStepLock);
  if (FWorkStep == aStep) return;
  FWorkStep = aStep;
  if (aStep == pdlrBusy) {
    FInterval = FSettings.ReportInterval;
    FReporterEvent.Set();
  } else {
    FInterval = vorel::kInfinite;
  }
}

void TProfThumbNailDLMgr::TImpl::ReporterExecute() {
  const std::weak_ptr<TImpl> self = weak_from_this();
  while (!FFreeFlag.load()) {
    std::chrono::milliseconds interval;
    {
      std::lock_guard<std::mutex> lock(FWorkStepLock);
      interval = FInterval;
    }
    FReporterEvent.WaitFor(interval);
    for (;;) {
      if (FFreeFlag.load()) return;
      {
        std::lock_guard<std::mutex> lock(FWorkStepLock);
        if (FWorkStep != pdlrBusy) break;
      }
      FReporterEvent.WaitFor(FSettings.ReportInterval);
      if (FFreeFlag.load()) return;
      {
        // The check and the step change under the step's lock: a downloader
        // that finishes a job afterwards finds the step idle, sets it busy
        // and signals, so no result is left waiting.
        std::lock_guard<std::mutex> lock(FWorkStepLock);
        if (FDLCompleteObjList.Empty()) {
          FWorkStep = pdlrIdle;
          FInterval = vorel::kInfinite;
          break;
        }
      }
      // The queued call holds a weak reference: after Deinit it does nothing.
      vorel::MainThread().Post([self] {
        if (auto impl = self.lock()) impl->DoReport();
      });
    }
  }
}

void TProfThumbNailDLMgr::TImpl::DoReport() {
  // Keeps the instance alive for the whole report, even when the callback
  // calls Deinit.
  const std::shared_ptr<TImpl> keep = shared_from_this();
  TProfDLObjList batch = FDLCompleteObjList.TakeAll();
  if (batch.empty()) return;  // an earlier call took them
  TProfDLObjList good;
  for (auto& job : batch) {
    job->PicBase64 =
        vorel::TFmxImgLib::ImgThumbnailFromStream(job->PicStream, FSettings.ThumbnailSize);
    if (job->PicBase64.empty()) {
      PtdLog(vorel::lolWarn, "TProfThumbNailDLMgr.DoReport / not a picture : " + job->ReqID);
      continue;
    }
    good.push_back(std::move(job));
  }
  if (good.empty() || !FOnCallbackProc) return;
  try {
    FOnCallbackProc(good);
    // Copies: a listener may unsubscribe while it is called.
    const auto subscribers = FSubscribers;
    for (const auto& job : good) {
      if (job->NotiType == pdlntNoNoti) continue;
      std::unique_ptr<TProfDLMsgOrg> msg;
      if (job->NotiType == pdlntMainOrg)
        msg = std::make_unique<TProfDLMsgMainOrg>(job->TalkID, job->NodeItem);
      else
        msg = std::make_unique<TProfDLMsgDlgOrg>(job->TalkID, job->NodeItem);
      for (const auto& [id, sub] : subscribers)
        if (sub.first == job->NotiType && sub.second) sub.second(this, *msg);
    }
  } catch (const std::exception& e) {
    PtdLog(vorel::lolError, std::string("TProfThumbNailDLMgr.DoReport / Exception : ") + e.what());
  }
}

int TProfThumbNailDLMgr::TImpl::Subscribe(EProfDLNotiType aNotiType, TProfDLMsgListener aListener) {
  if (aNotiType != pdlntMainOrg && aNotiType != ptlntDlgOrg) return 0;
  const int id = ++FNextSubID;
  FSubscribers[id] = {aNotiType, std::move(aListener)};
  return id;
}

void TProfThumbNailDLMgr::TImpl::Unsubscribe(EProfDLNotiType aNotiType, int aSubID) {
  auto it = FSubscribers.find(aSubID);
  if (it != FSubscribers.end() && it->second.first == aNotiType) FSubscribers.erase(it);
}

// ---------------------------------------------------------------------------
// Class operations

namespace {
std::shared_ptr<TProfThumbNailDLMgr::TImpl>& PtdInstance() {
  static std::shared_ptr<TProfThumbNailDLMgr::TImpl> instance;
  return instance;
}
}  // namespace

void TProfThumbNailDLMgr::Init(TProfDLNotify aCallBackproc, TProfThumbNailDLSettings aSettings) {
  auto& inst = PtdInstance();
  if (inst) return;
  inst = std::make_shared<TImpl>(std::move(aCallBackproc), std::move(aSettings));
}

void TProfThumbNailDLMgr::Deinit() {
  auto& inst = PtdInstance();
  if (!inst) return;
  inst->FOnCallbackProc = nullptr;
  // The last reference may be a report running right now (Deinit from its
  // callback): the instance then goes when that report returns.
  std::shared_ptr<TImpl> old = std::move(inst);
  inst.reset();
}

bool TProfThumbNailDLMgr::Initialized() {
  return PtdInstance() != nullptr;
}

void TProfThumbNailDLMgr::PutDLObj(std::unique_ptr<TProfDLObj> aDLObj) {
  if (auto& inst = PtdInstance()) inst->PutDLObj(std::move(aDLObj));
}

int TProfThumbNailDLMgr::Subscribe(EProfDLNotiType aNotiType, TProfDLMsgListener AListenerMethod) {
  auto& inst = PtdInstance();
  return inst ? inst->Subscribe(aNotiType, std::move(AListenerMethod)) : 0;
}

void TProfThumbNailDLMgr::Unsubscribe(EProfDLNotiType aNotiType, int aSubID) {
  if (auto& inst = PtdInstance()) inst->Unsubscribe(aNotiType, aSubID);
}

}  // namespace talk
