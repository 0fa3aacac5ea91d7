/*
 * Checks the JSON envelope of chat messages byte by byte, and the message ids inside it, against a
 * clock that moves only when a test moves it. The fixture installs that clock for its lifetime;
 * tests of ids alone ask its own maker, while MakeTalkMsg draws on one shared by the process.
 * Since an id ends in a random digit, expected envelopes hold a placeholder that is filled from
 * the message under test. The remaining tests cover push summaries, picking fields from a message
 * and the JSON helpers, and use no manual clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm/protocol/talk_json.h"
#include "comm/transport/json.h"
#include "foundation/time/date_time.h"
#include "tests/support/manual_clock.h"

namespace talk {
namespace {

// "ID", the talk id, 17 digits of local time and one digit 0..8.
bool IsMsgId(const std::string& id) {
  // The length is checked first, 24 in all, so an empty string never reaches back() below.
  if (id.size() != 2 + 4 + 17 + 1 || id.rfind("ID0001", 0) != 0) return false;
  for (size_t i = 6; i < id.size(); ++i)
    if (id[i] < '0' || id[i] > '9') return false;
  return id.back() != '9';
}

// gtest builds a fresh fixture for each test, so the id tests start with an unused maker at
// 14:07:09.023.
class EnvelopeTest : public ::testing::Test {
 protected:
  // The id checks use a maker of their own; the messages take the process's,
  // whose ids made before at the real time stand behind this clock's.
  TMsgIdMaker maker;
  vorel::ManualClock clock{vorel::DateTimeToSystemTime(
      vorel::ComposeDateTime(vorel::EncodeDate(2099, 3, 5), vorel::EncodeTime(14, 7, 9, 23)))};
  // Declared after the clock it refers to, so it is destroyed first and the clock outlives its
  // use.
  vorel::ScopedClock scoped{clock};
};

// The envelope's bytes, with the id (which ends in a random digit) put in.
std::string Fixture(const std::string& pattern, const std::string& id) {
  std::string s = pattern;
  s.replace(s.find("@ID@"), 4, id);
  return s;
}

TEST_F(EnvelopeTest, MakeTalkMsgBytesForOneRecipient) {
  std::string room, summary = "old";
  auto m =
      TTalkJsonSpec::MakeTalkMsg({.TalkID = "0001",
                                  .UserID = "kim@corp.kr",
                                  .FromName = "\xEA\xB9\x80",
                                  .StID = "ST1",
                                  .ToStr = "0002#lee@corp.kr",
                                  .ToNStr = "\xEC\x9D\xB4"},
                                 {.ContentType = tbdtText, .ContentStr = "hello"}, room, summary);
  ASSERT_TRUE(m);
  const std::string id = (*m)["id"];
  EXPECT_TRUE(IsMsgId(id)) << id;
  // Characters 6 to 22 are the time: 2099-03-05 14:07:09.023 is written 20990305140709023.
  EXPECT_EQ(id.substr(6, 17), "20990305140709023");
  // With one recipient and no room given, the room is the sender's full id, and rmid carries the
  // same text.
  EXPECT_EQ(room, "0001#kim@corp.kr");
  EXPECT_EQ(summary, "hello");
  EXPECT_EQ(TTalkJsonSpec::JsonToRawByteString(*m),
            Fixture("{\"mcmd\":\"imsg\",\"id\":\"@ID@\",\"from\":\"0001#kim@corp.kr\","
                    "\"fromn\":\"\xEA\xB9\x80\",\"stid\":\"ST1\",\"to\":\"0002#lee@corp.kr\","
                    "\"ton\":\"\xEC\x9D\xB4\",\"ver\":2,\"scmd\":\"wr\",\"type\":\"TEXT\","
                    "\"body\":\"hello\",\"rcnt\":1,\"rmid\":\"0001#kim@corp.kr\"}",
                    id));
}

TEST_F(EnvelopeTest, MakeTalkMsgBytesForAGroupWithAttachment) {
  std::string room, summary;
  const int64_t big = 5'000'000'000;  // above 2^31: still a JSON number
  auto m = TTalkJsonSpec::MakeTalkMsg({.TalkID = "0001",
                                       .UserID = "kim@corp.kr",
                                       .FromName = "Kim",
                                       .StID = "ST",
                                       .ToStr = "0002#a@x;0003#b@x;0004#c@x",
                                       .ToNStr = "A;B;C"},
                                      {.ContentType = tbdtBIN,
                                       .ContentStr = "report.pdf",
                                       .Attach = "report.pdf",
                                       .AttachSize = big},
                                      room, summary);
  ASSERT_TRUE(m);
  // Three recipients make a new group room: RM$, the talk id 0001 and the clock's 17 digits,
  // without the random last digit an id has.
  EXPECT_EQ(room, "RM$000120990305140709023");
  EXPECT_EQ(summary, "report.pdf");
  EXPECT_EQ(TTalkJsonSpec::JsonToRawByteString(*m),
            Fixture("{\"mcmd\":\"imsg\",\"id\":\"@ID@\",\"from\":\"0001#kim@corp.kr\","
                    "\"fromn\":\"Kim\",\"stid\":\"ST\",\"to\":\"0002#a@x;0003#b@x;0004#c@x\","
                    "\"ton\":\"A;B;C\",\"ver\":2,\"scmd\":\"wr\",\"type\":\"BIN\","
                    "\"body\":\"report.pdf\",\"attach\":\"report.pdf\",\"attachsz\":5000000000,"
                    "\"rcnt\":3,\"rmid\":\"RM$000120990305140709023\"}",
                    (*m)["id"].get<std::string>()));
}

TEST_F(EnvelopeTest, EmptyRecipientsMakeNothingAndTouchNothing) {
  std::string room = "keep", summary = "keep";
  const TTalkMsgBody body{.ContentType = tbdtText, .ContentStr = "b"};
  // ToStr is left out, so there is no message and both output strings must stay as they were.
  EXPECT_FALSE(TTalkJsonSpec::MakeTalkMsg(
      {.TalkID = "0001", .UserID = "u@x", .FromName = "n", .StID = "s"}, body, room, summary));
  EXPECT_EQ(room, "keep");
  EXPECT_EQ(summary, "keep");
  // A given room id is kept.
  room = "SM$0009";
  auto m = TTalkJsonSpec::MakeTalkMsg(
      {.TalkID = "0001", .UserID = "u@x", .FromName = "n", .StID = "s", .ToStr = "a;b"}, body, room,
      summary);
  EXPECT_EQ((*m)["rmid"], "SM$0009");
}

TEST(PushSummary, Table) {
  const std::string s80(80, 'a');
  // 79 ASCII and one Korean character: 80 UTF-16 units, its own summary.
  const std::string k80 = std::string(79, 'b') + "\xED\x95\x9C";
  struct Case {
    TTalkBodyDataType type;
    std::string body, attach, want;
  };
  // The limit is 80 UTF-16 units, with three dots added beyond it. k80 is 82 bytes of UTF-8, so a
  // count of bytes would cut it too early. An image is summed up by its attachment name, since its
  // body is encoded data.
  const Case cases[] = {
      {tbdtText, s80, "", s80},
      {tbdtText, s80 + "x", "", s80 + "..."},
      {tbdtText, k80, "", k80},
      {tbdtText, k80 + "c", "", k80 + "..."},
      {tbdtIMG, "data:image/jpg;base64,AAAA", "pic.jpg", "pic.jpg"},
      {tbdtBIN, "f.zip", "f.zip", "f.zip"},
      {tbdtEmoticon, "x", "", "\xEC\x9D\xB4\xEB\xAA\xA8\xED\x8B\xB0\xEC\xBD\x98"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TTalkJsonSpec::MakePushSummary(c.type, c.body, c.attach), c.want) << c.body;
}

TEST_F(EnvelopeTest, ManyIdsInOneMillisecondAreAllDistinct) {
  // The clock stands still: a millisecond holds nine ids (digits 0..8), and
  // the later ones take the following milliseconds, in order, as valid times.
  std::set<std::string> seen;
  std::string prevTime = "";
  // 999 ids use up 111 milliseconds, so the 1000th opens the 112th: 023 plus 111 gives 134.
  for (int i = 0; i < 1000; ++i) {
    const std::string id = maker.Make("0001");
    ASSERT_TRUE(IsMsgId(id)) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id << " at " << i;
    const std::string time = id.substr(6, 17);
    ASSERT_GE(time, prevTime) << i;
    if (i < 9) {
      EXPECT_EQ(time, "20990305140709023") << i;
    }
    prevTime = time;
  }
  // 1000 ids fill 112 milliseconds: the last is 111 ms after the clock's.
  EXPECT_EQ(prevTime, "20990305140709134");
}

TEST_F(EnvelopeTest, IdsStayDistinctWhenTheClockGoesBack) {
  std::set<std::string> seen;
  // Thirty ids spread over four milliseconds, 9 + 9 + 9 + 3, so the maker is already ahead of the
  // clock.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(seen.insert(maker.Make("0001")).second);
  clock.Set(clock.Now() - std::chrono::seconds(2));  // the clock set back
  for (int i = 0; i < 30; ++i) {
    const std::string id = maker.Make("0001");
    ASSERT_TRUE(IsMsgId(id)) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
  }
  clock.Advance(std::chrono::seconds(3));  // past the ids made: the clock's time again
  // Two seconds back and three forward leave the clock one second past its start, hence 10.023.
  EXPECT_EQ(maker.Make("0001").substr(6, 17), "20990305140710023");
}

TEST_F(EnvelopeTest, IdsUnderEightThreadsNeverRepeat) {
  // With the clock almost still the threads contend for the same nine ids
  // of a millisecond all the time; each thread sees its own ids in the order
  // it asked for them.
  std::vector<std::vector<std::string>> made(8);
  // made has its full size before a thread starts and is not resized, so each thread can append to
  // its own vector by reference without a lock.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this, &mine = made[t]] {
      for (int i = 0; i < 300; ++i) mine.push_back(maker.Make("0001"));
    });
  // 2400 ids need at least 267 milliseconds and the clock moves only 20, so the maker must keep
  // running ahead of it.
  for (int i = 0; i < 20; ++i) {
    clock.Advance(std::chrono::milliseconds(1));
    std::this_thread::yield();
  }
  // The vectors are read only after the joins, when no thread writes to them any more.
  for (auto& th : threads) th.join();
  std::set<std::string> seen;
  std::string latest;
  for (size_t t = 0; t < made.size(); ++t) {
    ASSERT_EQ(made[t].size(), 300u);
    for (size_t i = 0; i < made[t].size(); ++i) {
      const std::string& id = made[t][i];
      ASSERT_TRUE(IsMsgId(id)) << id;
      ASSERT_TRUE(seen.insert(id).second) << "repeated " << id << " at " << t << "/" << i;
      // Order is checked within a thread only; between threads there is no defined order of
      // asking.
      if (i > 0) {
        ASSERT_GE(id.substr(6, 17), made[t][i - 1].substr(6, 17)) << t << "/" << i;
      }
      latest = std::max(latest, id.substr(6, 17));
    }
  }
  // The next id comes after every one of them.
  EXPECT_GE(maker.Make("0001").substr(6, 17), latest);
}

TEST(TalkJsonSpec, SelectIdsAndTalkIdOfFrom) {
  TJson j = {{"id", "ID1"}, {"from", "0001#a@b"}, {"rmid", "R"}, {"scmd", "wr"}, {"body", "x"}};
  std::string id, talk, room, scmd, body;
  EXPECT_TRUE(TTalkJsonSpec::SelectIDsFromJSONData(j, id, talk, room, scmd, body));
  EXPECT_EQ(talk, "0001");
  j.erase("body");
  id.clear(), talk.clear(), room.clear(), scmd.clear(), body.clear();
  // One missing field fails the whole call, and id stays empty instead of being filled in part
  // way.
  EXPECT_FALSE(TTalkJsonSpec::SelectIDsFromJSONData(j, id, talk, room, scmd, body));
  EXPECT_EQ(id, "");
  EXPECT_EQ(TTalkJsonSpec::ParseTalkIDInFrom("nohash"), "nohash");
  EXPECT_EQ(TTalkJsonSpec::ParseTalkIDInFrom(""), "");
  // Three names give 2 here, where MakeTalkMsg writes an rcnt of 3 for three recipients, so the
  // two counts are not interchangeable.
  EXPECT_EQ(TTalkJsonSpec::getReadCntFromTo("a;b;c"), 2);
  EXPECT_EQ(TTalkJsonSpec::getReadCntFromTo(""), 0);
}

TEST(VorelJson, FieldChecksAndReplaceMovesToTheEnd) {
  TJson j = {{"id", 1}, {"body", "a"}, {"x", 2}};
  // All listed names must exist; blanks round a name are ignored, and a blank list asks for
  // nothing and so passes.
  EXPECT_FALSE(TVorelJson::fieldExistCheck(j, "id,from"));
  EXPECT_TRUE(TVorelJson::fieldExistCheck(j, "id, body"));
  EXPECT_TRUE(TVorelJson::fieldExistCheck(j, ""));
  EXPECT_TRUE(TVorelJson::fieldExistCheck(j, "  "));
  TVorelJson::Replace(j, "body", "b");
  EXPECT_EQ(j.dump(), R"({"id":1,"x":2,"body":"b"})");
  TVorelJson::FreePair(j, "missing");
  TVorelJson::FreePair(j, "id");
  EXPECT_EQ(j.dump(), R"({"x":2,"body":"b"})");
  // A null value gives no bytes at all, not the text null.
  EXPECT_EQ(TTalkJsonSpec::JsonToRawByteString(TJson()), "");
}

}  // namespace
}  // namespace talk
