// The organisation chart of the session: one JSON document per account with
// the tree of departments and users, the groupware links and plug-in menus,
// the attendance-check alarms and the leave-office report. TOrgChartMgr loads
// it from the local database, asks the administrator account for a fresh
// copy when the cached one is old, downloads a newer version when a chart
// notice arrives, and parses it into the plug-in list, the links and the
// groupware timers (core/chart/gw_timers.h). It also opens groupware pages.
//
// Safe forms kept here: only http and https pages are opened; a self-posting
// page and the downloaded "org.json" live in a private folder (mode 0700)
// of their own, the page's values escaped; chart-supplied templates are
// filled by literal "%s" substitution only.
//
// Everything runs on the main thread except the timers' requests.
#pragma once

#include <QImage>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comm/transport/json.h"
#include "core/chart/gw_plugin.h"
#include "core/chart/gw_timers.h"
#include "foundation/runtime/thread_timer.h"
#include "foundation/time/date_time.h"

namespace talk {

class TDbMgr;
class IMsgNotiMgr;
class TAgentRestClient;
class TTalkClientSetting;

// The session values the chart manager reads (from the account settings).
struct TOrgChartAccount {
  std::string TalkId;
  std::string UserId;
  std::string UserPw;  // the stored groupware password; never logged
  std::string StId;
  std::string TalkHost;
  vorel::TDateTime LastLoginDate = 0;
};

// What the chart needs of the contacts registry.
class IOrgChartContacts {
 public:
  virtual ~IOrgChartContacts() = default;
  // Sets a known contact's office position and/or telephone; false when no
  // contact has that user id.
  virtual bool UpdateOfficeInfo(const std::string& aUserId, const std::string* aPos,
                                const std::string* aTel) = 0;
  // The 36-pixel groupware picture of notices (may be null).
  virtual const QImage* GWProf36() const = 0;
};

// A chart file download: the file at aFileUrl, under the message id aMsgId,
// into the folder of aDestPath under its name (or a free name beside it).
// aDone(ok, saved path) runs on the main thread when the transfer ends.
struct TOrgChartDownloadReq {
  std::string MsgId;
  std::string FileUrl;
  std::string DestPath;
  std::string AuthUrl;  // "http://<talk host>:7088/talkex/reqdnauth"
};
class IOrgChartDownloader {
 public:
  virtual ~IOrgChartDownloader() = default;
  using TDone = std::function<void(bool aOk, const std::string& aSavedPath)>;
  virtual void Download(const TOrgChartDownloadReq& aReq, TDone aDone) = 0;
};

// The desktop's handlers (the real ones are in platform/desktop/desktop_shell.h).
struct TOrgChartOpeners {
  std::function<int(const std::string& aUrl)> OpenUrl;    // ShellURLOpen
  std::function<int(const std::string& aPath)> OpenFile;  // ShellFileOpen
  // openWebBrowerPost: posts through a self-posting page it writes for the
  // browser, whose path it gives back ("" when it wrote none); the page
  // carries the sign-in, so the manager deletes it (see PostPageKeepSeconds).
  std::function<bool(const std::string& aUrl, const std::string& aParam, std::string& aPagePath)>
      BrowserPost;
  std::function<void(const std::string& aText)> ShowMessage;  // a message box

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("OpenUrl", OpenUrl);
    aVisit("OpenFile", OpenFile);
    aVisit("BrowserPost", BrowserPost);
    aVisit("ShowMessage", ShowMessage);
  }
};

