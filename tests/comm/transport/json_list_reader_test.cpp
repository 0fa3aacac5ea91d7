// The list reader against the general parser: the same members and elements
// for texts cut at every place; malformed texts refused; an element above
// its bound handed over as its small members.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "comm/transport/json_list_reader.h"

namespace talk {
namespace {

struct TRead {
  bool Ok = false;
  TJson Members;
  std::vector<TJson> Items;
  std::vector<std::pair<TJson, uint64_t>> Oversized;
  std::string Error;
};

TRead Read(const std::string& aText, size_t aCut, TJsonListReader::TLimits aLimits = {}) {
  TRead r;
  TJsonListReader reader(
      "msglist", aLimits,
      [&](std::string_view t) {
        r.Items.push_back(TJson::parse(t.begin(), t.end(), nullptr, false));
        return true;
      },
      [&](TJson aKept, uint64_t aBytes) {
        r.Oversized.emplace_back(std::move(aKept), aBytes);
        return true;
      });
  bool ok = true;
  for (size_t at = 0; ok && at < aText.size(); at += aCut)
    ok = reader.Feed(std::string_view(aText).substr(at, aCut));
  r.Ok = ok && reader.Finish();
  r.Members = reader.Members();
  r.Error = reader.Error();
  return r;
}

TEST(JsonListReader, WellFormedTextsGiveWhatTheParserGivesWhereverCut) {
  using namespace std::string_literals;
  const std::string texts[] = {
      R"({"result":0,"seq":12,"moremsg":true,"msglist":[{"id":"a","body":"x"},{"id":"b"}]})",
      R"({"msglist":[],"result":0})",
      R"( {"msglist" : [ 1 , "two" , [3,{"x":"]"}] , {"q":"\"}{[,"} , null ] , "result" : 2 } )",
      "\xEF\xBB\xBF{\"result\":0,\"msglist\":[{\"a\":{\"b\":[1,2,{}]}}]}",
      R"({"result":0,"msglist":"not a list","seq":-1})",
      R"({"result":0,"nested":{"msglist":[1,2]},"list":[{"msglist":[]}]})",
      R"({})",
      R"({"msglist":[{"id":"\u00e9\\","k":"\ud83d\ude00"}],"result":0,"result":1})",
      // Zero padding: a NUL byte after the object ends the text.
      "{\"result\":0,\"msglist\":[1]}\0\0 junk \"["s,
  };
  for (const std::string& text : texts) {
    const TJson whole = TJson::parse(text);
    TJson expectMembers = whole;
    std::vector<TJson> expectItems;
    if (whole.contains("msglist") && whole["msglist"].is_array()) {
      for (const TJson& e : whole["msglist"]) expectItems.push_back(e);
      expectMembers.erase("msglist");
    }
    for (size_t cut = 1; cut <= text.size(); ++cut) {
      SCOPED_TRACE(text + " cut " + std::to_string(cut));
      const TRead r = Read(text, cut);
      ASSERT_TRUE(r.Ok) << r.Error;
      EXPECT_EQ(r.Members, expectMembers);
      EXPECT_EQ(r.Items, expectItems);
      EXPECT_TRUE(r.Oversized.empty());
    }
  }
}

TEST(JsonListReader, TextsThatAreNoObjectAreRefused) {
  const char* texts[] = {
      "",
      "[]",
      "{",
      R"({"a":1)",
      R"({"a":1}x)",
      R"({"a" 1})",
      R"({"a":})",
      R"({"a":1,})",
      R"({,"a":1})",
      R"({a:1})",
      R"({"msglist":[1,]})",
      R"({"msglist":[,1]})",
      R"({"msglist":[1 2]} )",
      R"({"msglist":[}])",
      R"({"msglist":[1]])",
      R"({"a":[1}})",
      R"({"a":"unterminated})",
      "\xEF\xBB{}",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const TRead r = Read(text, 3);
    // Either the reader refuses the text, or an element it handed over is
    // no JSON (the receiver's to judge).
    bool badItem = false;
    for (const TJson& i : r.Items) badItem = badItem || i.is_discarded();
    EXPECT_TRUE(!r.Ok || badItem);
    EXPECT_FALSE(TJson::parse(text, nullptr, false).is_object());
  }
}

