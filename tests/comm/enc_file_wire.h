// The wire form of an encrypted file body, made independently of our cipher
// with OpenSSL: whole 16-byte blocks under AES-128-ECB (no padding), the
// tail that does not fill a block masked byte by byte.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "foundation/system/constants.h"

namespace talk::test {

inline std::string OpenSslEncFileWire(const std::string& aKey, const std::string& aPlain) {
  const size_t whole = aPlain.size() / 16 * 16;
  std::string out(whole + 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                     reinterpret_cast<const unsigned char*>(aKey.data()), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  if (whole > 0)
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(aPlain.data()),
                      static_cast<int>(whole));
  EVP_CIPHER_CTX_free(ctx);
  out.resize(whole);
  for (size_t i = whole; i < aPlain.size(); ++i)
    out += static_cast<char>(aPlain[i] ^ static_cast<char>(vorel::constants::kEncFileTailMask));
  return out;
}

}  // namespace talk::test
