// The RSA key pair of the secret-room key exchange.
//
// A member who asks for a room's key sends its public key as decimal text and
// a signature over its talk id and the room id; the member who answers checks
// the signature with exponent 65537 and returns the room key encrypted with
// that public key. The text scheme is textbook RSA over bit strings: the text's
// bits, marked at the front with "111", are cut into blocks one bit shorter
// than the modulus, and each encrypted block is written in exactly as many
// bits as the modulus has. Signatures are textbook RSA over the raw SHA-1
// digest. Peers exchange these texts as they are, so the forms (and the
// 512-bit key size) are fixed.
#pragma once

#include <string>

#include "foundation/crypto/fgint.h"
#include "foundation/text/bytes.h"

namespace vorel {

enum ERSAKeyBits { rsakb_256, rsakb_512, rsakb_1024, rsakb_maxcount };
inline constexpr int _CSTRSA_KeyBits[rsakb_maxcount] = {256, 512, 1024};

class TVorelRSA {
 public:
  TVorelRSA() = default;

  // Makes p, q, n, e, d, dp and dq for KeyBits().
  void GenerateKey();

  // Ciphertext in the 64-character alphabet (aBase64) or one character per
  // byte. Throws std::logic_error without a modulus and exponent.
  std::string EncryptString(const std::string& aPlainText, bool aBase64) const;
  // Under a wrong key this returns whatever the bits give; it never fails for
  // bad text. Throws std::logic_error without a private key.
  std::string DecryptString(const std::string& aEncText, bool aBase64) const;
  // aSignatureBase64URL receives Base64url text with "=" padding.
  void Sign(const std::string& aPlainText, std::string& aSignatureBase64URL) const;
  [[nodiscard]] bool Verify(const std::string& aPlainText,
                            const std::string& aSignatureBase64URL) const;

  static int GetRandomCount(int aKeyBits) { return aKeyBits / 64; }

  std::string PublicKey() const;
  // Throws EConvertError for empty text or a non-digit.
  void SetPublicKey(const std::string& aDecimal);
  std::string PublicKeyHexa() const { return _n.ToHexaString(); }
  void SetPublicKeyHexa(const std::string& aHex) { _n.FromHexaString(aHex); }
  std::string PrivateKey() const;
  std::string PrivateKeyHexa() const { return _d.ToHexaString(); }
  void SetPublicExponent(const std::string& aDecimal);
  ERSAKeyBits KeyBits() const { return FKeyBits; }
  void SetKeyBits(ERSAKeyBits aBits) { FKeyBits = aBits; }

 private:
  // c^d mod n, or by the Chinese remainder theorem when d is absent.
  TFGInt PrivateOp(const TFGInt& c) const;

  TFGInt _n, _d, _e, _dp, _dq, _p, _q;
  ERSAKeyBits FKeyBits = rsakb_512;
};

// The signing and verifying cores.
void RSASign(const TBytes& aMessage, const TFGInt& d, const TFGInt& n, const TFGInt& dp,
             const TFGInt& dq, const TFGInt& p, const TFGInt& q, TBytes& aSignature);
void RSAVerify(const TBytes& aMessage, const TBytes& aSignature, const TFGInt& e, const TFGInt& n,
               bool& aValid);

}  // namespace vorel
