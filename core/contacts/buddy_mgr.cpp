/*
 * Holds the session's contacts, keyed by talk id, and keeps database, pictures and views in step
 * with them. The constructor prepares pictures, loads the stored rows and adds the own contact and
 * system accounts. Server profiles enter through parseProfileList, which passes entries to
 * parseProfile and on to parseState; these change the contact, queue rows, note talk ids in update
 * lists and fire events. Thumbnails take another path, from downloadThumbnailImg to
 * ProfThumbnailDownloadComplete. FMyBuddy is a plain pointer into FBuddyList, so code that
 * replaces or removes a contact must adjust it first.
 */
#include "core/contacts/buddy_mgr.h"

#include <algorithm>
#include <stdexcept>

#include "comm/protocol/talk_ids.h"
#include "comm/protocol/talk_json.h"
#include "foundation/runtime/logger.h"
#include "foundation/system/constants.h"
#include "foundation/text/text_util.h"
#include "platform/qt/img_lib.h"

namespace talk {

namespace {

constexpr const char* kBuddyMgrClass = "TBuddyMgr";
// The system accounts' additional-information text.
constexpr const char* kBuddyMgrBotInfo =
    R"({"pver":0,"ppicver":0,"fstate":0,"ftype":0,"fdevicestate":1})";
constexpr const char* kBuddyMgrAdminUserId = vorel::constants::kAdminAccountUserId;
constexpr const char* kBuddyMgrMemoUserId = vorel::constants::kMemoAccountUserId;
constexpr const char* kBuddyMgrGWUserId = vorel::constants::kGroupwareAccountUserId;

// Text that does not decode to a picture gives a null QImage, since a failed loadFromData leaves
// the image null; nothing is thrown for it here.
QImage BuddyMgrDecode(const std::string& aBase64) {
  QImage img;
  const std::string bytes = vorel::TFmxImgLib::Base64ToImageStream(aBase64);
  img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
  return img;
}

std::string BuddyMgrTalkIdPart(const std::string& aText) {
  return getTalkIdByTalkNUserID(aText);
}

}  // namespace

// Static, so every registry of the process shares these texts. They are empty until
// loadAdminProfile fills them and again after FreeAdminProfile.
std::string TBuddyMgr::AdminProf36Base64, TBuddyMgr::AdminProf54Base64,
    TBuddyMgr::AdminProf58Base64;
std::string TBuddyMgr::MemoProf36Base64, TBuddyMgr::MemoProf54Base64, TBuddyMgr::MemoProf58Base64;
std::string TBuddyMgr::NoticeProf36Base64, TBuddyMgr::NoticeProf54Base64,
    TBuddyMgr::NoticeProf58Base64;
std::string TBuddyMgr::GWProf36Base64, TBuddyMgr::GWProf54Base64, TBuddyMgr::GWProf58Base64;

void TBuddyMgr::loadAdminProfile(const IPictureArt& aArt) {
  struct Slot {
    std::string* Text;
    ESystemPicture Kind;
    int Size;
  };
  // The groupware account shows the notice account's pictures.
  const Slot pictures[] = {
      {&AdminProf36Base64, ESystemPicture::spAdmin, 36},
      {&AdminProf54Base64, ESystemPicture::spAdmin, 54},
      {&AdminProf58Base64, ESystemPicture::spAdmin, 58},
      {&MemoProf36Base64, ESystemPicture::spMemo, 36},
      {&MemoProf54Base64, ESystemPicture::spMemo, 54},
      {&MemoProf58Base64, ESystemPicture::spMemo, 58},
      {&NoticeProf36Base64, ESystemPicture::spNotice, 36},
      {&NoticeProf54Base64, ESystemPicture::spNotice, 54},
      {&NoticeProf58Base64, ESystemPicture::spNotice, 58},
      {&GWProf36Base64, ESystemPicture::spNotice, 36},
      {&GWProf54Base64, ESystemPicture::spNotice, 54},
      {&GWProf58Base64, ESystemPicture::spNotice, 58},
  };
  // When a picture throws, the slots after it keep the text they had and start-up goes on. A
  // system account made from an empty text shows the default picture.
  try {
    for (const Slot& s : pictures) {
      // The drawn picture's PNG as it is (decoding it and encoding it again
      // gave the same bytes), painted once a process, most often already on
      // the session's worker while the database opened.
      *s.Text = aArt.SystemPictureBase64(s.Kind, s.Size);
    }
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string("TBuddy.loadAdminProfile Exception : ") + e.what());
  }
}

