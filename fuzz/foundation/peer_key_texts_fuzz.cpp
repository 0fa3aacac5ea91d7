// Texts that peers send in the secret-room key exchange and meeting chat:
// a public key in decimal, an RSA ciphertext, a signature, and an ARIA chat
// line. None of them may crash or read out of bounds, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/crypto/aria.h"
#include "foundation/crypto/rsa.h"

namespace {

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
    vorel::Base10StringToFGInt(text.substr(0, 400), n);
  } catch (const vorel::EConvertError&) {
  }
  (void)SmallKey().DecryptString(text, true);
  (void)SmallKey().DecryptString(text.substr(0, 256), false);
  (void)SmallKey().Verify("0003SM$0003", text);
  try {
    (void)vorel::DecryptAria("meetkey12345", text);
  } catch (const vorel::EReadError&) {
  }
  return 0;
}
