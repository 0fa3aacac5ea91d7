#include "core/db/db_room_store.h"

#include <algorithm>
#include <mutex>

#include "core/db/db_sql.h"
#include "foundation/time/date_util.h"

namespace talk::dbstore {

TRoomStore::TRoomStore(TStoreContext& aCtx) : FCtx(aCtx), FQuery(aCtx.Query) {}

TChatRoomInfo TRoomStore::ReadRoomRow(bool aWithReadDate) {
  TChatRoomInfo info;
  info.RoomId = FQuery.FieldByName("tr_roomid").AsString();
  info.RoomUsers = FQuery.FieldByName("tr_roomusers").AsString();
  info.RoomUserNames = FQuery.FieldByName("tr_roomusernames").AsString();
  info.RecentMsg = FQuery.FieldByName("tr_recentmsg").AsString();
  info.RecentSenderTalkUserId = FQuery.FieldByName("tr_recentsenderid").AsString();
  info.RecentMsgDate = FQuery.FieldByName("tr_recentdate").AsDateTime();
  info.SecretKey = FQuery.FieldByName("roomscreatkey").AsString();
  if (aWithReadDate) {
    const TDbField readDate = FQuery.FieldByName("tr_readdate");
    if (!vorel::TrimBlanks(readDate.AsString()).empty()) info.LastReadDate = readDate.AsDateTime();
  }
  if (getRoomType(info.RoomId) == rtVM) {
    info.VAState = FQuery.FieldByName("tr_vastate").AsInteger();
    info.VAStartDate = FQuery.FieldByName("tr_vastartdate").AsDateTime();
    TJson vaInfo = ParseJsonText(FQuery.FieldByName("tr_vainfo").AsString());
    if (!vaInfo.is_discarded() && vaInfo.is_object()) info.VAInfo = std::move(vaInfo);
    TJson join = ParseJsonText(FQuery.FieldByName("tr_joinlist").AsString());
    if (!join.is_discarded() && join.is_array()) info.VAJoinList = std::move(join);
  }
  return info;
}

std::optional<TChatRoomInfo> TRoomStore::getChatRoomInfoWithRoomID(const std::string& aRoomID) {
  std::lock_guard lock(FCtx.Sync);
  QueryCloser closer{FQuery};
  OpenWith(FQuery, dbsql::kRoomWithRoomId, {{"f_roomid", aRoomID}});
  if (FQuery.Eof()) return std::nullopt;
  return ReadRoomRow(true);
}

void TRoomStore::getChatRooms(std::vector<std::pair<std::string, TChatRoomInfo>>& aChatRoomList) {
  std::lock_guard lock(FCtx.Sync);
  QueryCloser closer{FQuery};
  OpenWith(FQuery, dbsql::kRooms, {});
  for (; !FQuery.Eof(); FQuery.Next()) {
    TChatRoomInfo info = ReadRoomRow(true);
    std::string id = info.RoomId;
    aChatRoomList.emplace_back(std::move(id), std::move(info));
  }
}

void TRoomStore::getChatRoomsByMsgDate(
    std::vector<std::pair<std::string, TChatRoomInfo>>& aChatRoomList) {
  std::lock_guard lock(FCtx.Sync);
  QueryCloser closer{FQuery};
  OpenWith(FQuery, dbsql::kRoomsByMsgDate, {});
  for (; !FQuery.Eof(); FQuery.Next()) {
    const std::string roomId = FQuery.FieldByName("tr_roomid").AsString();
    if (getRoomType(roomId) == rtVM) continue;
    TChatRoomInfo info;
    info.RoomId = roomId;
    info.RoomUsers = FQuery.FieldByName("tr_roomusers").AsString();
    info.RoomUserNames = FQuery.FieldByName("tr_roomusernames").AsString();
    info.RecentMsg = FQuery.FieldByName("tr_recentmsg").AsString();
    info.RecentSenderTalkUserId = FQuery.FieldByName("tr_recentsenderid").AsString();
    info.RecentMsgDateStr =
        vorel::TVorelDateUtil::DatetimeToStr(FQuery.FieldByName("tr_recentdate").AsDateTime());
    info.SecretKey = FQuery.FieldByName("roomscreatkey").AsString();
    std::string key = info.RecentMsgDateStr;
    aChatRoomList.emplace_back(std::move(key), std::move(info));
  }
  std::stable_sort(aChatRoomList.begin(), aChatRoomList.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

void TRoomStore::updateRoomInfo(const std::string& aRoomId, const std::string& aRoomUsers,
                                const std::string& aRoomUserNames,
                                const std::string& aRecentSenderId, const std::string& aRoomTitle,
                                TDateTime aRecentDate, bool aIsOwnerRead) {
  FCtx.Write([&] {
    Exec(FQuery, dbsql::kUpdateRoomInfo,
         {{"tr_roomid", aRoomId},
          {"tr_roomusers", aRoomUsers},
          {"tr_roomusernames", aRoomUserNames},
          {"tr_recentsenderid", aRecentSenderId},
          {"tr_roomtitle", aRoomTitle},
          {"tr_recentdate", TDbDate{aRecentDate}},
          {"tr_roomtype", std::int64_t{getRoomType(aRoomId) == rtVM ? 1 : 0}}});
    if (aIsOwnerRead) {
      Exec(FQuery, dbsql::kSetReadDate,
           {{"tr_roomid", aRoomId}, {"trs_readdate", TDbDate{aRecentDate}}});
    }
  });
}

void TRoomStore::setChatRoomAddUsers(const std::string& aRoomId, const std::string& aUserList,
                                     const std::string& aUserNameList, const std::string& aFrom,
                                     const std::string& aRecentMsg, const std::string& aRoomTitle,
                                     TDateTime aDate) {
  FCtx.Write([&] {
    OpenWith(FQuery, dbsql::kRoomExists, {{"tr_roomid", aRoomId}});
    const bool exists = !FQuery.Eof();
    if (!exists) {
      FQuery.SetSQL(Str(dbsql::kInsertRoom));
      FQuery.SetParam("tr_recentmsg", aRecentMsg);
      FQuery.SetParam("tr_recentsenderid", aFrom);
      FQuery.SetParam("tr_roomtitle", aRoomTitle);
      FQuery.SetParam("tr_recentdate", TDbDate{aDate});
    } else {
      FQuery.SetSQL(Str(dbsql::kUpdateRoomUsers));
    }
    FQuery.SetParam("tr_roomid", aRoomId);
    FQuery.SetParam("tr_roomusers", aUserList);
    FQuery.SetParam("tr_roomusernames", aUserNameList);
    FQuery.ExecSQL();
  });
}

void TRoomStore::setChatRoomDelUsers(const std::string& aRoomId, const std::string& aUserList,
                                     const std::string& aUserNameList,
                                     const std::string& aExitUser) {
  FCtx.Write([&] {
    OpenWith(FQuery, dbsql::kRoomExists, {{"tr_roomid", aRoomId}});
    if (!FQuery.Eof()) {
      Exec(FQuery, dbsql::kUpdateRoomUsers,
           {{"tr_roomid", aRoomId},
            {"tr_roomusers", aUserList},
            {"tr_roomusernames", aUserNameList}});
    }
    Exec(FQuery, dbsql::kDeleteReadInfoOfUser, {{"tr_roomid", aRoomId}, {"trr_talkid", aExitUser}});
  });
}

void TRoomStore::deleteRoomInfos(const std::string& aRoomId, bool aIsDeleteMsgs) {
  FCtx.Write([&] {
    std::string sql(dbsql::kDeleteRoom);
    if (aIsDeleteMsgs) sql += "\n" + Str(dbsql::kDeleteRoomMsgs);
    FQuery.SetSQL(sql);
    FQuery.SetParam("tr_roomid", aRoomId);
    FQuery.ExecSQL();
  });
}

void TRoomStore::updateSecretKey(const std::string& aRoomId, const std::string& aSecretKey) {
  FCtx.Write([&] {
    Exec(FQuery, dbsql::kUpdateSecretKey, {{"tr_roomid", aRoomId}, {"tr_secretkey", aSecretKey}});
  });
}

void TRoomStore::updateVARoomInfo(const std::string& aRoomId, int aVAState, TDateTime aVAStartDate,
                                  const TJson& aVAInfoJson, const TJson& aVAJoinList) {
  if (getRoomType(aRoomId) != rtVM) return;
  FCtx.Write([&] {
    Exec(FQuery, dbsql::kUpdateVARoomInfo,
         {{"tr_roomid", aRoomId},
          {"tr_vastate", std::int64_t{aVAState}},
          {"tr_vastartdate", TDbDate{aVAStartDate}},
          {"tr_vainfo", JsonText(aVAInfoJson)},
          {"tr_joinlist", JsonText(aVAJoinList)}});
  });
}

}  // namespace talk::dbstore
