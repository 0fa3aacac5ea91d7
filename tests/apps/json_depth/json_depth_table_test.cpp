// Every reader of JSON from outside (a peer, a server, a file, another
// program) takes a text nested to the program's bound, refuses one nested a
// level deeper and one nested 200,000 levels, on a thread with the stack a
// worker has in the program, and nothing crashes. The table is checked
// against the product's sources: a parse call site in a file the table does
// not cover (or more of them than it covers) fails the last test, so that a
// new reader cannot miss the bound unnoticed.
#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "comm/account/client_setting.h"
#include "comm/agents/msg_sync_agent.h"
#include "comm/agents/profile_sync_agent.h"
#include "comm/agents/update_check_agent.h"
#include "comm/transport/json.h"
#include "comm/transport/json_list_reader.h"
#include "comm/transport/json_reader.h"
#include "comm/transport/rest.h"
#include "foundation/app/start_up.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/text/json_depth.h"
#include "meeting/wire/cmd_json.h"
#include "tests/support/sync_page_read.h"
#include "ui/mainwin/main_presenter.h"

namespace talk {
namespace {

constexpr std::size_t kBound = vorel::kJsonDepthBound;

// An object holding aMembers and one member "x" nested so that the whole
// text opens aDepth arrays and objects at once (the object is the first).
std::string Nested(const std::string& aMembers, std::size_t aDepth) {
  std::string out = "{" + aMembers + (aMembers.empty() ? "" : ",") + "\"x\":";
  out.append(aDepth - 1, '[');
  out.append(aDepth - 1, ']');
  out += "}";
  return out;
}

const char* const kMsgMembers =
    R"("mcmd":"imsg","id":"D1","from":"lee#u","fromn":"Lee","stid":"S","to":"kim#u",)"
    R"("ton":"Kim","ver":2,"scmd":"wr","type":"TEXT","body":"b","rmid":"lee#u")";

// Runs aWork on a thread whose stack is a worker's in the program: the
// default thread stack under the usual 8 MiB limit (every thread of the
// program is started without a stack size of its own).
void OnWorkerStack(const std::function<void()>& aWork) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t{8} << 20), 0);
  pthread_t thread;
  auto* work = const_cast<std::function<void()>*>(&aWork);
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* aArg) -> void* {
                  (*static_cast<std::function<void()>*>(aArg))();
                  return nullptr;
                },
                work),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

struct TReader {
  const char* Name;
  // The product files whose call sites of the JSON readers this row
  // stands for, with how many each holds.
  std::vector<std::pair<const char*, int>> Sites;
  // Feeds a text nested aDepth levels through the reader as the program
  // reaches it; true when the reader took it.
  std::function<bool(std::size_t aDepth)> Takes;
};

// A text through the shared parse of outside text (the readers that hand
// their bytes to it without a checkable entry point of their own: a
// decrypted reply of a network agent, a stored column).
bool SharedParseTakes(std::size_t aDepth) {
  const std::string text = Nested(R"("result":0)", aDepth);
  const TJson plain = ParseJsonText(text);
  bool threw = false;
  try {
    (void)ParseJsonTextOrThrow(text);
  } catch (const EJsonTooDeep&) {
    threw = true;
  }
  EXPECT_EQ(plain.is_discarded(), threw);
  // What a reader does with the document: write, copy, compare it.
  if (!plain.is_discarded()) {
    const TJson copy = plain;
    EXPECT_EQ(copy, plain);
    EXPECT_EQ(jsonToBytes(copy), text);
  }
  return !plain.is_discarded();
}

