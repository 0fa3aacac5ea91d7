// A service domain of the meeting service (TDomainInfo). The meeting
// controller makes an empty one and uses only the meeting server's host.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talk::meet {

struct TUserInfo {
  std::string UserName, UserPos, UserID, UserPW;
};

class TDomainInfo {
 public:
  // With a JSON text: the eight keys' text values (a missing key, or text
  // that is not an object, gives empty fields). With a folder: the chart
  // file "<folder>/<domain>/<domain>.txt" is looked at (its text is kept
  // nowhere, as before).
  explicit TDomainInfo(const std::string& aJsonStr = "", const std::string& aDomainDir = "");

  void addUser(const std::string& aUserName, const std::string& aUserPos,
               const std::string& aUserID, const std::string& aUserPW);
  void addUser(const TUserInfo& aUserInfo);
  void loadOrgChartFromFile(const std::string& aFilePath);
  const std::string& getDomainOrgChart() const { return _OrgChart; }

  std::string _ServiceType, _WebType, _MainUrl, _LoginPage, _DomainInfo, _DomainName, _VAServerHost,
      _adminID, _adminPW;
  std::vector<std::pair<std::string, TUserInfo>> _UserList;
  std::string _OrgChart;
};

}  // namespace talk::meet
