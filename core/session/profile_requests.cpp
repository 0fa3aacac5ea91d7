// The session's profile, picture, broadcast, organisation chart and
// pass-through requests (profile_requests.h).
#include "core/session/profile_requests.h"

#include <filesystem>
#include <sstream>
#include <system_error>

#include "comm/account/client_setting.h"
#include "comm/agents/file_transfer_rules.h"
#include "comm/agents/http_loaders.h"
#include "comm/agents/msg_pub_agent.h"
#include "comm/protocol/talk_ids.h"
#include "comm/protocol/talk_json.h"
#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "core/db/db_mgr.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/rooms/msg_body_crypto.h"
#include "core/rooms/room_buddies.h"
#include "core/session/talk_mgr_internal.h"
#include "foundation/crypto/base64.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/logger.h"
#include "foundation/text/text_util.h"
#include "platform/qt/img_lib.h"

namespace talk {

namespace {

using vorel::AddLog;
using vorel::lolError;
using vorel::lolInfo;
using vorel::lolSysInfo;
using vorel::lolWarn;

// The recipient of the chart message that sendOrgChart() posts.
constexpr const char* kProfAdminTalkId = "0000";

// The loader's account values and the authorisation address.
void ProfFillLoader(TClientHttploader& aLoader, const TTalkClientSetting& aSetting,
                    const std::string& aReqAuthUrl) {
  // Each transfer builds a new loader and fills it here, so it carries the session key and ids
  // current at that moment. Callers differ only in aReqAuthUrl: one path for full uploads, one for
  // thumbnails and one for downloads.
  aLoader.TalkID = aSetting.getTalkId();
  aLoader.STID = aSetting.getLastSTID();
  aLoader.Authenticator = aSetting.Authenticator();
  aLoader.SessSecKey = aSetting.getSessKey();
  aLoader.ReqAuthUrl = aReqAuthUrl;
}

}  // namespace

// Null in two cases: the contact manager does not exist yet, or it has no contact for the user.
// The requests therefore test the result before they read the profile, and they never free it.
TBuddy* TProfileRequests::MyBuddy() const {
  return F.Buddies ? F.Buddies->MyBuddy() : nullptr;
}

std::string TProfileRequests::ReqAuthUrl(const char* aPath) const {
  return "http://" + F.Setting->getTalkHost() + ":" + std::to_string(F.TalkPort) + aPath;
}

// Call this only after the contact holds its new values, because the database row and the room
// entry are both built from it. The event comes last, so a listener that looks into the database
// or the rooms finds them already updated. Each part may be missing and is then skipped.
void TProfileRequests::SelfProfileChanged(TBuddy& aMe, bool aPicChanged) {
  if (F.Db) F.Db->updateBuddyProfile(aMe.ToRow(), aPicChanged);
  if (F.Rooms) F.Rooms->updateBuddyProfile(TRoomBuddyDirectory::ToRoomBuddy(aMe));
  if (F.OnBuddyProfile) F.OnBuddyProfile(&aMe, true);
}

// ---- Organisation-wide messages -----------------------------------------------------------

void TProfileRequests::broadCastMyBuddyInfo(int /*aDomainBroadCastFlag*/) {
  TBuddy* me = MyBuddy();
  if (!me) return;
  TTalkClientSetting& s = *F.Setting;
  const std::string talkId = s.getTalkId();
  // The user id and the phone number are handed over as SHA-256 digests with the talk id appended.
  // The same phone number therefore gives a different digest under another talk id, and a receiver
  // can compare only if it knows both values.
  const std::string hashMail = vorel::TVorelCryptoFmx::SHA256_hashbase64url(me->FUserId + talkId);
  const std::string hashTel = vorel::TVorelCryptoFmx::SHA256_hashbase64url(me->FUserTel + talkId);
  std::optional<TJson> msg =
      TTalkJsonSpec::MakeJoinBroadCastMsg(talkId, "*", s.getLastSTID(), hashMail, hashTel, "");
  // The agent takes ownership of the message and nobody waits for an outcome. Without a message or
  // an agent the broadcast is dropped silently.
  if (msg && F.MsgPub)
    F.MsgPub->RequestMsg(std::make_unique<TMsgPubAgtReqData>(std::move(*msg), "", "", ""));
}

bool TProfileRequests::doSendBroadCastMsg(const std::string& aMsg) {
  // Trimming serves only this test for blank text; the message itself goes out with its spaces.
  if (vorel::Trim(aMsg).empty()) return false;
  TTalkClientSetting& s = *F.Setting;
  // A missing contact does not stop the notice, it only leaves the sender's name empty.
  TBuddy* me = MyBuddy();
  TJson msg = TTalkJsonSpec::MakeBroadCastMsg(
      s.getTalkId(), s.getUserId(), me ? me->getUserName() : std::string(), s.getLastSTID(), aMsg);
  // Works on msg in place, so it has to stay between building the message and posting it.
  EncryptJsonBodyField(msg, "");
  const std::optional<int> code = ReqResult(ReqPost(s, F.TalkPort, "/talkex/publicmsg", msg));
  if (!code) AddLog(lolInfo, "doSendBroadCastMsg / no reply");
  // False covers both a missing reply and a code other than 0; only the missing reply is logged
  // here.
  return code && *code == 0;
}

// ---- The user's own profile ---------------------------------------------------------------

bool TProfileRequests::updateMyProfile(const TMyProfileEdit& aEdit) {
  TBuddy* me = MyBuddy();
  if (!me) return false;
  // The picture counts as changed when its base64 text differs from the contact's. A new ImagePath
  // with the same ImageBase64 uploads nothing.
  const bool picChanged = aEdit.ImageBase64 != me->PicBase64Img();
  // With nothing to publish the call succeeds without a request, and the version numbers stay as
  // they are.
  if (aEdit.UserName == me->getUserName() && aEdit.UserNic == me->FUserNicName &&
      aEdit.UserTel == me->FUserTel && !picChanged && aEdit.OfficeTel == me->FOfficeTel &&
      aEdit.OfficeExt == me->FOfficeExt)
    return true;

  // Both addresses stay empty unless the picture changed.
  std::string detailUrl, thumbnailUrl;
  int ret = -1;
  if (picChanged) {
    // The upload has to come first, because the publication carries the addresses it yields. The
    // thumbnail's address comes back through the third argument.
    detailUrl = uploadProfileImage(aEdit.ImagePath, me->FProfilePicThumbnailUrl, thumbnailUrl,
                                   aEdit.ImageBase64);
    // Both addresses are required. If either is missing, the method stops before anything is
    // published and the contact keeps its old values.
    if (vorel::Trim(detailUrl).empty() || thumbnailUrl.empty()) {
      AddLog(lolError, std::string(kTalkMgrLogName) +
                           ".updateMyProfile / uploading failure / DetailUrl : " + detailUrl +
                           ", ThumbnailUrl : " + thumbnailUrl);
      return false;
    }
    // The publication announces the next versions while the contact still holds the old ones: a
    // contact at profile version 4 sends 5. The contact's own numbers are raised further down,
    // once the server has answered 0.
    ret = sendMyProfileForUpdate({.UserName = aEdit.UserName,
                                  .UserNick = aEdit.UserNic,
                                  .ThumbnailUrl = thumbnailUrl,
                                  .UserTel = aEdit.UserTel,
                                  .PictureUrl = detailUrl,
                                  .PictureVer = me->FProfilePicVer + 1,
                                  .ProfileVer = me->FProfileVer + 1,
                                  .OfficeTel = aEdit.OfficeTel,
                                  .OfficeExt = aEdit.OfficeExt});
  } else {
    // With the picture unchanged, its present addresses and version are sent again and only
    // ProfileVer goes up.
    ret = sendMyProfileForUpdate({.UserName = aEdit.UserName,
                                  .UserNick = aEdit.UserNic,
                                  .ThumbnailUrl = me->FProfilePicThumbnailUrl,
                                  .UserTel = aEdit.UserTel,
                                  .PictureUrl = me->FProfilePicUrl,
                                  .PictureVer = me->FProfilePicVer,
                                  .ProfileVer = me->FProfileVer + 1,
                                  .OfficeTel = aEdit.OfficeTel,
                                  .OfficeExt = aEdit.OfficeExt});
  }
  // Either -1 for a missing reply or the server's own code. The contact has not been touched yet,
  // so calling again with the same edit still finds the difference and publishes again.
  if (ret != 0) {
    RaiseProtocolEvents(ret, F.OnUnauthorized, F.OnProtocolDismatch);
    return false;
  }
  // From here on the server has accepted the profile, and the contact follows it field by field.
  me->setUserName(aEdit.UserName);
  me->FUserNicName = aEdit.UserNic;
  me->FUserTel = aEdit.UserTel;
  me->doProfileVerInc();
  const std::string detail = vorel::Trim(detailUrl);
  // A changed picture always has a non-empty detail address at this point, since an upload without
  // one returned earlier.
  if (picChanged && !detail.empty()) {
    me->FProfilePicThumbnailUrl = thumbnailUrl;
    me->SetPicBase64Img(aEdit.ImageBase64);
    me->doProfilePicVerInc();
    me->FProfilePicUrl = detail;
  }
  me->FOfficeTel = aEdit.OfficeTel;
  me->FOfficeExt = aEdit.OfficeExt;
  // Stays last, since it copies the finished contact to the database and the rooms.
  SelfProfileChanged(*me, picChanged);
  return true;
}

// Passes the contact's own values for everything but the name. The picture thus compares equal in
// updateMyProfile(), nothing is uploaded and the empty ImagePath is never read. If the name is
// also the same, the result is true without a request.
bool TProfileRequests::GWOrgChartUpdated(const std::string& aUserName) {
  TBuddy* me = MyBuddy();
  if (!me) return false;
  return updateMyProfile({.UserName = aUserName,
                          .UserNic = me->FUserNicName,
                          .UserTel = me->FUserTel,
                          .ImageBase64 = me->PicBase64Img(),
                          .ImagePath = "",
                          .OfficeTel = me->FOfficeTel,
                          .OfficeExt = me->FOfficeExt});
}

void TProfileRequests::PatchMyProfile() {
  TBuddy* me = MyBuddy();
  // Only a user with a picture of their own and no thumbnail address needs the patch. Once an
  // address is stored, later calls stop here. F.Buddies needs no test, because a non-null contact
  // can only have come from it.
  if (!me || me->PicBase64Img().empty() || !me->FProfilePicThumbnailUrl.empty() ||
      F.Buddies->IsDefaultProfThumImg(me->PicBase64Img()))
    return;
  const std::string thumbnailUrl = UploadThumbNailImg(me->PicBase64Img(), "");
  if (thumbnailUrl.empty()) return;
  AddLog(lolError,
         std::string(kTalkMgrLogName) + ".PatchMyProfile / ThumbnailUrl : " + thumbnailUrl);
  // Everything but the thumbnail address repeats what the contact holds, yet the picture version
  // rises together with the profile version.
  const int ret = sendMyProfileForUpdate({.UserName = me->getUserName(),
                                          .UserNick = me->FUserNicName,
                                          .ThumbnailUrl = thumbnailUrl,
                                          .UserTel = me->FUserTel,
                                          .PictureUrl = me->FProfilePicUrl,
                                          .PictureVer = me->FProfilePicVer + 1,
                                          .ProfileVer = me->FProfileVer + 1,
                                          .OfficeTel = me->FOfficeTel,
                                          .OfficeExt = me->FOfficeExt});
  // The contact still has no thumbnail address after a failure, so the next call passes the test
  // at the top and tries again.
  if (ret != 0) {
    AddLog(lolWarn,
           std::string(kTalkMgrLogName) +
               ".PatchMyProfile / sendMyProfileForUpdate error / retcode : " + std::to_string(ret));
    return;
  }
  me->doProfileVerInc();
  me->FProfilePicThumbnailUrl = thumbnailUrl;
  me->doProfilePicVerInc();
  SelfProfileChanged(*me, true);
  AddLog(lolSysInfo, std::string(kTalkMgrLogName) + ".PatchMyProfile / success");
}

// Publishes only: the contact, the database and the version numbers are left to the caller, who
// must update them after a 0. Any code from the server is returned unchanged, and -1 stands in
// when no code could be read.
int TProfileRequests::sendMyProfileForUpdate(const TProfilePublication& aProfile) {
  TTalkClientSetting& s = *F.Setting;
  TJson profile = TTalkJsonSpec::MakeProfile({.UserName = aProfile.UserName,
                                              .UserNick = aProfile.UserNick,
                                              .ThumbNailUrl = aProfile.ThumbnailUrl,
                                              .UserID = s.getUserId(),
                                              .UserTel = aProfile.UserTel,
                                              .PicUrl = aProfile.PictureUrl,
                                              .PicVer = aProfile.PictureVer,
                                              .ProfileVer = aProfile.ProfileVer,
                                              .OfficeTel = aProfile.OfficeTel,
                                              .OfficeExt = aProfile.OfficeExt});
  const TJson req = TTalkJsonSpec::MakeProfileUpdate(s.getTalkId(), std::move(profile));
  const std::optional<int> code = ReqResult(ReqPost(s, F.TalkPort, "/talkex/publishprofile", req));
  if (!code) {
    AddLog(lolInfo, "Profile Publish failed. no reply");
    return -1;
  }
  if (*code != 0) AddLog(lolInfo, "Profile Publish failed. ret_code=" + std::to_string(*code));
  return *code;
}

void TProfileRequests::sendMyProfileForHandShake(const std::string& aTo) {
  TBuddy* me = MyBuddy();
  // Without the contact there is no profile to send, and without the agent no way to send it; the
  // handshake then stays unanswered.
  if (!me || !F.MsgPub) return;
  TTalkClientSetting& s = *F.Setting;
  TJson profile = TTalkJsonSpec::MakeProfile(BuddyProfile(*me, me->FUserId));
  std::optional<TJson> msg = TTalkJsonSpec::MakeProfileHandShakeMsg(
      s.getTalkId(), s.getUserId(), s.getLastSTID(), aTo, "prb", std::move(profile));
  if (msg) F.MsgPub->RequestMsg(std::make_unique<TMsgPubAgtReqData>(std::move(*msg), "", "", ""));
}

// ---- Pictures -----------------------------------------------------------------------------

std::string TProfileRequests::uploadProfileImage(const std::string& aImgPath,
                                                 const std::string& aOldThumbnailUrl,
                                                 std::string& aNewThumbnailUrl,
                                                 const std::string& aThumbNailBase64) {
  // Uploads the reduced picture first and the thumbnail second. The result is the detail address;
  // the thumbnail's address goes to aNewThumbnailUrl.
  std::string detailUrl;
  const std::string resized = vorel::TFmxImgLib::ImgFileResize(aImgPath, 256);
  std::error_code ec;
  // The form with an error code does not throw; a failed check simply counts as no file.
  if (!resized.empty() && std::filesystem::exists(resized, ec)) {
    TClientHttpUploader uploader;
    ProfFillLoader(uploader, *F.Setting, ReqAuthUrl("/talkex/requpauth"));
    detailUrl = uploader.SyncUpload(MakeMsgIDforProfilePicture(F.Setting->getTalkId()), resized,
                                    cFileTypeProfilePicture);
    // The thumbnail is sent only when the detail picture got an address. Otherwise
    // aNewThumbnailUrl keeps the value the caller gave it, so a caller should pass in an empty
    // string and test both addresses.
    if (!detailUrl.empty())
      aNewThumbnailUrl = UploadThumbNailImg(aThumbNailBase64, aOldThumbnailUrl);
    // The reduced file is needed for the upload only and goes whether or not that worked.
    std::filesystem::remove(resized, ec);
  }
  // Reached as well when resizing gave no file, so this entry does not prove that the server was
  // asked.
  if (detailUrl.empty()) AddLog(lolError, "SyncUpload Failure");
  return detailUrl;
}

// An empty result covers every failure: a picture that decodes to nothing, an upload without an
// address, or a standard exception, which is logged and goes no further. Callers test for empty
// and need no handler of their own.
std::string TProfileRequests::UploadThumbNailImg(const std::string& aThumbNailBase64,
                                                 const std::string& aOldThumbnailUrl) {
  try {
    const std::string bytes = vorel::TFmxImgLib::Base64ToImageStream(aThumbNailBase64);
    if (bytes.empty()) return {};
    std::istringstream stream(bytes);
    TClientHttpUploader uploader;
    ProfFillLoader(uploader, *F.Setting, ReqAuthUrl("/talkex/requpproftnail"));
    return uploader.SyncThumbnailUpload(MakeMsgIDforProfilePicture(F.Setting->getTalkId()),
                                        aOldThumbnailUrl, stream);
  } catch (const std::exception& e) {
    AddLog(lolWarn, std::string(kTalkMgrLogName) + ".UploadThumbNailImg / Exception : " + e.what());
    return {};
  }
}

// The id is derived from the text alone, so the same talk id yields the same message id every
// time. A download can thus name the id a picture was uploaded under without having been told it.
// The chart requests pass the user's domain instead of a talk id.
std::string TProfileRequests::MakeMsgIDforProfilePicture(const std::string& aTalkID) {
  const vorel::TBytes bytes(aTalkID.begin(), aTalkID.end());
  const vorel::TBytes text = vorel::syn_Base64Encode(bytes, true);
  return std::string(text.begin(), text.end());
}

bool TProfileRequests::downloadUserProfile(const std::string& aTalkId, const std::string& aPicUrl,
                                           int aPicVer, std::string& aSavedFileName) {
  TTalkClientSetting& s = *F.Setting;
  // The parts are joined without a separator, so the store path must end with one. With "/pics/",
  // own talk id "17" and version 3 the data first lands in "/pics/17_3", and a reported name
  // "face.png" then makes it "/pics/face.png".
  const std::string tempFile =
      F.ProfilePicStorePath + s.getTalkId() + "_" + std::to_string(aPicVer);
  TClientHttpDownloader downloader;
  ProfFillLoader(downloader, s, ReqAuthUrl("/talkex/reqdnauth"));
  std::string orgFileName;
  const bool ok = downloader.SyncDownload(aTalkId, MakeMsgIDforProfilePicture(aTalkId), aPicUrl,
                                          tempFile, orgFileName);
  std::error_code ec;
  // Without a file there is nothing to rename; aSavedFileName is left as the caller passed it.
  if (!ok || !std::filesystem::exists(tempFile, ec)) return ok;
  // The name the server reported becomes a file in the picture folder: only
  // its last component, and only a plain name.
  std::string baseName;
  try {
    baseName = SafeFileBaseName(orgFileName);
  } catch (const std::exception&) {
    AddLog(lolWarn,
           std::string(kTalkMgrLogName) + ".downloadUserProfile / unsafe file name of " + aTalkId);
    // A refused name must not leave the downloaded data behind in the picture folder.
    std::filesystem::remove(tempFile, ec);
    return false;
  }
  const std::filesystem::path saved = std::filesystem::path(tempFile).parent_path() / baseName;
  aSavedFileName = saved.string();
  // A picture already stored under this name gives way to the new one.
  std::filesystem::remove(saved, ec);
  std::filesystem::rename(tempFile, saved, ec);  // errors of the move are ignored
  return ok;
}

// ---- Custom organisation chart ------------------------------------------------------------

bool TProfileRequests::sendOrgChart(const std::string& aOrgFilePath, int aOcVer) {
  std::error_code ec;
  if (!std::filesystem::exists(aOrgFilePath, ec)) {
    AddLog(lolWarn, "File Not Exist");
    return false;
  }
  // The size must be read now, because uploadOrgChart() deletes the file and the message below
  // still needs the number.
  const uintmax_t size = std::filesystem::file_size(aOrgFilePath, ec);
  // An unreadable size and an empty file both end the request before anything is uploaded.
  if (ec || size == 0) {
    AddLog(lolError, std::string(kTalkMgrLogName) + ".sendOrgChart / ErrorMsg : " +
                         (ec ? ec.message() : std::string("empty file")));
    return false;
  }
  const std::string fileName = std::filesystem::path(aOrgFilePath).filename().string();
  // After this call the local file is gone, even if a later step fails and the method returns
  // false. A new attempt needs the file to be written again.
  const std::string fileUrl = uploadOrgChart(aOrgFilePath);
  if (fileUrl.empty()) return false;
  TTalkClientSetting& s = *F.Setting;
  TBuddy* me = MyBuddy();
  // Uses the same domain-based message id as the upload, so the message and the uploaded file
  // belong together.
  std::optional<TJson> msg = TTalkJsonSpec::MakeOrgChartSendRequest(
      MakeMsgIDforProfilePicture(getDomainByUserID(s.getUserId())),
      {.TalkID = s.getTalkId(),
       .UserID = s.getUserId(),
       .FromName = me ? me->getUserName() : std::string(),
       .StID = s.getLastSTID(),
       .ToStr = kProfAdminTalkId},
      {.ContentType = tbdtBIN,
       .ContentStr = fileName,
       .Attach = fileName,
       .AttachSize = static_cast<int64_t>(size)},
      fileUrl, aOcVer);
  if (!msg) return false;
  const std::optional<int> code = ReqResult(ReqPost(s, F.TalkPort, "/talkex/publishmsg", *msg));
  if (code && *code == 0) return true;
  // A missing reply is logged as "none", which keeps it apart from a code the server sent.
  AddLog(lolWarn, std::string(kTalkMgrLogName) + ".sendOrgChart / result : " +
                      (code ? std::to_string(*code) : std::string("none")));
  return false;
}

std::string TProfileRequests::uploadOrgChart(const std::string& aFilePath) {
  TTalkClientSetting& s = *F.Setting;
  TClientHttpUploader uploader;
  ProfFillLoader(uploader, s, ReqAuthUrl("/talkex/requpauth"));
  std::string url = uploader.SyncUpload(
      MakeMsgIDforProfilePicture(getDomainByUserID(s.getUserId())), aFilePath, cFileTypeOrgChart);
  std::error_code ec;
  // Removes the caller's file whatever the upload gave; the path must not be used afterwards.
  std::filesystem::remove(aFilePath, ec);
  if (url.empty()) AddLog(lolError, "SyncUpload Failure");
  return url;
}

// ---- Add-on pass-through ------------------------------------------------------------------

std::optional<TJson> TProfileRequests::getHttpApiByPassResult(const std::string& aUrl,
                                                              const std::string& aMethod,
                                                              const TJson& aHead,
                                                              const TJson& aContent) {
  // Null content is refused before any request is built; an empty JSON object is not null and
  // passes.
  if (aContent.is_null()) return std::nullopt;
  TTalkClientSetting& s = *F.Setting;
  const TJson req = TTalkJsonSpec::MakeHttpApiByPassRequest(s.getTalkId(), s.getUserId(), aUrl,
                                                            aMethod, aHead, aContent);
  // The reply goes back as received, without ReqResult(), so the caller has to look for an error
  // code in it.
  return ReqPost(s, F.TalkPort, "/talkex/restbypass", req);
}

}  // namespace talk
