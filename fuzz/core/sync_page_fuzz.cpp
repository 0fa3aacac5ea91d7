// Sync pages as the server sends them: the worker's page sink (see
// CheckPageThroughTheSink), the profile page parser (profile
// arrays and the state text) and the room summaries over every message of a
// page. No crash, no leak; a message the summaries refuse throws, which the
// sync parser catches per message. The input as a stored message text, read
// in place for a chat page: kept exactly when the parser takes it as an
// object, and then every member reads as the parsed object gives it, the
// body cipher's mark included; the body reader takes any message.
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "comm/agents/msg_sync_agent.h"
#include "comm/agents/sync_profile_parser.h"
#include "comm/transport/json_reader.h"
#include "core/rooms/msg_body_crypto.h"
#include "core/rooms/stored_msg.h"
#include "core/sync/msg_summarys.h"
#include "tests/support/sync_page_read.h"

namespace {

void CheckStoredText(const std::string& aText) {
  talk::TDbMsgTextPage texts;
  talk::TDbMsgTextPage::TRow row;
  row.Date = texts.Add("2026-12-15 09:00:00.000");
  row.Json = texts.Add(aText);
  row.ReadCnt = texts.Add("1");
  row.MsgType = texts.Add("wr");
  row.MsgState = 1;
  texts.Rows.push_back(row);
  const talk::TStoredMsgPage page{std::move(texts)};
  std::optional<talk::TJson> want = talk::ReadJsonObject(aText);
  if (page.size() != (want ? 1u : 0u)) std::abort();
  if (!want) return;
  for (const char* key : {"readcnt", "msgtype", "msgstate"}) want->erase(key);
  (*want)["readcnt"] = "1";
  (*want)["msgtype"] = "wr";
  (*want)["msgstate"] = 1;
  const talk::TStoredMsg& got = page[0];
  const auto text = [](const talk::TJson& aValue) {
    if (aValue.is_null()) return std::string();
    return aValue.is_string() ? aValue.get<std::string>() : aValue.dump();
  };
  for (const auto& [key, value] : want->items()) {
    if (got.Text(key) != text(value)) std::abort();
    if (value.is_object())
      for (const auto& [sub, subValue] : value.items())
        if (got.SubText(key, sub) != text(subValue)) std::abort();
  }
  if (got.Has("?") != want->contains("?") || got.ToJson().dump() != want->dump()) std::abort();
  if (talk::IsBcrp(got) != talk::IsBcrp(*want)) std::abort();
  (void)talk::DecryptJsonBodyField(*want, "0123456789abcdef");
  (void)talk::DecryptJsonBodyField(*want, "");
}

// The page as the sync worker reads it, through the worker's own sink (the
// list reader, the quick reader, the compact check), on a thread with a
// worker's stack (8 MiB, every thread's default in the program): the input
// as a page, and as one element between two ordinary messages wrapped in a
// nesting of up to 200,000 levels that the input's first bytes pick. No
// crash; the message before the element arrives whenever the page is
// taken; a kept text is what its message writes; every message handed on is
// written (as the store writes a message whose text it does not keep).
void CheckPageThroughTheSink(const uint8_t* data, size_t size) {
  if (size < 3) return;
  const size_t piece = 1 + data[0] % 31;
  const size_t depth = (static_cast<size_t>(data[1]) << 8 | data[2]) * 200000 / 65535;
  const std::string input(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::string msg =
      R"({"mcmd":"imsg","id":"A","from":"l#u","stid":"S","to":"k#u","ver":2,"scmd":"wr"})";
  std::string element;
  if (data[1] & 1) {
    // In a message's extra field.
    element = R"({"mcmd":"imsg","id":"D","rmid":"l#u","x":)" + std::string(depth, '[') + input +
              std::string(depth, ']') + "}";
  } else {
    element = std::string(depth, '[') + input + std::string(depth, ']');
  }
  const std::string page =
      R"({"result":0,"seq":3,"moremsg":false,"msglist":[)" + msg + "," + element + "," + msg + "]}";
  const auto run = [&] {
    for (const std::string* text : {&page, &input}) {
      const vorel::test::TSyncPageRead r = vorel::test::ReadSyncPageText(*text, piece);
      for (const talk::TJson& m : r.Msgs) (void)talk::jsonToBytes(m);
      if (r.Texts.size() != r.Msgs.size()) std::abort();
      for (size_t i = 0; i < r.Texts.size(); ++i)
        if (!r.Texts[i].empty() && talk::jsonToBytes(r.Msgs[i]) != r.Texts[i]) std::abort();
      // The ordinary message before the element always arrives: the
      // page is refused only where the input breaks the page's own form.
      if (text == &page && r.Ok && (r.Msgs.empty() || r.Msgs.front().value("id", "") != "A"))
        std::abort();
    }
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{8} << 20);
  pthread_t thread;
  if (pthread_create(
          &thread, &attr,
          [](void* aRun) -> void* {
            (*static_cast<decltype(run)*>(aRun))();
            return nullptr;
          },
          const_cast<void*>(static_cast<const void*>(&run))) != 0)
    std::abort();
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckPageThroughTheSink(data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckStoredText(text);
  talk::TSyncProfileParser profiles("T1#me@x", "ST");
  profiles.addSyncProfile(nullptr, text);  // the input as a state text
  talk::TJson page = talk::ParseJsonText(text);
  if (page.is_discarded()) return 0;
  talk::TJson* list = &page;
  if (page.is_object() && page.contains("msglist")) list = &page["msglist"];
  if (list->is_string()) profiles.addSyncProfile(nullptr, list->get<std::string>());
  profiles.addSyncProfile(list, "");
  if (!list->is_array()) return 0;
  talk::TMSGSummarys summary("RM1", "T1#me@x");
  for (auto& msg : *list) {
    if (!msg.is_object()) continue;
    auto scmd = msg.find("scmd");
    try {
      summary.updateSummary(scmd != msg.end() && scmd->is_string() ? scmd->get<std::string>() : "",
                            msg);
    } catch (const std::exception&) {
    }
  }
  summary.getUserNameList();
  return 0;
}
