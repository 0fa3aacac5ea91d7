#include "comm/transport/json.h"

namespace talk {

bool TVorelJson::fieldExistCheck(const TJson& aJson, std::string_view aJsonFields) {
  size_t start = 0;
  while (start <= aJsonFields.size()) {
    size_t comma = aJsonFields.find(',', start);
    if (comma == std::string_view::npos) comma = aJsonFields.size();
    std::string_view key = aJsonFields.substr(start, comma - start);
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    if (!key.empty() && (!aJson.is_object() || !aJson.contains(key))) return false;
    start = comma + 1;
  }
  return true;
}

void TVorelJson::FreePair(TJson& aJson, std::string_view aKeyName) {
  if (aJson.is_object()) aJson.erase(std::string(aKeyName));
}

void TVorelJson::Replace(TJson& aJson, std::string_view aKeyName, TJson aValue) {
  FreePair(aJson, aKeyName);
  aJson[std::string(aKeyName)] = std::move(aValue);
}

std::string jsonToBytes(const TJson& aJson) {
  return aJson.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

}  // namespace talk
