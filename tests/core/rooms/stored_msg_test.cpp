// Stored messages read in place: every member reads as the parsed object of
// the listed message gives it (the object with "readcnt", "msgtype" and
// "msgstate" put last), for the texts the in-place reading takes on and for
// those it hands to the parser; texts that are no JSON object are dropped as
// the lists drop them, also when cut anywhere.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "comm/transport/json_reader.h"
#include "core/rooms/stored_msg.h"
#include "core/sync/msg_summarys.h"

namespace talk {
namespace {

struct Row {
  std::string Json;
  std::string ReadCnt = "2";
  std::string MsgType = "wr";
  std::int64_t MsgState = 1;
};

TDbMsgTextPage PageOf(const std::vector<Row>& aRows) {
  TDbMsgTextPage page;
  for (std::size_t i = 0; i < aRows.size(); ++i) {
    TDbMsgTextPage::TRow r;
    r.Date = page.Add("2026-12-15 09:00:0" + std::to_string(i % 10) + ".000");
    r.Json = page.Add(aRows[i].Json);
    r.ReadCnt = page.Add(aRows[i].ReadCnt);
    r.MsgType = page.Add(aRows[i].MsgType);
    r.MsgState = aRows[i].MsgState;
    page.Rows.push_back(r);
  }
  return page;
}

// The listed object as the database's lists build it.
std::optional<TJson> Listed(const Row& aRow) {
  std::optional<TJson> obj = ReadJsonObject(aRow.Json);
  if (!obj) return std::nullopt;
  for (auto [key, value] : {std::pair<const char*, TJson>{"readcnt", aRow.ReadCnt},
                            {"msgtype", aRow.MsgType},
                            {"msgstate", aRow.MsgState}}) {
    obj->erase(key);
    (*obj)[key] = value;
  }
  return obj;
}

EJsonKind KindOf(const TJson& aObj, const std::string& aKey) {
  const auto it = aObj.find(aKey);
  if (it == aObj.end()) return EJsonKind::jkNone;
  if (it->is_null()) return EJsonKind::jkNull;
  if (it->is_boolean()) return EJsonKind::jkBool;
  if (it->is_number_integer()) return EJsonKind::jkInteger;
  if (it->is_number_float()) return EJsonKind::jkFloat;
  if (it->is_string()) return EJsonKind::jkString;
  return it->is_object() ? EJsonKind::jkObject : EJsonKind::jkArray;
}

// Every member of aWant (and a few it lacks) reads the same from aGot.
void ExpectReadsAsParsed(const TStoredMsg& aGot, const TJson& aWant) {
  std::set<std::string> keys = {"absent", "body", "emoticon", "", "readcnt", "msgstate"};
  for (const auto& [key, value] : aWant.items()) keys.insert(key);
  for (const std::string& key : keys) {
    SCOPED_TRACE("member \"" + key + "\"");
    EXPECT_EQ(aGot.Kind(key), KindOf(aWant, key));
    EXPECT_EQ(aGot.Text(key), JsonFieldText(aWant, key.c_str()));
    const auto it = aWant.find(key);
    if (it != aWant.end() && it->is_number()) {
      EXPECT_EQ(aGot.Integer(key), it->is_number_integer()
                                       ? it->get<std::int64_t>()
                                       : static_cast<std::int64_t>(it->get<double>()));
      EXPECT_EQ(aGot.Number(key), it->get<double>());
    } else {
      EXPECT_EQ(aGot.Integer(key), std::nullopt);
    }
    if (it != aWant.end() && it->is_object())
      for (const char* sub : {"dir", "name", "n", "absent"})
        EXPECT_EQ(aGot.SubText(key, sub), JsonFieldText(*it, sub)) << sub;
    else
      EXPECT_EQ(aGot.SubText(key, "dir"), "");
  }
  EXPECT_EQ(aGot.ToJson().dump(), aWant.dump());
}

TEST(StoredMsgPage, MembersReadAsTheParsedListedObject) {
  const std::vector<Row> rows = {
      {R"({"id":"M1","from":"CD34#lee@x.com","scmd":"wr","body":"plain","rcnt":1})"},
      // Simple escapes, Korean, a 4-byte character, "</script>", spaces around.
      {" \t{ \"id\" : \"M2\" , \"body\":\"a\\\"b\\\\c\\/d\\n\\r\\t\\b\\f 한글 😀 </script>\" }\r\n"},
      // Control characters are written as \u escapes; so are lone ones by hand.
      {R"({"id":"M3","body":"bell\u0007 \u00e9 \ud83d\ude00"})"},
      // Numbers the in-place reading leaves to the parser, and those it keeps.
      {R"({"id":"M4","a":1.5,"b":1e3,"c":-0,"d":18446744073709551615,"e":-12,"f":0})"},
      {R"({"id":"M5","big":9223372036854775807,"neg":-9223372036854775808,"t":true,"n":null})"},
      // Nested objects and arrays: text of an object is its JSON.
      {R"({"id":"M6","emoticon":{"dir":"basic/","name":"smile.png","n":[1,{"x":"y"}]},"l":[]})"},
      {R"({"id":"M7","emoticon":{"dir":"a\"b","name":"\u0041"}})"},
      {R"({"id":"M8","emoticon":"smile","e":{}})"},
      // Equal keys: the last value wins (in the first's place).
      {R"({"id":"M9","body":"first","body":"second","from":1,"from":"x"})"},
      // The listed columns replace stored members of their names.
      {R"({"id":"M10","readcnt":7,"msgtype":"x","msgstate":"s","z":1})", "0", "iv", 3},
      // An escaped key and a byte-order mark go to the parser.
      {R"({"i\u0064":"M11","b\"q":"x"})"},
      {"\xEF\xBB\xBF{\"id\":\"M12\"}"},
      {R"({})"},
      {R"({"id":"M14","body":""})", "", "", 0},
  };
  TStoredMsgPage page{PageOf(rows)};
  ASSERT_EQ(page.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].Json);
    EXPECT_EQ(page[i].Date(), "2026-12-15 09:00:0" + std::to_string(i % 10) + ".000");
    const std::optional<TJson> want = Listed(rows[i]);
    ASSERT_TRUE(want);
    ExpectReadsAsParsed(page[i], *want);
  }
  const TDbMsgList list = page.ToMsgList();
  ASSERT_EQ(list.size(), rows.size());
  EXPECT_EQ(list[9].first, "2026-12-15 09:00:09.000");
  EXPECT_EQ(list[9].second.dump(), Listed(rows[9])->dump());
}

