// The sync worker's page sink on pages holding elements that do not read:
// each is skipped, never a blocker. A message that cannot be read becomes a
// note in its room when its id and room read alone, else it is only logged;
// an element that reads but is no object is skipped without a note; the
// page's other messages go on, wherever the reply is cut. Deep elements are
// read on a thread with a worker's stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "comm/agents/msg_sync_agent.h"
#include "comm/agents/profile_sync_agent.h"
#include "foundation/text/json_depth.h"
#include "tests/support/sync_page_read.h"

namespace talk {
namespace {

std::string Msg(const std::string& aId, const std::string& aBody = "\"b\"",
                const std::string& aExtra = "") {
  return R"({"mcmd":"imsg","id":")" + aId +
         R"(","from":"lee#u","stid":"S","to":"kim#u","ver":2,"scmd":"wr","type":"TEXT","body":)" +
         aBody + aExtra + R"(,"rmid":"lee#u"})";
}

std::string Deep(size_t aDepth) {
  return std::string(aDepth, '[') + std::string(aDepth, ']');
}

// The worker's stack (threads are started with the default 8 MiB).
void OnWorkerStack(const std::function<void()>& aWork) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t{8} << 20), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* aArg) -> void* {
                  (*static_cast<const std::function<void()>*>(aArg))();
                  return nullptr;
                },
                const_cast<std::function<void()>*>(&aWork)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(SyncPageSink, AnElementThatDoesNotReadIsSkippedAndItsPageGoesOn) {
  struct TCase {
    const char* Name;
    std::string Element;
    bool Note;  // a note stands for it (else it is only logged)
  };
  const TCase cases[] = {
      {"a lone surrogate escape", Msg("X", R"("cut \ud800")"), true},
      {"a raw 0xFF byte", Msg("X", "\"raw \xff\""), true},
      {"an extra field nested 30,000 deep", Msg("X", "\"b\"", ",\"x\":" + Deep(30000)), true},
      {"a body nested 200,000 deep", Msg("X", Deep(200000)), true},
      {"nested just past the bound", Msg("X", Deep(vorel::kJsonDepthBound)), true},
      {"a broken id", R"({"mcmd":"imsg","id":"\ud800","to":"kim#u","body":"b"})", false},
      {"no room", R"({"mcmd":"imsg","id":"X","body":"\ud800"})", false},
      {"no object at all", "[" + Deep(200000) + "]", false},
      {"an element that reads but is no object", R"(["no object"])", false},
      {"a number", "42", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string page = R"({"result":0,"seq":7,"moremsg":false,"msglist":[)" + Msg("A") + "," +
                             c.Element + "," + Msg("B") + "]}";
    for (const size_t piece : {size_t{1} << 20, size_t{7}}) {
      vorel::test::TSyncPageRead r;
      OnWorkerStack([&] { r = vorel::test::ReadSyncPageText(page, piece); });
      ASSERT_TRUE(r.Ok);
      ASSERT_EQ(r.Msgs.size(), c.Note ? 3u : 2u);
      EXPECT_EQ(r.Msgs.front().value("id", ""), "A");
      EXPECT_EQ(r.Msgs.back().value("id", ""), "B");
      EXPECT_EQ(r.Unreadable, c.Note ? 1 : 0);
      EXPECT_EQ(r.Texts.front(), Msg("A"));  // stored as it came
      if (c.Note) {
        const TJson& note = r.Msgs[1];
        EXPECT_EQ(note.value("id", ""), "X");
        EXPECT_EQ(note.value("rmid", ""), "lee#u");
        EXPECT_EQ(note.value("scmd", ""), "wr");
        EXPECT_EQ(note.value("body", ""), kUnreadableMsgBody);
        EXPECT_FALSE(note.contains("x"));
      }
    }
  }
}

TEST(SyncPageSink, AReplyThatOpensToNoJsonIsStillRefusedWhole) {
  for (const std::string& reply : {std::string("<html>busy</html>"), std::string("{\"result\":0,"),
                                   R"({"result":)" + Deep(100000) + R"(,"msglist":[]})"}) {
    vorel::test::TSyncPageRead r;
    OnWorkerStack([&] { r = vorel::test::ReadSyncPageText(reply, 5); });
    EXPECT_FALSE(r.Ok) << reply.substr(0, 40);
  }
}

// A profile page with one entry that does not read applies its others.
TEST(ProfilePageSink, AnEntryThatDoesNotReadIsSkippedAndTheOthersApplied) {
  const std::string page = R"({"result":0,"moremsg":false,"date":"d","msglist":[{"ftalkid":"P1"},)"
                           R"({"ftalkid":"\ud800"},{"ftalkid":"P3","x":)" +
                           Deep(200000) + R"(},{"ftalkid":"P4"}]})";
  OnWorkerStack([&] {
    TProfilePageSink sink;
    sink.Reset();
    ASSERT_TRUE(sink.Piece(page));
    ASSERT_TRUE(sink.End());
    ASSERT_TRUE(sink.Reply());
    const TJson& list = sink.Reply()->at("msglist");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].value("ftalkid", ""), "P1");
    EXPECT_EQ(list[1].value("ftalkid", ""), "P4");
    EXPECT_EQ(sink.Skipped(), 2);
    EXPECT_EQ(sink.Reply()->value("date", ""), "d");
  });
}

}  // namespace
}  // namespace talk
