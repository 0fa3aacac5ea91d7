// The messages an earlier run left "sending" (msTrySend): the program ended
// between storing a message and learning the publish's result. The session
// takes them when its database opens, before anything of its own is sent,
// and settles them with the syncs that follow: a message whose id a sync
// returns reached the server and is marked sent; once a sync has reached the
// server's end, the rest of the messages never arrived and are marked failed,
// so that the user is offered to send them again. Nothing is sent again
// without the user.
//
// Invitations ("iv") are marked sent when a sync returns them; one that never
// arrived stays as it is, as sending it again would send its text as a
// message.
//
// Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "comm/protocol/cmd.h"
#include "core/sync/sync_msg_parser.h"

namespace talk {

class TDbMgr;

class TInterruptedSends {
 public:
  // One stored message whose state changed.
  struct TSettled {
    std::string RoomId;
    std::string MsgId;
    std::string Date;  // the server's date text of a sent message; empty for a failed one
    EMsgStatus State = msTrySend;
  };

  // The messages in msTrySend now.
  explicit TInterruptedSends(TDbMgr& aDb);

  bool Empty() const { return FPending.empty(); }

  // After a sync request: its own messages are marked sent; when it reached
  // the server's end (aReachedEnd), every message left is marked failed.
  // Returns what changed, in that order.
  std::vector<TSettled> Settle(const std::vector<TSyncOwnMsg>& aReturned, bool aReachedEnd);

 private:
  struct TPending {
    std::string RoomId;
    std::string Type;
  };
  TDbMgr& FDb;
  std::map<std::string, TPending> FPending;  // by message id
  std::vector<std::string> FOrder;           // message ids, oldest first
};

}  // namespace talk
