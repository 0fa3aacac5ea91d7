// The "bcrp" cipher of a chat message's "body": the body under a key made
// from the message id (and, in a secret room, first under the room key), the
// message marked "bcrp" 1. Any thread.
#pragma once

#include <string>

#include "comm/transport/json.h"
#include "core/rooms/stored_msg.h"

namespace talk {

// The 16-character body key of a message id.
std::string MakeMsgBodyKey(const std::string& aMsgId);

// True when the message's body is encrypted: "bcrp" is the integer 1, the
// number 1.0 or the text "1". The same answer for a parsed message and a
// stored one.
bool IsBcrp(const TStoredMsg& aMsg);
bool IsBcrp(const TJson& aJsonMsg);

// Encrypts "body" in place (first under the room key when one is given, then
// under the message's body key) and marks the message "bcrp" 1; "body" and
// "bcrp" end up last. A value that is no object is left alone.
void EncryptJsonBodyField(TJson& aJsonMsg, const std::string& aSecretKey);
// The readable body; a step that fails leaves the text it had.
std::string DecryptJsonBodyField(const TJson& aJsonMsg, const std::string& aSecretKey);
// The same from the message's "body", whether it is encrypted, and its "id".
std::string DecryptMsgBody(std::string aBody, bool aBcrp, const std::string& aMsgId,
                           const std::string& aSecretKey);

}  // namespace talk
