// The notification dispatch table: each kind reaches its own handler, a
// kind without one is dropped, and a handler that fails is logged at error
// level with its kind while the next notification is handled as usual.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/session/noti_dispatch.h"
#include "foundation/runtime/logger.h"
#include "tests/foundation/test_support.h"

namespace talk {
namespace {

// Everything the logger wrote into aDir, once it has stopped.
std::string LogText(const std::filesystem::path& aDir) {
  vorel::DeinitLogger();
  std::string all;
  for (const auto& f : std::filesystem::directory_iterator(aDir))
    all += vorel::test::ReadBytes(f.path());
  return all;
}

class NotiDispatchTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A table shaped as the session's: whole kinds, and kinds split by
    // "msgtype".
    for (const char* kind : {"im", "al"})
      table.Add(kind, [this, kind](const TJson&) { calls.push_back(kind); });
    for (const char* sub : {"cls", "pol"})
      table.Add("cm", sub,
                [this, sub](const TJson&) { calls.push_back(std::string("cm ") + sub); });
  }
  void TearDown() override { vorel::DeinitLogger(); }

  TNotiDispatchTable table;
  std::vector<std::string> calls;
};

TEST_F(NotiDispatchTableTest, EachKindReachesItsOwnHandler) {
  struct Row {
    const char* json;
    const char* handler;  // empty: none runs
  };
  const Row rows[] = {
      {R"({"notitype":"im"})", "im"},
      {R"({"notitype":"al","msglist":[]})", "al"},
      // A whole kind takes every msgtype.
      {R"({"notitype":"im","msgtype":"pol"})", "im"},
      {R"({"notitype":"cm","msgtype":"cls"})", "cm cls"},
      {R"({"msgtype":"pol","notitype":"cm","to":"a@b"})", "cm pol"},
      // A sub-kind without a handler, or none given, or a kind unknown.
      {R"({"notitype":"cm","msgtype":"zzz"})", ""},
      {R"({"notitype":"cm"})", ""},
      {R"({"notitype":"cm","msgtype":null})", ""},
      {R"({"notitype":"zz"})", ""},
      {R"({"notitype":"IM"})", ""},
      // No kind, or a kind that is no text, or no object at all.
      {R"({"msgtype":"cls"})", ""},
      {R"({"notitype":1})", ""},
      {R"({"notitype":["im"]})", ""},
      {R"(["im"])", ""},
      {R"("im")", ""},
  };
  for (const Row& row : rows) {
    calls.clear();
    const bool handled = table.Dispatch(TJson::parse(row.json));
    const std::string want = row.handler;
    EXPECT_EQ(handled, !want.empty()) << row.json;
    EXPECT_EQ(calls, want.empty() ? std::vector<std::string>{} : std::vector<std::string>{want})
        << row.json;
  }
}

TEST_F(NotiDispatchTableTest, AFailingHandlerIsLoggedWithItsKindAndTheNextIsHandled) {
  vorel::test::TestDir dir{"noti_dispatch"};
  vorel::InitLogger(dir.path().string() + "/", 10, 0, 0, vorel::lolDebug);
  table.Add("gw", "count", [](const TJson&) { throw std::runtime_error("no chart"); });
  table.Add("pa", [](const TJson&) { throw 42; });
  // A later handler of a kind replaces the earlier one.
  table.Add("al", [](const TJson& aNoti) { (void)aNoti.at("msglist"); });
  for (const char* json :
       {R"({"notitype":"gw","msgtype":"count"})", R"({"notitype":"im"})", R"({"notitype":"pa"})",
        R"({"notitype":"cm","msgtype":"cls"})", R"({"notitype":"al"})", R"({"notitype":"im"})"})
    EXPECT_TRUE(table.Dispatch(TJson::parse(json))) << json;
  EXPECT_EQ(calls, (std::vector<std::string>{"im", "cm cls", "im"}));
  const std::string log = LogText(dir.path());
  EXPECT_NE(log.find(",ERROR,TTalkMgr.NotiReceived / notitype gw, msgtype count / Exception : "
                     "no chart"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(",ERROR,TTalkMgr.NotiReceived / notitype pa / unknown exception"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(",ERROR,TTalkMgr.NotiReceived / notitype al / Exception : "),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace talk
