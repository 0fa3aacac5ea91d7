// Update manifests signed as the maker signs them: an Ed25519 key made by
// OpenSSL for the test, and the signature over the compact JSON text of the
// document without its "signature" member.
#pragma once

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <string>

#include "comm/transport/json.h"

namespace talk::test {

inline std::string ManifestHex(const unsigned char* aData, size_t aLen) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < aLen; ++i) {
    s += digits[aData[i] >> 4];
    s += digits[aData[i] & 15];
  }
  return s;
}

inline std::string Sha256Hex(const std::string& aBytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(aBytes.data()), aBytes.size(), d);
  return ManifestHex(d, sizeof d);
}

class ManifestSigner {
 public:
  ManifestSigner() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &FKey) != 1)
      throw std::runtime_error("ed25519 keygen");
    EVP_PKEY_CTX_free(ctx);
  }
  ~ManifestSigner() { EVP_PKEY_free(FKey); }
  ManifestSigner(const ManifestSigner&) = delete;
  ManifestSigner& operator=(const ManifestSigner&) = delete;

  std::string PublicHex() const {
    unsigned char pub[32];
    size_t n = sizeof pub;
    EVP_PKEY_get_raw_public_key(FKey, pub, &n);
    return ManifestHex(pub, n);
  }
  // The document's text with its signature appended as the last member.
  std::string Sign(TJson aDoc) const {
    aDoc.erase("signature");
    const std::string text = aDoc.dump();
    unsigned char sig[64];
    size_t n = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, FKey) != 1 ||
        EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) != 1)
      throw std::runtime_error("ed25519 sign");
    EVP_MD_CTX_free(ctx);
    aDoc["signature"] = ManifestHex(sig, n);
    return aDoc.dump(2);  // any layout: the signature covers the compact form
  }

 private:
  EVP_PKEY* FKey = nullptr;
};

// A manifest offering aVersion of this program, after an entry of another
// program.
inline TJson MakeManifest(const std::string& aVersion, const std::string& aPackageSha256,
                          bool aWithVersion = true) {
  TJson m = {{"targetapps",
              {{{"appcode", "FMTfrmOtherApp"}, {"appver", "9.9.9"}},
               {{"appcode", "FMTfrmQelloTalk"},
                {"appver", aVersion},
                {"linuxpkg", "voreltalk_" + aVersion + "_amd64.deb"},
                {"linuxsha256", aPackageSha256}}}},
             {"subscriptionurl", "http://update.example/pkgs"},
             {"pkginitialdir", "QelloTalkV"}};
  if (aWithVersion) m["version"] = 42;
  return m;
}

}  // namespace talk::test