TEST(StoredMsgPage, TextsThatAreNoObjectAreDroppedAlsoWhenCutAnywhere) {
  const std::vector<std::string> whole = {
      R"({"id":"M1","body":"한글 \"q\" \\","n":[1,-2,{"a":null}],"t":true,"f":false})",
      R"({"id":"M2","x":1.25e2,"u":"\u00e9\ud83d\ude00"})",
  };
  const std::vector<std::string> bad = {
      "",
      "[]",
      "\"s\"",
      "12",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{\"a\":01}",
      "{\"a\":\"\x01\"}",
      "{\"a\":\"\xC3\"}",
      "{\"a\":\"\xED\xA0\x80\"}",
      "{\"a\":1}x",
      "{\"a\":tru}",
      "{\"a\":\"\\x\"}",
      "{'a':1}",
      "{\"a\":1}{}",
  };
  std::vector<Row> rows;
  for (const std::string& text : whole)
    for (std::size_t cut = 0; cut <= text.size(); ++cut) rows.push_back({text.substr(0, cut)});
  for (const std::string& text : bad) rows.push_back({text});
  TStoredMsgPage page{PageOf(rows)};
  std::size_t kept = 0;
  for (const Row& row : rows) {
    const std::optional<TJson> want = Listed(row);
    if (!want) continue;
    ASSERT_LT(kept, page.size());
    SCOPED_TRACE(row.Json);
    ExpectReadsAsParsed(page[kept++], *want);
  }
  EXPECT_EQ(kept, page.size());
  EXPECT_EQ(kept, whole.size());  // only the whole texts
}

TEST(StoredMsgPage, ParsedListsAndViewsReadTheirObjects) {
  TDbMsgList list = {{"2026-12-15 09:00:02.000", TJson{{"id", "B"}, {"x", 1.5}}},
                     {"2026-12-15 09:00:01.000", TJson{{"id", "A"}}},
                     {"2026-12-15 09:00:02.000", TJson{{"id", "C"}}}};
  const TDbMsgList copy = list;
  TStoredMsgPage page{std::move(list)};
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[0].Kind("x"), EJsonKind::jkFloat);
  EXPECT_EQ(page[0].Integer("x"), 1);
  std::string order;
  for (const TStoredMsg* m : page.ByDate()) order += m->Text("id");
  EXPECT_EQ(order, "ABC");  // equal dates keep their order
  const TDbMsgList back = page.ToMsgList();
  EXPECT_EQ(back, copy);
  const TJson view = TJson{{"id", "V"}, {"e", {{"dir", "d/"}}}};
  const TStoredMsg m = TStoredMsg::View(view);
  EXPECT_EQ(m.Text("id"), "V");
  EXPECT_EQ(m.SubText("e", "dir"), "d/");
  EXPECT_EQ(m.Text("readcnt"), "");  // a view adds no columns
}

}  // namespace
}  // namespace talk
