// Shared by the chart tests: a recording notice manager, fake contacts,
// a scripted groupware HTTP and a fake chart downloader.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/chart/org_chart_mgr.h"
#include "core/services/msg_noti_mgr.h"

namespace talk::testing {

// The version of the chart the manager shows (its "ocver"; 0 without one).
inline int ShownChartVer(const TOrgChartMgr& aMgr) {
  const auto& doc = aMgr.OrgChartJson();
  // Covers both a manager without a document and a document that is not an object, on which the
  // lookup by key would make no sense.
  if (!doc || !doc->is_object()) return 0;
  const auto it = doc->find("ocver");
  // A version given as text, such as "12", also yields 0: only a JSON integer counts.
  return it != doc->end() && it->is_number_integer() ? it->get<int>() : 0;
}

class RecordingNotiMgr final : public IMsgNotiMgr {
 public:
  // The unnamed arguments are not logged, so tests cannot check them. Type 1 with id "u", title
  // "T" and body "B" gives "add 1 u T B".
  void addNotiMsg(ENotiType aNotiType, const std::string& aUniqueId, const std::string& aTitle,
                  const std::string& aBody, const std::string&, const vorel::TDateTime&,
                  const QImage*, const QImage*) override {
    std::lock_guard lock(FLock);
    Log.push_back("add " + std::to_string(static_cast<int>(aNotiType)) + " " + aUniqueId + " " +
                  aTitle + " " + aBody);
  }
  void closeMsgNoti(const std::string& aUniqueId) override {
    std::lock_guard lock(FLock);
    Log.push_back("close " + aUniqueId);
  }
  // Returns the log and empties it under one lock, so an entry added meanwhile lands in the next
  // Take() and is neither lost nor seen twice.
  std::vector<std::string> Take() {
    std::lock_guard lock(FLock);
    std::vector<std::string> out;
    out.swap(Log);
    return out;
  }
  std::size_t Size() const {
    std::lock_guard lock(FLock);
    return Log.size();
  }

 private:
  mutable std::mutex FLock;
  std::vector<std::string> Log;
};

class FakeContacts final : public IOrgChartContacts {
 public:
  struct Office {
    std::string Pos, Tel;
  };
  std::map<std::string, Office> Known;  // by user id
  // A null pointer leaves that field as it is, while an empty text overwrites it. An unknown user
  // is refused, not added.
  bool UpdateOfficeInfo(const std::string& aUserId, const std::string* aPos,
                        const std::string* aTel) override {
    auto it = Known.find(aUserId);
    if (it == Known.end()) return false;
    if (aPos) it->second.Pos = *aPos;
    if (aTel) it->second.Tel = *aTel;
    return true;
  }
  const QImage* GWProf36() const override { return nullptr; }
};

// Answers by a handler; records each request as "GET url" or "POST url|form".
class ScriptedGWHttp final : public IGWHttp {
 public:
  // Set this while no request is running: Do() copies it under FLock, but a test's assignment
  // takes no lock.
  std::function<TGWHttpReply(const std::string& aMethod, const std::string& aUrl,
                             const std::string& aForm)>
      Handler;
  TGWHttpReply Get(const std::string& aUrl) override { return Do("GET", aUrl, ""); }
  TGWHttpReply PostForm(const std::string& aUrl, const std::string& aForm) override {
    return Do("POST", aUrl, aForm);
  }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
  }
  std::size_t Count() const {
    std::lock_guard lock(FLock);
    return FRequests.size();
  }

 private:
  // The request is recorded before the handler runs, so Count() can rise before the caller has its
  // reply.
  TGWHttpReply Do(const std::string& aMethod, const std::string& aUrl, const std::string& aForm) {
    std::function<TGWHttpReply(const std::string&, const std::string&, const std::string&)> h;
    {
      std::lock_guard lock(FLock);
      FRequests.push_back(aMethod + " " + aUrl + (aForm.empty() ? "" : "|" + aForm));
      // Copied so that the call happens outside the lock. A handler may then use Requests() or
      // Count(), which would otherwise lock the same mutex twice.
      h = Handler;
    }
    // Without a handler each request succeeds with the body "0".
    return h ? h(aMethod, aUrl, aForm) : TGWHttpReply{200, "0"};
  }
  mutable std::mutex FLock;
  std::vector<std::string> FRequests;
};

// Keeps the requests; the test finishes each with Finish().
class FakeChartDownloader final : public IOrgChartDownloader {
 public:
  struct Pending {
    TOrgChartDownloadReq Req;
    IOrgChartDownloader::TDone Done;
  };
  std::vector<Pending> Requests;
  // Returns without calling aDone, so the test decides when and in which order downloads end. The
  // request is copied because the caller's may be gone by then. A Done that starts another
  // download grows Requests and may move its elements, so take the entry out before calling it.
  void Download(const TOrgChartDownloadReq& aReq, TDone aDone) override {
    Requests.push_back({aReq, std::move(aDone)});
  }
};

}  // namespace talk::testing
