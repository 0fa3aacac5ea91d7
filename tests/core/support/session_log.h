// The program's log while a session test runs, read as support would read
// it: the session manager's lines say when the first message sync and the
// sign-in sync chain are done, which no event reports.
#pragma once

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

}  // namespace talk::testing
