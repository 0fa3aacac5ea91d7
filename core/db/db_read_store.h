// The read information of the local database: the user's read date of each
// room (talkroomsub), the other members' read dates (talkroomreadinfo) with
// the read counts they lower (talkmsgsub), and the unread counts, kept
// between calls so that a count costs what is new.
//
// Writes log an error ("error : " + text at lolInfo) and return; reads let
// their error reach the caller. TDbMgr documents each operation.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/db/db_rows.h"
#include "core/db/db_store.h"

namespace talk::dbstore {

class TReadStore {
 public:
  explicit TReadStore(TStoreContext& aCtx);
  TReadStore(const TReadStore&) = delete;
  TReadStore& operator=(const TReadStore&) = delete;

  void setLastReadMsgDate(const std::string& aRoomId, TDateTime aLastDate);
  TDateTime getUnreadMsgDate(const std::string& aRoomId);
  // The connection's hooks (TDbMgr wires them): a message row changed, and
  // changes undone. Both run on the thread of the write, which holds the lock.
  void OnMsgRowChange(TDbRowOp aOp, std::string_view aTable, std::int64_t aRowId);
  void ForgetUnreadCnts();
  int getUnreadMsgCnt(const std::string& aRoomId, const std::string& aMyTalkId);
  TDateTime getOtherMsgReadDate(const std::string& aRoomId, const std::string& aTalkUserId);
  void updateMsgReadDate(const std::string& aRoomId, const std::string& aFromTalkId,
                         TDateTime aReadDate);

 private:
  std::int64_t DataVersionLocked();
  int FullUnreadMsgCntLocked(const std::string& aRoomId, const std::string& aMyId);

  TStoreContext& FCtx;
  TDbQuery& FQuery;
  TDbQuery& FQuery2;

  // A count of getUnreadMsgCnt for one room and user: Count messages among
  // the rows up to LastRowId (the highest row id of talkmsg then), against
  // the read date ReadDate (its SQL type and value as text). It stays valid while
  // rows are only added above LastRowId and the read date stays; anything
  // else that could change the count forgets every one of them:
  // - a message row updated or deleted, or inserted at or below a
  //   LastRowId (a row id used again), through this connection
  //   (OnMsgRowChange), including a room's messages cleared;
  // - changes undone (a rollback, or a savepoint's);
  // - a reconnect (a restore replaces the file) or a commit of another
  //   connection (PRAGMA data_version);
  // - the table's highest row id below LastRowId (rows gone unreported).
  // Kept under the lock: the connection's hooks run on the thread of the
  // write, which holds it.
  struct TUnreadCnt {
    int Count = 0;
    std::int64_t LastRowId = 0;
    std::string ReadDate;
  };
  // (room id, "ID" + talk id) -> count.
  std::map<std::pair<std::string, std::string>, TUnreadCnt> FUnreadCnts;
  std::int64_t FUnreadCntsTop = 0;  // the highest LastRowId among them
  unsigned FUnreadCntsGeneration = 0;
  std::int64_t FUnreadCntsDataVersion = 0;
};

}  // namespace talk::dbstore
