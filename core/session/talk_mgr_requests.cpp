// The session manager's direct requests to the talk server: the domain
// policy, the arrival broadcast, notices to the organisation, the user's own
// profile and pictures, the custom organisation chart, the pass-through
// call, the meeting rooms and the answer to a secret-room invitation.
//
// Each request runs on the main thread and blocks it until the reply came:
// a fresh REST client to the talk host with the account's envelope, freed
// after the one request.
#include <filesystem>
#include <limits>
#include <sstream>
#include <system_error>

#include "comm/agents/file_transfer_rules.h"
#include "comm/agents/http_loaders.h"
#include "comm/agents/msg_pub_agent.h"
#include "comm/protocol/reply_result.h"
#include "comm/protocol/talk_ids.h"
#include "comm/protocol/talk_json.h"
#include "core/addons/plugin_app_intf.h"
#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/rooms/msg_body_crypto.h"
#include "core/rooms/room_buddies.h"
#include "core/session/talk_mgr.h"
#include "core/session/talk_mgr_internal.h"
#include "foundation/crypto/base64.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/logger.h"
#include "foundation/text/text_util.h"
#include "foundation/time/date_time.h"
#include "foundation/time/date_util.h"
#include "platform/qt/img_lib.h"

namespace talk {

namespace {

using vorel::AddLog;
using vorel::lolDebug;
using vorel::lolError;
using vorel::lolInfo;
using vorel::lolSysInfo;
using vorel::lolWarn;

constexpr const char* kReqClass = "TTalkMgr";
constexpr const char* kReqAdminTalkId = "0000";
// "화상회의 회의룸은 동시에 한곳만 참여 할 수 있습니다."
constexpr const char* kReqOneMeetingOnly =
    "\xED\x99\x94\xEC\x83\x81\xED\x9A\x8C\xEC\x9D\x98 \xED\x9A\x8C\xEC\x9D\x98\xEB\xA3\xB8\xEC\x9D"
    "\x80 \xEB\x8F\x99\xEC\x8B\x9C\xEC\x97\x90 \xED\x95\x9C\xEA\xB3\xB3\xEB\xA7\x8C \xEC\xB0\xB8"
    "\xEC\x97\xAC \xED\x95\xA0 \xEC\x88\x98 \xEC\x9E\x88\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4.";
// "화상회의 서비스 인증에 실패하였습니다. 다시 시도해주세요."
constexpr const char* kReqMeetingAuthFailed =
    "\xED\x99\x94\xEC\x83\x81\xED\x9A\x8C\xEC\x9D\x98 \xEC\x84\x9C\xEB\xB9\x84\xEC\x8A\xA4 "
    "\xEC\x9D\xB8\xEC\xA6\x9D\xEC\x97\x90 \xEC\x8B\xA4\xED\x8C\xA8\xED\x95\x98\xEC\x98\x80\xEC"
    "\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4. \xEB\x8B\xA4\xEC\x8B\x9C \xEC\x8B\x9C\xEB\x8F\x84\xED\x95"
    "\xB4\xEC\xA3\xBC\xEC\x84\xB8\xEC\x9A\x94.";
// "회의룸이 존재하지 않습니다!"
constexpr const char* kReqNoMeetingRoom =
    "\xED\x9A\x8C\xEC\x9D\x98\xEB\xA3\xB8\xEC\x9D\xB4 \xEC\xA1\xB4\xEC\x9E\xAC\xED\x95\x98\xEC"
    "\xA7\x80 \xEC\x95\x8A\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4!";
// "화상회의룸에 이미 접속하고 있습니다."
constexpr const char* kReqAlreadyInMeeting =
    "\xED\x99\x94\xEC\x83\x81\xED\x9A\x8C\xEC\x9D\x98\xEB\xA3\xB8\xEC\x97\x90 \xEC\x9D\xB4\xEB"
    "\xAF\xB8 \xEC\xA0\x91\xEC\x86\x8D\xED\x95\x98\xEA\xB3\xA0 \xEC\x9E\x88\xEC\x8A\xB5\xEB\x8B"
    "\x88\xEB\x8B\xA4.";
// "잘못된 회의룸 정보이므로 열수가 없습니다"
constexpr const char* kReqBadMeetingInfo =
    "\xEC\x9E\x98\xEB\xAA\xBB\xEB\x90\x9C \xED\x9A\x8C\xEC\x9D\x98\xEB\xA3\xB8 \xEC\xA0\x95\xEB"
    "\xB3\xB4\xEC\x9D\xB4\xEB\xAF\x80\xEB\xA1\x9C \xEC\x97\xB4\xEC\x88\x98\xEA\xB0\x80 \xEC\x97"
    "\x86\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4";

// One request to the talk host: a fresh client with the account's envelope,
// freed after it. Nothing when no reply came.
std::optional<TJson> ReqPost(const TTalkClientSetting& aSetting, int aPort, const char* aPath,
                             const TJson& aBody) {
  try {
    TAgentRestClient client(aSetting.getTalkHost(), aPort, aPath);
    aSetting.BindAgentClient(client);
    return client.Request(aBody);
  } catch (const std::exception& e) {
    AddLog(lolError, std::string(kReqClass) + ".request " + aPath + " / Exception : " + e.what());
    return std::nullopt;
  }
}

// The reply's "result", or nothing for no reply or one without it.
std::optional<int> ReqResult(const std::optional<TJson>& aReply) {
  int code = -1;
  if (!aReply || !JsonResultExists(&*aReply, code)) return std::nullopt;
  return code;
}

// Hands the add-on list to the registry; a malformed list leaves what the
// registry took before its bad entry, and is logged.
void ReqApplyPluginApps(const TJson* aPluginApps) {
  try {
    TPlugInAppIntf::ParseDomainPolicy(aPluginApps);
  } catch (const std::exception& e) {
    AddLog(lolError, std::string(kReqClass) + ".parseDomainPolicy / pluginapps : " + e.what());
  }
}

// A parameter value of the add-on's answer as text ("vaserverport" may come
// as a number).
std::string ReqParamText(const TJson& aValue) {
  if (aValue.is_string()) return aValue.get<std::string>();
  if (aValue.is_number_integer()) return aValue.dump();
  return {};
}

}  // namespace

// ---- Domain policy ------------------------------------------------------------------------

bool TTalkMgr::checkDomainPolicy() {
  TTalkClientSetting& s = *FClientSetting;
  bool succeeded = false;
  const std::string userId = s.getUserId();
  const TJson req = TTalkJsonSpec::MakeRequestDomainPolicy(s.getTalkId(), userId, s.getLastSTID(),
                                                           getDomainByUserID(userId));
  const std::optional<TJson> reply = ReqPost(s, FEnv.TalkPort, "/talkex/getdomainpolicy", req);
  if (const std::optional<int> code = ReqResult(reply)) {
    if (*code == 0) {
      succeeded = true;
      if (reply->contains("policy")) parseDomainPolicy(&(*reply)["policy"]);
    } else if (*code == 97 || *code == 99) {
      RaiseProtocolResult(*code);
    } else {
      AddLog(lolInfo, "checkDomainPolicy / result : " + std::to_string(*code));
    }
  } else {
    AddLog(lolInfo, "checkDomainPolicy / no result");
  }
  // The last known policy holds while the server does not answer.
  if (!succeeded && s.getDomainPolicyInited() == 1) ReqApplyPluginApps(s.getPluginApps());
  return succeeded;
}

void TTalkMgr::parseDomainPolicy(const TJson* aJsonObj) {
  if (!aJsonObj || aJsonObj->is_null()) return;
  if (!aJsonObj->is_object()) {
    AddLog(lolWarn, std::string(kReqClass) + ".parseDomainPolicy / not an object");
    return;
  }
  TTalkClientSetting& s = *FClientSetting;
  if (auto it = aJsonObj->find("uplimit"); it != aJsonObj->end()) {
    if (it->is_number_integer() && it->get<int64_t>() >= 0 &&
        it->get<int64_t>() <= std::numeric_limits<int>::max()) {
      s.setFileUploadLimit(it->get<int>());
      s.setDomainPolicyInited(1);
    } else {
      AddLog(lolWarn, std::string(kReqClass) + ".parseDomainPolicy / bad uplimit " + it->dump());
    }
  }
  if (auto it = aJsonObj->find("pluginapps"); it != aJsonObj->end()) {
    s.setPluginApps(*it);
    ReqApplyPluginApps(s.getPluginApps());
  } else {
    // Cleared in the store; the registry keeps what it had.
    s.setPluginApps(TJson());
  }
}

// ---- Organisation-wide messages -----------------------------------------------------------

void TTalkMgr::broadCastMyBuddyInfo(int /*aDomainBroadCastFlag*/) {
  TBuddy* me = FBuddyMgr ? FBuddyMgr->MyBuddy() : nullptr;
  if (!me) return;
  TTalkClientSetting& s = *FClientSetting;
  const std::string talkId = s.getTalkId();
  const std::string hashMail = vorel::TVorelCryptoFmx::SHA256_hashbase64url(me->FUserId + talkId);
  const std::string hashTel = vorel::TVorelCryptoFmx::SHA256_hashbase64url(me->FUserTel + talkId);
  std::optional<TJson> msg =
      TTalkJsonSpec::MakeJoinBroadCastMsg(talkId, "*", s.getLastSTID(), hashMail, hashTel, "");
  if (msg && FMsgPubAgent)
    FMsgPubAgent->RequestMsg(std::make_unique<TMsgPubAgtReqData>(std::move(*msg), "", "", ""));
}

bool TTalkMgr::doSendBroadCastMsg(const std::string& aMsg) {
  if (vorel::Trim(aMsg).empty()) return false;
  TTalkClientSetting& s = *FClientSetting;
  TBuddy* me = FBuddyMgr ? FBuddyMgr->MyBuddy() : nullptr;
  TJson msg = TTalkJsonSpec::MakeBroadCastMsg(
      s.getTalkId(), s.getUserId(), me ? me->getUserName() : std::string(), s.getLastSTID(), aMsg);
  EncryptJsonBodyField(msg, "");
  const std::optional<int> code = ReqResult(ReqPost(s, FEnv.TalkPort, "/talkex/publicmsg", msg));
  if (!code) AddLog(lolInfo, "doSendBroadCastMsg / no reply");
  return code && *code == 0;
}

// ---- The user's own profile ---------------------------------------------------------------

bool TTalkMgr::updateMyProfile(const std::string& aUserName, const std::string& aUserNic,
                               const std::string& aUserTel, const std::string& aImageBase64,
                               const std::string& aImagePath, const std::string& aOfficeTel,
                               const std::string& aOfficeExt) {
  TBuddy* me = FBuddyMgr ? FBuddyMgr->MyBuddy() : nullptr;
  if (!me) return false;
  const bool picChanged = aImageBase64 != me->PicBase64Img();
  if (aUserName == me->getUserName() && aUserNic == me->FUserNicName && aUserTel == me->FUserTel &&
      !picChanged && aOfficeTel == me->FOfficeTel && aOfficeExt == me->FOfficeExt)
    return true;

  std::string detailUrl, thumbnailUrl;
  int ret = -1;
  if (picChanged) {
    detailUrl =
        uploadProfileImage(aImagePath, me->FProfilePicThumbnailUrl, thumbnailUrl, aImageBase64);
    if (vorel::Trim(detailUrl).empty() || thumbnailUrl.empty()) {
      AddLog(lolError, std::string(kReqClass) +
                           ".updateMyProfile / uploading failure / DetailUrl : " + detailUrl +
                           ", ThumbnailUrl : " + thumbnailUrl);
      return false;
    }
    ret =
        sendMyProfileForUpdate(aUserName, aUserNic, thumbnailUrl, aUserTel, detailUrl,
                               me->FProfilePicVer + 1, me->FProfileVer + 1, aOfficeTel, aOfficeExt);
  } else {
    ret = sendMyProfileForUpdate(aUserName, aUserNic, me->FProfilePicThumbnailUrl, aUserTel,
                                 me->FProfilePicUrl, me->FProfilePicVer, me->FProfileVer + 1,
                                 aOfficeTel, aOfficeExt);
  }
  if (ret != 0) {
    RaiseProtocolResult(ret);
    return false;
  }
  me->setUserName(aUserName);
  me->FUserNicName = aUserNic;
  me->FUserTel = aUserTel;
  me->doProfileVerInc();
  const std::string detail = vorel::Trim(detailUrl);
  if (picChanged && !detail.empty()) {
    me->FProfilePicThumbnailUrl = thumbnailUrl;
    me->SetPicBase64Img(aImageBase64);
    me->doProfilePicVerInc();
    me->FProfilePicUrl = detail;
  }
  me->FOfficeTel = aOfficeTel;
  me->FOfficeExt = aOfficeExt;
  if (FDBMgr) FDBMgr->updateBuddyProfile(me->ToRow(), picChanged);
  if (FChatRoomMgr) FChatRoomMgr->updateBuddyProfile(TRoomBuddyDirectory::ToRoomBuddy(*me));
  if (OnBuddyProfileEvent) OnBuddyProfileEvent(me, true);
  return true;
}

bool TTalkMgr::GWOrgChartUpdated(const std::string& aUserName) {
  TBuddy* me = FBuddyMgr ? FBuddyMgr->MyBuddy() : nullptr;
  if (!me) return false;
  return updateMyProfile(aUserName, me->FUserNicName, me->FUserTel, me->PicBase64Img(), "",
                         me->FOfficeTel, me->FOfficeExt);
}

void TTalkMgr::PatchMyProfile() {
  TBuddy* me = FBuddyMgr ? FBuddyMgr->MyBuddy() : nullptr;
  if (!me || me->PicBase64Img().empty() || !me->FProfilePicThumbnailUrl.empty() ||
      FBuddyMgr->IsDefaultProfThumImg(me->PicBase64Img()))
    return;
  const std::string thumbnailUrl = UploadThumbNailImg(me->PicBase64Img(), "");
  if (thumbnailUrl.empty()) return;
  AddLog(lolError, std::string(kReqClass) + ".PatchMyProfile / ThumbnailUrl : " + thumbnailUrl);
  const int ret = sendMyProfileForUpdate(me->getUserName(), me->FUserNicName, thumbnailUrl,
                                         me->FUserTel, me->FProfilePicUrl, me->FProfilePicVer + 1,
                                         me->FProfileVer + 1, me->FOfficeTel, me->FOfficeExt);
  if (ret != 0) {
    AddLog(lolWarn,
           std::string(kReqClass) +
               ".PatchMyProfile / sendMyProfileForUpdate error / retcode : " + std::to_string(ret));
    return;
  }
  me->doProfileVerInc();
  me->FProfilePicThumbnailUrl = thumbnailUrl;
  me->doProfilePicVerInc();
  if (FDBMgr) FDBMgr->updateBuddyProfile(me->ToRow(), true);
  if (FChatRoomMgr) FChatRoomMgr->updateBuddyProfile(TRoomBuddyDirectory::ToRoomBuddy(*me));
  if (OnBuddyProfileEvent) OnBuddyProfileEvent(me, true);
  AddLog(lolSysInfo, std::string(kReqClass) + ".PatchMyProfile / success");
}

int TTalkMgr::sendMyProfileForUpdate(const std::string& aUserName, const std::string& aUserNick,
                                     const std::string& aUserImgUrl, const std::string& aUserTel,
                                     const std::string& aProfilePicUrl, int aProfilePicVer,
                                     int aProfileVer, const std::string& aOfficeTel,
                                     const std::string& aOfficeExt) {
  TTalkClientSetting& s = *FClientSetting;
  TJson profile = TTalkJsonSpec::MakeProfile({.UserName = aUserName,
                                              .UserNick = aUserNick,
                                              .ThumbNailUrl = aUserImgUrl,
                                              .UserID = s.getUserId(),
                                              .UserTel = aUserTel,
                                              .PicUrl = aProfilePicUrl,
                                              .PicVer = aProfilePicVer,
                                              .ProfileVer = aProfileVer,
                                              .OfficeTel = aOfficeTel,
                                              .OfficeExt = aOfficeExt});
  const TJson req = TTalkJsonSpec::MakeProfileUpdate(s.getTalkId(), std::move(profile));
  const std::optional<int> code =
      ReqResult(ReqPost(s, FEnv.TalkPort, "/talkex/publishprofile", req));
  if (!code) {
    AddLog(lolInfo, "Profile Publish failed. no reply");
    return -1;
  }
  if (*code != 0) AddLog(lolInfo, "Profile Publish failed. ret_code=" + std::to_string(*code));
  return *code;
}

TTalkProfile BuddyProfile(const TBuddy& aBuddy, const std::string& aUserId) {
  return {.UserName = aBuddy.getUserName(),
          .UserNick = aBuddy.FUserNicName,
          .ThumbNailUrl = aBuddy.FProfilePicThumbnailUrl,
          .UserID = aUserId,
          .UserTel = aBuddy.FUserTel,
          .PicUrl = aBuddy.FProfilePicUrl,
          .PicVer = aBuddy.FProfilePicVer,
          .ProfileVer = aBuddy.FProfileVer,
          .OfficeTel = aBuddy.FOfficeTel,
          .OfficeExt = aBuddy.FOfficeExt};
}

void TTalkMgr::sendMyProfileForHandShake(const std::string& aTo) {
  TBuddy* me = FBuddyMgr ? FBuddyMgr->MyBuddy() : nullptr;
  if (!me || !FMsgPubAgent) return;
  TTalkClientSetting& s = *FClientSetting;
  TJson profile = TTalkJsonSpec::MakeProfile(BuddyProfile(*me, me->FUserId));
  std::optional<TJson> msg = TTalkJsonSpec::MakeProfileHandShakeMsg(
      s.getTalkId(), s.getUserId(), s.getLastSTID(), aTo, "prb", std::move(profile));
  if (msg)
    FMsgPubAgent->RequestMsg(std::make_unique<TMsgPubAgtReqData>(std::move(*msg), "", "", ""));
}

// ---- Pictures -----------------------------------------------------------------------------

namespace {

// The loader's account values and the authorisation address.
void ReqFillLoader(TClientHttploader& aLoader, const TTalkClientSetting& aSetting,
                   const std::string& aReqAuthUrl) {
  aLoader.TalkID = aSetting.getTalkId();
  aLoader.STID = aSetting.getLastSTID();
  aLoader.Authenticator = aSetting.Authenticator();
  aLoader.SessSecKey = aSetting.getSessKey();
  aLoader.ReqAuthUrl = aReqAuthUrl;
}

}  // namespace

std::string TTalkMgr::uploadProfileImage(const std::string& aImgPath,
                                         const std::string& aOldThumbnailUrl,
                                         std::string& aNewThumbnailUrl,
                                         const std::string& aThumbNailBase64) {
  std::string detailUrl;
  const std::string resized = vorel::TFmxImgLib::ImgFileResize(aImgPath, 256);
  std::error_code ec;
  if (!resized.empty() && std::filesystem::exists(resized, ec)) {
    TClientHttpUploader uploader;
    ReqFillLoader(uploader, *FClientSetting, ReqAuthUrl("/talkex/requpauth"));
    detailUrl = uploader.SyncUpload(MakeMsgIDforProfilePicture(FClientSetting->getTalkId()),
                                    resized, cFileTypeProfilePicture);
    if (!detailUrl.empty())
      aNewThumbnailUrl = UploadThumbNailImg(aThumbNailBase64, aOldThumbnailUrl);
    std::filesystem::remove(resized, ec);
  }
  if (detailUrl.empty()) AddLog(lolError, "SyncUpload Failure");
  return detailUrl;
}

std::string TTalkMgr::UploadThumbNailImg(const std::string& aThumbNailBase64,
                                         const std::string& aOldThumbnailUrl) {
  try {
    const std::string bytes = vorel::TFmxImgLib::Base64ToImageStream(aThumbNailBase64);
    if (bytes.empty()) return {};
    std::istringstream stream(bytes);
    TClientHttpUploader uploader;
    ReqFillLoader(uploader, *FClientSetting, ReqAuthUrl("/talkex/requpproftnail"));
    return uploader.SyncThumbnailUpload(MakeMsgIDforProfilePicture(FClientSetting->getTalkId()),
                                        aOldThumbnailUrl, stream);
  } catch (const std::exception& e) {
    AddLog(lolWarn, std::string(kReqClass) + ".UploadThumbNailImg / Exception : " + e.what());
    return {};
  }
}

std::string TTalkMgr::MakeMsgIDforProfilePicture(const std::string& aTalkID) {
  const vorel::TBytes bytes(aTalkID.begin(), aTalkID.end());
  const vorel::TBytes text = vorel::syn_Base64Encode(bytes, true);
  return std::string(text.begin(), text.end());
}

bool TTalkMgr::downloadUserProfile(const std::string& aTalkId, const std::string& aPicUrl,
                                   int aPicVer, std::string& aSavedFileName) {
  TTalkClientSetting& s = *FClientSetting;
  const std::string tempFile =
      FDefaultProfilePicStorePath + s.getTalkId() + "_" + std::to_string(aPicVer);
  TClientHttpDownloader downloader;
  ReqFillLoader(downloader, s, ReqAuthUrl("/talkex/reqdnauth"));
  std::string orgFileName;
  const bool ok = downloader.SyncDownload(aTalkId, MakeMsgIDforProfilePicture(aTalkId), aPicUrl,
                                          tempFile, orgFileName);
  std::error_code ec;
  if (!ok || !std::filesystem::exists(tempFile, ec)) return ok;
  // The name the server reported becomes a file in the picture folder: only
  // its last component, and only a plain name.
  std::string baseName;
  try {
    baseName = SafeFileBaseName(orgFileName);
  } catch (const std::exception&) {
    AddLog(lolWarn,
           std::string(kReqClass) + ".downloadUserProfile / unsafe file name of " + aTalkId);
    std::filesystem::remove(tempFile, ec);
    return false;
  }
  const std::filesystem::path saved = std::filesystem::path(tempFile).parent_path() / baseName;
  aSavedFileName = saved.string();
  std::filesystem::remove(saved, ec);
  std::filesystem::rename(tempFile, saved, ec);  // errors of the move are ignored
  return ok;
}

// ---- Custom organisation chart ------------------------------------------------------------

bool TTalkMgr::sendOrgChart(const std::string& aOrgFilePath, int aOcVer) {
  std::error_code ec;
  if (!std::filesystem::exists(aOrgFilePath, ec)) {
    AddLog(lolWarn, "File Not Exist");
    return false;
  }
  const uintmax_t size = std::filesystem::file_size(aOrgFilePath, ec);
  if (ec || size == 0) {
    AddLog(lolError, std::string(kReqClass) + ".sendOrgChart / ErrorMsg : " +
                         (ec ? ec.message() : std::string("empty file")));
    return false;
  }
  const std::string fileName = std::filesystem::path(aOrgFilePath).filename().string();
  const std::string fileUrl = uploadOrgChart(aOrgFilePath);
  if (fileUrl.empty()) return false;
  TTalkClientSetting& s = *FClientSetting;
  TBuddy* me = FBuddyMgr ? FBuddyMgr->MyBuddy() : nullptr;
  std::optional<TJson> msg = TTalkJsonSpec::MakeOrgChartSendRequest(
      MakeMsgIDforProfilePicture(getDomainByUserID(s.getUserId())),
      {.TalkID = s.getTalkId(),
       .UserID = s.getUserId(),
       .FromName = me ? me->getUserName() : std::string(),
       .StID = s.getLastSTID(),
       .ToStr = kReqAdminTalkId},
      {.ContentType = tbdtBIN,
       .ContentStr = fileName,
       .Attach = fileName,
       .AttachSize = static_cast<int64_t>(size)},
      fileUrl, aOcVer);
  if (!msg) return false;
  const std::optional<int> code = ReqResult(ReqPost(s, FEnv.TalkPort, "/talkex/publishmsg", *msg));
  if (code && *code == 0) return true;
  AddLog(lolWarn, std::string(kReqClass) + ".sendOrgChart / result : " +
                      (code ? std::to_string(*code) : std::string("none")));
  return false;
}

std::string TTalkMgr::uploadOrgChart(const std::string& aFilePath) {
  TTalkClientSetting& s = *FClientSetting;
  TClientHttpUploader uploader;
  ReqFillLoader(uploader, s, ReqAuthUrl("/talkex/requpauth"));
  const std::string url = uploader.SyncUpload(
      MakeMsgIDforProfilePicture(getDomainByUserID(s.getUserId())), aFilePath, cFileTypeOrgChart);
  std::error_code ec;
  std::filesystem::remove(aFilePath, ec);
  if (url.empty()) AddLog(lolError, "SyncUpload Failure");
  return url;
}

// ---- Add-on pass-through and meeting rooms ------------------------------------------------

std::optional<TJson> TTalkMgr::getHttpApiByPassResult(const std::string& aUrl,
                                                      const std::string& aMethod,
                                                      const TJson& aHead, const TJson& aContent) {
  if (aContent.is_null()) return std::nullopt;
  TTalkClientSetting& s = *FClientSetting;
  const TJson req = TTalkJsonSpec::MakeHttpApiByPassRequest(s.getTalkId(), s.getUserId(), aUrl,
                                                            aMethod, aHead, aContent);
  return ReqPost(s, FEnv.TalkPort, "/talkex/restbypass", req);
}

void TTalkMgr::ExecutePlugInVAMeetingMakeMode() {
  if (!FChatRoomMgr) return;
  if (FChatRoomMgr->getVAMeetingRoomForm()) {
    ShowMessage(kReqOneMeetingOnly);
    return;
  }
  std::string title;
  {
    std::unique_ptr<IVAMeetMakeDialog> dialog =
        FEnv.MainWindow ? FEnv.MainWindow->CreateVAMeetMakeDialog() : nullptr;
    if (!dialog || dialog->ShowModal() != 1) return;
    title = dialog->MeetTitle();
  }
  TTalkClientSetting& s = *FClientSetting;
  const TPluginAppInfoPtr addOn = TPlugInAppIntf::getPluginAppInfo(TPluginAppType::patVA);
  std::optional<TJson> reply;
  if (addOn) {
    if (std::optional<TJson> auth = TTalkJsonSpec::MakeVAMeetMakeAuth(s.getUserId(), addOn->ApiKey))
      reply = getHttpApiByPassResult(addOn->Url, "POST", TJson(), *auth);
  }
  const std::optional<int> code = ReqResult(reply);
  if (!addOn || !code || *code != 0 || !FChatRoomMgr) {
    ShowMessage(kReqMeetingAuthFailed);
    return;
  }
  if (auto data = reply->find("data"); data != reply->end() && data->is_object()) {
    if (auto host = data->find("vaserverhost"); host != data->end())
      addOn->Params.SetValue("vaserverhost", ReqParamText(*host));
    if (auto port = data->find("vaserverport"); port != data->end())
      addOn->Params.SetValue("vaserverport", ReqParamText(*port));
  }
  const std::string roomId =
      "VM$" + s.getTalkId() + vorel::FormatDateTime("yyyymmddhhnnsszzz", vorel::Now());
  bool created = false;
  auto form = FChatRoomMgr->showChatRoomForm(roomId, TSimpleUserList{}, false, created);
  IChatViewVM* view = form && FEnv.MainWindow ? FEnv.MainWindow->MeetingViewOf(*form) : nullptr;
  if (view) view->doMakeMeetRoom(addOn, title);
}

bool TTalkMgr::ExecutePluginVaMeetingJoinMode(const std::string& aRoomId,
                                              const std::string& aMeetId, std::string& aErrMsg) {
  aErrMsg.clear();
  if (!FChatRoomMgr) {
    aErrMsg = kReqNoMeetingRoom;
    return false;
  }
  if (FChatRoomMgr->getVAMeetingRoomForm()) {
    aErrMsg = kReqOneMeetingOnly;
    return false;
  }
  auto room = FChatRoomMgr->getChatRoom(aRoomId);
  if (!room) {
    aErrMsg = kReqNoMeetingRoom;
    return false;
  }
  const int state = room->VAState();
  if (state == 1) {
    const std::string myTalkId = FClientSetting->getTalkId();
    if (room->VAJoinList().is_array())
      for (const TJson& entry : room->VAJoinList())
        if (entry.is_object() && JsonFieldText(entry, "talkid") == myTalkId) {
          aErrMsg = kReqAlreadyInMeeting;
          return false;
        }
  } else if (!room->VAInfo().is_object() || room->VAInfo().empty()) {
    aErrMsg = kReqBadMeetingInfo;
    return false;
  }
  bool created = false;
  auto form = FChatRoomMgr->showChatRoomForm(aRoomId, created);
  IChatViewVM* view = form && FEnv.MainWindow ? FEnv.MainWindow->MeetingViewOf(*form) : nullptr;
  if (!view) return true;
  if (state == 1) {
    if (TPluginAppInfoPtr addOn = TPlugInAppIntf::getPluginAppInfo(TPluginAppType::patVA))
      view->doJoinMeetRoom(addOn, aMeetId);
  } else {
    view->doMsgOnlyViewMode();
  }
  return true;
}

// ---- Secret rooms -------------------------------------------------------------------------

void TTalkMgr::confirmInviteSecretRoom(const std::string& aRoomId, const std::string& aFromTalkId,
                                       const std::string& aFromName, const std::string& aFromUserId,
                                       bool aAccept) {
  if (!FChatRoomMgr) return;
  const std::string inviter = aFromTalkId + "#" + aFromUserId;
  // A room already registered keeps its members.
  if (aAccept && !FChatRoomMgr->getChatRoom(aRoomId)) {
    TSimpleUserList users;
    users.push_back(std::make_unique<TSimpleUser>(inviter, aFromName));
    FChatRoomMgr->addChatRoom(aRoomId, users, true, true);
  }
  FChatRoomMgr->doRequestSecretRoomKey(aRoomId, aAccept, inviter, aFromName);
}

}  // namespace talk
