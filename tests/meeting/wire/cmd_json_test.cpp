/*
 * Pins down how command messages become JSON text and how they are read back. Values go in through
 * put and leave through Dump; received text goes through CreateFromStr, and the getters then look
 * up keys in the parsed value. A missing key gives a neutral value, while a value of the wrong
 * kind throws in some getters and falls back in others. Dumps are compared as exact text, so
 * number forms and member order count too.
 */
#include "meeting/wire/cmd_json.h"

#include <gtest/gtest.h>

namespace talk {
namespace {

TEST(MeetingJson, PutKeepsOrderDuplicatesAndWholeDoubles) {
  TJsonValue o = TJsonValue::Object();
  TCmdJsonObj::put(o, fdCmd, 300);
  TCmdJsonObj::put(o, fdSubCMD, 5);
  TCmdJsonObj::put(o, fdMousePointX, 512.0);
  TCmdJsonObj::put(o, fdMousePointY, 0.25);
  // A second put of the same key adds another member instead of replacing the first, so both 0.25
  // and -3 appear in the dump.
  TCmdJsonObj::put(o, fdMousePointY, -3.0);
  TCmdJsonObj::put(o, fdMsg, true);
  TCmdJsonObj::put(o, fdUserName, std::string("김 \"q\"\n"));
  TCmdJsonObj::put(o, "apikey", "k");
  EXPECT_EQ(o.Dump(),
            "{\"CMD\":300,\"SubCMD\":5,\"MousePointX\":512,\"MousePointY\":0.25,"
            "\"MousePointY\":-3,\"Msg\":true,\"UName\":\"김 \\\"q\\\"\\n\",\"apikey\":\"k\"}");
}

TEST(MeetingJson, DoubleFormsTable) {
  const struct {
    double v;
    const char* text;
  } rows[] = {{512.0, "512"},  {0.0, "0"},   {-1.5, "-1.5"},
              {1e20, "1e+20"}, {0.1, "0.1"}, {123456789.0, "123456789"}};
  for (const auto& r : rows) EXPECT_EQ(FormatJsonDouble(r.v), r.text);
}

TEST(MeetingJson, GetEdgeTable) {
  const TJsonValue j = TCmdJsonObj::CreateFromStr(
      R"({"CMD":300,"SubCMD":130,"STID":300,"Result":"x","Msg":"ab","MeetID":1.5,)"
      R"("DestSTID":true,"UName":"\uD55C\u00e9","UEmail":12,"CtrlInfo":false,"OrgVer":null})");
  ASSERT_TRUE(j.IsObject());
  EXPECT_EQ(TCmdJsonObj::getInt(j, fdCmd), 300);
  EXPECT_EQ(TCmdJsonObj::getInt(j, fdSubCMD) & 127, 2);   // 130 reads as sub-command 2
  EXPECT_EQ(TCmdJsonObj::GetSTID(j), 44);                 // the low 8 bits of 300
  EXPECT_EQ(TCmdJsonObj::GetResult(j), CST_RET_UNKNOWN);  // "x"
  // GetResult maps this same text to a fallback code, but plain getInt throws on it, so one cannot
  // stand in for the other.
  EXPECT_THROW(TCmdJsonObj::getInt(j, fdResult), EJsonType);
  EXPECT_THROW(TCmdJsonObj::getInt(j, fdMeetID), EJsonType);  // a fraction
  EXPECT_EQ(TCmdJsonObj::GetDestSTID(j), 0);                  // a Boolean
  EXPECT_EQ(TCmdJsonObj::getString(j, fdUserName), "한é");
  EXPECT_EQ(TCmdJsonObj::GetUserEmail(j), "12");  // a number's written form
  EXPECT_EQ(TCmdJsonObj::getString(j, fdCtrlInfo), "false");
  EXPECT_FALSE(TCmdJsonObj::getBoolean(j, fdCtrlInfo));
  EXPECT_THROW(TCmdJsonObj::getBoolean(j, fdMsg), EJsonType);
  // Missing keys read as 0, empty, false; never an error.
  EXPECT_EQ(TCmdJsonObj::getInt(j, fdJoinCount), 0);
  EXPECT_EQ(TCmdJsonObj::getString(j, fdMeetTitle), "");
  EXPECT_FALSE(TCmdJsonObj::getBoolean(j, fdAudioInfo));
  EXPECT_EQ(TCmdJsonObj::getJSONValue(j, fdJoinList), nullptr);
  // A key present with null throws, whereas an absent key reads as 0.
  EXPECT_THROW(TCmdJsonObj::getInt(j, fdOrgVer), EJsonType);  // null is not a number
}

TEST(MeetingJson, CreateFromStrTable) {
  const struct {
    const char* text;
    bool object;
  } rows[] = {{"{}", true},
              {"[1]", false},
              {"12", false},
              {"", false},
              {"{\"a\":", false},
              {"{\"a\":1}x", false},
              {" {\"a\":[{}]} ", true},
              {"{\"a\":\"\\ud800\"}", true},
              {"{\"a\":01x}", false}};
  // Bad text gives a value that is not an object rather than an exception, so callers must test
  // IsObject; the well-formed [1] fails that test too.
  for (const auto& r : rows)
    EXPECT_EQ(TCmdJsonObj::CreateFromStr(r.text).IsObject(), r.object) << r.text;
  // Nesting beyond the reader's limit is refused, not a stack overflow.
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(TCmdJsonObj::CreateFromStr(deep).IsObject());
}

TEST(MeetingJson, JoinListAsArrayOrSingleObjectAndRoundTrip) {
  const TJsonValue arr = TCmdJsonObj::CreateFromStr(R"({"JoinList":[{"STID":1},{"STID":2}]})");
  const TJsonValue* list = TCmdJsonObj::getJSONValue(arr, fdJoinList);
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->IsArray());
  EXPECT_EQ(list->Items().size(), 2u);
  const TJsonValue one = TCmdJsonObj::CreateFromStr(R"({"JoinList":{"STID":1}})");
  ASSERT_NE(TCmdJsonObj::getJSONValue(one, fdJoinList), nullptr);
  EXPECT_TRUE(TCmdJsonObj::getJSONValue(one, fdJoinList)->IsObject());
  // The text is already compact, so Dump must return it unchanged, with both members named "a" in
  // their places.
  const std::string text = R"({"a":[1,2.5,"x",true,null,{"b":{}}],"a":-0.5})";
  EXPECT_EQ(TCmdJsonObj::CreateFromStr(text).Dump(), text);
}

TEST(MeetingJson, KeyTableEnds) {
  EXPECT_STREQ(CstJsonKeyField[fdCmd], "CMD");
  EXPECT_STREQ(CstJsonKeyField[fdAudioAECState], "AEC");
  EXPECT_STREQ(CstJsonKeyField[fdEncBuf], "EncBuf");
  // The end mark is an entry itself: with fdMaxCount at 84 the table holds at least 85 strings,
  // and a new key needs its string at the matching index.
  EXPECT_STREQ(CstJsonKeyField[fdMaxCount], "--END--");
  EXPECT_EQ(static_cast<int>(fdMaxCount), 84);
}

}  // namespace
}  // namespace talk
