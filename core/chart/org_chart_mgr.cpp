#include "core/chart/org_chart_mgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "comm/account/client_setting.h"
#include "comm/agents/agent.h"
#include "comm/agents/file_transfer_rules.h"
#include "comm/protocol/reply_result.h"
#include "comm/protocol/talk_ids.h"
#include "comm/protocol/talk_json.h"
#include "core/db/db_mgr.h"
#include "core/export/export_data.h"
#include "core/services/msg_noti_mgr.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/crypto/secure_random.h"
#include "foundation/runtime/logger.h"
#include "foundation/system/desktop_services.h"
#include "foundation/text/text_util.h"
#include "platform/desktop/desktop_shell.h"

namespace talk {

namespace {

// Percent-encodes what may not stand in an address (blanks, control
// characters, non-ASCII bytes and " < > \ ^ ` { | }); "%" and the reserved
// characters stay, so an address already encoded is not encoded twice.
std::string OrgChartUrlEncode(std::string_view aUrl) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : aUrl) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void OrgChartReplaceAll(std::string& aText, std::string_view aFrom, std::string_view aTo) {
  if (aFrom.empty()) return;
  std::size_t pos = 0;
  while ((pos = aText.find(aFrom, pos)) != std::string::npos) {
    aText.replace(pos, aFrom.size(), aTo);
    pos += aTo.size();
  }
}

std::string OrgChartMD5(const std::string& aText) {
  return vorel::TVorelCryptoFmx::MD5_toString(aText);
}

}  // namespace

void BindOrgChartAccount(TOrgChartEnv& aEnv, TTalkClientSetting& aSettings) {
  aEnv.Account = [&aSettings] {
    TOrgChartAccount a;
    a.TalkId = aSettings.getTalkId();
    a.UserId = aSettings.getUserId();
    a.UserPw = aSettings.getUserPw();
    a.StId = aSettings.getLastSTID();
    a.TalkHost = aSettings.getTalkHost();
    a.LastLoginDate = aSettings.getLastLoginDate();
    return a;
  };
  aEnv.BindAgentClient = [&aSettings](TAgentRestClient& aClient) {
    aSettings.BindAgentClient(aClient);
  };
}

TOrgChartMgr::TOrgChartMgr(TOrgChartEnv aEnv) : FEnv(std::move(aEnv)) {
  if (!FEnv.Http) FEnv.Http = MakeGWHttp();
  if (!FEnv.Openers.OpenUrl)
    FEnv.Openers.OpenUrl = [](const std::string& u) { return vorel::ShellURLOpen(u, ""); };
  if (!FEnv.Openers.OpenFile)
    FEnv.Openers.OpenFile = [](const std::string& p) { return vorel::ShellFileOpen(p, ""); };
  if (!FEnv.Openers.BrowserPost)
    FEnv.Openers.BrowserPost = [](const std::string& u, const std::string& p,
                                  std::string& aPagePath) {
      return vorel::openWebBrowerPost(u, p, aPagePath);
    };
  if (FEnv.Account) {
    const TOrgChartAccount a = FEnv.Account();
    FTalkID = a.TalkId;
    setUserId(a.UserId);
    setUserPw(a.UserPw);
  }
  FHtmlFileDeleteTimer = std::make_unique<vorel::TThreadTimer>();
  FHtmlFileDeleteTimer->SetInterval(FEnv.PageDeleteMs);
  FHtmlFileDeleteTimer->SetOnTimer([this](vorel::TThreadTimer*) { DeleteOldPages(false); });
}

TOrgChartMgr::~TOrgChartMgr() {
  FOfficeAutoLeave.reset();
  FGWCountChkTimers.Clear();
  FAlarmCheckInfos.clear();
  FHtmlFileDeleteTimer.reset();
  DeleteOldPages(true);
  std::lock_guard lock(FPageLock);
  if (!FPrivateDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(FPrivateDir, ec);
  }
}

// ---- User values

void TOrgChartMgr::setUserId(const std::string& aValue) {
  std::lock_guard lock(FUserLock);
  if (aValue == FUserId && !FUserIdMD5.empty()) return;
  FUserId = aValue;
  FUserIdMD5 = OrgChartMD5(aValue);
}

void TOrgChartMgr::setUserPw(const std::string& aValue) {
  std::lock_guard lock(FUserLock);
  if (aValue == FUserPw && !FUserPwMD5.empty()) return;
  FUserPw = aValue;
  FUserPwMD5 = OrgChartMD5(aValue);
}