std::vector<TReader> Readers() {
  return {
      {"a sync page's message (the worker's sink: list reader, quick reader, compact check)",
       {{"comm/agents/sync_page_sink.cpp", 2},
        {"comm/transport/json_list_reader.cpp", 4},
        {"comm/transport/json_reader.cpp", 4},
        {"comm/transport/json_reader.h", 2}},
       [](std::size_t aDepth) {
         const std::string page = R"({"result":0,"seq":9,"moremsg":false,"msglist":[)" +
                                  Nested(kMsgMembers, aDepth) + "]}";
         const vorel::test::TSyncPageRead r = vorel::test::ReadSyncPageText(page, 4096);
         // The page itself is never refused for one element.
         EXPECT_TRUE(r.Ok);
         EXPECT_EQ(r.Msgs.size(), 1u);
         if (!r.Ok || r.Msgs.size() != 1) return false;
         EXPECT_EQ(r.Msgs[0].value("id", ""), "D1");
         return r.Msgs[0].value("body", "") == "b" && r.Unreadable == 0;
       }},
      {"a profile page's entry",
       {{"comm/agents/profile_sync_agent.cpp", 2}},
       [](std::size_t aDepth) {
         TProfilePageSink sink;
         sink.Reset();
         const std::string page = R"({"result":0,"moremsg":false,"msglist":[)" +
                                  Nested(R"("ftalkid":"P1")", aDepth) + R"(,{"ftalkid":"P2"}]})";
         EXPECT_TRUE(sink.Piece(page) && sink.End());
         if (!sink.Reply()) return false;
         const TJson& list = sink.Reply()->at("msglist");
         EXPECT_EQ(list.back().value("ftalkid", ""), "P2");
         return list.size() == 2;
       }},
      {"an encrypted reply of an agent (the session's decrypter)",
       {{"comm/account/client_setting.cpp", 2}, {"comm/agents/agent.cpp", 1}},
       [](std::size_t aDepth) {
         const std::string key = "0123456789abcdef";
         const std::string text = Nested(R"("result":0)", aDepth);
         const vorel::TBytes enc = vorel::TVorelCryptoFmx::AES128CBC_EncryptNonBase64(
             vorel::TBytes(text.begin(), text.end()), key);
         return DecryptJsonBody(std::string(enc.begin(), enc.end()), key).has_value();
       }},
      {"the REST address file",
       {{"comm/transport/rest.cpp", 2}},
       [](std::size_t aDepth) {
         const auto path = std::filesystem::temp_directory_path() /
                           ("json_depth_rest_" + std::to_string(::getpid()) + ".json");
         std::ofstream(path) << Nested(
             R"("ssl":0,"hostaddr":"127.0.0.1","hostport":80,"hosturi":{"a":"/a"})", aDepth);
         TRESTRequestInfo info;
         const bool ok = info.loadFromFile(path.string(), "a");
         std::filesystem::remove(path);
         return ok;
       }},
      {"the update manifest",
       {{"comm/agents/update_check_agent.cpp", 1}},
       [](std::size_t aDepth) {
         return TUpdateCheckAgent::Decide(Nested(R"("version":"1.0.0")", aDepth), "1.0.0", "")
                    .Reason != "manifest is not a JSON object";
       }},
      {"a meeting command",
       {{"meeting/wire/cmd_json.cpp", 4}},
       [](std::size_t aDepth) {
         return TCmdJsonObj::CreateFromStr(Nested(R"("cmd":1)", aDepth)).IsObject();
       }},
      {"another program's call (the page bridge's parameter)",
       {{"ui/mainwin/main_presenter.cpp", 2}},
       [](std::size_t aDepth) {
         const std::string text = Nested(R"("cmd":"conf","authtoken":"t")", aDepth);
         (void)ExternalCallUserList("weblink", text, true, "me", {});
         return ExternalCallParamForLog(text).find(" bytes, ") == std::string::npos;
       }},
      {"another program's command line call",
       {{"foundation/app/start_up.cpp", 1}},
       [](std::size_t aDepth) {
         return vorel::IsExecExternalCall(Nested(R"("cmd":"exec")", aDepth));
       }},
      {"the shared parse and what hands bytes to it (notifications, file and login replies, "
       "the emoticon list, stored room columns, exports, the chart, the groupware, policies)",
       {{"comm/transport/json.cpp", 6},
        {"comm/transport/json.h", 2},
        {"comm/account/client_login_obj.cpp", 1},
        {"comm/agents/client_noti_rcv_agent.cpp", 1},
        {"comm/agents/file_upload_agent.cpp", 1},
        {"comm/agents/http_file_agent.cpp", 1},
        {"comm/agents/http_loaders.cpp", 2},
        {"core/chart/gw_timers.cpp", 1},
        {"core/chart/org_chart_mgr.cpp", 1},
        {"core/contacts/buddy.cpp", 1},
        {"core/db/db_room_store.cpp", 2},
        {"core/db/db_store.h", 1},
        {"core/export/export_work.cpp", 1},
        {"core/rooms/chat_room_send.cpp", 1},
        {"core/rooms/emoticon.cpp", 1},
        {"core/rooms/stored_msg.cpp", 4},
        {"core/session/noti_account.cpp", 1}},
       SharedParseTakes},
  };
}

