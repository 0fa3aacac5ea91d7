// The session manager's direct requests to the talk server: the domain
// policy, the arrival broadcast, notices to the organisation, the user's own
// profile and pictures, the custom organisation chart, the pass-through
// call, the meeting rooms and the answer to a secret-room invitation.
//
// Placeholders until the requests are built: each logs and reports failure.
#include "core/session/talk_mgr.h"

#include "foundation/runtime/logger.h"

namespace talk {

namespace {

void NotYet(const char* aOperation) {
  vorel::AddLog(vorel::lolWarn, std::string("TTalkMgr.") + aOperation + " / not available");
}

}  // namespace

bool TTalkMgr::checkDomainPolicy() {
  NotYet("checkDomainPolicy");
  return false;
}

void TTalkMgr::parseDomainPolicy(const TJson* /*aJsonObj*/) {
  NotYet("parseDomainPolicy");
}

void TTalkMgr::broadCastMyBuddyInfo(int /*aDomainBroadCastFlag*/) {
  NotYet("broadCastMyBuddyInfo");
}

bool TTalkMgr::doSendBroadCastMsg(const std::string& /*aMsg*/) {
  NotYet("doSendBroadCastMsg");
  return false;
}

bool TTalkMgr::updateMyProfile(const std::string& /*aUserName*/, const std::string& /*aUserNic*/,
                               const std::string& /*aUserTel*/, const std::string& /*aImageBase64*/,
                               const std::string& /*aImagePath*/, const std::string& /*aOfficeTel*/,
                               const std::string& /*aOfficeExt*/) {
  NotYet("updateMyProfile");
  return false;
}

bool TTalkMgr::GWOrgChartUpdated(const std::string& /*aUserName*/) {
  NotYet("GWOrgChartUpdated");
  return false;
}

void TTalkMgr::PatchMyProfile() {
  NotYet("PatchMyProfile");
}

int TTalkMgr::sendMyProfileForUpdate(const std::string& /*aUserName*/,
                                     const std::string& /*aUserNick*/,
                                     const std::string& /*aUserImgUrl*/,
                                     const std::string& /*aUserTel*/,
                                     const std::string& /*aProfilePicUrl*/, int /*aProfilePicVer*/,
                                     int /*aProfileVer*/, const std::string& /*aOfficeTel*/,
                                     const std::string& /*aOfficeExt*/) {
  NotYet("sendMyProfileForUpdate");
  return -1;
}

void TTalkMgr::sendMyProfileForHandShake(const std::string& /*aTo*/) {
  NotYet("sendMyProfileForHandShake");
}

std::string TTalkMgr::uploadProfileImage(const std::string& /*aImgPath*/,
                                         const std::string& /*aOldThumbnailUrl*/,
                                         std::string& aNewThumbnailUrl,
                                         const std::string& /*aThumbNailBase64*/) {
  NotYet("uploadProfileImage");
  aNewThumbnailUrl.clear();
  return {};
}

std::string TTalkMgr::UploadThumbNailImg(const std::string& /*aThumbNailBase64*/,
                                         const std::string& /*aOldThumbnailUrl*/) {
  NotYet("UploadThumbNailImg");
  return {};
}

std::string TTalkMgr::MakeMsgIDforProfilePicture(const std::string& aTalkID) {
  NotYet("MakeMsgIDforProfilePicture");
  return aTalkID;
}

bool TTalkMgr::downloadUserProfile(const std::string& /*aTalkId*/, const std::string& /*aPicUrl*/,
                                   int /*aPicVer*/, std::string& aSavedFileName) {
  NotYet("downloadUserProfile");
  aSavedFileName.clear();
  return false;
}

bool TTalkMgr::sendOrgChart(const std::string& /*aOrgFilePath*/, int /*aOcVer*/) {
  NotYet("sendOrgChart");
  return false;
}

std::string TTalkMgr::uploadOrgChart(const std::string& /*aFilePath*/) {
  NotYet("uploadOrgChart");
  return {};
}

std::optional<TJson> TTalkMgr::getHttpApiByPassResult(const std::string& /*aUrl*/,
                                                      const std::string& /*aMethod*/,
                                                      const std::string& /*aHead*/,
                                                      const std::string& /*aContent*/) {
  NotYet("getHttpApiByPassResult");
  return std::nullopt;
}

void TTalkMgr::ExecutePlugInVAMeetingMakeMode() {
  NotYet("ExecutePlugInVAMeetingMakeMode");
}

bool TTalkMgr::ExecutePluginVaMeetingJoinMode(const std::string& /*aRoomId*/,
                                              const std::string& /*aMeetId*/,
                                              std::string& aErrMsg) {
  NotYet("ExecutePluginVaMeetingJoinMode");
  aErrMsg.clear();
  return false;
}

void TTalkMgr::confirmInviteSecretRoom(const std::string& /*aRoomId*/,
                                       const std::string& /*aFromTalkId*/,
                                       const std::string& /*aFromName*/,
                                       const std::string& /*aFromUserId*/, bool /*aAccept*/) {
  NotYet("confirmInviteSecretRoom");
}

}  // namespace talk
