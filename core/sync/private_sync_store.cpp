#include "core/sync/private_sync_store.h"

#include <memory>
#include <utility>
#include <vector>

namespace talk {

void BindPrivateSyncStore(TClientMsgSyncAgent& aAgent, const std::string& aSTID, TDbMgr& aDb,
                          const ISyncChatRoomMgr& aIdentity) {
  TDbMgr* db = &aDb;
  const ISyncChatRoomMgr* identity = &aIdentity;
  // Private pages: prepared on the fetcher thread, stored on the worker.
  aAgent.FOnSyncIMMsgPrepare = [prep = TSyncMsgPreparer(aSTID, aIdentity)](
                                   TJson& aList, std::vector<std::string>& aTexts, bool aRestore) {
    return std::unique_ptr<TSyncParserObject>(prep.preparePage(aList, &aTexts, aRestore));
  };
  aAgent.FOnSyncIMPreparedParse = [aSTID, db, identity](
                                      TMsgSyncAgtStatus& aStatus,
                                      std::vector<std::unique_ptr<TSyncParserObject>>& aPages) {
    if (!aStatus.ParserObj)
      aStatus.ParserObj = std::make_unique<TSyncMsgParser>(aSTID, *db, *identity);
    auto& parser = static_cast<TSyncMsgParser&>(*aStatus.ParserObj);
    return parser.addPreparedSyncMsgs(aPages, aStatus.IsRestoreSyncMode);
  };
  // The stored messages go to disk before a position that covers them is
  // written (the database's commits do not wait for the disk).
  aAgent.FOnMakeDurable = [db] { return db->syncLogToDisk(); };
}

}  // namespace talk
