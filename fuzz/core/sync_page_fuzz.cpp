// Sync pages as the server sends them: the profile page parser (profile
// arrays and the state text) and the room summaries over every message of a
// page. No crash, no leak; a message the summaries refuse throws, which the
// sync parser catches per message. The input as a stored message text, read
// in place for a chat page: kept exactly when the parser takes it as an
// object, and then every member reads as the parsed object gives it, the
// body cipher's mark included; the body reader takes any message.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "comm/agents/sync_profile_parser.h"
#include "comm/transport/json_reader.h"
#include "core/rooms/msg_body_crypto.h"
#include "core/rooms/stored_msg.h"
#include "core/sync/msg_summarys.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckStoredText(text);
  talk::TSyncProfileParser profiles("T1#me@x", "ST");
  profiles.addSyncProfile(nullptr, text);  // the input as a state text
  talk::TJson page = talk::TJson::parse(text, nullptr, false);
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
