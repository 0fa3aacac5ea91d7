// Collects the pages of one profile sync request: the latest profile object
// and the latest presence state of each user, in arrival order of their last
// update. Filled on the profile sync worker, read on the main thread after
// the request is done.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comm/agents/msg_sync_agent.h"
#include "comm/protocol/cmd.h"

namespace talk {

// One state entry "talkid=n": bit 0 of n is the device state, n >> 1 the
// presence. A number that does not read counts as 0; a presence outside the
// enumeration is refused (the constructor throws).
class TUserState {
 public:
  explicit TUserState(const std::string& aValue);
  std::string TalkId;
  TDeviceState DeviceState = dsOffline;
  TUserStateType UserState = usOnLine;
};

class TSyncProfileParser : public TSyncParserObject {
 public:
  TSyncProfileParser(std::string aTalkUserID, std::string aSTID)
      : TalkUserId(std::move(aTalkUserID)), STID(std::move(aSTID)) {}

  void addSyncProfile(const TJson* aProfileJsonArray, const std::string& aStatusList);
  void processProfile(const TJson& aProfileInfoJson);
  void processStatus(const std::string& aStatusList);

  // talk id -> profile object / state; one entry per user, latest last.
  std::vector<std::pair<std::string, TJson>> ProfileList;
  std::vector<std::pair<std::string, std::unique_ptr<TUserState>>> StatusList;
  std::string TalkUserId;
  std::string STID;
};

}  // namespace talk