std::string TOrgChartMgr::GWUserId() const {
  std::lock_guard lock(FUserLock);
  return FUserId;
}
std::string TOrgChartMgr::GWUserIdMD5() const {
  std::lock_guard lock(FUserLock);
  return FUserIdMD5;
}
std::string TOrgChartMgr::GWUserPwMD5() const {
  std::lock_guard lock(FUserLock);
  return FUserPwMD5;
}
std::uint32_t TOrgChartMgr::GWIdleSeconds() {
  // The same idle time as presence: the process's idle source.
  return vorel::GetIdleSeconds();
}

// ---- Loading and notices

void TOrgChartMgr::init() {
  FIsExistGWPlugin = false;
  loadOrgChartFromDB();
}

void TOrgChartMgr::loadOrgChartFromDB() {
  FOrgID.clear();
  FOrgFileUrl.clear();
  FOrgVer = -1;
  FOrgGWVendor = gwVorelG;
  std::optional<TJson> stored;
  if (FEnv.Db) {
    try {
      std::string id, url;
      int ver = -1;
      stored = FEnv.Db->loadOrgChart(id, url, ver);
      if (stored && stored->is_object()) {
        FOrgID = id;
        FOrgFileUrl = url;
        FOrgVer = ver;
      } else {
        stored.reset();
      }
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError,
                    std::string("TOrgChartMgr.loadOrgChartFromDB / Exception : ") + e.what());
      stored.reset();
    }
  }
  const bool loaded = stored.has_value();
  setOrgChartJson(std::move(stored));
  if (loaded && FEnv.Account) {
    // Whole hours, counted on milliseconds (the date-time is a double).
    const long long ms = std::llround((vorel::Now() - FEnv.Account().LastLoginDate) * 86400000.0);
    if (ms / 3600000 <= FEnv.AdminRequestHours) return;
  }
  requestOrgChartToAdmin();
}

void TOrgChartMgr::requestOrgChartToAdmin() {
  if (!FEnv.PublishMsg || !FEnv.Account) return;
  const TOrgChartAccount a = FEnv.Account();
  FEnv.PublishMsg(TTalkJsonSpec::MakeOrgChartReqeust(a.TalkId, a.UserId, a.StId));
}

void TOrgChartMgr::recvNewOrgChart(const TJson& aOrgChartNoti) {
  vorel::AddLog(vorel::lolInfo, "New OrgChart");
  FTempOrgVer = ChartInt(aOrgChartNoti, "ocver", 0);
  if (FOrgVer < FTempOrgVer) {
    requestOrgChartToFileUrl(ChartText(aOrgChartNoti, "id"), ChartText(aOrgChartNoti, "fileurl"));
  } else {
    vorel::AddLog(vorel::lolInfo, "New OrgChart CurVer:" + std::to_string(FOrgVer) +
                                      ", NewVer:" + std::to_string(FTempOrgVer));
  }
}

void TOrgChartMgr::requestOrgChartToFileUrl(const std::string& aOrgId,
                                            const std::string& aFileUrl) {
  FTempOrgID = aOrgId;
  FTempOrgFileUrl = aFileUrl;
  if (!FEnv.Downloader) {
    vorel::AddLog(vorel::lolWarn, "org chart down fail");
    return;
  }
  const std::string dir = EnsurePrivateDir();
  if (dir.empty()) {
    vorel::AddLog(vorel::lolWarn, "org chart down fail");
    return;
  }
  TOrgChartDownloadReq req;
  req.MsgId = aOrgId;
  req.FileUrl = aFileUrl;
  req.DestPath = dir + "/org.json";
  const std::string host = FEnv.Account ? FEnv.Account().TalkHost : std::string();
  req.AuthUrl = "http://" + host + ":" + std::to_string(FEnv.TalkPort) + "/talkex/reqdnauth";
  std::weak_ptr<int> alive = FLifeToken;
  const std::string& folder = dir;
  FEnv.Downloader->Download(req, [this, alive, folder](bool aOk, const std::string& aSaved) {
    if (alive.expired()) return;  // the manager was freed meanwhile
    // Only a file inside the private folder is read (and deleted).
    const std::string path =
        aSaved.rfind(folder + "/", 0) == 0 && aSaved.find("/..") == std::string::npos
            ? aSaved
            : std::string();
    OrgChartDownloaded(aOk && !path.empty(), path);
  });
}

