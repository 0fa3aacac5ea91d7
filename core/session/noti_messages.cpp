// The message notifications: the server's private table ("im") or common
// table ("al") has moved on.
#include <cstdint>
#include <string>

#include "comm/agents/msg_sync_agent.h"
#include "core/session/noti_dispatch.h"
#include "core/session/noti_handlers.h"
#include "core/session/talk_mgr.h"

namespace talk {

namespace {

// A message's "seq": a 64-bit number given as a number or a decimal text;
// -1 otherwise.
int64_t SeqOf(const TJson& aMsg) {
  if (!aMsg.is_object()) return -1;
  const auto it = aMsg.find("seq");
  if (it == aMsg.end()) return -1;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) {
    try {
      size_t used = 0;
      const std::string t = it->get<std::string>();
      const long long v = std::stoll(t, &used);
      return used == t.size() ? v : -1;
    } catch (...) {
      return -1;
    }
  }
  return -1;
}

}  // namespace

void AddMessageNotiHandlers(TNotiDispatchTable& aTable, TTalkMgr& aMgr) {
  aTable.Add("im", [&aMgr](const TJson&) {
    if (aMgr.FMsgSyncAgent) aMgr.FMsgSyncAgent->requestSync("im");
  });
  aTable.Add("al", [&aMgr](const TJson& aJson) {
    const auto it = aJson.find("msglist");
    if (it == aJson.end() || !it->is_array() || it->empty()) return;
    if (!aMgr.FMsgSyncAgent) return;
    const int64_t last = aMgr.FMsgSyncAgent->LastCommSeq();
    if (SeqOf((*it)[0]) != last + 1) {
      aMgr.FMsgSyncAgent->requestSync("al");
      return;
    }
    // The list continues the common table: handled at once, and the
    // position moves over the messages it carried in sequence, so that the
    // next sync does not fetch them again.
    TJson list = *it;
    int64_t reached = last;
    for (const TJson& m : list) {
      if (SeqOf(m) != reached + 1) break;
      ++reached;
    }
    aMgr.recvCommTblMsg(list);
    if (aMgr.FMsgSyncAgent) {
      aMgr.FMsgSyncAgent->SetLastCommSeq(reached);
      aMgr.FLastSyncCommSeq = aMgr.FMsgSyncAgent->LastCommSeq();
      aMgr.LogSyncPositions("TTalkMgr / al notification taken");
    }
  });
}

}  // namespace talk