// Emptying AdminProf58Base64 also makes the next constructor load the texts again. Contacts that
// exist already are not affected, as they hold their own copy of the text.
void TBuddyMgr::FreeAdminProfile() {
  for (std::string* s :
       {&AdminProf36Base64, &AdminProf54Base64, &AdminProf58Base64, &MemoProf36Base64,
        &MemoProf54Base64, &MemoProf58Base64, &NoticeProf36Base64, &NoticeProf54Base64,
        &NoticeProf58Base64, &GWProf36Base64, &GWProf54Base64, &GWProf58Base64})
    s->clear();
}

TBuddyMgr::TBuddyMgr(TDbMgr* aDBMgr, const std::string& aTalkId, bool aIsNeedProfClear,
                     TBuddyMgrEnv aEnv)
    : FTalkId(aTalkId), FDBMgr(aDBMgr), FEnv(std::move(aEnv)) {
  // aEnv has been moved into FEnv, so only FEnv may be read from here on. The check comes before
  // the first use of the pictures, which the rest of the class dereferences without asking again.
  if (!FEnv.Art) throw std::invalid_argument("TBuddyMgr: no pictures");
  const IPictureArt& art = *FEnv.Art;
  // Kept with the pixels of the screen's ratio (58 x 58 at 1x).
  const int scale = art.PictureScale();
  // At scale 2 the picture is painted at 116 x 116 and the presence icons at 28 x 28 rather than
  // enlarged from the small ones; at scale 1 the built-in picture is decoded from its Base64 text.
  FPicDefBitmap =
      scale > 1 ? art.DefaultPicture(58 * scale) : BuddyMgrDecode(art.DefaultPictureBase64());
  using EIcon = IPictureArt::EStateIcon;
  FStateBmpOffLine = scale > 1 ? art.StateIcon(EIcon::siOffline, 14 * scale) : art.StateOffline();
  FStateBmpLeftSeat =
      scale > 1 ? art.StateIcon(EIcon::siLeftSeat, 14 * scale) : art.StateLeftSeat();
  FStateBmpShortTime =
      scale > 1 ? art.StateIcon(EIcon::siShortTime, 14 * scale) : art.StateShortTime();
  FRoundMaskBitmap36 = art.RoundMask36();
  FRoundMaskBitmap54 = art.RoundMask54();
  FRoundMaskBitmap58 = art.RoundMask58();
  FCircleMaskBitmap36 = art.CircleMask36();
  // Has to run before loadBuddys, which copies these texts into the system accounts.
  // AdminProf58Base64 stands for the whole set: once it is filled, a later registry skips the
  // load.
  if (AdminProf58Base64.empty()) loadAdminProfile(art);
  loadBuddys(aIsNeedProfClear);
  // One manager a process: a second registry at the same time (a test)
  // shares the first one's and leaves it running.
  FOwnsDLMgr = !TProfThumbNailDLMgr::Initialized();
  if (FOwnsDLMgr) {
    TProfThumbNailDLMgr::Init(
        [this](TProfDLObjList& aList) { ProfThumbnailDownloadComplete(aList); },
        FEnv.ThumbSettings);
  }
}

