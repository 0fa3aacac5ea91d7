// The session's notification handlers, one unit a concern; each registers
// its kinds in the session's dispatch table (noti_dispatch.h), which the
// session manager builds once when it is made. A handler reads the session
// when it runs: an agent or registry that is not there (before activation,
// after a failed step) makes it do nothing.
#pragma once

namespace talk {

class TNotiDispatchTable;
class TTalkMgr;

// noti_messages.cpp: "im" (the private table changed) and "al" (the common
// table changed).
void AddMessageNotiHandlers(TNotiDispatchTable& aTable, TTalkMgr& aMgr);
// noti_contacts.cpp: "pa" (profiles or presence changed).
void AddContactNotiHandlers(TNotiDispatchTable& aTable, TTalkMgr& aMgr);
// noti_account.cpp: "cm" "cls" (another device logs this one out), "pol"
// (the domain policy) and "ind" (newer personal settings).
void AddAccountNotiHandlers(TNotiDispatchTable& aTable, TTalkMgr& aMgr);
// noti_notices.cpp: "cm" "p2prdc" (a remote-control request) and "gw"
// "count" (the groupware's counts).
void AddNoticeNotiHandlers(TNotiDispatchTable& aTable, TTalkMgr& aMgr);

}  // namespace talk
