// The quick JSON reader gives exactly what the general parser gives: the
// same values of the same types in the same order, and a failure where it
// fails.
#include "comm/transport/json_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/text/json_depth.h"

namespace talk {
namespace {

// Equal values of equal types, members in the same order (operator== would
// call 5 and 5u, or reordered objects, equal).
bool SameJson(const TJson& a, const TJson& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    auto ib = b.items().begin();
    for (const auto& [key, value] : a.items()) {
      if (key != ib.key() || !SameJson(value, ib.value())) return false;
      ++ib;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!SameJson(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

void ExpectAsGeneral(const std::string& text) {
  const TJson general = TJson::parse(text, nullptr, false);
  const TJson quick = ReadJson(text);
  ASSERT_EQ(general.is_discarded(), quick.is_discarded()) << text;
  if (!general.is_discarded()) {
    EXPECT_TRUE(SameJson(general, quick)) << text;
  }
}

TEST(JsonReader, AgreesWithTheGeneralParser) {
  const std::vector<std::string> cases = {
      // What stored messages look like.
      R"({"mcmd":"imsg","id":"M-1","from":"AB12#kim@x.com","to":"CD34#lee@x.com","ver":2,)"
      R"("scmd":"wr","type":"TXT","body":"안녕하세요 \"따옴표\" \\ / \n\t","rcnt":1,)"
      R"("date":"2026-12-14 10:00:00.123","list":[1,-2,0,true,false,null,{"a":[]}]})",
      R"({})",
      R"([])",
      R"(  {"a" : 1 , "b" : [ ] }  )",
      "\t\r\n{\"x\":\"\"}\n",
      // Numbers at their edges, and what the quick path leaves to the parser.
      R"({"n":18446744073709551615})",
      R"({"n":18446744073709551616})",
      R"({"n":-9223372036854775808})",
      R"({"n":-9223372036854775809})",
      R"({"n":-0})",
      R"({"n":0})",
      R"({"n":1.5})",
      R"({"n":-2e3})",
      R"({"n":1E+2})",
      R"({"n":01})",
      R"({"n":-})",
      R"({"n":+1})",
      R"({"n":.5})",
      R"({"n":1.})",
      // Escapes.
      R"({"s":"\u00e9\ud83d\ude00"})",
      R"({"s":"\ud83d"})",
      R"({"s":"\x"})",
      R"({"s":"\/"})",
      // Duplicate keys keep their first place and take the last value.
      R"({"a":1,"b":2,"a":3})",
      // Malformed.
      "",
      " ",
      "{",
      "}",
      R"({"a":1,})",
      R"({"a" 1})",
      R"({a:1})",
      R"([1,])",
      R"({"a":tru})",
      R"({"a":nul})",
      R"({"a":1}x)",
      R"({"a":1} {})",
      "{\"a\":\"\x01\"}",
      "\"unterminated",
      // Top-level values.
      "true",
      "null",
      "12",
      "\"text\"",
      "[1,[2,[3]]]",
      // UTF-8 at the edges of validity.
      "{\"s\":"
      "\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"}",
      "{\"s\":\"\xC0\xAF\"}",
      "{\"s\":\"\xE0\x80\xAF\"}",
      "{\"s\":\"\xED\xA0\x80\"}",
      "{\"s\":\"\xF4\x90\x80\x80\"}",
      "{\"s\":\"\xF5\x80\x80\x80\"}",
      "{\"s\":\"\x80\"}",
      "{\"s\":\"\xE2\x82\"}",
      "{\"s\":\"\x7F\"}",
      // A byte-order mark.
      "\xEF\xBB\xBF{\"a\":1}",
      // Deeper than the quick path goes.
      std::string(100, '[') + std::string(100, ']'),
  };
  for (const std::string& text : cases) ExpectAsGeneral(text);
}

// Past the program's depth bound the text is refused, before the general
// parser builds anything; at the bound it is read as the parser reads it.
TEST(JsonReader, RefusesTextNestedPastTheBound) {
  for (const std::size_t depth :
       {vorel::kJsonDepthBound, vorel::kJsonDepthBound + 1, std::size_t{200000}}) {
    const std::string text =
        "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    EXPECT_EQ(ReadJson(text).is_discarded(), depth > vorel::kJsonDepthBound) << depth;
    EXPECT_EQ(ReadJsonObject(text).has_value(), depth <= vorel::kJsonDepthBound) << depth;
  }
}

TEST(JsonReader, ObjectOnlyForObjects) {
  EXPECT_TRUE(ReadJsonObject(R"({"a":1})").has_value());
  EXPECT_FALSE(ReadJsonObject("[1]").has_value());
  EXPECT_FALSE(ReadJsonObject("{").has_value());
  EXPECT_FALSE(ReadJsonObject("").has_value());
}

// Cuts and byte changes of real-looking messages, each read both ways.
TEST(JsonReader, AgreesOnDamagedMessages) {
  const std::string base =
      R"({"mcmd":"imsg","id":"M-77","from":"AB12#kim@x.com","ver":2,"seq":123456789,)"
      R"("body":"회의는 3시에 \"본관\"에서","neg":-42,"list":[{"t":"CD34"},null]})";
  std::mt19937 rng(7);
  const std::string alphabet = "{}[]\":,\\ -0123456789.eEtrufalsn\x80\xC2\xED\xF4\x01";
  for (int round = 0; round < 4000; ++round) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0:
          text.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = alphabet[rng() % alphabet.size()];
      }
    }
    ExpectAsGeneral(text);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace talk
