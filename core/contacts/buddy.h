// One contact: a person or a system account that the signed-in user can talk
// to, with ids, names, numbers, profile and picture versions, the picture,
// presence and the EE badge. The contact registry (buddy_mgr.h) owns every
// contact of the session; everything here runs on the main thread.
#pragma once

#include <QImage>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comm/protocol/cmd.h"
#include "comm/transport/json.h"
#include "core/db/db_mgr.h"
#include "foundation/time/date_time.h"

namespace talk {

class TBuddyMgr;

enum TBuddyBotType { bbtAdmin = 0, bbtMemo = 1 };

// The talk ids of the system accounts held by the registry.
inline constexpr const char* kAdminTalkId = "0000";
inline constexpr const char* kMemoTalkId = "0001";
inline constexpr const char* kNoticeTalkId = "0002";
inline constexpr const char* kGWTalkId = "0003";

class TBuddy {
 public:
  explicit TBuddy(TBuddyMgr* aOwner);
  TBuddy(const TBuddy&) = delete;
  TBuddy& operator=(const TBuddy&) = delete;

  // ---- Plain fields (the registry, the chart model and the views set them)
  std::string FUserId;
  std::string FUserNicName;
  std::string FUserTel;
  int FThumbNailPicVer = 0;
  int FProfileVer = 0;
  int FProfilePicVer = 0;
  std::string FProfilePicThumbnailUrl;
  std::string FProfilePicUrl;
  TDeviceState FDeviceState = dsOffline;
  TBuddyBotType FBuddyBotType = bbtAdmin;
  std::string FOfficeTel;
  std::string FOfficeExt;
  std::string FOfficePos;
  std::string FOfficeDepart;
  bool FIsEE = false;
  vorel::TDateTime FIsEEStartDate = 0;
  vorel::TDateTime FIsEEEndDate = 0;

  // ---- Ids and names
  const std::string& TalkId() const { return FTalkId; }
  // Marks "0000" to "0003" as system accounts; never clears the mark.
  void setTalkId(const std::string& aValue);
  bool IsBot() const { return FIsBot; }
  // Talk id, "#" and user id.
  std::string getTalkUserId() const { return FTalkId + "#" + FUserId; }
  // The name, or the user id when the trimmed name is empty.
  std::string getUserName() const;
  void setUserName(const std::string& aValue);
  // Position title, a blank and the name (the name alone without a title).
  std::string UserPosName() const;

  TUserStateType UserState() const { return FUserState; }
  void setUserState(TUserStateType aValue) { FUserState = aValue; }
  TFriendType FriendType() const { return FFriendType; }
  void setFriendType(TFriendType aValue) { FFriendType = aValue; }
  void doProfileVerInc() { ++FProfileVer; }
  void doProfileVerDec() { --FProfileVer; }
  void doProfilePicVerInc() { ++FProfilePicVer; }

  // Applies one server profile object; false (and no change) without a
  // newer "pver". aIsPicUpdated is set when "ppicver" went up.
  bool parseProfileJson(const TJson* aProfileJson, bool& aIsPicUpdated);

  // The additional-information text of the contacts table.
  std::string getAdditionalJsonString() const;
  void setAdditionalJsonString(const std::string& aText);

  // The row the database stores for this contact.
  TDbBuddyRow ToRow() const;

  // ---- Pictures
  const std::string& PicBase64Img() const { return FPicBase64Img; }
  // Empty: the default picture's text and no own picture. Otherwise the
  // decoded picture, 58 x 58, with the round mask.
  void SetPicBase64Img(const std::string& aValue);
  bool UpdatePicThumbnail(int aDnPicVer, const std::string& aPicBase64);
  // The own picture, else the registry's default picture.
  const QImage& GetPicBitmap() const;
  void getBuddyPicBitmap(QImage& aBitmap, int aImgSize, bool aShowState, int aStateSize,
                         bool aIsEEImgOverlay, bool aIsMaskCircle36) const;
  // The chat page's style rule for this contact's picture; empty when there
  // is no picture text, or when the talk id or the picture text could change
  // the rule (not a plain id, not Base64).
  std::string MakeProfileCSS() const;
  // The full-size picture for the profile pop-up and detail window, through
  // the picture's ".meta" description file in the profile-picture folder.
  void GetOrgPicBitmap(QImage& aBitmap) const;

  // ---- The EE badge: shown from the start day's midnight to the end day's.
  bool EEBadgeVisible() const;
  const QImage& GetBudyEEBitmap58() const;
  void FillEEBitmap58(QImage& aEEBitmap) const;
  void FillEEOrgProf(QImage& aEEBitmap) const;
  void FillEEUserProf(QImage& aEEBitmap) const;
  // The 36-pixel badge when visible, else none.
  const QImage* GetEE36ImgForNotiPopup() const;

 private:
  TBuddyMgr* FOwner;
  std::string FTalkId;
  std::string FUserName;
  std::string FPicBase64Img;
  std::unique_ptr<QImage> FPicBitmap;
  TUserStateType FUserState = usOnLine;
  TFriendType FFriendType = fstFriend;
  bool FIsBot = false;
};

// (display name, contact) pairs; does not own the contacts.
class TBuddyList {
 public:
  void AddBuddy(TBuddy* aBuddy);
  std::size_t Count() const { return FItems.size(); }
  const std::pair<std::string, TBuddy*>& operator[](std::size_t i) const { return FItems[i]; }
  std::vector<std::pair<std::string, TBuddy*>> FItems;
};

// True for a talk id that may stand in file names and the chat page's
// style rules: 1 to 64 letters, digits, "_" or "-".
bool IsPlainTalkId(const std::string& aTalkId);
// A JSON number or decimal text as a 32-bit integer, clamped to its range;
// aDefault for anything else.
int JsonToInt(const TJson& aValue, int aDefault = 0);

}  // namespace talk