TBuddyMgr::~TBuddyMgr() {
  // Joins the downloaders and the reporter: no callback reaches a freed
  // registry.
  if (FOwnsDLMgr) TProfThumbNailDLMgr::Deinit();
  FProfDLObjListeners.clear();
  // FMyBuddy points into FBuddyList, so it is dropped before the contacts are destroyed.
  FMyBuddy = nullptr;
  FBuddyList.clear();
}

// Takes ownership and files the contact under its talk id. A contact already held under that id is
// destroyed by the assignment, so pointers to the old object are dead afterwards.
void TBuddyMgr::PutBuddy(std::unique_ptr<TBuddy> aBuddy) {
  const std::string key = aBuddy->TalkId();
  FBuddyList[key] = std::move(aBuddy);
}

// Fills the registry in three steps whose order matters: stored rows first, then the own contact
// looked up among them, then the system accounts, which replace stored rows with the same talk
// ids. Without a database, the last two steps still run.
void TBuddyMgr::loadBuddys(bool aIsNeedProfClear) {
  if (FDBMgr) {
    std::map<std::string, TDbBuddyRow> rows;
    try {
      // A failed read is logged and does not end the start: the own contact and the system
      // accounts below are still created.
      FDBMgr->loadBuddys(rows, aIsNeedProfClear);
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError,
                    std::string(kBuddyMgrClass) + ".loadBuddys / Exception : " + e.what());
    }
    for (auto& [key, row] : rows) {
      auto b = std::make_unique<TBuddy>(this);
      b->setTalkId(row.FTalkId);
      b->FUserId = row.FUserId;
      b->setUserName(row.FUserName);
      b->FUserNicName = row.FUserNicName;
      b->FUserTel = row.FUserTel;
      b->SetPicBase64Img(row.FPicBase64Img);
      b->FThumbNailPicVer = row.FThumbNailPicVer;
      b->setAdditionalJsonString(row.FAdditionalJson);
      PutBuddy(std::move(b));
    }
  }
  FMyBuddy = getBuddyByPureTalkID(FTalkId);
  if (!FMyBuddy && !FTalkId.empty()) {
    FMyBuddy = MakeManualBuddy({.TalkId = FTalkId, .UserId = FEnv.UserId, .UserName = FEnv.UserId});
    // Stored at once, so that the profile sync's updates of it have a row.
    QueueWrite(TDbBuddyWrite::dbwAdd, *FMyBuddy);
  }
  // The user id of this session wins over the stored one. Only the object in memory changes here;
  // no row is queued.
  if (FMyBuddy && !FEnv.UserId.empty() && FMyBuddy->FUserId != FEnv.UserId)
    FMyBuddy->FUserId = FEnv.UserId;

  MakeManualBuddy({.TalkId = kAdminTalkId,
                   .UserId = kBuddyMgrAdminUserId,
                   .UserName = "QelloTalk",
                   .UserNicName = "QelloTalk",
                   .ProfileImg = AdminProf58Base64,
                   .AdditionalJsonInfo = kBuddyMgrBotInfo,
                   .BuddyBotType = bbtAdmin});
  MakeManualBuddy({.TalkId = kMemoTalkId,
                   .UserId = kBuddyMgrMemoUserId,
                   .UserName = "메모",
                   .UserNicName = "개인 메모장",
                   .ProfileImg = MemoProf58Base64,
                   .AdditionalJsonInfo = kBuddyMgrBotInfo,
                   .BuddyBotType = bbtMemo});
  MakeManualBuddy({.TalkId = kNoticeTalkId,
                   .UserId = "broadcast@" + getDomainByUserID(FEnv.UserId),
                   .UserName = "공지",
                   .ProfileImg = NoticeProf58Base64,
                   .AdditionalJsonInfo = kBuddyMgrBotInfo,
                   .BuddyBotType = bbtAdmin});
}

