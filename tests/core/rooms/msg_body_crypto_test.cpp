/*
 * Checks the encryption of message bodies against OpenSSL called directly, so that a mistake made
 * alike in encrypting and decrypting cannot cancel itself out. The helpers rebuild the body key
 * from the message id and take off one cipher layer at a time. The round trips compare that result
 * with the one from DecryptJsonBodyField, with and without a room key. The remaining tests cover
 * input that cannot be decrypted and the reading of the "bcrp" mark from parsed and stored
 * messages.
 */
#include "core/rooms/msg_body_crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "core/rooms/stored_msg.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/system/constants.h"

namespace talk {
namespace {

// ---- OpenSSL's view of the "bcrp" cipher

std::string B64UrlDecode(std::string s) {
  // EVP_DecodeBlock knows only the standard Base64 alphabet, so the two URL characters are mapped
  // back first.
  for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  std::string out(s.size(), '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  // Negative for malformed input, such as a length that is not a multiple of four.
  if (n < 0) return {};
  size_t pad = 0;
  while (pad < s.size() && s[s.size() - 1 - pad] == '=') ++pad;
  // OpenSSL counts padding as decoded zero bytes. For 32 bytes the text has 44 characters with one
  // "=", the call returns 33, and taking off the padding gives 32.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string B64UrlEncode(const unsigned char* p, size_t n) {
  // Four characters for each started group of three bytes, plus the terminating zero that
  // EVP_EncodeBlock writes. A 32-byte digest needs 45, and the resize to the returned 44 drops the
  // zero.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

// IV (16 bytes) || AES-128-CBC ciphertext, Base64url with "=": decrypted by
// OpenSSL under a 16-byte key.
std::string OpenSslDecrypt(const std::string& b64url, const std::string& key) {
  const std::string raw = B64UrlDecode(b64url);
  // The IV and at least one block, since CBC padding adds bytes even to an empty text.
  EXPECT_GE(raw.size(), 32u);
  EXPECT_EQ(raw.size() % 16, 0u);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(raw.data()));
  // Sixteen bytes more than the ciphertext, which is the spare block EVP_DecryptUpdate may need.
  std::string out(raw.size(), '\0');
  int n1 = 0, n2 = 0;
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                    reinterpret_cast<const unsigned char*>(raw.data() + 16),
                    static_cast<int>(raw.size() - 16));
  // Writes after the n1 bytes already there and checks the padding, so a wrong key nearly always
  // shows up as a result other than 1.
  const int ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(ok, 1);
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

std::string OpenSslBodyKey(const std::string& id) {
  const std::string text = id + vorel::constants::kMessageBodyKeyText;
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  // The first 16 characters of the encoded digest serve as the AES-128 key as they stand, without
  // being decoded again.
  return B64UrlEncode(d, sizeof d).substr(0, 16);
}

TEST(Bcrp, RoundTripWithoutRoomKeyCheckedByOpenSsl) {
  const std::string body = "\xEC\x95\x88\xEB\x85\x95 hello";  // "안녕 hello"
  TJson m = {{"mcmd", "imsg"},
             {"id", "ID00012024030514070902305"},
             {"body", body},
             {"bcrp", 0},
             {"rmid", "R"}};
  // A blank room key counts as none, so only the layer keyed by the message id is applied.
  EncryptJsonBodyField(m, "   ");
  // "body" and exactly one "bcrp" 1 end the object.
  auto it = m.end();
  // Checking the last members works because the object keeps insertion order. The old "bcrp" of 0
  // stood before "rmid" and must be replaced at the end, not doubled, so the size stays 5.
  --it;
  EXPECT_EQ(it.key(), "bcrp");
  EXPECT_EQ(*it, 1);
  --it;
  EXPECT_EQ(it.key(), "body");
  EXPECT_EQ(m.size(), 5u);
  EXPECT_EQ(MakeMsgBodyKey(m["id"]), OpenSslBodyKey(m["id"]));
  EXPECT_EQ(OpenSslDecrypt(m["body"], OpenSslBodyKey(m["id"])), body);
  EXPECT_EQ(DecryptJsonBodyField(m, ""), body);
}

TEST(Bcrp, RoundTripWithRoomKeyCheckedByOpenSsl) {
  const std::string roomKey = "0123456789abcdef";
  TJson m = {{"id", "ID0001202403051407090231"}, {"body", "secret text"}};
  EncryptJsonBodyField(m, roomKey);
  // The room key is applied first and the id's key over it, so they come off in reverse. The inner
  // layer is again Base64url text with its own IV.
  const std::string inner = OpenSslDecrypt(m["body"], OpenSslBodyKey(m["id"]));
  EXPECT_EQ(OpenSslDecrypt(inner, roomKey), "secret text");
  EXPECT_EQ(DecryptJsonBodyField(m, roomKey), "secret text");
  // Without the room key only the outer layer comes off.
  EXPECT_EQ(DecryptJsonBodyField(m, ""), inner);
}

TEST(Bcrp, DecryptionFailuresFallBack) {
  TJson notB64 = {{"id", "ID1"}, {"body", "not*base64!"}, {"bcrp", 1}};
  // Text that does not decode comes back unchanged, whether or not a room key is given.
  EXPECT_EQ(DecryptJsonBodyField(notB64, ""), "not*base64!");
  EXPECT_EQ(DecryptJsonBodyField(notB64, "0123456789abcdef"), "not*base64!");
  TJson plain = {{"id", "ID1"}, {"body", "plain"}};
  EXPECT_EQ(DecryptJsonBodyField(plain, ""), "plain");
  // An older message: no "bcrp", body under the room key in ANSI form.
  const std::string old =
      vorel::TVorelCryptoFmx::AES128CBC_EncryptUrl("\xEA\xB0\x80", "0123456789abcdef");
  TJson legacy = {{"id", "ID1"}, {"body", old}};
  EXPECT_EQ(DecryptJsonBodyField(legacy, "0123456789abcdef"), "\xEA\xB0\x80");
  EXPECT_EQ(DecryptJsonBodyField(TJson(), "k"), "");
  // The mark alone is not enough: with no body to decrypt the result is empty.
  TJson noBody = {{"id", "ID1"}, {"bcrp", 1}};
  EXPECT_EQ(DecryptJsonBodyField(noBody, ""), "");
}

// The encrypted mark reads the same from a parsed message and from a stored
// text read in place (numbers and texts, fractions parsed when the page is
// built).
TEST(Bcrp, MarkReadsAlikeParsedAndStored) {
  // A number counts when its value is 1, however it is written, but a text must be exactly "1".
  // That is why 1.0 is accepted while "01" and true are not.
  const struct {
    const char* bcrp;  // the value's JSON text; nullptr: no member
    bool want;
  } cases[] = {
      {"1", true},     {"1.0", true},  {"1e0", true},     {"\"1\"", true},   {"0", false},
      {"2", false},    {"1.5", false}, {"\"01\"", false}, {"\" 1\"", false}, {"true", false},
      {"null", false}, {"[1]", false}, {nullptr, false},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("{\"id\":\"ID1\",\"body\":\"b\"") +
                             (c.bcrp ? std::string(",\"bcrp\":") + c.bcrp : std::string()) + "}";
    const TJson parsed = TJson::parse(text);
    EXPECT_EQ(IsBcrp(parsed), c.want) << text;
    TDbMsgTextPage texts;
    // The row's fields refer to texts added to this page, so the page is filled first and then
    // moved as a whole into TStoredMsgPage.
    TDbMsgTextPage::TRow row;
    row.Date = texts.Add("2026-12-15 09:00:00.000");
    row.Json = texts.Add(text);
    row.ReadCnt = texts.Add("0");
    row.MsgType = texts.Add("wr");
    texts.Rows.push_back(row);
    const TStoredMsgPage page{std::move(texts)};
    ASSERT_EQ(page.size(), 1u) << text;
    EXPECT_EQ(IsBcrp(page[0]), c.want) << text;
  }
}

}  // namespace
}  // namespace talk
