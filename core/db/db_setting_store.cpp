#include "core/db/db_setting_store.h"

#include <mutex>

#include "core/db/db_sql.h"

namespace talk::dbstore {

TSettingStore::TSettingStore(TStoreContext& aCtx) : FCtx(aCtx), FQuery(aCtx.Query) {}

void TSettingStore::addMacro(const std::string& aName, const std::string& aRoomId,
                             const std::string& aToList, const std::string& aShortCut) {
  FCtx.Write([&] {
    Exec(FQuery, dbsql::kAddMacro,
         {{"mc_name", aName},
          {"mc_roomid", aRoomId},
          {"mc_tolist", aToList},
          {"mc_shortcut", aShortCut}});
  });
}

void TSettingStore::delMacro(const std::string& aRoomid) {
  FCtx.Write([&] { Exec(FQuery, dbsql::kDelMacro, {{"mc_roomid", aRoomid}}); });
}

void TSettingStore::loadMacros(std::vector<std::pair<std::string, TDbMacroRow>>& aList) {
  std::lock_guard lock(FCtx.Sync);
  QueryCloser closer{FQuery};
  OpenWith(FQuery, dbsql::kLoadMacros, {});
  for (; !FQuery.Eof(); FQuery.Next()) {
    TDbMacroRow m;
    m.FMacroName = FQuery.FieldByName("mc_name").AsString();
    m.FRoomId = FQuery.FieldByName("mc_roomid").AsString();
    m.FToList = FQuery.FieldByName("mc_tolist").AsString();
    m.FShortKey = FQuery.FieldByName("mc_shortcut").AsString();
    std::string key = m.FShortKey;
    aList.emplace_back(std::move(key), std::move(m));
  }
}

}  // namespace talk::dbstore