TEST(JsonListReader, AnElementAboveItsBoundIsHandedOverAsItsSmallMembers) {
  TJsonListReader::TLimits limits;
  limits.ItemBytes = 64;
  limits.MemberBytes = 24;
  const std::string big(200, 'x');
  const std::string text = R"({"result":0,"msglist":[{"id":"m1","body":"small"},)"
                           R"({"id":"m2","body":")" +
                           big +
                           R"(","from":"f#u","n":[1,{"a":2}]},)"
                           R"([")" +
                           big + R"("],{"id":"m3"}],"seq":9})";
  for (size_t cut : {size_t{1}, size_t{10}, size_t{63}, text.size()}) {
    SCOPED_TRACE(cut);
    const TRead r = Read(text, cut, limits);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Members, TJson::parse(R"({"result":0,"seq":9})"));
    ASSERT_EQ(r.Items.size(), 2u);
    EXPECT_EQ(r.Items[0]["id"], "m1");
    EXPECT_EQ(r.Items[1]["id"], "m3");
    ASSERT_EQ(r.Oversized.size(), 2u);
    // The body is above the members' bound; what fits is kept, in order.
    EXPECT_EQ(r.Oversized[0].first, TJson::parse(R"({"id":"m2","from":"f#u","n":[1,{"a":2}]})"));
    EXPECT_EQ(
        r.Oversized[0].second,
        std::string(R"({"id":"m2","body":")" + big + R"(","from":"f#u","n":[1,{"a":2}]})").size());
    EXPECT_EQ(r.Oversized[1].first, TJson::object());
  }
}

TEST(JsonListReader, BoundsAndAStoppingReceiverEndTheRead) {
  TJsonListReader::TLimits limits;
  limits.RestBytes = 32;
  TRead r = Read(R"({"result":0,"errmsg":")" + std::string(100, 'e') + R"("})", 5, limits);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error.rfind("limit", 0), 0u) << r.Error;

  // Nesting past the bound beside the list is refused; inside an element
  // (a peer's message) it is only counted: the element is handed over, its
  // own parse refuses it, and the page goes on past it.
  limits = {};
  limits.Depth = 10;
  const std::string deep = std::string(20, '[') + std::string(20, ']');
  r = Read(R"({"result":)" + deep + "}", 4, limits);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error.rfind("limit", 0), 0u) << r.Error;
  std::vector<std::string> texts;
  TJsonListReader deepReader(
      "msglist", limits,
      [&](std::string_view t) {
        texts.emplace_back(t);
        return true;
      },
      nullptr);
  const std::string deepObject = R"({"id":"d","x":)" + deep + R"(,"y":"]}"})";
  for (const std::string& piece : {R"({"msglist":[)" + deep + ",", deepObject + R"(,1],"seq":4})"})
    ASSERT_TRUE(deepReader.Feed(piece)) << deepReader.Error();
  ASSERT_TRUE(deepReader.Finish()) << deepReader.Error();
  EXPECT_EQ(texts, (std::vector<std::string>{deep, deepObject, "1"}));
  EXPECT_EQ(deepReader.Members(), TJson({{"seq", 4}}));

  int seen = 0;
  TJsonListReader reader(
      "msglist", {}, [&](std::string_view) { return ++seen < 2; }, nullptr);
  EXPECT_FALSE(reader.Feed(R"({"msglist":[1,2,3]})"));
  EXPECT_EQ(seen, 2);
  EXPECT_FALSE(reader.Finish());
}

