// The organisation chart of the local database (orgchart): the one stored
// chart with its id, version and file address.
//
// Writes log an error ("error : " + text at lolInfo) and return; reads let
// their error reach the caller. TDbMgr documents each operation.
#pragma once

#include <optional>
#include <string>

#include "core/db/db_rows.h"
#include "core/db/db_store.h"

namespace talk::dbstore {

class TChartStore {
 public:
  explicit TChartStore(TStoreContext& aCtx);
  TChartStore(const TChartStore&) = delete;
  TChartStore& operator=(const TChartStore&) = delete;

  std::optional<TJson> loadOrgChart(std::string& aOCID, std::string& aOCFileUrl, int& aOCVer);
  void updateOrgChart(const std::string& aOrgID, const std::string& aFileUrl, int aOrgVer,
                      const TJson& aOrgChart);

 private:
  TStoreContext& FCtx;
  TDbQuery& FQuery;
};

}  // namespace talk::dbstore
