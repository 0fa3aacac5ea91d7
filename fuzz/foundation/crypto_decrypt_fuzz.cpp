// The decrypting forms of the crypto facade and the AES mode routines over
// arbitrary input: only the facade's own errors may come out, never a crash
// or a read past the input; the mode routines turn any length back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "foundation/crypto/aes_cbc.h"
#include "foundation/crypto/aes_ecb.h"
#include "foundation/crypto/crypto_fmx.h"

using vorel::TBytes;
using F = vorel::TVorelCryptoFmx;

namespace {

const std::string kKey = "0123456789abcdef";
const std::string kIV = "fedcba9876543210";

template <typename Fn>
void Guard(Fn&& fn) {
  try {
    fn();
  } catch (const std::runtime_error&) {
    // The facade's four texts; anything else escapes and fails the run.
  }
}

void ModesRoundTrip(const uint8_t* data, size_t size) {
  if (size < 17) return;
  const TBytes key(data, data + 16);
  const TBytes m(data + 16, data + size);
  const auto n = static_cast<std::int64_t>(m.size());
  vorel::TAESBlock iv{};
  TBytes c(m.size()), p(m.size());
  vorel::TAESContext ctx;
  vorel::AES_CBC_Init_Encr(key.data(), 128, iv, ctx);
  const int rc = vorel::AES_CBC_Encrypt(m.data(), c.data(), n, ctx);
  vorel::AES_CBC_Init_Decr(key.data(), 128, iv, ctx);
  if (rc != vorel::AES_CBC_Decrypt(c.data(), p.data(), n, ctx)) std::abort();
  if (rc == 0 && p != m) std::abort();
  vorel::AES_ECB_Init_Encr(key.data(), 128, ctx);
  const int rc2 = vorel::AES_ECB_Encrypt(m.data(), c.data(), n, ctx);
  vorel::AES_ECB_Init_Decr(key.data(), 128, ctx);
  if (rc2 != vorel::AES_ECB_Decrypt(c.data(), p.data(), n, ctx)) std::abort();
  if (rc2 == 0 && p != m) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TBytes in(data, data + size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto len = static_cast<std::int64_t>(size > 0 ? data[0] : 0);

  Guard([&] { F::AES128CBC_DecryptUrl(text, kKey, kIV); });
  Guard([&] { F::AES128CBC_DecryptUrl(text, kKey); });
  Guard([&] { F::AES128CBC_DecryptUrlUTF8(text, kKey); });
  Guard([&] { F::AES128CBC_DecryptNonBase64(in, kKey); });
  Guard([&] { F::AES128CBC_DecryptNonBase64(in, len, kKey); });
  Guard([&] { F::AES128CBC_DecryptUrl(in, kKey, kIV); });
  Guard([&] { F::AES128CBC_DecryptUrl(in, len, kKey, kIV); });
  Guard([&] { F::AES128CBC_DecryptUrl(in, len, kKey, kIV, "UTF-8"); });
  // The input as the key and IV texts.
  Guard([&] { F::AES128CBC_DecryptUrl("AAAAAAAAAAAAAAAAAAAAAA==", text, text); });
  ModesRoundTrip(data, size);
  return 0;
}
