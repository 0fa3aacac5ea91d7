#include "core/rooms/chat_room.h"

#include <algorithm>
#include <cmath>

#include "comm/protocol/talk_ids.h"
#include "core/rooms/chat_room_mgr.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/system/constants.h"
#include "foundation/system/deploy_settings.h"
#include "foundation/text/text_util.h"
#include "foundation/time/date_util.h"

namespace talk {

namespace {

constexpr const char* kChatRoomClass = "TChatRoom";

// Now plus 12 months: "nothing shown yet" for the first shown date.
TDateTime ChatRoomNothingShown() {
  const TDateTime now = vorel::Now();
  int y = 0, m = 0, d = 0;
  vorel::DecodeDate(now, y, m, d);
  // 29 February has no match a year later: the last day of February.
  if (m == 2 && d == 29) d = 28;
  return vorel::EncodeDate(y + 1, m, d) + (now - std::trunc(now));
}

TDateTime ChatRoomReadDate(const std::string& aText) {
  try {
    return vorel::TVorelDateUtil::FullStrToDateTime(aText);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

std::string RoomKeySalt() {
  return vorel::DeploySetting("talk", "roomkeysalt", vorel::constants::kRoomKeySalt);
}

TChatRoom::TChatRoom(TChatRoomMgr* aOwner) : FChatRoomMgr(aOwner) {}

TChatRoom::~TChatRoom() = default;

TDbMgr& TChatRoom::Db() const {
  if (!FTalkMgr || !FTalkMgr->Db) throw vorel::EVorelError("no database");
  return *FTalkMgr->Db;
}

TTalkMsgHeader RoomMsgHeader(const TRoomBuddy& aMe, const std::string& aStID,
                             const std::string& aToStr, const std::string& aToNStr) {
  return {.TalkID = aMe.TalkId,
          .UserID = aMe.UserId,
          .FromName = aMe.UserName,
          .StID = aStID,
          .ToStr = aToStr,
          .ToNStr = aToNStr};
}

TTalkMsgHeader TChatRoom::SendHeader(const std::string& aToStr, const std::string& aToNStr) const {
  return RoomMsgHeader(FBuddy, FTalkMgr ? FTalkMgr->STID : std::string(), aToStr, aToNStr);
}

void TChatRoom::setTalkMgr(TChatRoomEnv* aEnv) {
  FTalkMgr = aEnv;
  if (FChatRoomMgr)
    FBuddy = FChatRoomMgr->Buddy();
  else if (aEnv && aEnv->Buddies)
    FBuddy = aEnv->Buddies->MyBuddy();
}

void TChatRoom::setRoomId(const std::string& aRoomId) {
  FRoomId = aRoomId;
  FIsSecret = getRoomType(aRoomId) == rtSecret;
  FSendedReadDate = Db().getUnreadMsgDate(aRoomId);
  FMsgShowFirstDate = ChatRoomNothingShown();
  FMsgShownAtFirstDate = 0;
  if (!FBuddy.TalkId.empty()) setMsgUnreadCnt(Db().getUnreadMsgCnt(aRoomId, FBuddy.TalkId));
}

std::string TChatRoom::GetPureTalkID() const {
  return getTalkIdByTalkNUserID(FRecentSenderTalkUserId);
}

bool TChatRoom::TalkIDExists(const std::string& aTalkID) const {
  return FTalkUserList.count(aTalkID) != 0;
}

TMacroMgr* TChatRoom::getMacroMgr() const {
  return FTalkMgr && FTalkMgr->MacroMgr ? FTalkMgr->MacroMgr() : nullptr;
}

std::string TChatRoom::GetOne2OneCalleeTalkUserID() const {
  for (const auto& [id, user] : FTalkUserList)
    if (id != FBuddy.TalkId) return user->getTalkUserId();
  return {};
}

bool TChatRoom::IsEmptyRoom() const {
  return GetChatRoomType() == rtOneNOne && Db().ckeckEmptyRoom(FRoomId);
}

// ---- Members ----------------------------------------------------------------------

std::unique_ptr<TTalkUser> TChatRoom::makeTalkUser(const std::string& aTalkId,
                                                   const std::string& aUserId,
                                                   const std::string& aUserName) {
  return std::make_unique<TTalkUser>(aUserId, aTalkId, aUserName);
}

bool TChatRoom::addTalkUser(std::unique_ptr<TTalkUser> aTalkUser, TDateTime aInviteDate) {
  if (!aTalkUser || vorel::Trim(aTalkUser->TalkId()).empty() ||
      vorel::Trim(aTalkUser->UserId()).empty() || FTalkUserList.count(aTalkUser->TalkId()))
    return false;
  const std::string talkId = aTalkUser->TalkId();
  aTalkUser->setMsgReadDate(aInviteDate - 1.0 / vorel::MSecsPerDay, aInviteDate);
  FTalkUserList.emplace(talkId, std::move(aTalkUser));
  doCacheTalkUserIdList();
  if (FTalkMgr && FTalkMgr->Buddies) {
    if (auto buddy = FTalkMgr->Buddies->getBuddy(talkId); buddy && buddy->IsBot) {
      FIsBotChatRoom = true;
      if (buddy->IsMemoBot) FIsMemoChatRoom = true;
    }
  }
  if (FOnTalkUserInOutEvent) FOnTalkUserInOutEvent(talkId, true);
  return true;
}

void TChatRoom::delTalkUser(const std::string& aTalkId) {
  auto it = FTalkUserList.find(aTalkId);
  if (it == FTalkUserList.end()) return;
  FTalkUserList.erase(it);
  doCacheTalkUserIdList();
  if (FOnTalkUserInOutEvent) FOnTalkUserInOutEvent(aTalkId, false);
}

TTalkUser* TChatRoom::getTalkUser(const std::string& aTalkId) const {
  // Exactly the talk id part: "A1" never matches "A12#x".
  auto it = FTalkUserList.find(getTalkIdByTalkNUserID(aTalkId));
  return it == FTalkUserList.end() ? nullptr : it->second.get();
}

std::string TChatRoom::getTalkUserNameListExceptUser(const std::string& aExceptTalkId) const {
  const std::string except = getTalkIdByTalkNUserID(aExceptTalkId);
  std::string names;
  for (const auto& [id, user] : FTalkUserList) {
    if (id == except || id == FBuddy.TalkId) continue;
    if (!names.empty()) names += ";";
    names += user->UserName();
  }
  return names;
}

void TChatRoom::doCacheTalkUserIdList() {
  FCachedTalkUserIdList.clear();
  FCachedTalkUserIdNameList.clear();
  bool first = true;
  for (const auto& [id, user] : FTalkUserList) {
    if (id == FBuddy.TalkId) continue;
    if (!first) {
      FCachedTalkUserIdList += ";";
      FCachedTalkUserIdNameList += ";";
    }
    first = false;
    FCachedTalkUserIdList += user->getTalkUserId();
    FCachedTalkUserIdNameList += user->UserName();
  }
}

void TChatRoom::updateBuddyProfiel(const TRoomBuddy& aBuddy) {
  if (aBuddy.TalkId == FBuddy.TalkId) FBuddy = aBuddy;
  auto it = FTalkUserList.find(aBuddy.TalkId);
  if (it != FTalkUserList.end()) {
    auto user =
        std::make_unique<TTalkUser>(it->second->UserId(), it->second->TalkId(), aBuddy.UserName);
    user->setMsgReadDate(it->second->MsgReadDateFrom(), it->second->MsgReadDateTo());
    it->second = std::move(user);
  }
  doCacheTalkUserIdList();
  if (FOnChatRoomUpdateBuddyProfile) FOnChatRoomUpdateBuddyProfile(aBuddy);
}

void TChatRoom::UpdateProfThumbmailImg() {
  if (!FTalkMgr || !FTalkMgr->Buddies) return;
  for (const auto& [id, user] : FTalkUserList) {
    if (id == FBuddy.TalkId) continue;
    if (FTalkMgr->Buddies->getBuddy(id)) FTalkMgr->Buddies->downloadThumbnailImg(id);
  }
}

// ---- Page state, unread count, read marks -------------------------------------------

void TChatRoom::setShow(bool Value) {
  if (Value == FShow) return;
  FShow = Value;
  FMsgShowFirstDate = ChatRoomNothingShown();
  FMsgShownAtFirstDate = 0;
}

void TChatRoom::setFormActivate(bool Value) {
  if (Value == FFormActivate) return;
  FFormActivate = Value;
  if (!Value) return;
  if (FSendedReadDate < FMsgShowLastDate) sendMsgReadDate(FMsgShowLastDate);
  if (FTalkMgr && FTalkMgr->Noti) FTalkMgr->Noti->closeMsgNoti(FRoomId);
}

void TChatRoom::setIsMoreUnreadMsg(bool Value) {
  if (Value == FIsMoreUnreadMsg) return;
  FIsMoreUnreadMsg = Value;
  if (FOnMoreUnreadMsgEvent) FOnMoreUnreadMsgEvent(Value);
}

void TChatRoom::setMsgShowLastDate(TDateTime Value) {
  if (Value > FMsgShowLastDate) FMsgShowLastDate = Value;
}

void TChatRoom::setMsgUnreadCnt(int Value) {
  FMsgUnreadCnt = Value;
  if (FChatRoomMgr && FChatRoomMgr->FOnMsgUnreadCntEvent)
    FChatRoomMgr->FOnMsgUnreadCntEvent(FRoomId, Value);
}

void TChatRoom::setRecentMsgAndDate(const std::string& aMsg, TDateTime aDate) {
  FRecentMsg = vorel::HtmlDecode(aMsg);
  if (aDate != FRecentDate) FRecentDate = aDate;
}

void TChatRoom::fixMsgReadLastDate(TDateTime aDateTime) {
  if (aDateTime <= FSendedReadDate) return;
  FSendedReadDate = aDateTime;
  Db().setLastReadMsgDate(FRoomId, aDateTime);
}

void TChatRoom::sendMsgReadDate(TDateTime aMsgDate) {
  const std::string roomId = GetChatRoomType() == rtOneNOne ? MyTalkUserId() : FRoomId;
  std::optional<TJson> msg =
      TTalkJsonSpec::MakeMsgReadDate(SendHeader(FCachedTalkUserIdList, FCachedTalkUserIdNameList),
                                     roomId, vorel::TVorelDateUtil::FullDatetimeToStr(aMsgDate));
  if (msg) PublishPlain(std::move(*msg));
  setMsgUnreadCnt(0);
}

void TChatRoom::recvNewMsgRead(const std::string& aTalkId, TDateTime aReadDate, bool aDoExecEvent) {
  const std::string talkId = getTalkIdByTalkNUserID(aTalkId);
  if (talkId == FBuddy.TalkId) return;
  TTalkUser* user = getTalkUser(talkId);
  if (!user || !(user->MsgReadDateTo() < aReadDate)) return;
  user->setMsgReadDateTo(aReadDate);
  if (aDoExecEvent && FOnMsgReadEvent)
    FOnMsgReadEvent(user->getTalkUserId(), user->MsgReadDateFrom(), user->MsgReadDateTo());
}

void TChatRoom::PublishPlain(TJson aMsg) {
  if (FTalkMgr && FTalkMgr->Publish)
    FTalkMgr->Publish(std::make_unique<TAgtReqData>(std::move(aMsg)));
}

void TChatRoom::refreshUnreadCnt() {
  setMsgUnreadCnt(Db().getUnreadMsgCnt(FRoomId, FBuddy.TalkId));
}

// ---- Loading messages --------------------------------------------------------------

void TChatRoom::init() {
  FIsMoreUnreadMsg = false;
  TDbMsgTextPage texts;
  bool isMore = false;
  Db().getMsgPageLimit(FRoomId, FPaging.FirstPage, texts, isMore);
  FMsgShowLastRowId = std::max(FMsgShowLastRowId, texts.NewestRowId);
  setIsMoreUnreadMsg(isMore);
  TStoredMsgPage page(std::move(texts));
  onGetMsgs(page, swBottom);
}

void TChatRoom::showOldMsg() {
  TDbMsgTextPage texts;
  bool isMore = false;
  Db().getOldMsgPageLimit(FRoomId, FMsgShowFirstDate, FMsgShownAtFirstDate, FPaging.OldPage, texts,
                          isMore);
  setIsMoreUnreadMsg(isMore);
  TStoredMsgPage page(std::move(texts));
  onGetMsgs(page, swTop);
}

void TChatRoom::showAllMsg(bool& aLimitError) {
  aLimitError = false;
  bool isMore = true;
  int pages = 0;
  while (isMore) {
    if (pages >= FPaging.AllMaxPages) {
      aLimitError = true;
      break;
    }
    TDbMsgTextPage texts;
    Db().getOldMsgPageLimit(FRoomId, FMsgShowFirstDate, FMsgShownAtFirstDate, FPaging.AllPage,
                            texts, isMore);
    ++pages;
    setIsMoreUnreadMsg(isMore);
    TStoredMsgPage page(std::move(texts));
    onGetMsgs(page, swTop);
  }
}

void TChatRoom::recvNewMsg() {
  try {
    if (FShow) {
      TDbMsgList list;
      Db().getNewMsgList(FRoomId, FMsgShowLastDate, FMsgShowLastRowId, list, MyTalkUserId(),
                         FTalkMgr ? FTalkMgr->STID : std::string());
      TStoredMsgPage page(std::move(list));
      onGetMsgs(page, swBottom);
    } else {
      refreshUnreadCnt();
    }
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, "recvNewMsg Exception : " + FRoomId + ", " + e.what());
  }
}

void TChatRoom::onGetMsgs(const TDbMsgList& aMsgList, EShowWay aShowWay) {
  TStoredMsgPage page{TDbMsgList(aMsgList)};
  onGetMsgs(page, aShowWay);
}

void TChatRoom::onGetMsgs(TStoredMsgPage& aMsgList, EShowWay aShowWay) {
  if (aMsgList.empty()) {
    refreshUnreadCnt();
    return;
  }
  TDateTime first = ChatRoomReadDate(std::string(aMsgList.front().Date()));
  TDateTime last = ChatRoomReadDate(std::string(aMsgList.back().Date()));
  const bool newestFirst = first > last;
  if (newestFirst) std::swap(first, last);
  if (first <= FMsgShowFirstDate) {
    // The shown messages of the oldest date: the page before skips them.
    const std::string_view oldest = newestFirst ? aMsgList.back().Date() : aMsgList.front().Date();
    int atOldest = 0;
    for (const TStoredMsg& msg : aMsgList)
      if (msg.Date() == oldest) ++atOldest;
    FMsgShownAtFirstDate = first < FMsgShowFirstDate ? atOldest : FMsgShownAtFirstDate + atOldest;
    FMsgShowFirstDate = first;
  }
  if (last > FMsgShowLastDate) {
    setMsgShowLastDate(last);
    if (!FFormActivate)
      refreshUnreadCnt();
    else if (FSendedReadDate < FMsgShowLastDate)
      sendMsgReadDate(FMsgShowLastDate);
  }
  std::vector<TMsgReadInfo> reads;
  const std::string me = MyTalkUserId();
  for (const TStoredMsg& msg : aMsgList) {
    const std::string from = msg.Text("from");
    if (from != me && msg.Text("scmd") == "wr")
      reads.push_back({getTalkIdByTalkNUserID(from), ChatRoomReadDate(msg.Text("date"))});
  }
  if (FOnNewMsgEvent) FOnNewMsgEvent(aMsgList, aShowWay);
  for (const TMsgReadInfo& info : reads) {
    TTalkUser* user = getTalkUser(info.TalkId);
    if (!user || !(user->MsgReadDateTo() < info.MsgDate)) continue;
    user->setMsgReadDateTo(info.MsgDate);
    Db().updateMsgReadDate(FRoomId, user->getTalkUserId(), user->MsgReadDateTo());
    if (FOnMsgReadEvent)
      FOnMsgReadEvent(user->getTalkUserId(), user->MsgReadDateFrom(), user->MsgReadDateTo());
  }
}

// ---- Secret key --------------------------------------------------------------------

std::string TChatRoom::AtRestKey() const {
  const std::string uuid = FTalkMgr ? FTalkMgr->DeviceUUID : std::string();
  return vorel::TVorelCryptoFmx::SHA256_hashbase64url(FRoomId + RoomKeySalt() + uuid).substr(0, 16);
}

void TChatRoom::setSecretKey(const std::string& Value) {
  FSecretKey = Value;
  Db().updateSecretKey(FRoomId, vorel::TVorelCryptoFmx::AES128CBC_EncryptUrl(Value, AtRestKey()));
  if (FOnChatRoomSecretKeyAssign) FOnChatRoomSecretKeyAssign(true);
}

void TChatRoom::setChatRoomInfo(const TChatRoomInfo& Value) {
  FRecentSenderTalkUserId = Value.RecentSenderTalkUserId;
  FRecentDate = Value.RecentMsgDate;
  const ERoomType kind = getRoomType(FRoomId);
  if (kind == rtVM) {
    FVAState = Value.VAState;
    FVAStartDate = Value.VAStartDate;
    setVAInfo(Value.VAInfo);
    setVAjoinList(Value.VAJoinList);
  }
  if (kind == rtSecret && !Value.SecretKey.empty()) {
    try {
      // Up to 16 characters: a key stored in the clear by an older version;
      // it is stored again in the at-rest form.
      if (Value.SecretKey.size() <= 16)
        setSecretKey(Value.SecretKey);
      else
        setSecretKey(vorel::TVorelCryptoFmx::AES128CBC_DecryptUrl(Value.SecretKey, AtRestKey()));
    } catch (const std::exception&) {
      // The key is left as it was; never log the stored text.
      vorel::AddLog(vorel::lolWarn, std::string(kChatRoomClass) +
                                        ".setChatRoomInfo / room key unreadable : " + FRoomId);
    }
  }
  if (std::optional<TJson> last = Db().getChatRoomLastMsg(FRoomId)) {
    const std::string summary =
        FChatRoomMgr ? FChatRoomMgr->getMsgBodyByMsgType(*last, true) : std::string();
    setRecentMsgAndDate(summary, ChatRoomReadDate(JsonFieldText(*last, "date")));
  }
}

// ---- Meeting state -----------------------------------------------------------------

void TChatRoom::setVAInfo(const TJson& Value) {
  if (!Value.is_object()) return;
  FVAInfo = Value;
  if (Value.contains("startdate"))
    FVAStartDate = ChatRoomReadDate(JsonFieldText(Value, "startdate"));
  if (Value.contains("enddate")) FVAEndDate = ChatRoomReadDate(JsonFieldText(Value, "enddate"));
  if (Value.contains("meetid")) FVAMeetId = JsonFieldText(Value, "meetid");
  if (Value.contains("svrip")) FVASvrIp = JsonFieldText(Value, "svrip");
  if (Value.contains("stid")) FVAHostSTID = JsonFieldText(Value, "stid");
}

void TChatRoom::setVAjoinList(const TJson& Value) {
  FVAJoinList = Value.is_array() ? Value : TJson();
}

// ---- Chat view binding -------------------------------------------------------------

void BindChatViewEvents(TChatRoom& aChatRoom, IChatViewEvents& aView) {
  IChatViewEvents* v = &aView;
  aChatRoom.FOnNewMsgEvent = [v](TStoredMsgPage& p, EShowWay w) { v->onChatRoomNewMsgPage(p, w); };
  aChatRoom.FOnMsgReadEvent = [v](const std::string& id, TDateTime f, TDateTime t) {
    v->onChatRoomMsgReadEvent(id, f, t);
  };
  aChatRoom.FOnMsgPubCompleteEvent = [v](const std::string& id, TDateTime d, EMsgStatus s) {
    v->onChatRoomMsgPubComplete(id, d, s);
  };
  aChatRoom.FOnFileUploadStatusEvent = [v](const TRoomFileStatus& s) {
    v->onChatRoomFileUploadStatusEvent(s);
  };
  aChatRoom.FOnFileDownloadStatusEvent = [v](const TRoomFileStatus& s) {
    v->onChatRoomFileDownloadStatusEvent(s);
  };
  aChatRoom.FOnMoreUnreadMsgEvent = [v](bool m) { v->onChatRoomMoreUnreadMsgEvent(m); };
  aChatRoom.FOnChatRoomSecretKeyAssign = [v](bool k) { v->onChatRoomAssignSecretKey(k); };
  aChatRoom.FOnChatRoomAddManualMsgEvent = [v](const TJson& m, EShowWay w) {
    v->OnChatRoomAddManualMsgEvent(m, w);
  };
  aChatRoom.FOnTalkUserInOutEvent = [v](const std::string& id, bool add) {
    v->onChatRoomTalkUserInOutEvent(id, add);
  };
  aChatRoom.FOnChatRoomUpdateBuddyProfile = [v](const TRoomBuddy& b) {
    v->OnChatRoomUpdateBudyProfile(b);
  };
  aChatRoom.FOnChatRoomTitleUpdateEvent = [v](TChatRoom& r) { v->OnChatRoomTitleUpdateEvent(r); };
}

void UnbindChatViewEvents(TChatRoom& aChatRoom) {
  aChatRoom.FOnNewMsgEvent = nullptr;
  aChatRoom.FOnMsgReadEvent = nullptr;
  aChatRoom.FOnMsgPubCompleteEvent = nullptr;
  aChatRoom.FOnFileUploadStatusEvent = nullptr;
  aChatRoom.FOnFileDownloadStatusEvent = nullptr;
  aChatRoom.FOnMoreUnreadMsgEvent = nullptr;
  aChatRoom.FOnChatRoomSecretKeyAssign = nullptr;
  aChatRoom.FOnChatRoomAddManualMsgEvent = nullptr;
  aChatRoom.FOnTalkUserInOutEvent = nullptr;
  aChatRoom.FOnChatRoomUpdateBuddyProfile = nullptr;
  aChatRoom.FOnChatRoomTitleUpdateEvent = nullptr;
  aChatRoom.setShow(false);
}

}  // namespace talk
