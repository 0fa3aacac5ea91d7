// The talk server's side of the session crypto, on OpenSSL, so that the
// client's own AES and Base64 are checked against an independent
// implementation: AES-128-CBC with PKCS #7 padding and the IV in front of the
// ciphertext, and the authenticator the client puts into its address.
#pragma once

#include <optional>
#include <string>

namespace talkpeer {

// IV (16 random bytes) followed by the ciphertext.
std::string EncryptWithIV(const std::string& aPlain, const std::string& aKey16);
std::optional<std::string> DecryptWithIV(const std::string& aData, const std::string& aKey16);
// Base64url (with or without "=" padding), strictly.
std::optional<std::string> Base64UrlDecode(const std::string& aText);

// The authenticator "talkid,stid,ticket,yyyy-mm-dd hh:nn:ss" (Korean standard
// time), encrypted under the session key, in Base64url. Returns an error text,
// empty when the authenticator is valid for this talk id and STID (and the
// ticket when one is given) and dated within `aMaxSkewSeconds` of now.
std::string CheckAuthenticator(const std::string& aAuth, const std::string& aKey16,
                               const std::string& aTalkID, const std::string& aStID,
                               const std::string& aTicket, long aMaxSkewSeconds);

}  // namespace talkpeer
