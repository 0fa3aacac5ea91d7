// The contact registry of a signed-in session: every contact keyed by talk
// id, loaded from the local database at activation, with the system
// accounts; applies the profile and presence pages of the profile sync,
// keeps the rows current (one transaction per page), hands thumbnail
// downloads on and tells the session manager, in batches, which contacts
// changed. Main thread only, except the reads of the own contact by the
// message sync worker.
#pragma once

#include <QImage>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "comm/agents/agent.h"
#include "comm/transport/json.h"
#include "core/contacts/buddy.h"
#include "core/contacts/prof_thumbnail_dl_mgr.h"
#include "core/db/db_mgr.h"
#include "core/services/picture_art.h"

namespace talk {

// Talk ids waiting for the session manager, in arrival order, each once.
class TPendingTalkIds {
 public:
  // False when the id was already waiting.
  bool Add(const std::string& aTalkId) {
    if (!FSet.insert(aTalkId).second) return false;
    FItems.push_back(aTalkId);
    return true;
  }
  void clear() {
    FItems.clear();
    FSet.clear();
  }
  bool empty() const { return FItems.empty(); }
  std::size_t size() const { return FItems.size(); }
  const std::vector<std::string>& Items() const { return FItems; }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  std::vector<std::string> FItems;
  std::unordered_set<std::string> FSet;
};

// What the registry needs of the session manager; tests fill it.
struct TBuddyMgrEnv {
  std::string UserId;  // the account's user id
  // The account's last STID (P2P invitations).
  std::function<std::string()> LastSTID;
  // The profile-picture folder, ending with "/".
  std::function<std::string()> ProfilePicStorePath;
  // The session manager's synchronous download of a full-size picture;
  // aSavedFileName receives the saved file's path or name.
  std::function<bool(const std::string& aTalkId, const std::string& aPicUrl, int aPicVer,
                     std::string& aSavedFileName)>
      DownloadUserProfile;
  // Queues a message to the publish agent.
  std::function<void(std::unique_ptr<TAgtReqData>)> RequestMsg;
  // The profile-picture download manager that the registry starts.
  TProfThumbNailDLSettings ThumbSettings;
  // The built-in pictures (default picture, masks, presence icons, badges,
  // system accounts). Required: every contact shows one of them.
  const IPictureArt* Art = nullptr;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("LastSTID", LastSTID);
    aVisit("ProfilePicStorePath", ProfilePicStorePath);
    aVisit("DownloadUserProfile", DownloadUserProfile);
    aVisit("RequestMsg", RequestMsg);
  }
};

class TBuddyMgr {
 public:
  // Loads the contacts (aIsNeedProfClear: first delete every row but the
  // user's own) and adds the own contact and the system accounts "0000" to
  // "0002". aDBMgr may be null (no storing). Throws std::invalid_argument
  // without aEnv.Art.
  TBuddyMgr(TDbMgr* aDBMgr, const std::string& aTalkId, bool aIsNeedProfClear,
            TBuddyMgrEnv aEnv = {});
  ~TBuddyMgr();
  TBuddyMgr(const TBuddyMgr&) = delete;
  TBuddyMgr& operator=(const TBuddyMgr&) = delete;

  // ---- System pictures, shared by every registry (Base64 of PNG bytes).
  static void loadAdminProfile(const IPictureArt& aArt);
  static void FreeAdminProfile();
  static std::string AdminProf36Base64, AdminProf54Base64, AdminProf58Base64;
  static std::string MemoProf36Base64, MemoProf54Base64, MemoProf58Base64;
  static std::string NoticeProf36Base64, NoticeProf54Base64, NoticeProf58Base64;
  static std::string GWProf36Base64, GWProf54Base64, GWProf58Base64;

  const QImage& PicDefBitmap() const { return FPicDefBitmap; }
  const IPictureArt& Art() const { return *FEnv.Art; }
  const TBuddyMgrEnv& Env() const { return FEnv; }
  TBuddy* MyBuddy() const { return FMyBuddy; }
  const std::string& MyTalkId() const { return FTalkId; }

  // ---- Lookups
  // For display: the talk id part of the text (before "#"), else the text
  // as a user id, else as a name. Never use it to check who someone is.
  TBuddy* getBuddy(const std::string& aTalkId) const;
  // The contact of exactly this talk id; the one to use for sender,
  // inviter and member checks.
  TBuddy* getBuddyByPureTalkID(const std::string& aTalkID) const;
  TBuddy* getBuddyByUserId(const std::string& aUserId) const;
  TBuddy* getBuddyByUserName(const std::string& aUserName) const;
  std::string getTalkIdFromUserId(const std::string& aUserId) const;
  std::size_t Count() const { return FBuddyList.size(); }
  const std::map<std::string, std::unique_ptr<TBuddy>>& Buddys() const { return FBuddyList; }

