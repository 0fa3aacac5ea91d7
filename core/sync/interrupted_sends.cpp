/*
 * Settles messages stuck in msTrySend against the results of later syncs. The constructor reads
 * them once into a map by id and a list that keeps their order. Settle first works out the changes
 * in memory, taking settled ids out of the map, and only then writes them to the database as one
 * group. After a sync that reached the end the map is empty, so later calls return at once.
 */
#include "core/sync/interrupted_sends.h"

#include <exception>

#include "core/db/db_mgr.h"
#include "foundation/runtime/logger.h"

namespace talk {

TInterruptedSends::TInterruptedSends(TDbMgr& aDb) : FDb(aDb) {
  for (TDbMgr::TMsgStateRow& row : FDb.getMsgsInState(msTrySend)) {
    FOrder.push_back(row.MsgId);
    FPending[row.MsgId] = {std::move(row.RoomId), std::move(row.Type)};
  }
  if (!FPending.empty())
    vorel::AddLog(vorel::lolInfo, "TInterruptedSends / messages left sending by the last run : " +
                                      std::to_string(FPending.size()));
}

std::vector<TInterruptedSends::TSettled> TInterruptedSends::Settle(
    const std::vector<TSyncOwnMsg>& aReturned, bool aReachedEnd) {
  std::vector<TSettled> settled;
  if (FPending.empty()) return settled;
  for (const TSyncOwnMsg& own : aReturned) {
    auto it = FPending.find(own.Id);
    // An id returned twice settles once, since its first match erased it from FPending.
    if (it == FPending.end()) continue;
    settled.push_back({it->second.RoomId, own.Id, own.Date, msSendOK});
    FPending.erase(it);
  }
  if (aReachedEnd) {
    for (const std::string& id : FOrder) {
      auto it = FPending.find(id);
      // FOrder still lists ids settled above or by an earlier call; they are no longer in FPending
      // and are skipped.
      if (it == FPending.end() || it->second.Type != "wr") continue;
      settled.push_back({it->second.RoomId, id, "", msSendFail});
      FPending.erase(it);
    }
    // This also forgets the entries that are not "wr", without a state change or a place in the
    // result.
    FPending.clear();
    FOrder.clear();
  }
  if (settled.empty()) return settled;
  // One commit for all of them.
  TDbMgr::TWriteGroup group(FDb);
  for (const TSettled& s : settled) {
    try {
      std::optional<TJson> msg;
      if (s.State == msSendOK && !s.Date.empty()) msg = FDb.getMsgInTheRoom(s.RoomId, s.MsgId);
      if (msg) {
        // The stored message takes the server's date, as a publish's result
        // gives it.
        TVorelJson::Replace(*msg, "date", s.Date);
        FDb.updateTalkMsg(s.RoomId, *msg, msSendOK, true);
      } else {
        FDb.updateTalkMsg(s.RoomId, s.MsgId, s.State);
      }
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError,
                    "TInterruptedSends.Settle / " + s.MsgId + " / Exception : " + e.what());
    }
  }
  return settled;
}

}  // namespace talk
