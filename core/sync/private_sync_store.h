// How a session stores what the message sync brings: the wiring of the
// private-message sync agent to the account's store, in one place, so that
// the session and everything that plays a session's part store the same way.
//
// Threads: called on the main thread before the agent is set active. The
// hooks it binds run on the agent's fetcher thread (preparing) and worker
// (storing, writing the log to disk).
#pragma once

#include <string>

#include "comm/agents/msg_sync_agent.h"
#include "core/db/db_mgr.h"
#include "core/sync/sync_msg_parser.h"

namespace talk {

// Binds aAgent's private pages and its positions to aDb:
// - each page is prepared on the fetcher thread as it arrives
//   (TSyncMsgPreparer: checks, rooms, rows);
// - the prepared pages are stored on the worker by one TSyncMsgParser per
//   sync request, kept in the request's status (TMsgSyncAgtStatus::ParserObj),
//   where the main thread reads its lists once the request is done;
// - the store's log goes to disk before a position that covers it is written.
// aDb and aIdentity must outlive the agent's worker (set the agent inactive
// first).
void BindPrivateSyncStore(TClientMsgSyncAgent& aAgent, const std::string& aSTID, TDbMgr& aDb,
                          const ISyncChatRoomMgr& aIdentity);

}  // namespace talk
