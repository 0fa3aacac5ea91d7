/*
 * Keeps a user's private settings, at present the titles given to rooms, alike in memory, in the
 * local database and on the server. A local change is applied to a category in memory with a
 * change log, sent to the server, and then committed to the tables or undone from the log. In the
 * other direction, a select carries the stored update mark, and a newer answer replaces the list,
 * is stored and is published to subscribers. Both paths share FUpdate, which has to hold the new
 * mark before a commit, because the commit writes it with the rows. At start the schema comes
 * first, then the load, then the first select, whose answer decides what becomes of titles found
 * in the older talkroom column.
 */
#include "core/settings/indv_settings.h"

#include <mutex>
#include <random>

#include "comm/account/client_setting.h"
#include "comm/protocol/reply_result.h"
#include "comm/protocol/talk_json.h"
#include "comm/transport/http.h"
#include "comm/transport/rest.h"
#include "core/db/db_layer.h"
#include "core/db/db_mgr.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/text/text_util.h"
#include "foundation/time/clock.h"
#include "foundation/time/date_time.h"
#include "foundation/time/date_util.h"

namespace talk {

namespace {

constexpr const char* kIndvClass = "TIndvSettings";
// The request id comes back with the answer. HttpReqAgentReceive considers migrating legacy titles
// for this id alone, and treats the plain select id below as a normal refresh.
constexpr const char* kIndvFirstSelect = "-firstselect-";
constexpr const char* kIndvSelect = "-select-";
constexpr const char* kIndvSettingId = "indvSetting";

// The primary keys are what let the Replace statements below overwrite a row instead of adding a
// second one. IF NOT EXISTS lets the whole list run again at every start.
constexpr const char* kIndvSchema[] = {
    "CREATE TABLE IF NOT EXISTS indvSetting (is_id TEXT PRIMARY KEY, is_update TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS categories (cat_id TEXT PRIMARY KEY, cat_updtag TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS rmtitles (rt_id TEXT PRIMARY KEY, rt_title TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS categories_roomtitle (cat_id TEXT PRIMARY KEY)"};
// A null title is left out along with the empty ones, since the comparison is not true for null.
constexpr const char* kIndvSelectLegacy =
    "select tr_roomid, tr_roomtitle from talkroom where tr_roomtitle <> ''";
// Once the column is emptied, the select above finds nothing, so titles that have been moved are
// not picked up again at a later start.
constexpr const char* kIndvClearLegacy = "update talkroom set tr_roomtitle = ''";
constexpr const char* kIndvSelectMark = "select * from indvSetting where is_id = :f_id";
constexpr const char* kIndvSelectCategories = "select * from categories";
constexpr const char* kIndvSelectTitles = "select * from rmtitles";
constexpr const char* kIndvDeleteTitle = "delete from rmtitles where rt_id = :f_id";
constexpr const char* kIndvReplaceTitle =
    "Replace into rmtitles (rt_id, rt_title) values ( :f_id, :f_title )";
constexpr const char* kIndvDeleteAllTitles = "delete from rmtitles";
constexpr const char* kIndvReplaceCategory =
    "Replace into categories (cat_id, cat_updtag) values (:f_id, :f_updtag)";
constexpr const char* kIndvReplaceCategoryRoomTitle =
    "Replace into categories_roomtitle (cat_id) values (:f_id)";
constexpr const char* kIndvReplaceMark =
    "Replace into indvSetting (is_id, is_update) values (:f_id, :f_update)";

void IndvLog(vorel::TLoggingLevel aLevel, const std::string& aText) {
  vorel::AddLog(aLevel, std::string(kIndvClass) + aText);
}

// Names are given without the colon they have in the SQL, so "f_id" fills :f_id. An empty list
// runs the statement as it stands. Errors are thrown on to the caller, whose try block turns them
// into a log line or a rollback.
void IndvExec(TDbQuery& aQry, const char* aSql,
              std::initializer_list<std::pair<const char*, TDbValue>> aParams) {
  aQry.SetSQL(aSql);
  for (const auto& [name, value] : aParams) aQry.SetParam(name, value);
  aQry.ExecSQL();
}

// One generator serves the whole process. It is seeded on first use, and the TIndvSettings
// constructor seeds it again.
std::mt19937& IndvRandom() {
  static std::mt19937 gen(static_cast<unsigned>(vorel::Clock().Now().time_since_epoch().count() ^
                                                std::random_device{}()));
  return gen;
}

// Holds the database lock for a scope. Query objects register with the
// connection, so they too are made under it.
class IndvDbLock {
 public:
  explicit IndvDbLock(TDbMgr& aDB) : FDB(aDB) { FDB.SqlLockAcquire(); }
  ~IndvDbLock() { FDB.SqlLockRelease(); }
  IndvDbLock(const IndvDbLock&) = delete;
  IndvDbLock& operator=(const IndvDbLock&) = delete;

