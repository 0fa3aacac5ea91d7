// The telephony line layer: Base64, the scrambler and the event-line
// classifier, table-driven.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "telephony/base64.h"
#include "telephony/parse.h"
#include "telephony/scramble.h"

namespace halvex {
namespace {

struct TB64Case {
  std::string clear;
  std::string encoded;
};

TEST(Base64, EncodesAndDecodesPublishedVectors) {
  const TB64Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"abc", "YWJj"},
      {"ab", "YWI="},
      {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.clear), c.encoded) << c.encoded;
    EXPECT_EQ(Base64Decode(c.encoded), c.clear) << c.encoded;
  }
}

TEST(Base64, DecoderSkipsStrayCharactersAndNeverReadsPastTheText) {
  const TB64Case cases[] = {
      {"foobar", "Zm9v\r\nYmFy"},  // line breaks inside
      {"foobar", " Zm 9v\tYm Fy "},
      {"foobar", "Zm9v*YmFy!"},        // characters outside the alphabet
      {"foob", "Zm9vYg"},              // unpadded last group of two
      {"fooba", "Zm9vYmE"},            // unpadded last group of three
      {"foo", "Zm9vY"},                // a lone leftover character gives nothing
      {std::string(1, '\0'), "===="},  // the padding rule read literally
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.encoded), c.clear) << c.encoded;
}

TEST(Scramble, KnownVectorWithTheDefaultKeyTable) {
  // "abc" -> "YWJj" -> Y-3 W-7 J-1 j-9 = "VPIa" -> "VlBJYQ==".
  EXPECT_EQ(ScrambleText("abc"), "VlBJYQ==");
  std::string clear;
  EXPECT_TRUE(UnscrambleText("VlBJYQ==", clear));
  EXPECT_EQ(clear, "abc");
}

TEST(Scramble, EmptyTextGivesEmptyText) {
  EXPECT_EQ(ScrambleText(""), "");
  std::string clear = "x";
  EXPECT_TRUE(UnscrambleText("", clear));
  EXPECT_EQ(clear, "");
}

TEST(Scramble, RoundTripsRandomTextsOfEveryLengthAndKeyTable) {
  std::mt19937 rng(12);
  std::uniform_int_distribution<int> byte(1, 255), digit(1, 9);
  // Up to 558 bytes fit the server's fixed buffers; the longer ones check that
  // our buffers grow with the text.
  for (std::size_t len : {1u, 2u, 3u, 9u, 10u, 11u, 100u, 557u, 558u, 1500u, 3000u}) {
    TKeyTable keys;
    for (auto& k : keys) k = static_cast<std::uint8_t>(digit(rng));
    std::string text;
    for (std::size_t i = 0; i < len; ++i) text += static_cast<char>(byte(rng));
    std::string scrambled = ScrambleText(text, keys);
    EXPECT_EQ(scrambled.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
    std::string clear;
    EXPECT_TRUE(UnscrambleText(scrambled, clear, keys)) << len;
    EXPECT_EQ(clear, text) << len;
  }
}

TEST(Scramble, TextEndsAtItsFirstZeroByte) {
  EXPECT_EQ(ScrambleText(std::string("ab\0cd", 5)), ScrambleText("ab"));
}

TEST(Scramble, ReportsTextsThatWereNotScrambled) {
  std::string clear;
  EXPECT_FALSE(UnscrambleText("CHECK SERVER", clear));
  EXPECT_FALSE(UnscrambleText("RINGEVENT|1|200|", clear));
  EXPECT_FALSE(UnscrambleText("VlBJYQ=", clear));  // a group cut short
  EXPECT_FALSE(UnscrambleText(Base64Encode(std::string(5, '\0')), clear));
  // A whole received line of noise: a reading comes back, nothing overflows.
  EXPECT_FALSE(UnscrambleText(std::string(2047, 'A'), clear));
}

struct TParseCase {
  const char* line;
  int code;
};

TEST(CParse, ClassifiesEveryKeywordAndTheEdgeForms) {
  const TParseCase cases[] = {
      {"MEMBERLIST|a|b", 100},
      {"MEMBEROUT|a|b", 101},
      {"MEMBERSTAUS|a|b", 102},
      {"MEMBERSTATUS|a|b", 0},  // the server's spelling only
      {"AGENTLIST|a|b", 103},
      {"CALLERINFO|a|b", 201},
      {"CALLLIST|a|b", 202},
      {"CALLOUT|a|b", 203},
      {"CALLSTATUS|a|b", 204},
      {"CHANNELLIST|a|b", 301},
      {"CHANNELOUT|a|b", 302},
      {"CHANNELSTATUS|a|b", 303},
      {"QUEUESTATUS|a|b", 401},
      {"QUEUELIST|a|b", 402},
      {"RINGEVENT|7|200|", 501},
      {"PEERENTRYEVENT|a|b", 601},
      {"PEERSTATUSEVENT|a|b", 602},
      {"PEERINFO|a|b", 603},
      {"LOGINRESULT|a|b", 700},
      {"CMDRESULT|a|b", 1},
      {"RINGEVENT|7", 0},
      {"ringevent|a|b", 0},
      {"RINGEVENT||", 501},
      {"|RINGEVENT|", 0},
      {"RESULT:OK done", 901},
      {"RESULT:", 901},
      {"XRESULT:OK", 0},
      {"RESULT:OK||", 0},
      {"RESULT:OK|", 0},
      {"", 0},
      {"Bye.", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CParse::ParseEventCode(c.line), c.code) << c.line;
}

}  // namespace
}  // namespace halvex
