// The program's log while a session test runs, read as support would read
// it: the session manager's lines say when the first message sync and the
// sign-in sync chain are done, and where the message sync stands, which no
// event reports.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/support/log_so_far.h"

namespace talk::testing {

// The session manager's line when the session's first message sync ended
// (also after a failed one: the rooms no longer wait for it).
inline constexpr const char* kFirstMsgSyncLine =
    "TTalkMgr.TalkSyncComplete / first message sync done";
// Its line when the sign-in sync chain ran its last link, the one-time
// patch of the user's own profile.
inline constexpr const char* kSignInChainLine =
    "TTalkMgr.TalkSyncComplete / sign-in sync chain done";

// The log of a session test (stopped when it goes, or by Stop()).
using TSessionLog = vorel::test::TLogSoFar;

// The message sync's position the session recorded last, as its log names
// it ("private position N" or "common position N": when the sync starts,
// when a sync completes, and when an "al" notification moves the common
// table on); -1 before any. aTable: "private" or "common".
inline int64_t LoggedPosition(const TSessionLog& aLog, const std::string& aTable) {
  const std::string text = aLog.Text();
  const std::string key = aTable + " position ";
  const size_t at = text.rfind(key);
  if (at == std::string::npos) return -1;
  return std::strtoll(text.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace talk::testing