struct TOrgChartEnv {
  std::function<TOrgChartAccount()> Account;
  // Binds an agent client's header, encryption and decryption to the
  // account settings (TTalkClientSetting::BindAgentClient).
  std::function<void(TAgentRestClient&)> BindAgentClient;
  TDbMgr* Db = nullptr;
  IMsgNotiMgr* NotiMgr = nullptr;
  IOrgChartContacts* Contacts = nullptr;
  // Queues a message to the publish agent.
  std::function<void(const TJson&)> PublishMsg;
  // Fetches the chart file (the session's TOrgChartAgentDownloader).
  std::shared_ptr<IOrgChartDownloader> Downloader;
  std::shared_ptr<IGWHttp> Http;  // MakeGWHttp() when unset
  // An option of the program ("GWPluginEmailNoti", "GWPluginEtcNoti");
  // unset: each option's default.
  std::function<bool(const std::string& aName, bool aDefault)> ReadOption;
  TOrgChartOpeners Openers;  // desktop_shell.h's when unset
  // The groupware mail host whose pages take "wms_email"/"wms_passwd"
  // (a deployment value); empty: none.
  std::string GWMailHost;
  // Where the private temporary folder is made; empty: $XDG_RUNTIME_DIR,
  // else the system's temporary folder.
  std::string TempRoot;
  int TalkPort = 7088;
  TGWTimerConsts Consts;
  std::uint32_t PageDeleteMs = 5000;
  int PageKeepSeconds = 10;
  // The browser's own post page (Openers.BrowserPost) is deleted this long
  // after the browser was started for it (a browser that starts cold takes
  // some seconds to read it), and at the latest when the manager goes (at
  // logout and at exit).
  int PostPageKeepSeconds = 60;
  int AdminRequestHours = 72;

  // Every collaborator and hook above by name, for the program's
  // composition check: a member added there belongs here too. The mail host
  // counts as bound when it is named.
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("Account", Account);
    aVisit("BindAgentClient", BindAgentClient);
    aVisit("Db", Db);
    aVisit("NotiMgr", NotiMgr);
    aVisit("Contacts", Contacts);
    aVisit("PublishMsg", PublishMsg);
    aVisit("Downloader", Downloader);
    aVisit("Http", Http);
    aVisit("ReadOption", ReadOption);
    aVisit("Openers.OpenUrl", Openers.OpenUrl);
    aVisit("Openers.OpenFile", Openers.OpenFile);
    aVisit("Openers.BrowserPost", Openers.BrowserPost);
    aVisit("Openers.ShowMessage", Openers.ShowMessage);
    aVisit("GWMailHost", GWMailHost);
  }
};

// The env of a session: account values and client binding from the store.
void BindOrgChartAccount(TOrgChartEnv& aEnv, TTalkClientSetting& aSettings);

class TOrgChartMgr final : public IGWTimerHost {
 public:
  static constexpr const char* kPageFailText = "페이지 호출에 실패하였습니다.";

  explicit TOrgChartMgr(TOrgChartEnv aEnv);
  ~TOrgChartMgr() override;
  TOrgChartMgr(const TOrgChartMgr&) = delete;
  TOrgChartMgr& operator=(const TOrgChartMgr&) = delete;

  void init();
  void recvNewOrgChart(const TJson& aOrgChartNoti);
  void requestOrgChartToAdmin();
  void requestOrgChartToFileUrl(const std::string& aOrgId, const std::string& aFileUrl);
  void setOrgChartJson(std::optional<TJson> aValue);

  bool IsNanumGW() const { return FOrgGWVendor == gwNanum; }

  void openGWWebPage(const std::string& aUrl, const std::string& aParam, const std::string& aMethod,
                     bool aReqDir, const std::string& aTmpFileName);
  std::string getReqDirUrl(const std::string& aReqUrl, const std::string& aReqParam) override;
  bool ProcessNotiClick(const std::string& aRID);
  void setUserId(const std::string& aValue);
  void setUserPw(const std::string& aValue);

  void RcvNotiCountSig(int aMenuIndex);
  void NanumGWCountRecevied(int aMenuIndex, const std::string& aMenuCaption, const TJson* aMenuItem,
                            const TJson* aMenuArr) override;
  void removeMsgCount();
  void MakeGWPluginMenuNoti();

