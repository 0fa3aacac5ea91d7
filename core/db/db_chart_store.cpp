/*
 * Keeps a single organisation chart in the database: loading returns the first stored row, and
 * updating replaces whatever is there. Both work on the context's shared query.
 */
#include "core/db/db_chart_store.h"

#include <mutex>

#include "core/db/db_sql.h"

namespace talk::dbstore {

TChartStore::TChartStore(TStoreContext& aCtx) : FCtx(aCtx), FQuery(aCtx.Query) {}

std::optional<TJson> TChartStore::loadOrgChart(std::string& aOCID, std::string& aOCFileUrl,
                                               int& aOCVer) {
  std::lock_guard lock(FCtx.Sync);
  QueryCloser closer{FQuery};
  OpenWith(FQuery, dbsql::kLoadOrgChart, {});
  // Without a stored chart the three output arguments keep the values the caller gave them.
  if (FQuery.Eof()) return std::nullopt;
  aOCID = FQuery.FieldByName("oc_id").AsString();
  aOCFileUrl = FQuery.FieldByName("oc_fileurl").AsString();
  aOCVer = FQuery.FieldByName("oc_ver").AsInteger();
  return ParseObject(FQuery.FieldByName("oc_orgchart").AsString());
}

void TChartStore::updateOrgChart(const std::string& aOrgID, const std::string& aFileUrl,
                                 int aOrgVer, const TJson& aOrgChart) {
  FCtx.Write([&] {
    // Delete and insert commit together: a failed insert keeps the old chart
    // instead of leaving the table empty.
    TDbTransaction tx(FCtx.Conn);
    Exec(FQuery, dbsql::kDeleteOrgChart, {});
    Exec(FQuery, dbsql::kInsertOrgChart,
         {{"oc_id", aOrgID},
          {"oc_ver", std::int64_t{aOrgVer}},
          {"oc_fileurl", aFileUrl},
          {"oc_orgchart", JsonText(aOrgChart)}});
    // If the insert throws, this is not reached and the transaction's destructor rolls the delete
    // back too.
    tx.Commit();
  });
}

}  // namespace talk::dbstore
