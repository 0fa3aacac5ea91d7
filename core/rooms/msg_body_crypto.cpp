/*
 * Puts up to two AES layers on a message body, the room key's inside and the id key's outside, and
 * takes them off in the opposite order. The id key is derived afresh on each call from the message
 * id and a deployment setting, so reading a body back needs the same id and setting as at
 * encryption.
 */
#include "core/rooms/msg_body_crypto.h"

#include <cctype>
#include <exception>

#include "core/rooms/stored_msg.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/logger.h"
#include "foundation/system/constants.h"
#include "foundation/system/deploy_settings.h"

namespace talk {

namespace {

// A missing or null field reads as empty and a non-string as its JSON text, so the id 42 and the
// id "42" give the same body key.
std::string Field(const TJson& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

bool IsBlank(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string BodyKeyText() {
  std::string def = vorel::constants::kMessageBodyKeyText;
  std::string v = vorel::DeploySetting("message", "bodykey", def);
  // All or nothing: 15 letters, or 16 characters with a dash among them, drop the whole setting
  // for the default.
  bool ok = v.size() == 16;
  for (char c : v) ok = ok && std::isalnum(static_cast<unsigned char>(c));
  if (!ok) {
    vorel::AddLog(vorel::lolError,
                  "message body key setting must be 16 letters or digits; using the default");
    return def;
  }
  return v;
}

}  // namespace

std::string MakeMsgBodyKey(const std::string& aMsgId) {
  return vorel::TVorelCryptoFmx::SHA256_hashbase64url(aMsgId + BodyKeyText()).substr(0, 16);
}

bool IsBcrp(const TStoredMsg& aMsg) {
  switch (aMsg.Kind("bcrp")) {
    case EJsonKind::jkInteger:
      return aMsg.Integer("bcrp") == 1;
    case EJsonKind::jkFloat:
      return aMsg.Number("bcrp") == 1.0;
    case EJsonKind::jkString:
      return aMsg.Text("bcrp") == "1";
    default:
      return false;
  }
}

bool IsBcrp(const TJson& aJsonMsg) {
  return IsBcrp(TStoredMsg::View(aJsonMsg));
}

void EncryptJsonBodyField(TJson& aJsonMsg, const std::string& aSecretKey) {
  if (!aJsonMsg.is_object()) return;
  // The id must be final by now, because the outer key depends on it.
  const std::string id = Field(aJsonMsg, "id");
  std::string body = Field(aJsonMsg, "body");
  if (!IsBlank(aSecretKey))
    body = vorel::TVorelCryptoFmx::AES128CBC_EncryptUrlUTF8(body, aSecretKey);
  body = vorel::TVorelCryptoFmx::AES128CBC_EncryptUrlUTF8(body, MakeMsgBodyKey(id));
  TVorelJson::Replace(aJsonMsg, "body", body);
  TVorelJson::Replace(aJsonMsg, "bcrp", 1);
}

std::string DecryptJsonBodyField(const TJson& aJsonMsg, const std::string& aSecretKey) {
  if (!aJsonMsg.is_object()) return {};
  return DecryptMsgBody(Field(aJsonMsg, "body"), IsBcrp(aJsonMsg), Field(aJsonMsg, "id"),
                        aSecretKey);
}

std::string DecryptMsgBody(std::string aBody, bool aBcrp, const std::string& aMsgId,
                           const std::string& aSecretKey) {
  std::string body = std::move(aBody);
  if (aBcrp) {
    try {
      // A throw skips the assignment, so the room key step below then works on the text as
      // received.
      body = vorel::TVorelCryptoFmx::AES128CBC_DecryptUrlUTF8(body, MakeMsgBodyKey(aMsgId));
    } catch (const std::exception&) {
      // Left as it came: an older client may have sent it unencrypted.
    }
  }
  // Runs for unmarked bodies too: the room key alone decides, with the same blank test as in
  // encryption.
  if (!IsBlank(aSecretKey)) {
    try {
      body = aBcrp ? vorel::TVorelCryptoFmx::AES128CBC_DecryptUrlUTF8(body, aSecretKey)
                   : vorel::TVorelCryptoFmx::AES128CBC_DecryptUrl(body, aSecretKey);
    } catch (const std::exception&) {
    }
  }
  return body;
}

}  // namespace talk
