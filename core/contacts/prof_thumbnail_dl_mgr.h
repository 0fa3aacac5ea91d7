// The profile-picture download manager: contact lists, the organisation chart
// and the user-picking dialogs show small pictures of many people at once,
// and this manager fetches them in the background.
//
// Eight downloader threads take jobs in rotation; each finished download is
// collected, and while results wait a reporter hands them every 250 ms, in
// one batch, to the main thread: there each picture becomes a 58-pixel PNG
// (Base64), the batch goes to the completion callback (the contact
// registry's ProfThumbnailDownloadComplete, which stores the pictures and
// tells its dialogs), and the chart views that subscribed get one completion
// message per job of their notice type.
//
// A process-wide single instance: the contact registry calls Init when it is
// created and Deinit when it is freed; every other operation is a class
// operation that acts on the instance (and does nothing without one). All
// class operations are for the main thread.
//
// Duplicates: a request id (talk id and picture version) once accepted is not
// fetched again while accepted jobs keep following each other; only when more
// than 60 whole seconds pass without any accepted job is every id forgotten
// (so a picture whose download failed can be asked for again after a quiet
// minute).
//
// Lifetime: Deinit stops every downloader (a download in flight is aborted)
// and the reporter and joins them before anything is freed; a report call
// still queued on the main thread afterwards does nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/services/prof_dl_listener.h"

namespace talk {

// One thumbnail job.
class TProfDLObj {
 public:
  // ReqID becomes "<talk id>_<picture version>".
  TProfDLObj(std::string aTalkID, std::int32_t aPicVer, std::string aDNUrl,
             EProfDLNotiType aNotiType, TProfDLNodeRef aTreeViewItemNode = {});

  std::string ReqID;
  std::string TalkID;
  std::int32_t PicVer = 0;
  std::string DnUrl;
  std::string PicBase64;  // result: 58 x 58 PNG as Base64
  std::string PicStream;  // the downloaded bytes
  EProfDLNotiType NotiType = pdlntNoNoti;
  TProfDLNodeRef NodeItem;  // handed back unchanged
};

// The completion callback: the batch of finished jobs (with PicBase64 set);
// the manager frees the batch after the call.
using TProfDLNotify = std::function<void(TProfDLObjList& aList)>;

// Fetches one thumbnail address on downloader aWorkIndex (0..7), on that
// downloader's thread, into aBody; true on success. aStop is set when the
// manager stops: a download in flight ends then.
using TProfThumbFetch = std::function<bool(int aWorkIndex, const std::string& aUrl,
                                           std::string& aBody, const std::atomic<bool>& aStop)>;

// The program's fetch: GETs the address with the calling downloader's own
// HTTP client (one per downloader thread, freed when the thread ends) and
// needs status 200, a positive content length and a non-empty body.
bool HttpThumbFetch(int aWorkIndex, const std::string& aUrl, std::string& aBody,
                    const std::atomic<bool>& aStop);

// Waits and limits, with the values the views are used to.
struct TProfThumbNailDLSettings {
  // Results wait at most this long before the main thread gets them.
  std::chrono::milliseconds ReportInterval{250};
  // Request ids are forgotten once more than this many whole seconds pass
  // without an accepted job; until then a repeated id is dropped.
  std::chrono::seconds ForgetAfterQuiet{60};
  // A queue holding more jobs than this is emptied at the next push.
  std::size_t MaxQueuedJobs = 1000;
  // Side of the thumbnail in pixels.
  int ThumbnailSize = 58;
  // The download of one picture (the program gives HttpThumbFetch); unset,
  // nothing is fetched.
  TProfThumbFetch Fetch;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("Fetch", Fetch);
  }
};

class TProfThumbNailDLMgr {
 public:
  static constexpr int cDownloaderCount = 8;

  // Creates the instance and stores the callback; a second call does
  // nothing. Needs the main-thread invoker (foundation/runtime/main_thread.h).
  static void Init(TProfDLNotify aCallBackproc, TProfThumbNailDLSettings aSettings = {});
  // Clears the callback, stops and joins every thread, frees the instance.
  static void Deinit();
  static bool Initialized();

  // Hands a job over; the caller gives it up in every case (without an
  // instance, or as a duplicate, it is freed).
  static void PutDLObj(std::unique_ptr<TProfDLObj> aDLObj);

  // Subscribes a chart view's listener to the completion messages of
  // pdlntMainOrg or ptlntDlgOrg: the subscription id, or 0 (no instance, or
  // another notice type).
  static int Subscribe(EProfDLNotiType aNotiType, TProfDLMsgListener AListenerMethod);
  static void Unsubscribe(EProfDLNotiType aNotiType, int aSubID);

  class TImpl;
};

}  // namespace talk
