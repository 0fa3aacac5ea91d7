// Applies the pages of one private-message sync ("im") to the local state:
// stores each room message as sent, builds one summary per room, and sets
// aside the messages that are not room messages (key exchange, meeting
// notices, profile handshakes, the organisation chart notice, external links)
// for the session manager.
//
// One parser per sync request, kept in the request's status and fed every
// page on the message sync worker; the main thread reads its lists after the
// request is done. What does not need the parser's state (checks, the room,
// the texts the message gets, its database row with its JSON text) a
// TSyncMsgPreparer does beforehand, on the sync's fetcher thread, so that the
// worker only summarises, binds and inserts.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/agents/msg_sync_agent.h"
#include "core/db/db_mgr.h"
#include "core/sync/msg_summarys.h"

namespace talk {

// What the parser needs of the room registry: the signed-in user's own
// contact. The room manager implements it; tests give a fake.
class ISyncChatRoomMgr {
 public:
  virtual ~ISyncChatRoomMgr() = default;
  // "talkid#userid" of the signed-in user.
  virtual std::string MyTalkUserId() const = 0;
  virtual std::string MyUserName() const = 0;
};

// One message of a page as the preparer leaves it.
struct TSyncPreparedMsg {
  enum TKind { pkHandShake, pkOrgChart, pkExternalLink, pkRoom };
  TKind Kind = pkRoom;
  std::string SCMD;
  std::string RoomId;
  bool Summarize = false;  // a room message that updates its room's summary
  // The message as the summary sees it (a room message) or as it is kept
  // (the others).
  TJson Msg;
  // A room message to store: its row, made from the message as stored.
  std::optional<TDbMsgRow> Row;
};

// A message of the signed-in user's that a sync returned (from any of the
// user's sessions, this one's included): the server has it.
struct TSyncOwnMsg {
  std::string Id;
  std::string Date;  // the server's "date" text
};

// The prepared messages of one page, in page order.
class TSyncPreparedPage : public TSyncParserObject {
 public:
  std::vector<TSyncPreparedMsg> Msgs;
  // The user's own messages and invitations on the page, whether stored or
  // skipped.
  std::vector<TSyncOwnMsg> OwnMsgs;
};

// The state-free half of the parser: what the signed-in user's identity
// decides about each message. Const and copyable, so a fetcher thread may
// hold its own.
class TSyncMsgPreparer {
 public:
  TSyncMsgPreparer(std::string aSTID, const ISyncChatRoomMgr& aChatRoomMgr);
  // The page's messages, moved out of aJsonArray (left with null entries);
  // the messages the sync skips are dropped, a bad one with a log line.
  std::unique_ptr<TSyncPreparedPage> preparePage(TJson& aJsonArray, bool aIsRestoreSync) const;
  // The same with the messages' texts as they came (aTexts, in list order;
  // empty for a message whose text is not its compact text, see
  // TClientMsgSyncAgent::TSyncIMMsgPrepareNotify): a message stored as it
  // came takes its text as its stored text (moved out) instead of being
  // written anew. A list of another length than aJsonArray is not used.
  std::unique_ptr<TSyncPreparedPage> preparePage(TJson& aJsonArray,
                                                 std::vector<std::string>* aTexts,
                                                 bool aIsRestoreSync) const;

 private:
  void prepareIMSG(TJson& aJsonMsg, std::string* aText, bool aIsRestoreSync,
                   std::vector<TSyncPreparedMsg>& aOut, std::vector<TSyncOwnMsg>& aOwn) const;

  std::string FTalkUserId;
  std::string FSTID;
  std::string FUserName;
};

class TSyncMsgParser : public TSyncParserObject {
 public:
  TSyncMsgParser(std::string aSTID, TDbMgr& aDBMgr, const ISyncChatRoomMgr& aChatRoomMgr);

  // Applies the pages a TSyncMsgPreparer of the same user prepared
  // (TSyncPreparedPage objects) in page order and stores their room
  // messages in one transaction. False when the pages could not be stored:
  // the caller must not move the sync position past them. Only the room
  // messages it newly stores are summarised (a message stored already is
  // dropped by its id). The pages keep their rows and room messages: the
  // caller may free them on the thread that made them.
  bool addPreparedSyncMsgs(std::vector<std::unique_ptr<TSyncParserObject>>& aPages,
                           bool aIsRestoreSync);
  static bool checkIMSGField(const TJson& aJsonMsg);
  // The names of the invited users, joined with ", ".
  static std::string parseInviteUserNameList(const std::string& aTo, const std::string& aToN,
                                             const std::string& aBody);

  std::map<std::string, std::unique_ptr<TMSGSummarys>> FChatSummaryList;
  std::vector<TJson> FHandShakeMsgList;
  std::vector<TJson> FExternalLinkMsgList;
  std::optional<TJson> FOrgChartNotiJson;
  // The user's own messages and invitations among the pages, in page order.
  std::vector<TSyncOwnMsg> FOwnMsgs;
  bool FIsOrgChartUpdate = false;
  bool FIsRestoreSync = false;

  const std::string& TalkUserId() const { return FTalkUserId; }

 private:
  // Applies one prepared message whose row, if any, is stored already:
  // its summary, or the list it is set aside in.
  void applyIMSG(TSyncPreparedMsg& aMsg);
  void doRoomSummary(const std::string& aRoomId, const std::string& aSCMD, TJson& aJsonMsg);

  TDbMgr& FDbMgr;
  TSyncMsgPreparer FPreparer;
  std::string FTalkUserId;
};

}  // namespace talk