 private:
  TDbMgr& FDB;
};

// The process-wide store.
std::unique_ptr<TIndvSettings>& IndvInstance() {
  // Stays null until Init and becomes null again with Deinit, which is why the static facades test
  // Instance() before they use it.
  static std::unique_ptr<TIndvSettings> instance;
  return instance;
}

// One SQL transaction under the database lock; false (rolled back and
// logged) when the body or the commit throws.
template <class F>
bool IndvWriteTransaction(TDbMgr* aDB, const char* aOp, F&& aBody) {
  // Without a database the write counts as failed, so a caller such as Finish undoes its change in
  // memory too.
  if (!aDB) return false;
  // Declared before the query, and therefore released after it: locals are destroyed in reverse
  // order, so the query is still under the lock when it goes.
  IndvDbLock lock(*aDB);
  TDbQuery qry(aDB->SqlConn());
  try {
    // The transaction lives inside the try block, so an exception from the body destroys it
    // uncommitted before the handler logs the error.
    TDbTransaction tx(aDB->SqlConn());
    aBody(qry);
    tx.Commit();
    return true;
  } catch (const std::exception& e) {
    IndvLog(vorel::lolError, std::string(".") + aOp + " / Exception : " + e.what());
    return false;
  }
}

}  // namespace

// ---- TRoomTitleObj --------------------------------------------------------------------------

std::unique_ptr<TRoomTitleObj> TRoomTitleObj::CreateFromJSON(const TJson& aJson) {
  // Gives null unless both "rmid" and "title" are there as strings; empty strings pass. The caller
  // has to test the result before adding it.
  if (!aJson.is_object()) return nullptr;
  const auto id = aJson.find("rmid");
  const auto title = aJson.find("title");
  if (id == aJson.end() || title == aJson.end() || !id->is_string() || !title->is_string())
    return nullptr;
  return std::make_unique<TRoomTitleObj>(id->get<std::string>(), title->get<std::string>());
}

// Inserts or overwrites, as the room id is the table's primary key; no earlier delete is needed.
void TRoomTitleObj::UpdateDB(TDbQuery& aQry) const {
  IndvExec(aQry, kIndvReplaceTitle, {{"f_id", FRMID}, {"f_title", FTitle}});
}

void TRoomTitleObj::DeleteDB(TDbQuery& aQry) const {
  IndvExec(aQry, kIndvDeleteTitle, {{"f_id", FRMID}});
}

// ---- TIndvCatetory --------------------------------------------------------------------------

TIndvCatetory::TIndvCatetory(TIndvSettings* aOwner, std::string aCatID)
    : FOwner(aOwner), FDBMgr(aOwner ? aOwner->DBMgr() : nullptr), FCatID(std::move(aCatID)) {}

// The tag is 17 characters long: eight for the date and nine random digits. The lower bound of
// 100000000 keeps the number at nine digits without padding. Tags are compared for equality only,
// so they need to differ, not to rise.
std::string TIndvCatetory::NewUpdTag() {
  std::uniform_int_distribution<int> dist(100000000, 999999998);
  return vorel::FormatDateTime("yyyymmdd", vorel::Now()) + std::to_string(dist(IndvRandom()));
}

// Saves the old tag and takes a new one at once, before anything is known to have changed. A
// transaction that ends without a change must therefore still go through RollbackTrans to get the
// old tag back. Beginning again drops whatever the log still held.
void TIndvCatetory::BeginTrans() {
  FTransObj.FUpdTag = FUpdTag;
  FUpdTag = NewUpdTag();
  FTransObj.FStackObj.clear();
}

void TIndvCatetory::RollbackTrans() {
  FUpdTag = FTransObj.FUpdTag;
  FTransObj.FStackObj.clear();
}

// A missing tag, or one that is not a string, leaves the present tag in place.
void TIndvCatetory::UpdateFromServer(const TJson& aJson) {
  if (const auto t = aJson.find("updtag"); t != aJson.end() && t->is_string())
    FUpdTag = t->get<std::string>();
}

TJson TIndvCatetory::ToJSON() const {
  return TJson{{"catid", FCatID}, {"updtag", FUpdTag}, {"items", TJson::array()}};
}

// ---- TIndvCateRmTitles ----------------------------------------------------------------------

TIndvCateRmTitles::TIndvCateRmTitles(TIndvSettings* aOwner)
    : TIndvCatetory(aOwner, kIndvCatRoomTitles) {}

// An object already held under the same id is replaced without a log entry for the old one.
// UpdateRMTitle calls RemoveItem first for that reason, so that a rollback can bring the old title
// back. The log gets its own copy, because the map takes the object itself.
void TIndvCateRmTitles::AddItem(std::unique_ptr<TRoomTitleObj> aObj) {
  if (FLogOn) FTransObj.FStackObj.push_back({tltAdded, std::make_unique<TRoomTitleObj>(*aObj)});
  const std::string key = aObj->FRMID;
  FItems[key] = std::move(aObj);
}

// The object moves into the log instead of being copied, since the map gives it up anyway. An
// unknown id leaves both the map and the log as they were.
void TIndvCateRmTitles::RemoveItem(const std::string& aRMID) {
  const auto it = FItems.find(aRMID);
  if (it == FItems.end()) return;
  if (FLogOn) FTransObj.FStackObj.push_back({tltRemoved, std::move(it->second)});
  FItems.erase(it);
}

void TIndvCateRmTitles::load() {
  if (!FDBMgr) return;
  // Rows read from the table are not changes. With the log on, they would be undone by a rollback
  // or written back by a commit.
  FLogOn = false;
  try {
    IndvDbLock lock(*FDBMgr);
    TDbQuery qry(FDBMgr->SqlConn());
    qry.SetSQL(kIndvSelectTitles);
    qry.Open();
    for (; !qry.Eof(); qry.Next()) {
      AddItem(std::make_unique<TRoomTitleObj>(qry.FieldByName("rt_id").AsString(),
                                              qry.FieldByName("rt_title").AsString()));
    }
  } catch (const std::exception& e) {
    IndvLog(vorel::lolError, std::string(".loadFromDB / Exception : ") + e.what());
  }
  FLogOn = true;
}

// Turns the log on, so every change from here to the commit or rollback can be undone.
void TIndvCateRmTitles::BeginTrans() {
  TIndvCatetory::BeginTrans();
  FLogOn = true;
}

// Runs inside the caller's transaction, so tag, mark and titles are stored together or not at all.
// The mark is read from the owner at this point; whoever starts the write must have set FUpdate
// before.
bool TIndvCateRmTitles::WriteCategoryRows(TDbQuery& aQry) {
  IndvExec(aQry, kIndvReplaceCategory, {{"f_id", FCatID}, {"f_updtag", FUpdTag}});
  IndvExec(aQry, kIndvReplaceCategoryRoomTitle, {{"f_id", FCatID}});
  IndvExec(aQry, kIndvReplaceMark, {{"f_id", kIndvSettingId}, {"f_update", FOwner->Update()}});
  // Set only while ProcessMigration commits; other commits leave the legacy column alone.
  if (FOwner->FClearLegacyOnCommit) IndvExec(aQry, kIndvClearLegacy, {});
  return true;
}

// Replays the change log against the tables, which touches just the rooms that changed. Retitling
// a room logs a removal and then an addition: in that order the row is deleted and then written
// with the new title, while the reverse order would end with no row.
bool TIndvCateRmTitles::CommitTrans(bool aClearAll) {
  const bool ok = IndvWriteTransaction(FDBMgr, "CommitTrans", [&](TDbQuery& aQry) {
    // Oldest first, as the changes were made.
    for (const TIndvTransLogObj& log : FTransObj.FStackObj) {
      if (log.LogType == tltRemoved)
        log.TagObj->DeleteDB(aQry);
      else
        log.TagObj->UpdateDB(aQry);
    }
    // Empties the table whatever the log held, additions included, so it may be asked for only
    // when the list in memory is empty as well.
    if (aClearAll) IndvExec(aQry, kIndvDeleteAllTitles, {});
    WriteCategoryRows(aQry);
  });
  // A failed write keeps the log, so that the caller can undo the change.
  if (ok) FTransObj.FStackObj.clear();
  return ok;
}

// Rewrites the table from memory instead of replaying the log. This suits a list taken from the
// server, which is filled with the log off and so leaves nothing to replay.
bool TIndvCateRmTitles::StoreAll() {
  return IndvWriteTransaction(FDBMgr, "StoreAll", [&](TDbQuery& aQry) {
    IndvExec(aQry, kIndvDeleteAllTitles, {});
    for (const auto& [id, obj] : FItems) obj->UpdateDB(aQry);
    WriteCategoryRows(aQry);
  });
}

// Undoes the log newest first. Say room 7 went from A to B: the log holds removed A, added B.
// Going backwards, B is erased and A is put back; going forwards, A would be put back and then
// erased along with B. The owner's update mark is not touched here, so Finish restores that
// itself.
void TIndvCateRmTitles::RollbackTrans() {
  FUpdTag = FTransObj.FUpdTag;
  FLogOn = false;
  for (auto it = FTransObj.FStackObj.rbegin(); it != FTransObj.FStackObj.rend(); ++it) {
    if (it->LogType == tltAdded)
      FItems.erase(it->TagObj->FRMID);
    else
      FItems[it->TagObj->FRMID] = std::make_unique<TRoomTitleObj>(*it->TagObj);
  }
  FTransObj.FStackObj.clear();
  FLogOn = true;
}

void TIndvCateRmTitles::UpdateFromServer(const TJson& aJson) {
  TIndvCatetory::UpdateFromServer(aJson);
  const auto items = aJson.find("items");
  if (items == aJson.end() || !items->is_array()) return;
  // The server's list replaces the local one outright and is not merged into it. The log stays off
  // meanwhile, as this is no local change that a rollback should undo.
  FLogOn = false;
  FItems.clear();
  try {
    for (const TJson& item : *items) {
      auto obj = TRoomTitleObj::CreateFromJSON(item);
      if (!obj) throw vorel::EVorelError("invalid item " + item.dump());
      AddItem(std::move(obj));
    }
  } catch (const std::exception& e) {
    IndvLog(vorel::lolError, std::string(".UpdateFromServer / Exception : ") + e.what());
  }
  FLogOn = true;
}

// Carries the full list, not the changes. A change must therefore be made in memory before
// RequestSync builds its message from this.
TJson TIndvCateRmTitles::ToJSON() const {
  TJson items = TJson::array();
  for (const auto& [id, obj] : FItems) items.push_back(obj->ToJSON());
  return TJson{{"catid", FCatID}, {"updtag", FUpdTag}, {"items", std::move(items)}};
}

void TIndvCateRmTitles::UpdateRMTitle(const std::string& aRMID, const std::string& aTitle) {
  UpdateRMTitle(std::make_unique<TRoomTitleObj>(aRMID, aTitle));
}

// Removing first puts the old title into the log ahead of the new one, the order that both
// CommitTrans and RollbackTrans count on. For a room without a title the removal does nothing, and
// only the addition is logged.
void TIndvCateRmTitles::UpdateRMTitle(std::unique_ptr<TRoomTitleObj> aObj) {
  RemoveItem(aObj->FRMID);
  AddItem(std::move(aObj));
}

// False means there was nothing to delete; SetRoomTitle then sends no request and only rolls the
// tag back.
bool TIndvCateRmTitles::DeleteRMTitle(const std::string& aRMID) {
  if (!FItems.count(aRMID)) return false;
  RemoveItem(aRMID);
  return true;
}

// False for an empty list, which spares the server a request that would change nothing.
bool TIndvCateRmTitles::ClearAllTitle() {
  if (FItems.empty()) return false;
  // Logged like any removal, so that a refused clear gives the titles back.
  while (!FItems.empty()) RemoveItem(FItems.begin()->first);
  return true;
}

std::string TIndvCateRmTitles::GetRMTitle(const std::string& aRMID) const {
  const auto it = FItems.find(aRMID);
  return it == FItems.end() ? std::string() : it->second->FTitle;
}

// ---- TIndvSettings: the process-wide store ------------------------------------------------

void TIndvSettings::Init(TDbMgr* aDBMgr, TTalkClientSetting* aTalkClientSetting,
                         TIndvSettingsConsts aConsts) {
  // A second call is ignored, its arguments included, until Deinit has dropped the store.
  if (IndvInstance()) return;
  IndvInstance() = std::make_unique<TIndvSettings>(aDBMgr, aTalkClientSetting, std::move(aConsts));
  // Runs once the instance is in place, so Instance() already returns the store while it loads and
  // sends its first select.
  IndvInstance()->Start();
}

void TIndvSettings::Deinit() {
  IndvInstance().reset();
}

TIndvSettings* TIndvSettings::Instance() {
  return IndvInstance().get();
}

// Without a store the static calls give a neutral answer: an empty title, false, or subscription
// id 0.
std::string TIndvSettings::getRoomTitle(const std::string& aRMID) {
  return Instance() ? Instance()->RoomTitle(aRMID) : std::string();
}

bool TIndvSettings::UpdateRoomTitle(const std::string& aRMID, const std::string& aRmTitle) {
  return Instance() && Instance()->SetRoomTitle(aRMID, aRmTitle);
}

bool TIndvSettings::ClearAllRoomTitle() {
  return Instance() && Instance()->ClearAllTitles();
}

void TIndvSettings::RequestASyncForRefresh(const std::string& aUpdateOfServer) {
  if (Instance()) Instance()->RefreshIfNewer(aUpdateOfServer);
}

int TIndvSettings::Subscribe(const std::string& aCategory, TListener AListenerMethod) {
  return Instance() ? Instance()->SubscribeCategory(aCategory, std::move(AListenerMethod)) : 0;
}

void TIndvSettings::Unsubscribe(const std::string& aCategory, int aSubID) {
  if (Instance()) Instance()->UnsubscribeCategory(aCategory, aSubID);
}

// ---- TIndvSettings: one store ---------------------------------------------------------------

TIndvSettings::TIndvSettings(TDbMgr* aDBMgr, TTalkClientSetting* aClientSettings,
                             TIndvSettingsConsts aConsts)
    : FDBMgr(aDBMgr), FClientSettings(aClientSettings), FConsts(std::move(aConsts)) {
  IndvRandom().seed(static_cast<unsigned>(vorel::Clock().Now().time_since_epoch().count()));
  FHttpReqAgent = std::make_unique<THttpAsyncAgent>(FConsts.AgentWaits);
  // The callback holds a bare pointer to this store, so the agent must not outlive it; the
  // destructor takes the callback off and frees the agent before anything else.
  FHttpReqAgent->SetOnResponse(
      [this](const std::string& aReqID, const std::string& aRetUpdate, const TJson* aBody) {
        HttpReqAgentReceive(aReqID, aRetUpdate, aBody);
      });
}

TIndvSettings::~TIndvSettings() {
  // The agent's worker is joined first: no answer reaches a half-freed store.
  if (FHttpReqAgent) FHttpReqAgent->SetOnResponse(nullptr);
  FHttpReqAgent.reset();
  FSubscribers.clear();
  FMigrateObjList.clear();
  FCategories.clear();
}

// The order matters. The tables must exist before they are read, and the mark must be loaded
// before the select, which sends it to the server.
void TIndvSettings::Start() {
  InitSchema();
  load();
  SendSelect(kIndvFirstSelect);
}

// A failure is logged and start-up goes on. The legacy titles are read afterwards in either case,
// as they come from a different table.
void TIndvSettings::InitSchema() {
  if (!FDBMgr) return;
  try {
    IndvDbLock lock(*FDBMgr);
    TDbQuery qry(FDBMgr->SqlConn());
    for (const char* ddl : kIndvSchema) IndvExec(qry, ddl, {});
  } catch (const std::exception& e) {
    IndvLog(vorel::lolError, std::string(".InitSchema / Exception : ") + e.what());
  }
  migrateRoomTilte();
}

// Needs a database: InitSchema returns before this call when there is none. The titles are only
// gathered here; the answer to the first select decides whether ProcessMigration stores them or
// ClearLegacyTitles drops them.
void TIndvSettings::migrateRoomTilte() {
  // The titles stay in the legacy column until they are stored as private
  // titles (or the server's settings replace them): a first select that
  // fails must not lose them.
  try {
    IndvDbLock lock(*FDBMgr);
    TDbQuery qry(FDBMgr->SqlConn());
    qry.SetSQL(kIndvSelectLegacy);
    qry.Open();
    for (; !qry.Eof(); qry.Next()) {
      FMigrateObjList.push_back(std::make_unique<TRoomTitleObj>(
          qry.FieldByName("tr_roomid").AsString(), qry.FieldByName("tr_roomtitle").AsString()));
    }
  } catch (const std::exception& e) {
    IndvLog(vorel::lolError, std::string(".migrateRoomTilte / Exception : ") + e.what());
  }
}

// Drops the titles gathered in memory even without a database, so that they cannot be migrated
// later in this run.
void TIndvSettings::ClearLegacyTitles() {
  FMigrateObjList.clear();
  if (!FDBMgr) return;
  try {
    IndvDbLock lock(*FDBMgr);
    TDbQuery qry(FDBMgr->SqlConn());
    IndvExec(qry, kIndvClearLegacy, {});
  } catch (const std::exception& e) {
    IndvLog(vorel::lolError, std::string(".migrateRoomTilte / Exception : ") + e.what());
  }
}

void TIndvSettings::load() {
  if (!FDBMgr) return;
  IndvDbLock lock(*FDBMgr);
  TDbQuery qry(FDBMgr->SqlConn());
  try {
    qry.SetSQL(kIndvSelectMark);
    qry.SetParam("f_id", std::string(kIndvSettingId));
    qry.Open();
    // No row means no settings were stored yet. The empty mark sorts below any other, so whatever
    // mark the server sends counts as newer.
    FUpdate = qry.Eof() ? std::string() : qry.FieldByName("is_update").AsString();
  } catch (const std::exception& e) {
    IndvLog(vorel::lolError, std::string(".load / exception : ") + e.what());
  }
  // Has its own try block, so a mark that cannot be read does not keep the categories from
  // loading.
  try {
    qry.SetSQL(kIndvSelectCategories);
    qry.Open();
    for (; !qry.Eof(); qry.Next()) {
      const std::string id = qry.FieldByName("cat_id").AsString();
      // An id this code does not know is logged and skipped; its row stays in the table.
      if (id != kIndvCatRoomTitles) {
        IndvLog(vorel::lolWarn, ".CreateFromCatID / unknown Category-ID : " + id);
        continue;
      }
      auto cat = std::make_unique<TIndvCateRmTitles>(this);
      cat->SetUpdTag(qry.FieldByName("cat_updtag").AsString());
      FCategories[id] = std::move(cat);
    }
  } catch (const std::exception& e) {
    IndvLog(vorel::lolError, std::string(".loadFromDB / exception : ") + e.what());
  }
  // The result set is closed before the categories open queries of their own on the same
  // connection.
  qry.Close();
  // The category reads its rows with its own query (the lock is recursive).
  for (auto& [id, cat] : FCategories) cat->load();
}

// Hands the request to the agent; the answer arrives later in HttpReqAgentReceive under the same
// id. FUpdate goes along, so the server is told which state this client has.
void TIndvSettings::SendSelect(const std::string& aReqID) {
  if (!FClientSettings || !FHttpReqAgent) return;
  auto obj = std::make_unique<THttpAysncWorkObj>(FClientSettings);
  obj->ReqID = aReqID;
  obj->ReqURL = "http://" + FClientSettings->getTalkHost() + ":" + std::to_string(FConsts.Port) +
                FConsts.Path;
  obj->ReqJson = std::make_unique<TJson>(TTalkJsonSpec::MakeSelectIndvSetting(
      FClientSettings->getTalkId(), FClientSettings->getUserId(), FUpdate));
  FHttpReqAgent->PushObj(std::move(obj));
}

// Creates the category on first use, for a user who has no stored titles. The cast holds because
// load and this method, which fill FCategories, put nothing but TIndvCateRmTitles under this id.
TIndvCateRmTitles& TIndvSettings::RoomTitles() {
  auto& slot = FCategories[kIndvCatRoomTitles];
  if (!slot) slot = std::make_unique<TIndvCateRmTitles>(this);
  return static_cast<TIndvCateRmTitles&>(*slot);
}

// Looks the category up without creating it, so a read leaves the store unchanged. An empty result
// means the room has no private title.
std::string TIndvSettings::RoomTitle(const std::string& aRMID) const {
  const auto it = FCategories.find(kIndvCatRoomTitles);
  if (it == FCategories.end()) return {};
  return static_cast<const TIndvCateRmTitles&>(*it->second).GetRMTitle(aRMID);
}

// Ends what BeginTrans began, and has to be called on every path after it, including one where
// nothing changed, as that is what restores the tag. True means that the server accepted the
// change and the tables hold it.
bool TIndvSettings::Finish(TIndvCatetory& aCategory, bool aAccepted, const std::string& aNewUpdate,
                           bool aClearAll) {
  if (!aAccepted) {
    aCategory.RollbackTrans();
    return false;
  }
  const std::string before = FUpdate;
  // Set ahead of the commit, because WriteCategoryRows reads the mark back through the owner and
  // stores it with the titles.
  FUpdate = aNewUpdate;
  if (aCategory.CommitTrans(aClearAll)) return true;
  // The tables keep the old state: memory goes back to it too, with the old
  // mark, so that the next select brings the server's copy instead of a
  // memory that no restart would see again.
  FUpdate = before;
  aCategory.RollbackTrans();
  return false;
}

// Changes memory first, then asks the server, then commits or undoes. The server is asked before
// the tables are written, so a refusal needs no database work to undo.
bool TIndvSettings::SetRoomTitle(const std::string& aRMID, const std::string& aRmTitle) {
  TIndvCateRmTitles& cat = RoomTitles();
  cat.BeginTrans();
  bool ok;
  // A title of nothing but blanks deletes the private title. Trimming serves this test only: " A "
  // is stored with its blanks.
  if (!vorel::Trim(aRmTitle).empty()) {
    cat.UpdateRMTitle(aRMID, aRmTitle);
    ok = true;
  } else {
    // Deleting a title that does not exist gives false, so no request is sent and the call as a
    // whole returns false.
    ok = cat.DeleteRMTitle(aRMID);
  }
  std::string update;
  if (ok) ok = RequestSync(cat, update);
  return Finish(cat, ok, update, false);
}

// Takes the same path as SetRoomTitle, with all removals in one log, so a refusal or a failed
// write brings every title back. Listeners are told only after the commit has succeeded.
bool TIndvSettings::ClearAllTitles() {
  TIndvCateRmTitles& cat = RoomTitles();
  cat.BeginTrans();
  bool ok = cat.ClearAllTitle();
  std::string update;
  if (ok) ok = RequestSync(cat, update);
  if (!Finish(cat, ok, update, ok)) return false;
  // Every title changed at once: what shows a room's title (an open room's
  // window among them) reads it again, as after a change from another device.
  TIndvCateRoomTitleMsg msg;
  msg.CatID = kIndvCatRoomTitles;
  Publish(msg);
  return true;
}

void TIndvSettings::RefreshIfNewer(const std::string& aUpdateOfServer) {
  // The marks are compared as text, which follows their age only while they have the same width:
  // "10" sorts below "9". An equal or older mark sends nothing.
  if (FUpdate < aUpdateOfServer) SendSelect(kIndvSelect);
}

int TIndvSettings::SubscribeCategory(const std::string& aCategory, TListener aListener) {
  // The id 0 tells the caller that the subscription was refused, for an unknown category or an
  // empty listener.
  if (aCategory != kIndvCatRoomTitles || !aListener) return 0;
  const int id = FNextSubID++;
  FSubscribers[id] = std::move(aListener);
  return id;
}

void TIndvSettings::UnsubscribeCategory(const std::string& aCategory, int aSubID) {
  if (aCategory == kIndvCatRoomTitles) FSubscribers.erase(aSubID);
}

// Calls copies of the listeners, so the map may change during the round. One that is unsubscribed
// by an earlier listener of the same round is therefore still called this once.
void TIndvSettings::Publish(const TIndvCateMsg& aMsg) {
  // A listener may unsubscribe while it is called.
  std::vector<TListener> listeners;
  for (const auto& [id, fn] : FSubscribers) listeners.push_back(fn);
  for (const TListener& fn : listeners) fn(aMsg);
}

// Posts the category's full content and waits for the reply. Success takes three things: status
// 200, result code 0 and a non-empty "update" string. aUpdate is written only then. Exceptions
// become false, so the caller sees one kind of failure and can roll back.
bool TIndvSettings::RequestSync(TIndvCatetory& aCategory, std::string& aUpdate) {
  if (!FClientSettings) return false;
  try {
    TIdHttpClient http;
    http.ConnectTimeout = FConsts.ConnectTimeout;
    http.ReadTimeout = FConsts.ReadTimeout;
    http.MaxReplyBytes = TRestClient::cSmallReplyBytes;
    const std::string url = "http://" + FClientSettings->getTalkHost() + ":" +
                            std::to_string(FConsts.Port) + FConsts.Path;
    const TJson req = TTalkJsonSpec::MakeUpdateIndvSetting(FClientSettings->getTalkId(),
                                                           FClientSettings->getUserId(),
                                                           aCategory.CatID(), aCategory.ToJSON());
    std::string body;
    FClientSettings->getJsonMsgEncrypt(req, body);
    FClientSettings->AddRestClientHeader(http);
    std::string reply;
    http.Post(url, body, reply);
    const int status = http.ResponseCode();
    if (status != 200) {
      IndvLog(vorel::lolWarn,
              ".RequestSync / StatusCode : " + std::to_string(status) + ", Msg : " + reply);
      return false;
    }
    const std::optional<TJson> ans = FClientSettings->getJsonMsgDecrypt(reply);
    int code = -1;
    // The lines below dereference ans without another test, so this check has to turn away a reply
    // that could not be decrypted.
    if (!JsonResultExists(ans ? &*ans : nullptr, code)) {
      IndvLog(vorel::lolWarn, ".RequestSync / Invalid JSON Result");
      return false;
    }
    if (code != 0) {
      IndvLog(vorel::lolWarn, ".RequestSync / ret error code : " + std::to_string(code));
      return false;
    }
    const auto u = ans->find("update");
    if (u == ans->end() || !u->is_string() || u->get<std::string>().empty()) {
      IndvLog(vorel::lolWarn, ".RequestSync / Invalid JSON Result");
      return false;
    }
    aUpdate = u->get<std::string>();
    return true;
  } catch (const EHttpProtocolError& e) {
    IndvLog(vorel::lolWarn, ".RequestSync / StatusCode : " + std::to_string(e.ErrorCode()) +
                                ", Msg : " + e.ErrorMessage());
  } catch (const std::exception& e) {
    IndvLog(vorel::lolWarn, std::string(".RequestSync / Exception : ") + e.what());
  }
  return false;
}

// Sorts out an answer in steps: the first select may end in a migration; after that, an answer
// without a mark, with a mark that is not newer, or without a usable body is logged and dropped.
// What is left goes to UpdateFromServer.
void TIndvSettings::HttpReqAgentReceive(const std::string& aReqID, const std::string& aRetUpdate,
                                        const TJson* aRetBodyJson) {
  if (aReqID == kIndvFirstSelect) {
    if (aRetUpdate.empty()) {
      // The server holds no settings of this user yet: the legacy titles
      // become the private titles.
      ProcessMigration();
      return;
    }
    // The server's settings win over the legacy titles, which go now.
    if (!FMigrateObjList.empty()) ClearLegacyTitles();
  }
  if (aRetUpdate.empty()) {
    IndvLog(vorel::lolDebug,
            ".HttpReqAgentReceive / ReqID : " + aReqID + " / No SyncData from server");
    return;
  }
  // Equal marks stop here as well, so an answer for the state already held does not rewrite the
  // list or call the listeners.
  if (!(FUpdate < aRetUpdate)) {
    IndvLog(vorel::lolDebug, ".HttpReqAgentReceive / ReqID : " + aReqID + ", client-update : " +
                                 FUpdate + ", server-update : " + aRetUpdate + " / Do not update");
    return;
  }
  if (!aRetBodyJson) {
    IndvLog(vorel::lolInfo, ".HttpReqAgentReceive / ReqID : " + aReqID +
                                ", client-update : " + FUpdate + ", server-update : " + aRetUpdate +
                                " / RetBodyJson is nil!");
    return;
  }
  const auto cats = aRetBodyJson->find("categories");
  if (cats == aRetBodyJson->end() || !cats->is_array()) {
    IndvLog(vorel::lolWarn, ".HttpReqAgentReceive / ReqID : " + aReqID +
                                ", Invalid RetBodyJson Spec : " + aRetBodyJson->dump());
    return;
  }
  UpdateFromServer(*cats, aRetUpdate);
}

void TIndvSettings::UpdateFromServer(const TJson& aCategories, const std::string& aRetUpdate) {
  bool roomTitlesTaken = false;
  for (const TJson& el : aCategories) {
    if (!el.is_object()) continue;
    const auto id = el.find("catid");
    const auto tag = el.find("updtag");
    if (id == el.end() || tag == el.end() || !id->is_string() || !tag->is_string()) continue;
    const std::string catId = id->get<std::string>();
    if (catId != kIndvCatRoomTitles) continue;  // the one category known here
    auto found = FCategories.find(catId);
    // The same tag means that this list is already held, for instance after this client's own
    // change, so it is not taken again.
    if (found == FCategories.end() || found->second->UpdTag() != tag->get<std::string>()) {
      RoomTitles().UpdateFromServer(el);
      roomTitlesTaken = true;
    }
  }
  // When no list was taken, the mark and the tables stay as they are and no listener is called.
  if (!roomTitlesTaken) return;
  // The server's copy is stored as well, under its mark: a later local
  // change then commits on top of it, and a restart shows the same titles.
  const std::string before = FUpdate;
  FUpdate = aRetUpdate;
  // StoreAll writes the mark set just above. If it fails, the old mark comes back, while the new
  // titles stay in memory and are still published.
  if (!RoomTitles().StoreAll()) FUpdate = before;
  TIndvCateRoomTitleMsg msg;
  msg.CatID = kIndvCatRoomTitles;
  Publish(msg);
}

// Turns the gathered legacy titles into private ones within a single transaction, and does nothing
// when there are none.
void TIndvSettings::ProcessMigration() {
  if (FMigrateObjList.empty()) return;
  IndvLog(vorel::lolSysInfo, ".HttpReqAgentReceive / RoomTitle migration");
  TIndvCateRmTitles& cat = RoomTitles();
  cat.BeginTrans();
  while (!FMigrateObjList.empty()) {
    std::unique_ptr<TRoomTitleObj> obj = std::move(FMigrateObjList.front());
    FMigrateObjList.pop_front();
    // A private title that already exists wins; the legacy title for that room is dropped.
    if (!cat.HasRMTitle(obj->FRMID)) cat.UpdateRMTitle(std::move(obj));
  }
  std::string update;
  // A failed request does not stop the migration. The titles are then kept locally under a mark
  // made from the clock: date, "T" and time, 15 characters in all.
  if (!RequestSync(cat, update))
    update = vorel::FormatDateTime("yyyymmdd", vorel::Now()) + "T" +
             vorel::FormatDateTime("hhnnss", vorel::Now());
  FUpdate = update;
  // The legacy column is emptied in the same transaction that stores the
  // titles, so a failed write leaves them where they were.
  FClearLegacyOnCommit = true;
  if (!cat.CommitTrans(false)) cat.RollbackTrans();
  // Must be lowered again, or every later commit and StoreAll would clear the legacy column too.
  // CommitTrans reports a failed write as false, so this line is reached after a failure as well.
  FClearLegacyOnCommit = false;
}

}  // namespace talk
