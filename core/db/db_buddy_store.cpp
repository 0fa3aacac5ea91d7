/*
 * Loads, adds, changes and removes contact rows. Loading turns each stored row into a TDbBuddyRow
 * and undoes the stored form of the phone number; writing cuts names and prefixes numbers through
 * two shared helpers, so both directions must agree on that form. Single writes run on the
 * context's shared query through Write, while a page of mixed changes runs on three queries of its
 * own inside one transaction.
 */
#include "core/db/db_buddy_store.h"

#include <mutex>
#include <optional>

#include "core/db/db_sql.h"
#include "foundation/text/utf16.h"

namespace talk::dbstore {

TBuddyStore::TBuddyStore(TStoreContext& aCtx, std::string aTalkId)
    : FCtx(aCtx),
      FQuery(aCtx.Query),
      FQuery2(aCtx.Query2),
      FTalkId(std::move(aTalkId)),
      FBuddyAddQuery(PreparedQuery(aCtx.Conn, dbsql::kAddBuddy)),
      FBuddyProfileQuery(PreparedQuery(aCtx.Conn, dbsql::kUpdateBuddyProfile)),
      FBuddyStateQuery(PreparedQuery(aCtx.Conn, dbsql::kUpdateBuddyState)) {}

namespace {

// Names and nicknames keep their first 30 characters; the number is stored
// as "_" + number, the whole cut to 20 (UTF-16 units, as counted elsewhere).
std::string StoredName(const std::string& aName) {
  return vorel::Utf16Left(aName, 30);
}
// The "_" counts towards the 20, so 19 units of the number remain. "01012345678" is stored as
// "_01012345678", and an empty number as "_", which loadBuddys turns back into an empty one.
std::string StoredTel(const std::string& aTel) {
  return vorel::Utf16Left("_" + aTel, 20);
}

}  // namespace

// Entries are added to the caller's map, which is not emptied first: a talk id already in it is
// overwritten, and others stay. With aIsNeedTableClear the rows are deleted before the read, so
// only what is left gets loaded.
void TBuddyStore::loadBuddys(std::map<std::string, TDbBuddyRow>& aBuddyList,
                             bool aIsNeedTableClear) {
  std::lock_guard lock(FCtx.Sync);
  QueryCloser closer{FQuery};
  QueryCloser closer2{FQuery2};
  if (aIsNeedTableClear) {
    // The talk id is bound, never written into the statement text.
    Exec(FQuery, dbsql::kClearOtherBuddys, {{"tb_talkid", FTalkId}});
  }
  OpenWith(FQuery, dbsql::kLoadBuddys, {});
  for (; !FQuery.Eof(); FQuery.Next()) {
    TDbBuddyRow b;
    b.FTalkId = FQuery.FieldByName("tb_talkid").AsString();
    b.FUserId = FQuery.FieldByName("tb_userid").AsString();
    b.FUserName = FQuery.FieldByName("tb_username").AsString();
    b.FUserNicName = FQuery.FieldByName("tb_usernicname").AsString();
    b.FPicBase64Img = FQuery.FieldByName("tb_userpic").AsString();
    b.FThumbNailPicVer = FQuery.FieldByName("tb_tnailpicver").AsInteger();
    b.FAdditionalJson = FQuery.FieldByName("tb_additionalinfo").AsString();
    std::string tel = FQuery.FieldByName("tb_usertel").AsString();
    // "_01012345678" loads as "01012345678". A bare "1012345678" becomes "01012345678" and is
    // written back with its "_", so the next load takes the first branch. Other numbers pass
    // unchanged.
    if (!tel.empty() && tel[0] == '_') {
      tel.erase(0, 1);
    } else if (tel.rfind("10", 0) == 0) {
      // A number stored without its "_" lost its leading "0" on the way in.
      tel = "0" + tel;
      // Runs on the second query because FQuery still holds the rows of this loop, and setting a
      // new statement on it would clear them.
      Exec(FQuery2, dbsql::kRepairBuddyTel, {{"tb_usertel", "_" + tel}, {"tb_talkid", b.FTalkId}});
    }
    b.FUserTel = tel;
    // A row whose talk id or user id is blank never reaches the map.
    if (vorel::TrimBlanks(b.FTalkId).empty() || vorel::TrimBlanks(b.FUserId).empty()) continue;
    std::string key = b.FTalkId;
    aBuddyList[key] = std::move(b);
  }
}

// Binding fails for a parameter that nobody set, so a parameter added to kAddBuddy has to be
// supplied here and in the dbwAdd case of writeBuddyRows.
void TBuddyStore::addBuddy(const TDbBuddyRow& aBuddy) {
  FCtx.Write([&] {
    Exec(FQuery, dbsql::kAddBuddy,
         {{"tb_talkid", aBuddy.FTalkId},
          {"tb_userid", aBuddy.FUserId},
          {"tb_username", StoredName(aBuddy.FUserName)},
          {"tb_usernicname", StoredName(aBuddy.FUserNicName)},
          {"tb_userpic", aBuddy.FPicBase64Img},
          {"tb_tnailpicver", std::int64_t{aBuddy.FThumbNailPicVer}},
          {"tb_usertel", StoredTel(aBuddy.FUserTel)},
          {"tb_additionalinfo", aBuddy.FAdditionalJson}});
  });
}

void TBuddyStore::delBuddy(const std::string& aTalkId) {
  FCtx.Write([&] { Exec(FQuery, dbsql::kDelBuddy, {{"tb_talkid", aTalkId}}); });
}

bool TBuddyStore::checkBuddyExist(const std::string& aTalkid) {
  std::lock_guard lock(FCtx.Sync);
  QueryCloser closer{FQuery};
  OpenWith(FQuery, dbsql::kCheckBuddyExist, {{"tb_talkid", aTalkid}});
  return !FQuery.Eof();
}

// Binds no picture or picture version; updateBuddyPicThumbnail writes those.
void TBuddyStore::updateBuddyProfile(const TDbBuddyRow& aBuddy, bool /*aPicUpdate*/) {
  FCtx.Write([&] {
    Exec(FQuery, dbsql::kUpdateBuddyProfile,
         {{"tb_username", StoredName(aBuddy.FUserName)},
          {"tb_usernicname", StoredName(aBuddy.FUserNicName)},
          {"tb_usertel", StoredTel(aBuddy.FUserTel)},
          {"tb_additionalinfo", aBuddy.FAdditionalJson},
          {"tb_talkid", aBuddy.FTalkId}});
  });
}

void TBuddyStore::updateBuddyState(const TDbBuddyRow& aBuddy) {
  FCtx.Write([&] {
    Exec(FQuery, dbsql::kUpdateBuddyState,
         {{"tb_additionalinfo", aBuddy.FAdditionalJson}, {"tb_talkid", aBuddy.FTalkId}});
  });
}

// Runs one statement per contact from three parallel arrays, where index i of each belongs to
// contact i. Execute wraps the rows in one transaction, so an error undoes the whole batch unless
// a caller's transaction is already open. An empty list executes nothing.
void TBuddyStore::updateBuddyPicThumbnail(const std::vector<TDbBuddyRow>& aBuddyList) {
  std::lock_guard lock(FCtx.Sync);
  try {
    std::vector<TDbValue> pics, vers, ids;
    for (const TDbBuddyRow& b : aBuddyList) {
      pics.emplace_back(b.FPicBase64Img);
      vers.emplace_back(std::int64_t{b.FThumbNailPicVer});
      ids.emplace_back(b.FTalkId);
    }
    // Must come before the array parameters: SetSQL discards the ones set so far.
    FQuery.SetSQL(Str(dbsql::kUpdateBuddyPicThumbnail));
    FQuery.SetArrayParam("tb_userpic", std::move(pics));
    FQuery.SetArrayParam("tb_tnailpicver", std::move(vers));
    FQuery.SetArrayParam("tb_talkid", std::move(ids));
    FQuery.Execute(aBuddyList.size());
  } catch (const std::exception& e) {
    Log(vorel::lolError,
        std::string(kLogName) + ".updateBuddyPicThumbnail / Exception : " + e.what());
  }
  FQuery.Close();
}

// True means the page was committed or was empty, not that each row was written: a row that fails
// is only logged. False means no connection, no transaction or a failed commit.
bool TBuddyStore::writeBuddyRows(const std::vector<std::pair<TDbBuddyWrite, TDbBuddyRow>>& aRows) {
  if (aRows.empty()) return true;
  std::lock_guard lock(FCtx.Sync);
  if (!FCtx.Conn.Connected()) return false;
  // One commit for the page instead of one per contact: every commit has a
  // cost of its own.
  std::optional<TDbTransaction> tx;
  if (!FCtx.Begin(tx)) return false;
  for (const auto& [kind, b] : aRows) {
    try {
      switch (kind) {
        case TDbBuddyWrite::dbwAdd: {
          // The query keeps its parameter values from row to row, so each case sets all that its
          // statement uses. One left out would write the previous contact's value into this row.
          TDbQuery& q = *FBuddyAddQuery;
          q.SetParam("tb_talkid", b.FTalkId);
          q.SetParam("tb_userid", b.FUserId);
          q.SetParam("tb_username", StoredName(b.FUserName));
          q.SetParam("tb_usernicname", StoredName(b.FUserNicName));
          q.SetParam("tb_userpic", b.FPicBase64Img);
          q.SetParam("tb_tnailpicver", std::int64_t{b.FThumbNailPicVer});
          q.SetParam("tb_usertel", StoredTel(b.FUserTel));
          q.SetParam("tb_additionalinfo", b.FAdditionalJson);
          q.ExecSQL();
          break;
        }
        case TDbBuddyWrite::dbwProfile: {
          TDbQuery& q = *FBuddyProfileQuery;
          q.SetParam("tb_username", StoredName(b.FUserName));
          q.SetParam("tb_usernicname", StoredName(b.FUserNicName));
          q.SetParam("tb_usertel", StoredTel(b.FUserTel));
          q.SetParam("tb_additionalinfo", b.FAdditionalJson);
          q.SetParam("tb_talkid", b.FTalkId);
          q.ExecSQL();
          break;
        }
        case TDbBuddyWrite::dbwState: {
          TDbQuery& q = *FBuddyStateQuery;
          q.SetParam("tb_additionalinfo", b.FAdditionalJson);
          q.SetParam("tb_talkid", b.FTalkId);
          q.ExecSQL();
          break;
        }
      }
    } catch (const std::exception& e) {
      // Caught per row, so one bad contact does not cost the others their changes.
      Log(vorel::lolInfo, std::string("error : ") + e.what());
    }
  }
  try {
    tx->Commit();
  } catch (const std::exception& e) {
    Log(vorel::lolInfo, std::string("error : ") + e.what());
    // The transaction is not marked done here, so its destructor rolls back if it is still open,
    // with the lock still held.
    return false;
  }
  return true;
}

}  // namespace talk::dbstore
