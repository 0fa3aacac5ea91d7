// Applies the pages of one private-message sync ("im") to the local state:
// stores each room message as sent, builds one summary per room, and sets
// aside the messages that are not room messages (key exchange, meeting
// notices, profile handshakes, the organisation chart notice, external links)
// for the session manager.
//
// One parser per sync request, kept in the request's status and fed every
// page on the message sync worker; the main thread reads its lists after the
// request is done.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/agents/msg_sync_agent.h"
#include "core/sync/msg_summarys.h"

namespace talk {

class TDbMgr;

// What the parser needs of the room registry: the signed-in user's own
// contact. The room manager implements it; tests give a fake.
class ISyncChatRoomMgr {
 public:
  virtual ~ISyncChatRoomMgr() = default;
  // "talkid#userid" of the signed-in user.
  virtual std::string MyTalkUserId() const = 0;
  virtual std::string MyUserName() const = 0;
};

class TSyncMsgParser : public TSyncParserObject {
 public:
  TSyncMsgParser(std::string aSTID, TDbMgr& aDBMgr, const ISyncChatRoomMgr& aChatRoomMgr);

  // Applies one page in page order and stores its room messages in one
  // transaction. False when the page could not be stored: the caller must
  // not move the sync position past it.
  bool addPrivateSyncMsg(TJson& aJsonArray, bool aIsRestoreSync);
  static bool checkIMSGField(const TJson& aJsonMsg);
  // The names of the invited users, joined with ", ".
  static std::string parseInviteUserNameList(const std::string& aTo, const std::string& aToN,
                                             const std::string& aBody);

  std::map<std::string, std::unique_ptr<TMSGSummarys>> FChatSummaryList;
  std::vector<TJson> FHandShakeMsgList;
  std::vector<TJson> FExternalLinkMsgList;
  std::optional<TJson> FOrgChartNotiJson;
  bool FIsOrgChartUpdate = false;
  bool FIsRestoreSync = false;

  const std::string& TalkUserId() const { return FTalkUserId; }

 private:
  // Applies one message; a room message to store is added to aToStore.
  void processIMSG(TJson& aJsonMsg, std::vector<std::pair<std::string, TJson>>& aToStore);
  void doRoomSummary(const std::string& aRoomId, const std::string& aSCMD, TJson& aJsonMsg);

  TDbMgr& FDbMgr;
  std::string FTalkUserId;
  std::string FSTID;
  std::string FUserName;
};

}  // namespace talk
