/*
 * Seals and opens session data with OpenSSL and checks the authenticator a client sends. Both
 * directions run through Crypt, which takes the IV separately: EncryptWithIV puts it in front of
 * the ciphertext, DecryptWithIV splits it off again. CheckAuthenticator chains Base64UrlDecode and
 * DecryptWithIV, then compares the fields, and returns at the first step that fails.
 */
#include "tests/peers/talk_server/peer_crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace talkpeer {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::optional<std::string> Crypt(bool aEncrypt, const std::string& aIn, const std::string& aKey,
                                 const unsigned char* aIV) {
  // The cipher reads 16 key bytes through a bare pointer, so another length has to be refused
  // first.
  if (aKey.size() != 16) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                        reinterpret_cast<const unsigned char*>(aKey.data()), aIV,
                        aEncrypt ? 1 : 0) != 1)
    return std::nullopt;
  // Padding adds 1 to 16 bytes, so 32 spare ones are enough: 20 bytes in give 16 from the update
  // and 16 from the final call, and the resize cuts 52 to 32.
  std::string out(aIn.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(aIn.data()),
                       static_cast<int>(aIn.size())) != 1)
    return std::nullopt;
  // When decrypting, a wrong key or damaged data usually shows here, as padding that does not fit.
  if (EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) return std::nullopt;
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

}  // namespace

std::string EncryptWithIV(const std::string& aPlain, const std::string& aKey16) {
  unsigned char iv[16];
  RAND_bytes(iv, sizeof iv);
  auto body = Crypt(true, aPlain, aKey16, iv);
  // A real result has at least 32 bytes, so an empty string means failure.
  if (!body) return {};
  return std::string(reinterpret_cast<char*>(iv), 16) + *body;
}

std::optional<std::string> DecryptWithIV(const std::string& aData, const std::string& aKey16) {
  // The IV and one block at the least, as even an empty text is padded to 16 bytes.
  if (aData.size() < 32 || aData.size() % 16 != 0) return std::nullopt;
  return Crypt(false, aData.substr(16), aKey16,
               reinterpret_cast<const unsigned char*>(aData.data()));
}

std::optional<std::string> Base64UrlDecode(const std::string& aText) {
  std::string t = aText;
  for (char& c : t) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
  }
  while (t.size() % 4) t += '=';
  if (t.empty()) return std::string();
  std::string out(t.size() / 4 * 3, '\0');
  int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes: "QQ==" gives n = 3, and taking off 2 leaves
  // the single byte "A".
  size_t pad = t.ends_with("==") ? 2 : t.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string CheckAuthenticator(const std::string& aAuth, const std::string& aKey16,
                               const std::string& aTalkID, const std::string& aStID,
                               const std::string& aTicket, long aMaxSkewSeconds) {
  auto raw = Base64UrlDecode(aAuth);
  if (!raw) return "not base64url";
  auto plain = DecryptWithIV(*raw, aKey16);
  if (!plain) return "does not decrypt";
  std::vector<std::string> f;
  size_t s = 0;
  for (;;) {
    size_t c = plain->find(',', s);
    // Empty fields are kept, so "a,,b" counts as three; a comma inside a field would raise the
    // count and fail the check below.
    f.push_back(plain->substr(s, c == std::string::npos ? std::string::npos : c - s));
    if (c == std::string::npos) break;
    s = c + 1;
  }
  if (f.size() != 4) return "not four fields";
  if (f[0] != aTalkID) return "talk id differs";
  if (f[1] != aStID) return "STID differs";
  if (!aTicket.empty() && f[2] != aTicket) return "ticket differs";
  std::tm tm{};
  if (std::sscanf(f[3].c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
    return "bad time";
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // The text is Korean standard time (UTC+9).
  const long stamp = static_cast<long>(timegm(&tm)) - 9 * 3600;
  // Positive when the stamp lies in the past; a client clock running ahead makes it negative,
  // hence the two bounds.
  const long skew = static_cast<long>(std::time(nullptr)) - stamp;
  if (skew > aMaxSkewSeconds || skew < -aMaxSkewSeconds) return "time out of range";
  return {};
}

}  // namespace talkpeer
