// Texts that peers send in the secret-room key exchange and meeting chat:
// a public key in decimal, an RSA ciphertext, a signature, and an ARIA chat
// line. None of them may crash or read out of bounds, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/crypto/aria.h"
#include "foundation/crypto/rsa.h"

namespace {

// What reaches the big-number code is capped, so that a run costs a handful
// of modular exponentiations instead of one per 256 bits of a 4 KiB input
// (which held the fuzzer near a dozen runs a second). Each parser still sees
// every shape of text at these lengths: several cipher blocks, a signature
// longer than the modulus, a decimal number far above it.
constexpr size_t kMaxDecimalDigits = 200;
constexpr size_t kMaxBase64Cipher = 180;  // characters: about four 256-bit blocks
constexpr size_t kMaxRawCipher = 100;     // bytes: about three blocks
constexpr size_t kMaxSignature = 120;     // Base64url characters

// A fixed small key keeps each run fast.
const vorel::TVorelRSA& SmallKey() {
  static const vorel::TVorelRSA key = [] {
    vorel::TVorelRSA k;
    k.SetKeyBits(vorel::rsakb_256);
    k.GenerateKey();
    return k;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vorel::TFGInt n;
  try {
    vorel::Base10StringToFGInt(text.substr(0, kMaxDecimalDigits), n);
  } catch (const vorel::EConvertError&) {
  }
  (void)SmallKey().DecryptString(text.substr(0, kMaxBase64Cipher), true);
  (void)SmallKey().DecryptString(text.substr(0, kMaxRawCipher), false);
  (void)SmallKey().Verify("0003SM$0003", text.substr(0, kMaxSignature));
  try {
    (void)vorel::DecryptAria("meetkey12345", text);  // symmetric: the whole text
  } catch (const vorel::EReadError&) {
  }
  return 0;
}