void TOrgChartMgr::OrgChartDownloaded(bool aOk, const std::string& aPath) {
  std::error_code ec;
  if (!aOk) {
    vorel::AddLog(vorel::lolWarn, "org chart down fail");
  } else if (!std::filesystem::is_regular_file(aPath, ec)) {
    vorel::AddLog(vorel::lolWarn, "org chart file not exist");
  } else {
    std::ifstream in(aPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    TJson doc = ParseJsonText(ss.str());
    if (!doc.is_object()) {
      vorel::AddLog(vorel::lolWarn, "org chart json is nil");
    } else if (doc.contains("ocver")) {
      vorel::AddLog(vorel::lolInfo, "Org Chart Download Seccess");
      FOrgID = FTempOrgID;
      FOrgFileUrl = FTempOrgFileUrl;
      FOrgVer = ChartInt(doc, "ocver", 0);
      FOrgGWVendor = ChartInt(doc, "ocvendor", gwVorelG);
      if (FEnv.Db) {
        FEnv.Db->updateOrgChart(FOrgID, FOrgFileUrl, FOrgVer, doc);
        vorel::AddLog(vorel::lolInfo, "Org Chart DB Inserted");
      }
      setOrgChartJson(doc);
    }
  }
  if (!aPath.empty()) std::filesystem::remove(aPath, ec);
}

// ---- Applying a document

void TOrgChartMgr::setOrgChartJson(std::optional<TJson> aValue) {
  if (!aValue || !aValue->is_object()) return;
  FOrgChartJson = std::move(aValue);
  const TJson& doc = *FOrgChartJson;
  if (doc.contains("ocvendor")) FOrgGWVendor = ChartInt(doc, "ocvendor", gwVorelG);
  FIsCustomOrgChart = doc.contains("custom") && ChartText(doc, "custom") == "true";
  if (FOnOrgChartUpdateEvent) FOnOrgChartUpdateEvent(&doc, FIsCustomOrgChart);
  ParsePlugins();
  ParseGWAPIs();
  ApplyToContacts();
}

void TOrgChartMgr::ParsePlugins() {
  FGWPluginList.Clear();
  const TJson& doc = *FOrgChartJson;
  FIsExistGWPlugin = doc.contains("ocdomain") && doc.contains("plugin");
  auto plugins = doc.find("plugin");
  if (plugins != doc.end() && plugins->is_array()) {
    const std::string idMd5 = GWUserIdMD5();
    const std::string pwMd5 = GWUserPwMD5();
    try {
      for (const TJson& p : *plugins) {
        if (!p.is_object() || !p.contains("index") || !p.contains("icon") ||
            !p.contains("caption") || !p.contains("url"))
          continue;
        auto item = std::make_unique<TGWPlugInItem>();
        item->PluginIndex = p.at("index").get<std::int32_t>();
        item->PluginIcon = p.at("icon").get<std::string>();
        item->PluginCaption = p.at("caption").get<std::string>();
        item->PluginReqDir = p.at("reqdir").get<std::int32_t>();  // required: ends the list
        item->PluginUrl = p.at("url").get<std::string>();
        item->PluginMethod = ChartText(p, "method");
        item->PluginParamStr = RewritePluginParamStr(ChartText(p, "paramstr"), idMd5, pwMd5);
        item->PluginIsEmail = ChartInt(p, "isemail", 0) == 1;
        if (p.contains("notimsg"))
          item->PluginNotiMsg = ChartText(p, "notimsg");
        else
          item->PluginNotiMsg =
              item->PluginIsEmail ? "새메일이 도착했습니다" : "새문서가 도착했습니다";
        FGWPluginList.Add(std::move(item));
      }
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolInfo, std::string("Plugin List Update Exception : ") + e.what());
    }
  }
  if (FOnPluginUpdateEvent) FOnPluginUpdateEvent(FGWPluginList);
}