// Not part of loadBuddys: the caller decides whether the session gets this account. A second call
// replaces the first contact object, so earlier pointers to it must not be kept.
void TBuddyMgr::addGWBotProfile() {
  MakeManualBuddy({.TalkId = kGWTalkId,
                   .UserId = kBuddyMgrGWUserId,
                   .UserName = "그룹웨어",
                   .ProfileImg = GWProf58Base64,
                   .AdditionalJsonInfo = kBuddyMgrBotInfo,
                   .BuddyBotType = bbtAdmin});
}

// Builds a contact from given values instead of a row and puts it in place of one with the same
// talk id. The returned pointer is not owned by the caller and stays valid until that contact is
// replaced or deleted. Nothing is written to the database here.
TBuddy* TBuddyMgr::MakeManualBuddy(const TManualBuddy& aBuddy) {
  auto b = std::make_unique<TBuddy>(this);
  b->setTalkId(aBuddy.TalkId);
  b->FUserId = aBuddy.UserId;
  b->setUserName(aBuddy.UserName);
  b->FUserNicName = aBuddy.UserNicName;
  b->FUserTel = aBuddy.UserTel;
  b->SetPicBase64Img(aBuddy.ProfileImg);
  b->FThumbNailPicVer = 0;
  b->setAdditionalJsonString(aBuddy.AdditionalJsonInfo);
  b->FBuddyBotType = aBuddy.BuddyBotType;
  TBuddy* raw = b.get();
  // Must come before PutBuddy, which destroys the old contact: afterwards FMyBuddy would dangle
  // and even the comparison of talk ids would read freed memory.
  if (FMyBuddy && FMyBuddy->TalkId() == aBuddy.TalkId) FMyBuddy = raw;
  PutBuddy(std::move(b));
  return raw;
}

// ---- Lookups ------------------------------------------------------------------------------

TBuddy* TBuddyMgr::getBuddy(const std::string& aTalkId) const {
  // The text may be a talk id, a talk id joined with a user id, a user id or a display name, tried
  // in that order, so an id match wins over a contact that merely has the same name. Code that
  // must hit one exact contact uses getBuddyByPureTalkID instead.
  if (aTalkId.empty()) return nullptr;
  if (TBuddy* b = getBuddyByPureTalkID(BuddyMgrTalkIdPart(aTalkId))) return b;
  if (TBuddy* b = getBuddyByUserId(aTalkId)) return b;
  return getBuddyByUserName(aTalkId);
}

TBuddy* TBuddyMgr::getBuddyByPureTalkID(const std::string& aTalkID) const {
  if (aTalkID.empty()) return nullptr;
  const auto it = FBuddyList.find(aTalkID);
  return it == FBuddyList.end() ? nullptr : it->second.get();
}

TBuddy* TBuddyMgr::getBuddyByUserId(const std::string& aUserId) const {
  if (aUserId.empty()) return nullptr;
  // An id with "@" must equal the stored id in full. One without is compared with the stored ids
  // stripped of their domain, so "user1" finds the first contact called that in any domain.
  const bool withDomain = aUserId.find('@') != std::string::npos;
  for (const auto& [key, b] : FBuddyList) {
    const std::string id = withDomain ? b->FUserId : getUserIdExcludeDomain(b->FUserId);
    if (id == aUserId) return b.get();
  }
  return nullptr;
}

// getUserName falls back to the user id, so a contact without a name is found by its user id here.
// Names need not be unique; the first match in list order is returned.
TBuddy* TBuddyMgr::getBuddyByUserName(const std::string& aUserName) const {
  for (const auto& [key, b] : FBuddyList)
    if (b->getUserName() == aUserName) return b.get();
  return nullptr;
}

std::string TBuddyMgr::getTalkIdFromUserId(const std::string& aUserId) const {
  const TBuddy* b = getBuddyByUserId(aUserId);
  return b ? b->TalkId() : std::string();
}

// ---- Lists ---------------------------------------------------------------------------------

