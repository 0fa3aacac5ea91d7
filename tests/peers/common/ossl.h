// OpenSSL forms of the talk protocol's crypto, for the loopback peers and the
// tests that check the client's output independently of its own crypto code.
// Header-only; throws std::runtime_error on a failure.
#pragma once

#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace peers::ossl {

// The result is the 32 raw digest bytes, not text. They may include zero bytes, so the string is
// built with an explicit length; KeyText passes them on to Base64Url.
inline std::string Sha256(const std::string& aData) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(aData.data()), aData.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

// Each byte gives two digits, high half first, so 0xAF becomes "af" or "AF". The loop variable
// must be unsigned: a negative char would index outside the digit table.
inline std::string Hex(const std::string& aBytes, bool aUpper) {
  const char* digits = aUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : aBytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string Md5Hex(const std::string& aData) {
  unsigned char d[MD5_DIGEST_LENGTH];
  unsigned int n = 0;
  EVP_Digest(aData.data(), aData.size(), d, &n, EVP_md5(), nullptr);
  return Hex(std::string(reinterpret_cast<char*>(d), n), false);
}

inline std::string Sha1HexUpper(const std::string& aData) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(aData.data()), aData.size(), d);
  return Hex(std::string(reinterpret_cast<char*>(d), sizeof d), true);
}

// Standard Base64 by OpenSSL, then made URL-safe; the "=" padding stays.
inline std::string Base64Url(const std::string& aBytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. For 16 bytes that is 4 * 6 + 1 = 25; n is then 24 and the resize
  // drops the NUL.
  std::string out(4 * ((aBytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(aBytes.data()),
                                static_cast<int>(aBytes.size()));
  out.resize(static_cast<size_t>(n));
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// Takes its own copy of the text, because the URL-safe letters are turned back in place before
// decoding. The "=" padding must be present, as a length that is not a multiple of 4 throws.
inline std::string Base64UrlDecode(std::string aText) {
  for (char& c : aText) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  if (aText.size() % 4 != 0) throw std::runtime_error("base64 length");
  std::string out(aText.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(aText.data()),
                                static_cast<int>(aText.size()));
  if (n < 0) throw std::runtime_error("base64 text");
  // EVP_DecodeBlock counts padding as zero bytes, so they are cut off here: "QQ==" decodes to n =
  // 3, pad is 2, and one byte remains.
  size_t pad = 0;
  if (!aText.empty() && aText.back() == '=') ++pad;
  if (aText.size() > 1 && aText[aText.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// The first 16 characters of the padded Base64url SHA-256 of a text: the
// protocol's way of turning a text into an AES-128 key text.
inline std::string KeyText(const std::string& aText) {
  // The 32-byte digest encodes to 44 characters. The first 16 serve directly as the key bytes,
  // giving the size AesCbc demands.
  return Base64Url(Sha256(aText)).substr(0, 16);
}

// One routine for both directions, with OpenSSL's default PKCS#7 padding: encrypting adds 1 to 16
// bytes, so 16 bytes become 32, and decrypting throws when the padding does not fit.
inline std::string AesCbc(bool aEncrypt, const std::string& aKey, const std::string& aIV,
                          const std::string& aIn) {
  if (aKey.size() != 16 || aIV.size() != 16) throw std::runtime_error("key or iv size");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(aIn.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  const auto* k = reinterpret_cast<const unsigned char*>(aKey.data());
  const auto* iv = reinterpret_cast<const unsigned char*>(aIV.data());
  // The chain stops at the first failing step, and the final block goes right behind the n1 bytes
  // already written. The result is kept in a flag so that the context is freed before the throw.
  const bool ok =
      EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, iv, aEncrypt ? 1 : 0) == 1 &&
      EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                       reinterpret_cast<const unsigned char*>(aIn.data()),
                       static_cast<int>(aIn.size())) == 1 &&
      EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("aes-128-cbc failed");
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

inline std::string RandomBytes(size_t aLen) {
  std::string s(aLen, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(aLen)) != 1)
    throw std::runtime_error("RAND_bytes");
  return s;
}

// IV in front, then the ciphertext.
inline std::string EncryptIvFront(const std::string& aKey, const std::string& aPlain) {
  // A fresh IV per call makes equal plaintexts encrypt differently; DecryptIvFront reads it back
  // from the first 16 bytes.
  const std::string iv = RandomBytes(16);
  return iv + AesCbc(true, aKey, iv, aPlain);
}

inline std::string DecryptIvFront(const std::string& aKey, const std::string& aBytes) {
  // The minimum is the IV plus one block, since padding gives even an empty plaintext a block.
  if (aBytes.size() < 32 || aBytes.size() % 16 != 0) throw std::runtime_error("cipher length");
  return AesCbc(false, aKey, aBytes.substr(0, 16), aBytes.substr(16));
}

// Padded Base64url of IV and ciphertext.
inline std::string EncryptUrl(const std::string& aKey, const std::string& aPlain) {
  return Base64Url(EncryptIvFront(aKey, aPlain));
}

// Undoes EncryptUrl; malformed Base64, a bad length or failed decryption all surface as
// std::runtime_error.
inline std::string DecryptUrl(const std::string& aKey, const std::string& aText) {
  return DecryptIvFront(aKey, Base64UrlDecode(aText));
}

}  // namespace peers::ossl
