#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "foundation/text/code_page.h"
#include "foundation/system/deploy_settings.h"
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
