// What the session manager's units share and nobody else needs.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "comm/protocol/talk_json.h"
#include "comm/transport/json.h"
#include "core/sync/sync_msg_parser.h"

class QImage;

namespace talk {

class TBuddy;
class IMainWindow;
class TTalkClientSetting;

// The class name the session's log lines carry, also from its request
// facades.
inline constexpr const char* kTalkMgrLogName = "TTalkMgr";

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

// One request to the talk host: a fresh client with the account's envelope,
// freed after it. Nothing when no reply came (logged).
std::optional<TJson> ReqPost(const TTalkClientSetting& aSetting, int aPort, const char* aPath,
                             const TJson& aBody);
// The reply's "result", or nothing for no reply or one without it.
std::optional<int> ReqResult(const std::optional<TJson>& aReply);
// A message for the user: logged, and shown by aWindow when there is one.
void ShowSessionMessage(IMainWindow* aWindow, const std::string& aText);
// Raises aUnauthorized for a result of 97 and aDismatch for 99 (low byte);
// an unbound event is skipped.
void RaiseProtocolEvents(int aErrCode, const std::function<void()>& aUnauthorized,
                         const std::function<void()>& aDismatch);

}  // namespace talk
