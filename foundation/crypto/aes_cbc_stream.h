// The talk server's body form (16 bytes of IV, then AES-128-CBC of the text,
// PKCS #7 padded) opened piece by piece as the bytes arrive: the plain bytes
// are those that TVorelCryptoFmx::AES128CBC_DecryptNonBase64 gives for the
// whole, without the whole held at once (a sync page has no size bound of
// its own; see comm/agents/msg_sync_agent.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/crypto/aes.h"

namespace vorel {

class TAesCbcInFrontDecrypter {
 public:
  // Throws EVorelError when the key text is not 16 bytes in the code page.
  explicit TAesCbcInFrontDecrypter(std::string aKeyStr);

  // Appends the plain bytes that are certain by now to aOut: every block but
  // the last one seen, which may hold the padding.
  void Update(std::string_view aCipher, std::string& aOut);
  // Appends the last plain bytes, padding cut. Throws EVorelError, as the
  // whole-body form does, when the bytes were fewer than two blocks, not
  // whole blocks, or ended in a padding byte above 16.
  void Final(std::string& aOut);

 private:
  void DecryptBlocks(const std::uint8_t* p, std::size_t n, std::string& aOut);

  std::string FKeyStr;
  TAESContext FCtx{};
  bool FStarted = false;  // the IV has come and the context is set up
  // Bytes of an incomplete block (the IV's, before it is whole).
  std::uint8_t FPart[16] = {};
  std::size_t FPartLen = 0;
  // The last block decrypted, held back until the next one or the end.
  std::uint8_t FLast[16] = {};
  bool FHaveLast = false;
  std::uint64_t FTotal = 0;
};

}  // namespace vorel
