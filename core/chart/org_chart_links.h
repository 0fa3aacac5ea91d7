// The chart manager's links to the rest of the session: the contacts
// registry (office details and the groupware picture) and the file download
// agent that fetches chart files.
#pragma once

#include <QImage>

#include <map>
#include <memory>
#include <string>

#include "core/chart/org_chart_mgr.h"

namespace talk {

class TBuddyMgr;
class TClientHttpDownloadAgent;
class TTalkClientSetting;

// Over TBuddyMgr: contacts looked up by user id; the 36-pixel groupware
// picture decoded once from the registry's system pictures.
class TBuddyMgrChartContacts final : public IOrgChartContacts {
 public:
  explicit TBuddyMgrChartContacts(TBuddyMgr& aBuddyMgr);
  bool UpdateOfficeInfo(const std::string& aUserId, const std::string* aPos,
                        const std::string* aTel) override;
  const QImage* GWProf36() const override;

 private:
  TBuddyMgr& FBuddyMgr;
  mutable QImage FGWProf36;
  mutable bool FDecoded = false;
};

// Chart files through the manager's own download agent: the file-access
// request to the talk server, the file server's body through the decrypting
// stream, written into the chart manager's private folder. Main thread.
class TOrgChartAgentDownloader final : public IOrgChartDownloader {
 public:
  explicit TOrgChartAgentDownloader(TTalkClientSetting& aSettings);
  ~TOrgChartAgentDownloader() override;
  void Download(const TOrgChartDownloadReq& aReq, TDone aDone) override;

 private:
  TTalkClientSetting& FSettings;
  std::unique_ptr<TClientHttpDownloadAgent> FAgent;
  std::multimap<std::string, TDone> FPending;  // by message id, oldest first
};

}  // namespace talk
