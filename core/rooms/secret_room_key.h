// The secret-room key exchange. A secret room ("SM$" + creator's talk id +
// time stamp) holds one room key of 16 Base64url characters that encrypts its
// message bodies. The creator sends the invitation "priq"; the invitee
// answers "skq" with its RSA public key and a signature over its talk id and
// the room id (or a refusal without them); the creator checks the signature,
// makes a fresh room key and answers "skr" with "creator's talk id,key"
// encrypted under the invitee's public key; the invitee stores the key and
// answers "prir". Nothing of the exchange is stored as a message, and the
// room key never reaches a log or a relayed message in the clear.
//
// The key pair is RSA with a 512-bit modulus and exponent 65537: peers
// exchange these public keys, signatures and ciphertexts as they are, so its
// size is fixed by the wire (foundation/crypto/rsa.h). It lives only as long
// as the room registry and is never stored.
//
// The methods are the registry's (TChatRoomMgr, declared in chat_room_mgr.h).
// Main thread only.
#pragma once

#include <chrono>
#include <string>

#include "foundation/crypto/rsa.h"

namespace talk {

// Splits "from,key" at the first ",": both empty when there is none.
void ParseSecretKey(const std::string& aText, std::string& aFrom, std::string& aKey);

// A fresh room key: the first 16 characters of the Base64url SHA-256 of a
// random 16-character text (random bytes from getrandom).
std::string NewSecretRoomKey();

// The creator's talk id named in a secret room id ("SM$" + talk id + the
// 17-digit time stamp); empty when the id is not of that form.
std::string SecretRoomCreatorTalkId(const std::string& aRoomId);

struct TSecretRoomLimits {
  // An invitation whose date lies further from now is dropped without a
  // question.
  std::chrono::seconds InviteWindow{600};
};

// An invitation to put to the user.
struct TSecretRoomInvitation {
  // "<name>님이 비밀대화방에 초대하였습니다. 수락하시겠습니까?"
  std::string Text;
  std::string RoomId;
  std::string FromUserId;
  std::string FromName;
  std::string FromTalkId;
};

}  // namespace talk