// Where the check says a text is the compact form of its document, the
// document writes exactly that text (what a stored copy relies on); where
// a server's text differs from it, the check says no.
TEST(JsonTextIsCompactForm, SaysYesOnlyForTheTextTheDocumentWrites) {
  using namespace std::string_literals;
  // Compact: what the check says; Writes: the document writes the text
  // (where it does and the check says no, the check is only cautious: a
  // fraction, a long number and a control character are written anew).
  struct TCase {
    std::string Text;
    bool Compact;
    bool Writes;
  };
  const TCase cases[] = {
      {R"({"id":"a","n":1,"m":-12,"t":true,"f":false,"z":null,"o":{},"l":[]})", true, true},
      {R"({"body":"\"q\" \\ \n\t\b\f\r","k":"한글 😀"})", true, true},
      {R"(["x",{"a":[1,{"b":"c"}]},0,-1])", true, true},
      {R"("text")", true, true},
      {R"(123456789012345678)", true, true},
      {R"([{"a":1},{"a":1}])", true, true},
      {R"({"n":1.5})", false, true},
      {R"({"n":1.0})", false, true},
      {R"({"n":1234567890123456789})", false, true},
      {R"({"n":18446744073709551615})", false, true},
      {R"({"s":"\u001f"})", false, true},
      {R"({"n":-0})", false, false},
      {R"({"n":1e3})", false, false},
      {R"({"n":1E3})", false, false},
      {R"({"n":1.50})", false, false},
      {R"({"s":"\/"})", false, false},
      {R"({"s":"\u0041"})", false, false},
      {R"({"s":"\u001F"})", false, false},
      {R"({"s":"\ud83d\ude00"})", false, false},
      {R"({ "a":1})", false, false},
      {R"({"a" :1})", false, false},
      {R"({"a": 1})", false, false},
      {"{\"a\":1}\n", false, false},
      {R"({"a":1,"b":2,"a":3})", false, false},
      {R"({"o":{"a":1,"a":1}})", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const TJson doc = TJson::parse(c.Text);
    EXPECT_EQ(JsonTextIsCompactForm(c.Text, doc), c.Compact);
    EXPECT_EQ(jsonToBytes(doc) == c.Text, c.Writes);
  }
  // Documents of many shapes, written and changed by a byte here and there:
  // every text the check takes is what its document writes.
  std::mt19937 rng(7);
  const std::string alphabet = " \t\n\"\\/:,{}[]-0123456789.eEtrufalsnu한xyz";
  int taken = 0, changedTaken = 0;
  for (int round = 0; round < 4000; ++round) {
    TJson doc = TJson::object();
    for (int k = 0, n = static_cast<int>(rng() % 6); k < n; ++k) {
      const std::string key(1, static_cast<char>('a' + rng() % 4));
      switch (rng() % 5) {
        case 0:
          doc[key] = static_cast<int64_t>(rng()) - (1LL << 31);
          break;
        case 1:
          doc[key] = std::string(rng() % 3, static_cast<char>(rng() % 3 == 0 ? '"' : 'q'));
          break;
        case 2:
          doc[key] = TJson::array({1, "x\n", nullptr});
          break;
        case 3:
          doc[key] = TJson{{"in", rng() % 2 == 0}};
          break;
        default:
          doc[key] = static_cast<double>(rng() % 100) / 4;
          break;
      }
    }
    std::string text = jsonToBytes(doc);
    for (int edits = static_cast<int>(rng() % 3); edits > 0 && !text.empty(); --edits) {
      const size_t at = rng() % text.size();
      if (rng() % 2)
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at),
                    alphabet[rng() % alphabet.size()]);
      else
        text[at] = alphabet[rng() % alphabet.size()];
    }
    const TJson parsed = TJson::parse(text, nullptr, false);
    if (parsed.is_discarded()) continue;
    if (!JsonTextIsCompactForm(text, parsed)) continue;
    ++taken;
    if (text != jsonToBytes(doc)) ++changedTaken;
    ASSERT_EQ(jsonToBytes(parsed), text);
  }
  EXPECT_GT(taken, 1000);
  EXPECT_GT(changedTaken, 10);
}

}  // namespace
}  // namespace talk
