#include "meeting/session/domain_info.h"

#include <fstream>
#include <sstream>

#include "foundation/runtime/logger.h"
#include "foundation/text/text_util.h"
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

void TDomainInfo::addUser(const std::string& aUserName, const std::string& aUserPos,
                          const std::string& aUserID, const std::string& aUserPW) {
  addUser(TUserInfo{aUserName, aUserPos, aUserID, aUserPW});
}

void TDomainInfo::addUser(const TUserInfo& aUserInfo) {
  _UserList.emplace_back(aUserInfo.UserID, aUserInfo);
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

}  // namespace talk::meet