void TBuddyMgr::getBuddyList(TBuddyList& aList, bool aIncludeBot, bool aIncludeMe) const {
  for (const auto& [key, b] : FBuddyList) {
    if (b->FriendType() != fstFriend) continue;
    // System accounts are left out unless asked for, but the memo account stays in either way. The
    // bot type is tested only after IsBot, because ordinary contacts carry a bot type too and it
    // means nothing for them.
    if (!(aIncludeBot || !b->IsBot() || b->FBuddyBotType == bbtMemo)) continue;
    if (!aIncludeMe && b.get() == FMyBuddy) continue;
    // Appends without clearing, so the caller passes an empty list or gets both contents. The
    // pointers remain the registry's.
    aList.FItems.emplace_back(b->getUserName(), b.get());
  }
}

std::string TBuddyMgr::TalkIdsToUserNames(const std::string& aTalkList) const {
  std::vector<std::string> ids;
  vorel::strToList(aTalkList, ids, ';');
  std::string out;
  for (const std::string& id : ids) {
    const TBuddy* b = getBuddyByPureTalkID(BuddyMgrTalkIdPart(id));
    // Unknown ids are skipped without leaving a gap: if the second of three ids is unknown, the
    // result is the first and third names joined by one ", ".
    if (!b) continue;
    if (!out.empty()) out += ", ";
    out += b->getUserName();
  }
  return out;
}

// ---- Sync input ------------------------------------------------------------------------------

void TBuddyMgr::parseProfileList(const TJson& aProfileList) {
  if (!aProfileList.is_array()) return;
  // The page's rows go to the database together at the end.
  ++FWriteBatch;
  try {
    for (const TJson& entry : aProfileList) {
      if (!entry.is_object()) continue;
      const auto tid = entry.find("ftalkid");
      const auto ftype = entry.find("ftype");
      const auto prof = entry.find("fprofile");
      // An entry lacking one of the three members, or whose profile is not an object, is passed
      // over so that the rest of the page is still applied.
      if (tid == entry.end() || ftype == entry.end() || prof == entry.end() || !prof->is_object())
        continue;
      // A numeric id is turned into its digits by dump. A string must not go that way, since dump
      // would put quotes into the key.
      const std::string talkId = tid->is_string() ? tid->get<std::string>() : tid->dump();
      const int type = JsonToInt(*ftype);
      TDeviceState dev = dsOnline;
      TUserStateType us = usOnLine;
      if (const auto fs = entry.find("fstate"); fs != entry.end() && fs->is_number()) {
        const int v = JsonToInt(*fs);
        // Bit 0 is the device state and the bits above it the user state: 5 gives online with
        // state 2, 4 gives offline with state 2. A state outside 0 to usMaxCount - 1, negative
        // ones included, becomes usOnLine. Without a numeric "fstate" the contact counts as
        // online.
        dev = (v & 1) ? dsOnline : dsOffline;
        const int s = v >> 1;
        us = (s >= 0 && s < usMaxCount) ? static_cast<TUserStateType>(s) : usOnLine;
      }
      parseProfile(talkId, type == fstFriend ? fstFriend : fstNotFriend, &*prof, dev, us);
    }
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string(kBuddyMgrClass) + ".parseProfileList / Exception : " + e.what());
  }
  // Reached after an exception as well, because the catch is inside this method; the rows queued
  // before the failure are then still written. It is a counter, so a nested call leaves the flush
  // to the outermost one.
  --FWriteBatch;
  if (FWriteBatch == 0) FlushWrites();
}

