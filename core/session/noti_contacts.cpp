// The contacts' notification: profiles or presence changed on the server
// ("pa"); the debouncer gathers a burst into one profile sync.
#include <cstdint>

#include "comm/agents/bg_req_agent.h"
#include "core/session/noti_dispatch.h"
#include "core/session/noti_handlers.h"
#include "core/session/talk_mgr.h"

namespace talk {

void AddContactNotiHandlers(TNotiDispatchTable& aTable, TTalkMgr& aMgr) {
  aTable.Add("pa", [&aMgr](const TJson& aJson) {
    const auto it = aJson.find("synctype");
    if (it == aJson.end() || !it->is_number_integer()) return;
    const int64_t type = it->get<int64_t>();
    if (type < 0 || type > 2) return;
    TProfReqLatencyAgent::RequestProfSync(static_cast<ESyncType>(type), [&aMgr](ESyncType aType) {
      aMgr.RequestProfSyncAfterLatency(aType);
    });
  });
}

}  // namespace talk
