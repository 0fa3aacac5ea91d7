// What the session manager's units share and nobody else needs.
#pragma once

#include <string>

#include "comm/protocol/talk_json.h"
#include "core/sync/sync_msg_parser.h"

class QImage;

namespace talk {

class TBuddy;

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

// The administrator's 36-pixel picture that the session's notices carry
// (null when it cannot be read).
QImage AdminPicture36();

// aBuddy's profile as the profile handshakes send it, under aUserId.
TTalkProfile BuddyProfile(const TBuddy& aBuddy, const std::string& aUserId);

}  // namespace talk
