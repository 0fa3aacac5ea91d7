// TProfileRequests: the session's requests about the user's own profile and
// pictures, the arrival broadcast and notices to the organisation, the
// custom organisation chart's upload and the add-ons' pass-through call.
// The session manager owns it and hands it the slots of what it uses (the
// account store, the contacts, the publish agent, the database, the room
// registry) and its events, all read when a request runs: before
// activation, or after a failed step, a missing part makes a request do
// nothing or fail.
//
// Threads: the main thread. Each request to the talk server blocks it until
// the reply came: a fresh REST client with the account's envelope, freed
// after the one request. The broadcast and the handshake answer are queued
// to the publish agent instead.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "comm/transport/json.h"
#include "core/session/my_profile.h"

namespace talk {

class TBuddy;
class TBuddyMgr;
class TChatRoomMgr;
class TClientMsgPubAgent;
class TDbMgr;
class TTalkClientSetting;

// The profile as it is published ("/talkex/publishprofile").
struct TProfilePublication {
  std::string UserName;
  std::string UserNick;
  std::string ThumbnailUrl;
  std::string UserTel;
  std::string PictureUrl;
  int PictureVer = 0;
  int ProfileVer = 0;
  std::string OfficeTel;
  std::string OfficeExt;
};

// What the requests read of the session manager: its owners' slots and its
// events (references into it; it outlives the requests object).
struct TProfileRequestsParts {
  const std::unique_ptr<TTalkClientSetting>& Setting;
  const std::unique_ptr<TBuddyMgr>& Buddies;
  const std::unique_ptr<TClientMsgPubAgent>& MsgPub;
  const std::unique_ptr<TDbMgr>& Db;
  const std::unique_ptr<TChatRoomMgr>& Rooms;
  // The folder of downloaded profile pictures (set at session start).
  const std::string& ProfilePicStorePath;
  int TalkPort;
  // TTalkMgr::OnBuddyProfileEvent, OnUnauthorized, OnProtocolDismatchEvent.
  const std::function<void(TBuddy* aBuddy, bool aIsSelfDevice)>& OnBuddyProfile;
  const std::function<void()>& OnUnauthorized;
  const std::function<void()>& OnProtocolDismatch;
};

class TProfileRequests {
 public:
  explicit TProfileRequests(TProfileRequestsParts aParts) : F(aParts) {}
  TProfileRequests(const TProfileRequests&) = delete;
  TProfileRequests& operator=(const TProfileRequests&) = delete;

  // Publishes the user's profile (uploading a changed picture first); true
  // also when nothing differs. On success the contact, the database and the
  // rooms take the new values and OnBuddyProfile is raised.
  bool updateMyProfile(const TMyProfileEdit& aEdit);
  // The groupware chart gave the user a new name: republish the profile.
  bool GWOrgChartUpdated(const std::string& aUserName);
  // The one-time patch of the user's own profile after the first sync.
  void PatchMyProfile();
  // The "result" of the profile publication, -1 without a usable reply.
  int sendMyProfileForUpdate(const TProfilePublication& aProfile);
  // Answers a profile handshake with the user's profile ("prb" to aTo).
  void sendMyProfileForHandShake(const std::string& aTo);
  // The detail picture's address (empty on failure); the thumbnail's in
  // aNewThumbnailUrl.
  std::string uploadProfileImage(const std::string& aImgPath, const std::string& aOldThumbnailUrl,
                                 std::string& aNewThumbnailUrl,
                                 const std::string& aThumbNailBase64);
  std::string UploadThumbNailImg(const std::string& aThumbNailBase64,
                                 const std::string& aOldThumbnailUrl);
  static std::string MakeMsgIDforProfilePicture(const std::string& aTalkID);
  bool downloadUserProfile(const std::string& aTalkId, const std::string& aPicUrl, int aPicVer,
                           std::string& aSavedFileName);
  // Queues the broadcast of the user's arrival to the organisation.
  void broadCastMyBuddyInfo(int aDomainBroadCastFlag);
  // A notice to the whole organisation; true when the server answered 0.
  bool doSendBroadCastMsg(const std::string& aMsg);
  bool sendOrgChart(const std::string& aOrgFilePath, int aOcVer);
  std::string uploadOrgChart(const std::string& aFilePath);
  // The reply object of a pass-through call, or nothing.
  // aHead and aContent are JSON objects (aHead null: no head); nothing for a
  // null aContent.
  std::optional<TJson> getHttpApiByPassResult(const std::string& aUrl, const std::string& aMethod,
                                              const TJson& aHead, const TJson& aContent);

 private:
  TBuddy* MyBuddy() const;
  // The contact, the database and the rooms after the user's profile changed.
  void SelfProfileChanged(TBuddy& aMe, bool aPicChanged);
  std::string ReqAuthUrl(const char* aPath) const;

  TProfileRequestsParts F;
};

}  // namespace talk
