// The rooms of the local database (talkroom, with the secret rooms' keys in
// talksecretroom): the room list, a room's members, title and latest
// message, and the video-meeting rooms' state.
//
// Writes log an error ("error : " + text at lolInfo) and return; reads let
// their error reach the caller. TDbMgr documents each operation.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/db_rows.h"
#include "core/db/db_store.h"

namespace talk::dbstore {

class TRoomStore {
 public:
  explicit TRoomStore(TStoreContext& aCtx);
  TRoomStore(const TRoomStore&) = delete;
  TRoomStore& operator=(const TRoomStore&) = delete;

  std::optional<TChatRoomInfo> getChatRoomInfoWithRoomID(const std::string& aRoomID);
  void getChatRooms(std::vector<std::pair<std::string, TChatRoomInfo>>& aChatRoomList);
  void getChatRoomsByMsgDate(std::vector<std::pair<std::string, TChatRoomInfo>>& aChatRoomList);
  void updateRoomInfo(const std::string& aRoomId, const std::string& aRoomUsers,
                      const std::string& aRoomUserNames, const std::string& aRecentSenderId,
                      const std::string& aRoomTitle, TDateTime aRecentDate, bool aIsOwnerRead);
  void setChatRoomAddUsers(const std::string& aRoomId, const std::string& aUserList,
                           const std::string& aUserNameList, const std::string& aFrom,
                           const std::string& aRecentMsg, const std::string& aRoomTitle,
                           TDateTime aDate);
  void setChatRoomDelUsers(const std::string& aRoomId, const std::string& aUserList,
                           const std::string& aUserNameList, const std::string& aExitUser);
  void deleteRoomInfos(const std::string& aRoomId, bool aIsDeleteMsgs);
  void updateSecretKey(const std::string& aRoomId, const std::string& aSecretKey);
  void updateVARoomInfo(const std::string& aRoomId, int aVAState, TDateTime aVAStartDate,
                        const TJson& aVAInfoJson, const TJson& aVAJoinList);

 private:
  TChatRoomInfo ReadRoomRow(bool aWithReadDate);

  TStoreContext& FCtx;
  TDbQuery& FQuery;
};

}  // namespace talk::dbstore
