// What the session manager's units share and nobody else needs.
#pragma once

#include <string>

#include "core/sync/sync_msg_parser.h"

namespace talk {

// The user's identity as the message sync's parsers read it on the sync
// worker and fetcher: fixed copies made on the main thread at activation.
class TSyncIdentity final : public ISyncChatRoomMgr {
 public:
  TSyncIdentity(std::string aTalkUserId, std::string aUserName)
      : FTalkUserId(std::move(aTalkUserId)), FUserName(std::move(aUserName)) {}
  std::string MyTalkUserId() const override { return FTalkUserId; }
  std::string MyUserName() const override { return FUserName; }

 private:
  const std::string FTalkUserId;
  const std::string FUserName;
};

}  // namespace talk
