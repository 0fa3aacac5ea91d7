// Sync pages as the server sends them: the profile page parser (profile
// arrays and the state text) and the room summaries over every message of a
// page. No crash, no leak; a message the summaries refuse throws, which the
// sync parser catches per message.
#include <cstdint>
#include <string>

#include "comm/agents/sync_profile_parser.h"
#include "core/sync/msg_summarys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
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
