// The user's settings kept in the local database: the macros (macro), each a
// message for a room sent with a short key.
//
// Writes log an error ("error : " + text at lolInfo) and return; reads let
// their error reach the caller. TDbMgr documents each operation.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/db/db_rows.h"
#include "core/db/db_store.h"

namespace talk::dbstore {

class TSettingStore {
 public:
  explicit TSettingStore(TStoreContext& aCtx);
  TSettingStore(const TSettingStore&) = delete;
  TSettingStore& operator=(const TSettingStore&) = delete;

  void addMacro(const std::string& aName, const std::string& aRoomId, const std::string& aToList,
                const std::string& aShortCut);
  void delMacro(const std::string& aRoomid);
  void loadMacros(std::vector<std::pair<std::string, TDbMacroRow>>& aList);

 private:
  TStoreContext& FCtx;
  TDbQuery& FQuery;
};

}  // namespace talk::dbstore
