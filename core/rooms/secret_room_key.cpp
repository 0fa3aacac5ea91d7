/*
 * Carries both ends of the secret-room key exchange. Incoming messages enter at
 * processSyncIMSG_Secret, which checks sender, room and role before calling the method that
 * answers; the outgoing steps build a message and hand it to FTalkMgr.Publish. The two ends meet
 * in shared state: the registry's RSA pair, which must be the same from the key request to its
 * response, and the key stored in the room object. A message that fails a check changes no key.
 */
#include "core/rooms/secret_room_key.h"

#include <cmath>
#include <cstdlib>

#include "comm/protocol/talk_ids.h"
#include "comm/protocol/talk_json.h"
#include "core/rooms/chat_room_mgr.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/logger.h"
#include "foundation/time/date_time.h"
#include "foundation/time/date_util.h"

namespace talk {

namespace {

constexpr const char* kSecretKeyClass = "TChatRoomMgr";
// "님이 비밀대화방에 초대하였습니다. 수락하시겠습니까?"
constexpr const char* kSecretKeyInviteText =
    "\xEB\x8B\x98\xEC\x9D\xB4 \xEB\xB9\x84\xEB\xB0\x80\xEB\x8C\x80\xED\x99\x94\xEB\xB0\xA9"
    "\xEC\x97\x90 \xEC\xB4\x88\xEB\x8C\x80\xED\x95\x98\xEC\x98\x80\xEC\x8A\xB5\xEB\x8B\x88"
    "\xEB\x8B\xA4. \xEC\x88\x98\xEB\x9D\xBD\xED\x95\x98\xEC\x8B\x9C\xEA\xB2\xA0\xEC\x8A\xB5"
    "\xEB\x8B\x88\xEA\xB9\x8C?";
constexpr size_t kSecretKeyStampDigits = 17;  // "yyyymmddhhnnsszzz"

void SecretKeyLog(vorel::TLoggingLevel aLevel, const std::string& aText) {
  vorel::AddLog(aLevel, std::string(kSecretKeyClass) + "." + aText);
}

// Whether the message's date lies at most aWindow from now (to the
// millisecond, either side).
bool SecretKeyDateWithin(const std::string& aDate, std::chrono::seconds aWindow) {
  // A date that cannot be parsed counts as outside the window.
  vorel::TDateTime date = 0;
  try {
    date = vorel::TVorelDateUtil::FullStrToDateTime(aDate);
  } catch (const std::exception&) {
    return false;
  }
  // TDateTime counts days, so the factor 86400000 gives milliseconds. With a 600 s window, a date
  // exactly ten minutes old gives 600000 and still passes; 600001 does not.
  const long long diffMs = std::llround((vorel::Now() - date) * 86400000.0);
  return std::llabs(diffMs) <= static_cast<long long>(aWindow.count()) * 1000;
}

}  // namespace

// Only the first comma splits: "a,b,c" gives "a" and "b,c". Both outputs are overwritten in either
// case, so no earlier value survives.
void ParseSecretKey(const std::string& aText, std::string& aFrom, std::string& aKey) {
  const size_t comma = aText.find(',');
  if (comma == std::string::npos) {
    aFrom.clear();
    aKey.clear();
    return;
  }
  aFrom = aText.substr(0, comma);
  aKey = aText.substr(comma + 1);
}

// The Base64url alphabet has no comma, so the key passes unharmed through the "from,key" text that
// ParseSecretKey splits. Its 16 characters are also the length doReceiveSecretRoomKey insists on.
std::string NewSecretRoomKey() {
  return vorel::TVorelCryptoFmx::SHA256_hashbase64url(
             vorel::TVorelCryptoFmx::GetRandomBase64String(16))
      .substr(0, 16);
}

std::string SecretRoomCreatorTalkId(const std::string& aRoomId) {
  // The size must exceed 3 + 17 = 20, which leaves at least one character for the talk id. "SM$ab"
  // plus 17 digits is 22 long, and the last line takes 22 - 3 - 17 = 2 characters from position 3:
  // "ab".
  if (aRoomId.rfind("SM$", 0) != 0 || aRoomId.size() <= 3 + kSecretKeyStampDigits) return {};
  const std::string stamp = aRoomId.substr(aRoomId.size() - kSecretKeyStampDigits);
  // Only digits are required here; whether they form a real date is not checked.
  if (stamp.find_first_not_of("0123456789") != std::string::npos) return {};
  return aRoomId.substr(3, aRoomId.size() - 3 - kSecretKeyStampDigits);
}

// Made on first use and then kept, because a response can be opened only with the pair whose
// public key went out in the request. The member is set after GenerateKey returns, so a throw
// leaves it empty and the next call starts over.
const vorel::TVorelRSA& TChatRoomMgr::RSAObj() {
  if (!FRSAObj) {
    auto rsa = std::make_unique<vorel::TVorelRSA>();
    rsa->SetKeyBits(vorel::rsakb_512);
    rsa->GenerateKey();
    FRSAObj = std::move(rsa);
  }
  return *FRSAObj;
}

void TChatRoomMgr::doSecretRoomHandShake(const std::string& aRoomId) {
  TRoomPtr room = getChatRoom(aRoomId);
  if (!room || FBuddy.TalkId.empty() || !FTalkMgr.Publish) return;
  std::optional<TJson> msg = TTalkJsonSpec::MakeSecretRoomCreateHandShakeMsg(
      RoomMsgHeader(FBuddy, FTalkMgr.STID, room->TalkUserIdList(), room->TalkUserIdNameList()),
      aRoomId);
  // The builder may return no message, in which case nothing is sent.
  if (msg) FTalkMgr.Publish(std::make_unique<TAgtReqData>(std::move(*msg)));
}

void TChatRoomMgr::doRequestSecretRoomKey(const std::string& aRoomId, bool aAccept,
                                          const std::string& aTo, const std::string& aToName) {
  if (!FTalkMgr.Publish) return;
  std::string pubKey, sign;
  // A refusal goes out with empty key and signature, and does not cause a key pair to be
  // generated.
  if (aAccept) {
    const vorel::TVorelRSA& rsa = RSAObj();
    pubKey = rsa.PublicKey();
    // The signed text is the talk id directly followed by the room id. doResponseSecretRoomKey
    // verifies exactly this concatenation, so both must change together.
    rsa.Sign(FBuddy.TalkId + aRoomId, sign);
  }
  std::optional<TJson> msg = TTalkJsonSpec::MakeSecretRoomRequestKeyMsg(
      RoomMsgHeader(FBuddy, FTalkMgr.STID, aTo, aToName), aRoomId, sign, pubKey, aAccept);
  if (msg) FTalkMgr.Publish(std::make_unique<TAgtReqData>(std::move(*msg)));
}

void TChatRoomMgr::doResponseSecretRoomKey(const std::string& aRoomId,
                                           const std::string& aRequesterPubKey,
                                           const std::string& aSign, const std::string& vFrom) {
  TRoomPtr room = getChatRoom(aRoomId);
  if (!room) return;
  try {
    vorel::TVorelRSA requester;
    // Only the public key comes with the request; size and exponent are the fixed values RSAObj's
    // pairs are expected to share.
    requester.SetKeyBits(vorel::rsakb_512);
    requester.SetPublicExponent("65537");
    requester.SetPublicKey(aRequesterPubKey);
    // The room's key stays as it is until a request proves itself.
    if (!requester.Verify(vFrom + aRoomId, aSign)) {
      SecretKeyLog(vorel::lolWarn,
                   "Wrong Sign > From:" + vFrom + ", RoomId:" + aRoomId + ", Sign:" + aSign);
      return;
    }
    // A new key for every request.
    const std::string key = NewSecretRoomKey();
    room->setSecretKey(key);
    // The creator's talk id is sealed in with the key so that the receiver can compare it with the
    // envelope's sender.
    const std::string sealed = requester.EncryptString(FBuddy.TalkId + "," + key, true);
    std::optional<TJson> msg = TTalkJsonSpec::MakeSecretRoomResponseKeyMsg(
        RoomMsgHeader(FBuddy, FTalkMgr.STID, room->TalkUserIdList(), room->TalkUserIdNameList()),
        aRoomId, sealed);
    if (msg && FTalkMgr.Publish) FTalkMgr.Publish(std::make_unique<TAgtReqData>(std::move(*msg)));
  } catch (const std::exception& e) {
    SecretKeyLog(vorel::lolError,
                 "doResponseSecretRoomKey / Exception : " + aRoomId + ", " + e.what());
  }
}

// True means the key is now stored in the room, and the caller opens the room's form only then. It
// does not say that the confirmation was sent, since a missing message or Publish is passed over.
bool TChatRoomMgr::doReceiveSecretRoomKey(const std::string& aRoomId, const std::string& aSecretKey,
                                          const std::string& aFromTalkId) {
  TRoomPtr room = getChatRoom(aRoomId);
  if (!room) return false;
  std::string from, key;
  try {
    // Text without a comma leaves both parts empty and is turned away by the from.empty() test
    // below.
    ParseSecretKey(RSAObj().DecryptString(aSecretKey, true), from, key);
  } catch (const std::exception& e) {
    SecretKeyLog(vorel::lolError,
                 "doReceiveSecretRoomKey / Exception : " + aRoomId + ", " + e.what());
    return false;
  }
  // The sealed sender must be the envelope's sender and a member; a response
  // sealed under an older key pair reads as noise and fails here.
  if (from.empty() || from != aFromTalkId || from == FBuddy.TalkId || !room->getTalkUser(from) ||
      key.size() != 16) {
    SecretKeyLog(vorel::lolWarn, "doReceiveSecretRoomKey / response ignored : " + aRoomId +
                                     ", From:" + aFromTalkId);
    return false;
  }
  room->setSecretKey(key);
  std::optional<TJson> msg = TTalkJsonSpec::MakeSecretRoomReceiveKeyMsg(
      RoomMsgHeader(FBuddy, FTalkMgr.STID, room->TalkUserIdList(), room->TalkUserIdNameList()),
      aRoomId);
  if (msg && FTalkMgr.Publish) FTalkMgr.Publish(std::make_unique<TAgtReqData>(std::move(*msg)));
  return true;
}

void TChatRoomMgr::processSyncIMSG_Secret(const TJson& aJsonMsg) {
  const std::string scmd = JsonFieldText(aJsonMsg, "scmd");
  const std::string roomId = JsonFieldText(aJsonMsg, "rmid");
  const std::string from = JsonFieldText(aJsonMsg, "from");
  const std::string fromTalkId = getTalkIdByTalkNUserID(from);
  const bool fromMe = fromTalkId == FBuddy.TalkId;
  if (getRoomType(roomId) != rtSecret || fromTalkId.empty()) return;
  // Empty when the id is malformed. As fromTalkId is not empty here, such an id can match no
  // sender in the "priq" and "skr" branches.
  const std::string creator = SecretRoomCreatorTalkId(roomId);

  if (scmd == "priq") {
    // Sent from my other device, or not by the creator the id names.
    if (fromMe || creator != fromTalkId) return;
    if (!SecretKeyDateWithin(JsonFieldText(aJsonMsg, "date"), FSecretRoomLimits.InviteWindow))
      return;
    // The inviter must be a known buddy, and the full sender id must match, not just the talk id
    // taken from it.
    std::optional<TRoomBuddy> sender =
        FTalkMgr.Buddies ? FTalkMgr.Buddies->getBuddy(fromTalkId) : std::nullopt;
    if (!sender || sender->getTalkUserId() != from) return;
    TSecretRoomInvitation inv;
    // The name in the message wins whenever the field is present, even if empty; the buddy's own
    // name is used only without it.
    inv.FromName = aJsonMsg.contains("fromn") ? JsonFieldText(aJsonMsg, "fromn") : sender->UserName;
    inv.Text = inv.FromName + kSecretKeyInviteText;
    inv.RoomId = roomId;
    inv.FromUserId = sender->UserId;
    inv.FromTalkId = fromTalkId;
    // The invitation is only handed on; no key request is sent from here.
    if (FOnSecretRoomInvite) FOnSecretRoomInvite(inv);
    return;
  }

  if (scmd == "skq") {
    if (fromMe) {
      // Answered on my other device.
      if (FOnSecretRoomInviteCancel) FOnSecretRoomInviteCancel(roomId);
      return;
    }
    TRoomPtr room = getChatRoom(roomId);
    // Only the room's invitee asks: I made the room, and the sender is its
    // other member, exactly.
    TTalkUser* member = room ? room->getTalkUser(fromTalkId) : nullptr;
    if (!room || creator != FBuddy.TalkId || !member || member->getTalkUserId() != from) {
      SecretKeyLog(vorel::lolWarn, "skq ignored : " + roomId + ", From:" + from);
      return;
    }
    const TJson* accept = aJsonMsg.contains("accept") ? &aJsonMsg["accept"] : nullptr;
    // Only the integer 1 accepts. A missing field, true or the text "1" counts as a refusal, and
    // the room is left through tryExit.
    if (accept && accept->is_number_integer() && accept->get<int64_t>() == 1)
      doResponseSecretRoomKey(roomId, JsonFieldText(aJsonMsg, "pubkey"),
                              JsonFieldText(aJsonMsg, "sign"), fromTalkId);
    else
      tryExit(roomId);
    return;
  }

  if (scmd == "skr") {
    if (fromMe) return;
    TRoomPtr room = getChatRoom(roomId);
    // Only the room's inviter answers: the creator the id names, a member.
    TTalkUser* member = room ? room->getTalkUser(fromTalkId) : nullptr;
    if (!room || creator != fromTalkId || !member || member->getTalkUserId() != from) {
      SecretKeyLog(vorel::lolWarn, "skr ignored : " + roomId + ", From:" + from);
      return;
    }
    // The form is shown only after the key is in place; a rejected response leaves the room as it
    // was. What showChatRoomForm reports in created is not used.
    if (doReceiveSecretRoomKey(roomId, JsonFieldText(aJsonMsg, "secretkey"), fromTalkId)) {
      bool created = false;
      showChatRoomForm(roomId, created);
    }
    return;
  }
  // "prir" needs nothing on the creator's side.
}

}  // namespace talk