  // ---- Lists
  void getBuddyList(TBuddyList& aList, bool aIncludeBot, bool aIncludeMe) const;
  std::string TalkIdsToUserNames(const std::string& aTalkList) const;

  // ---- Sync input
  // One profile page; its rows are written in one transaction.
  void parseProfileList(const TJson& aProfileList);
  void parseProfile(const std::string& aTalkId, TFriendType aFriendType, const TJson* aProfileJson,
                    TDeviceState aDeviceState, TUserStateType aUserState);
  void parseState(TBuddy* aBuddy, TDeviceState aDeviceState, TUserStateType aUserState);
  void delBuddy(const std::string& aTalkId);
  void addGWBotProfile();

  // Pending talk ids; the session manager's handlers walk and clear them.
  TPendingTalkIds FProfileUpdateBuddyList;
  TPendingTalkIds FStatusUpdateBuddyList;
  std::function<void()> FOnBuddyProfileUpdateEvent;
  std::function<void()> FOnBuddyStatusUpdateEvent;

  // ---- Pictures
  // Asks for the contact's thumbnail when the server announced a newer one.
  void downloadThumbnailImg(TBuddy* aBuddy, EProfDLNotiType aNotiType,
                            TProfDLNodeRef aTreeViewItem = {});
  // The download manager's callback (main thread): stores the newer
  // thumbnails, hands the batch to every listener (the last registered
  // first) and fires the profile event when contacts changed.
  void ProfThumbnailDownloadComplete(TProfDLObjList& aObjList);
  void AddProdDLMsgListener(IProfDLObjReceiver* aObj);
  void RemoveProdDLMsgListener(IProfDLObjReceiver* aObj);
  void GetDefBuddyPicPitmap(QImage& aBitmap, int aImgSize) const;
  std::string getBuddyPicBase64Img(const std::string& aTalkId) const;
  bool IsDefaultProfThumImg(const std::string& aValue) const;
  std::string getProfilePicStorePath() const;
  bool downloadUserProfile(const std::string& aTalkId, const std::string& aPicUrl, int aPicVer,
                           std::string& aSavedFileName) const;

  // ---- Invitations (the add-ons' answers)
  void SendP2PChatInviteMsg(const std::string& aCallee, const std::string& aJoinURL);
  void SendP2PRDCInviteMsg(const std::string& aCallee, const std::string& aJoinURL);

  // ---- Artwork the contacts draw with
  QImage FStateBmpOffLine, FStateBmpLeftSeat, FStateBmpShortTime;
  QImage FRoundMaskBitmap36, FRoundMaskBitmap54, FRoundMaskBitmap58, FCircleMaskBitmap36;

 private:
  void loadBuddys(bool aIsNeedProfClear);
  // A contact the registry makes itself (the user before the first profile
  // sync, the system accounts).
  struct TManualBuddy {
    std::string TalkId{};
    std::string UserId{};
    std::string UserName{};
    std::string UserNicName{};
    std::string UserTel{};
    std::string ProfileImg{};  // the picture in Base64
    std::string AdditionalJsonInfo{};
    TBuddyBotType BuddyBotType = bbtAdmin;
  };
  TBuddy* MakeManualBuddy(const TManualBuddy& aBuddy);
  void PutBuddy(std::unique_ptr<TBuddy> aBuddy);
  void QueueWrite(TDbBuddyWrite aKind, const TBuddy& aBuddy);
  void FlushWrites();
  void SendP2PInvite(const char* aOp, bool aRDC, const std::string& aCallee,
                     const std::string& aJoinURL);

  QImage FPicDefBitmap;
  // GetDefBuddyPicPitmap's pictures by size (FPicDefBitmap never changes).
  mutable std::mutex FDefPicLock;
  mutable std::map<int, QImage> FDefPicBySize;
  std::string FTalkId;
  TDbMgr* FDBMgr;
  TBuddyMgrEnv FEnv;
  std::map<std::string, std::unique_ptr<TBuddy>> FBuddyList;
  TBuddy* FMyBuddy = nullptr;
  // Rows waiting for the end of a page or of an update.
  int FWriteBatch = 0;
  std::vector<std::pair<TDbBuddyWrite, TDbBuddyRow>> FPendingWrites;
  std::vector<IProfDLObjReceiver*> FProfDLObjListeners;  // not owned
  // True when this registry started the process-wide download manager.
  bool FOwnsDLMgr = false;
};

}  // namespace talk