void TOrgChartMgr::ParseGWAPIs() {
  const TJson& doc = *FOrgChartJson;
  FGWPluginApis.clear();
  FGWCountChkTimers.Clear();
  auto gw = doc.find("groupware");
  if (gw != doc.end() && gw->is_object()) {
    const std::pair<const char*, std::string*> links[] = {
        {"url", &FGWPluginApis.GWUrl},       {"gateurl", &FGWPluginApis.GWGateUrl},
        {"telurl", &FGWPluginApis.GWTelUrl}, {"memourl", &FGWPluginApis.GWMemoUrl},
        {"smsurl", &FGWPluginApis.GWSMSUrl}, {"attend", &FGWPluginApis.GWAttend}};
    for (const auto& [key, field] : links)
      if (gw->contains(key)) *field = ChartText(*gw, key);
    if (auto cu = gw->find("counturl"); cu != gw->end()) {
      try {
        BuildGWCountTimers(*this, FEnv.Consts, *cu, FOrgGWVendor, FGWCountChkTimers);
      } catch (const std::exception& e) {
        vorel::AddLog(
            vorel::lolError,
            std::string("TOrgChartMgr.parseGWAPIs / _parseGWCountUrl / Exception : ") + e.what());
      }
      FGWCountChkTimers.StartTimer();
    }
  }
  FAlarmCheckInfos.clear();
  try {
    BuildAlarmTimers(*this, FEnv.Consts, doc, FAlarmCheckInfos);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TOrgChartMgr.parseAlarm / Exception : ") + e.what());
  }
  FOfficeAutoLeave.reset();
  if (auto at = doc.find("attend"); at != doc.end()) {
    FOfficeAutoLeave = TAutoLeaveOfficeTimer::FromJson(*this, FEnv.Consts, *at);
    if (FOfficeAutoLeave) FOfficeAutoLeave->SetEnabled(true);
  }
  if (FOnPluginApiUpdateEvent) FOnPluginApiUpdateEvent(FGWPluginApis);
}

void TOrgChartMgr::ApplyToContacts() {
  if (!FEnv.Contacts) return;
  const TJson& doc = *FOrgChartJson;
  auto list = doc.find("oclist");
  if (list == doc.end() || !list->is_array()) return;
  for (const TJson& node : *list) {
    if (!node.is_object() || ChartInt(node, "nt", 0) >= 2) break;
    if (ChartInt(node, "nt", 0) != 1) continue;
    const std::string userId = ChartText(node, "userid");
    if (userId.empty()) continue;
    std::optional<std::string> pos, tel;
    if (node.contains("pos")) pos = ChartText(node, "pos");
    if (!FIsCustomOrgChart && node.contains("tel")) tel = ChartText(node, "tel");
    if (pos || tel)
      FEnv.Contacts->UpdateOfficeInfo(userId, pos ? &*pos : nullptr, tel ? &*tel : nullptr);
  }
}

// ---- Groupware pages

std::string TOrgChartMgr::getReqDirUrl(const std::string& aReqUrl, const std::string& aReqParam) {
  if (!FEnv.Account) return {};
  const TOrgChartAccount a = FEnv.Account();
  try {
    TAgentRestClient client(a.TalkHost, FEnv.TalkPort, "/talkex/getgwitemurl");
    if (FEnv.BindAgentClient) FEnv.BindAgentClient(client);
    const auto reply = client.Request(
        TTalkJsonSpec::MakeRequestPluginUrl(a.TalkId, a.UserId, a.StId, aReqUrl, aReqParam));
    int result = -1;
    if (!reply || !JsonResultExists(&*reply, result)) {
      vorel::AddLog(vorel::lolInfo, "Get Plugin ReqUrl failed. no reply");
      return {};
    }
    if (result != 0) {
      vorel::AddLog(vorel::lolInfo, "Get Plugin ReqUrl failed. ret_code=" + std::to_string(result));
      return {};
    }
    return ChartText(*reply, "url");
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolInfo, std::string("Get Plugin ReqUrl failed. ") + e.what());
    return {};
  }
}

bool TOrgChartMgr::OpenHttpUrl(const std::string& aUrl) {
  if (!vorel::IsHttpAddress(aUrl)) {
    vorel::AddLog(vorel::lolWarn,
                  "TOrgChartMgr.openGWWebPage / refused an address that is not "
                  "http or https");
    return false;
  }
  return FEnv.Openers.OpenUrl(OrgChartUrlEncode(aUrl)) == 0;
}

std::string TOrgChartMgr::SelfPostingPage(const std::string& aUrl,
                                          const std::string& aParam) const {
  std::string page =
      "<html><body onload=\"VorelTalk.submit();\"><form name=\"VorelTalk\" "
      "method=\"post\" action=\"" +
      HtmlEscaped(aUrl) + "\">";
  std::vector<std::string> pairs;
  vorel::strToList(aParam, pairs, '&');
  for (const std::string& pair : pairs) {
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string name = pair.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    page += "<input type=\"hidden\" name=\"" + HtmlEscaped(name) + "\" value=\"" +
            HtmlEscaped(value) + "\"/>";
  }
  page += "</form></body></html>";
  if (!FEnv.GWMailHost.empty() && aUrl.find(FEnv.GWMailHost) != std::string::npos) {
    OrgChartReplaceAll(page, "user_id", "wms_email");
    OrgChartReplaceAll(page, "user_pw", "wms_passwd");
  }
  return page;
}

