#include "foundation/crypto/aes_cbc_stream.h"

#include <cstring>

#include "foundation/crypto/aes_cbc.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/runtime/vorel_error.h"

namespace vorel {

TAesCbcInFrontDecrypter::TAesCbcInFrontDecrypter(std::string aKeyStr)
    : FKeyStr(std::move(aKeyStr)) {
  // The key is checked now, not when the first block comes.
  TAESBlock key, iv;
  const std::uint8_t zero[16] = {};
  TVorelCryptoFmx::AES128_GetRandIV(FKeyStr, zero, iv, key);
}

void TAesCbcInFrontDecrypter::DecryptBlocks(const std::uint8_t* p, std::size_t n,
                                            std::string& aOut) {
  // n is a whole number of blocks. The block held back goes out first; the
  // last of these is held back in its place.
  std::uint8_t plain[4096];
  while (n > 0) {
    const std::size_t step = std::min(n, sizeof plain);
    AES_CBC_Decrypt(p, plain, static_cast<std::int64_t>(step), FCtx);
    if (FHaveLast) aOut.append(reinterpret_cast<const char*>(FLast), 16);
    aOut.append(reinterpret_cast<const char*>(plain), step - 16);
    std::memcpy(FLast, plain + step - 16, 16);
    FHaveLast = true;
    p += step;
    n -= step;
  }
}

void TAesCbcInFrontDecrypter::Update(std::string_view aCipher, std::string& aOut) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(aCipher.data());
  std::size_t n = aCipher.size();
  FTotal += n;
  while (n > 0) {
    if (FPartLen > 0 || n < 16 || !FStarted) {
      const std::size_t take = std::min(n, 16 - FPartLen);
      std::memcpy(FPart + FPartLen, p, take);
      FPartLen += take;
      p += take;
      n -= take;
      if (FPartLen < 16) break;
      FPartLen = 0;
      if (!FStarted) {
        TAESBlock key, iv;
        TVorelCryptoFmx::AES128_GetRandIV(FKeyStr, FPart, iv, key);
        AES_CBC_Init_Decr(key.data(), 128, iv, FCtx);
        FStarted = true;
      } else {
        DecryptBlocks(FPart, 16, aOut);
      }
      continue;
    }
    const std::size_t whole = n - n % 16;
    DecryptBlocks(p, whole, aOut);
    p += whole;
    n -= whole;
  }
}

void TAesCbcInFrontDecrypter::Final(std::string& aOut) {
  if (FTotal < 32 || FTotal % 16 != 0 || !FHaveLast) throw EVorelError("Invalid AES block size");
  // The last byte says how many bytes of padding end the text (0 cuts
  // nothing; the other padding bytes are not examined).
  const std::uint8_t pad = FLast[15];
  if (pad > 16) throw EVorelError("invalid padding");
  aOut.append(reinterpret_cast<const char*>(FLast), 16 - pad);
  FHaveLast = false;
}

}  // namespace vorel