TEST(OutsideJsonDepth, EveryReaderTakesTheBoundAndRefusesDeeperWithoutACrash) {
  for (const TReader& reader : Readers()) {
    SCOPED_TRACE(reader.Name);
    for (const std::size_t depth : {kBound, kBound + 1, std::size_t{200000}}) {
      SCOPED_TRACE("depth " + std::to_string(depth));
      bool took = false;
      OnWorkerStack([&] { took = reader.Takes(depth); });
      EXPECT_EQ(took, depth <= kBound);
    }
  }
}

TEST(OutsideJsonDepth, TheBoundCountsBracketsOutsideStringsOnly) {
  struct TCase {
    std::string Text;
    std::size_t Bound;
    bool Within;
  };
  const TCase cases[] = {
      {"[[]]", 2, true},
      {"[[[]]]", 2, false},
      {R"(["[[[[","\"[[[["])", 1, true},
      {R"(["\\",[[]]])", 2, false},
      {R"({"a":"\\\"[[["})", 1, true},
      {"\"[[[[", 0, true},  // ends inside a string
      {"]]]][[", 2, true},  // stray closers do not make room
      {"]]]][[[", 2, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(vorel::JsonDepthWithin(c.Text, c.Bound), c.Within) << c.Text;
}

// The call sites of the JSON readers in the product's sources, per file.
std::map<std::string, int> CallSites() {
  static const std::regex kCall(
      R"((TJson|json|ordered_json)::(parse|accept)\(|\bParseJsonText(OrThrow)?\(|\bReadJson(Object)?\()"
      R"(|make_unique<TJsonListReader>|TJsonListReader reader|TJsonValue::Parse\(|QJsonDocument::fromJson|TJsonReader\()");
  std::map<std::string, int> sites;
  const std::filesystem::path root = PROJECT_SOURCE_DIR;
  for (const char* top : {"apps", "comm", "core", "foundation", "meeting", "platform", "ui",
                          "capture", "telephony"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / top)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      std::ifstream in(entry.path());
      int n = 0;
      for (std::string line; std::getline(in, line);) {
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line.compare(first, 2, "//") == 0) continue;
        if (line.find("arse") == std::string::npos && line.find("ReadJson") == std::string::npos &&
            line.find("TJsonListReader") == std::string::npos &&
            line.find("TJsonReader") == std::string::npos &&
            line.find("accept(") == std::string::npos && line.find("fromJson") == std::string::npos)
          continue;
        n += static_cast<int>(std::distance(std::sregex_iterator(line.begin(), line.end(), kCall),
                                            std::sregex_iterator()));
      }
      if (n > 0) sites[std::filesystem::relative(entry.path(), root).string()] = n;
    }
  }
  return sites;
}

TEST(OutsideJsonDepth, TheTableCoversEveryCallSiteOfTheReaders) {
  std::map<std::string, int> covered;
  for (const TReader& reader : Readers())
    for (const auto& [file, count] : reader.Sites) covered[file] += count;
  const std::map<std::string, int> found = CallSites();
  for (const auto& [file, count] : found)
    EXPECT_EQ(covered.count(file) ? covered.at(file) : 0, count)
        << file << ": call sites of a JSON reader that the table does not cover";
  for (const auto& [file, count] : covered)
    EXPECT_TRUE(found.count(file)) << file << ": in the table, but no call site is left";
}

}  // namespace
}  // namespace talk
