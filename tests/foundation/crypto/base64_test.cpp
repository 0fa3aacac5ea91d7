#include <gtest/gtest.h>

#include <sstream>

#include "foundation/crypto/base64.h"
#include "foundation/crypto/base_x.h"
#include "foundation/crypto/cx_base64.h"
#include "tests/foundation/crypto/crypto_test_util.h"

namespace vorel {
namespace {

using test::Bytes;
using test::Str;

std::string SynStd(const std::string& s, bool pad) {
  return Str(syn_Base64Encode(Bytes(s), pad));
}
std::string SynDecode(const std::string& s) {
  return Str(syn_Base64Decode(Bytes(s)));
}

// RFC 4648 section 10.
TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> v[] = {{"", ""},
                                                   {"f", "Zg=="},
                                                   {"fo", "Zm8="},
                                                   {"foo", "Zm9v"},
                                                   {"foob", "Zm9vYg=="},
                                                   {"fooba", "Zm9vYmE="},
                                                   {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, enc] : v) {
    EXPECT_EQ(SynStd(plain, true), enc);
    EXPECT_EQ(syn_Base64URLEncode(plain, true), enc);
    EXPECT_EQ(Str(syn_Base64URLEncode(Bytes(plain), true)), enc);
    std::string unpadded = enc.substr(0, enc.find('='));
    EXPECT_EQ(SynStd(plain, false), unpadded);
    EXPECT_EQ(SynDecode(enc), plain);
    EXPECT_EQ(syn_Base64URLDecode(enc), plain);
    EXPECT_EQ(Str(syn_Base64URLDecode(Bytes(enc))), plain);
    EXPECT_EQ(Str(DecodeBase64URL(Bytes(enc))), plain);
    EXPECT_EQ(Str(DecodeBase64URL(Bytes(unpadded))), plain);
    std::vector<std::uint8_t> out(enc.size() + 4);
    EXPECT_EQ(FullEncodeBase64(plain.data(), out.data(), plain.size(), 0), enc.size());
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(enc.size())), enc);
    EXPECT_EQ(Str(FullEncodeBase64URL(Bytes(plain), 0)), enc);
    std::u16string wide(plain.begin(), plain.end()), wideEnc(enc.begin(), enc.end());
    EXPECT_EQ(cxBase64::Base64Encode(wide), wideEnc);
    EXPECT_EQ(cxBase64::Base64Decode(wideEnc), wide);
  }
  // The two alphabets differ in the last two characters only.
  const std::string hi = "\xfb\xff\xbf";
  EXPECT_EQ(SynStd(hi, true), "+/+/");
  EXPECT_EQ(syn_Base64URLEncode(hi, true), "-_-_");
  EXPECT_EQ(SynDecode("+/+/"), hi);
  EXPECT_EQ(syn_Base64URLDecode("-_-_"), hi);
  EXPECT_EQ(Str(DecodeBase64URL(Bytes("-_-_"))), hi);
}

TEST(Base64, AgreesWithOpenSslOnRandomBytes) {
  for (const std::size_t n : test::TestLengths(60)) {
    const TBytes m = test::RandomBytes(n);
    std::string expect(4 * ((n + 2) / 3) + 1, '\0');
    expect.resize(static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(expect.data()), m.data(), static_cast<int>(n))));
    ASSERT_EQ(Str(syn_Base64Encode(m, true)), expect);
    ASSERT_EQ(syn_Base64Decode(syn_Base64Encode(m, true)), m);
    ASSERT_EQ(syn_Base64URLDecode(syn_Base64URLEncode(m, true)), m);
    ASSERT_EQ(syn_Base64URLDecode(syn_Base64URLEncode(m, false)).size(), n / 3 * 3);
    ASSERT_EQ(DecodeBase64URL(syn_Base64URLEncode(m, false)), m);
    ASSERT_EQ(FullEncodeBase64URL(m, 0), syn_Base64URLEncode(m, true));
  }
}

// The tolerance the protocols see: the syn_ decoders size the result from
// the group count and stop at the first character outside the alphabet.
TEST(Base64, SynDecodersStopAndSizeByGroups) {
  const std::string four = "\x01\x02\x03\x04";
  EXPECT_EQ(SynStd(four, true), "AQIDBA==");
  EXPECT_EQ(SynStd(four, false), "AQIDBA");
  EXPECT_EQ(SynDecode("AQIDBA"), "");  // not a multiple of 4
  EXPECT_EQ(SynDecode("AQIDBA=="), four);
  EXPECT_EQ(syn_Base64URLDecode("AQIDBA"), "");  // the 8-bit string forms need it too
  EXPECT_EQ(syn_Base64URLDecode("AQIDBA", 6), "");
  // The byte-array URL form ignores a trailing partial group.
  EXPECT_EQ(Str(syn_Base64URLDecode(Bytes("AQIDBA"))), "\x01\x02\x03");
  EXPECT_EQ(Str(syn_Base64URLDecode(Bytes("AQI"))), "");
  // A stop at the third character: one byte from the first two, then zeros
  // up to 3 x groups - 2.
  EXPECT_EQ(SynDecode("QU=AAAAA"), std::string("A\0\0\0", 4));
  // A stop at the fourth: two bytes, 3 x groups - 1 long.
  EXPECT_EQ(SynDecode("QUI=AAAA"), std::string("AB\0\0\0", 5));
  // At the second: the top two bits of the first character as a number.
  EXPECT_EQ(SynDecode("/=AA"), std::string("\x03", 1));
  // At the first: zero.
  EXPECT_EQ(SynDecode("=AAA"), std::string("\0", 1));
  // CR LF after valid text: not a multiple of 4, so nothing.
  EXPECT_EQ(SynDecode("QUJD\r\n"), "");
  // A URL character in the standard decoder stops it like "=".
  EXPECT_EQ(SynDecode("QU-D"), std::string("A", 1));
  EXPECT_TRUE(syn_Base64Decode({}).empty());
  EXPECT_TRUE(syn_Base64URLDecode(nullptr, 4).empty());
}

