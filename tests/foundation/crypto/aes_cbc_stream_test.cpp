// The body form opened piece by piece gives the bytes that the whole-body
// decryption gives, however the bytes are cut, and fails where it fails.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "foundation/crypto/aes_cbc_stream.h"
#include "foundation/crypto/crypto_fmx.h"

namespace vorel {
namespace {

// AES-128 takes a key of 16 bytes, one per character here. The last check in this group of tests
// passes nine characters and expects the constructor to throw.
constexpr const char* kStreamKey = "0123456789abcdef";

// aCut must be above 0 for a non-empty cipher, or the loop would never advance. The last piece may
// be shorter: 48 bytes with a cut of 17 go in as 17, 17 and 14.
std::string StreamOpened(const TBytes& aCipher, size_t aCut) {
  TAesCbcInFrontDecrypter d(kStreamKey);
  std::string out;
  for (size_t at = 0; at < aCipher.size(); at += aCut) {
    const size_t n = std::min(aCut, aCipher.size() - at);
    d.Update(std::string_view(reinterpret_cast<const char*>(aCipher.data()) + at, n), out);
  }
  // An empty cipher skips the loop, so in that case the error has to come from Final.
  d.Final(out);
  return out;
}

TEST(AesCbcInFrontDecrypter, SameBytesAsTheWholeForAnyCut) {
  std::mt19937 rng(7);
  // The lengths sit on both sides of a block edge and of 4096 bytes, where padding and buffering
  // change.
  for (size_t len : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 100u, 4095u, 4096u, 4097u, 20000u}) {
    TBytes plain(len);
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    const TBytes cipher = TVorelCryptoFmx::AES128CBC_EncryptNonBase64(plain, kStreamKey);
    const TBytes whole = TVorelCryptoFmx::AES128CBC_DecryptNonBase64(cipher, kStreamKey);
    // Cuts of 5 and 17 make pieces straddle block edges, 16 keeps them aligned, and the cipher's
    // own size gives a single Update.
    for (size_t cut : {size_t{1}, size_t{5}, size_t{16}, size_t{17}, size_t{4096}, cipher.size()}) {
      SCOPED_TRACE("length " + std::to_string(len) + ", cut " + std::to_string(cut));
      EXPECT_EQ(StreamOpened(cipher, cut), std::string(whole.begin(), whole.end()));
    }
  }
}

TEST(AesCbcInFrontDecrypter, FailsWhereTheWholeFails) {
  const TBytes good = TVorelCryptoFmx::AES128CBC_EncryptNonBase64(TBytes{'a', 'b'}, kStreamKey);
  struct Case {
    const char* name;
    TBytes cipher;
  };
  TBytes badPad = good;
  {
    // A last block that opens to a padding byte above 16.
    TBytes plain(16, 0xFF);
    TBytes enc = TVorelCryptoFmx::AES128CBC_EncryptNonBase64(plain, kStreamKey);
    // Sixteen plain bytes gain a whole padding block, so enc is IV, data and padding, 48 bytes.
    // Without the last 16, the data block comes last and its final 0xFF reads as a padding length
    // of 255.
    badPad.assign(enc.begin(), enc.end() - 16);  // the padding block cut off
  }
  const Case cases[] = {{"empty", {}},
                        {"one block (the IV only)", TBytes(good.begin(), good.begin() + 16)},
                        {"not whole blocks", TBytes(good.begin(), good.end() - 1)},
                        {"padding above 16", badPad}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ANY_THROW(TVorelCryptoFmx::AES128CBC_DecryptNonBase64(c.cipher, kStreamKey));
    EXPECT_ANY_THROW(StreamOpened(c.cipher, 7));
  }
  EXPECT_ANY_THROW(TAesCbcInFrontDecrypter("short key"));
}

}  // namespace
}  // namespace vorel
