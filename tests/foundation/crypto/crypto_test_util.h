// Shared pieces of the crypto tests: hex helpers, random inputs, running a
// check on each implementation path, and OpenSSL as the oracle.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/crypto/aes.h"
#include "foundation/crypto/hash.h"
#include "foundation/text/bytes.h"

namespace vorel::test {

inline TBytes FromHex(const std::string& h) {
  TBytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

template <typename C>
std::string ToHex(const C& c) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (const auto b : c) {
    s.push_back(d[static_cast<std::uint8_t>(b) >> 4]);
    s.push_back(d[static_cast<std::uint8_t>(b) & 15]);
  }
  return s;
}

inline TBytes Bytes(const std::string& s) {
  return TBytes(s.begin(), s.end());
}
inline std::string Str(const TBytes& b) {
  return std::string(b.begin(), b.end());
}

inline std::mt19937& Rng() {
  static std::mt19937 rng(20261214);
  return rng;
}

inline TBytes RandomBytes(std::size_t n) {
  TBytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(Rng()());
  return b;
}

// Lengths for differential runs: the block and padding boundaries, then
// random lengths up to 4096.
inline std::vector<std::size_t> TestLengths(int aRandomCount = 120) {
  std::vector<std::size_t> l = {0,  1,  15, 16,  17,  31,  32,  33,  47,  48,  55,   56,   57,
                                63, 64, 65, 119, 120, 127, 128, 129, 255, 256, 1000, 4095, 4096};
  std::uniform_int_distribution<std::size_t> d(0, 4096);
  for (int i = 0; i < aRandomCount; ++i) l.push_back(d(Rng()));
  return l;
}

// Runs aCheck on the portable block functions and, where the CPU has the
// instructions, on the hardware ones: the two paths the product chooses
// between at start.
inline void ForEachAesPath(const std::function<void(const aes_detail::TAesPath&)>& aCheck) {
  for (const aes_detail::TAesPath* path :
       {&aes_detail::PortablePath(), aes_detail::HardwarePath()}) {
    if (path == nullptr) continue;
    SCOPED_TRACE(path->Name);
    aCheck(*path);
  }
}

inline void ForEachShaPath(const std::function<void(const hash_detail::TShaPath&)>& aCheck) {
  for (const hash_detail::TShaPath* path :
       {&hash_detail::PortableShaPath(), hash_detail::HardwareShaPath()}) {
    if (path == nullptr) continue;
    SCOPED_TRACE(path->Name);
    aCheck(*path);
  }
}

inline TBytes EvpDigest(const char* aName, const TBytes& aData) {
  TBytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EVP_Digest(aData.data(), aData.size(), out.data(), &n, EVP_get_digestbyname(aName), nullptr);
  out.resize(n);
  return out;
}

// One-shot EVP cipher. aPad: PKCS #7 padding on; aCts: "CS2" etc. for the
// CBC-CTS cipher.
inline TBytes EvpCipher(const char* aName, bool aEncrypt, const TBytes& aKey, const TBytes& aIV,
                        const TBytes& aData, bool aPad, const char* aCts = nullptr) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, aName, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  OSSL_PARAM params[2] = {OSSL_PARAM_END, OSSL_PARAM_END};
  if (aCts) params[0] = OSSL_PARAM_construct_utf8_string("cts_mode", const_cast<char*>(aCts), 0);
  EXPECT_EQ(EVP_CipherInit_ex2(ctx, cipher, aKey.data(), aIV.empty() ? nullptr : aIV.data(),
                               aEncrypt ? 1 : 0, params),
            1);
  EVP_CIPHER_CTX_set_padding(ctx, aPad ? 1 : 0);
  TBytes out(aData.size() + 32);
  int n1 = 0, n2 = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n1, aData.data(), static_cast<int>(aData.size())),
            1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n1, &n2), 1);
  out.resize(static_cast<std::size_t>(n1 + n2));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return out;
}

}  // namespace vorel::test
