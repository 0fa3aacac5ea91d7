// The values of the user's own profile as the profile editor hands them to
// the session (TTalkMgr::updateMyProfile, ISettingSession::updateMyProfile).
#pragma once

#include <string>

namespace talk {

struct TMyProfileEdit {
  std::string UserName;
  std::string UserNic;
  std::string UserTel;
  // The thumbnail as Base64 PNG; a value other than the contact's own is a
  // new picture, uploaded from ImagePath.
  std::string ImageBase64;
  std::string ImagePath;
  std::string OfficeTel;
  std::string OfficeExt;
};

}  // namespace talk
