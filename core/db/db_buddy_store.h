// The contacts of the local database (talkbuddys): loading them, the rows of
// a profile page in one commit, and the thumbnails.
//
// Writes log an error ("error : " + text at lolInfo) and return; reads let
// their error reach the caller. TDbMgr documents each operation.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/db/db_rows.h"
#include "core/db/db_store.h"

namespace talk::dbstore {

class TBuddyStore {
 public:
  TBuddyStore(TStoreContext& aCtx, std::string aTalkId);
  TBuddyStore(const TBuddyStore&) = delete;
  TBuddyStore& operator=(const TBuddyStore&) = delete;

  void loadBuddys(std::map<std::string, TDbBuddyRow>& aBuddyList, bool aIsNeedTableClear);
  void addBuddy(const TDbBuddyRow& aBuddy);
  void delBuddy(const std::string& aTalkId);
  bool checkBuddyExist(const std::string& aTalkid);
  void updateBuddyProfile(const TDbBuddyRow& aBuddy, bool aPicUpdate);
  void updateBuddyState(const TDbBuddyRow& aBuddy);
  void updateBuddyPicThumbnail(const std::vector<TDbBuddyRow>& aBuddyList);
  [[nodiscard]] bool writeBuddyRows(
      const std::vector<std::pair<TDbBuddyWrite, TDbBuddyRow>>& aRows);

 private:
  TStoreContext& FCtx;
  TDbQuery& FQuery;
  TDbQuery& FQuery2;
  // The signed-in user's talk id: loadBuddys keeps only that row when it
  // clears the table.
  std::string FTalkId;
  // The contact page's three statements, each keeping its prepared form.
  std::unique_ptr<TDbQuery> FBuddyAddQuery;
  std::unique_ptr<TDbQuery> FBuddyProfileQuery;
  std::unique_ptr<TDbQuery> FBuddyStateQuery;
};

}  // namespace talk::dbstore
