#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "foundation/system/deploy_settings.h"
#include "foundation/text/code_page.h"
#include "foundation/text/utf16.h"

namespace vorel {
namespace {

TEST(CodePage, Cp949RoundTripAndMissingCharacters) {
  ASSERT_EQ(AnsiCodePage(), "CP949");
  // "한글" is two double-byte characters in CP949.
  EXPECT_EQ(Utf8ToAnsi("\xED\x95\x9C\xEA\xB8\x80"), "\xC7\xD1\xB1\xDB");
  EXPECT_EQ(AnsiToUtf8("\xC7\xD1\xB1\xDB"), "\xED\x95\x9C\xEA\xB8\x80");
  // An emoji and a Thai letter are not in CP949: each becomes one '?'.
  EXPECT_EQ(Utf8ToAnsi("a\xF0\x9F\x98\x80"
                       "b\xE0\xB8\x81"
                       "c"),
            "a?b?c");
  // Malformed UTF-8 and a truncated lead byte.
  EXPECT_EQ(Utf8ToAnsi("x\xFFy\xED\x95"), "x?y?");
  EXPECT_EQ(AnsiToUtf8("ok\xC7"), "ok?");
  EXPECT_EQ(Utf8ToAnsi(""), "");
  EXPECT_THROW(SetAnsiCodePage("NO-SUCH-PAGE"), std::invalid_argument);
  EXPECT_EQ(AnsiCodePage(), "CP949");
}

// What iconv itself makes of the text (no replacement: ASCII only).
std::string Iconv(const std::string& aText, const char* aTo, const char* aFrom) {
  iconv_t cd = iconv_open(aTo, aFrom);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no converter>";
  std::string out(aText.size() * 4, '\0');
  char* src = const_cast<char*>(aText.data());
  char* dst = out.data();
  size_t srcLeft = aText.size(), dstLeft = out.size();
  const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || srcLeft != 0) return "<failed>";
  out.resize(out.size() - dstLeft);
  return out;
}

// ASCII text is copied without a converter between the code pages that
// keep ASCII as it is: the bytes must be those iconv gives, both ways, for
// every ASCII character; text beyond ASCII and unknown code pages still go
// to iconv.
TEST(CodePage, AsciiTextConvertsAsIconvDoes) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
  for (const char* page :
       {"CP949", "cp949", "UHC", "EUC-KR", "CP1252", "ISO-8859-1", "LATIN1", "US-ASCII"}) {
    EXPECT_EQ(Utf8ToCodePage(ascii, page), Iconv(ascii, page, "UTF-8")) << page;
    EXPECT_EQ(CodePageToUtf8(ascii, page), Iconv(ascii, "UTF-8", page)) << page;
  }
  EXPECT_EQ(Utf8ToAnsi(ascii), ascii);
  EXPECT_EQ(AnsiToUtf8(ascii), ascii);
  EXPECT_EQ(Utf8ToCodePage("a\xED\x95\x9C", "cp949"), "a\xC7\xD1");
  EXPECT_EQ(CodePageToUtf8("a\xC7\xD1", "UHC"), "a\xED\x95\x9C");
  EXPECT_THROW(Utf8ToCodePage("abc", "NO-SUCH-PAGE"), std::invalid_argument);
  EXPECT_THROW(CodePageToUtf8("abc", "NO-SUCH-PAGE"), std::invalid_argument);
}

TEST(Utf16, LengthsAndCutsCountCodeUnits) {
  const std::string text = "a\xED\x95\x9C\xF0\x9F\x98\x80z";  // a, 한, 😀 (a pair), z
  EXPECT_EQ(Utf16Length(text), 5u);
  EXPECT_EQ(Utf8ToUtf16(text).size(), 5u);
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  EXPECT_EQ(Utf16Left(text, 2), "a\xED\x95\x9C");
  EXPECT_EQ(Utf16Left(text, 3), "a\xED\x95\x9C");  // never half a pair
  EXPECT_EQ(Utf16Left(text, 4), "a\xED\x95\x9C\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf16Left(text, 99), text);
  EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");                  // lone surrogate
  EXPECT_EQ(Utf8ToUtf16("\xC0\x80"), std::u16string(u"\xFFFD\xFFFD"));  // overlong NUL
}

TEST(DeploySettings, FileOverridesDefaults) {
  const auto path = std::filesystem::temp_directory_path() / "vorel_deploy_test.ini";
  {
    std::ofstream f(path);
    f << "; comment\n[template]\nKey = abc\n[other]\nKey=zzz\n";
  }
  ReloadDeploySettings(path.string());
  EXPECT_EQ(DeploySetting("template", "Key", "def"), "abc");
  EXPECT_EQ(DeploySetting("template", "IV", "def"), "def");
  EXPECT_EQ(DeploySetting("other", "Key", ""), "zzz");
  std::filesystem::remove(path);
  ReloadDeploySettings(path.string());
  EXPECT_EQ(DeploySetting("template", "Key", "def"), "def");
}

}  // namespace
}  // namespace vorel
