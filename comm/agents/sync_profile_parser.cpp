/*
 * Merges successive pages of profiles and presence entries into two lists with one entry per talk
 * id. addSyncProfile passes each profile object to processProfile and the status text to
 * processStatus, and either input may be missing or empty. Both replace an earlier entry by
 * erasing it and appending the new one, so list order follows the last update.
 */
#include "comm/agents/sync_profile_parser.h"

#include <algorithm>
#include <charconv>

#include "foundation/runtime/logger.h"
#include "foundation/text/text_util.h"

namespace talk {

// For "u7=5", n is 5: bit 0 gives dsOnline and 5 >> 1 gives presence 2. Without '=' the whole text
// becomes the id and n stays 0.
TUserState::TUserState(const std::string& aValue) {
  const size_t eq = aValue.find('=');
  TalkId = aValue.substr(0, eq);
  const std::string num = eq == std::string::npos ? std::string() : aValue.substr(eq + 1);
  long long n = 0;
  auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
  // from_chars stops at the first foreign character, so "5x" would pass as 5 without the end
  // check.
  if (ec != std::errc() || end != num.data() + num.size()) n = 0;
  const long long presence = n >> 1;
  if (n < 0 || presence >= usMaxCount)
    throw std::out_of_range("presence " + std::to_string(presence) + " of " + TalkId +
                            " is not known");
  DeviceState = (n & 1) ? dsOnline : dsOffline;
  UserState = static_cast<TUserStateType>(presence);
}

void TSyncProfileParser::addSyncProfile(const TJson* aProfileJsonArray,
                                        const std::string& aStatusList) {
  if (aProfileJsonArray && aProfileJsonArray->is_array())
    for (const auto& p : *aProfileJsonArray)
      if (p.is_object()) processProfile(p);
  if (aStatusList.find_first_not_of(" \t\r\n") != std::string::npos) processStatus(aStatusList);
}

void TSyncProfileParser::processProfile(const TJson& aProfileInfoJson) {
  auto it = aProfileInfoJson.find("ftalkid");
  if (it == aProfileInfoJson.end()) return;
  const std::string key = it->is_string() ? it->get<std::string>() : it->dump();
  std::erase_if(ProfileList, [&](const auto& e) { return e.first == key; });
  ProfileList.emplace_back(key, aProfileInfoJson);
}

void TSyncProfileParser::processStatus(const std::string& aStatusList) {
  std::vector<std::string> entries;
  vorel::strToList(aStatusList, entries, ';');
  for (const auto& entry : entries) {
    if (entry.find('=') == std::string::npos) continue;
    try {
      // A refused presence throws here, before the erase, so the user's earlier state survives.
      auto state = std::make_unique<TUserState>(entry);
      const std::string key = state->TalkId;
      std::erase_if(StatusList, [&](const auto& e) { return e.first == key; });
      StatusList.emplace_back(key, std::move(state));
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError,
                    std::string("TSyncProfileParser.processStatus / ignored : ") + e.what());
    }
  }
}

}  // namespace talk
