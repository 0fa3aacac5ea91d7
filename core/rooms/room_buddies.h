// The contact registry (TBuddyMgr) as the rooms see it: lookups by pure talk
// id, pictures, the EE badge and thumbnail requests. The session manager
// gives one to the room registry's environment.
#pragma once

#include "core/contacts/buddy_mgr.h"
#include "core/rooms/room_env.h"

namespace talk {

class TRoomBuddyDirectory : public IRoomBuddies {
 public:
  explicit TRoomBuddyDirectory(TBuddyMgr& aBuddyMgr) : FBuddyMgr(aBuddyMgr) {}

  static TRoomBuddy ToRoomBuddy(const TBuddy& aBuddy);

  TRoomBuddy MyBuddy() const override;
  std::optional<TRoomBuddy> getBuddy(const std::string& aTalkId) const override;
  std::vector<TRoomBuddy> getBuddyList() const override;
  QImage getBuddyPic(const std::string& aTalkId, int aSize) const override;
  QImage DefaultPic(int aSize) const override;
  QImage RoundMask54() const override { return FBuddyMgr.FRoundMaskBitmap54; }
  QImage EEBadge(const std::string& aTalkId, int aSize) const override;
  std::string ProfileCSS(const std::string& aTalkId) const override;
  void downloadThumbnailImg(const std::string& aTalkId) override;
  int PictureScale() const override { return FBuddyMgr.Art().PictureScale(); }

 private:
  TBuddyMgr& FBuddyMgr;
};

}  // namespace talk