  // Events (bound by the home frame).
  std::function<void(const TJson* aOrgChart, bool aIsCustom)> FOnOrgChartUpdateEvent;
  std::function<void(TGWPlugInItemList& aGWPluginList)> FOnPluginUpdateEvent;
  std::function<void(const TGWPluginApis& aGWPluginApis)> FOnPluginApiUpdateEvent;
  std::function<void(int aMsgCount)> FOnGWMsgCountEvent;
  std::function<void(TGWPlugInItemList& aItemList)> FOnGWPlugInItemUpdate;

  // Read by the home frame.
  const TOrgChartEnv& Env() const { return FEnv; }
  const std::optional<TJson>& OrgChartJson() const { return FOrgChartJson; }
  const std::string& OrgFileUrl() const { return FOrgFileUrl; }
  bool IsCustomOrgChart() const { return FIsCustomOrgChart; }
  bool IsExistGWPlugin() const { return FIsExistGWPlugin; }
  TGWPlugInItemList& GWPluginList() { return FGWPluginList; }
  const TGWPluginApis& GWPluginApis() const { return FGWPluginApis; }
  int GWMailCnt() const { return FMsgCount; }
  // The private folder of pages and downloads ("" until first needed).
  std::string PrivateDir() const;

  // IGWTimerHost
  std::string GWUserId() const override;
  std::string GWUserIdMD5() const override;
  std::string GWUserPwMD5() const override;
  IGWHttp& GWHttp() override { return *FEnv.Http; }
  std::uint32_t GWIdleSeconds() override;
  void GWMsgCountReceived(int aCount) override;
  void AlarmNotiShow(int aAlarmId, const std::string& aMsg) override;
  void AlarmNotiClose(int aAlarmId) override;

 private:
  void loadOrgChartFromDB();
  void OrgChartDownloaded(bool aOk, const std::string& aPath);
  void ParsePlugins();
  void ParseGWAPIs();
  void ApplyToContacts();
  std::string EnsurePrivateDir();
  std::string SelfPostingPage(const std::string& aUrl, const std::string& aParam) const;
  void DeleteOldPages(bool aAll);
  // Deletes aPath aKeepSeconds after now, or when the manager goes.
  void KeepPage(const std::string& aPath, int aKeepSeconds);
  bool OpenHttpUrl(const std::string& aUrl);

  TOrgChartEnv FEnv;
  // Expires with the manager: a download that ends later is dropped.
  std::shared_ptr<int> FLifeToken = std::make_shared<int>(0);
  std::string FOrgID;
  int FOrgVer = -1;
  int FOrgGWVendor = gwVorelG;
  std::string FOrgFileUrl;
  std::string FTempOrgID;
  int FTempOrgVer = 0;
  std::string FTempOrgFileUrl;
  std::optional<TJson> FOrgChartJson;
  bool FIsCustomOrgChart = true;

  mutable std::mutex FUserLock;  // the user values that timer threads read
  std::string FTalkID;
  std::string FUserId, FUserIdMD5;
  std::string FUserPw, FUserPwMD5;

  TGWPluginApis FGWPluginApis;
  bool FIsFirstStart = true;
  bool FIsExistGWPlugin = false;
  TGWPlugInItemList FGWPluginList;
  int FMsgCount = 0;  // FMsgCount.GWMailCnt

  struct THtmlFile {
    std::string FFileName;
    vorel::TDateTime FSavedDate = 0;
    int FKeepSeconds = 0;
  };
  mutable std::mutex FPageLock;
  std::vector<THtmlFile> FHtmlFileList;
  std::string FPrivateDir;
  std::unique_ptr<vorel::TThreadTimer> FHtmlFileDeleteTimer;

  // Declared last: freed first, so no timer thread outlives what it reads.
  TGWCountCheckTimerList FGWCountChkTimers;
  std::vector<std::unique_ptr<TAlarmCheckTimer>> FAlarmCheckInfos;
  std::unique_ptr<TAutoLeaveOfficeTimer> FOfficeAutoLeave;
};

}  // namespace talk
