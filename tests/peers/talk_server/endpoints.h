// The talk server's endpoints, one group per file.
#pragma once

#include "tests/peers/common/http_server.h"
#include "tests/peers/talk_server/state.h"

namespace talkserver {

// gateway.cpp: "/talkgw/preregi" and the redirect address of steps 2 and 3.
void RegisterGateway(peers::THttpServer& aServer, TState& aState);
// talkex_account.cpp: "/talkex/logout" and "/talkex/legacysign".
void RegisterAccount(peers::THttpServer& aServer, TState& aState);
// talkex_options.cpp: "/talkex/getoptions".
void RegisterOptions(peers::THttpServer& aServer, TState& aState);

// talkex_messages.cpp: "/talkex/publishmsg", "/talkex/requestmsgsync" and
// "/talkex/requestprofsync"; with control on, the "/test/..." requests that
// script the message store.
void RegisterMessages(peers::THttpServer& aServer, TState& aState);

// files.cpp: the file-access requests ("/talkex/requpauth", "/talkex/reqdnauth",
// "/talkex/requpproftnail") and the file server they name.
void RegisterFiles(peers::THttpServer& aServer, TState& aState);
// background.cpp: personal settings ("/talkex/indvsetting"), presence
// ("/talkex/publishprofile", "/talkex/pcdevstatus") and the update manifest;
// a profile update to "/talkex/publishprofile" goes to ProfileUpdate.
void RegisterBackground(peers::THttpServer& aServer, TState& aState);
// groupware.cpp: groupware counts, check alarms, the leave-office report and
// organisation chart documents.
void RegisterGroupware(peers::THttpServer& aServer, TState& aState);
// talkex_requests.cpp: the session's direct requests ("/talkex/getdomainpolicy",
// "/talkex/publicmsg", "/talkex/restbypass") and, with control on, the
// "/test/..." requests that script them.
void RegisterRequests(peers::THttpServer& aServer, TState& aState);
// The profile update ("cmd" "pru") that "/talkex/publishprofile" hands over.
void ProfileUpdate(TState& aState, const TSession& aSess, const TJson& aBody,
                   peers::THttpResponse& aRes);
// directory.cpp: with --directory, the users' profiles and states from the
// server's own data ("/directory/picture" serves their pictures).
void RegisterDirectory(peers::THttpServer& aServer, TState& aState);
// emoticons.cpp: the emoticon list and pictures ("/res/icon") from aFolder.
void RegisterEmoticons(peers::THttpServer& aServer, const std::string& aFolder);

}  // namespace talkserver
