// The one-request client that the session's request facades share
// (ReqPost: a fresh REST client to the talk host with the account's
// envelope, freed after the one request; it blocks the main thread until
// the reply came), a contact's profile as the handshakes send it, and the
// answer to a secret-room invitation.
#include "comm/protocol/reply_result.h"
#include "core/contacts/buddy.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/session/talk_mgr.h"
#include "core/session/talk_mgr_internal.h"
#include "foundation/runtime/logger.h"

namespace talk {

using vorel::AddLog;
using vorel::lolError;

// ---- The one-request client ---------------------------------------------------------------

std::optional<TJson> ReqPost(const TTalkClientSetting& aSetting, int aPort, const char* aPath,
                             const TJson& aBody) {
  try {
    TAgentRestClient client(aSetting.getTalkHost(), aPort, aPath);
    aSetting.BindAgentClient(client);
    return client.Request(aBody);
  } catch (const std::exception& e) {
    AddLog(lolError,
           std::string(kTalkMgrLogName) + ".request " + aPath + " / Exception : " + e.what());
    return std::nullopt;
  }
}

std::optional<int> ReqResult(const std::optional<TJson>& aReply) {
  int code = -1;
  if (!aReply || !JsonResultExists(&*aReply, code)) return std::nullopt;
  return code;
}

void RaiseProtocolEvents(int aErrCode, const std::function<void()>& aUnauthorized,
                         const std::function<void()>& aDismatch) {
  if ((aErrCode & 0xFF) == 97 && aUnauthorized) aUnauthorized();
  if ((aErrCode & 0xFF) == 99 && aDismatch) aDismatch();
}

TTalkProfile BuddyProfile(const TBuddy& aBuddy, const std::string& aUserId) {
  return {.UserName = aBuddy.getUserName(),
          .UserNick = aBuddy.FUserNicName,
          .ThumbNailUrl = aBuddy.FProfilePicThumbnailUrl,
          .UserID = aUserId,
          .UserTel = aBuddy.FUserTel,
          .PicUrl = aBuddy.FProfilePicUrl,
          .PicVer = aBuddy.FProfilePicVer,
          .ProfileVer = aBuddy.FProfileVer,
          .OfficeTel = aBuddy.FOfficeTel,
          .OfficeExt = aBuddy.FOfficeExt};
}

// ---- Secret rooms -------------------------------------------------------------------------

void TTalkMgr::confirmInviteSecretRoom(const std::string& aRoomId, const std::string& aFromTalkId,
                                       const std::string& aFromName, const std::string& aFromUserId,
                                       bool aAccept) {
  if (!FChatRoomMgr) return;
  const std::string inviter = aFromTalkId + "#" + aFromUserId;
  // A room already registered keeps its members.
  if (aAccept && !FChatRoomMgr->getChatRoom(aRoomId)) {
    TSimpleUserList users;
    users.push_back(std::make_unique<TSimpleUser>(inviter, aFromName));
    FChatRoomMgr->addChatRoom(aRoomId, users, true, true);
  }
  FChatRoomMgr->doRequestSecretRoomKey(aRoomId, aAccept, inviter, aFromName);
}

}  // namespace talk
