// The talk API's request envelope as the server checks it: the seven headers
// in their order, the session they name, a fresh authenticator that opens
// under the session key and is dated within five minutes of Korean standard
// time, and a body that opens under the session key. Replies go back in the
// same form.
#pragma once

#include <optional>
#include <string>

#include "tests/peers/common/http_server.h"
#include "tests/peers/talk_server/state.h"

namespace talkserver {

struct TEnvelope {
  TSession* session = nullptr;
  TJson body;
};

// Empty when `aAuth` opens under the session's key, names its talk id, STID
// and ticket, is dated within five minutes and was not seen before; else why
// not. The notification endpoint checks its address's authenticator here too.
std::string CheckAuthenticator(TState& aState, const TSession& aSession, const std::string& aAuth);

// The opened request, or nothing after answering it: HTTP 401 for a bad
// session or authenticator, "result" 99 for another protocol version.
std::optional<TEnvelope> OpenEnvelope(TState& aState, const peers::THttpRequest& aReq,
                                      peers::THttpResponse& aRes);
void SealReply(const TSession& aSession, const TJson& aReply, peers::THttpResponse& aRes);
// The same for a reply already serialised.
void SealReplyText(const TSession& aSession, const std::string& aReplyText,
                   peers::THttpResponse& aRes);

}  // namespace talkserver
