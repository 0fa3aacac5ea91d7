// TVorelCryptoFmx: the one place where the program encrypts and decrypts with
// AES-128-CBC (PKCS #7 padding) and hashes texts, in the forms the protocols
// use.
//
// Text is UTF-8 inside the program. A text turns into bytes through the ANSI
// code page (foundation/text/code_page.h), or as UTF-8 for the operations whose
// name ends in UTF8; decrypted bytes turn back the same way. A key text must
// give exactly 16 ANSI bytes, a fixed IV text likewise. With a random IV the
// 16 IV bytes go in front of the ciphertext. Base64 forms use the standard
// alphabet, Url forms the URL-safe one, both "=" padded.
//
// Every failure throws std::runtime_error with one of these texts, which
// callers and peers' logs know: "Invalid AES-Key size", "Invalid AES-IV size",
// "Invalid AES block size", "invalid padding". Decryption under a wrong key
// only fails when the last decrypted byte is above 16; otherwise wrong bytes
// come back, as the peers expect.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/crypto/aes.h"
#include "foundation/text/bytes.h"

namespace vorel {

class TVorelCryptoFmx {
 public:
  TVorelCryptoFmx() = delete;

  // ---- Encryption. An empty text gives the empty text (after the key and
  // IV checks); the byte forms pad an empty input to one block.
  static std::string AES128CBC_EncryptUrl(const std::string& aPlainStr, const std::string& aKeyStr,
                                          const std::string& aIVStr);
  static std::string AES128CBC_EncryptUrl(const std::string& aPlainStr, const std::string& aKeyStr);
  static std::string AES128CBC_EncryptUrlUTF8(const std::string& aPlainStr,
                                              const std::string& aKeyStr);
  static TBytes AES128CBC_EncryptNonBase64(const TBytes& aPlainStr, const std::string& aKeyStr,
                                           const std::string& aIVStr);
  static TBytes AES128CBC_EncryptNonBase64(const TBytes& aPlainStr, const std::string& aKeyStr);

  // ---- Decryption. Fixed-IV forms check key, IV, then input; IV-in-front
  // forms check the input length (at least 32, a multiple of 16), then the
  // key. A length argument takes the first aLen bytes; one outside the
  // array is "Invalid AES block size".
  static TBytes AES128CBC_DecryptNonBase64(const TBytes& aEncStr, const std::string& aKeyStr);
  static TBytes AES128CBC_DecryptNonBase64(const TBytes& aEncStr, std::int64_t aLen,
                                           const std::string& aKeyStr);
  static std::string AES128CBC_DecryptUrl(const std::string& aEncStr, const std::string& aKeyStr,
                                          const std::string& aIVStr);
  static std::string AES128CBC_DecryptUrl(const std::string& aEncStr, const std::string& aKeyStr);
  static std::string AES128CBC_DecryptUrlUTF8(const std::string& aEncStr,
                                              const std::string& aKeyStr);
  // Base64url text held as bytes; aEncoding is a code-page name such as
  // "UTF-8" or "CP949".
  static std::string AES128CBC_DecryptUrl(const TBytes& aEncBytes, std::int64_t aLen,
                                          const std::string& aKeyStr, const std::string& aIVStr,
                                          const std::string& aEncoding);
  static std::string AES128CBC_DecryptUrl(const TBytes& aEncBytes, std::int64_t aLen,
                                          const std::string& aKeyStr, const std::string& aIVStr);
  static TBytes AES128CBC_DecryptUrl(const TBytes& aEncBytes, const std::string& aKeyStr,
                                     const std::string& aIVStr);

  // ---- Supporting operations.
  static void AES128_init(const std::string& aKeyStr, const std::string& aIVStr, TAESBlock& aKey,
                          TAESBlock& aIV);
  static void AES128_InitRandIV(const std::string& aKeyStr, TAESBlock& aKey, TAESBlock& aIV);
  // aEncBytes must hold at least 16 bytes.
  static void AES128_GetRandIV(const std::string& aKeyStr, const std::uint8_t* aEncBytes,
                               TAESBlock& aIV, TAESBlock& aKey);
  // 16 ASCII bytes: the hexadecimal text (capital letters) of two random
  // numbers from 0 to 2147483646, each as 4 bytes little-endian.
  static TAESBlock GetRandomIVBytesForAES128Fmx();
  // aLen characters of the Base64url alphabet (and "=" at every 44th place):
  // pieces of SHA256_hashbase64url over 32 random bytes each.
  static std::string GetRandomBase64String(int aLen);

  // ---- Hashes of a text's ANSI bytes.
  static TBytes SHA1_hash(const std::string& aText);
  static std::string SHA1_hashbase64(const std::string& aText);
  static std::string SHA1_toString(const std::string& aText);
  static std::string SHA256_hashbase64(const std::string& aText);
  static std::string SHA256_hashbase64url(const std::string& aText);
  static std::string SHA256_hashbase64url(const TBytes& aBytes);
  static std::string MD5_toString(const std::string& aText);
};

}  // namespace vorel
