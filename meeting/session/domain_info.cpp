#include "meeting/session/domain_info.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/runtime/logger.h"
#include "foundation/text/text_util.h"
#include "foundation/time/clock.h"
#include "meeting/wire/cmd_json.h"

namespace talk::meet {

TDomainInfo::TDomainInfo(const std::string& aJsonStr, const std::string& aDomainDir) {
  if (!aJsonStr.empty()) {
    // The record carries the administrator's password: log its keys' count,
    // never the text.
    vorel::AddLog(vorel::lolDebug, "TDomainInfo.Create : " + std::to_string(aJsonStr.size()) +
                                       " bytes " + aDomainDir);
    const TJsonValue j = TCmdJsonObj::CreateFromStr(aJsonStr);
    _ServiceType = TCmdJsonObj::getString(j, "serviceType");
    _DomainName = TCmdJsonObj::getString(j, "domainName");
    _WebType = TCmdJsonObj::getString(j, "webType");
    _MainUrl = TCmdJsonObj::getString(j, "mainUrl");
    _LoginPage = TCmdJsonObj::getString(j, "loginPage");
    _DomainInfo = TCmdJsonObj::getString(j, "domainInfo");
    _adminID = TCmdJsonObj::getString(j, "adminID");
    _adminPW = TCmdJsonObj::getString(j, "adminPW");
  }
  if (!aDomainDir.empty() && !_DomainName.empty())
    loadOrgChartFromFile(aDomainDir + "/" + _DomainName + "/" + _DomainName + ".txt");
}

std::string TDomainInfo::getJsonValue(bool aIncludeAdmin) const {
  TJsonValue o = TJsonValue::Object();
  TCmdJsonObj::put(o, "serviceType", _ServiceType);
  TCmdJsonObj::put(o, "domainName", _DomainName);
  TCmdJsonObj::put(o, "webType", _WebType);
  TCmdJsonObj::put(o, "mainUrl", _MainUrl);
  TCmdJsonObj::put(o, "loginPage", _LoginPage);
  TCmdJsonObj::put(o, "domainInfo", _DomainInfo);
  if (aIncludeAdmin) {
    TCmdJsonObj::put(o, "adminID", _adminID);
    TCmdJsonObj::put(o, "adminPW", _adminPW);
  }
  return o.Dump();
}

void TDomainInfo::addUser(const std::string& aUserName, const std::string& aUserPos,
                          const std::string& aUserID, const std::string& aUserPW) {
  addUser(TUserInfo{aUserName, aUserPos, aUserID, aUserPW});
}

void TDomainInfo::addUser(const TUserInfo& aUserInfo) {
  _UserList.emplace_back(aUserInfo.UserID, aUserInfo);
}

int TDomainInfo::checkUserPW(const std::string& aUserID, const std::string& aUserPW) const {
  // Passwords never reach the log.
  vorel::AddLog(vorel::lolDebug, "User Request Login : " + aUserID);
  if (_UserList.empty()) {
    vorel::AddLog(vorel::lolDebug, "User admin info : " + _adminID);
    return aUserID == _adminID && aUserPW == _adminPW ? 3 : 0;
  }
  for (const auto& [id, user] : _UserList) {
    if (id != aUserID) continue;
    if (vorel::TrimBlanks(user.UserPW) != vorel::TrimBlanks(aUserPW)) return 0;
    return aUserID == _adminID ? 3 : 1;
  }
  return 0;
}

void TDomainInfo::loadOrgChartFromFile(const std::string& aFilePath) {
  std::ifstream in(aFilePath, std::ios::binary);
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  // The chart's text form is not defined for this client: it is read and
  // not kept, so _OrgChart keeps its value.
  (void)vorel::TrimBlanks(ss.str());
}

void TDomainInfo::saveOrgChartToFile(const std::string& aFilePath) const {
  if (vorel::TrimBlanks(_OrgChart).empty()) return;
  namespace fs = std::filesystem;
  const fs::path file(aFilePath);
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  if (fs::exists(file, ec)) {
    const fs::path backup = file.parent_path() / "BackUp";
    fs::create_directories(backup, ec);
    const std::time_t now = std::chrono::system_clock::to_time_t(vorel::Clock().Now());
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    fs::copy_file(file, backup / (_DomainName + "_" + stamp + ".txt"),
                  fs::copy_options::overwrite_existing, ec);
  }
  std::ofstream out(aFilePath, std::ios::binary | std::ios::trunc);
  out << _OrgChart;
  if (!_OrgChart.empty() && _OrgChart.back() != '\n') out << "\r\n";
}

}  // namespace talk::meet