void TBuddyMgr::parseProfile(const std::string& aTalkId, TFriendType aFriendType,
                             const TJson* aProfileJson, TDeviceState aDeviceState,
                             TUserStateType aUserState) {
  if (aTalkId.empty()) return;
  // The server's talk id names exactly one contact: a fall-back to user ids
  // or names would let one person's profile overwrite another contact.
  TBuddy* b = getBuddyByPureTalkID(aTalkId);
  bool isNew = false;
  if (!b) {
    auto nb = std::make_unique<TBuddy>(this);
    nb->setTalkId(aTalkId);
    b = nb.get();
    PutBuddy(std::move(nb));
    isNew = true;
  }
  b->setFriendType(aFriendType);
  // For someone who is not a friend only the friend type is taken over; the profile object and the
  // presence are ignored.
  if (aFriendType != fstFriend) {
    // A new contact is stored too, so that it is known after a restart.
    QueueWrite(isNew ? TDbBuddyWrite::dbwAdd : TDbBuddyWrite::dbwProfile, *b);
    FProfileUpdateBuddyList.Add(aTalkId);
    if (FOnBuddyProfileUpdateEvent) FOnBuddyProfileUpdateEvent();
    return;
  }
  bool picUpdated = false;
  // False means the profile brought no newer version. A known contact then needs no write and no
  // event, but a new one is still stored below so that later updates have a row.
  if (b->parseProfileJson(aProfileJson, picUpdated)) {
    QueueWrite(isNew ? TDbBuddyWrite::dbwAdd : TDbBuddyWrite::dbwProfile, *b);
    FProfileUpdateBuddyList.Add(aTalkId);
    if (FOnBuddyProfileUpdateEvent) FOnBuddyProfileUpdateEvent();
  } else if (isNew) {
    QueueWrite(TDbBuddyWrite::dbwAdd, *b);
  }
  // The own presence is not taken from the profile list. parseState itself does accept the own
  // contact when called directly.
  if (b != FMyBuddy) parseState(b, aDeviceState, aUserState);
}

void TBuddyMgr::parseState(TBuddy* aBuddy, TDeviceState aDeviceState, TUserStateType aUserState) {
  if (!aBuddy) return;
  // An unchanged pair ends here, so repeated reports cause neither a write nor an event.
  if (aBuddy->FDeviceState == aDeviceState && aBuddy->UserState() == aUserState) return;
  aBuddy->FDeviceState = aDeviceState;
  aBuddy->setUserState(aUserState);
  // Of presence changes, only the own one queues a row. The talk id is added to the list before
  // the event fires, so that a handler finds it there.
  if (aBuddy == FMyBuddy) QueueWrite(TDbBuddyWrite::dbwState, *aBuddy);
  FStatusUpdateBuddyList.Add(aBuddy->TalkId());
  if (FOnBuddyStatusUpdateEvent) FOnBuddyStatusUpdateEvent();
}

// ToRow takes a snapshot at this moment, so the contact may change or be deleted before the write;
// a later change needs its own call. Rows keep their order, which puts a contact's dbwAdd ahead of
// its updates. Outside a batch the row is written at once.
void TBuddyMgr::QueueWrite(TDbBuddyWrite aKind, const TBuddy& aBuddy) {
  if (!FDBMgr) return;
  FPendingWrites.emplace_back(aKind, aBuddy.ToRow());
  if (FWriteBatch == 0) FlushWrites();
}

void TBuddyMgr::FlushWrites() {
  if (FPendingWrites.empty() || !FDBMgr) return;
  std::vector<std::pair<TDbBuddyWrite, TDbBuddyRow>> rows;
  // The swap empties the queue before the database is called. Rows that cannot be stored are
  // logged and not queued again.
  rows.swap(FPendingWrites);
  if (!FDBMgr->writeBuddyRows(rows)) {
    vorel::AddLog(vorel::lolError, std::string(kBuddyMgrClass) + ".FlushWrites / " +
                                       std::to_string(rows.size()) + " contact rows not stored");
  }
}

void TBuddyMgr::delBuddy(const std::string& aTalkId) {
  const auto it = FBuddyList.find(aTalkId);
  if (it != FBuddyList.end()) {
    if (it->second.get() == FMyBuddy) FMyBuddy = nullptr;
    FBuddyList.erase(it);
  }
  // Waiting rows go first: written after the deletion, a queued dbwAdd could bring the contact
  // back. The database is asked to delete even when the registry holds no such contact.
  FlushWrites();
  if (FDBMgr) FDBMgr->delBuddy(aTalkId);
}

