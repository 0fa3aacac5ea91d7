// The messages of the local database (talkmsg, talkmsgsub, talkmsgcontent
// and the view over them) and the metadata of the files they carried
// (filemeta): storing, updating, deleting and listing them.
//
// Writes log an error ("error : " + text at lolInfo) and return; reads let
// their error reach the caller. TDbMgr documents each operation.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/db_rows.h"
#include "core/db/db_store.h"

namespace talk::dbstore {

class TMsgStore {
 public:
  explicit TMsgStore(TStoreContext& aCtx);
  TMsgStore(const TMsgStore&) = delete;
  TMsgStore& operator=(const TMsgStore&) = delete;

  void insertTalkMsg(const std::string& aRoomId, const TJson& aJsonMsg, EMsgStatus aMsgStatus);
  [[nodiscard]] bool insertTalkMsgPage(const std::vector<std::pair<std::string, TJson>>& aRoomMsgs,
                                       EMsgStatus aMsgStatus);
  static TDbMsgRow MakeMsgRow(std::string aRoomId, const TJson& aJsonMsg);
  static TDbMsgRow MakeMsgRow(std::string aRoomId, const TJson& aJsonMsg, std::string aJsonText);
  [[nodiscard]] bool insertTalkMsgRows(std::vector<TDbMsgRow>& aRows, EMsgStatus aMsgStatus);
  [[nodiscard]] bool insertTalkMsgRows(const std::vector<const TDbMsgRow*>& aRows,
                                       EMsgStatus aMsgStatus, std::vector<bool>* aStored = nullptr);
  void updateTalkMsg(const std::string& aRoomId, const std::string& aMsgId, EMsgStatus aMsgStatus);
  void updateTalkMsg(const std::string& aRoomId, const TJson& aJsonMsg, EMsgStatus aMsgStatus,
                     bool aIsMyMsg);
  void updateTalkIVMsg(const std::string& aRoomId, const std::string& aMsgId,
                       const std::string& aPubDate, EMsgStatus aMsgStatus);
  void deleteTalkMsg(const std::string& aMsgId);
  std::optional<TJson> getMsgByMsgId(const std::string& aMsgId);
  std::vector<TDbMsgStateRow> getMsgsInState(EMsgStatus aMsgStatus);
  std::optional<TJson> getMsgInTheRoom(const std::string& aRoomID, const std::string& aMsgID);
  std::optional<TJson> getChatRoomLastMsg(const std::string& aRoomId);
  bool ckeckEmptyRoom(const std::string& aRoomId);
  void getMsgList(const std::string& aRoomID, TDateTime aLastDate, TDbMsgList& aMsgList,
                  const std::string& aMyTalkUserid, const std::string& aExcludeSTID);
  void getNewMsgList(const std::string& aRoomID, TDateTime aLastDate, std::int64_t& aLastRowId,
                     TDbMsgList& aMsgList, const std::string& aMyTalkUserid,
                     const std::string& aExcludeSTID);
  void getMsgListLimit(const std::string& aRoomID, int aLimit, TDbMsgList& aMsgList,
                       bool& aIsMoreMsg);
  void getOldMsgListLimit(const std::string& aRoomID, TDateTime aTopMsgDate, int aShownAtTop,
                          int aLimit, TDbMsgList& aMsgList, bool& aIsMoreMsg);
  void getMsgPageLimit(const std::string& aRoomID, int aLimit, TDbMsgTextPage& aPage,
                       bool& aIsMoreMsg);
  void getOldMsgPageLimit(const std::string& aRoomID, TDateTime aTopMsgDate, int aShownAtTop,
                          int aLimit, TDbMsgTextPage& aPage, bool& aIsMoreMsg);

  // ---- File metadata ----
  void SaveMetaInfoOfFile(const std::string& aMsgID, const std::string& aFileName,
                          const std::string& aSavedFileName, const std::string& aRoomID);
  std::string GetSavedFileName(const std::string& aMsgID);

 private:
  // Shared by the operations (lock held).
  void InsertTalkMsgLocked(const std::string& aRoomId, const TJson& aJsonMsg,
                           EMsgStatus aMsgStatus);
  // Moves the row's texts out.
  void InsertTalkMsgDirectLocked(TDbMsgRow& aRow, EMsgStatus aMsgStatus);
  // aRow's texts moved into the statement, or copied (aRow left whole).
  template <class TRow>
  void InsertTalkMsgRowLocked(TRow& aRow, EMsgStatus aMsgStatus);
  // One transaction around aInsert(i) for i < aCount (lock taken).
  template <class F>
  [[nodiscard]] bool InsertMsgsInOneCommit(std::size_t aCount, F&& aInsert);
  void AddListedMsg(TDbMsgList& aMsgList, TJson aObj);
  void SetMsgPageQuery(const std::string& aRoomID, const TDateTime* aTopMsgDate, int aShownAtTop,
                       int aLimit);
  void ReadMsgPage(int aLimit, TDbMsgList& aMsgList, bool& aIsMoreMsg);
  // aNewestPage: the room's newest page, whose first row's rowid is kept.
  void ReadMsgTextPage(int aLimit, TDbMsgTextPage& aPage, bool& aIsMoreMsg,
                       bool aNewestPage = false);

  TStoreContext& FCtx;
  TDbQuery& FQuery;
  TDbQuery& FQuery2;
  // The synced messages' three inserts, each keeping its prepared statement.
  std::unique_ptr<TDbQuery> FMsgRowQuery;
  std::unique_ptr<TDbQuery> FMsgContentQuery;
  std::unique_ptr<TDbQuery> FMsgSubQuery;
};

}  // namespace talk::dbstore
