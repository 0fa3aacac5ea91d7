// The chat message envelope and its ids.
//
// Every message that users exchange through the talk server is one JSON
// object; its keys are in a fixed order on the wire, and keys added later in
// its life ("emoticon", "body"+"bcrp", "rmid", "pmsg", "fileurl", "date") are
// each removed and appended at the end.
//
// Ids:
//  - full talk user id: talk id "#" user id (an e-mail address);
//  - room id: the peer's full talk user id in a one-to-one room, else "RM$",
//    "SM$" or "VM$" + the creator's talk id + local "yyyymmddhhnnsszzz";
//  - message id: "ID" + talk id + local "yyyymmddhhnnsszzz" + one digit 0..8.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "comm/protocol/cmd.h"
#include "comm/transport/json.h"

namespace talk {

enum TTalkBodyDataType {
  tbdtText,
  tbdtHTML,
  tbdtBIN,
  tbdtIMG,
  tbdVCARD,
  tbdRVCARD,
  tbdtGWLINK,
  tbdtEmoticon,
  tbdtMaxCount
};

// The "type" texts, by TTalkBodyDataType.
inline constexpr std::array<std::string_view, tbdtMaxCount> CstTalkBodyDataType = {
    "TEXT", "HTML", "BIN", "IMG", "VCARD", "RVCARD", "GWLINK", "EMOTICON"};

// The push summary of an emoticon, and the prefix of an emoticon's body.
inline constexpr std::string_view cEmoticonSummary =
    "\xEC\x9D\xB4\xEB\xAA\xA8\xED\x8B\xB0\xEC\xBD\x98";
inline constexpr std::string_view cEmoticonBodyPrefix =
    "\xEC\x9D\xB4\xEB\xAA\xA8\xED\x8B\xB0\xEC\xBD\x98 : ";

// Push summaries longer than this many characters (UTF-16 units) are cut and
// given "...".
inline constexpr size_t cPushSummaryMaxChars = 80;

// The request structs below are filled with designated initializers; a
// field left out is empty (the "{}" after each string says so to the
// compiler's missing-initializer check).

// Who sends a message and to whom: the fields the room messages share.
// "from" is TalkID "#" UserID; the others go out as "fromn", "stid", "to" and
// "ton".
struct TTalkMsgHeader {
  std::string TalkID{};    // the sender's talk id
  std::string UserID{};    // the sender's user id (an e-mail address)
  std::string FromName{};  // the sender's name
  std::string StID{};      // the sending session's id
  std::string ToStr{};     // the recipients' full talk user ids, ";" between them
  std::string ToNStr{};    // their names, in the same order
};

// What a written message carries: the body ("type", "body") and, for a
// file, its name and size ("attach", "attachsz"; left out when Attach is
// empty).
struct TTalkMsgBody {
  TTalkBodyDataType ContentType = tbdtText;
  std::string ContentStr{};
  std::string Attach{};
  int64_t AttachSize = 0;
};

// The member a forced exit removes from a room ("destfrom", "destfromn").
struct TForceExitDest {
  std::string TalkID{};
  std::string UserID{};
  std::string UserName{};  // blank: the user id stands for the name
};

// The profile object's values.
struct TTalkProfile {
  std::string UserName{};
  std::string UserNick{};
  std::string ThumbNailUrl{};
  std::string UserID{};
  std::string UserTel{};
  std::string PicUrl{};
  int PicVer = 0;
  int ProfileVer = 0;
  std::string OfficeTel{};
  std::string OfficeExt{};
};

// Makes message ids: "ID", the talk id, the time as "yyyymmddhhnnsszzz" and
// a digit from 0 to 8, so a millisecond holds nine ids. The last millisecond
// used and the digits taken in it are kept: a tenth id in the same
// millisecond, or one made while the clock stands behind it, takes the next
// millisecond. The time in an id may so run ahead of the clock during a
// burst, and a maker never makes an id twice (the server refuses a second
// message with an id it has, and the message would be lost). The process
// has one (TTalkJsonSpec::MakeMsgId). Any thread.
class TMsgIdMaker {
 public:
  std::string Make(const std::string& aTalkID);

 private:
  std::mutex FLock;
  std::int64_t FLastMs = 0;   // 0: none made yet
  unsigned FDigitsTaken = 0;  // bit d: digit d was used in FLastMs
};

class TTalkJsonSpec {
 public:
  TTalkJsonSpec() = delete;

