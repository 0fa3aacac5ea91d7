// The ARIA block cipher with its stream format, for the chat lines of voice
// and video meetings, which the meeting server sends as hexadecimal text of an
// ARIA ciphertext.
//
// The cipher is standard ARIA except for the first byte of each of the three
// key-schedule constants C1, C2 and C3, which every party that exchanges these
// texts sets to the same values (foundation/system/constants.h). The constants are a
// parameter, so the standard's own values can be run too.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorel {

using TAriaBlock = std::array<uint8_t, 16>;
using TAriaMasterKey = std::array<uint8_t, 32>;
using TAriaRoundKeys = std::array<TAriaBlock, 17>;

struct TAriaConstants {
  TAriaBlock C1, C2, C3;
  // The constants of the published standard.
  static TAriaConstants Standard();
  // The constants every client of this system uses.
  static TAriaConstants Project();
};

// The stream read error of a length field that points past the data.
class EReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TAriaCrypt {
 public:
  explicit TAriaCrypt(const TAriaConstants& aConstants = TAriaConstants::Project());

  bool Encode() const { return FEncode; }
  const std::string& Key() const { return FKey; }
  // A key that differs from the current one is stored and its bytes copied
  // into a zero-filled master key. Bytes beyond 32 do not fit and are ignored.
  void SetKey(const std::string& aKey);

  // Stream format: a 4-byte little-endian length, the data, zero fill to the
  // block; encrypted block by block.
  void Crypt(const std::vector<uint8_t>& aIn, std::vector<uint8_t>& aOut) const;
  // Inverse of Crypt. A length field of 0 gives no data; one that points past
  // the decrypted bytes raises EReadError.
  void Decrypt(const std::vector<uint8_t>& aIn, std::vector<uint8_t>& aOut) const;

  // Text forms. The text's UTF-16 units, little-endian, go through the stream
  // format; the cipher bytes come out as Base64 text when Encode is set (the
  // UTF-16 Base64 of foundation/crypto/cx_base64.h), else as one character a
  // byte.
  std::u16string Crypt(std::u16string_view aText) const;
  // Inverse of the text Crypt under the same Encode; a trailing odd byte is
  // dropped. Text that is not such a cipher decrypts to other text or raises
  // EReadError, as the stream form does.
  std::u16string Decrypt(std::u16string_view aText) const;

  // The rounds for a key size, and the round keys (the count is the result).
  int EncKeySetup(const TAriaMasterKey& aMk, TAriaRoundKeys& aRk) const;
  int DecKeySetup(const TAriaMasterKey& aMk, TAriaRoundKeys& aRk) const;
  static void DoCrypt(const TAriaBlock& aIn, int aRounds, const TAriaRoundKeys& aRk,
                      TAriaBlock& aOut);

 private:
  // Keys are 192 bits: the master key's first 24 bytes count.
  static constexpr int kKeyBits = 192;

  TAriaConstants FConstants;
  bool FEncode = true;
  std::string FKey;
  TAriaMasterKey FMasterKey{};
};

// Decrypts a meeting chat line: hexadecimal text (conversion stops at the
// first non-hexadecimal character; the bytes after it stay zero), ARIA-192
// under AKey, the stream format, then UTF-16LE text up to its first zero.
// Returns UTF-8.
std::string DecryptAria(const std::string& AKey, std::string_view aSource,
                        const TAriaConstants& aConstants = TAriaConstants::Project());

}  // namespace vorel