// ---- Pictures --------------------------------------------------------------------------------

void TBuddyMgr::downloadThumbnailImg(TBuddy* aBuddy, EProfDLNotiType aNotiType,
                                     TProfDLNodeRef aTreeViewItem) {
  // Nothing is fetched when the held thumbnail is as new as the profile says: versions 3 and 3
  // stop here, 3 and 4 start a download. The job carries the talk id rather than the pointer, so
  // the contact may be deleted or replaced while it runs.
  if (!aBuddy || aBuddy->FThumbNailPicVer >= aBuddy->FProfilePicVer ||
      aBuddy->FProfilePicThumbnailUrl.empty())
    return;
  TProfThumbNailDLMgr::PutDLObj(std::make_unique<TProfDLObj>(
      aBuddy->TalkId(), aBuddy->FProfilePicVer, aBuddy->FProfilePicThumbnailUrl, aNotiType,
      std::move(aTreeViewItem)));
}

void TBuddyMgr::ProfThumbnailDownloadComplete(TProfDLObjList& aObjList) {
  std::vector<TDbBuddyRow> updated;
  for (const auto& job : aObjList) {
    if (!job) continue;
    // The job names its contact by talk id, exactly.
    TBuddy* b = getBuddyByPureTalkID(job->TalkID);
    if (!b || b->FriendType() != fstFriend) continue;
    // The row is copied at once, so a listener below may delete the contact without harm to the
    // later write.
    if (!b->UpdatePicThumbnail(job->PicVer, job->PicBase64)) continue;
    updated.push_back(b->ToRow());
    FProfileUpdateBuddyList.Add(b->TalkId());
  }
  // A dialog may unregister while it is told: walk a copy, newest first.
  const std::vector<IProfDLObjReceiver*> listeners = FProfDLObjListeners;
  for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
    // The copy may still hold a receiver that an earlier one removed, and perhaps destroyed,
    // during this loop. The search compares pointers without following them.
    if (std::find(FProfDLObjListeners.begin(), FProfDLObjListeners.end(), *it) ==
        FProfDLObjListeners.end())
      continue;
    try {
      (*it)->ProfDLObjReceive(aObjList);
    } catch (const std::exception& e) {
      vorel::AddLog(
          vorel::lolError,
          std::string(kBuddyMgrClass) + ".ProfThumbnailDownloadComplete / Exception : " + e.what());
    }
  }
  // The listeners have been told by now in any case, since they may wait for jobs that changed no
  // contact. Only changed thumbnails lead to a write and an event.
  if (updated.empty()) return;
  if (FDBMgr) FDBMgr->updateBuddyPicThumbnail(updated);
  if (FOnBuddyProfileUpdateEvent) FOnBuddyProfileUpdateEvent();
}

// Null and repeated registrations are ignored, so a receiver is told once per batch. The list does
// not own its entries: a receiver has to remove itself before it is destroyed.
void TBuddyMgr::AddProdDLMsgListener(IProfDLObjReceiver* aObj) {
  if (aObj && std::find(FProfDLObjListeners.begin(), FProfDLObjListeners.end(), aObj) ==
                  FProfDLObjListeners.end())
    FProfDLObjListeners.push_back(aObj);
}

void TBuddyMgr::RemoveProdDLMsgListener(IProfDLObjReceiver* aObj) {
  std::erase(FProfDLObjListeners, aObj);
}