void TOrgChartMgr::openGWWebPage(const std::string& aUrl, const std::string& aParam,
                                 const std::string& aMethod, bool aReqDir,
                                 const std::string& aTmpFileName) {
  if (aReqDir) {
    const std::string url = vorel::Trim(getReqDirUrl(aUrl, aParam));
    if (url.empty() || !OpenHttpUrl(url)) {
      if (FEnv.Openers.ShowMessage) FEnv.Openers.ShowMessage(kPageFailText);
    }
  } else if (aMethod == "get") {
    std::string url = aUrl;
    if (!aParam.empty()) url += (aUrl.find('?') != std::string::npos ? "&" : "?") + aParam;
    OpenHttpUrl(url);
  } else if (!vorel::IsHttpAddress(aUrl)) {
    vorel::AddLog(vorel::lolWarn,
                  "TOrgChartMgr.openGWWebPage / refused to post to an address "
                  "that is not http or https");
  } else if (std::string posted; FEnv.Openers.BrowserPost(aUrl, aParam, posted)) {
    // The browser was started for the page just now.
    if (!posted.empty()) KeepPage(posted, FEnv.PostPageKeepSeconds);
  } else {
    const std::string dir = EnsurePrivateDir();
    std::string name;
    try {
      name = SafeFileBaseName(aTmpFileName);
    } catch (const std::invalid_argument&) {
      name = vorel::RandomHexaString(16) + ".html";
    }
    const std::string path = dir + "/" + name;
    const std::string page = SelfPostingPage(aUrl, aParam);
    bool written = false;
    if (!dir.empty()) {
      const int fd =
          ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        written = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
        written = ::close(fd) == 0 && written;
      }
    }
    if (written) {
      KeepPage(path, FEnv.PageKeepSeconds);
      FEnv.Openers.OpenFile(path);
    } else {
      vorel::AddLog(vorel::lolWarn, "TOrgChartMgr.openGWWebPage / cannot write the post page");
    }
  }
  // Counts refresh soon after the user looked.
  FGWCountChkTimers.PulseAll();
}

void TOrgChartMgr::KeepPage(const std::string& aPath, int aKeepSeconds) {
  {
    std::lock_guard lock(FPageLock);
    FHtmlFileList.push_back({aPath, vorel::Now(), aKeepSeconds});
  }
  FHtmlFileDeleteTimer->SetEnabled(true);
}

std::string TOrgChartMgr::EnsurePrivateDir() {
  std::lock_guard lock(FPageLock);
  if (!FPrivateDir.empty()) return FPrivateDir;
  std::string root = FEnv.TempRoot;
  if (root.empty()) {
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    root = rt && *rt == '/' ? rt : std::filesystem::temp_directory_path().string();
  }
  std::string tmpl = root + "/voreltalk-gw-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {  // mode 0700
    vorel::AddLog(vorel::lolWarn,
                  std::string("TOrgChartMgr / no private folder: ") + std::strerror(errno));
    return {};
  }
  FPrivateDir = tmpl;
  return FPrivateDir;
}

std::string TOrgChartMgr::PrivateDir() const {
  std::lock_guard lock(FPageLock);
  return FPrivateDir;
}

void TOrgChartMgr::DeleteOldPages(bool aAll) {
  const vorel::TDateTime now = vorel::Now();
  bool remain = false;
  {
    std::lock_guard lock(FPageLock);
    for (std::size_t i = FHtmlFileList.size(); i-- > 0;) {
      const THtmlFile& f = FHtmlFileList[i];
      const double age = (now - f.FSavedDate) * 86400.0;
      if (!aAll && age < f.FKeepSeconds) continue;
      std::error_code ec;
      std::filesystem::remove(f.FFileName, ec);
      if (!ec) FHtmlFileList.erase(FHtmlFileList.begin() + static_cast<std::ptrdiff_t>(i));
    }
    remain = !FHtmlFileList.empty();
  }
  if (!remain && !aAll && FHtmlFileDeleteTimer) FHtmlFileDeleteTimer->SetEnabled(false);
}

