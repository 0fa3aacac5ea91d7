#include "core/db/db_msg_store.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "comm/transport/json_key.h"
#include "core/db/db_sql.h"
#include "foundation/time/date_time.h"
#include "foundation/time/date_util.h"

namespace talk {

TDbMsgTextPage::TSpan TDbMsgTextPage::Add(std::string_view aText) {
  const TSpan span{static_cast<std::uint32_t>(Text.size()),
                   static_cast<std::uint32_t>(aText.size())};
  Text.append(aText);
  return span;
}

namespace dbstore {

TMsgStore::TMsgStore(TStoreContext& aCtx)
    : FCtx(aCtx),
      FQuery(aCtx.Query),
      FQuery2(aCtx.Query2),
      FMsgRowQuery(PreparedQuery(aCtx.Conn, dbsql::kInsertTalkMsgRow)),
      FMsgContentQuery(PreparedQuery(aCtx.Conn, dbsql::kInsertTalkMsgContentRow)),
      FMsgSubQuery(PreparedQuery(aCtx.Conn, dbsql::kInsertTalkMsgSubRow)) {}

namespace {

// The column values of one message row, as insertTalkMsg derives them.
// Throws (and nothing is stored) for a message without "id", "scmd" or an
// integer "rcnt", or with a "date" that does not read.
// aJsonText, when given, is the message's stored text (its compact text).
TDbMsgRow MsgRowValues(const TJson& aJsonMsg, std::string* aJsonText = nullptr) {
  if (!aJsonMsg.is_object()) throw EDbError(0, "message is not a JSON object");
  // The members read, found in one pass over the message's members (a
  // search per member compared the keys before it each time).
  const TJson *rcntAt = nullptr, *idAt = nullptr, *dateAt = nullptr, *scmdAt = nullptr,
              *fromAt = nullptr, *toAt = nullptr;
  for (const auto& [key, value] : aJsonMsg.get_ref<const TJson::object_t&>()) {
    if (key.size() == 2) {
      if (JsonKeyIs(key, "id"))
        idAt = &value;
      else if (JsonKeyIs(key, "to"))
        toAt = &value;
    } else if (key.size() == 4) {
      if (JsonKeyIs(key, "rcnt"))
        rcntAt = &value;
      else if (JsonKeyIs(key, "date"))
        dateAt = &value;
      else if (JsonKeyIs(key, "scmd"))
        scmdAt = &value;
      else if (JsonKeyIs(key, "from"))
        fromAt = &value;
    }
  }
  // A missing member fails as the search for it did.
  const auto& rcnt = rcntAt ? *rcntAt : aJsonMsg.at("rcnt");
  if (!rcnt.is_number_integer()) throw EDbError(0, "rcnt is not an integer");
  const auto text = [](const TJson* aValue) {
    return aValue && aValue->is_string() ? aValue->get<std::string>() : std::string();
  };
  TDbMsgRow v;
  v.Id = (idAt ? *idAt : aJsonMsg.at("id")).get<std::string>();
  v.Date = dateAt ? vorel::TVorelDateUtil::FullStrToDateTime(text(dateAt)) : vorel::Now();
  v.Type = (scmdAt ? *scmdAt : aJsonMsg.at("scmd")).get<std::string>();
  const std::string from = text(fromAt);
  v.To = toAt ? text(toAt) + ";" + from : from;
  v.ReadCnt = rcnt.get<std::int64_t>();
  v.Json = aJsonText ? std::move(*aJsonText) : JsonText(aJsonMsg);
  return v;
}

// A text of a row held elsewhere is bound where it lies; one of a row of its
// own is moved.
template <class TText>
TDbValue RowText(TText& aText) {
  if constexpr (std::is_const_v<TText>)
    return TDbTextRef{aText};
  else
    return std::move(aText);
}

}  // namespace

void TMsgStore::InsertTalkMsgLocked(const std::string& aRoomId, const TJson& aJsonMsg,
                                    EMsgStatus aMsgStatus) {
  const TDbMsgRow v = MsgRowValues(aJsonMsg);
  FQuery.SetSQL(Str(dbsql::kInsertTalkMsg));
  FQuery.SetParam("f_msgid", v.Id);
  FQuery.SetParam("f_roomid", aRoomId);
  FQuery.SetParam("f_msgdate", TDbDate{v.Date});
  FQuery.SetParam("f_msgstate", std::int64_t{aMsgStatus});
  FQuery.SetParam("f_msgtype", v.Type);
  FQuery.SetParam("f_msgto", v.To);
  FQuery.SetParam("f_readcnt", v.ReadCnt);
  FQuery.SetParam("f_jsonmsg", v.Json);
  FQuery.ExecSQL();
}

void TMsgStore::InsertTalkMsgDirectLocked(TDbMsgRow& v, EMsgStatus aMsgStatus) {
  InsertTalkMsgRowLocked(v, aMsgStatus);
}

template <class TRow>
void TMsgStore::InsertTalkMsgRowLocked(TRow& v, EMsgStatus aMsgStatus) {
  // A const row's texts are bound where they lie (the row stays with the
  // thread that made it and is freed there), a row of its own moved.
  TDbQuery& row = *FMsgRowQuery;
  row.SetParam("f_msgid", TDbTextRef{v.Id});
  row.SetParam("f_roomid", RowText(v.RoomId));
  row.SetParam("f_jsonmsg", RowText(v.Json));
  row.SetParam("f_msgstate", std::int64_t{aMsgStatus});
  row.SetParam("f_msgdate", TDbDate{v.Date});
  row.SetParam("f_msgtype", RowText(v.Type));
  row.ExecSQL();  // a duplicate id ends here, with nothing written
  const std::int64_t rowid = FCtx.Conn.LastInsertRowId();
  bool contentStored = false;
  try {
    FMsgContentQuery->SetParam("f_rowid", rowid);
    FMsgContentQuery->ExecSQL();
    contentStored = true;
    FMsgSubQuery->SetParam("f_msgid", TDbTextRef{v.Id});
    FMsgSubQuery->SetParam("f_msgto", RowText(v.To));
    FMsgSubQuery->SetParam("f_readcnt", v.ReadCnt);
    FMsgSubQuery->ExecSQL();
  } catch (...) {
    try {
      if (contentStored) Exec(FQuery2, dbsql::kUndoTalkMsgContentRow, {{"f_rowid", rowid}});
      Exec(FQuery2, dbsql::kUndoTalkMsgRow, {{"f_rowid", rowid}});
    } catch (const std::exception& e) {
      Log(vorel::lolError, std::string(kLogName) + ".insertTalkMsgPage / Exception : " + e.what());
    }
    throw;
  }
}

void TMsgStore::insertTalkMsg(const std::string& aRoomId, const TJson& aJsonMsg,
                              EMsgStatus aMsgStatus) {
  FCtx.Write([&] { InsertTalkMsgLocked(aRoomId, aJsonMsg, aMsgStatus); });
}

TDbMsgRow TMsgStore::MakeMsgRow(std::string aRoomId, const TJson& aJsonMsg) {
  TDbMsgRow v = MsgRowValues(aJsonMsg);
  v.RoomId = std::move(aRoomId);
  return v;
}

TDbMsgRow TMsgStore::MakeMsgRow(std::string aRoomId, const TJson& aJsonMsg, std::string aJsonText) {
  TDbMsgRow v = MsgRowValues(aJsonMsg, &aJsonText);
  v.RoomId = std::move(aRoomId);
  return v;
}

template <class F>
bool TMsgStore::InsertMsgsInOneCommit(std::size_t aCount, F&& aInsert) {
  std::lock_guard lock(FCtx.Sync);
  // One commit for the call instead of one per message (each commit has a
  // cost of its own). A failed message leaves none of its rows, and the rest
  // goes on.
  std::optional<TDbTransaction> tx;
  if (!FCtx.Begin(tx)) return false;
  for (std::size_t i = 0; i < aCount; ++i) {
    try {
      aInsert(i);
    } catch (const EDbError& e) {
      Log(vorel::lolInfo, std::string("error : ") + e.what());
      // A full disk or a damaged file fails every message after this one
      // too (and SQLite may have rolled the transaction back already, so
      // the rest would commit one by one): nothing of the call counts as
      // stored, and the sync fetches it again.
      if (DbIsStoreFailure(e.Code())) {
        tx.reset();
        FQuery.Close();
        return false;
      }
    } catch (const std::exception& e) {
      Log(vorel::lolInfo, std::string("error : ") + e.what());
    }
  }
  bool committed = true;
  try {
    tx->Commit();
  } catch (const std::exception& e) {
    Log(vorel::lolInfo, std::string("error : ") + e.what());
    committed = false;
  }
  FQuery.Close();
  // Room again: the next full disk is told again.
  if (committed) FCtx.StoreFull = false;
  return committed;
}

bool TMsgStore::insertTalkMsgPage(const std::vector<std::pair<std::string, TJson>>& aRoomMsgs,
                                  EMsgStatus aMsgStatus) {
  return InsertMsgsInOneCommit(aRoomMsgs.size(), [&](std::size_t i) {
    TDbMsgRow row = MakeMsgRow(aRoomMsgs[i].first, aRoomMsgs[i].second);
    InsertTalkMsgDirectLocked(row, aMsgStatus);
  });
}

bool TMsgStore::insertTalkMsgRows(std::vector<TDbMsgRow>& aRows, EMsgStatus aMsgStatus) {
  return InsertMsgsInOneCommit(
      aRows.size(), [&](std::size_t i) { InsertTalkMsgDirectLocked(aRows[i], aMsgStatus); });
}

bool TMsgStore::insertTalkMsgRows(const std::vector<const TDbMsgRow*>& aRows, EMsgStatus aMsgStatus,
                                  std::vector<bool>* aStored) {
  if (aStored) aStored->assign(aRows.size(), false);
  return InsertMsgsInOneCommit(aRows.size(), [&](std::size_t i) {
    InsertTalkMsgRowLocked(*aRows[i], aMsgStatus);
    if (aStored) (*aStored)[i] = true;
  });
}

void TMsgStore::updateTalkMsg(const std::string& aRoomId, const std::string& aMsgId,
                              EMsgStatus aMsgStatus) {
  FCtx.Write([&] {
    Exec(FQuery, dbsql::kUpdateTalkMsgState,
         {{"tm_msgstate", std::int64_t{aMsgStatus}}, {"tm_msgid", aMsgId}, {"tr_roomid", aRoomId}});
  });
}

void TMsgStore::updateTalkMsg(const std::string& aRoomId, const TJson& aJsonMsg,
                              EMsgStatus aMsgStatus, bool /*aIsMyMsg*/) {
  FCtx.Write([&] {
    const TDateTime date =
        vorel::TVorelDateUtil::FullStrToDateTime(aJsonMsg.at("date").get<std::string>());
    Exec(FQuery, dbsql::kUpdateTalkMsgJson,
         {{"tm_jsonmsg", JsonText(aJsonMsg)},
          {"tm_msgstate", std::int64_t{aMsgStatus}},
          {"tm_date", TDbDate{date}},
          {"tm_msgid", aJsonMsg.at("id").get<std::string>()},
          {"tr_roomid", aRoomId}});
  });
}

void TMsgStore::updateTalkIVMsg(const std::string& aRoomId, const std::string& aMsgId,
                                const std::string& aPubDate, EMsgStatus aMsgStatus) {
  FCtx.Write([&] {
    OpenWith(FQuery, dbsql::kSelectMsgInRoomAll, {{"tm_msgid", aMsgId}, {"tr_roomid", aRoomId}});
    if (FQuery.Eof()) return;
    std::optional<TJson> msg = ParseObject(FQuery.FieldByName("tm_jsonmsg").AsTextView());
    if (!msg) return;
    PutPair(*msg, "date", aPubDate);
    Exec(FQuery, dbsql::kUpdateTalkIVMsg,
         {{"tm_msgstate", std::int64_t{aMsgStatus}},
          {"tm_date", TDbDate{vorel::TVorelDateUtil::FullStrToDateTime(aPubDate)}},
          {"tm_jsonmsg", JsonText(*msg)},
          {"tm_msgid", aMsgId},
          {"tr_roomid", aRoomId}});
  });
}

void TMsgStore::deleteTalkMsg(const std::string& aMsgId) {
  FCtx.Write([&] { Exec(FQuery, dbsql::kDeleteTalkMsg, {{"tm_msgid", aMsgId}}); });
}

std::optional<TJson> TMsgStore::getMsgByMsgId(const std::string& aMsgId) {
  std::lock_guard lock(FCtx.Sync);
  QueryCloser closer{FQuery};
  OpenWith(FQuery, dbsql::kMsgByMsgId, {{"tm_msgid", aMsgId}});
  if (FQuery.Eof()) return std::nullopt;
  return ParseObject(FQuery.FieldByName("tm_jsonmsg").AsTextView());
}

std::vector<TDbMsgStateRow> TMsgStore::getMsgsInState(EMsgStatus aMsgStatus) {
  std::lock_guard lock(FCtx.Sync);
  QueryCloser closer{FQuery};
  OpenWith(FQuery, dbsql::kMsgsInState, {{"tm_msgstate", std::int64_t{aMsgStatus}}});
  std::vector<TDbMsgStateRow> rows;
  for (; !FQuery.Eof(); FQuery.Next())
    rows.push_back({FQuery.FieldByName("tm_msgid").AsString(),
                    FQuery.FieldByName("tr_roomid").AsString(),
                    FQuery.FieldByName("tm_msgtype").AsString()});
  return rows;
}

std::optional<TJson> TMsgStore::getMsgInTheRoom(const std::string& aRoomID,
                                                const std::string& aMsgID) {
  std::lock_guard lock(FCtx.Sync);
  QueryCloser closer{FQuery};
  OpenWith(FQuery, dbsql::kMsgInTheRoom, {{"tm_msgid", aMsgID}, {"tr_roomid", aRoomID}});
  if (FQuery.Eof()) return std::nullopt;
  return ParseObject(FQuery.FieldByName("tm_jsonmsg").AsTextView());
}

std::optional<TJson> TMsgStore::getChatRoomLastMsg(const std::string& aRoomId) {
  std::lock_guard lock(FCtx.Sync);
  QueryCloser closer{FQuery};
  OpenWith(FQuery, dbsql::kChatRoomLastMsg, {{"tr_roomid", aRoomId}});
  if (FQuery.Eof()) return std::nullopt;
  std::optional<TJson> msg = ParseObject(FQuery.FieldByName("tm_jsonmsg").AsTextView());
  if (msg && !msg->contains("date")) {
    (*msg)["date"] =
        vorel::TVorelDateUtil::FullDatetimeToStr(FQuery.FieldByName("tm_date").AsDateTime());
  }
  return msg;
}

bool TMsgStore::ckeckEmptyRoom(const std::string& aRoomId) {
  std::lock_guard lock(FCtx.Sync);
  QueryCloser closer{FQuery};
  OpenWith(FQuery, dbsql::kCheckEmptyRoom, {{"tr_roomid", aRoomId}, {"limit", std::int64_t{1}}});
  return FQuery.Eof();
}

// A stored text that does not parse is skipped (and logged): one damaged row
// must not hide the rest of the room.
void TMsgStore::AddListedMsg(TDbMsgList& aMsgList, TJson aObj) {
  TJson& obj = aObj;
  PutPair(obj, "readcnt", FQuery.FieldByName("readcnt").AsString());
  PutPair(obj, "msgtype", FQuery.FieldByName("tm_msgtype").AsString());
  PutPair(obj, "msgstate", FQuery.FieldByName("tm_msgstate").AsLargeInt());
  aMsgList.emplace_back(
      vorel::TVorelDateUtil::FullDatetimeToStr(FQuery.FieldByName("tm_date").AsDateTime()),
      std::move(obj));
}

void TMsgStore::getMsgList(const std::string& aRoomID, TDateTime aLastDate, TDbMsgList& aMsgList,
                           const std::string& aMyTalkUserid, const std::string& aExcludeSTID) {
  std::lock_guard lock(FCtx.Sync);
  QueryCloser closer{FQuery};
  OpenWith(FQuery, dbsql::kMsgList, {{"tr_roomid", aRoomID}, {"tm_date", TDbDate{aLastDate}}});
  for (; !FQuery.Eof(); FQuery.Next()) {
    std::optional<TJson> obj = ParseObject(FQuery.FieldByName("tm_jsonmsg").AsTextView());
    if (!obj) {
      Log(vorel::lolError, std::string(kLogName) + ".getMsgList / unreadable message " +
                               FQuery.FieldByName("tm_msgid").AsString());
      continue;
    }
    if (JsonString(*obj, "stid") == aExcludeSTID && JsonString(*obj, "from") == aMyTalkUserid) {
      continue;
    }
    AddListedMsg(aMsgList, std::move(*obj));
  }
}

void TMsgStore::getNewMsgList(const std::string& aRoomID, TDateTime aLastDate,
                              std::int64_t& aLastRowId, TDbMsgList& aMsgList,
                              const std::string& aMyTalkUserid, const std::string& aExcludeSTID) {
  std::lock_guard lock(FCtx.Sync);
  QueryCloser closer{FQuery};
  OpenWith(FQuery, dbsql::kNewMsgList,
           {{"tr_roomid", aRoomID}, {"tm_date", TDbDate{aLastDate}}, {"last_rowid", aLastRowId}});
  for (; !FQuery.Eof(); FQuery.Next()) {
    // Every row read counts as seen, those left out below too.
    aLastRowId = std::max(aLastRowId, FQuery.FieldByName("msgrowid").AsLargeInt());
    std::optional<TJson> obj = ParseObject(FQuery.FieldByName("tm_jsonmsg").AsTextView());
    if (!obj) {
      Log(vorel::lolError, std::string(kLogName) + ".getNewMsgList / unreadable message " +
                               FQuery.FieldByName("tm_msgid").AsString());
      continue;
    }
    if (JsonString(*obj, "stid") == aExcludeSTID && JsonString(*obj, "from") == aMyTalkUserid) {
      continue;
    }
    AddListedMsg(aMsgList, std::move(*obj));
  }
}

// A page of a room, newest first: up to aLimit messages as they are
// stepped (the query asks for one more, which only tells that more are
// left). Nothing of the result is kept but the listed messages.
void TMsgStore::ReadMsgPage(int aLimit, TDbMsgList& aMsgList, bool& aIsMoreMsg) {
  struct TCols {
    int Json, ReadCnt, MsgType, MsgState, Date;
  };
  std::optional<TCols> cols;
  int n = 0;
  aIsMoreMsg = false;
  FQuery.OpenEach([&](const TDbRowView& row) {
    if (n++ >= aLimit) {
      aIsMoreMsg = true;
      return false;
    }
    if (!cols) {
      cols = TCols{row.Column("tm_jsonmsg"), row.Column("readcnt"), row.Column("tm_msgtype"),
                   row.Column("tm_msgstate"), row.Column("tm_date")};
    }
    std::optional<TJson> obj = ParseObject(row.Text(cols->Json));
    if (!obj) return true;
    const TDbValue readCnt = row.Value(cols->ReadCnt);
    const TDbValue msgType = row.Value(cols->MsgType);
    const TDbValue msgState = row.Value(cols->MsgState);
    const TDbValue date = row.Value(cols->Date);
    PutPair(*obj, "readcnt", TDbField(&readCnt).AsString());
    PutPair(*obj, "msgtype", TDbField(&msgType).AsString());
    PutPair(*obj, "msgstate", TDbField(&msgState).AsLargeInt());
    aMsgList.emplace_back(vorel::TVorelDateUtil::FullDatetimeToStr(TDbField(&date).AsDateTime()),
                          std::move(*obj));
    return true;
  });
}

namespace {

// FullDatetimeToStr's text without its format walk: the same decoded fields,
// zero-padded to the same widths; values that field widths cannot hold go
// the general way.
std::string_view PageDateText(TDateTime aDate, char (&aBuf)[24], std::string& aSpill) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
  vorel::DecodeDate(aDate, y, mo, d);
  vorel::DecodeTime(aDate, h, mi, sec, ms);
  if (y < 0 || y > 9999 || mo < 0 || d < 0 || h < 0 || h > 99 || mi < 0 || sec < 0 || ms < 0) {
    aSpill = vorel::TVorelDateUtil::FullDatetimeToStr(aDate);
    return aSpill;
  }
  const auto put = [&](int aAt, int aValue, int aDigits) {
    for (int i = aDigits - 1; i >= 0; --i, aValue /= 10)
      aBuf[aAt + i] = static_cast<char>('0' + aValue % 10);
  };
  put(0, y, 4);
  aBuf[4] = '-';
  put(5, mo, 2);
  aBuf[7] = '-';
  put(8, d, 2);
  aBuf[10] = ' ';
  put(11, h, 2);
  aBuf[13] = ':';
  put(14, mi, 2);
  aBuf[16] = ':';
  put(17, sec, 2);
  aBuf[19] = '.';
  put(20, ms, 3);
  return {aBuf, 23};
}

}  // namespace

// As ReadMsgPage, with the texts copied into the page's buffer instead of
// parsed: offsets, not views, so that the buffer may grow.
void TMsgStore::ReadMsgTextPage(int aLimit, TDbMsgTextPage& aPage, bool& aIsMoreMsg,
                                bool aNewestPage) {
  struct TCols {
    int Json, ReadCnt, MsgType, MsgState, Date;
  };
  std::optional<TCols> cols;
  int n = 0;
  aIsMoreMsg = false;
  aPage.NewestFirst = true;  // both page statements order "tm_date desc, rowid desc"
  const auto rows = static_cast<std::size_t>(std::clamp(aLimit, 0, 1000));
  aPage.Rows.reserve(aPage.Rows.size() + rows);
  aPage.Text.reserve(aPage.Text.size() + rows * 512);  // a stored message is some 300 bytes
  char dateBuf[24];
  std::string dateSpill;
  FQuery.OpenEach([&](const TDbRowView& row) {
    if (n++ >= aLimit) {
      aIsMoreMsg = true;
      return false;
    }
    if (!cols) {
      cols = TCols{row.Column("tm_jsonmsg"), row.Column("readcnt"), row.Column("tm_msgtype"),
                   row.Column("tm_msgstate"), row.Column("tm_date")};
    }
    if (aNewestPage && n == 1) {
      const TDbValue rowId = row.Value(row.Column("msgrowid"));
      aPage.NewestRowId = TDbField(&rowId).AsLargeInt();
    }
    const std::string_view json = row.Text(cols->Json);
    if (aPage.Text.capacity() < aPage.Text.size() + json.size() + 64)
      aPage.Text.reserve((aPage.Text.size() + json.size() + 64) * 2);
    const TDbValue readCnt = row.Value(cols->ReadCnt);
    const TDbValue msgType = row.Value(cols->MsgType);
    const TDbValue msgState = row.Value(cols->MsgState);
    const TDbValue date = row.Value(cols->Date);
    TDbMsgTextPage::TRow r;
    r.Json = aPage.Add(json);
    r.ReadCnt = aPage.Add(TDbField(&readCnt).AsString());
    r.MsgType = aPage.Add(TDbField(&msgType).AsString());
    r.MsgState = TDbField(&msgState).AsLargeInt();
    r.Date = aPage.Add(PageDateText(TDbField(&date).AsDateTime(), dateBuf, dateSpill));
    aPage.Rows.push_back(r);
    return true;
  });
}

// Sets the query of a room's newest page (no top date) or of the page older
// than aTopMsgDate, asking one row more than aLimit to learn whether more
// remain. The caller holds the lock.
void TMsgStore::SetMsgPageQuery(const std::string& aRoomID, const TDateTime* aTopMsgDate,
                                int aShownAtTop, int aLimit) {
  FQuery.SetSQL(std::string(aTopMsgDate ? dbsql::kOldMsgListLimit : dbsql::kMsgListLimit));
  FQuery.SetParam("tr_roomid", aRoomID);
  if (aTopMsgDate) {
    FQuery.SetParam("tm_date", TDbDate{*aTopMsgDate});
    FQuery.SetParam("skip", std::int64_t{std::max(aShownAtTop, 0)});
  }
  FQuery.SetParam("limit", std::int64_t{aLimit} + 1);
}

void TMsgStore::getMsgPageLimit(const std::string& aRoomID, int aLimit, TDbMsgTextPage& aPage,
                                bool& aIsMoreMsg) {
  std::lock_guard lock(FCtx.Sync);
  SetMsgPageQuery(aRoomID, nullptr, 0, aLimit);
  ReadMsgTextPage(aLimit, aPage, aIsMoreMsg, true);
}

void TMsgStore::getOldMsgPageLimit(const std::string& aRoomID, TDateTime aTopMsgDate,
                                   int aShownAtTop, int aLimit, TDbMsgTextPage& aPage,
                                   bool& aIsMoreMsg) {
  std::lock_guard lock(FCtx.Sync);
  SetMsgPageQuery(aRoomID, &aTopMsgDate, aShownAtTop, aLimit);
  ReadMsgTextPage(aLimit, aPage, aIsMoreMsg);
}

void TMsgStore::getMsgListLimit(const std::string& aRoomID, int aLimit, TDbMsgList& aMsgList,
                                bool& aIsMoreMsg) {
  std::lock_guard lock(FCtx.Sync);
  SetMsgPageQuery(aRoomID, nullptr, 0, aLimit);
  ReadMsgPage(aLimit, aMsgList, aIsMoreMsg);
}

void TMsgStore::getOldMsgListLimit(const std::string& aRoomID, TDateTime aTopMsgDate,
                                   int aShownAtTop, int aLimit, TDbMsgList& aMsgList,
                                   bool& aIsMoreMsg) {
  std::lock_guard lock(FCtx.Sync);
  SetMsgPageQuery(aRoomID, &aTopMsgDate, aShownAtTop, aLimit);
  ReadMsgPage(aLimit, aMsgList, aIsMoreMsg);
}

// ---- File metadata ---------------------------------------------------------------------

void TMsgStore::SaveMetaInfoOfFile(const std::string& aMsgID, const std::string& aFileName,
                                   const std::string& aSavedFileName, const std::string& aRoomID) {
  FCtx.Write([&] {
    Exec(FQuery, dbsql::kSaveMetaInfoOfFile,
         {{"f_msgid", aMsgID},
          {"f_fname", aFileName},
          {"f_savedfname", aSavedFileName},
          {"f_writedate", TDbDate{vorel::Now()}},
          {"f_roomid", aRoomID}});
  });
}

std::string TMsgStore::GetSavedFileName(const std::string& aMsgID) {
  std::lock_guard lock(FCtx.Sync);
  QueryCloser closer{FQuery};
  OpenWith(FQuery, dbsql::kSavedFileName, {{"f_msgid", aMsgID}});
  return FQuery.Eof() ? std::string()
                      : vorel::TrimBlanks(FQuery.FieldByName("fm_savedfname").AsString());
}

}  // namespace dbstore
}  // namespace talk
