#include "core/db/db_read_store.h"

#include <algorithm>
#include <mutex>

#include "core/db/db_sql.h"
#include "foundation/time/date_time.h"

namespace talk::dbstore {

TReadStore::TReadStore(TStoreContext& aCtx)
    : FCtx(aCtx), FQuery(aCtx.Query), FQuery2(aCtx.Query2) {}

void TReadStore::setLastReadMsgDate(const std::string& aRoomId, TDateTime aLastDate) {
  FCtx.Write([&] {
    Exec(FQuery, dbsql::kSetReadDate,
         {{"tr_roomid", aRoomId}, {"trs_readdate", TDbDate{aLastDate}}});
  });
}

TDateTime TReadStore::getUnreadMsgDate(const std::string& aRoomId) {
  std::lock_guard lock(FCtx.Sync);
  QueryCloser closer{FQuery};
  OpenWith(FQuery, dbsql::kUnreadMsgDate, {{"tr_roomid", aRoomId}});
  return FQuery.Eof() ? 0 : FQuery.FieldByName("trs_readdate").AsDateTime();
}

void TReadStore::ForgetUnreadCnts() {
  FUnreadCnts.clear();
  FUnreadCntsTop = 0;
}

void TReadStore::OnMsgRowChange(TDbRowOp aOp, std::string_view aTable, std::int64_t aRowId) {
  // Rows added above every kept count are what the next counts read.
  if (aTable != "talkmsg" || (aOp == TDbRowOp::rowInsert && aRowId > FUnreadCntsTop)) return;
  ForgetUnreadCnts();
}

std::int64_t TReadStore::DataVersionLocked() {
  OpenWith(FQuery, dbsql::kDataVersion, {});
  return FQuery.Eof() ? 0 : FQuery.FieldByName("data_version").AsLargeInt();
}

int TReadStore::FullUnreadMsgCntLocked(const std::string& aRoomId, const std::string& aMyId) {
  OpenWith(FQuery, dbsql::kUnreadMsgCnt, {{"roomid", aRoomId}, {"myTalkId", aMyId}});
  return FQuery.Eof() ? 0 : FQuery.FieldByName("unreadcnt").AsInteger();
}

int TReadStore::getUnreadMsgCnt(const std::string& aRoomId, const std::string& aMyTalkId) {
  std::lock_guard lock(FCtx.Sync);
  QueryCloser closer{FQuery};
  const std::string myId = "ID" + aMyTalkId;
  const std::int64_t version = DataVersionLocked();
  if (FCtx.Conn.Generation() != FUnreadCntsGeneration || version != FUnreadCntsDataVersion) {
    ForgetUnreadCnts();
    FUnreadCntsGeneration = FCtx.Conn.Generation();
    FUnreadCntsDataVersion = version;
  }
  auto key = std::make_pair(aRoomId, myId);
  TUnreadCnt next;
  bool counted = false;
  if (auto it = FUnreadCnts.find(key); it != FUnreadCnts.end()) {
    const TUnreadCnt kept = it->second;
    OpenWith(FQuery, dbsql::kUnreadMsgCntSince,
             {{"roomid", aRoomId}, {"myTalkId", myId}, {"lastrowid", kept.LastRowId}});
    next.ReadDate = FQuery.FieldByName("readdate").AsString();
    next.LastRowId = FQuery.FieldByName("lastrowid").AsLargeInt();
    if (next.LastRowId >= kept.LastRowId && next.ReadDate == kept.ReadDate) {
      next.Count = kept.Count + FQuery.FieldByName("unreadcnt").AsInteger();
      counted = true;
    }
  }
  if (!counted) {
    next.Count = FullUnreadMsgCntLocked(aRoomId, myId);
    OpenWith(FQuery, dbsql::kUnreadMsgCntState, {{"roomid", aRoomId}});
    next.ReadDate = FQuery.FieldByName("readdate").AsString();
    next.LastRowId = FQuery.FieldByName("lastrowid").AsLargeInt();
  }
  // Another connection's commit between these statements: the reads may
  // not share one state, so this count is the full one and nothing is kept.
  if (DataVersionLocked() != version) {
    ForgetUnreadCnts();
    return FullUnreadMsgCntLocked(aRoomId, myId);
  }
  // SQL text of a real number need not give back the same number: a read
  // date stored as one is counted in full every time.
  if (next.ReadDate.rfind("real:", 0) == 0) return next.Count;
  FUnreadCnts[std::move(key)] = next;
  FUnreadCntsTop = std::max(FUnreadCntsTop, next.LastRowId);
  return next.Count;
}

TDateTime TReadStore::getOtherMsgReadDate(const std::string& aRoomId,
                                          const std::string& aTalkUserId) {
  std::lock_guard lock(FCtx.Sync);
  QueryCloser closer{FQuery};
  OpenWith(FQuery, dbsql::kOtherMsgReadDate, {{"tr_roomid", aRoomId}, {"trr_talkid", aTalkUserId}});
  return FQuery.Eof() ? 0 : FQuery.FieldByName("trr_date").AsDateTime();
}

void TReadStore::updateMsgReadDate(const std::string& aRoomId, const std::string& aFromTalkId,
                                   TDateTime aReadDate) {
  FCtx.Write([&] {
    OpenWith(FQuery, dbsql::kReadInfoOfMember,
             {{"tr_roomid", aRoomId}, {"trr_talkid", aFromTalkId}});
    TDateTime oldDate = 0;
    if (FQuery.Eof()) {
      oldDate = vorel::EncodeDate(2015, 1, 1);
      FQuery.SetSQL(Str(dbsql::kInsertReadInfo));
    } else {
      oldDate = FQuery.FieldByName("trr_date").AsDateTime();
      // Compare as stored (to the millisecond), so that the same date read
      // back is "at or after" and lowers nothing twice.
      if (DbDateToText(oldDate) >= DbDateToText(aReadDate)) return;
      FQuery.SetSQL(Str(dbsql::kUpdateReadInfo));
    }
    FQuery.SetParam("tr_roomid", aRoomId);
    FQuery.SetParam("trr_talkid", aFromTalkId);
    FQuery.SetParam("trr_date", TDbDate{aReadDate});
    FQuery.ExecSQL();

    OpenWith(FQuery, dbsql::kMsgsNewlyRead,
             {{"tr_roomid", aRoomId},
              {"before_date", TDbDate{oldDate}},
              {"after_date", TDbDate{aReadDate}},
              {"msg_state", std::int64_t{msSendOK}}});
    for (; !FQuery.Eof(); FQuery.Next()) {
      const std::string to = FQuery.FieldByName("tms_to").AsString();
      const std::int64_t cnt = FQuery.FieldByName("tms_readcnt").AsLargeInt();
      if (to.find(aFromTalkId) == std::string::npos || cnt <= 0) continue;
      try {
        Exec(FQuery2, dbsql::kUpdateReadCnt,
             {{"tms_readcnt", cnt - 1}, {"tm_msgid", FQuery.FieldByName("tm_msgid").AsString()}});
      } catch (const std::exception& e) {
        Log(vorel::lolInfo, std::string("error : ") + e.what());
      }
    }
  });
}

}  // namespace talk::dbstore