  // A new message id from the process's maker (TMsgIdMaker): never one this
  // process made before.
  static std::string MakeMsgId(const std::string& aTalkID);

  // A written message ("scmd" "wr"), or nothing when ToStr is empty (then
  // aRoomId and aPushSummaryMsg stay as they were). An empty aRoomId is set:
  // the sender's own full talk user id for one recipient, a new "RM$" id for
  // more. aPushSummaryMsg receives the summary for "pmsg".
  static std::optional<TJson> MakeTalkMsg(const TTalkMsgHeader& aHeader, const TTalkMsgBody& aBody,
                                          std::string& aRoomId, std::string& aPushSummaryMsg);

  // The push summary of a body of this type.
  static std::string MakePushSummary(TTalkBodyDataType aContentType, const std::string& aContentStr,
                                     const std::string& aAttach);

  // Number of ";" in aToStr.
  static int getReadCntFromTo(std::string_view aToStr);

  // Reads "id", the talk id of "from", "rmid", "scmd" and "body"; true when
  // all five came out non-empty.
  static bool SelectIDsFromJSONData(const TJson& aJson, std::string& aMsgID, std::string& aTalkID,
                                    std::string& aRoomId, std::string& aSCMD, std::string& aBody);

  // The part of a "from" before the first "#" (all of it without "#").
  static std::string ParseTalkIDInFrom(std::string_view aFromStr);

  // The document's UTF-8 bytes as stored and handed on; empty for null.
  static std::string JsonToRawByteString(const TJson& aJson);

  // ---- The message catalogue (comm/protocol/talk_json_catalogue.cpp): every other
  // message and request body, keys in their wire order, "ver" the number 2.
  // Builders returning std::optional give nothing for an empty ToStr,
  // before a message id is made.

  // Room messages ("mcmd" "imsg").
  static std::optional<TJson> MakeInviteMsg(const TTalkMsgHeader& aHeader,
                                            const std::string& aRoomId,
                                            const std::string& aIvUsers);
  static std::optional<TJson> MakeExitMsg(const TTalkMsgHeader& aHeader,
                                          const std::string& aRoomId);
  static std::optional<TJson> MakeForceExitMsg(const TTalkMsgHeader& aHeader,
                                               const std::string& aRoomId,
                                               const TForceExitDest& aDest);
  // aReadDate as "yyyy-mm-dd hh:nn:ss.zzz".
  static std::optional<TJson> MakeMsgReadDate(const TTalkMsgHeader& aHeader,
                                              const std::string& aRoomId,
                                              const std::string& aReadDate);
  static TJson MakeBroadCastMsg(const std::string& aTalkID, const std::string& aUserID,
                                const std::string& aFromName, const std::string& aStID,
                                const std::string& aContentStr);
  // One-to-one video chat and remote control invitations: the join address
  // goes out as "rmid".
  static std::optional<TJson> MakeVChatInviteMsg(const TTalkMsgHeader& aHeader,
                                                 const std::string& aJoinUrl);
  static std::optional<TJson> MakeRDCInviteMsg(const TTalkMsgHeader& aHeader,
                                               const std::string& aJoinUrl);

  // Meeting notices ("scmd" "va"). aVAInfo and aVAJoinList become part of the
  // message.
  static TJson MakeVAMeetMakeNotiMsg(const std::string& aTalkID, const std::string& aUserID,
                                     const std::string& aFromName, const std::string& aStID,
                                     const std::string& aRoomId, int aVAState, TJson aVAInfo,
                                     TJson aVAJoinList);
  static std::optional<TJson> MakeVAMeetInviteMsg(const TTalkMsgHeader& aHeader,
                                                  const std::string& aRoomId,
                                                  const std::string& aIvUsers, int aVAState,
                                                  TJson aVAInfo, TJson aVAJoinList);
  static std::optional<TJson> MakeVAMeetJoinNotiMsg(
      const std::string& aTalkID, const std::string& aUserID, const std::string& aFromName,
      const std::string& aToStr, const std::string& aStID, const std::string& aRoomId, int aVAState,
      TJson aVAJoinList);
  static std::optional<TJson> MakeVAMeetExitNotiMsg(
      const std::string& aTalkID, const std::string& aUserID, const std::string& aFromName,
      const std::string& aStID, const std::string& aRoomId, const std::string& aToStr);
  static TJson MakeVAMeetRemoveNotiMsg(const std::string& aTalkID, const std::string& aUserID,
                                       const std::string& aFromName, const std::string& aToStr,
                                       const std::string& aStID, const std::string& aRoomId);
  static TJson MakeVAMeetCloseNotiMsg(const std::string& aTalkID, const std::string& aUserID,
                                      const std::string& aFromName, const std::string& aStID,
                                      const std::string& aRoomId, const std::string& aToStr,
                                      int aVAState);

