/*
 * Implements the AES-128-CBC and hashing operations as thin public methods over shared helpers in
 * the unnamed namespace. Encryption turns text into bytes, takes key and IV through AES128_init or
 * AES128_InitRandIV, and passes through Encrypt. Decryption undoes the text encoding and reaches
 * DecryptBody by way of DecryptFixed or DecryptInFront, which check the length that DecryptBody
 * relies on. The text hashes convert to ANSI first, and all hashing runs through HashAll. No state
 * is kept between calls, but the order of checks inside a method decides which error text a caller
 * sees.
 */
#include "foundation/crypto/crypto_fmx.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "foundation/crypto/aes_cbc.h"
#include "foundation/crypto/base64.h"
#include "foundation/crypto/md5.h"
#include "foundation/crypto/secure_random.h"
#include "foundation/crypto/sha1.h"
#include "foundation/crypto/sha256.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/text/code_page.h"
#include "foundation/text/utf16.h"

namespace vorel {
namespace {

// Made where the caller fails: the trace names the caller.
[[noreturn]] void Fail(const char* aText, const TSourcePlace& aWhere = TSourcePlace::current()) {
  throw EVorelError(aText, aWhere);
}

// Copies the bytes one to one with no change of encoding, so the caller must already have chosen
// ANSI or UTF-8.
TBytes ToBytes(const std::string& s) {
  return TBytes(s.begin(), s.end());
}
std::string ToString(const TBytes& b) {
  return std::string(b.begin(), b.end());
}

// Decoding UTF-8 never fails: malformed sequences become U+FFFD, as the
// platform's UTF-8 decoding does.
std::string Utf8Text(const TBytes& b) {
  // The trip through UTF-16 does the replacing. Handing the bytes straight through would let
  // malformed sequences into strings that the rest of the program takes for UTF-8.
  return Utf16ToUtf8(
      Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
}

std::string AnsiText(const TBytes& b) {
  return AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Makes a key or IV from text; aError lets the one check report either. The size is counted after
// conversion to ANSI, so sixteen characters of which some take two bytes in the code page are
// refused.
TAESBlock Block16(const std::string& aText, const char* aError) {
  const std::string ansi = Utf8ToAnsi(aText);
  if (ansi.size() != 16) Fail(aError);
  TAESBlock b;
  std::memcpy(b.data(), ansi.data(), 16);
  return b;
}

// PKCS #7 pad, CBC encrypt in one call, and with aIVInFront the IV first.
TBytes Encrypt(const std::uint8_t* p, std::size_t n, const TAESBlock& aKey, const TAESBlock& aIV,
               bool aIVInFront) {
  // The padding is 1 to 16 bytes and never 0, so that decryption can always read its length from
  // the last byte: n = 5 gives 11, n = 16 gives a whole extra block of 16, and n = 0 gives 16.
  const std::size_t pad = 16 - n % 16;
  const std::size_t front = aIVInFront ? 16 : 0;
  // With n = 20 and the IV in front this is 16 + 20 + 12 = 48 bytes.
  TBytes out(front + n + pad);
  if (aIVInFront) std::memcpy(out.data(), aIV.data(), 16);
  // An empty input may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0) std::memcpy(out.data() + front, p, n);
  std::memset(out.data() + front + n, static_cast<int>(pad), pad);
  TAESContext ctx;
  AES_CBC_Init_Encr(aKey.data(), 128, aIV, ctx);
  // Encrypts in place, starting behind the IV, which stays readable for the receiver.
  AES_CBC_Encrypt(out.data() + front, out.data() + front, static_cast<std::int64_t>(n + pad), ctx);
  return out;
}

// CBC decrypt and cut the padding: the last byte p (above 16 is "invalid
// padding"; 0 cuts nothing; the other padding bytes are not examined).
TBytes DecryptBody(const std::uint8_t* p, std::size_t n, const TAESBlock& aKey,
                   const TAESBlock& aIV) {
  // n must be a multiple of 16 and at least 16. Both callers check this; with n = 0 the call to
  // back() below would be undefined.
  TBytes out(n);
  TAESContext ctx;
  AES_CBC_Init_Decr(aKey.data(), 128, aIV, ctx);
  AES_CBC_Decrypt(p, out.data(), static_cast<std::int64_t>(n), ctx);
  const std::uint8_t last = out.back();
  if (last > 16) Fail("invalid padding");
  // This cannot wrap below zero, as n is at least 16 and last at most 16. For example, n = 32 and
  // last = 5 leave 27 bytes, while n = 16 and last = 16 leave none.
  out.resize(n - last);
  return out;
}

TBytes DecryptFixed(const std::uint8_t* p, std::size_t n, const TAESBlock& aKey,
                    const TAESBlock& aIV) {
  if (n == 0 || n % 16 != 0) Fail("Invalid AES block size");
  return DecryptBody(p, n, aKey, aIV);
}

TBytes DecryptInFront(const std::uint8_t* p, std::size_t n, const std::string& aKeyStr) {
  // The smallest valid input is 32 bytes: the IV and one cipher block. The test must come before
  // AES128_GetRandIV, which reads 16 bytes without knowing the length.
  if (n < 32 || n % 16 != 0) Fail("Invalid AES block size");
  TAESBlock key, iv;
  // The IV comes before the key here, the reverse of AES128_init and AES128_InitRandIV. Both have
  // the same type, so the compiler does not notice a swap.
  TVorelCryptoFmx::AES128_GetRandIV(aKeyStr, p, iv, key);
  return DecryptBody(p + 16, n - 16, key, iv);
}

// The first aLen bytes of a; a length outside the array is a bad block size.
std::size_t Bounded(const TBytes& a, std::int64_t aLen) {
  // The sign is tested first because a negative length cast to unsigned would become a huge
  // number. A length equal to the array size is allowed.
  if (aLen < 0 || static_cast<std::uint64_t>(aLen) > a.size()) Fail("Invalid AES block size");
  return static_cast<std::size_t>(aLen);
}

// Text inputs: the text's bytes (ANSI, or UTF-8 where the form says so),
// decoded from Base64 or Base64url, then decrypted with a fixed IV or the IV
// in front. Empty text gives nothing to decrypt (std::nullopt).
std::optional<TBytes> DecodeTextInput(const std::string& aTextBytes, bool aUrl) {
  if (aTextBytes.empty()) return std::nullopt;
  return aUrl ? syn_Base64URLDecode(ToBytes(aTextBytes)) : syn_Base64Decode(ToBytes(aTextBytes));
}

std::optional<TBytes> DecryptFixedText(const std::string& aTextBytes, bool aUrl,
                                       const std::string& aKeyStr, const std::string& aIVStr) {
  TAESBlock key, iv;
  // Key and IV are checked before the text is looked at, so a bad key throws even when the text is
  // empty.
  TVorelCryptoFmx::AES128_init(aKeyStr, aIVStr, key, iv);
  const auto c = DecodeTextInput(aTextBytes, aUrl);
  // Only empty text ends here. Text that is not empty but decodes to zero bytes goes on to
  // DecryptFixed and throws there.
  if (!c) return std::nullopt;
  return DecryptFixed(c->data(), c->size(), key, iv);
}

std::optional<TBytes> DecryptInFrontText(const std::string& aTextBytes, bool aUrl,
                                         const std::string& aKeyStr) {
  // Unlike the fixed-IV form, empty text returns before the key is checked, so a key of the wrong
  // size goes unreported in that case.
  const auto c = DecodeTextInput(aTextBytes, aUrl);
  if (!c) return std::nullopt;
  return DecryptInFront(c->data(), c->size(), aKeyStr);
}

std::string AnsiTextOr(const std::optional<TBytes>& b) {
  return b ? AnsiText(*b) : std::string();
}
std::string Utf8TextOr(const std::optional<TBytes>& b) {
  return b ? Utf8Text(*b) : std::string();
}

std::string EncodeText(const TBytes& aCipher, bool aUrl) {
  return ToString(aUrl ? syn_Base64URLEncode(aCipher, true) : syn_Base64Encode(aCipher, true));
}

// False for empty plain bytes: the text forms then give the empty text.
bool EncryptFixedText(const std::string& aPlainBytes, const std::string& aKeyStr,
                      const std::string& aIVStr, TBytes& aCipher) {
  TAESBlock key, iv;
  TVorelCryptoFmx::AES128_init(aKeyStr, aIVStr, key, iv);
  // This test follows AES128_init so that wrong key or IV sizes are reported for empty text too.
  // aCipher is left as it was.
  if (aPlainBytes.empty()) return false;
  aCipher = Encrypt(reinterpret_cast<const std::uint8_t*>(aPlainBytes.data()), aPlainBytes.size(),
                    key, iv, false);
  return true;
}

std::string EncryptRandomUrl(const std::string& aPlainBytes, const std::string& aKeyStr) {
  TAESBlock key, iv;
  // Checks the key and draws a fresh IV for each call, so encrypting the same text twice normally
  // gives different results.
  TVorelCryptoFmx::AES128_InitRandIV(aKeyStr, key, iv);
  if (aPlainBytes.empty()) return {};
  return EncodeText(Encrypt(reinterpret_cast<const std::uint8_t*>(aPlainBytes.data()),
                            aPlainBytes.size(), key, iv, true),
                    true);
}

// Hashes any length through the 32-bit update.
template <typename Digest>
Digest HashAll(void (*aInit)(THashContext&),
               void (*aUpdate)(THashContext&, const void*, std::int32_t),
               void (*aFinal)(THashContext&, Digest&), const void* p, std::size_t n) {
  THashContext c;
  aInit(c);
  const auto* b = static_cast<const std::uint8_t*>(p);
  while (n > 0) {
    // A step of 2^30 bytes fits the signed 32-bit length of the update functions. An input of 2.5
    // x 2^30 bytes takes three updates; an empty one takes none and gives the digest of the empty
    // message.
    const std::size_t step = std::min<std::size_t>(n, std::size_t{1} << 30);
    aUpdate(c, b, static_cast<std::int32_t>(step));
    b += step;
    n -= step;
  }
  Digest d;
  aFinal(c, d);
  return d;
}

TSHA1Digest Sha1Of(const std::string& aText) {
  const std::string a = Utf8ToAnsi(aText);
  return HashAll<TSHA1Digest>(&SHA1Init, &SHA1UpdateXL, &SHA1Final, a.data(), a.size());
}

TSHA256Digest Sha256Of(const void* p, std::size_t n) {
  return HashAll<TSHA256Digest>(&SHA256Init, &SHA256UpdateXL, &SHA256Final, p, n);
}

TSHA256Digest Sha256Of(const std::string& aText) {
  const std::string a = Utf8ToAnsi(aText);
  // Pointer and size select the overload for raw bytes, so the text is converted to ANSI just
  // once.
  return Sha256Of(a.data(), a.size());
}

TMD5Digest Md5Of(const std::string& aText) {
  const std::string a = Utf8ToAnsi(aText);
  return HashAll<TMD5Digest>(&MD5Init, &MD5UpdateXL, &MD5Final, a.data(), a.size());
}

template <std::size_t N>
TBytes Bytes(const std::array<std::uint8_t, N>& d) {
  return TBytes(d.begin(), d.end());
}

// Writes the high four bits of each byte first, so 0xAF becomes "AF" and N bytes become 2N
// characters. aDigits must hold 16 digits; it sets the letter case.
template <std::size_t N>
std::string Hex(const std::array<std::uint8_t, N>& d, const char* aDigits) {
  std::string s;
  s.reserve(2 * N);
  for (const std::uint8_t b : d) {
    s.push_back(aDigits[b >> 4]);
    s.push_back(aDigits[b & 15]);
  }
  return s;
}

}  // namespace

// ---- Encryption ----

std::string TVorelCryptoFmx::AES128CBC_EncryptUrl(const std::string& aPlainStr,
                                                  const std::string& aKeyStr,
                                                  const std::string& aIVStr) {
  TBytes cipher;
  if (!EncryptFixedText(Utf8ToAnsi(aPlainStr), aKeyStr, aIVStr, cipher)) return {};
  return EncodeText(cipher, true);
}

std::string TVorelCryptoFmx::AES128CBC_EncryptUrl(const std::string& aPlainStr,
                                                  const std::string& aKeyStr) {
  return EncryptRandomUrl(Utf8ToAnsi(aPlainStr), aKeyStr);
}

std::string TVorelCryptoFmx::AES128CBC_EncryptUrlUTF8(const std::string& aPlainStr,
                                                      const std::string& aKeyStr) {
  // The text is already UTF-8 and goes in unconverted, so characters that the ANSI code page lacks
  // survive. The result has to be read with AES128CBC_DecryptUrlUTF8.
  return EncryptRandomUrl(aPlainStr, aKeyStr);
}

TBytes TVorelCryptoFmx::AES128CBC_EncryptNonBase64(const TBytes& aPlainStr,
                                                   const std::string& aKeyStr,
                                                   const std::string& aIVStr) {
  TAESBlock key, iv;
  AES128_init(aKeyStr, aIVStr, key, iv);
  // There is no test for empty input as in the text forms: an empty array gives one block of
  // padding, 16 bytes here and 32 in the form that puts the IV in front.
  return Encrypt(aPlainStr.data(), aPlainStr.size(), key, iv, false);
}

TBytes TVorelCryptoFmx::AES128CBC_EncryptNonBase64(const TBytes& aPlainStr,
                                                   const std::string& aKeyStr) {
  TAESBlock key, iv;
  AES128_InitRandIV(aKeyStr, key, iv);
  return Encrypt(aPlainStr.data(), aPlainStr.size(), key, iv, true);
}

// ---- Decryption ----

TBytes TVorelCryptoFmx::AES128CBC_DecryptNonBase64(const TBytes& aEncStr,
                                                   const std::string& aKeyStr) {
  return DecryptInFront(aEncStr.data(), aEncStr.size(), aKeyStr);
}

TBytes TVorelCryptoFmx::AES128CBC_DecryptNonBase64(const TBytes& aEncStr, std::int64_t aLen,
                                                   const std::string& aKeyStr) {
  // Bounded only keeps aLen inside the array; DecryptInFront then judges the length itself. With a
  // 48-byte array, aLen = 40 passes the first check and fails the second.
  return DecryptInFront(aEncStr.data(), Bounded(aEncStr, aLen), aKeyStr);
}

std::string TVorelCryptoFmx::AES128CBC_DecryptUrl(const std::string& aEncStr,
                                                  const std::string& aKeyStr,
                                                  const std::string& aIVStr) {
  return AnsiTextOr(DecryptFixedText(Utf8ToAnsi(aEncStr), true, aKeyStr, aIVStr));
}

std::string TVorelCryptoFmx::AES128CBC_DecryptUrl(const std::string& aEncStr,
                                                  const std::string& aKeyStr) {
  return AnsiTextOr(DecryptInFrontText(Utf8ToAnsi(aEncStr), true, aKeyStr));
}

std::string TVorelCryptoFmx::AES128CBC_DecryptUrlUTF8(const std::string& aEncStr,
                                                      const std::string& aKeyStr) {
  // The cipher text is still converted through ANSI; only the decrypted bytes are read as UTF-8.
  return Utf8TextOr(DecryptInFrontText(Utf8ToAnsi(aEncStr), true, aKeyStr));
}

std::string TVorelCryptoFmx::AES128CBC_DecryptUrl(const TBytes& aEncBytes, std::int64_t aLen,
                                                  const std::string& aKeyStr,
                                                  const std::string& aIVStr,
                                                  const std::string& aEncoding) {
  TAESBlock key, iv;
  AES128_init(aKeyStr, aIVStr, key, iv);
  const std::size_t n = Bounded(aEncBytes, aLen);
  const TBytes c = syn_Base64URLDecode(
      TBytes(aEncBytes.begin(), aEncBytes.begin() + static_cast<std::ptrdiff_t>(n)));
  // Input that decodes to nothing throws "Invalid AES block size" here, whereas the forms that
  // take a string return empty text for empty text.
  const TBytes plain = DecryptFixed(c.data(), c.size(), key, iv);
  // Only these three spellings take the UTF-8 path. The comparison is case-sensitive, so any other
  // name goes to CodePageToUtf8 as it stands.
  if (aEncoding == "UTF-8" || aEncoding == "UTF8" || aEncoding == "utf-8") return Utf8Text(plain);
  return CodePageToUtf8(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()),
                        aEncoding);
}

std::string TVorelCryptoFmx::AES128CBC_DecryptUrl(const TBytes& aEncBytes, std::int64_t aLen,
                                                  const std::string& aKeyStr,
                                                  const std::string& aIVStr) {
  return AES128CBC_DecryptUrl(aEncBytes, aLen, aKeyStr, aIVStr, AnsiCodePage());
}

TBytes TVorelCryptoFmx::AES128CBC_DecryptUrl(const TBytes& aEncBytes, const std::string& aKeyStr,
                                             const std::string& aIVStr) {
  TAESBlock key, iv;
  AES128_init(aKeyStr, aIVStr, key, iv);
  const TBytes c = syn_Base64URLDecode(aEncBytes);
  // Returns the plain bytes without decoding them as text, for callers that do that themselves or
  // hold binary data.
  return DecryptFixed(c.data(), c.size(), key, iv);
}

// ---- Supporting operations ----

void TVorelCryptoFmx::AES128_init(const std::string& aKeyStr, const std::string& aIVStr,
                                  TAESBlock& aKey, TAESBlock& aIV) {
  // The key comes first, so when both texts are wrong the key error is the one reported. If only
  // the IV fails, aKey has already been overwritten.
  aKey = Block16(aKeyStr, "Invalid AES-Key size");
  aIV = Block16(aIVStr, "Invalid AES-IV size");
}

void TVorelCryptoFmx::AES128_InitRandIV(const std::string& aKeyStr, TAESBlock& aKey,
                                        TAESBlock& aIV) {
  aKey = Block16(aKeyStr, "Invalid AES-Key size");
  // The seed is 16 hexadecimal digits and so covers few of the possible byte values. Encrypting it
  // as a single block under the key gives an IV whose bytes are no longer limited to those digits.
  const TAESBlock seed = GetRandomIVBytesForAES128Fmx();
  TAESContext ctx;
  AES_Init_Encr(aKey.data(), 128, ctx);
  AES_Encrypt(ctx, seed, aIV);
}

void TVorelCryptoFmx::AES128_GetRandIV(const std::string& aKeyStr, const std::uint8_t* aEncBytes,
                                       TAESBlock& aIV, TAESBlock& aKey) {
  aKey = Block16(aKeyStr, "Invalid AES-Key size");
  std::memcpy(aIV.data(), aEncBytes, 16);
}

TAESBlock TVorelCryptoFmx::GetRandomIVBytesForAES128Fmx() {
  std::array<std::uint8_t, 8> raw;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::uint32_t v = SecureRandomBelow(2147483647u);  // 0 to 2147483646
    // Lowest byte first: v = 258 (0x102) gives the bytes 02 01 00 00 and thus the text "02010000".
    for (std::size_t k = 0; k < 4; ++k) raw[4 * i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  const std::string hex = Hex(raw, "0123456789ABCDEF");
  TAESBlock b;
  // The 8 raw bytes give exactly 16 digits, which fill the block with no terminator.
  std::memcpy(b.data(), hex.data(), 16);
  return b;
}

std::string TVorelCryptoFmx::GetRandomBase64String(int aLen) {
  if (aLen <= 0) return {};
  // 32 random bytes per piece: the text is as strong as its length allows
  // (a 16-character key holds 96 bits), which 4 bytes per piece were not.
  const int pieces = aLen / 32 + (aLen % 32 != 0 ? 1 : 0);
  std::string out;
  out.reserve(static_cast<std::size_t>(pieces) * 44);
  for (int i = 0; i < pieces; ++i) {
    TBytes seed(32);
    SecureRandomBytes(seed.data(), seed.size());
    out += SHA256_hashbase64url(seed);
  }
  // Each piece has 44 characters but is counted as 32, so the text is never shorter than aLen and
  // this only cuts. aLen = 16 makes one piece and keeps 16 of 44; aLen = 50 makes two and keeps 50
  // of 88.
  out.resize(static_cast<std::size_t>(aLen));
  return out;
}

// ---- Hashes ----

TBytes TVorelCryptoFmx::SHA1_hash(const std::string& aText) {
  return Bytes(Sha1Of(aText));
}

std::string TVorelCryptoFmx::SHA1_hashbase64(const std::string& aText) {
  // The 20 digest bytes become 28 characters, the last of them "=".
  return EncodeText(Bytes(Sha1Of(aText)), false);
}

std::string TVorelCryptoFmx::SHA1_toString(const std::string& aText) {
  return Hex(Sha1Of(aText), "0123456789abcdef");
}

std::string TVorelCryptoFmx::SHA256_hashbase64(const std::string& aText) {
  return EncodeText(Bytes(Sha256Of(aText)), false);
}

std::string TVorelCryptoFmx::SHA256_hashbase64url(const std::string& aText) {
  return EncodeText(Bytes(Sha256Of(aText)), true);
}

std::string TVorelCryptoFmx::SHA256_hashbase64url(const TBytes& aBytes) {
  // Hashes the bytes as given, without the ANSI step of the text overload. GetRandomBase64String
  // needs this, since a code-page conversion could alter its random bytes.
  return EncodeText(Bytes(Sha256Of(aBytes.data(), aBytes.size())), true);
}

std::string TVorelCryptoFmx::MD5_toString(const std::string& aText) {
  return Hex(Md5Of(aText), "0123456789abcdef");
}

}  // namespace vorel
