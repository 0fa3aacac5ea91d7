/*
 * Answers the rooms' questions about contacts by asking the contact registry anew on each call,
 * keeping nothing but a reference to it, so the registry must outlive this object. Contacts go out
 * as copied values that don't follow later changes. An id the registry doesn't know is no error:
 * each lookup has its own fallback.
 */
#include "core/rooms/room_buddies.h"

#include "core/contacts/buddy.h"

namespace talk {

TRoomBuddy TRoomBuddyDirectory::ToRoomBuddy(const TBuddy& aBuddy) {
  TRoomBuddy b;
  b.TalkId = aBuddy.TalkId();
  b.UserId = aBuddy.FUserId;
  b.UserName = aBuddy.getUserName();
  b.IsBot = aBuddy.IsBot();
  b.IsMemoBot = aBuddy.IsBot() && aBuddy.FBuddyBotType == bbtMemo;
  b.IsFriend = aBuddy.FriendType() == fstFriend;
  b.EEBadgeVisible = aBuddy.EEBadgeVisible();
  return b;
}

TRoomBuddy TRoomBuddyDirectory::MyBuddy() const {
  const TBuddy* me = FBuddyMgr.MyBuddy();
  if (me) return ToRoomBuddy(*me);
  // Without an own contact in the registry only the talk id is filled; the names stay empty and
  // IsFriend keeps its default, true.
  TRoomBuddy b;
  b.TalkId = FBuddyMgr.MyTalkId();
  return b;
}

std::optional<TRoomBuddy> TRoomBuddyDirectory::getBuddy(const std::string& aTalkId) const {
  const TBuddy* b = FBuddyMgr.getBuddy(aTalkId);
  if (!b) return std::nullopt;
  return ToRoomBuddy(*b);
}

std::vector<TRoomBuddy> TRoomBuddyDirectory::getBuddyList() const {
  std::vector<TRoomBuddy> list;
  // Null entries are skipped, so the list can be shorter than the registry.
  for (const auto& [id, b] : FBuddyMgr.Buddys())
    if (b) list.push_back(ToRoomBuddy(*b));
  return list;
}

QImage TRoomBuddyDirectory::getBuddyPic(const std::string& aTalkId, int aSize) const {
  QImage img;
  if (const TBuddy* b = FBuddyMgr.getBuddy(aTalkId))
    b->getBuddyPicBitmap(img, aSize, false, 0, false, false);
  else
    FBuddyMgr.GetDefBuddyPicPitmap(img, aSize);
  return img;
}

QImage TRoomBuddyDirectory::DefaultPic(int aSize) const {
  QImage img;
  FBuddyMgr.GetDefBuddyPicPitmap(img, aSize);
  return img;
}

QImage TRoomBuddyDirectory::EEBadge(const std::string& aTalkId, int aSize) const {
  const TBuddy* b = FBuddyMgr.getBuddy(aTalkId);
  if (!b || !b->EEBadgeVisible()) return {};
  // Sizes up to 36 get the small badge unscaled: a request for 20 returns it at its own size.
  if (aSize <= 36) {
    const QImage* small = b->GetEE36ImgForNotiPopup();
    return small ? *small : QImage();
  }
  const QImage& big = b->GetBudyEEBitmap58();
  // Only the width is compared: with a 58-pixel badge, a request for 58 returns it untouched,
  // while 54 goes on to be scaled to 54 x 54.
  if (big.isNull() || big.width() == aSize) return big;
  return big.scaled(aSize, aSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::string TRoomBuddyDirectory::ProfileCSS(const std::string& aTalkId) const {
  if (const TBuddy* b = FBuddyMgr.getBuddy(aTalkId)) return b->MakeProfileCSS();
  return FBuddyMgr.getBuddyPicBase64Img(aTalkId);
}

void TRoomBuddyDirectory::downloadThumbnailImg(const std::string& aTalkId) {
  if (TBuddy* b = FBuddyMgr.getBuddy(aTalkId)) FBuddyMgr.downloadThumbnailImg(b, pdlntNoNoti);
}

}  // namespace talk