  // Secret-room key exchange.
  static std::optional<TJson> MakeSecretRoomCreateHandShakeMsg(const TTalkMsgHeader& aHeader,
                                                               const std::string& aRoomId);
  static std::optional<TJson> MakeSecretRoomReceiveKeyMsg(const TTalkMsgHeader& aHeader,
                                                          const std::string& aRoomId);
  static std::optional<TJson> MakeSecretRoomRequestKeyMsg(const TTalkMsgHeader& aHeader,
                                                          const std::string& aRoomId,
                                                          const std::string& aSign,
                                                          const std::string& aPubKey, bool aAccept);
  static std::optional<TJson> MakeSecretRoomResponseKeyMsg(const TTalkMsgHeader& aHeader,
                                                           const std::string& aRoomId,
                                                           const std::string& aSecretKey);

  // Profile handshake and the profile object.
  static std::optional<TJson> MakeProfileHandShakeMsg(const std::string& aTalkID,
                                                      const std::string& aUserID,
                                                      const std::string& aStID,
                                                      const std::string& aToStr,
                                                      const std::string& aSCMD, TJson aBody);
  static TJson MakeProfile(const TTalkProfile& aProfile);

  // Organisation-wide messages ("mcmd" "bmsg").
  static std::optional<TJson> MakeJoinBroadCastMsg(
      const std::string& aTalkID, const std::string& aToStr, const std::string& aStID,
      const std::string& aHashMail, const std::string& aHashTel, const std::string& aHashDomain);
  static TJson MakeOrgChartReqeust(const std::string& aTalkID, const std::string& aUserID,
                                   const std::string& aStID);
  // The chart file's message to the administrator account under aMsgID;
  // aHeader.ToNStr is not part of it, and aFileUrl ("fileurl") goes with an
  // attachment only.
  static std::optional<TJson> MakeOrgChartSendRequest(const std::string& aMsgID,
                                                      const TTalkMsgHeader& aHeader,
                                                      const TTalkMsgBody& aBody,
                                                      const std::string& aFileUrl, int64_t aOcVer);

  // Option requests ("mcmd" "options", to "/talkex/getoptions").
  static TJson MakeOptionMsgUserManage(const std::string& aTalkID, const std::string& aUserID,
                                       const std::string& aStID, const std::string& aWork,
                                       const std::string& aToEmail);
  static TJson MakeOptionMsgUserSel(const std::string& aTalkID, const std::string& aUserID,
                                    const std::string& aStID, int aOffset, int aLimit);

  // Other request bodies.
  static TJson MakeRequestPluginUrl(const std::string& aTalkID, const std::string& aUserID,
                                    const std::string& aStID, const std::string& aUrl,
                                    const std::string& aParam);
  static TJson MakeUserState(const std::string& aTalkID, TUserStateType aState);
  static TJson MakeDeviceIdleState(const std::string& aTalkUserId, int aState);
  static TJson MakeProfileUpdate(const std::string& aTalkID, TJson aBody);
  static TJson MakeRequestDomainPolicy(const std::string& aTalkID, const std::string& aUserID,
                                       const std::string& aStID, const std::string& aDomain);
  static TJson MakeSelectIndvSetting(const std::string& aTalkID, const std::string& aUserID,
                                     const std::string& aCurUpdate);
  static TJson MakeUpdateIndvSetting(const std::string& aTalkID, const std::string& aUserID,
                                     const std::string& aCategory, TJson aBodyJson);
  static TJson MakeLegacySignRequest(const std::string& aTalkUserId, const std::string& aUserID,
                                     const std::string& aPasswd, const std::string& aReqDate,
                                     int aLoginParam);
  static TJson MakeHttpApiByPassRequest(const std::string& aTalkID, const std::string& aUserID,
                                        const std::string& aUrl, const std::string& aMethod,
                                        TJson aHead, TJson aContent);
  static std::optional<TJson> MakeVAMeetMakeAuth(const std::string& aUserID,
                                                 const std::string& aApiKey);

  // The full talk user id of the meeting-notice account (talk id "0009").
  static std::string MeetingNoticeTalkUserId();
};

}  // namespace talk