TEST(BaseX, DecoderSkipsLineBreaksAndStopsOutsideTheAlphabet) {
  const TBytes four = Bytes("\x01\x02\x03\x04");
  EXPECT_EQ(DecodeBase64URL(Bytes("AQIDBA==")), four);
  EXPECT_EQ(DecodeBase64URL(Bytes("AQIDBA")), four);
  EXPECT_EQ(DecodeBase64URL(Bytes("AQ\r\nID\r\nBA")), four);
  // Standard-alphabet text: stops at the first "+" or "/".
  EXPECT_EQ(DecodeBase64URL(Bytes("QUJD+/AA")), Bytes("ABC"));
  EXPECT_EQ(DecodeBase64URL(Bytes("QUJDR/AA")), Bytes("ABC"));
  EXPECT_TRUE(DecodeBase64URL({}).empty());
  // Other alphabets: base 16 (4 bits) and base 2.
  const TBytes hex = Bytes("0123456789ABCDEF");
  EXPECT_EQ(Str(EncodeBaseXString(Bytes("\xAB\x01"), hex, 4, 0, 0)), "AB01");
  EXPECT_EQ(Str(DecodeBaseXString(Bytes("AB01"), hex, 4)), "\xAB\x01");
  EXPECT_EQ(Str(EncodeBaseXString(Bytes("\x05"), Bytes("01"), 1, 0, 0)), "00000101");
  // A bad alphabet encodes and decodes nothing instead of reading past it.
  EXPECT_TRUE(EncodeBaseXString(Bytes("x"), Bytes("01"), 6, 0, 0).empty());
  EXPECT_TRUE(DecodeBaseXString(Bytes("AAAA"), hex, 9).empty());
}

TEST(BaseX, FullQuantumLineBreaksAndSizes) {
  std::vector<std::uint8_t> out(8, 0xEE);
  EXPECT_EQ(FullEncodeBase64("x", out.data(), 0, 0), 0u);
  EXPECT_EQ(out[0], 0xEE);  // nothing written
  EXPECT_EQ(Str(FullEncodeBase64URL(Bytes("\xff"), 0)), "_w==");
  // Line breaks between characters, never after the last one, so the size
  // helper is exact.
  const TBytes m = test::RandomBytes(100);
  const TBytes codes = Bytes("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  for (const int line : {0, 1, 4, 76, 136}) {
    const TBytes enc = EncodeBaseXString(m, codes, 6, 4, line);
    EXPECT_EQ(enc.size(), EncodedBaseXSize(m.size(), 6, 4, line)) << line;
    const std::string s = Str(enc);
    EXPECT_NE(s.substr(s.size() - 2), "\r\n");
    std::string joined;
    for (const char c : s)
      if (c != '\r' && c != '\n') joined.push_back(c);
    EXPECT_EQ(joined, Str(syn_Base64Encode(m, true)));
    if (line == 76) {
      EXPECT_EQ(s.find("\r\n"), 76u);
    }
  }
}

TEST(BaseX, StreamFormEncodesFromThePositionAndHonoursSize) {
  const TBytes m = test::RandomBytes(200000);  // more than three stream buffers
  std::istringstream in(Str(m));
  std::ostringstream out;
  EXPECT_EQ(FullEncodeBase64(in, out, -1, 0), (m.size() + 2) / 3 * 4);
  EXPECT_EQ(out.str(), Str(syn_Base64Encode(m, true)));

  std::istringstream in2("xxfoobarzz");
  in2.seekg(2);
  std::ostringstream out2;
  EXPECT_EQ(FullEncodeBase64(in2, out2, 6, 0), 8u);
  EXPECT_EQ(out2.str(), "Zm9vYmFy");
  std::ostringstream out3;
  EXPECT_EQ(FullEncodeBase64(in2, out3, 0, 0), 0u);

  CodeBaseXSetBufferSize(10);
  EXPECT_EQ(CodeBaseXBufferSize(), kBaseXMinBufferSize);
  CodeBaseXSetBufferSize(100000);
  EXPECT_EQ(CodeBaseXBufferSize(), 100000);
  CodeBaseXSetOrigBufferSize();
  EXPECT_EQ(CodeBaseXBufferSize(), kBaseXMinBufferSize);
}

TEST(CxBase64, LowBytesOnlyAndLenientDecoding) {
  // A character above 255 is encoded by its low byte.
  EXPECT_EQ(cxBase64::Base64Encode(u"\x0141"), u"QQ==");
  EXPECT_EQ(cxBase64::Base64Decode(u"QU\r\nJD"), u"ABC");
  // Bad characters give wrong bytes, not an error, and do not shift the rest.
  const std::u16string bad = cxBase64::Base64Decode(u"!\x4E00!!QUJD");
  EXPECT_EQ(bad.size(), 6u);
  EXPECT_EQ(bad.substr(3), u"ABC");
  EXPECT_EQ(cxBase64::Base64Decode(u"QUJDQQ"), u"ABC");  // short last group dropped
  EXPECT_EQ(cxBase64::Base64Decode(u""), u"");
  const std::u16string bytes = [] {
    std::u16string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char16_t>(i));
    return s;
  }();
  EXPECT_EQ(cxBase64::Base64Decode(cxBase64::Base64Encode(bytes)), bytes);
}

}  // namespace
}  // namespace vorel
