#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "foundation/crypto/aria.h"
#include "foundation/crypto/cx_base64.h"
#include "foundation/text/utf16.h"

namespace vorel {
namespace {

TAriaBlock Block(const std::string& hex) {
  TAriaBlock b{};
  for (size_t i = 0; i < 16; ++i)
    b[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return b;
}

// The master key a key's bytes make: zero-filled, cut at 32 bytes.
TAriaMasterKey MasterOf(const std::string& key) {
  TAriaMasterKey mk{};
  std::copy_n(key.begin(), std::min(key.size(), mk.size()), mk.begin());
  return mk;
}

TAriaBlock Encrypt(const TAriaCrypt& c, const std::string& key, const TAriaBlock& in) {
  TAriaRoundKeys rk;
  const int rounds = c.EncKeySetup(MasterOf(key), rk);
  TAriaBlock out;
  TAriaCrypt::DoCrypt(in, rounds, rk, out);
  return out;
}

TAriaBlock Decrypt(const TAriaCrypt& c, const std::string& key, const TAriaBlock& in) {
  TAriaRoundKeys rk;
  const int rounds = c.DecKeySetup(MasterOf(key), rk);
  TAriaBlock out;
  TAriaCrypt::DoCrypt(in, rounds, rk, out);
  return out;
}

std::string KeyBytes(int n) {
  std::string k;
  for (int i = 0; i < n; ++i) k.push_back(static_cast<char>(i));
  return k;
}

// Keys are 192 bits, as the meeting server's are.
TEST(Aria, StandardConstantsMatchThePublishedVector) {
  const TAriaBlock plain = Block("00112233445566778899aabbccddeeff");
  const TAriaBlock cipher = Block("26449c1805dbe7aa25a468ce263a9e79");
  const TAriaCrypt aria(TAriaConstants::Standard());
  EXPECT_EQ(Encrypt(aria, KeyBytes(24), plain), cipher);
  EXPECT_EQ(Decrypt(aria, KeyBytes(24), cipher), plain);
}

TEST(Aria, AgreesWithOpenSslOnRandomBlocks) {
  std::mt19937 rng(7);
  {
    const EVP_CIPHER* cipher = EVP_aria_192_ecb();
    for (int round = 0; round < 150; ++round) {
      std::string key(24, '\0');
      for (auto& ch : key) ch = static_cast<char>(rng());
      TAriaBlock in;
      for (auto& b : in) b = static_cast<uint8_t>(rng());
      const TAriaCrypt aria(TAriaConstants::Standard());
      unsigned char out[32];
      int len = 0;
      EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
      EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         nullptr);
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      EVP_EncryptUpdate(ctx, out, &len, in.data(), 16);
      EVP_CIPHER_CTX_free(ctx);
      ASSERT_EQ(len, 16);
      TAriaBlock expect;
      std::copy(out, out + 16, expect.begin());
      ASSERT_EQ(Encrypt(aria, key, in), expect);
    }
  }
}

// What a meeting server sends: the chat line as UTF-16LE in the stream format,
// encrypted, in hexadecimal.
std::string ChatLineHex(const std::string& key, const std::string& line) {
  const std::u16string u = Utf8ToUtf16(line);
  std::vector<uint8_t> bytes;
  for (char16_t c : u) {
    bytes.push_back(static_cast<uint8_t>(c & 0xff));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  TAriaCrypt aria;
  aria.SetKey(key);
  std::vector<uint8_t> cipher;
  aria.Crypt(bytes, cipher);
  static const char* kHex = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t b : cipher) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

TEST(Aria, ProjectConstantsDecryptMeetingChatLines) {
  const std::string key = "meetkey12345";  // meeting keys are 12 bytes
  // 6 characters: 4 + 12 bytes, one block.
  const std::string six = ChatLineHex(key, "\xEC\x95\x88\xEB\x85\x95 hi!");
  EXPECT_EQ(six.size(), 32u);
  EXPECT_EQ(DecryptAria(key, six), "\xEC\x95\x88\xEB\x85\x95 hi!");
  // 7 characters: 18 bytes, two blocks; the fill is dropped.
  const std::string seven = ChatLineHex(key, "abcdefg");
  EXPECT_EQ(seven.size(), 64u);
  EXPECT_EQ(DecryptAria(key, seven), "abcdefg");
  // Lower-case hexadecimal works too.
  std::string lower = seven;
  for (auto& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(DecryptAria(key, lower), "abcdefg");
  // The project's constants differ from the standard's.
  std::string other;
  try {
    other = DecryptAria(key, seven, TAriaConstants::Standard());
  } catch (const EReadError&) {
  }
  EXPECT_NE(other, "abcdefg");
}

// A key's bytes fill a zero-filled master key: a key encrypts as the
// same bytes with zeros after them, and a shorter key set after a longer one
// leaves nothing of the longer one behind.
TEST(Aria, KeysFillAZeroFilledMasterKey) {
  const std::vector<uint8_t> plain = {'h', 'e', 'l', 'l', 'o'};
  auto cipherUnder = [&](std::initializer_list<std::string> keys) {
    TAriaCrypt aria;
    for (const std::string& k : keys) aria.SetKey(k);
    std::vector<uint8_t> out;
    aria.Crypt(plain, out);
    return out;
  };
  const auto shortKey = cipherUnder({"0123456789ab"});
  EXPECT_EQ(cipherUnder({"0123456789ab" + std::string(12, '\0')}), shortKey);
  EXPECT_EQ(cipherUnder({"0123456789ab", "0123456789ab"}), shortKey);
  EXPECT_EQ(cipherUnder({std::string(30, 'z'), "0123456789ab"}), shortKey);
  EXPECT_NE(cipherUnder({"0123456789ac"}), shortKey);
  // The 24 bytes of a 192-bit key count; bytes beyond them change nothing.
  EXPECT_NE(cipherUnder({std::string(24, 'k')}), cipherUnder({std::string(23, 'k')}));
  EXPECT_EQ(cipherUnder({std::string(40, 'k')}), cipherUnder({std::string(24, 'k')}));
}

TEST(Aria, BadLinesNeverReadPastTheData) {
  const std::string key = "meetkey12345";
  TAriaCrypt aria;
  aria.SetKey(key);
  // Length 0: no text (the original copied the length field and fill).
  std::vector<uint8_t> cipher;
  aria.Crypt({}, cipher);
  std::string hex;
  for (uint8_t b : cipher) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  EXPECT_EQ(DecryptAria(key, hex), "");
  // A wrong key gives an arbitrary length: either some text or a read error.
  for (const std::string wrong : {"wrongkey0000", "another-key!", "k"}) {
    try {
      (void)DecryptAria(wrong, ChatLineHex(key, "hello"));
    } catch (const EReadError&) {
    }
  }
  // Empty, odd and non-hexadecimal input.
  EXPECT_EQ(DecryptAria(key, ""), "");
  EXPECT_NO_FATAL_FAILURE({
    try {
      (void)DecryptAria(key, "zz" + ChatLineHex(key, "hello"));
      (void)DecryptAria(key, "abc");
    } catch (const EReadError&) {
    }
  });
}

// The text form round-trips any UTF-16 text as the Base64 text of whole
// cipher blocks.
TEST(Aria, TextFormsRoundTrip) {
  TAriaCrypt aria;
  aria.SetKey("meetkey12345");
  const std::u16string texts[] = {u"", u"a", u"\uC548\uB155 hi!", std::u16string(40, u'\xFFFF')};
  for (const std::u16string& text : texts) {
    const std::u16string base64 = aria.Crypt(text);
    EXPECT_EQ(aria.Decrypt(base64), text);
    for (const char16_t c : base64) EXPECT_LT(c, 128);
    EXPECT_EQ(cxBase64::Base64Decode(base64).size() % 16, 0u);
  }
  // A cipher text under another key is no text of ours: other text or a read error.
  const std::u16string cipher = aria.Crypt(u"hello");
  aria.SetKey("another-key!");
  try {
    EXPECT_NE(aria.Decrypt(cipher), u"hello");
  } catch (const EReadError&) {
  }
}

}  // namespace
}  // namespace vorel
