// Room members with their read range, and the per-room summary of one message
// sync run: the sync parser feeds each room's summary every synced message of
// that room in order; the room registry applies the summaries once the run is
// complete.
//
// The summaries are filled on the message sync worker and read on the main
// thread after the hand-over; nothing touches them meanwhile, so no lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "comm/protocol/cmd.h"
#include "comm/transport/json.h"

namespace talk {

// A message field as text: a string as it is, another value as its JSON
// text, empty when absent or null.
std::string JsonFieldText(const TJson& aJson, const char* aKey);

// One member of a room. Main thread only.
class TTalkUser {
 public:
  TTalkUser() = default;
  TTalkUser(std::string aUserId, std::string aTalkId, std::string aUserName)
      : FUserId(std::move(aUserId)), FTalkId(std::move(aTalkId)), FUserName(std::move(aUserName)) {}

  const std::string& UserId() const { return FUserId; }
  const std::string& TalkId() const { return FTalkId; }
  const std::string& UserName() const { return FUserName; }
  TDateTime MsgReadDateFrom() const { return FMsgReadDateFrom; }
  TDateTime MsgReadDateTo() const { return FMsgReadDateTo; }

  std::string getTalkUserId() const { return FTalkId + "#" + FUserId; }
  void setMsgReadDate(TDateTime aFrom, TDateTime aTo) {
    FMsgReadDateFrom = aFrom;
    FMsgReadDateTo = aTo;
  }
  // Only a later mark moves the range: (From, To] is then exactly what the
  // member newly read, which the chat page uses to lower read counts.
  void setMsgReadDateTo(TDateTime Value);
  void setTalkId(const std::string& Value) {
    if (Value != FTalkId) FTalkId = Value;
  }
  // For logs: both marks as "yyyy-mm-dd hh:nn:ss".
  std::string getString() const;

 private:
  std::string FUserId;
  std::string FTalkId;
  std::string FUserName;
  TDateTime FMsgReadDateFrom = 0;
  TDateTime FMsgReadDateTo = 0;
};

class TSimpleUser {
 public:
  // aTalkUserId is "talkid#userid".
  TSimpleUser(const std::string& aTalkUserId, std::string aUserName);
  std::string TalkId;
  std::string UserId;
  std::string UserName;
};

using TSimpleUserList = std::vector<std::unique_ptr<TSimpleUser>>;

// Clears the list and fills it from the ";" lists; a user without a name at
// its position is named by its full talk user id.
void ListToSimpleUserList(const std::string& aUserList, const std::string& aUserNameList,
                          TSimpleUserList& aTalkUserList);
// The name of the first user with this talk id, or empty.
std::string getUserNameBySimpleUsers(const std::string& aTalkId,
                                     const TSimpleUserList& aTalkUserList);

class TSummary {
 public:
  explicit TSummary(EMsgSCMD aType) : FSummaryType(aType) {}
  virtual ~TSummary() = default;
  EMsgSCMD FSummaryType;
};

class TWRSummary : public TSummary {
 public:
  TWRSummary() : TSummary(mscWR) {}
  std::string SenderId;
  std::string SenderName;
  TDateTime SendDate = 0;
  std::string MsgText;
  std::string MsgType;  // not filled
  std::string MsgId;
  bool Encrypt = false;  // MsgText is the encrypted body
};

class TIVSummary : public TSummary {
 public:
  TIVSummary() : TSummary(mscIV) {}
  std::string FInviteUsers;
  std::string FInviteFrom;
  std::string FAllUsers;
  std::string FAllUserNames;
  TDateTime FInviteDate = 0;
};

class TEXSummary : public TSummary {
 public:
  TEXSummary() : TSummary(mscEX) {}
  std::string FExitTalkUserId;
};

class TRDSummary : public TSummary {
 public:
  TRDSummary() : TSummary(mscRD) {}
  std::string FReadUser;
  TDateTime FReadDate = 0;
};

using TSummaryList = std::vector<std::unique_ptr<TSummary>>;

// What one sync run did to one room.
class TMSGSummarys {
 public:
  TMSGSummarys(std::string aRoomId, std::string aMyTalkUserId)
      : FRoomId(std::move(aRoomId)), FTalkUserId(std::move(aMyTalkUserId)) {}

  // Dispatches by "scmd"; every kind but "rd" becomes the last command, so
  // any other kind ends a run of writes.
  void updateSummary(const std::string& aSCMD, TJson& aJsonMsg);
  // What a written message's summary adds to the message itself: a file
  // ("BIN") or picture ("IMG") without "attach" gets one (the body, or
  // "사진"). updateSummary does it for "wr"; a sync that prepares messages
  // before their summaries does it first, so that the stored text has it.
  // True when it added one.
  static bool fillAttach(TJson& aJsonMsg);
  bool isOnlyRDMsg() const { return FWRSummaryList.empty(); }
  TRDSummary* getRDSummary(const std::string& aFrom) const;
  std::string getUserNameList() const;
  void setUserList(const TJson& aJsonMsg);

  const std::string& RoomId() const { return FRoomId; }
  const TSummaryList& WRSummaryList() const { return FWRSummaryList; }
  const TSummaryList& RDSummaryList() const { return FRDSummaryList; }
  const TSimpleUserList& UserList() const { return FUserList; }

 private:
  void updateWRSummary(TJson& aJsonMsg);
  void updateIVSummary(const TJson& aJsonMsg);
  void updateEXSummary(const TJson& aJsonMsg);
  void updateRDSummary(const TJson& aJsonMsg);

  std::string FRoomId;
  std::string FTalkUserId;
  TSummaryList FWRSummaryList;
  TSummaryList FRDSummaryList;
  TSimpleUserList FUserList;
  std::string FLastCMD;
};

}  // namespace talk
