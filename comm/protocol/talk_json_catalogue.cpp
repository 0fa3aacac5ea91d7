// The message catalogue of TTalkJsonSpec: every message and request body
// besides the written message. Peers read these objects by key order, so
// each builder appends its keys exactly in the order of the wire.
#include <algorithm>
#include <cctype>

#include "comm/protocol/talk_json.h"
#include "foundation/system/constants.h"
#include "foundation/system/deploy_settings.h"
#include "foundation/text/text_util.h"

namespace talk {

namespace {

// Written as "ver" by every message and request built here except MakeProfile,
// MakeHttpApiByPassRequest and MakeVAMeetMakeAuth, which carry no version. A change of value
// therefore reaches all the others at once.
constexpr int kVer = 2;
// The talk id half of the notice address; MeetingNoticeTalkUserId joins it with the configured
// user id.
constexpr const char* kMeetingNoticeTalkId = "0009";

// Korean texts of the meeting notices.
constexpr const char* kVAStarted = "화상회의 시작됨";
constexpr const char* kVAJoined = "회의룸에 입장하였습니다.";
// Body of both the exit and the remove notice, so a receiver tells the two apart by "vacmd" ("ex"
// or "rm"), not by the text.
constexpr const char* kVALeft = "화상회의에서 퇴장하였습니다.";
constexpr const char* kVAClosed = "화상회의가 종료되었습니다.";

std::string Full(const std::string& aTalkID, const std::string& aUserID) {
  return aTalkID + "#" + aUserID;
}

// "mcmd", "id", "from", "fromn", "stid", "to"[, "ton"], "ver".
TJson Envelope(const char* aMcmd, const std::string& aTalkID, const std::string& aFrom,
               const std::string& aFromName, const std::string& aStID, const std::string& aToStr,
               const std::string* aToNStr) {
  TJson m = TJson::object();
  m["mcmd"] = aMcmd;
  // Each call makes a new id, so building the same message twice gives two messages with different
  // ids. To send one again under its old id, keep the built object.
  m["id"] = TTalkJsonSpec::MakeMsgId(aTalkID);
  m["from"] = aFrom;
  m["fromn"] = aFromName;
  m["stid"] = aStID;
  m["to"] = aToStr;
  // The pointer decides, not the text: null leaves the key out, while a pointer to an empty string
  // still writes "ton" as "".
  if (aToNStr) m["ton"] = *aToNStr;
  m["ver"] = kVer;
  return m;
}

// "mcmd" "imsg" with aHeader's sender and recipients ("ton" included).
TJson HeaderEnvelope(const TTalkMsgHeader& aHeader) {
  // The address of ToNStr is never null, so "ton" is present even when the header has no recipient
  // names.
  return Envelope("imsg", aHeader.TalkID, Full(aHeader.TalkID, aHeader.UserID), aHeader.FromName,
                  aHeader.StID, aHeader.ToStr, &aHeader.ToNStr);
}

// A room message of kind aSCMD with a text body and its recipient count.
TJson RoomMsg(const TTalkMsgHeader& aHeader, const char* aSCMD, const std::string& aBody,
              const std::string& aRoomId) {
  TJson m = HeaderEnvelope(aHeader);
  m["scmd"] = aSCMD;
  m["type"] = "TEXT";
  m["body"] = aBody;
  // Recipients are separated by ";", so separators plus one gives their number: "1#a;2#b" holds
  // one ";" and yields 2. An empty list would yield 1 as well, so the public builders turn it away
  // before calling this.
  m["rcnt"] = TTalkJsonSpec::getReadCntFromTo(aHeader.ToStr) + 1;
  m["rmid"] = aRoomId;
  return m;
}

// A meeting notice up to and including "body".
TJson VANotice(const std::string& aTalkID, const std::string& aUserID, const std::string& aFromName,
               const std::string& aStID, const std::string& aToStr, const std::string* aToNStr,
               const std::string& aBody) {
  // Stops at "body" because the keys after it differ in order: the invite writes "rcnt" before
  // "rmid", the other notices write it after. Each caller appends its own tail.
  TJson m = Envelope("imsg", aTalkID, Full(aTalkID, aUserID), aFromName, aStID, aToStr, aToNStr);
  m["scmd"] = "va";
  m["type"] = "TEXT";
  m["body"] = aBody;
  return m;
}

// Adds no "type", "body" or "rcnt". SelectIDsFromJSONData needs a non-empty "body", so it returns
// false for these messages even when the ids it read are good.
TJson SecretMsg(const TTalkMsgHeader& aHeader, const char* aSCMD) {
  TJson m = HeaderEnvelope(aHeader);
  m["scmd"] = aSCMD;
  return m;
}

// Option requests have no "id", "fromn" or "to", so Envelope does not fit them, and here "ver"
// comes last, after the body. aBody is taken by value and moved in, so a caller that passes
// std::move gives up its object.
TJson OptionMsg(const std::string& aTalkID, const std::string& aUserID, const std::string& aStID,
                const char* aSCMD, TJson aBody) {
  TJson m = TJson::object();
  m["mcmd"] = "options";
  m["scmd"] = aSCMD;
  m["from"] = Full(aTalkID, aUserID);
  m["stid"] = aStID;
  m["body"] = std::move(aBody);
  m["ver"] = kVer;
  return m;
}

}  // namespace

// Looks the setting up on each call and returns the full "0009#user" form. The make notice goes to
// this address, as do the remove and close notices when they have no recipients.
std::string TTalkJsonSpec::MeetingNoticeTalkUserId() {
  return Full(kMeetingNoticeTalkId, vorel::DeploySetting("talk", "meetingnoticeuserid",
                                                         vorel::constants::kMeetingNoticeUserId));
}

// ---- Room messages

std::optional<TJson> TTalkJsonSpec::MakeInviteMsg(const TTalkMsgHeader& aHeader,
                                                  const std::string& aRoomId,
                                                  const std::string& aIvUsers) {
  // With no recipient there is no message, and no message id is used up. The other builders that
  // return nothing for an empty recipient list make the same test first, so callers must check the
  // optional before using it.
  if (aHeader.ToStr.empty()) return std::nullopt;
  return RoomMsg(aHeader, "iv", aIvUsers, aRoomId);
}

// The leaver is named twice, in "from" and again as the body, so the two stay equal for a
// voluntary exit.
std::optional<TJson> TTalkJsonSpec::MakeExitMsg(const TTalkMsgHeader& aHeader,
                                                const std::string& aRoomId) {
  if (aHeader.ToStr.empty()) return std::nullopt;
  return RoomMsg(aHeader, "ex", Full(aHeader.TalkID, aHeader.UserID), aRoomId);
}

// Here "from" and the body both name the user who forces the exit; the user who is removed appears
// only in the "dest" keys, appended after "rmid".
std::optional<TJson> TTalkJsonSpec::MakeForceExitMsg(const TTalkMsgHeader& aHeader,
                                                     const std::string& aRoomId,
                                                     const TForceExitDest& aDest) {
  if (aHeader.ToStr.empty()) return std::nullopt;
  TJson m = RoomMsg(aHeader, "fx", Full(aHeader.TalkID, aHeader.UserID), aRoomId);
  m["destfrom"] = Full(aDest.TalkID, aDest.UserID);
  const std::string name = vorel::Trim(aDest.UserName);
  m["destfromn"] = name.empty() ? vorel::Trim(aDest.UserID) : name;
  return m;
}

// The read date travels as the body and is not parsed here, so its format is up to the caller. An
// empty date still gives a message, but SelectIDsFromJSONData would then return false for it.
std::optional<TJson> TTalkJsonSpec::MakeMsgReadDate(const TTalkMsgHeader& aHeader,
                                                    const std::string& aRoomId,
                                                    const std::string& aReadDate) {
  if (aHeader.ToStr.empty()) return std::nullopt;
  return RoomMsg(aHeader, "rd", aReadDate, aRoomId);
}

// Addresses a whole mail domain instead of a list of users. The recipient is derived from the
// sender's own user id, so no recipient argument exists and a message is always returned.
TJson TTalkJsonSpec::MakeBroadCastMsg(const std::string& aTalkID, const std::string& aUserID,
                                      const std::string& aFromName, const std::string& aStID,
                                      const std::string& aContentStr) {
  std::string domain;
  if (const size_t at = aUserID.find('@'); at != std::string::npos) {
    domain = aUserID.substr(at + 1);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(domain.begin(), domain.end(), domain.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  TJson m =
      Envelope("imsg", aTalkID, Full(aTalkID, aUserID), aFromName, aStID, "*@" + domain, nullptr);
  m["scmd"] = "bwr";
  m["type"] = "TEXT";
  m["body"] = aContentStr;
  // Zero, not separators plus one: the recipient is a pattern, and its text does not tell how many
  // users it covers.
  m["rcnt"] = 0;
  return m;
}

namespace {

// Shared by the video chat and the remote invites, which differ only in aKind. The kind appears
// twice: "p2pvm" gives the body "cm,p2pvm" and the "msgtype" "p2pvm", so both must change
// together.
TJson P2PInvite(const TTalkMsgHeader& aHeader, const std::string& aJoinUrl, const char* aKind) {
  TJson m = HeaderEnvelope(aHeader);
  m["scmd"] = "nt";
  m["type"] = "TEXT";
  m["body"] = std::string("cm,") + aKind;
  // The join URL takes the place of the room id. Code that reads "rmid" from such a message, as
  // SelectIDsFromJSONData does, gets a URL and must not look it up as a room.
  m["rmid"] = aJoinUrl;
  m["notitype"] = "cm";
  m["msgtype"] = aKind;
  return m;
}

}  // namespace

// Sends the kind "p2pvm"; the recipients come from the header, and the URL is passed on unchecked.
std::optional<TJson> TTalkJsonSpec::MakeVChatInviteMsg(const TTalkMsgHeader& aHeader,
                                                       const std::string& aJoinUrl) {
  if (aHeader.ToStr.empty()) return std::nullopt;
  return P2PInvite(aHeader, aJoinUrl, "p2pvm");
}

// Same layout as the video chat invite, with the kind "p2prdc" as the only difference.
std::optional<TJson> TTalkJsonSpec::MakeRDCInviteMsg(const TTalkMsgHeader& aHeader,
                                                     const std::string& aJoinUrl) {
  if (aHeader.ToStr.empty()) return std::nullopt;
  return P2PInvite(aHeader, aJoinUrl, "p2prdc");
}

// ---- Meeting notices

TJson TTalkJsonSpec::MakeVAMeetMakeNotiMsg(const std::string& aTalkID, const std::string& aUserID,
                                           const std::string& aFromName, const std::string& aStID,
                                           const std::string& aRoomId, int aVAState, TJson aVAInfo,
                                           TJson aVAJoinList) {
  // The recipient is the fixed notice user, not a list from the caller, so there is no empty case
  // and "rcnt" below is 1. The null pointer leaves "ton" out.
  TJson m =
      VANotice(aTalkID, aUserID, aFromName, aStID, MeetingNoticeTalkUserId(), nullptr, kVAStarted);
  m["rmid"] = aRoomId;
  m["rcnt"] = 1;
  m["vacmd"] = "mk";
  m["vastate"] = aVAState;
  // "vainfo" and "vajoinlist" are taken by value and moved in unchecked, so the caller settles
  // their shape and key order.
  m["vainfo"] = std::move(aVAInfo);
  m["vajoinlist"] = std::move(aVAJoinList);
  return m;
}

// The one meeting notice built from a header, and so the one that carries "ton". Its body is the
// text of the invited users instead of a fixed Korean sentence.
std::optional<TJson> TTalkJsonSpec::MakeVAMeetInviteMsg(const TTalkMsgHeader& aHeader,
                                                        const std::string& aRoomId,
                                                        const std::string& aIvUsers, int aVAState,
                                                        TJson aVAInfo, TJson aVAJoinList) {
  if (aHeader.ToStr.empty()) return std::nullopt;
  TJson m = VANotice(aHeader.TalkID, aHeader.UserID, aHeader.FromName, aHeader.StID, aHeader.ToStr,
                     &aHeader.ToNStr, aIvUsers);
  // "rcnt" goes before "rmid" here, unlike in the other meeting notices. Keep this order, since
  // peers read by position.
  m["rcnt"] = getReadCntFromTo(aHeader.ToStr) + 1;
  m["rmid"] = aRoomId;
  m["vacmd"] = "iv";
  m["vastate"] = aVAState;
  m["vainfo"] = std::move(aVAInfo);
  m["vajoinlist"] = std::move(aVAJoinList);
  return m;
}

// Note the argument order: aToStr comes before aStID here and in the remove notice, but last or
// nearly last in the exit and close notices. All are strings, so the compiler does not catch a
// swap.
std::optional<TJson> TTalkJsonSpec::MakeVAMeetJoinNotiMsg(
    const std::string& aTalkID, const std::string& aUserID, const std::string& aFromName,
    const std::string& aToStr, const std::string& aStID, const std::string& aRoomId, int aVAState,
    TJson aVAJoinList) {
  if (aToStr.empty()) return std::nullopt;
  TJson m = VANotice(aTalkID, aUserID, aFromName, aStID, aToStr, nullptr, kVAJoined);
  m["rmid"] = aRoomId;
  // Fixed at 1 however many recipients aToStr lists; the exit notice counts them instead.
  m["rcnt"] = 1;
  m["vacmd"] = "jn";
  m["vastate"] = aVAState;
  m["vajoinlist"] = std::move(aVAJoinList);
  return m;
}

// Carries neither "vastate" nor a join list, so a receiver learns only who left, from "from", and
// which room it was.
std::optional<TJson> TTalkJsonSpec::MakeVAMeetExitNotiMsg(
    const std::string& aTalkID, const std::string& aUserID, const std::string& aFromName,
    const std::string& aStID, const std::string& aRoomId, const std::string& aToStr) {
  if (aToStr.empty()) return std::nullopt;
  TJson m = VANotice(aTalkID, aUserID, aFromName, aStID, aToStr, nullptr, kVALeft);
  m["rmid"] = aRoomId;
  m["rcnt"] = getReadCntFromTo(aToStr) + 1;
  m["vacmd"] = "ex";
  return m;
}

// Unlike the exit notice, an empty aToStr is no reason to drop the message: it goes to the notice
// user instead. That is why the result is not optional.
TJson TTalkJsonSpec::MakeVAMeetRemoveNotiMsg(const std::string& aTalkID, const std::string& aUserID,
                                             const std::string& aFromName,
                                             const std::string& aToStr, const std::string& aStID,
                                             const std::string& aRoomId) {
  const std::string to = aToStr.empty() ? MeetingNoticeTalkUserId() : aToStr;
  TJson m = VANotice(aTalkID, aUserID, aFromName, aStID, to, nullptr, kVALeft);
  m["rmid"] = aRoomId;
  // Stays 1 for both the fallback address and a real list of recipients.
  m["rcnt"] = 1;
  m["vacmd"] = "rm";
  return m;
}

// Falls back to the notice user as the remove notice does, but counts real recipients:
// "1#a;2#b;3#c" gives 3, an empty list gives 1 for the notice user.
TJson TTalkJsonSpec::MakeVAMeetCloseNotiMsg(const std::string& aTalkID, const std::string& aUserID,
                                            const std::string& aFromName, const std::string& aStID,
                                            const std::string& aRoomId, const std::string& aToStr,
                                            int aVAState) {
  const std::string to = aToStr.empty() ? MeetingNoticeTalkUserId() : aToStr;
  TJson m = VANotice(aTalkID, aUserID, aFromName, aStID, to, nullptr, kVAClosed);
  m["rmid"] = aRoomId;
  m["rcnt"] = aToStr.empty() ? 1 : getReadCntFromTo(aToStr) + 1;
  m["vacmd"] = "cl";
  m["vastate"] = aVAState;
  return m;
}

// ---- Secret-room key exchange

std::optional<TJson> TTalkJsonSpec::MakeSecretRoomCreateHandShakeMsg(const TTalkMsgHeader& aHeader,
                                                                     const std::string& aRoomId) {
  // The four key exchange builders share SecretMsg and differ in "scmd" and the keys put between
  // it and "rmid", which is last in each of them.
  if (aHeader.ToStr.empty()) return std::nullopt;
  TJson m = SecretMsg(aHeader, "priq");
  m["rmid"] = aRoomId;
  return m;
}

// The same keys as the "priq" message; "scmd" alone tells them apart.
std::optional<TJson> TTalkJsonSpec::MakeSecretRoomReceiveKeyMsg(const TTalkMsgHeader& aHeader,
                                                                const std::string& aRoomId) {
  if (aHeader.ToStr.empty()) return std::nullopt;
  TJson m = SecretMsg(aHeader, "prir");
  m["rmid"] = aRoomId;
  return m;
}

std::optional<TJson> TTalkJsonSpec::MakeSecretRoomRequestKeyMsg(const TTalkMsgHeader& aHeader,
                                                                const std::string& aRoomId,
                                                                const std::string& aSign,
                                                                const std::string& aPubKey,
                                                                bool aAccept) {
  if (aHeader.ToStr.empty()) return std::nullopt;
  TJson m = SecretMsg(aHeader, "skq");
  // Sent as the number 1 or 0, not as a JSON boolean, so a reader must not test for true or false.
  // The message is built for a refusal too, with the signature and key still in it.
  m["accept"] = aAccept ? 1 : 0;
  m["sign"] = aSign;
  m["pubkey"] = aPubKey;
  m["rmid"] = aRoomId;
  return m;
}

// aSecretKey goes in exactly as given; any encryption or text encoding must be done before the
// call.
std::optional<TJson> TTalkJsonSpec::MakeSecretRoomResponseKeyMsg(const TTalkMsgHeader& aHeader,
                                                                 const std::string& aRoomId,
                                                                 const std::string& aSecretKey) {
  if (aHeader.ToStr.empty()) return std::nullopt;
  TJson m = SecretMsg(aHeader, "skr");
  m["secretkey"] = aSecretKey;
  m["rmid"] = aRoomId;
  return m;
}

// ---- Profiles

std::optional<TJson> TTalkJsonSpec::MakeProfileHandShakeMsg(const std::string& aTalkID,
                                                            const std::string& aUserID,
                                                            const std::string& aStID,
                                                            const std::string& aToStr,
                                                            const std::string& aSCMD, TJson aBody) {
  // Built by hand because Envelope would add "fromn", which this message does not have. It has no
  // "type", "rcnt" or "rmid" either, and the caller chooses "scmd".
  if (aToStr.empty()) return std::nullopt;
  TJson m = TJson::object();
  m["mcmd"] = "imsg";
  m["id"] = MakeMsgId(aTalkID);
  m["from"] = Full(aTalkID, aUserID);
  m["stid"] = aStID;
  m["to"] = aToStr;
  m["ver"] = kVer;
  m["scmd"] = aSCMD;
  m["body"] = std::move(aBody);
  return m;
}

// Returns a bare profile with no envelope keys, to be carried inside another message. Empty fields
// are written as they are, not left out, so the set of keys is the same for every profile.
TJson TTalkJsonSpec::MakeProfile(const TTalkProfile& aProfile) {
  TJson m = TJson::object();
  m["pname"] = aProfile.UserName;
  m["pnicname"] = aProfile.UserNick;
  m["ppicurl"] = aProfile.PicUrl;
  m["ptnail"] = aProfile.ThumbNailUrl;
  m["ppicver"] = aProfile.PicVer;
  m["pver"] = aProfile.ProfileVer;
  m["userid"] = aProfile.UserID;
  m["telno"] = aProfile.UserTel;
  // The office numbers form a nested object, completed first and then moved in under one key.
  TJson office = TJson::object();
  office["tel"] = aProfile.OfficeTel;
  office["ext"] = aProfile.OfficeExt;
  m["poffice"] = std::move(office);
  return m;
}

// ---- Organisation-wide messages

std::optional<TJson> TTalkJsonSpec::MakeJoinBroadCastMsg(
    const std::string& aTalkID, const std::string& aToStr, const std::string& aStID,
    const std::string& aHashMail, const std::string& aHashTel, const std::string& aHashDomain) {
  if (aToStr.empty()) return std::nullopt;
  TJson m = TJson::object();
  m["mcmd"] = "bmsg";
  m["id"] = MakeMsgId(aTalkID);
  // The bare talk id, without "#" and user id. ParseTalkIDInFrom still reads it, since it returns
  // the whole text when there is no "#".
  m["from"] = aTalkID;
  m["stid"] = aStID;
  m["to"] = aToStr;
  m["ver"] = kVer;
  m["scmd"] = "br";
  m["type"] = "TEXT";
  m["hashemail"] = aHashMail;
  m["hashtelno"] = aHashTel;
  // The only optional key here: an empty domain hash leaves it out, while empty mail or phone
  // hashes are still sent as "".
  if (!aHashDomain.empty()) m["hashdomain"] = aHashDomain;
  return m;
}

// The recipient is the constant "0000", so there is nothing to test and a message always results.
// Callers must use the name as it is spelled.
TJson TTalkJsonSpec::MakeOrgChartReqeust(const std::string& aTalkID, const std::string& aUserID,
                                         const std::string& aStID) {
  TJson m = TJson::object();
  m["mcmd"] = "bmsg";
  m["id"] = MakeMsgId(aTalkID);
  m["from"] = Full(aTalkID, aUserID);
  m["stid"] = aStID;
  m["to"] = "0000";
  m["ver"] = kVer;
  m["scmd"] = "oc";
  return m;
}

// The message id comes from the caller instead of MakeMsgId, so its uniqueness is the caller's
// duty.
std::optional<TJson> TTalkJsonSpec::MakeOrgChartSendRequest(const std::string& aMsgID,
                                                            const TTalkMsgHeader& aHeader,
                                                            const TTalkMsgBody& aBody,
                                                            const std::string& aFileUrl,
                                                            int64_t aOcVer) {
  if (aHeader.ToStr.empty()) return std::nullopt;
  // Guards the index into CstTalkBodyDataType below, which has tbdtMaxCount (8) entries. Type 3
  // gives "IMG"; -1 or 8 falls back to tbdtText and gives "TEXT" instead of reading outside the
  // array.
  const int type =
      (aBody.ContentType >= 0 && aBody.ContentType < tbdtMaxCount) ? aBody.ContentType : tbdtText;
  TJson m = TJson::object();
  m["mcmd"] = "bmsg";
  m["id"] = aMsgID;
  m["from"] = Full(aHeader.TalkID, aHeader.UserID);
  m["fromn"] = aHeader.FromName;
  m["stid"] = aHeader.StID;
  m["to"] = aHeader.ToStr;
  m["ver"] = kVer;
  m["scmd"] = "ocp";
  m["type"] = std::string(CstTalkBodyDataType[type]);
  m["body"] = aBody.ContentStr;
  m["ocver"] = aOcVer;
  // The three file keys go in together or not at all, decided by Attach alone: a size or aFileUrl
  // given without an attachment name is dropped.
  if (!aBody.Attach.empty()) {
    m["attach"] = aBody.Attach;
    m["attachsz"] = aBody.AttachSize;
    m["fileurl"] = aFileUrl;
  }
  m["rcnt"] = 1;
  m["rmid"] = "0000";
  return m;
}

// ---- Option requests

TJson TTalkJsonSpec::MakeOptionMsgUserManage(const std::string& aTalkID, const std::string& aUserID,
                                             const std::string& aStID, const std::string& aWork,
                                             const std::string& aToEmail) {
  // "userid" is the user being managed; the one who asks is in "from", which OptionMsg adds.
  TJson body = TJson::object();
  body["work"] = aWork;
  body["userid"] = aToEmail;
  return OptionMsg(aTalkID, aUserID, aStID, "userman", std::move(body));
}

// Here "userid" repeats the sender's own id. Offset and limit are passed on without a range check.
TJson TTalkJsonSpec::MakeOptionMsgUserSel(const std::string& aTalkID, const std::string& aUserID,
                                          const std::string& aStID, int aOffset, int aLimit) {
  TJson body = TJson::object();
  body["userid"] = aUserID;
  body["offset"] = aOffset;
  body["limit"] = aLimit;
  return OptionMsg(aTalkID, aUserID, aStID, "usersel", std::move(body));
}

// ---- Other request bodies

TJson TTalkJsonSpec::MakeRequestPluginUrl(const std::string& aTalkID, const std::string& aUserID,
                                          const std::string& aStID, const std::string& aUrl,
                                          const std::string& aParam) {
  // Has an "id" like the chat messages but no "to". aUrl and aParam stay separate and are not
  // URL-encoded here.
  TJson m = TJson::object();
  m["mcmd"] = "gw";
  m["id"] = MakeMsgId(aTalkID);
  m["from"] = Full(aTalkID, aUserID);
  m["stid"] = aStID;
  m["ver"] = kVer;
  m["scmd"] = "geturl";
  m["url"] = aUrl;
  m["paramstr"] = aParam;
  return m;
}

// Uses "cmd" where the chat messages use "mcmd", and a bare talk id.
TJson TTalkJsonSpec::MakeUserState(const std::string& aTalkID, TUserStateType aState) {
  TJson m = TJson::object();
  m["cmd"] = "sta";
  m["talkid"] = aTalkID;
  m["ver"] = kVer;
  // The enum's number itself goes on the wire, so renumbering TUserStateType would change what
  // peers read.
  m["body"] = static_cast<int>(aState);
  return m;
}

// Expects the joined "talkid#userid" form, unlike its neighbours that take the halves. "ver"
// follows "body" here but precedes it in MakeUserState.
TJson TTalkJsonSpec::MakeDeviceIdleState(const std::string& aTalkUserId, int aState) {
  TJson m = TJson::object();
  m["cmd"] = "pu";
  m["from"] = aTalkUserId;
  m["body"] = aState;
  m["ver"] = kVer;
  return m;
}

// Identifies the user by bare talk id, and puts "ver" before the body.
TJson TTalkJsonSpec::MakeProfileUpdate(const std::string& aTalkID, TJson aBody) {
  TJson m = TJson::object();
  m["cmd"] = "pru";
  m["talkid"] = aTalkID;
  m["ver"] = kVer;
  m["body"] = std::move(aBody);
  return m;
}

// The domain is sent as given; it is not lowered as in MakeBroadCastMsg.
TJson TTalkJsonSpec::MakeRequestDomainPolicy(const std::string& aTalkID, const std::string& aUserID,
                                             const std::string& aStID, const std::string& aDomain) {
  TJson m = TJson::object();
  m["cmd"] = "policy";
  m["from"] = Full(aTalkID, aUserID);
  m["stid"] = aStID;
  m["ver"] = kVer;
  m["domain"] = aDomain;
  return m;
}

// aCurUpdate is passed on as text, neither parsed nor checked.
TJson TTalkJsonSpec::MakeSelectIndvSetting(const std::string& aTalkID, const std::string& aUserID,
                                           const std::string& aCurUpdate) {
  TJson m = TJson::object();
  m["cmd"] = "sel";
  m["from"] = Full(aTalkID, aUserID);
  m["update"] = aCurUpdate;
  m["ver"] = kVer;
  return m;
}

// The counterpart of MakeSelectIndvSetting: it names a category and carries the new values in
// "body", with "ver" last.
TJson TTalkJsonSpec::MakeUpdateIndvSetting(const std::string& aTalkID, const std::string& aUserID,
                                           const std::string& aCategory, TJson aBodyJson) {
  TJson m = TJson::object();
  m["cmd"] = "upd";
  m["from"] = Full(aTalkID, aUserID);
  m["category"] = aCategory;
  m["body"] = std::move(aBodyJson);
  m["ver"] = kVer;
  return m;
}

// Has no "cmd" or "mcmd", so the object does not say what kind of request it is. aPasswd goes in
// unchanged, and aLoginParam is sent under the key "logout".
TJson TTalkJsonSpec::MakeLegacySignRequest(const std::string& aTalkUserId,
                                           const std::string& aUserID, const std::string& aPasswd,
                                           const std::string& aReqDate, int aLoginParam) {
  TJson m = TJson::object();
  m["userid"] = aUserID;
  m["from"] = aTalkUserId;
  m["logout"] = aLoginParam;
  m["pwd"] = aPasswd;
  m["reqdate"] = aReqDate;
  m["ver"] = kVer;
  return m;
}

// "talkid" holds the joined full id here, whereas MakeUserState and MakeProfileUpdate put the bare
// talk id under the same key.
TJson TTalkJsonSpec::MakeHttpApiByPassRequest(const std::string& aTalkID,
                                              const std::string& aUserID, const std::string& aUrl,
                                              const std::string& aMethod, TJson aHead,
                                              TJson aContent) {
  TJson m = TJson::object();
  m["talkid"] = Full(aTalkID, aUserID);
  m["url"] = aUrl;
  m["method"] = aMethod;
  // "head" is an object on the wire: a caller with no headers sends {}, which
  // a strict server takes where it refuses null.
  m["head"] = aHead.is_object() ? std::move(aHead) : TJson::object();
  // Not normalised as "head" is: a null aContent is sent as null.
  m["content"] = std::move(aContent);
  return m;
}

// Refuses blank credentials, but trims only for the test: "  " gives nothing, while " key " is
// sent with its spaces.
std::optional<TJson> TTalkJsonSpec::MakeVAMeetMakeAuth(const std::string& aUserID,
                                                       const std::string& aApiKey) {
  if (vorel::Trim(aUserID).empty() || vorel::Trim(aApiKey).empty()) return std::nullopt;
  TJson m = TJson::object();
  m["userid"] = aUserID;
  m["apikey"] = aApiKey;
  return m;
}

}  // namespace talk