void TBuddyMgr::GetDefBuddyPicPitmap(QImage& aBitmap, int aImgSize) const {
  // Made once per size: the PNG round trip, scaling and mask cost about a
  // millisecond, and every desktop notice of a message from someone who is
  // not a contact asks for it.
  std::lock_guard lock(FDefPicLock);
  // Indexing adds a null image for a new size, which marks it as not made yet. The lock is held
  // until the copy at the end, so the reference stays valid and two threads never build the same
  // size twice.
  QImage& cached = FDefPicBySize[aImgSize];
  if (cached.isNull()) {
    vorel::TVorelPngBitmap png;
    png.AssignToPng(&FPicDefBitmap);
    cached = png.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                 .scaled(aImgSize, aImgSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    vorel::TFmxImgLib::ImgOverlay(cached, FCircleMaskBitmap36, 0.6);
  }
  // QImage shares its pixels until one side writes, so this is cheap and the caller may draw on
  // its copy without changing the cache.
  aBitmap = cached;
}

std::string TBuddyMgr::getBuddyPicBase64Img(const std::string& aTalkId) const {
  const TBuddy* b = getBuddy(aTalkId);
  if (!b || b->PicBase64Img().empty()) return FEnv.Art->DefaultPictureBase64();
  return b->PicBase64Img();
}

bool TBuddyMgr::IsDefaultProfThumImg(const std::string& aValue) const {
  // Compares the texts, so the same picture encoded differently does not count as the default.
  return aValue == FEnv.Art->DefaultPictureBase64();
}

std::string TBuddyMgr::getProfilePicStorePath() const {
  return FEnv.ProfilePicStorePath ? FEnv.ProfilePicStorePath() : std::string();
}

bool TBuddyMgr::downloadUserProfile(const std::string& aTalkId, const std::string& aPicUrl,
                                    int aPicVer, std::string& aSavedFileName) const {
  // Without the hook the call reports failure and leaves aSavedFileName untouched.
  if (!FEnv.DownloadUserProfile) return false;
  return FEnv.DownloadUserProfile(aTalkId, aPicUrl, aPicVer, aSavedFileName);
}

// ---- Invitations ----------------------------------------------------------------------------

void TBuddyMgr::SendP2PChatInviteMsg(const std::string& aCallee, const std::string& aJoinURL) {
  SendP2PInvite("SendP2PChatInviteMsg", false, aCallee, aJoinURL);
}

void TBuddyMgr::SendP2PRDCInviteMsg(const std::string& aCallee, const std::string& aJoinURL) {
  SendP2PInvite("SendP2PRDCInviteMsg", true, aCallee, aJoinURL);
}

void TBuddyMgr::SendP2PInvite(const char* aOp, bool aRDC, const std::string& aCallee,
                              const std::string& aJoinURL) {
  const TBuddy* callee = getBuddy(aCallee);
  // An unknown callee does not stop the invitation; only its display name stays empty. Without an
  // own contact, as after delBuddy on it, the user id comes from FEnv and the sender name is
  // empty.
  const TTalkMsgHeader header{.TalkID = FTalkId,
                              .UserID = FMyBuddy ? FMyBuddy->FUserId : FEnv.UserId,
                              .FromName = FMyBuddy ? FMyBuddy->getUserName() : std::string(),
                              .StID = FEnv.LastSTID ? FEnv.LastSTID() : std::string(),
                              .ToStr = aCallee,
                              .ToNStr = callee ? callee->getUserName() : std::string()};
  std::optional<TJson> msg = aRDC ? TTalkJsonSpec::MakeRDCInviteMsg(header, aJoinURL)
                                  : TTalkJsonSpec::MakeVChatInviteMsg(header, aJoinURL);
  if (!msg) return;
  // The join address admits whoever holds it to the video chat or to the
  // remote control of this desktop: the log never carries it.
  TJson logged = *msg;
  if (logged.contains("rmid")) logged["rmid"] = "<join url>";
  vorel::AddLog(vorel::lolDebug,
                std::string(kBuddyMgrClass) + "." + aOp + " / j : " + logged.dump());
  // The message is moved out here, so the copy for the log has to be made before. Without a
  // RequestMsg hook the invitation is logged but goes nowhere.
  if (FEnv.RequestMsg) FEnv.RequestMsg(std::make_unique<TAgtReqData>(std::move(*msg)));
}

}  // namespace talk