bool TOrgChartMgr::ProcessNotiClick(const std::string& aRID) {
  std::string caption;
  int index = 0;
  if (!ParseGWPluginRoomID(aRID, caption, index)) return false;
  if (TGWPlugInItem* item = FGWPluginList.FindObjByMenuIndex(index)) {
    const TGWPlugInItem copy = *item;
    openGWWebPage(copy.PluginUrl, copy.PluginParamStr, copy.PluginMethod, copy.PluginReqDir == 0,
                  vorel::RandomHexaString(16) + ".html");
  }
  return true;
}

// ---- Counts and notices

void TOrgChartMgr::RcvNotiCountSig(int aMenuIndex) {
  vorel::AddLog(vorel::lolDebug,
                "TOrgChartMgr.RcvNotiCountSig / aMenuIndex : " + std::to_string(aMenuIndex));
  if (aMenuIndex == 0)
    FGWCountChkTimers.PulseAll();
  else
    FGWCountChkTimers.SendSig(aMenuIndex);
}

void TOrgChartMgr::NanumGWCountRecevied(int, const std::string&, const TJson* aMenuItem,
                                        const TJson* aMenuArr) {
  FGWPluginList.ClearCountUpdated();
  bool changed = false;
  if (aMenuArr) {
    try {
      for (const TJson& m : *aMenuArr)
        if (FGWPluginList.UpdateItemInfo(m)) changed = true;
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError,
                    std::string("TOrgChartMgr.UpdateCountInfoList / Exception : ") + e.what());
    }
  } else if (aMenuItem) {
    try {
      changed = FGWPluginList.UpdateCountInfo(*aMenuItem);
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError,
                    std::string("TOrgChartMgr.UpdateCountInfo / Exception : ") + e.what());
      changed = false;
    }
  }
  if (changed && FOnGWPlugInItemUpdate) FOnGWPlugInItemUpdate(FGWPluginList);
  if (!FIsFirstStart) MakeGWPluginMenuNoti();
  FGWPluginList.ClearCountUpdated();
  FIsFirstStart = false;
}

void TOrgChartMgr::MakeGWPluginMenuNoti() {
  if (!FEnv.NotiMgr) return;
  const QImage* picture = FEnv.Contacts ? FEnv.Contacts->GWProf36() : nullptr;
  for (std::size_t i = 0; i < FGWPluginList.Count(); ++i) {
    const TGWPlugInItem& item = *FGWPluginList.GetItemObjects(i);
    const std::string rid = MakeGWPluginRoomID(item.PluginCaption, item.PluginIndex);
    if (item.CountUpdated) {
      // Without the program's options each takes its default.
      const auto option = [this](const char* aName, bool aDefault) {
        return FEnv.ReadOption ? FEnv.ReadOption(aName, aDefault) : aDefault;
      };
      const bool on =
          item.PluginIsEmail ? option("GWPluginEmailNoti", true) : option("GWPluginEtcNoti", false);
      if (on)
        FEnv.NotiMgr->addNotiMsg(ENotiType::ntNotice, rid, item.PluginCaption, item.PluginNotiMsg,
                                 "", vorel::Now(), nullptr, picture);
    } else if (item.BadgeCount <= 0) {
      FEnv.NotiMgr->closeMsgNoti(rid);
    }
  }
}

void TOrgChartMgr::removeMsgCount() {
  FMsgCount = 0;
  if (FOnGWMsgCountEvent) FOnGWMsgCountEvent(0);
}

void TOrgChartMgr::GWMsgCountReceived(int aCount) {
  if (FOnGWMsgCountEvent) FOnGWMsgCountEvent(aCount);
}

void TOrgChartMgr::AlarmNotiShow(int aAlarmId, const std::string& aMsg) {
  if (!FEnv.NotiMgr) return;
  FEnv.NotiMgr->addNotiMsg(ENotiType::ntAlarm, "checkalarm_" + std::to_string(aAlarmId), "체크알람",
                           aMsg, "", vorel::Now(), nullptr,
                           FEnv.Contacts ? FEnv.Contacts->GWProf36() : nullptr);
}

void TOrgChartMgr::AlarmNotiClose(int aAlarmId) {
  if (FEnv.NotiMgr) FEnv.NotiMgr->closeMsgNoti("checkalarm_" + std::to_string(aAlarmId));
}

}  // namespace talk
